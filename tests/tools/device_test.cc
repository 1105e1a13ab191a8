// Simulated device roots: layouts, the files create_device makes, bad-block
// marks, and booting as the boot loader.
#include <gtest/gtest.h>

#include "common/crc32.h"
#include "lib/simdev.h"
#include "support/sim_root.h"

namespace {

TEST(Layouts, DefaultIsTheCameraTable) {
  const std::pair<const char*, uint32_t> expected[] = {
      {"uboot", 1u << 20}, {"env1", 512u << 10},   {"env2", 512u << 10},
      {"ker1", 6u << 20},  {"ker2", 6u << 20},     {"fs1", 40u << 20},
      {"fs2", 40u << 20},  {"cfg", 8u << 20},      {"oem", 8u << 20},
      {"rsd", 8u << 20},   {"lorawanns", 8u << 20}};
  simdev::Layout d = simdev::default_layout(), s = simdev::small_layout();
  ASSERT_EQ(d.parts.size(), 11u);
  ASSERT_EQ(s.parts.size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(d.parts[i].name, expected[i].first);
    EXPECT_EQ(d.parts[i].size, expected[i].second) << expected[i].first;
    EXPECT_EQ(s.parts[i].name, expected[i].first);
    EXPECT_EQ(s.parts[i].size % s.erasesize, 0u);
  }
  EXPECT_EQ(s.parts[1].size, 0x80000u);
  EXPECT_EQ(s.parts[2].size, 0x80000u);
  EXPECT_EQ(d.type, 4);
  EXPECT_EQ(d.writesize, 2048u);
  EXPECT_EQ(d.oobsize, 64u);
  EXPECT_EQ(d.erasesize, 0x20000u);
}

TEST(Layouts, ParseText) {
  simdev::Layout l;
  std::string err;
  ASSERT_TRUE(simdev::parse_layout(
      "# two partitions\nwritesize=512\noobsize=16\nerasesize=0x4000\n"
      "boot 64K\nenv 0x80000  # comment\nbig 2M\n",
      &l, &err))
      << err;
  EXPECT_EQ(l.writesize, 512u);
  EXPECT_EQ(l.oobsize, 16u);
  EXPECT_EQ(l.erasesize, 0x4000u);
  ASSERT_EQ(l.parts.size(), 3u);
  EXPECT_EQ(l.parts[0].size, 65536u);
  EXPECT_EQ(l.parts[1].size, 0x80000u);
  EXPECT_EQ(l.parts[2].size, 2u << 20);
  for (const char* bad :
       {"", "boot\n", "boot 1X\n", "boot 0\n", "boot 100\n", "boot 4G\n",
        "colour=1\nboot 128K\n", "erasesize=3\nboot 128K\n", "a 128K b\n"}) {
    EXPECT_FALSE(simdev::parse_layout(bad, &l, &err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}

TEST(CreateDevice, WritesTheDocumentedFiles) {
  SimRoot root;
  const std::string head =
      "dev:    size   erasesize  name\n"
      "mtd0: 00040000 00020000 \"uboot\"\n"
      "mtd1: 00080000 00020000 \"env1\"\n";
  EXPECT_EQ(root.read_file("/proc/mtd").substr(0, head.size()), head);
  std::vector<simdev::MtdEntry> table = simdev::read_proc_mtd(root.path());
  ASSERT_EQ(table.size(), 11u);
  EXPECT_EQ(table[10].index, 10);
  EXPECT_EQ(table[10].name, "lorawanns");
  EXPECT_EQ(table[5].size, 0x100000u);
  for (const simdev::MtdEntry& e : table)
    EXPECT_EQ(root.read_file("/dev/mtd" + std::to_string(e.index)).size(),
              e.size);
  EXPECT_EQ(root.read_file("/dev/mtd3.info"),
            "type=4\nerasesize=131072\nwritesize=2048\noobsize=64\n");
  EXPECT_EQ(root.read_file("/dev/mtd7"), std::string(0x20000, '\xFF'));
  EXPECT_EQ(root.read_file("/dev/i2c-3").substr(0, 33),
            std::string(simdev::kEepromCode) + '\xFF');
  EXPECT_EQ(root.read_file("/dev/mem"), "phy4.reg2=0x001c\n");
  EXPECT_EQ(root.read_file("/proc/cmdline"), root.env("bootargs") + "\n");
  for (const char* dir : {"/tmp", "/mnt/nand", "/dev/shm", "/var/log"})
    EXPECT_TRUE(root.exists(dir)) << dir;
}

TEST(CreateDevice, BankTwoRecordsAndFirmware) {
  simdev::DeviceOptions opts;
  opts.bank = 2;
  SimRoot root(simdev::small_layout(), opts);
  EXPECT_NE(root.env("bootargs").find("ubi.mtd=fs2 "), std::string::npos);
  EXPECT_NE(root.env("bootcmd").find(" ker2 "), std::string::npos);
  simdev::BootEnv env = root.boot_env();
  EXPECT_EQ(env.copy, 0);
  EXPECT_EQ(env.flag, 2);
  EXPECT_EQ(root.read_file("/dev/mtd2")[4], 1);  // the other copy, older
  const std::pair<const char*, uint32_t> versions[] = {
      {"uboot", simdev::kUbootVersion},
      {"ker2", simdev::kFirmwareVersion},
      {"fs2", simdev::kFirmwareVersion},
      {"ker1", simdev::kOldFirmwareVersion},
      {"fs1", simdev::kOldFirmwareVersion}};
  std::vector<simdev::MtdEntry> table = simdev::read_proc_mtd(root.path());
  for (const auto& [name, version] : versions) {
    simdev::Record r;
    ASSERT_TRUE(simdev::parse_record(root.env(name), &r)) << name;
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(r.size % 2048, 0u);
    // The recorded bytes are firmware, the rest of the partition erased.
    std::string dev;
    for (const auto& e : table)
      if (e.name == name)
        dev = root.read_file("/dev/mtd" + std::to_string(e.index));
    ASSERT_LT(r.size, dev.size());
    EXPECT_NE(dev.substr(0, r.size), std::string(r.size, '\xFF'));
    EXPECT_EQ(dev.substr(r.size), std::string(dev.size() - r.size, '\xFF'));
    uint32_t crc = 0;
    std::string err;
    ASSERT_TRUE(simdev::partition_crc(root.path(), name, r.size, &crc, &err));
    EXPECT_EQ(crc, crc32(0, dev.data(), r.size)) << name;
  }
  EXPECT_NE(root.read_file("/dev/mtd3").substr(0, 4096),
            root.read_file("/dev/mtd4").substr(0, 4096));
}

TEST(CreateDevice, RefusesBadRequests) {
  std::string err;
  simdev::DeviceOptions opts;
  opts.bank = 3;
  EXPECT_EQ(-1, simdev::create_device("/tmp/simdev-never",
                                      simdev::small_layout(), opts, &err));
  simdev::Layout tiny;
  tiny.parts = {{"uboot", 0x20000}, {"env1", 0x20000}, {"env2", 0x20000}};
  EXPECT_EQ(-1, simdev::create_device("/tmp/simdev-never", tiny, {}, &err));
  EXPECT_NE(err.find("256K"), std::string::npos);
}

TEST(MarkBad, RecordsBlocksAndCrcStepsOverThem) {
  SimRoot root;
  root.mark_bad(3, 1);
  root.mark_bad(3, 0);
  root.mark_bad(3, 1);
  EXPECT_EQ(root.read_file("/dev/mtd3.info"),
            "type=4\nerasesize=131072\nwritesize=2048\noobsize=64\nbad=0,1\n");
  std::string err;
  EXPECT_EQ(-1, simdev::mark_bad(root.path(), 3, 2, &err));  // 2 blocks only
  EXPECT_EQ(-1, simdev::mark_bad(root.path(), 42, 0, &err));
  // fs1: 8 blocks; with blocks 0 and 2 bad the data starts in block 1 and
  // goes on in block 3.
  root.mark_bad(5, 0);
  root.mark_bad(5, 2);
  std::string dev = root.read_file("/dev/mtd5");
  std::string data = dev.substr(0x20000, 0x20000) + dev.substr(0x60000, 0x1000);
  uint32_t crc = 0;
  ASSERT_TRUE(simdev::partition_crc(root.path(), "fs1", 0x21000, &crc, &err));
  EXPECT_EQ(crc, crc32(0, data.data(), data.size()));
  EXPECT_FALSE(simdev::partition_crc(root.path(), "fs1", 0x100000, &crc, &err));
  EXPECT_FALSE(simdev::partition_crc(root.path(), "nope", 1, &crc, &err));
}

TEST(Boot, BootsTheBankTheEnvironmentNames) {
  for (int bank : {1, 2}) {
    simdev::DeviceOptions opts;
    opts.bank = bank;
    SimRoot root(simdev::small_layout(), opts);
    root.write_file("/proc/cmdline", "stale\n");
    simdev::BootResult r = simdev::boot(root.path());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bank, bank);
    EXPECT_EQ(r.kernel, "ker" + std::to_string(bank));
    EXPECT_EQ(r.rootfs, "fs" + std::to_string(bank));
    EXPECT_EQ(root.read_file("/proc/cmdline"), root.env("bootargs") + "\n");
  }
}

TEST(Boot, FailsOnEnvironmentsThatCannotBoot) {
  const std::string args =
      "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs";
  const struct {
    std::vector<std::string> set;
    const char* error_part;
  } cases[] = {
      {{"bootargs=root=/dev/nfs nfsroot=1.2.3.4:/x"}, "ubi.mtd"},
      {{args + "2 root=ubi0:rootfs"}, "different banks"},
      {{"bootcmd=bootm 0x82000000"}, "kernel"},
      {{"bootcmd=nand read 0x82000000 ker3 0x600000"}, "ker3"},
      {{args + "9 rw"}, "fs9"},
  };
  for (const auto& c : cases) {
    SimRoot root;
    root.set_env(c.set);
    root.write_file("/proc/cmdline", "stale\n");
    simdev::BootResult r = simdev::boot(root.path());
    EXPECT_FALSE(r.ok) << c.set[0];
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    EXPECT_EQ(root.read_file("/proc/cmdline"), "stale\n");
  }
}

TEST(Boot, FailsWithoutEnvironmentKernelOrPartition) {
  simdev::DeviceOptions no_env;
  no_env.env = false;
  SimRoot erased(simdev::small_layout(), no_env);
  EXPECT_FALSE(simdev::boot(erased.path()).ok);

  simdev::DeviceOptions no_fw;
  no_fw.firmware = false;
  SimRoot blank(simdev::small_layout(), no_fw);
  simdev::BootResult r = simdev::boot(blank.path());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("blank"), std::string::npos);

  SimRoot missing;
  std::string mtd = missing.read_file("/proc/mtd");
  missing.write_file("/proc/mtd", mtd.substr(0, mtd.find("mtd3:")));
  EXPECT_FALSE(simdev::boot(missing.path()).ok);
}

}  // namespace
