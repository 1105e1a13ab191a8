// The boot loader's side of the redundant environment: the byte layout of a
// copy, the choice between two copies, and saves made by its setenv.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "common/crc32.h"
#include "common/words.h"
#include "lib/simdev.h"
#include "support/sim_root.h"

namespace {

using simdev::build_env_copy;
using simdev::read_boot_env;

TEST(BuildEnvCopy, LaysOutCrcFlagStringsAndZeroFill) {
  std::vector<uint8_t> c = build_env_copy({"a=b", "cc=dd"}, 7, 32);
  ASSERT_EQ(c.size(), 32u);
  const uint8_t data[] = "a=b\0cc=dd\0";  // + the terminating empty string
  EXPECT_EQ(c[4], 7);
  EXPECT_EQ(0, memcmp(c.data() + 5, data, sizeof data));
  for (size_t i = 5 + sizeof data; i < c.size(); ++i) EXPECT_EQ(c[i], 0) << i;
  // The CRC covers the whole data area (zero fill included), little-endian.
  EXPECT_EQ(get_le32(c.data()), 0xd16db425u);
  EXPECT_EQ(c[0], 0x25);
}

TEST(BuildEnvCopy, ExactFitAcceptedOneByteMoreRefused) {
  // Data area of 11 bytes: "x=12345678\0" leaves no room for the end mark,
  // "x=1234567\0" + "\0" fills it exactly.
  EXPECT_EQ(build_env_copy({"x=1234567"}, 1, 16).size(), 16u);
  EXPECT_TRUE(build_env_copy({"x=12345678"}, 1, 16).empty());
}

// Two valid copies with the given flags; which one does the boot loader use?
struct ChoiceCase {
  bool nor;
  int f0, f1;
  int expected;
};

std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) {
  return os << (c.nor ? "NOR" : "NAND") << " flags " << c.f0 << "," << c.f1;
}

class CopyChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(CopyChoice, FollowsFlagScheme) {
  const ChoiceCase& c = GetParam();
  simdev::DeviceOptions opts;
  opts.nor_env = c.nor;
  SimRoot root(simdev::small_layout(), opts);
  std::string err;
  ASSERT_EQ(0,
            simdev::write_env_copy(
                root.path(), 1,
                build_env_copy({"which=0"}, static_cast<uint8_t>(c.f0)), &err));
  ASSERT_EQ(0,
            simdev::write_env_copy(
                root.path(), 2,
                build_env_copy({"which=1"}, static_cast<uint8_t>(c.f1)), &err));
  simdev::BootEnv env = read_boot_env(root.path());
  EXPECT_TRUE(env.valid);
  EXPECT_EQ(env.nor, c.nor);
  EXPECT_EQ(env.copy, c.expected);
  EXPECT_EQ(env.vars,
            std::vector<std::string>{"which=" + std::to_string(c.expected)});
}

INSTANTIATE_TEST_SUITE_P(
    Flags, CopyChoice,
    testing::Values(ChoiceCase{false, 5, 6, 1}, ChoiceCase{false, 6, 5, 0},
                    ChoiceCase{false, 7, 7, 0}, ChoiceCase{false, 255, 0, 1},
                    ChoiceCase{false, 0, 255, 0}, ChoiceCase{true, 1, 0, 0},
                    ChoiceCase{true, 0, 1, 1}, ChoiceCase{true, 255, 1, 0},
                    ChoiceCase{true, 1, 255, 1}, ChoiceCase{true, 2, 3, 0}));

TEST(ReadBootEnv, InvalidCopiesAndBadBlocks) {
  SimRoot root;
  std::string err;
  std::vector<uint8_t> bad_crc = build_env_copy({"which=1"}, 9);
  bad_crc[100] ^= 1;  // a flipped bit past the list still counts
  ASSERT_EQ(0, simdev::write_env_copy(root.path(), 2, bad_crc, &err));
  EXPECT_EQ(read_boot_env(root.path()).copy, 0);

  ASSERT_EQ(0, simdev::write_env_copy(root.path(), 2,
                                      build_env_copy({"which=1"}, 9), &err));
  EXPECT_EQ(read_boot_env(root.path()).copy, 1);
  // A copy in a bad erase block cannot be read, whatever its flag.
  root.mark_bad(2, 0);
  EXPECT_EQ(read_boot_env(root.path()).copy, 0);
  root.mark_bad(1, 0);
  simdev::BootEnv env = read_boot_env(root.path());
  EXPECT_FALSE(env.valid);
  EXPECT_TRUE(env.used_default);
}

