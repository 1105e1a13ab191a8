// A simulated camera with only the two environment partitions, built file by
// file in a temporary device root, and environment copies laid out byte by
// byte as the boot loader keeps them (le32 CRC, flag, strings, zero fill).
#ifndef TESTS_ENV_ENV_DEVICE_H_
#define TESTS_ENV_ENV_DEVICE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/words.h"
#include "env/env_store.h"
#include "platform/sim/sim.h"
#include "support/sim_root.h"

namespace envtest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNor = 3;
constexpr uint8_t kNand = 4;

// One copy of kEnvSize bytes holding `vars`; a broken CRC when !good_crc.
inline Bytes make_copy(const std::vector<std::string>& vars, uint8_t flag,
                       bool good_crc = true) {
  Bytes copy(kEnvSize, 0);
  size_t at = 5;
  for (const std::string& v : vars) {
    std::copy(v.begin(), v.end(), copy.begin() + static_cast<long>(at));
    at += v.size() + 1;
  }
  copy[4] = flag;
  uint32_t crc = crc32(0, copy.data() + 5, kEnvDataSize);
  put_le32(copy.data(), good_crc ? crc : crc ^ 1);
  return copy;
}

class EnvDeviceTest : public ::testing::Test {
 protected:
  std::string host(int mtd) const {
    return root_ + "/dev/mtd" + std::to_string(mtd);
  }

  // dev/mtdN of `size` bytes: the copy's half erased (0xFF), the rest a
  // pattern that a write must carry over.
  void make_device(int mtd, uint8_t type = kNand, uint32_t size = kEnvEraseSize,
                   const std::string& bad = "") {
    Bytes raw(size, 0xFF);
    for (size_t i = kEnvSize; i < size; ++i)
      raw[i] = static_cast<uint8_t>(i * 7 + 3);
    write_file(host(mtd), raw);
    set_info(mtd, type, bad);
  }

  void set_info(int mtd, uint8_t type, const std::string& bad = "") {
    std::string text = "type=" + std::to_string(type) +
                       "\nerasesize=131072\nwritesize=2048\noobsize=64\n";
    if (!bad.empty()) text += "bad=" + bad + "\n";
    write_file(host(mtd) + ".info", Bytes(text.begin(), text.end()));
  }

  void put_copy(int mtd, const Bytes& copy) {
    Bytes raw = device(mtd);
    std::copy(copy.begin(), copy.end(), raw.begin());
    write_file(host(mtd), raw);
  }

  // Both NAND (or both NOR) devices holding the given copies.
  void make_env(const Bytes& copy0, const Bytes& copy1, uint8_t type = kNand) {
    make_device(1, type);
    make_device(2, type);
    put_copy(1, copy0);
    put_copy(2, copy1);
  }

  Bytes device(int mtd) const {
    std::ifstream in(host(mtd), std::ios::binary);
    Bytes raw(std::filesystem::file_size(host(mtd)));
    in.read(reinterpret_cast<char*>(raw.data()),
            static_cast<std::streamsize>(raw.size()));
    return raw;
  }

  // The first kEnvSize bytes of dev/mtdN.
  Bytes copy_on(int mtd) const {
    Bytes raw = device(mtd);
    raw.resize(kEnvSize);
    return raw;
  }

  std::string events() const {
    std::ifstream in(root_ + "/var/log/sim-events");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  SimRoot dir_{SimRoot::Empty{{"/dev"}}};
  const std::string root_ = dir_.path();
  EnvStore env_;
};

}  // namespace envtest

#endif  // TESTS_ENV_ENV_DEVICE_H_
