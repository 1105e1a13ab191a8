// Helpers for the image tests: a scratch directory that is also the
// simulated device root, and byte patterns for components.
#ifndef UPDATE_TESTS_IMAGE_IMAGE_TEST_UTIL_H_
#define UPDATE_TESTS_IMAGE_IMAGE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/sim_root.h"
#include "support/test_image.h"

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

using ::ImageBuilder;

}  // namespace image_test

#endif  // UPDATE_TESTS_IMAGE_IMAGE_TEST_UTIL_H_
