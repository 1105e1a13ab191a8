// Result messages and the 512-byte result log.
#include "main/result_log.h"

#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "support/sim_root.h"

namespace {

TEST(ResultLogTest, MessageForEveryCode) {
  struct Case {
    int code;
    const char* message;
  };
  // Numbers, not the names of common/result_codes.h: the camera's
  // application reads them from the log, so their values are pinned here.
  const Case cases[] = {
      {0, "update success!\n"},
      {-1, "update faild!\n"},
      {-2, "verify update firmware faild!\n"},
      {-3, "analysis update firmware faild!\n"},
      {-4, "update ptb partition faild!\n"},
      {-5, "ErrCode(0xfffffffb) \n"},
      {-6, "update bld partition faild!\n"},
      {-7, "update hal partition faild!\n"},
      {-8, "update dsp partition faild!\n"},
      {-9, "update kernel partition faild!\n"},
      {-10, "update filesys partition faild!\n"},
      {-11, "update cmdline faild!\n"},
      {-12, "kernel 1 version mismatch!\n"},
      {-13, "kernel 2 version mismatch!\n"},
      {-14, "ddr dismatch!\n"},
      {-15, "ErrCode(0xfffffff1) \n"},
      {18, "ErrCode(0x00000012) \n"},
      {0xC07, "ErrCode(0x00000c07) \n"},
  };
  for (const Case& c : cases) {
    char msg[kMessageSize];
    result_message(c.code, msg);
    EXPECT_STREQ(msg, c.message) << c.code;
  }
}

// Both records are 256 bytes: text, then zero bytes to the record's end.
std::string record(const std::string& text) {
  std::string r = text;
  r.resize(256, '\0');
  return r;
}

TEST(ResultLogTest, LogHoldsCodeAndMessageRecords) {
  struct Case {
    int code;
    std::string message, logged;
  };
  const std::string long_message(300, 'm');
  const Case cases[] = {
      {0, "update success!\n", "update success!\n"},
      {18, "ErrCode(0x00000012) \n", "ErrCode(0x00000012) \n"},
      {-5, "ErrCode(0xfffffffb) \n", "ErrCode(0xfffffffb) \n"},
      {-16, long_message, long_message.substr(0, 255)},
      {-4, "", ""},
  };
  SimRoot dev;
  // A longer earlier log must not leave bytes behind.
  dev.write_file("/mnt/nand/upfw.log", std::string(2000, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Captured out =
        capture_output([&] { write_result_log(c.code, c.message.c_str()); });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, c.message);  // echoed unchanged
    EXPECT_EQ(dev.read_file("/mnt/nand/upfw.log"),
              record(std::to_string(c.code) + "\n") + record(c.logged));
  }
}

// Only the tool's user may write the log, whatever the umask.
TEST(ResultLogTest, CreatedWithMode0644WhateverTheUmask) {
  SimRoot dev;
  mode_t old = umask(0);
  write_result_log(0, "");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(dev.host("/mnt/nand/upfw.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ResultLogTest, UnwritableLogIsReportedWithCameraPath) {
  SimRoot dev;
  dev.remove_file("/mnt/nand");
  ASSERT_FALSE(dev.exists("/mnt/nand"));
  Captured out =
      capture_output([] { write_result_log(-1, "update faild!\n"); });
  EXPECT_EQ(out.err, "open /mnt/nand/upfw.log: No such file or directory\n");
}

}  // namespace
