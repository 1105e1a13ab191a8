// Signed images: the trailer format, its parser, the key-list text format and
// the check of an image against a set of public keys. The cryptography is
// libsodium's (SHA-256, Ed25519); nothing here is home-made.
#include "image/image_sig.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/unique_fd.h"
#include "common/words.h"
#include "image/image_io.h"

namespace {

constexpr uint8_t kMagic[8] = {'U', 'P', 'F', 'W', 'S', 'I', 'G', 0x01};
constexpr uint16_t kFormatVersion = 1;
constexpr uint8_t kAlgSha256 = 1;
constexpr size_t kOffVersion = 8;
constexpr size_t kOffAlg = 10;
constexpr size_t kOffCount = 11;
constexpr size_t kOffKeyId = 12;
constexpr size_t kOffHeaderDigest = 20;
constexpr size_t kChunkSize = 64 * 1024;
constexpr std::string_view kKeyPrefix = "ed25519 ";

size_t trailer_size(size_t records) {
  return kSigMinTrailer + records * kSigRecordSize;
}

bool fail(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

SigVerdict verdict(SigVerdict v, SigState state, std::string detail) {
  v.state = state;
  v.detail = std::move(detail);
  return v;
}

}  // namespace

bool sig_library_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

ComponentDigest::ComponentDigest() {
  sig_library_ready();
  crypto_hash_sha256_init(&state_);
}

void ComponentDigest::update(const void* data, size_t len) {
  crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data),
                            len);
}

SigDigest ComponentDigest::finish() {
  SigDigest out;
  crypto_hash_sha256_final(&state_, out.data());
  return out;
}

SigDigest sig_digest(const void* data, size_t len) {
  ComponentDigest d;
  d.update(data, len);
  return d.finish();
}

bool sig_digest_range(int fd, uint32_t offset, uint32_t size, SigDigest* out) {
  static unsigned char chunk[kChunkSize];
  ComponentDigest d;
  uint64_t pos = offset;
  uint32_t left = size;
  while (left > 0) {
    size_t want = std::min<size_t>(left, sizeof chunk);
    if (pread_full(fd, chunk, want, static_cast<off_t>(pos)) != 0) return false;
    d.update(chunk, want);
    pos += want;
    left -= static_cast<uint32_t>(want);
  }
  *out = d.finish();
  return true;
}

SigKeyId sig_key_id(const SigPublicKey& key) {
  SigDigest d = sig_digest(key.data(), key.size());
  SigKeyId id;
  std::copy_n(d.begin(), id.size(), id.begin());
  return id;
}

std::string sig_key_id_text(const SigKeyId& id) {
  char hex[kSigKeyIdSize * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, id.data(), id.size());
  return hex;
}

std::vector<uint8_t> sig_signed_bytes(
    const SigKeyId& key_id, const SigDigest& header_digest,
    const std::array<std::optional<SigDigest>, kUpfwSlots>& digests) {
  std::vector<uint8_t> out(kSigFixedSize, 0);
  std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
  out[kOffVersion] = kFormatVersion & 0xFF;
  out[kOffVersion + 1] = kFormatVersion >> 8;
  out[kOffAlg] = kAlgSha256;
  std::copy(key_id.begin(), key_id.end(), out.begin() + kOffKeyId);
  std::copy(header_digest.begin(), header_digest.end(),
            out.begin() + kOffHeaderDigest);
  uint8_t count = 0;
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    if (!digests[slot]) continue;
    out.push_back(static_cast<uint8_t>(slot));
    out.insert(out.end(), 3, 0);
    out.insert(out.end(), digests[slot]->begin(), digests[slot]->end());
    ++count;
  }
  out[kOffCount] = count;
  return out;
}

std::vector<uint8_t> sig_trailer_encode(
    const SigKeyId& key_id, const SigDigest& header_digest,
    const std::array<std::optional<SigDigest>, kUpfwSlots>& digests,
    const SigSignature& signature) {
  std::vector<uint8_t> out = sig_signed_bytes(key_id, header_digest, digests);
  out.insert(out.end(), signature.begin(), signature.end());
  unsigned char len[4];
  put_le32(len, static_cast<uint32_t>(out.size() + 4));
  out.insert(out.end(), len, len + 4);
  return out;
}