TEST(ReadBootEnv, ErasedFlashGivesTheDefaultEnvironment) {
  simdev::DeviceOptions opts;
  opts.env = false;
  SimRoot root(simdev::small_layout(), opts);
  simdev::BootEnv env = read_boot_env(root.path());
  EXPECT_TRUE(env.used_default);
  EXPECT_EQ(env.copy, -1);
  ASSERT_EQ(env.vars.size(), 3u);
  EXPECT_EQ(env.vars[0].size(), 149u);
  EXPECT_EQ(env.vars[1], "bootdelay=5");
  EXPECT_EQ(env.vars[2], "baudrate=115200");
  size_t bytes = 2;  // the default environment is 180 bytes
  for (const std::string& v : env.vars) bytes += v.size() + 1;
  EXPECT_EQ(bytes, 180u);
}

TEST(SetBootEnv, OneCopySaveGoesToTheOtherCopyWithTheNextCounter) {
  SimRoot root;  // copy 0 current with counter 2
  std::string err;
  ASSERT_EQ(0, simdev::set_boot_env(root.path(), {"zz=1", "aa=2", "sn"}, false,
                                    &err));
  simdev::BootEnv env = read_boot_env(root.path());
  EXPECT_EQ(env.copy, 1);
  EXPECT_EQ(env.flag, 3);
  EXPECT_EQ(env.vars.front(), "aa=2");  // sorted by name
  EXPECT_EQ(env.vars.back(), "zz=1");
  EXPECT_FALSE(simdev::env_get(env.vars, "sn"));
  EXPECT_TRUE(simdev::env_get(env.vars, "bootcmd"));
  // The old copy is untouched and still valid.
  ASSERT_EQ(0, simdev::write_env_copy(root.path(), 2, {0, 0, 0, 0, 0}, &err));
  EXPECT_EQ(simdev::env_get(read_boot_env(root.path()).vars, "sn"),
            "QV2405260017");
}

TEST(SetBootEnv, CounterWrapsAndBothCopiesMatch) {
  SimRoot root;
  std::string err;
  ASSERT_EQ(0, simdev::write_env_copy(root.path(), 1,
                                      build_env_copy({"a=1"}, 254), &err));
  ASSERT_EQ(0, simdev::set_boot_env(root.path(), {"b=2"}, true, &err));
  simdev::BootEnv env = read_boot_env(root.path());
  EXPECT_EQ(env.copy, 0);  // 0 is newer than 255
  EXPECT_EQ(env.flag, 0);
  std::vector<uint8_t> c0(simdev::kEnvSize), c1(simdev::kEnvSize);
  FILE* f0 = fopen(root.host("/dev/mtd1").c_str(), "rb");
  FILE* f1 = fopen(root.host("/dev/mtd2").c_str(), "rb");
  ASSERT_TRUE(f0 && f1);
  ASSERT_EQ(fread(c0.data(), 1, c0.size(), f0), c0.size());
  ASSERT_EQ(fread(c1.data(), 1, c1.size(), f1), c1.size());
  fclose(f0);
  fclose(f1);
  EXPECT_EQ(c1[4], 255);
  c1[4] = c0[4];
  EXPECT_EQ(c0, c1);
}

TEST(SetBootEnv, NorSaveMarksTheOldCopyObsolete) {
  simdev::DeviceOptions opts;
  opts.nor_env = true;
  SimRoot root(simdev::small_layout(), opts);
  std::string err;
  ASSERT_EQ(0, simdev::set_boot_env(root.path(), {"x=1"}, false, &err));
  simdev::BootEnv env = read_boot_env(root.path());
  EXPECT_EQ(env.copy, 1);
  EXPECT_EQ(env.flag, 1);
  EXPECT_EQ(static_cast<uint8_t>(root.read_file("/dev/mtd1")[4]), 0);
  ASSERT_EQ(0, simdev::set_boot_env(root.path(), {"x=2"}, false, &err));
  env = read_boot_env(root.path());
  EXPECT_EQ(env.copy, 0);
  EXPECT_EQ(simdev::env_get(env.vars, "x"), "2");
}

TEST(Records, TextRoundTrip) {
  simdev::Record r{"fs2", 0x2B070040, 661504, 0x07E8051A};
  EXPECT_EQ(simdev::record_text(r),
            "name:fs2\tver:0x2b070040\tsize:661504\tdate:0x07e8051a ");
  simdev::Record back;
  ASSERT_TRUE(simdev::parse_record(simdev::record_text(r), &back));
  EXPECT_EQ(back.name, r.name);
  EXPECT_EQ(back.version, r.version);
  EXPECT_EQ(back.size, r.size);
  EXPECT_EQ(back.date, r.date);
  EXPECT_FALSE(simdev::parse_record("name:fs2\tver:0x1 ", &back));
  EXPECT_EQ(back.version, 1u);
}

}  // namespace
