// Helpers for the image tests: a scratch directory that is also the
// simulated device root, and a builder of upgrade images byte by byte.
#ifndef UPDATE_TESTS_IMAGE_IMAGE_TEST_UTIL_H_
#define UPDATE_TESTS_IMAGE_IMAGE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/crc32.h"
#include "image/upfw_image.h"
#include "support/sim_root.h"

namespace image_test {

// A fresh directory, removed with everything in it at the end of the test,
// and made the simulated device root.
class ScratchRoot {
 public:
  const std::string& dir() const { return root_.path(); }
  std::string path(const std::string& rel) const { return dir() + "/" + rel; }
  void mkdirs(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
  }

 private:
  SimRoot root_{SimRoot::Empty{}};
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes 0, 1, 2, ... seeded so that different components differ.
inline std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
  return s;
}

// Builds an image: a header followed by the data of each added component.
class ImageBuilder {
 public:
  ImageBuilder() : bytes_(kUpfwHeaderSize, '\0') {}

  // Appends `data` and describes it in `slot` with its correct CRC-32.
  upfw_entry& add(int slot, const char* name, const std::string& data) {
    upfw_entry& e = header_.entries[slot];
    snprintf(e.name, sizeof e.name, "%s", name);
    e.offset = static_cast<uint32_t>(bytes_.size());
    e.size = static_cast<uint32_t>(data.size());
    e.crc32 = crc32(0, data.data(), data.size());
    bytes_ += data;
    return e;
  }
  upfw_entry& entry(int slot) { return header_.entries[slot]; }
  upfw_header& header() { return header_; }

  std::string bytes() const {
    std::string out = bytes_;
    upfw_header_encode(header_, reinterpret_cast<unsigned char*>(out.data()));
    return out;
  }
  void write(const std::string& path) const { write_file(path, bytes()); }

 private:
  upfw_header header_;
  std::string bytes_;
};

}  // namespace image_test

#endif  // UPDATE_TESTS_IMAGE_IMAGE_TEST_UTIL_H_
