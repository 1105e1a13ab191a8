// Key pairs, key files and image signing for the packer.
#include "lib/image_signer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/image_io.h"
#include "image/upfw_image.h"
#include "lib/host_file.h"

namespace signer {

namespace {

constexpr std::string_view kSecretPrefix = "ed25519-secret ";

bool fail(std::string* err, const std::string& text) {
  *err = text;
  return false;
}

// Creates `path` exclusively with `mode` and writes `text` into it.
bool create_file(const std::string& path, const std::string& text, mode_t mode,
                 std::string* err) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(err, path + ": " + strerror(errno));
  bool ok = write_full(fd, text.data(), text.size()) == 0 && fsync(fd) == 0;
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(path.c_str());
    return fail(err, path + ": " + strerror(saved));
  }
  return true;
}

}  // namespace

bool generate_key_pair(const std::string& path, std::string* err) {
  if (!sig_library_ready()) return fail(err, "crypto library unavailable");
  SecretKey key;
  crypto_sign_ed25519_keypair(key.public_key.data(), key.bytes.data());
  char hex[sizeof key.bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, key.bytes.data(), key.bytes.size());
  sodium_memzero(key.bytes.data(), key.bytes.size());
  std::string secret = std::string(kSecretPrefix) + hex + "\n";
  sodium_memzero(hex, sizeof hex);
  std::string id = sig_key_id_text(sig_key_id(key.public_key));
  std::string pub =
      "# upfw-pack public key " + id + "\n" + sig_key_line(key.public_key);
  bool ok = create_file(path, secret, 0600, err) &&
            create_file(path + ".pub", pub, 0644, err);
  sodium_memzero(secret.data(), secret.size());
  return ok;
}

bool load_secret_key(const std::string& path, SecretKey* key,
                     std::string* err) {
  if (!sig_library_ready()) return fail(err, "crypto library unavailable");
  std::string text;
  if (!simdev::read_whole(path, &text, err)) return false;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string_view hex(text);
  size_t got = 0;
  const char* end = nullptr;
  bool ok = hex.substr(0, kSecretPrefix.size()) == kSecretPrefix;
  hex.remove_prefix(std::min(hex.size(), kSecretPrefix.size()));
  ok = ok && hex.size() == key->bytes.size() * 2 &&
       sodium_hex2bin(key->bytes.data(), key->bytes.size(), hex.data(),
                      hex.size(), nullptr, &got, &end) == 0 &&
       got == key->bytes.size() && end == hex.data() + hex.size();
  sodium_memzero(text.data(), text.size());
  if (!ok) return fail(err, path + ": not an ed25519 secret key file");
  // The public half must be the one the seed makes.
  std::array<uint8_t, 64> check;
  crypto_sign_ed25519_seed_keypair(key->public_key.data(), check.data(),
                                   key->bytes.data());
  ok = sodium_memcmp(check.data(), key->bytes.data(), check.size()) == 0;
  sodium_memzero(check.data(), check.size());
  if (!ok) return fail(err, path + ": secret key is damaged");
  return true;
}

bool load_public_keys(const std::string& path, std::vector<SigPublicKey>* keys,
                      std::string* err) {
  std::string text, why;
  if (!simdev::read_whole(path, &text, err)) return false;
  if (!sig_parse_key_list(text, keys, &why))
    return fail(err, path + ": malformed public key file: " + why);
  if (keys->empty()) return fail(err, path + ": holds no public key");
  return true;
}

bool sign_image_fd(int fd, const SecretKey& key, std::string* err) {
  struct stat st;
  unsigned char raw[kUpfwHeaderSize];
  if (fstat(fd, &st) != 0) return fail(err, strerror(errno));
  if (st.st_size < kUpfwHeaderSize || pread_full(fd, raw, sizeof raw, 0) != 0)
    return fail(err, "not an image: shorter than its header");
  upfw_header header;
  upfw_header_decode(raw, &header);

  std::array<std::optional<SigDigest>, kUpfwSlots> digests;
  uint64_t end = kUpfwHeaderSize;
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    const upfw_entry& e = header.entries[slot];
    if (!entry_present(e)) continue;
    uint64_t stop = uint64_t{e.offset} + e.size;
    if (stop > static_cast<uint64_t>(st.st_size))
      return fail(err, std::string("component ") + kUpfwSlotTable[slot].name +
                           " runs past the end of the image");
    SigDigest d;
    if (!sig_digest_range(fd, e.offset, e.size, &d))
      return fail(err, std::string("read: ") + strerror(errno));
    digests[slot] = d;
    end = std::max(end, stop);
  }

  SigKeyId id = sig_key_id(key.public_key);
  SigDigest header_digest = sig_digest(raw, sizeof raw);
  std::vector<uint8_t> message = sig_signed_bytes(id, header_digest, digests);
  SigSignature signature;
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(),
                               message.size(), key.bytes.data());
  std::vector<uint8_t> trailer =
      sig_trailer_encode(id, header_digest, digests, signature);
  if (ftruncate(fd, static_cast<off_t>(end)) != 0 ||
      pwrite(fd, trailer.data(), trailer.size(), static_cast<off_t>(end)) !=
          static_cast<ssize_t>(trailer.size())) {
    return fail(err, std::string("write: ") + strerror(errno));
  }
  return true;
}

}  // namespace signer