bool sig_trailer_parse(std::span<const uint8_t> b, SigTrailer* out,
                       std::string* why) {
  if (b.size() < kSigMinTrailer) return fail(why, "trailer too short");
  if (!std::equal(std::begin(kMagic), std::end(kMagic), b.begin()))
    return fail(why, "no trailer magic");
  if ((b[kOffVersion] | b[kOffVersion + 1] << 8) != kFormatVersion)
    return fail(why, "unknown trailer version");
  if (b[kOffAlg] != kAlgSha256) return fail(why, "unknown digest algorithm");
  size_t count = b[kOffCount];
  if (count > static_cast<size_t>(kUpfwSlots))
    return fail(why, "too many component digests");
  if (b.size() != trailer_size(count))
    return fail(why, "trailer size does not match its digest count");
  if (get_le32(b.data() + b.size() - 4) != b.size())
    return fail(why, "trailer length field does not match");

  SigTrailer t;
  std::copy_n(b.begin() + kOffKeyId, kSigKeyIdSize, t.key_id.begin());
  std::copy_n(b.begin() + kOffHeaderDigest, kSigDigestSize,
              t.header_digest.begin());
  int last_slot = -1;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = b.data() + kSigFixedSize + i * kSigRecordSize;
    int slot = r[0];
    if (slot >= kUpfwSlots || slot <= last_slot)
      return fail(why, "component digests out of order or out of range");
    if (r[1] != 0 || r[2] != 0 || r[3] != 0)
      return fail(why, "reserved bytes not zero");
    SigDigest d;
    std::copy_n(r + 4, kSigDigestSize, d.begin());
    t.digests[slot] = d;
    last_slot = slot;
  }
  size_t sig_at = kSigFixedSize + count * kSigRecordSize;
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(sig_at),
              kSigSignatureSize, t.signature.begin());
  t.signed_bytes.assign(b.begin(),
                        b.begin() + static_cast<std::ptrdiff_t>(sig_at));
  *out = std::move(t);
  return true;
}

bool sig_check(const SigPublicKey& key, std::span<const uint8_t> message,
               const SigSignature& signature) {
  if (!sig_library_ready()) return false;
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(),
                                             message.size(), key.data()) == 0;
}

bool sig_parse_key_list(std::string_view text, std::vector<SigPublicKey>* keys,
                        std::string* why) {
  std::vector<SigPublicKey> found;
  int line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? "" : text.substr(nl + 1);
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    std::string_view hex =
        line.substr(std::min(line.size(), kKeyPrefix.size()));
    SigPublicKey key;
    size_t got = 0;
    const char* end = nullptr;
    if (line.substr(0, kKeyPrefix.size()) != kKeyPrefix ||
        hex.size() != kSigPublicKeySize * 2 ||
        sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr,
                       &got, &end) != 0 ||
        got != key.size() || end != hex.data() + hex.size()) {
      return fail(why, "line " + std::to_string(line_no) +
                           ": not \"ed25519\" and 64 hex digits");
    }
    found.push_back(key);
  }
  *keys = std::move(found);
  return true;
}

std::string sig_key_line(const SigPublicKey& key) {
  char hex[kSigPublicKeySize * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
  return std::string(kKeyPrefix) + hex + "\n";
}

SigVerdict sig_check_image(const char* path,
                           std::span<const SigPublicKey> keys) {
  // Never blocks on a FIFO put in the image's place.
  UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid())
    return verdict(SigVerdict{}, SigState::kReadError, strerror(errno));
  std::array<unsigned char, kUpfwHeaderSize> header{};
  // Something that is not a regular file, or too short for a header and a
  // trailer, is told apart by the check itself, which looks at the file
  // first.
  bool read = pread_full(fd.get(), header.data(), header.size(), 0) == 0;
  SigVerdict v = sig_check_open_image(fd.get(), header, keys);
  if (read || v.state == SigState::kReadError || v.state == SigState::kUnsigned)
    return v;
  return verdict(SigVerdict{}, SigState::kReadError, "cannot read the header");
}

