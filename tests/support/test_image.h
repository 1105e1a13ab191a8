// Upgrade images for the tests, built byte by byte: a header followed by
// the data of each added component, and the small image the test device
// accepts and can install.
#ifndef TESTS_SUPPORT_TEST_IMAGE_H_
#define TESTS_SUPPORT_TEST_IMAGE_H_

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/crc32.h"
#include "image/image_file.h"
#include "image/upfw_image.h"

// Builds an image: a header followed by the data of each added component.
class ImageBuilder {
 public:
  ImageBuilder() : bytes_(kUpfwHeaderSize, '\0') {}

  // Appends `data` and describes it in `slot` with its correct CRC-32.
  upfw_entry& add(int slot, const char* name, const std::string& data) {
    upfw_entry& e = header_.entries[slot];
    set_name(slot, name);
    e.offset = static_cast<uint32_t>(bytes_.size());
    e.size = static_cast<uint32_t>(data.size());
    e.crc32 = crc32(0, data.data(), data.size());
    bytes_ += data;
    return e;
  }
  upfw_entry& entry(int slot) { return header_.entries[slot]; }
  void set_name(int slot, const char* name) {
    snprintf(header_.entries[slot].name, sizeof header_.entries[slot].name,
             "%s", name);
  }
  // Every slot named as the packer names it.
  void name_all_slots() {
    for (int slot = 0; slot < kUpfwSlots; ++slot)
      set_name(slot, kUpfwSlotTable[slot].name);
  }
  upfw_header& header() { return header_; }

  std::string bytes() const {
    std::string out = bytes_;
    upfw_header_encode(header_, reinterpret_cast<unsigned char*>(out.data()));
    return out;
  }
  void write(const std::string& path) const {
    const std::string out = bytes();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
  }

 private:
  upfw_header header_;
  std::string bytes_;
};

// An image the small test device accepts and can install, laid out as the
// packer lays it out: a command program, a kernel and a file system newer
// than the device's firmware, each filled up with 0xFF to a multiple of
// 2048 bytes.
inline constexpr uint32_t kTestImageVersion = 0x2B070050;  // 43.7.0.80
inline constexpr uint32_t kTestImageDate = 0x07E80601;     // 2024/6/1

inline void write_test_image(const std::string& path,
                             uint32_t version = kTestImageVersion,
                             uint32_t date = kTestImageDate) {
  std::string data[kUpfwSlots];
  data[kSlotCmd].assign(100, '#');
  data[kSlotKer].resize(40000);
  data[kSlotFs].resize(70000);
  uint32_t x = 12345;
  for (int slot : {kSlotKer, kSlotFs}) {
    for (char& b : data[slot]) {
      x = x * 1103515245u + 12345u;
      b = static_cast<char>(x >> 24);
    }
  }
  ImageBuilder image;
  image.name_all_slots();
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    image.entry(slot).version = version;
    image.entry(slot).date = date;
    std::string& d = data[slot];
    if (d.empty()) continue;
    d.resize((d.size() + 2047) / 2048 * 2048, '\xFF');
    image.add(slot, kUpfwSlotTable[slot].name, d);
  }
  image.header().ai_mask = ~0ull;
  image.write(path);
}

// Opens the image at `path` as a run does (`name` in messages) and returns
// what `use` returns of it; -1 when it does not open (reason printed).
template <class Use>
int with_image(const std::string& path, const std::string& name, Use use) {
  ImageFile image;
  if (!image.Open(path.c_str(), name.c_str())) return -1;
  return use(image);
}

#endif  // TESTS_SUPPORT_TEST_IMAGE_H_
