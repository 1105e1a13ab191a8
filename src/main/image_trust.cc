// The camera's trusted keys and the signature check of an image before -u
// and -a, and the signature line of -l.
#include "main/image_trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "common/unique_fd.h"
#include "image/image_io.h"
#include "image/image_sig.h"
#include "main/result_log.h"
#include "platform/platform.h"

namespace {

// A trusted-keys file larger than this is not one.
constexpr off_t kMaxTrustFileSize = 64 * 1024;

enum class Trust { kAbsent, kLoaded, kBroken };

// Loads the trusted keys. kBroken comes with the reason in `*why`.
Trust load_trusted_keys(std::vector<SigPublicKey>* keys, std::string* why) {
  if (platform::path_exists(kTrustedKeysPath) != 0 &&
      (errno == ENOENT || errno == ENOTDIR)) {
    return Trust::kAbsent;
  }
  std::string host = platform::host_path(kTrustedKeysPath);
  UniqueFd fd(open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  std::string text;
  if (fd.valid() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= kMaxTrustFileSize) {
    text.resize(static_cast<size_t>(st.st_size));
    if (read_full(fd.get(), text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      text.clear();
      fd.reset();
    }
  } else {
    fd.reset();
  }
  if (!fd.valid()) {
    *why = "unreadable";
    return Trust::kBroken;
  }
  std::string bad;
  if (!sig_parse_key_list(text, keys, &bad)) {
    *why = "malformed (" + bad + ")";
    return Trust::kBroken;
  }
  if (keys->empty()) {
    *why = "hold no key";
    return Trust::kBroken;
  }
  return Trust::kLoaded;
}

}  // namespace

int require_trusted_image(ImageFile* image, char* msg) {
  std::vector<SigPublicKey> keys;
  std::string why;
  switch (load_trusted_keys(&keys, &why)) {
    case Trust::kAbsent:
      return 0;
    case Trust::kBroken:
      snprintf(msg, kMessageSize, "trusted keys %s %s, image refused!\n",
               kTrustedKeysPath, why.c_str());
      return kRunUntrustedImage;
    case Trust::kLoaded:
      break;
  }
  if (!image->valid()) {
    snprintf(msg, kMessageSize, "image not readable: %s, refused!\n",
             image->why.c_str());
    return kRunUntrustedImage;
  }
  SigVerdict v = sig_check_open_image(image->fd.get(), image->raw, keys);
  switch (v.state) {
    case SigState::kValid:
      image->verdict = std::move(v);
      return 0;
    case SigState::kUnsigned:
      snprintf(msg, kMessageSize, "image not signed, refused!\n");
      break;
    case SigState::kUnknownKey:
      snprintf(msg, kMessageSize, "image signed by untrusted %s, refused!\n",
               v.detail.c_str());
      break;
    case SigState::kReadError:
      snprintf(msg, kMessageSize, "image not readable: %s, refused!\n",
               v.detail.c_str());
      break;
    default:
      snprintf(msg, kMessageSize, "image signature invalid: %s, refused!\n",
               v.detail.c_str());
      break;
  }
  return kRunUntrustedImage;
}

void print_signature_state(const ImageFile& image) {
  std::vector<SigPublicKey> keys;
  std::string why;
  Trust trust = Trust::kLoaded;
  // An image that -u or -a already took as signed in this run is not
  // checked twice.
  SigVerdict v = image.verdict;
  if (v.state != SigState::kValid) {
    trust = load_trusted_keys(&keys, &why);
    v = sig_check_open_image(image.fd.get(), image.raw, keys);
  }
  switch (v.state) {
    case SigState::kUnsigned:
      return;
    case SigState::kValid:
      printf("Signature: valid, %s (trusted)\n", v.detail.c_str());
      return;
    case SigState::kUnknownKey:
      if (trust == Trust::kLoaded) {
        printf("Signature: %s, not trusted\n", v.detail.c_str());
      } else if (trust == Trust::kAbsent) {
        printf("Signature: %s, not checked: no trusted keys\n",
               v.detail.c_str());
      } else {
        printf("Signature: %s, not checked: trusted keys %s %s\n",
               v.detail.c_str(), kTrustedKeysPath, why.c_str());
      }
      return;
    default:
      printf("Signature: invalid: %s\n", v.detail.c_str());
      return;
  }
}