SigVerdict sig_check_open_image(
    int fd, const std::array<unsigned char, kUpfwHeaderSize>& header_bytes,
    std::span<const SigPublicKey> keys) {
  SigVerdict v;
  if (!sig_library_ready())
    return verdict(v, SigState::kReadError, "crypto library unavailable");
  struct stat st;
  if (fstat(fd, &st) != 0)
    return verdict(v, SigState::kReadError, strerror(errno));
  if (!S_ISREG(st.st_mode))
    return verdict(v, SigState::kReadError, "not a regular file");
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  if (file_size < kUpfwHeaderSize + kSigMinTrailer)
    return verdict(v, SigState::kUnsigned, "no trailer");
  v.header = header_bytes;

  // The trailer: its length is the last field of the file.
  unsigned char len_field[4];
  if (pread_full(fd, len_field, 4, static_cast<off_t>(file_size - 4)))
    return verdict(v, SigState::kReadError, "cannot read the trailer");
  uint32_t len = get_le32(len_field);
  if (len < kSigMinTrailer || len > kSigMaxTrailer ||
      len > file_size - kUpfwHeaderSize)
    return verdict(v, SigState::kUnsigned, "no trailer");
  uint8_t magic[sizeof kMagic];
  if (pread_full(fd, magic, sizeof magic, static_cast<off_t>(file_size - len)))
    return verdict(v, SigState::kReadError, "cannot read the trailer");
  if (!std::equal(std::begin(kMagic), std::end(kMagic), magic))
    return verdict(v, SigState::kUnsigned, "no trailer");
  uint64_t trailer_at = file_size - len;
  std::vector<uint8_t> raw(len);
  if (pread_full(fd, raw.data(), len, static_cast<off_t>(trailer_at)))
    return verdict(v, SigState::kReadError, "cannot read the trailer");
  SigTrailer t;
  std::string why;
  if (!sig_trailer_parse(raw, &t, &why))
    return verdict(v, SigState::kMalformed, why);
  v.key_id = t.key_id;

  // The signature, by a key the caller trusts.
  const SigPublicKey* key = nullptr;
  for (const SigPublicKey& k : keys) {
    if (sig_key_id(k) == t.key_id && sig_check(k, t.signed_bytes, t.signature))
      key = &k;
  }
  if (key == nullptr) {
    bool known = std::any_of(keys.begin(), keys.end(), [&](const auto& k) {
      return sig_key_id(k) == t.key_id;
    });
    return known ? verdict(v, SigState::kBadSignature, "signature mismatch")
                 : verdict(v, SigState::kUnknownKey,
                           "key " + sig_key_id_text(t.key_id));
  }

  // The header, then exactly the signed components where the trailer
  // expects them.
  if (sig_digest(v.header.data(), v.header.size()) != t.header_digest)
    return verdict(v, SigState::kHeaderChanged, "header digest mismatch");
  upfw_header header;
  upfw_header_decode(v.header.data(), &header);
  uint64_t end = kUpfwHeaderSize;
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    const upfw_entry& e = header.entries[slot];
    if (entry_present(e) != t.digests[slot].has_value()) {
      return verdict(v, SigState::kLayoutChanged,
                     "component list differs in slot " + std::to_string(slot));
    }
    if (entry_present(e))
      end = std::max<uint64_t>(end, uint64_t{e.offset} + e.size);
  }
  if (end != trailer_at)
    return verdict(v, SigState::kLayoutChanged, "trailer not after the data");
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    const upfw_entry& e = header.entries[slot];
    if (!entry_present(e)) continue;
    SigDigest d;
    if (!sig_digest_range(fd, e.offset, e.size, &d))
      return verdict(v, SigState::kReadError, "cannot read the components");
    if (d != *t.digests[slot]) {
      return verdict(v, SigState::kComponentChanged,
                     "slot " + std::to_string(slot) + " digest mismatch");
    }
  }
  v.digests = t.digests;
  return verdict(v, SigState::kValid,
                 "signed by key " + sig_key_id_text(t.key_id));
}
