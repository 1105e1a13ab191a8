// The version report (-v) and the status report (--show).
#include "main/status.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/words.h"
#include "gtest/gtest.h"
#include "run_helpers.h"
#include "support/sim_root.h"

namespace {

// Each case fills only bootargs and bootcmd and checks one heading: "(current)" for fs1 named by
// ubi.mtd or ker1 read by bootcmd, "(nfs)" for fs names when root is /dev/nfs, and a bare "name:"
// otherwise.
TEST(StatusTest, RecordHeadings) {
  struct Case {
    const char* bootargs;
    const char* bootcmd;
    const char* name;
    const char* heading;
  };
  const Case cases[] = {
      {"console=ttyAMA0 ubi.mtd=fs1 root=ubi0:rootfs", "nand read 0 ker1",
       "fs1", "fs1:(current)\n"},
      {"console=ttyAMA0 ubi.mtd=fs1", "nand read 0 ker1", "ker1",
       "ker1:(current)\n"},
      {"console=ttyAMA0 ubi.mtd=fs1", "nand read 0 ker1", "fs2", "fs2:\n"},
      {"console=ttyAMA0 ubi.mtd=fs1", "nand read 0 ker1", "uboot", "uboot:\n"},
      {"root=/dev/nfs nfsroot=10.0.0.1:/srv", "bootm", "fs1", "fs1:(nfs)\n"},
      {"root=/dev/nfs nfsroot=10.0.0.1:/srv", "bootm", "fs2", "fs2:(nfs)\n"},
      {"root=/dev/nfs nfsroot=10.0.0.1:/srv", "bootm", "ker1", "ker1:\n"},
      // Current by bootargs wins over the NFS rule.
      {"root=/dev/nfs ubi.mtd=fs2", "bootm", "fs2", "fs2:(current)\n"},
  };
  for (const Case& c : cases) {
    // Zero-initialised so every field but the two copied strings stays empty.
    part_table t{};
    strcpy(t.bootargs, c.bootargs);
    strcpy(t.bootcmd, c.bootcmd);
    Captured out = capture_output([&] { print_record_heading(t, c.name); });
    EXPECT_EQ(out.out, c.heading) << c.bootargs << " / " << c.name;
  }
}

// Builds one record variable in the form the report parses, e.g. rec("fs2", 0, 2048, 0x07E70B08)
// gives "fs2=name:fs2\tver:0x00000000\tsize:2048\tdate:0x07e70b08 ".
std::string rec(const char* name, uint32_t ver, uint32_t size, uint32_t date) {
  char text[128];
  snprintf(text, sizeof(text), "%s=name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ",
           name, name, static_cast<unsigned>(ver), static_cast<unsigned>(size),
           static_cast<unsigned>(date));
  return text;
}

// A device with known records: ker1/fs1 running, fs2 with a size but no
// version, cfg with a version but no size.
void set_known_records(const SimRoot& dev) {
  dev.set_env({"ker2", "fs2", "uboot",
               "bootargs=console=ttyAMA0 ubi.mtd=fs1 root=ubi0:rootfs",
               "bootcmd=nand read 0x82000000 ker1 0x600000; bootm",
               rec("ker1", 0x2B070040, 1047552, 0x07E8051A),
               rec("fs1", 0x2B070040, 10485760, 0x07E8051A),
               rec("fs2", 0, 2048, 0x07E70B08),
               rec("cfg", 0x01020304, 0, 0x07E00101)});
}

// -v keeps only records whose version is non-zero, so fs2 (version 0) is left out and cfg (size 0)
// is kept.
TEST(StatusTest, VersionReportListsRecordsWithAVersion) {
  SimRoot dev;
  set_known_records(dev);
  RunResult r = run_update({"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Quorvanta update version: 0.1.0.1\n"
            "ker1:(current)\n"
            "\tversion = 43.7.0.64\n"
            "\tsize    = 1023 K\n"
            "\tdate    = 2024/5/26\n"
            "fs1:(current)\n"
            "\tversion = 43.7.0.64\n"
            "\tsize    = 10240 K\n"
            "\tdate    = 2024/5/26\n"
            "cfg:\n"
            "\tversion = 1.2.3.4\n"
            "\tsize    = 0 K\n"
            "\tdate    = 2016/1/1\n");
}

// --show keeps only records whose size is non-zero, so cfg drops out and fs2 stays; the MTD table
// and the environment dump follow.
TEST(StatusTest, StatusReportListsRecordsWithASizeThenTablesAndEnv) {
  SimRoot dev;
  set_known_records(dev);
  RunResult r = run_update({"--show"});
  EXPECT_EQ(r.status, 0);
  const std::string head =
      "Quorvanta update version: 1.0.1 \n"
      "ker1:(current)\n"
      "\tversion = 43.7.0.64\n"
      "\tsize    = 0x000FFC00 (1023 K)\n"
      "\tdate    = 2024/5/26\n"
      "fs1:(current)\n"
      "\tversion = 43.7.0.64\n"
      "\tsize    = 0x00A00000 (10240 K)\n"
      "\tdate    = 2024/5/26\n"
      "fs2:\n"
      "\tversion = 0.0.0.0\n"
      "\tsize    = 0x00000800 (2 K)\n"
      "\tdate    = 2023/11/8\n"
      "\nMore details:\n\n"
      "Mtd information: \n" +
      dev.read_file("/proc/mtd");
  // Asserted so that the environment part cut out below starts where the fixed head ends.
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  std::string env = r.out.substr(head.size());
  EXPECT_NE(env.find("bootcmd=nand read 0x82000000 ker1 0x600000; bootm\n"),
            std::string::npos);
  EXPECT_NE(env.find("bootdelay=1\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(StatusTest, ReportsComeInArgumentOrder) {
  SimRoot dev;
  // The dump from --show still holds bootdelay=1, which shows it ran before -D set 7, and -v's
  // line comes after both.
  RunResult r = run_update({"--show", "-D", "7", "-v"});
  EXPECT_EQ(r.status, 0);
  size_t show = r.out.find("Quorvanta update version: 1.0.1 \n");
  size_t delay = r.out.find("bootdelay=1\n");
  size_t version = r.out.find("Quorvanta update version: 0.1.0.1\n");
  EXPECT_LT(show, delay);
  EXPECT_LT(delay, version);
  EXPECT_EQ(dev.env("bootdelay"), "7");
}

// An environment whose list never ends: no records, the listing fails and
// the report says so; the run itself still succeeds.
TEST(StatusTest, UnterminatedEnvironment) {
  SimRoot dev;
  // No byte of the copy is NUL, so the variable list has no end.
  std::vector<uint8_t> copy(simdev::kEnvSize, 'A');
  copy[4] = 1;
  // The stored CRC covers bytes 5 onward, so the copy passes its check and only its contents are
  // at fault.
  put_le32(copy.data(), crc32(0, copy.data() + 5, copy.size() - 5));
  std::string err;
  ASSERT_EQ(simdev::write_env_copy(dev.path(), 1, copy, &err), 0) << err;
  // Both copies are written so neither can stand in for the other.
  ASSERT_EQ(simdev::write_env_copy(dev.path(), 2, copy, &err), 0) << err;

  RunResult r = run_update({"-v"});
  EXPECT_EQ(r.out, "Quorvanta update version: 0.1.0.1\n");

  r = run_update({"--show"});
  EXPECT_EQ(r.status, 0);
  // rfind from position 0 returning 0 means the output begins with this text.
  EXPECT_EQ(r.out.rfind("Quorvanta update version: 1.0.1 \n"
                        "\nMore details:\n\nMtd information: \n",
                        0),
            0u);
  // Matched as the tool prints it, spelling included.
  EXPECT_NE(r.err.find("hs_printenv faild!\n"), std::string::npos);
}

}  // namespace
