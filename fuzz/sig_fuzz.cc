// Fuzzes the signature trailer: the strict parser on the raw bytes (whatever
// it accepts must encode back to the very same bytes), and the whole check
// of an image whose trailer is the input, against a fixed key.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "image/image_sig.h"
#include "image/upfw_image.h"

namespace {

// A header with one 2048-byte component right after it; the trailer
// follows the component.
std::string image_body() {
  upfw_header h;
  snprintf(h.entries[kSlotKer].name, sizeof h.entries[kSlotKer].name, "ker");
  h.entries[kSlotKer].offset = kUpfwHeaderSize;
  h.entries[kSlotKer].size = 2048;
  std::string body(2 * kUpfwHeaderSize, '\x5A');
  upfw_header_encode(h, reinterpret_cast<unsigned char*>(body.data()));
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::device_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  SigTrailer t;
  std::string why;
  if (sig_trailer_parse(bytes, &t, &why)) {
    std::vector<uint8_t> again =
        sig_trailer_encode(t.key_id, t.header_digest, t.digests, t.signature);
    if (again.size() != size || memcmp(again.data(), data, size) != 0)
      fuzz::fail("an accepted trailer does not encode back to itself");
  }

  static const std::string body = image_body();
  static const std::string path = fuzz::host("/fuzz-signed.bin");
  fuzz::put_file("/fuzz-signed.bin",
                 body + std::string(reinterpret_cast<const char*>(data), size));
  static const SigPublicKey key = {1, 2, 3};
  SigVerdict v = sig_check_image(path.c_str(), std::span(&key, 1));
  if (v.state == SigState::kValid) fuzz::fail("forged signature accepted");
  return 0;
}
