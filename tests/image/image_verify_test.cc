#include "image/image_verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "image/upfw_image.h"
#include "image_test_util.h"

using image_test::ImageBuilder;
using image_test::pattern;
using image_test::read_file;
using image_test::ScratchRoot;
using image_test::write_file;

namespace {

struct Output {
  int rc;
  std::string out;
  std::string err;
};

template <typename F>
Output run(F f) {
  int rc = 0;
  Captured c = capture_output([&] { rc = f(); });
  return {rc, c.out, c.err};
}

std::string details(const upfw_entry& e, const char* size_k,
                    const char* version) {
  char buf[512];
  snprintf(buf, sizeof buf,
           "%s: \noffset  = 0x%08X\nsize    = 0x%08X (%s K)\n"
           "addr    = 0x%08X\nflag    = 0x%08X\ndate    = 2024/5/26\n"
           "crc32   = 0x%08X\nversion = %s\n",
           e.name, e.offset, e.size, size_k, e.addr, e.flag, e.crc32, version);
  return buf;
}

}  // namespace

TEST(CheckImgCrc, EntriesWithoutComponentsPassSilently) {
  ScratchRoot root;
  ImageBuilder b;
  for (int i = 0; i < kUpfwSlots; ++i) {
    snprintf(b.entry(i).name, kUpfwNameSize, "%s", kUpfwSlotTable[i].name);
    b.entry(i).version = 0x01020304;
  }
  b.entry(kSlotKer).size = 4096;    // size without offset
  b.entry(kSlotFs).offset = 0x800;  // offset without size
  b.write(root.path("a.img"));
  Output o = run(
      [&] { return with_image(root.path("a.img"), "/a.img", check_img_crc); });
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ("", o.out);
  EXPECT_EQ("", o.err);
}

TEST(CheckImgCrc, VerifiesEveryComponentChunkByChunk) {
  ScratchRoot root;
  ImageBuilder b;
  // 1024 bytes fill one chunk exactly; 1025 need a second chunk of one byte.
  // Data follow each component, so reading past a component spoils its CRC.
  upfw_entry& cmd = b.add(kSlotCmd, "cmd", pattern(1024, 1));
  cmd.version = 0x00010001;
  cmd.date = 0x07E8051A;
  upfw_entry& ker = b.add(kSlotKer, "ker", pattern(1025, 2));
  ker.version = 0x2B070050;
  ker.date = 0x07E8051A;
  ker.addr = 0x80008000;
  ker.flag = 3;
  // A named component-less entry is not looked at, even with a wrong CRC.
  b.entry(kSlotTool) = {0, 0, 1, 0, 0, 0, "tool", 0};
  b.write(root.path("a.img"));

  Output o = run(
      [&] { return with_image(root.path("a.img"), "/a.img", check_img_crc); });
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ(details(cmd, "1", "0.1.0.1") + details(ker, "1", "43.7.0.80"),
            o.out);
  EXPECT_EQ("", o.err);
}

// A run writes components by slot, whatever their names: a component
// without a name is checked like any other.
TEST(CheckImgCrc, ChecksComponentsWithoutAName) {
  ScratchRoot root;
  ImageBuilder b;
  b.add(kSlotBld, "", pattern(100, 3)).crc32 ^= 1;
  b.write(root.path("a.img"));
  Output o = run(
      [&] { return with_image(root.path("a.img"), "/a.img", check_img_crc); });
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ("check_img_crc  failed\n", o.err);
}

