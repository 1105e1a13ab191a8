// The maker's side of signed images: key pairs, their files, and signing an
// image file in place (its trailer appended after the last component).
//
// Key files are text. The secret key: "ed25519-secret <128 hex digits>"
// (libsodium's 64-byte secret key, seed then public key), mode 0600. The
// public key: a key list of one line, "ed25519 <64 hex digits>", the format
// the camera's trusted-keys file uses, so trusted-keys files are public key
// files put together.
#ifndef TOOLS_LIB_IMAGE_SIGNER_H_
#define TOOLS_LIB_IMAGE_SIGNER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_sig.h"

namespace signer {

struct SecretKey {
  std::array<uint8_t, 64> bytes{};
  SigPublicKey public_key{};
};

// Makes a new key pair: `path` (secret, created 0600, never over an existing
// file) and `path`.pub. False with the reason in `*err`.
bool generate_key_pair(const std::string& path, std::string* err);

// Reads a secret key file; checks that its two halves belong together.
bool load_secret_key(const std::string& path, SecretKey* key, std::string* err);

// Reads a key list (public key file or trusted-keys file); at least one key.
bool load_public_keys(const std::string& path, std::vector<SigPublicKey>* keys,
                      std::string* err);

// Signs the image open read-write at `fd`: digests the header and every
// present component, drops whatever follows the furthest component (an old
// trailer) and appends the new trailer there. Streams the components.
bool sign_image_fd(int fd, const SecretKey& key, std::string* err);

}  // namespace signer

#endif  // TOOLS_LIB_IMAGE_SIGNER_H_
