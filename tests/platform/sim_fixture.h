// A throw-away simulated device root for the platform tests.
#ifndef TESTS_PLATFORM_SIM_FIXTURE_H_
#define TESTS_PLATFORM_SIM_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sim/sim.h"
#include "support/sim_root.h"

class SimRootTest : public ::testing::Test {
 protected:
  void write_file(const std::string& rel, const std::string& content) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  std::string read_file(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // dev/mtdN of `blocks` erase blocks, every byte `fill`.
  void add_mtd(int n, int type, uint32_t erasesize, uint32_t writesize,
               uint32_t blocks, const std::string& bad = "",
               unsigned char fill = 0xFF) {
    std::string dev = "dev/mtd" + std::to_string(n);
    write_file(
        dev, std::string(size_t{erasesize} * blocks, static_cast<char>(fill)));
    std::string info = "type=" + std::to_string(type) +
                       "\nerasesize=" + std::to_string(erasesize) +
                       "\nwritesize=" + std::to_string(writesize) +
                       "\noobsize=16\n";
    if (!bad.empty()) info += "bad=" + bad + "\n";
    write_file(dev + ".info", info);
  }
  std::string events() { return read_file("var/log/sim-events"); }

  SimRoot dir_{SimRoot::Empty{{"/dev", "/proc"}}};
  const std::string root_ = dir_.path();
};

#endif  // TESTS_PLATFORM_SIM_FIXTURE_H_
