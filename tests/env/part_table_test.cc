#include "env/part_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "env/env_device.h"
#include "env/env_vars.h"

namespace envtest {
namespace {

constexpr char kBuiltin[] =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw "
    "rootfstype=ubifs init=/linuxrc";

TEST(ParsePartRecord, ReadsPiecesUntilTheFirstMismatch) {
  struct Case {
    const char* text;
    part_record expected;
  };
  const Case cases[] = {
      {"name:fs1\tver:0x2b070040\tsize:41943040\tdate:0x07e8051a ",
       {"fs1", 41943040, 0x2b070040, 0x07e8051a}},
      // Any run of white space between pieces, also none.
      {"name:  ker2 ver:0x2B070040size:7  \n date:0x1 ",
       {"ker2", 7, 0x2b070040, 1}},
      {"name:fs1\tver:0x2b070040\tdate:0x07e8051a ", {"fs1", 0, 0x2b070040, 0}},
      {"name:fs1\tver:0xzz\tsize:5", {"fs1", 0, 0, 0}},
      // At most 8 hex digits: the ninth is where "size:" should be.
      {"name:a\tver:0x123456789\tsize:5", {"a", 0, 0x12345678, 0}},
      // The name skips leading white space, as %s does.
      {"name:\tver:0x1", {"ver:0x1", 0, 0, 0}},
      {"name:", {"", 0, 0, 0}},
      {"nam:fs1\tver:0x1", {"", 0, 0, 0}},
      {"name:a\tver:0x1\tsize:99999999999\tdate:0x2", {"a", 0xFFFFFFFF, 1, 2}},
      {"name:0123456789012345678901234567890123456789\tver:0x1",
       {"0123456789012345678901234567890", 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    part_record r;
    std::memset(&r, 0, sizeof(r));
    parse_part_record(c.text, &r);
    EXPECT_STREQ(c.expected.name, r.name);
    EXPECT_EQ(c.expected.version, r.version);
    EXPECT_EQ(c.expected.size, r.size);
    EXPECT_EQ(c.expected.date, r.date);
  }
}

class PartTableTest : public EnvDeviceTest {
 protected:
  // Copy 0 current with counter 10.
  void load(const std::vector<std::string>& vars) {
    make_env(make_copy(vars, 10), make_copy(vars, 9));
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  }
  uint8_t current_flag() { return copy_on(1)[4]; }
};

TEST_F(PartTableTest, GetPartTable) {
  std::string long_args(600, 'a');
  load({"fs2=name:fs2\tver:0x2b07003c\tsize:4096\tdate:0x07e70b08 ",
        "ker1=name:ker1\tver:0x2b070040 ", "bootargs=" + long_args,
        "uboot=garbage"});
  part_table t;
  std::memset(&t, 0x5A, sizeof(t));
  flprog_get_part_table(env_, &t);
  EXPECT_STREQ("fs2", t.records[kPartFs2].name);
  EXPECT_EQ(4096u, t.records[kPartFs2].size);
  EXPECT_EQ(0x2b07003cu, t.records[kPartFs2].version);
  EXPECT_EQ(0x07e70b08u, t.records[kPartFs2].date);
  EXPECT_STREQ("ker1", t.records[kPartKer1].name);
  EXPECT_EQ(0x2b070040u, t.records[kPartKer1].version);
  EXPECT_EQ(0u, t.records[kPartKer1].size);
  part_record zero;
  std::memset(&zero, 0, sizeof(zero));
  for (int i : {kPartUboot, kPartEnv1, kPartFs1, kPartLorawanns})
    EXPECT_EQ(0, std::memcmp(&zero, &t.records[i], sizeof(zero))) << i;
  EXPECT_EQ(long_args.substr(0, 511), t.bootargs);
  EXPECT_STREQ("", t.bootcmd);
}

TEST_F(PartTableTest, SetPartRecordStoresTheRecordText) {
  load({});
  part_record r;
  std::memset(&r, 0, sizeof(r));
  std::strcpy(r.name, "fs1");
  r.version = 0x2b070041;
  r.size = 41943040;
  r.date = 0x7e8051a;
  ASSERT_EQ(0, flprog_set_part_record(env_, r));
  EXPECT_STREQ("name:fs1\tver:0x2b070041\tsize:41943040\tdate:0x07e8051a ",
               env_lookup(env_, "fs1"));
  part_table t;
  flprog_get_part_table(env_, &t);
  EXPECT_EQ(0, std::memcmp(&r, &t.records[kPartFs1], sizeof(r)));

  // A name filling the whole field is cut to 31 characters.
  std::memset(r.name, 'n', sizeof(r.name));
  ASSERT_EQ(0, flprog_set_part_record(env_, r));
  std::string name(31, 'n');
  const char* text = env_lookup(env_, name.c_str());
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(
      "name:" + name + "\tver:0x2b070041\tsize:41943040\tdate:0x07e8051a ",
      text);
}

TEST_F(PartTableTest, SetBootArgsSavesOnce) {
  load({"bootargs=old", "bootcmd=old"});
  part_table t;
  std::memset(&t, 0, sizeof(t));
  EXPECT_EQ(0, flprog_set_boot_args(env_, t));
  EXPECT_EQ(10, current_flag());

  std::strcpy(t.bootargs, "ubi.mtd=fs2");
  std::strcpy(t.bootcmd, "nboot ker2");
  ASSERT_EQ(0, flprog_set_boot_args(env_, t));
  EXPECT_EQ(12, current_flag());  // one save: counter + 2
  EXPECT_EQ(make_copy({"bootargs=ubi.mtd=fs2", "bootcmd=nboot ker2"}, 11),
            copy_on(2));
}

TEST_F(PartTableTest, SwitchBank) {
  struct Case {
    const char* bootcmd;
    const char* bootargs;  // nullptr: absent
    int bank;
    const char* new_bootcmd;
    std::string new_bootargs;
  };
  std::string builtin2 = kBuiltin;
  builtin2.replace(builtin2.find("fs1"), 3, "fs2");
  const Case cases[] = {
      {"nboot ker1; bootm", "console=x ubi.mtd=fs1 root=ubi0:rootfs", 2,
       "nboot ker2; bootm", "console=x ubi.mtd=fs2 root=ubi0:rootfs"},
      // Only the first name of a bank; words that merely begin so are not.
      {"bootkernel ker1", "a=fs1 b=fs1", 1, "bootkernel ker1", "a=fs1 b=fs1"},
      {"kernel=x; booker2; nboot ker2", "rootfs=fsa f=fs22 ubi.mtd=fs2", 1,
       "kernel=x; booker2; nboot ker1", "rootfs=fsa f=fs22 ubi.mtd=fs1"},
      {"nboot ker1_b ker2", "ubi.mtd=fs1", 1, "nboot ker1_b ker1",
       "ubi.mtd=fs1"},
      {"ker2", "ubi.mtd=fs2 x=fs2", 1, "ker1", "ubi.mtd=fs1 x=fs2"},
      // No "=fs": the built-in command line with the bank's digit.
      {"nboot ker1", "root=/dev/nfs ip=dhcp", 2, "nboot ker2", builtin2},
      {"nboot ker2", "root=/dev/nfs", 1, "nboot ker1", kBuiltin},
      {"nboot ker2", nullptr, 1, "nboot ker1", kBuiltin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bootcmd);
    std::vector<std::string> vars = {std::string("bootcmd=") + c.bootcmd};
    if (c.bootargs) vars.push_back(std::string("bootargs=") + c.bootargs);
    load(vars);
    ASSERT_EQ(0, flprog_switch_bank(env_, c.bank));
    EXPECT_EQ(12, current_flag());
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
    EXPECT_STREQ(c.new_bootcmd, env_lookup(env_, "bootcmd"));
    EXPECT_EQ(c.new_bootargs, env_lookup(env_, "bootargs"));
  }
}

TEST_F(PartTableTest, SwitchSystem) {
  load({"bootcmd=nboot ker1", "bootargs=ubi.mtd=fs1"});
  Captured printed =
      capture_output([&] { EXPECT_EQ(0, switch_system(env_, 2)); });
  EXPECT_EQ("\tFilesys will switch to fs2 after reboot!\n", printed.out);
  EXPECT_EQ(3000000u, platform::sim::slept_us());
  EXPECT_EQ("sleep 3\nreboot\n", events());
  EXPECT_STREQ("nboot ker2", env_lookup(env_, "bootcmd"));
  EXPECT_STREQ("ubi.mtd=fs2", env_lookup(env_, "bootargs"));
}

TEST_F(PartTableTest, SwitchSystemRefusals) {
  struct Case {
    std::vector<std::string> vars;
    uint32_t bank;
    const char* message;
  };
  const Case cases[] = {
      {{"bootcmd=ker1", "bootargs=ubi.mtd=fs1"},
       0,
       "Unknown fs index, please choose 1 or 2\n"},
      {{"bootcmd=ker1", "bootargs=ubi.mtd=fs1"},
       3,
       "Unknown fs index, please choose 1 or 2\n"},
      {{"bootcmd=ker1", "bootargs=ubi.mtd=fs1"},
       4294967295u,
       "Unknown fs index, please choose 1 or 2\n"},
      {{"bootcmd=bootp", "bootargs=ubi.mtd=fs1"},
       2,
       "Can't find kernel partition!\n"},
      {{"bootargs=ubi.mtd=fs1"}, 1, "Can't find kernel partition!\n"},
      {{"bootcmd=nboot kernel; ker3", "bootargs=ubi.mtd=fs1"},
       2,
       "Can't find kernel partition!\n"},
      {{"bootcmd=nboot ker1", "bootargs=ubi.mtd=fsx rootfs=fs12"},
       2,
       "Can't find root file system partition!\n"},
      // Values the table cannot hold whole are not cut and stored back.
      {{"bootcmd=nboot ker1", "bootargs=ubi.mtd=fs1 " + std::string(500, 'a')},
       2,
       "Error: bootargs is longer than 511 characters, not edited\n"},
      {{"bootcmd=nboot ker1 " + std::string(501, 'c'), "bootargs=ubi.mtd=fs1"},
       2,
       "Error: bootcmd is longer than 511 characters, not edited\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    load(c.vars);
    Bytes before1 = device(1), before2 = device(2);
    Captured printed2 =
        capture_output([&] { EXPECT_EQ(-1, switch_system(env_, c.bank)); });
    EXPECT_EQ(c.message, printed2.err);
    EXPECT_EQ("", printed2.out);
    EXPECT_EQ(before1, device(1));
    EXPECT_EQ(before2, device(2));
    EXPECT_EQ("", events());
    EXPECT_EQ(0u, platform::sim::slept_us());
  }
}

}  // namespace
}  // namespace envtest