TEST(CheckImgCrc, StopsAtTheFirstBadComponent) {
  ScratchRoot root;
  ImageBuilder b;
  upfw_entry& cmd = b.add(kSlotCmd, "cmd", pattern(3000, 1));
  upfw_entry& bld = b.add(kSlotBld, "bld", pattern(2048, 2));
  upfw_entry& ker = b.add(kSlotKer, "ker", pattern(5000, 3));
  b.add(kSlotFs, "fs", pattern(10, 4)).crc32 ^= 1;
  for (upfw_entry* e : {&cmd, &bld, &ker}) e->date = 0x07E8051A;
  ker.crc32 ^= 0x80000000;
  b.write(root.path("a.img"));

  Output o = run(
      [&] { return with_image(root.path("a.img"), "/a.img", check_img_crc); });
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ(details(cmd, "2", "0.0.0.0") + details(bld, "2", "0.0.0.0") +
                details(ker, "4", "0.0.0.0"),
            o.out);
  EXPECT_EQ("check_img_crc ker failed\n", o.err);
}

TEST(CheckImgCrc, RefusesUnreadableImagesAndComponentsPastTheEnd) {
  ScratchRoot root;
  ImageBuilder past;
  past.add(kSlotKer, "ker", pattern(100, 1)).size = 4096;
  past.write(root.path("past.img"));
  write_file(root.path("short.img"), std::string(2047, '\0'));
  struct Case {
    std::string file;
    std::string err_prefix;
  } cases[] = {
      {"past.img", "read output imager"},
      {"short.img", "Bad size: \"/short.img\" is no valid image\n"},
      {"none.img", "open output imager: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Output o = run([&] {
      return with_image(root.path(c.file), "/" + c.file, check_img_crc);
    });
    EXPECT_EQ(-1, o.rc);
    EXPECT_EQ(0u, o.err.rfind(c.err_prefix, 0)) << o.err;
    EXPECT_EQ(std::string::npos, o.err.find("check_img_crc"));
  }
}

