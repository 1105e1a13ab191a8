#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace {

TEST_F(SimRootTest, InitNeedsADirectoryRoot) {
  struct Case {
    const char* value;  // nullptr: unset
    bool ok;
  } cases[] = {{nullptr, false}, {"", false}, {"/nonexistent/root", false}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv("UPDATE_SIM_ROOT", c.value, 1);
    } else {
      unsetenv("UPDATE_SIM_ROOT");
    }
    Captured printed =
        capture_output([&] { EXPECT_EQ(platform::init(), c.ok); });
    EXPECT_NE(printed.err.find("UPDATE_SIM_ROOT"), std::string::npos);
  }
  write_file("plain", "x");
  setenv("UPDATE_SIM_ROOT", (root_ + "/plain").c_str(), 1);
  capture_output([&] { EXPECT_FALSE(platform::init()); });

  setenv("UPDATE_SIM_ROOT", (root_ + "/").c_str(), 1);
  EXPECT_TRUE(platform::init());
  unsetenv("UPDATE_SIM_ROOT");
  EXPECT_EQ(platform::host_path("/mnt/nand/upfw.log"),
            root_ + "/mnt/nand/upfw.log");
}

TEST_F(SimRootTest, SideEffectsAreLoggedInOrder) {
  write_file("upd", "#!/bin/sh\n");
  ASSERT_EQ(platform::drop_caches(), 0);
  platform::sync_all();
  ASSERT_EQ(platform::set_file_mode("/upd", 0755), 0);
  platform::sleep_seconds(3);
  platform::sleep_us(250);
  ASSERT_EQ(platform::reboot(), 0);
  EXPECT_EQ(events(),
            "echo 3 > /proc/sys/vm/drop_caches\n"
            "sync\n"
            "chmod 755 /upd\n"
            "sleep 3\n"
            "reboot\n");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/upd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(platform::sim::slept_us(), 3000250u);
}

TEST_F(SimRootTest, ModeChangeOfAMissingFileFails) {
  errno = 0;
  EXPECT_EQ(platform::set_file_mode("/dev/shm/update", 0755), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SimRootTest, KernelCommandLineIsCutToTheBuffer) {
  char buf[8];
  errno = 0;
  EXPECT_EQ(platform::read_kernel_cmdline(buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOENT);
  write_file("proc/cmdline", "console=ttyS0 ubi.mtd=fs1\n");
  EXPECT_EQ(platform::read_kernel_cmdline(buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "console");
  char big[128];
  EXPECT_EQ(platform::read_kernel_cmdline(big, sizeof big), 26);
  EXPECT_STREQ(big, "console=ttyS0 ubi.mtd=fs1\n");
}

TEST_F(SimRootTest, ProcMtdIsRead) {
  std::string table;
  EXPECT_EQ(platform::read_proc_mtd(&table), -1);
  const std::string text =
      "dev:    size   erasesize  name\nmtd5: 02800000 00020000 \"fs1\"\n";
  write_file("proc/mtd", text);
  ASSERT_EQ(platform::read_proc_mtd(&table), 0);
  EXPECT_EQ(table, text);
}

}  // namespace
