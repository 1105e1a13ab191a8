#include "update/nand_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <span>

#include "common/crc32.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "sim_device.h"

namespace update_test {
namespace {

constexpr uint32_t kVersion = 0x2B070050;
constexpr uint32_t kDate = 0x07E90102;

update_item item_for(const char* dev, const char* name, uint32_t size) {
  update_item item{};
  copy_text(item.dev, dev);
  copy_text(item.name, name);
  item.offset = kUpfwHeaderSize;
  item.size = size;
  item.version = kVersion;
  item.date = kDate;
  return item;
}

std::string bad_block_line(uint32_t block) {
  char line[96];
  snprintf(line, sizeof line,
           "Bad block at %x, 1 block(s) from %x will be skipped\n",
           block * kBlock, block * kBlock);
  return line;
}

class NandWriterTest : public SimDeviceTest {
 protected:
  // Writes `data` as the fs component into fs2 and reads it back.
  int write(const std::string& data, std::string* err = nullptr) {
    std::string image = write_image({{kSlotFs, data}});
    item_ = item_for("/dev/mtd6", "fs2", static_cast<uint32_t>(data.size()));
    int r = 0;
    Captured c = capture_output([&] {
      r = with_image(image, "/image.bin", [&](const ImageFile& f) {
        return nand_flash_write_file(f.fd.get(), item_);
      });
    });
    if (err) *err = c.err;
    return r;
  }
  int verify(uint32_t crc, std::string* err = nullptr) {
    part_table table;
    flprog_get_part_table(env_, &table);
    int r = 0;
    Captured c = capture_output([&] {
      r = nand_flash_verify_file(item_, crc);
      if (r == 0) r = record_partition(env_, item_, &table);
    });
    out_ = c.out;
    if (err) *err = c.err;
    return r;
  }
  update_item item_{};
  std::string out_;
};

TEST_F(NandWriterTest, BadBlocksAreSteppedOverOnWriteAndReadBack) {
  const std::vector<std::vector<uint32_t>> cases = {{1}, {1, 2}, {2, 4}};
  for (const auto& bad : cases) {
    SCOPED_TRACE(testing::PrintToString(bad));
    fresh();
    create(1);
    for (uint32_t b : bad) mark_bad(kMtdFs2, b);
    load();
    const std::string data = pattern(4 * kBlock, 7);
    std::string expected_msgs;
    for (uint32_t b : bad) expected_msgs += bad_block_line(b);

    std::string err;
    ASSERT_EQ(0, write(data, &err));
    EXPECT_EQ(expected_msgs, err);

    // The data lands in the good blocks, in order; the rest is erased.
    const std::string flash = mtd(kMtdFs2);
    size_t next = 0;
    for (uint32_t b = 0; b < 8; ++b) {
      if (std::find(bad.begin(), bad.end(), b) != bad.end()) continue;
      std::string want = next < data.size() ? data.substr(next, kBlock)
                                            : std::string(kBlock, '\xFF');
      EXPECT_TRUE(flash.compare(b * kBlock, kBlock, want) == 0)
          << "block " << b;
      next += kBlock;
    }

    ASSERT_EQ(0, verify(crc_of(data), &err));
    EXPECT_EQ(expected_msgs, err);
    EXPECT_EQ("name:fs2\tver:0x2b070050\tsize:524288\tdate:0x07e90102 ",
              flash_env("fs2").value_or("<none>"));
  }
}

TEST_F(NandWriterTest, PartialLastPageIsPaddedAndVerifies) {
  boot_device(1);
  const std::string data = pattern(5000, 3);
  ASSERT_EQ(0, write(data));
  const std::string flash = mtd(kMtdFs2);
  EXPECT_EQ(data, flash.substr(0, 5000));
  EXPECT_EQ(std::string(kBlock - 5000, '\xFF'),
            flash.substr(5000, kBlock - 5000));

  ASSERT_EQ(0, verify(crc_of(data)));
  char want[80];
  snprintf(want, sizeof want,
           "image_length = 0x%08x\nimage_crc = 0x%08x, 0x%08x\n", 5000u,
           crc_of(data), crc_of(data));
  EXPECT_EQ(want, out_);
  EXPECT_EQ("name:fs2\tver:0x2b070050\tsize:5000\tdate:0x07e90102 ",
            flash_env("fs2").value_or("<none>"));
}

TEST_F(NandWriterTest, RecordMissingFromEnvironmentIsStoredUnderPartitionName) {
  boot_device(1, {"fs2"});
  ASSERT_FALSE(flash_env("fs2"));
  const std::string data = pattern(3 * kPage, 4);
  ASSERT_EQ(0, write(data));
  ASSERT_EQ(0, verify(crc_of(data)));
  EXPECT_EQ("name:fs2\tver:0x2b070050\tsize:6144\tdate:0x07e90102 ",
            flash_env("fs2").value_or("<none>"));
}

TEST_F(NandWriterTest, VerifierFailuresLeaveTheRecordAlone) {
  struct Case {
    const char* what;
    const char* name;
    uint32_t crc_xor;
    int code;
    const char* message;
  } cases[] = {
      {"crc differs", "fs2", 1, kNandCrcMismatch,
       "Check flash data crc failed. \n"},
      {"not a partition", "fs3", 0, kNandUnknownPartition,
       "Not valid image, has write img,but no update env!\n"},
  };
  boot_device(1);
  const std::string before = flash_env("fs2").value();
  const std::string data = pattern(2 * kPage, 5);
  ASSERT_EQ(0, write(data));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    copy_text(item_.name, c.name);
    std::string err;
    EXPECT_EQ(c.code, verify(crc_of(data) ^ c.crc_xor, &err));
    EXPECT_EQ(c.message, err);
    EXPECT_EQ(before, flash_env("fs2").value_or(""));
  }
}

// An image that ends before its component does: the pages it holds whole
// are written, in order, and nothing after them.
TEST_F(NandWriterTest, ImageEndingEarlyWritesTheWholePagesItHolds) {
  struct Case {
    const char* what;
    uint32_t image_bytes;  // of the component, in the image
    int code;
    const char* message;
    uint32_t written;  // component bytes on flash afterwards
  } cases[] = {
      {"at a page boundary inside a chunk", kBlock + 3 * kPage, 11,
       "read file return 0 size!\nData was only partially written due to "
       "error\n",
       kBlock + 3 * kPage},
      {"inside a page of a later chunk", kBlock + 3 * kPage + 100, 9,
       "File I/O error on input file.\n", kBlock + 3 * kPage},
      {"inside the first page", 100, 9, "File I/O error on input file.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boot_device(1);
    const std::string data = pattern(2 * kBlock, 6);
    std::string image =
        write_image({{kSlotFs, data}}, kUpfwHeaderSize + c.image_bytes);
    update_item item = item_for("/dev/mtd6", "fs2", 2 * kBlock);
    int code = 0;
    Captured out = capture_output([&] {
      code = with_image(image, "/image.bin", [&](const ImageFile& f) {
        return nand_flash_write_file(f.fd.get(), item);
      });
    });
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.message, out.err);
    const std::string flash = mtd(kMtdFs2);
    EXPECT_TRUE(flash.compare(0, c.written, data, 0, c.written) == 0);
    EXPECT_EQ(std::string(flash.size() - c.written, '\xFF'),
              flash.substr(c.written));
  }
}

// Failures of the writer: each on a fresh device.
struct WriterFailure {
  const char* what;
  std::function<void(SimDeviceTest&)> setup;  // after create, before load
  uint32_t image_size;                        // component bytes in the image
  uint32_t item_size;                         // bytes the writer is asked for
  const char* dev;
  int code;
  const char* message;
  bool erased;  // the partition was erased before the failure
};

class WriterFailureTest : public NandWriterTest,
                          public testing::WithParamInterface<WriterFailure> {};

TEST_P(WriterFailureTest, ReportsCodeAndMessage) {
  const WriterFailure& c = GetParam();
  create(1);
  if (c.setup) c.setup(*this);
  load();
  std::string image = write_image({{kSlotFs, pattern(c.image_size, 9)}});
  update_item item = item_for(c.dev, "fs2", c.item_size);
  const std::string before = mtd(kMtdFs2);

  int r = 0;
  const std::string err =
      capture_output([&] {
        r = with_image(image, "/image.bin", [&](const ImageFile& f) {
          return nand_flash_write_file(f.fd.get(), item);
        });
      }).err;
  EXPECT_EQ(c.code, r);
  EXPECT_EQ(c.message, err);
  EXPECT_EQ(c.erased,
            events().find("flash_erase /dev/mtd6") != std::string::npos);
  if (!c.erased) {
    EXPECT_TRUE(before == mtd(kMtdFs2)) << "flash changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, WriterFailureTest,
    testing::Values(
        WriterFailure{"4096-byte pages",
                      [](SimDeviceTest& t) {
                        t.write_file(
                            "dev/mtd6.info",
                            "type=4\nerasesize=131072\nwritesize=4096\n"
                            "oobsize=128\n");
                      },
                      kBlock, kBlock, "/dev/mtd6", kNandUnknownFlash,
                      "Unknown flash (not normal NAND)\n", false},
        WriterFailure{"too large", nullptr, kPage, 8 * kBlock + kPage,
                      "/dev/mtd6", kNandTooLarge,
                      "Image 1050624 bytes, NAND page 2048 bytes, OOB area 64 "
                      "bytes, device size 1048576 bytes\nInput file does not "
                      "fit into device!\n",
                      false},
        WriterFailure{"image ends early", nullptr, 2 * kBlock, 3 * kBlock,
                      "/dev/mtd6", kNandPartialWrite,
                      "read file return 0 size!\nData was only partially "
                      "written due to error\n",
                      true},
        // Counted before the erase: the partition keeps its contents.
        WriterFailure{"good blocks do not fit",
                      [](SimDeviceTest& t) { t.mark_bad(kMtdFs2, 6); },
                      8 * kBlock, 8 * kBlock, "/dev/mtd6", kNandTooLarge,
                      "Image 1048576 bytes does not fit the 917504 bytes of "
                      "good blocks of /dev/mtd6, nothing erased\n",
                      false},
        WriterFailure{"last block bad",
                      [](SimDeviceTest& t) { t.mark_bad(kMtdFs2, 7); },
                      8 * kBlock, 8 * kBlock, "/dev/mtd6", kNandTooLarge,
                      "Image 1048576 bytes does not fit the 917504 bytes of "
                      "good blocks of /dev/mtd6, nothing erased\n",
                      false},
        WriterFailure{"last page beyond the good blocks",
                      [](SimDeviceTest& t) { t.mark_bad(kMtdFs2, 0); },
                      7 * kBlock + 1, 7 * kBlock + 1, "/dev/mtd6",
                      kNandTooLarge,
                      "Image 917505 bytes does not fit the 917504 bytes of "
                      "good blocks of /dev/mtd6, nothing erased\n",
                      false},
        WriterFailure{"device missing", nullptr, kPage, kPage, "/dev/",
                      kNandOpenFailed, "open flash: Is a directory\n", false}),
    [](const testing::TestParamInfo<WriterFailure>& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A signed component: the writer checks a component held in memory against
// the signed digest before erasing anything; a streamed one is judged on the
// read-back, which digests the flash (and reports a digest that differs
// before a CRC-32 that may differ too).
TEST_F(NandWriterTest, SignedDigestGuardsWriteAndReadBack) {
  const std::string data = pattern(2 * kBlock + 100, 3);
  const SigDigest good = sig_digest(data.data(), data.size());
  const SigDigest other = sig_digest(data.data(), data.size() - 1);
  struct Case {
    const char* name;
    const SigDigest* write_digest;  // held in memory, checked before erasing
                                    // (nullptr: streamed from the image)
    int write_code;
    const SigDigest* verify_digest;
    uint32_t verify_crc_xor;  // makes the expected CRC-32 wrong
    int verify_code;
  };
  const Case cases[] = {
      {"streamed, signed bytes on flash", nullptr, 0, &good, 0, 0},
      {"held, signed bytes", &good, 0, &good, 0, 0},
      {"held, other bytes: nothing erased", &other, kNandDigestMismatch,
       nullptr, 0, 0},
      {"flash differs from the signed bytes", nullptr, 0, &other, 0,
       kNandDigestMismatch},
      {"flash differs from both", nullptr, 0, &other, 1, kNandDigestMismatch},
      {"signed bytes, CRC-32 differs", nullptr, 0, &good, 1, kNandCrcMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    create(1);
    load();
    const std::string before = mtd(kMtdFs2);
    std::string image = write_image({{kSlotFs, data}});
    item_ = item_for("/dev/mtd6", "fs2", static_cast<uint32_t>(data.size()));
    int r = -1;
    const std::span<const unsigned char> held(
        reinterpret_cast<const unsigned char*>(data.data()), data.size());
    capture_output([&] {
      if (c.write_digest != nullptr) {
        r = nand_flash_write_bytes(held, item_, c.write_digest);
        return;
      }
      r = with_image(image, "/image.bin", [&](const ImageFile& f) {
        return nand_flash_write_file(f.fd.get(), item_);
      });
    });
    EXPECT_EQ(r, c.write_code);
    if (r != 0) {
      EXPECT_EQ(mtd(kMtdFs2), before);
      continue;
    }
    capture_output([&] {
      r = nand_flash_verify_file(
          item_, crc32(0, data.data(), data.size()) ^ c.verify_crc_xor,
          c.verify_digest);
    });
    EXPECT_EQ(r, c.verify_code);
  }
}

}  // namespace
}  // namespace update_test

namespace update_test {
namespace {

// A component changed in the image after its CRC check (the file rewritten
// in place, read through the same descriptor) is written as it now is, and
// the read-back against the header's CRC-32 fails: the update run then ends
// before the boot variables are switched.
TEST_F(NandWriterTest, ComponentChangedAfterItsCheckFailsTheReadBack) {
  boot_device(1);
  const std::string data = pattern(2 * kBlock + 100, 12);
  const std::string image = write_image({{kSlotFs, data}});
  ImageFile opened;
  ASSERT_TRUE(opened.Open(image.c_str(), "/image.bin"));
  const upfw_entry& fs = opened.header.entries[kSlotFs];
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(fs.offset + kBlock + 10);
    f.put(static_cast<char>(data[kBlock + 10] ^ 0x5A));
  }
  update_item item = item_for("/dev/mtd6", "fs2", fs.size);
  item.offset = fs.offset;
  int code = -100;
  std::string err = capture_output([&] {
                      code = nand_flash_write_file(opened.fd.get(), item);
                      if (code == kNandOk)
                        code = nand_flash_verify_file(item, fs.crc32);
                    }).err;
  EXPECT_EQ(kNandCrcMismatch, code);
  EXPECT_EQ("Check flash data crc failed. \n", err);
}

}  // namespace
}  // namespace update_test
