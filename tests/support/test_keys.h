// Signing keys and signed images for tests: fresh Ed25519 key pairs, images
// signed in place as the packer signs them, and the trusted-keys file of a
// simulated camera.
#ifndef TESTS_SUPPORT_TEST_KEYS_H_
#define TESTS_SUPPORT_TEST_KEYS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <string>

#include "image/image_sig.h"
#include "lib/image_signer.h"

inline signer::SecretKey make_test_key() {
  signer::SecretKey key;
  EXPECT_TRUE(sig_library_ready());
  crypto_sign_ed25519_keypair(key.public_key.data(), key.bytes.data());
  return key;
}

// Signs the image file at `path` in place.
inline void sign_test_image(const std::string& path,
                            const signer::SecretKey& key) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  std::string err;
  EXPECT_TRUE(signer::sign_image_fd(fd, key, &err)) << err;
  close(fd);
}

#endif  // TESTS_SUPPORT_TEST_KEYS_H_