class RangeCopy : public testing::Test {
 protected:
  void SetUp() override {
    root_.mkdirs("dev/shm");
    data_ = pattern(5000, 9);
    write_file(root_.path("src.img"), data_);
    fd_ = open(root_.path("src.img").c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  ScratchRoot root_;
  std::string data_;
  int fd_ = -1;
};

TEST_F(RangeCopy, CopiesTheRangeAndReplacesWhatWasThere) {
  std::string dest = root_.path("dev/shm/update");
  write_file(dest, std::string(9000, 'x'));  // longer than the copy
  Output o =
      run([&] { return image_range_copy(fd_, "/dev/shm/update", 1000, 2049); });
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ("", o.err);
  EXPECT_EQ(data_.substr(1000, 2049), read_file(dest));
  // The image stays open for the caller.
  char c;
  EXPECT_EQ(1, read(fd_, &c, 1));
}

TEST_F(RangeCopy, KeepsWhatExistsWhenTheImageEndsFirst) {
  EXPECT_EQ(0, image_range_copy(fd_, "/dev/shm/update", 4000, 100000));
  EXPECT_EQ(data_.substr(4000), read_file(root_.path("dev/shm/update")));
  EXPECT_EQ(0, image_range_copy(fd_, "/dev/shm/update", 6000, 10));
  EXPECT_EQ("", read_file(root_.path("dev/shm/update")));
}

// A link planted in the destination's place is replaced, never followed.
TEST_F(RangeCopy, NeverWritesThroughASymbolicLink) {
  std::string target = root_.path("precious");
  write_file(target, "keep me");
  ASSERT_EQ(0, symlink(target.c_str(), root_.path("dev/shm/update").c_str()));
  Output o =
      run([&] { return image_range_copy(fd_, "/dev/shm/update", 0, 100); });
  EXPECT_EQ(0, o.rc) << o.err;
  EXPECT_EQ("keep me", read_file(target));
  EXPECT_EQ(data_.substr(0, 100), read_file(root_.path("dev/shm/update")));
}

TEST_F(RangeCopy, ReportsADestinationThatCannotBeCreated) {
  Output o = run([&] {
    return image_range_copy(fd_, "/mnt/nand/vur2/VUR_config.bin", 0, 100);
  });
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ("open output imager: No such file or directory\n", o.err);
}

class AnalysisExtract : public testing::Test {
 protected:
  void SetUp() override { root_.mkdirs("dev/shm"); }

  Output extract(const ImageBuilder& b) {
    b.write(root_.path("a.img"));
    return run([&] {
      return with_image(root_.path("a.img"), "/a.img", image_analysis_extract);
    });
  }
  // The image lies in the device root, so it is named by its camera path.
  std::string first_line() { return "==============name /a.img=\n"; }
  std::string events() { return read_file(root_.path("var/log/sim-events")); }
  std::string extracted() { return read_file(root_.path("dev/shm/update")); }

  ScratchRoot root_;
};

TEST_F(AnalysisExtract, WithoutACommandProgramCreatesNothing) {
  ImageBuilder b;
  b.add(kSlotKer, "ker", pattern(2048, 1));
  b.entry(kSlotCmd) = {0, 0, 0x00010001, 0, 0, 0, "cmd", 0};  // name only
  b.add(kSlotFs, "cmdx", pattern(10, 2));
  Output o = extract(b);
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ(first_line(), o.out);
  EXPECT_EQ("", o.err);
  EXPECT_FALSE(std::filesystem::exists(root_.path("dev/shm/update")));
  EXPECT_EQ("", events());
}

TEST_F(AnalysisExtract, FindsTheCommandProgramByNameInAnySlot) {
  ImageBuilder b;
  b.add(kSlotKer, "ker", pattern(3000, 1));
  std::string program = pattern(1500, 2);
  b.add(kSlotFs, "cmd", program).crc32 ^= 1;  // the CRC is not checked here
  Output o = extract(b);
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ(first_line() + "Create file: /dev/shm/update \n", o.out);
  EXPECT_EQ(program, extracted());
  struct stat st;
  ASSERT_EQ(0, stat(root_.path("dev/shm/update").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  EXPECT_EQ("chmod 755 /dev/shm/update\n", events());
}

TEST_F(AnalysisExtract, EveryCommandEntryIsCopiedInTurn) {
  ImageBuilder b;
  b.add(kSlotCmd, "cmd", pattern(4000, 1));
  std::string second = pattern(700, 2);
  b.add(kSlotTool, "cmd", second);
  Output o = extract(b);
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ(first_line() + "Create file: /dev/shm/update \n" +
                "Create file: /dev/shm/update \n",
            o.out);
  // The second copy replaces the longer first one entirely.
  EXPECT_EQ(second, extracted());
  EXPECT_EQ("chmod 755 /dev/shm/update\nchmod 755 /dev/shm/update\n", events());
}

TEST_F(AnalysisExtract, CopiesWhatExistsOfATruncatedProgram) {
  ImageBuilder b;
  std::string program = pattern(1000, 3);
  b.add(kSlotCmd, "cmd", program).size = 1 << 20;
  Output o = extract(b);
  EXPECT_EQ(0, o.rc);
  EXPECT_EQ(program, extracted());
}

TEST_F(AnalysisExtract, ReportsADestinationThatCannotBeWritten) {
  std::filesystem::remove(root_.path("dev/shm"));
  ImageBuilder b;
  b.add(kSlotCmd, "cmd", pattern(10, 1));
  Output o = extract(b);
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ(first_line() + "Create file: /dev/shm/update \n", o.out);
  EXPECT_EQ(
      "open output imager: No such file or directory\n"
      "write /dev/shm/update faild\n",
      o.err);
  EXPECT_EQ("", events());
}

TEST_F(AnalysisExtract, RefusesAnImageShorterThanItsHeader) {
  write_file(root_.path("a.img"), std::string(100, '\0'));
  Output o = run([&] {
    return with_image(root_.path("a.img"), "/a.img", image_analysis_extract);
  });
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ("", o.out);  // refused when opened, before the extraction
  EXPECT_EQ("Bad size: \"/a.img\" is no valid image\n", o.err);
}
