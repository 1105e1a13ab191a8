#include "image/upfw_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/words.h"
#include "image_test_util.h"

using image_test::ImageBuilder;
using image_test::ScratchRoot;
using image_test::write_file;

TEST(UpfwHeader, FieldsSitAtTheirOffsetsAndSurviveARoundTrip) {
  upfw_header h;
  upfw_entry& fs = h.entries[kSlotFs];
  fs = {0x1000, 0x2000,     0x2B070050, 0x80008000,
        0x5,    0x07E8051A, "fs",       0xDEADBEEF};
  h.ai_mask = uint64_t{1} << 32;
  unsigned char raw[kUpfwHeaderSize];
  memset(raw, 0xAA, sizeof raw);
  upfw_header_encode(h, raw);

  // The gate reads the image's version and date at these header offsets.
  EXPECT_EQ(0x2B070050u, get_le32(raw + 248));
  EXPECT_EQ(0x07E8051Au, get_le32(raw + 260));
  EXPECT_EQ(0x1000u, get_le32(raw + 240));
  EXPECT_EQ(0xDEADBEEFu, get_le32(raw + 240 + 76));
  EXPECT_EQ(0, memcmp(raw + 240 + 24, "fs\0", 3));
  EXPECT_EQ(uint64_t{1} << 32, get_le64(raw + 480));
  for (int i = 488; i < kUpfwHeaderSize; ++i) ASSERT_EQ(0, raw[i]) << i;

  upfw_header back;
  upfw_header_decode(raw, &back);
  const upfw_entry& b = back.entries[kSlotFs];
  EXPECT_EQ(fs.offset, b.offset);
  EXPECT_EQ(fs.size, b.size);
  EXPECT_EQ(fs.version, b.version);
  EXPECT_EQ(fs.addr, b.addr);
  EXPECT_EQ(fs.flag, b.flag);
  EXPECT_EQ(fs.date, b.date);
  EXPECT_EQ(fs.crc32, b.crc32);
  EXPECT_STREQ("fs", b.name);
  // Bit 32 alone is not bit 0: the mask is read as 64 bits.
  EXPECT_EQ(uint64_t{1} << 32, back.ai_mask);
  EXPECT_STREQ("", back.entries[kSlotCmd].name);
}

TEST(UpfwHeader, NameWithoutTerminatorStopsAtItsField) {
  unsigned char raw[kUpfwHeaderSize] = {};
  memset(raw + 24, 'n', kUpfwNameSize);  // entry 0: name fills all 52 bytes
  put_le32(raw + 76, 0x41414141);        // crc32 right after: "AAAA"
  upfw_header h;
  upfw_header_decode(raw, &h);
  EXPECT_EQ(std::string(kUpfwNameSize, 'n'), h.entries[0].name);
  EXPECT_EQ(0x41414141u, h.entries[0].crc32);
}

TEST(ImageFileOpen, ReadsTheHeaderOrRefusesWithoutBlocking) {
  ScratchRoot root;
  write_file(root.path("short.img"), std::string(2047, '\0'));
  write_file(root.path("exact.img"), std::string(2048, '\x5A'));
  root.mkdirs("adir");
  // A FIFO nobody writes to: opening it for reading would wait forever.
  ASSERT_EQ(0, mkfifo(root.path("fifo").c_str(), 0600));
  struct Case {
    std::string file;
    bool opened;
    std::string err;
  } cases[] = {
      {"exact.img", true, ""},
      {"short.img", false, "Bad size: \"/short.img\" is no valid image\n"},
      {"missing.img", false, "open output imager: No such file or directory\n"},
      {"adir", false, "\"/adir\" is not a regular file, refused\n"},
      {"fifo", false, "\"/fifo\" is not a regular file, refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageFile image;
    bool opened = false;
    const std::string err = capture_output([&] {
                              opened = image.Open(root.path(c.file).c_str(),
                                                  ("/" + c.file).c_str());
                            }).err;
    EXPECT_EQ(c.opened, opened);
    EXPECT_EQ(c.opened, image.valid());
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(opened ? 0x5A : 0, image.raw[kUpfwHeaderSize - 1]);
  }
  // A character device is no image either.
  ImageFile device;
  EXPECT_EQ("\"/dev/null\" is not a regular file, refused\n",
            capture_output([&] { device.Open("/dev/null", "/dev/null"); }).err);
  EXPECT_FALSE(device.valid());
}

TEST(ImageList, AllZeroHeaderListsOnlyTheTitle) {
  ScratchRoot root;
  write_file(root.path("zero.img"), std::string(kUpfwHeaderSize, '\0'));
  Captured printed = capture_output([&] {
    EXPECT_EQ(0, with_image(root.path("zero.img"), "/zero.img", image_list));
  });
  EXPECT_EQ("Image info: \n", printed.out);
}

TEST(ImageList, PrintsNamedEntriesInSlotOrder) {
  ScratchRoot root;
  ImageBuilder b;
  // The listing trusts the header: components need not lie in the file.
  b.entry(kSlotCmd) = {0x800, 1023, 0x00010001, 0, 0, 0x07E8051A, "cmd", 0x1};
  b.entry(kSlotBld) = {0x1000, 4096, 0, 0, 0, 0, "", 0x2};  // no name: skipped
  b.entry(kSlotFs) = {0x00200000, 1048576,    0x2B070050, 0x80008000,
                      0xA5,       0x07E8051A, "fs",       0xCAFEF00D};
  b.entry(kSlotTool) = {0, 0, 0x01020304, 7, 7, 7, "tool", 7};  // name only
  b.entry(kSlotBld2) = {0x4000, 0, 0x05060708, 0, 0, 0, "bld2", 0};
  b.header().ai_mask = ~uint64_t{0};
  b.write(root.path("a.img"));

  Captured printed2 = capture_output([&] {
    EXPECT_EQ(0, with_image(root.path("a.img"), "/a.img", image_list));
  });
  EXPECT_EQ(
      "Image info: \n"
      "cmd: \n"
      "offset  = 0x00000800\n"
      "size    = 0 K\n"
      "addr    = 0x00000000\n"
      "flag    = 0x00000000\n"
      "date    = 2024/5/26\n"
      "crc32   = 0x00000001\n"
      "version = 0.1.0.1\n"
      "fs: \n"
      "offset  = 0x00200000\n"
      "size    = 1024 K\n"
      "addr    = 0x80008000\n"
      "flag    = 0x000000A5\n"
      "date    = 2024/5/26\n"
      "crc32   = 0xCAFEF00D\n"
      "version = 43.7.0.80\n"
      "tool: \n"
      "version = 1.2.3.4\n"
      "bld2: \n"
      "version = 5.6.7.8\n",
      printed2.out);
}

TEST(ImageList, FailureOfTheReaderPrintsNothingOnStdout) {
  ScratchRoot root;
  write_file(root.path("short.img"), std::string(2047, '\0'));
  Captured printed3 = capture_output([&] {
    EXPECT_EQ(-1, with_image(root.path("short.img"), "/short.img", image_list));
  });
  std::string err = printed3.err;
  EXPECT_EQ("", printed3.out);
  EXPECT_NE(std::string::npos, err.find("is no valid image"));
}
