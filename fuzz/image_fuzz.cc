// Fuzzes the upgrade image readers with whole image files: the header
// decoder (and its encoder, which must give back the same entries), the
// listing printed for -l and the CRC-32 check of every component.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_device.h"
#include "image/image_file.h"
#include "image/image_verify.h"
#include "image/upfw_image.h"

namespace {

bool same_entries(const upfw_header& a, const upfw_header& b) {
  if (a.ai_mask != b.ai_mask) return false;
  for (int i = 0; i < kUpfwSlots; ++i) {
    const upfw_entry& x = a.entries[i];
    const upfw_entry& y = b.entries[i];
    if (x.offset != y.offset || x.size != y.size || x.version != y.version ||
        x.addr != y.addr || x.flag != y.flag || x.date != y.date ||
        x.crc32 != y.crc32 || memcmp(x.name, y.name, sizeof x.name) != 0)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::device_root();
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::host("/fuzz-image.bin");
  fuzz::put_file("/fuzz-image.bin",
                 {reinterpret_cast<const char*>(data), size});

  if (size >= kUpfwHeaderSize) {
    upfw_header decoded, again;
    unsigned char raw[kUpfwHeaderSize];
    upfw_header_decode(data, &decoded);
    upfw_header_encode(decoded, raw);
    upfw_header_decode(raw, &again);
    if (!same_entries(decoded, again))
      fuzz::fail("header encode/decode round trip");
  }

  fuzz::QuietStderr quiet;
  ImageFile image;
  if (image.Open(path.c_str(), path.c_str())) {
    image_list(image);
    check_img_crc(image);
  }
  return 0;
}
