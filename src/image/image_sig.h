// Signed upgrade images. A signed image is an ordinary image followed, right
// after its last component, by a signature trailer; readers that know
// nothing of signatures never look past the components, so a signed image
// lists, checks and installs anywhere an unsigned one does.
//
// Trailer (little-endian, at the end of the file):
//   0   8   magic "UPFWSIG\x01"
//   8   2   format version, 1
//   10  1   digest algorithm, 1 = SHA-256
//   11  1   n, the number of component digests (0..6)
//   12  8   key id: the first 8 bytes of the SHA-256 of the public key
//   20  32  SHA-256 of the 2048 header bytes
//   52  36n one record per present component, ascending slot order:
//           slot (1 byte), 3 zero bytes, SHA-256 of its size bytes at offset
//   ..  64  Ed25519 signature of bytes 0 .. 52+36n-1
//   ..  4   trailer length, 120 + 36n
// The trailer starts exactly where the furthest present component ends.
// Every present slot (offset and size non-zero) has its record, so nothing
// can be changed, added, dropped or reordered unnoticed.
//
// Keys are text: "ed25519 <64 hex digits>" for a public key. A key list
// (the camera's trusted keys, a verifier's key file) holds one or more such
// lines; blank lines and lines starting with '#' are ignored, anything else
// makes the whole list malformed.
#ifndef UPDATE_IMAGE_IMAGE_SIG_H_
#define UPDATE_IMAGE_IMAGE_SIG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/upfw_image.h"
#include "sodium/crypto_hash_sha256.h"

constexpr size_t kSigDigestSize = 32;
constexpr size_t kSigKeyIdSize = 8;
constexpr size_t kSigPublicKeySize = 32;
constexpr size_t kSigSignatureSize = 64;
constexpr size_t kSigFixedSize = 52;  // magic .. header digest
constexpr size_t kSigRecordSize = 36;
constexpr size_t kSigMinTrailer = kSigFixedSize + kSigSignatureSize + 4;
constexpr size_t kSigMaxTrailer = kSigMinTrailer + kUpfwSlots * kSigRecordSize;

using SigDigest = std::array<uint8_t, kSigDigestSize>;
using SigKeyId = std::array<uint8_t, kSigKeyIdSize>;
using SigPublicKey = std::array<uint8_t, kSigPublicKeySize>;
using SigSignature = std::array<uint8_t, kSigSignatureSize>;

// Prepares the crypto library; false when it cannot run. Every function
// below calls it; callers need not.
bool sig_library_ready();

// SHA-256 of a component, fed in pieces: the writer and the read-back
// verifier stream a component through one of these and compare the result
// with the signed digest, without ever holding the component whole.
class ComponentDigest {
 public:
  ComponentDigest();
  void update(const void* data, size_t len);
  // The digest of everything fed so far; the state is spent afterwards.
  SigDigest finish();

 private:
  crypto_hash_sha256_state state_;
};

SigDigest sig_digest(const void* data, size_t len);
// The digest of `size` bytes at `offset` of the open file `fd`, streamed
// through a small buffer. False when they cannot all be read.
bool sig_digest_range(int fd, uint32_t offset, uint32_t size, SigDigest* out);
SigKeyId sig_key_id(const SigPublicKey& key);
// The key id as 16 lower-case hex digits.
std::string sig_key_id_text(const SigKeyId& id);

// A parsed trailer. `signed_bytes` is what the signature covers.
struct SigTrailer {
  SigKeyId key_id{};
  SigDigest header_digest{};
  // digests[slot] for each slot the trailer names.
  std::array<std::optional<SigDigest>, kUpfwSlots> digests;
  SigSignature signature{};
  std::vector<uint8_t> signed_bytes;
};

// Parses the trailer bytes exactly as found at the end of an image (the
// whole trailer, nothing before or after it). Strict: wrong magic, version,
// algorithm, count, non-zero reserved bytes, slots out of range, repeated or
// out of order, or a length field that does not match give false with the
// reason in `*why`.
bool sig_trailer_parse(std::span<const uint8_t> bytes, SigTrailer* out,
                       std::string* why);

// The trailer bytes: records from `digests` (the present slots), then the
// signature made over sig_signed_bytes() of the same fields (the packer
// holds the secret key; this module never does).
std::vector<uint8_t> sig_trailer_encode(
    const SigKeyId& key_id, const SigDigest& header_digest,
    const std::array<std::optional<SigDigest>, kUpfwSlots>& digests,
    const SigSignature& signature);
// The bytes a trailer's signature covers (the trailer without signature and
// length), for the signer.
std::vector<uint8_t> sig_signed_bytes(
    const SigKeyId& key_id, const SigDigest& header_digest,
    const std::array<std::optional<SigDigest>, kUpfwSlots>& digests);

// Whether `signature` is key's Ed25519 signature of `message`.
bool sig_check(const SigPublicKey& key, std::span<const uint8_t> message,
               const SigSignature& signature);

// Parses a key list (see above). Returns false with "line N: ..." in `*why`
// on any malformed line; an empty list parses to no keys.
bool sig_parse_key_list(std::string_view text, std::vector<SigPublicKey>* keys,
                        std::string* why);
// One public key as a key-list line, with its newline.
std::string sig_key_line(const SigPublicKey& key);

// What a check of an image found.
enum class SigState {
  kUnsigned,          // no trailer at the end of the image
  kMalformed,         // a trailer that does not parse
  kUnknownKey,        // made by a key that is not among the given ones
  kBadSignature,      // the signature does not match
  kHeaderChanged,     // the header is not the signed one
  kLayoutChanged,     // components not those the trailer names, or not
                      // where it expects them
  kComponentChanged,  // a component's bytes differ from the signed ones
  kReadError,         // the image could not be read
  kValid,
};

// The result of checking an image; on kValid the verified header bytes and
// the signed digest of every present slot, for the steps that write them.
struct SigVerdict {
  SigState state = SigState::kUnsigned;
  std::string detail;  // the reason, for messages
  SigKeyId key_id{};   // meaningful from kUnknownKey on
  std::array<unsigned char, kUpfwHeaderSize> header{};
  std::array<std::optional<SigDigest>, kUpfwSlots> digests;
};

// Checks the image open at `fd` against `keys`, taking `header` as its
// header bytes (those the caller already read and will act on, so that the
// verdict covers exactly them): locates and parses the trailer, finds the
// key, checks the signature, the header digest, the layout, and streams
// every component through its digest from the same descriptor. Prints
// nothing.
SigVerdict sig_check_open_image(
    int fd, const std::array<unsigned char, kUpfwHeaderSize>& header,
    std::span<const SigPublicKey> keys);
// The same for the image at `path`, opened (without blocking) and read here.
SigVerdict sig_check_image(const char* path,
                           std::span<const SigPublicKey> keys);

#endif  // UPDATE_IMAGE_IMAGE_SIG_H_
