// Small upgrade images for the run driver's tests, laid out as the packer
// lays them out: header, then each component filled up with 0xFF to a
// multiple of 2048 bytes.
#ifndef TESTS_MAIN_TEST_IMAGE_H_
#define TESTS_MAIN_TEST_IMAGE_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "image/upfw_image.h"

// An image the small test device accepts and can install: a command
// program, a kernel and a file system newer than the device's firmware.
inline constexpr uint32_t kTestImageVersion = 0x2B070050;  // 43.7.0.80
inline constexpr uint32_t kTestImageDate = 0x07E80601;     // 2024/6/1

inline void write_test_image(const std::string& path,
                             uint32_t version = kTestImageVersion,
                             uint32_t date = kTestImageDate) {
  std::vector<std::vector<unsigned char>> data(kUpfwSlots);
  data[kSlotCmd].assign(100, '#');
  data[kSlotKer].resize(40000);
  data[kSlotFs].resize(70000);
  uint32_t x = 12345;
  for (int slot : {kSlotKer, kSlotFs}) {
    for (unsigned char& b : data[slot]) {
      x = x * 1103515245u + 12345u;
      b = static_cast<unsigned char>(x >> 24);
    }
  }
  upfw_header h;
  uint32_t offset = kUpfwHeaderSize;
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    upfw_entry& e = h.entries[slot];
    snprintf(e.name, sizeof(e.name), "%s", kUpfwSlotTable[slot].name);
    e.version = version;
    e.date = date;
    std::vector<unsigned char>& d = data[slot];
    if (d.empty()) continue;
    d.resize((d.size() + 2047) / 2048 * 2048, 0xFF);
    e.offset = offset;
    e.size = static_cast<uint32_t>(d.size());
    e.crc32 = crc32(0, d.data(), d.size());
    offset += e.size;
  }
  h.ai_mask = ~0ull;
  unsigned char raw[kUpfwHeaderSize];
  upfw_header_encode(h, raw);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(raw), sizeof(raw));
  for (const auto& d : data) {
    out.write(reinterpret_cast<const char*>(d.data()),
              static_cast<std::streamsize>(d.size()));
  }
}

#endif  // TESTS_MAIN_TEST_IMAGE_H_
