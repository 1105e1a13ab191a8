// A simulated camera with a loaded boot environment, for the gate and probe
// tests, and a way to run the gate on a freshly packed image header.
#ifndef TESTS_COMPAT_COMPAT_FIXTURE_H_
#define TESTS_COMPAT_COMPAT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compat/compat.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "image/upfw_image.h"
#include "platform/sim/sim.h"
#include "support/sim_root.h"
#include "support/test_image.h"

namespace compat_test {

// Version 43.7.0.<build> and a date word.
constexpr uint32_t V(int build) { return 0x2B070000u | build; }
constexpr uint32_t D(int y, int m, int d) {
  return static_cast<uint32_t>(y) << 16 | m << 8 | d;
}

// A product code that no rule looks at (character 19 '0', no AI pair).
constexpr char kNeutralCode[] = "TRK47B5802QD300F0220P00060001200";

// kNeutralCode with some characters replaced: {{11, 'K'}, ...}.
inline std::string code_with(std::vector<std::pair<int, char>> changes) {
  std::string code = kNeutralCode;
  for (auto [pos, c] : changes) code[pos] = c;
  return code;
}

struct GateResult {
  int rc;
  std::string msg, out, err;
};

class CompatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset_counters();
    ASSERT_NE(env_.Load(), EnvStore::LoadStatus::kError);
  }

  void set_record(const char* name, uint32_t version, uint32_t date) {
    char text[128];
    snprintf(text, sizeof text, "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ",
             name, version, 4096u, date);
    ASSERT_EQ(env_set(env_, name, text), 0);  // the working copy is enough
  }
  void remove(const std::string& camera_path) {
    root_.remove_file(camera_path);
  }
  std::string chipinfo() {
    const char* v = env_lookup(env_, "chipinfo");
    return v ? v : "<absent>";
  }

  // Writes an image whose fs entry carries `version` and `date` and runs
  // the gate on it.
  GateResult gate(uint32_t version, uint32_t date, uint64_t mask = 0) {
    ImageBuilder image;
    upfw_entry& fs = image.add(kSlotFs, "", std::string(1, '\0'));
    fs.version = version;
    fs.date = date;
    image.header().ai_mask = mask;
    root_.write_file("/image.bin", image.bytes());
    return gate_on(root_.host("/image.bin"));
  }
  GateResult gate_on(const std::string& path) {
    char msg[256] = {};
    int rc = 0;
    Captured c = capture_output([&] {
      rc = with_image(path, path, [&](const ImageFile& f) {
        return check_img_compat(env_, f, msg);
      });
    });
    return {rc, msg, c.out, c.err};
  }

  SimRoot root_;
  EnvStore env_;
};

}  // namespace compat_test

#endif  // TESTS_COMPAT_COMPAT_FIXTURE_H_
