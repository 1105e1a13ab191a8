// Test fixture for the update engine: a small simulated camera in a
// temporary directory, its boot environment loaded, and upgrade images
// built on the fly from component bytes.
#ifndef TESTS_UPDATE_SIM_DEVICE_H_
#define TESTS_UPDATE_SIM_DEVICE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "env/env_store.h"
#include "image/upfw_image.h"
#include "lib/simdev.h"
#include "platform/sim/sim.h"
#include "support/sim_root.h"
#include "support/test_image.h"

namespace update_test {

// Small layout: uboot 256K = mtd0, ker1/ker2 256K = mtd3/mtd4, fs1/fs2 1M =
// mtd5/mtd6; erase blocks of 128K, pages of 2048 bytes.
constexpr int kMtdUboot = 0, kMtdKer1 = 3, kMtdKer2 = 4, kMtdFs1 = 5,
              kMtdFs2 = 6;
constexpr uint32_t kBlock = 0x20000;
constexpr uint32_t kPage = 2048;

// Bytes that differ at every position and between seeds.
inline std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

inline uint32_t crc_of(const std::string& s) {
  return crc32(0, s.data(), s.size());
}

// One component of a test image.
struct Component {
  int slot;
  std::string data;
  uint32_t version = 0x2B070050;
  uint32_t date = 0x07E90102;
  const char* name = nullptr;                  // the slot's own name by default
  std::optional<uint32_t> crc = std::nullopt;  // overrides the real CRC-32
};

class SimDeviceTest : public ::testing::Test {
 public:
  void TearDown() override { dev_.reset(); }
  // Starts over with no device (for table cases that need one each).
  void fresh() { TearDown(); }

  // Creates the device booted from `bank`; `env` assignments ("name=value",
  // or "name" to delete) are applied to its environment first.
  void create(int bank = 1, const std::vector<std::string>& env = {}) {
    simdev::DeviceOptions opts;
    opts.bank = bank;
    dev_ = std::make_unique<SimRoot>(simdev::small_layout(), opts);
    root_ = dev_->path();
    if (!env.empty()) dev_->set_env(env);
  }
  // Points the program at the device and loads its environment.
  void load() {
    platform::sim::set_root(root_);
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  }
  void boot_device(int bank = 1, const std::vector<std::string>& env = {}) {
    create(bank, env);
    load();
  }

  void mark_bad(int mtd, uint32_t block) { dev_->mark_bad(mtd, block); }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string read_file(const std::string& rel) const {
    return dev_->read_file("/" + rel);
  }
  void write_file(const std::string& rel, const std::string& text) const {
    dev_->write_file("/" + rel, text);
  }
  std::string mtd(int n) const {
    return read_file("dev/mtd" + std::to_string(n));
  }
  std::string events() const { return read_file("var/log/sim-events"); }

  // A variable as the boot loader would read it from flash.
  std::optional<std::string> flash_env(const std::string& name) const {
    return simdev::env_get(simdev::read_boot_env(root_).vars, name);
  }

  // Writes an upgrade image to the device root's top and returns its path.
  // Every slot carries its name; data follow the header back to back.
  std::string write_image(const std::vector<Component>& comps,
                          size_t truncate_to = 0) {
    ImageBuilder image;
    image.name_all_slots();
    for (const Component& c : comps) {
      upfw_entry& e = image.add(
          c.slot, c.name ? c.name : kUpfwSlotTable[c.slot].name, c.data);
      e.version = c.version;
      e.date = c.date;
      e.addr = 0x82000000;
      if (c.crc) e.crc32 = *c.crc;
    }
    std::string raw = image.bytes();
    if (truncate_to) raw.resize(truncate_to);
    write_file("image.bin", raw);
    return path("image.bin");
  }

  std::unique_ptr<SimRoot> dev_;
  std::string root_;
  EnvStore env_;
};

}  // namespace update_test

#endif  // TESTS_UPDATE_SIM_DEVICE_H_
