// The writer's and verifier's I/O error codes, each reached by failing one
// chosen call on the simulated camera: the code, the message and what is
// left in the partition.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/text.h"
#include "platform/sim/sim.h"
#include "sim_device.h"
#include "support/capture.h"
#include "update/nand_writer.h"

namespace update_test {
namespace {

using platform::sim::Fault;

constexpr uint32_t kBlocks = 8;  // fs2 of the small layout
constexpr uint32_t kPagesPerBlock = kBlock / kPage;
constexpr uint32_t kSize = 2 * kBlock + 3 * kPage + 100;  // blocks 0-2
constexpr char kOld = 'Z';

// One failing call and what the writer or verifier answers.
struct FaultCase {
  const char* name;
  Fault kind;
  uint64_t nth;
  int err;
  int code;
  const char* message;
  const char* blocks;  // the writer: fs2 afterwards, one letter a block
  bool recorded;       // the verifier: the boot loader reads the new record
};

class NandWriterFaultTest : public SimDeviceTest {
 protected:
  void SetUp() override {
    create(1);
    write_file("dev/mtd6", std::string(kBlocks * kBlock, kOld));
    load();
    data_ = pattern(kSize, 11);
    image_ = write_image({{kSlotFs, data_}});
    copy_text(item_.dev, "/dev/mtd6");
    copy_text(item_.name, "fs2");
    item_.offset = kUpfwHeaderSize;
    item_.size = kSize;
    item_.version = 0x2B070051;
    item_.date = 0x07E90103;
    ASSERT_TRUE(image_file_.Open(image_.c_str(), "/image.bin"));
  }
  void TearDown() override {
    platform::sim::clear_faults();
    SimDeviceTest::TearDown();
  }
  void arm(Fault kind, uint64_t nth, int err) {
    platform::sim::reset_counters();
    platform::sim::clear_faults();
    platform::sim::set_fault({kind, nth, err, false});
  }

  // One letter per erase block of fs2: 'o' old contents, 'e' erased, 'w'
  // the component's bytes (0xFF after its end), 'p' a prefix of them and
  // erased after it, '?' anything else.
  std::string blocks() const {
    std::string dev = mtd(kMtdFs2), out;
    std::string written = data_;
    written.resize(kBlocks * kBlock, '\xFF');
    for (uint32_t b = 0; b < kBlocks; ++b) {
      std::string block = dev.substr(b * kBlock, kBlock);
      std::string want = written.substr(b * kBlock, kBlock);
      size_t same = 0;
      while (same < kBlock && block[same] == want[same]) ++same;
      bool erased_after =
          block.find_first_not_of('\xFF', same) == std::string::npos;
      if (block == std::string(kBlock, kOld)) {
        out += 'o';
      } else if (block == std::string(kBlock, '\xFF') &&
                 want != std::string(kBlock, '\xFF')) {
        out += 'e';
      } else if (same == kBlock) {
        out += want == std::string(kBlock, '\xFF') ? 'e' : 'w';
      } else {
        out += erased_after ? 'p' : '?';
      }
    }
    return out;
  }

  std::string data_, image_;
  ImageFile image_file_;  // opened before any fault is armed
  update_item item_{};
};

TEST_F(NandWriterFaultTest, WriterCodesForEachFailingCall) {
  const FaultCase cases[] = {
      // The good blocks are counted before anything is erased.
      {"bad-block query of the count", Fault::kBadBlock, 3, EIO, 8,
       "ioctl get bad block: Input/output error\n", "oooooooo", false},
      // The erase utility asks about each block, then erases it.
      {"erase of the third block", Fault::kErase, 3, EIO, 1,
       "flash_erase: error!: /dev/mtd6: MEMERASE at 0x00040000\n"
       "Fail on erase mtd device!\n",
       "eeoooooo", false},
      {"bad-block query of the erase", Fault::kBadBlock, kBlocks + 2, EIO, 1,
       "flash_erase: error!: /dev/mtd6: MEMERASE at 0x00020000\n"
       "Fail on erase mtd device!\n",
       "eooooooo", false},
      {"first bad-block query of the write", Fault::kBadBlock, 2 * kBlocks + 1,
       EIO, 8, "ioctl get bad block: Input/output error\n", "eeeeeeee", false},
      {"second block's bad-block query", Fault::kBadBlock, 2 * kBlocks + 2, EIO,
       8, "ioctl get bad block: Input/output error\n", "weeeeeee", false},
      // The image is read an erase block at a time.
      {"image read of the second block", Fault::kImageRead, 2, EIO, 9,
       "File I/O error on input file.\n", "weeeeeee", false},
      {"program in the second block", Fault::kProgram, kPagesPerBlock + 2,
       EROFS, 10, "Pwrite file to mtd fail.\n", "wpeeeeee", false},
      {"program of the last page", Fault::kProgram, 2 * kPagesPerBlock + 4, EIO,
       10, "Pwrite file to mtd fail.\n", "wwpeeeee", false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("dev/mtd6", std::string(kBlocks * kBlock, kOld));
    arm(c.kind, c.nth, c.err);
    int code = 0;
    std::string err = capture_output([&] {
                        code =
                            nand_flash_write_file(image_file_.fd.get(), item_);
                      }).err;
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(blocks(), c.blocks);
    EXPECT_EQ(platform::sim::fault_calls(c.kind), c.nth) << "not reached";
  }
  // Without a fault the same write succeeds: the cases above failed by
  // the injected call alone.
  platform::sim::clear_faults();
  int code = 0;
  std::string err = capture_output([&] {
                      code = nand_flash_write_file(image_file_.fd.get(), item_);
                    }).err;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(blocks(), "wwweeeee");
}

TEST_F(NandWriterFaultTest, VerifierCodesForEachFailingCall) {
  // The small layout's environment copies are one 512K block of four
  // erase blocks each: the record's save erases the other copy's four,
  // then the current copy's.
  const FaultCase cases[] = {
      {"first bad-block query", Fault::kBadBlock, 1, EIO, 8,
       "ioctl get bad block: Input/output error\n", nullptr, false},
      {"third block's bad-block query", Fault::kBadBlock, 3, EIO, 8,
       "ioctl get bad block: Input/output error\n", nullptr, false},
      {"first page read", Fault::kRead, 1, EBADMSG, 12,
       "pread mtd: Bad message\n", nullptr, false},
      // The partition is read back a good erase block at a time.
      {"read of the last block", Fault::kRead, 3, EIO, 12,
       "pread mtd: Input/output error\n", nullptr, false},
      // A failed write of the other copy fails the save before the current
      // copy, the only whole one, is touched.
      {"erase of the other environment copy", Fault::kErase, 1, EIO, 17,
       "MTD erase error on /dev/mtd2: Input/output error\n"
       "Error: can't write fw_env to flash\n"
       "set firmware info  faild!\n",
       nullptr, false},
      {"erase of the current environment copy", Fault::kErase, 5, EIO, 17,
       "MTD erase error on /dev/mtd1: Input/output error\n"
       "Error: can't write fw_env to flash\n"
       "set firmware info  faild!\n",
       nullptr, true},
  };
  const uint32_t crc = crc_of(data_);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    SetUp();
    int code = 0;
    capture_output(
        [&] { code = nand_flash_write_file(image_file_.fd.get(), item_); });
    ASSERT_EQ(code, 0);
    arm(c.kind, c.nth, c.err);
    part_table table;
    flprog_get_part_table(env_, &table);
    std::string err = capture_output([&] {
                        code = nand_flash_verify_file(item_, crc);
                        if (code == 0)
                          code = record_partition(env_, item_, &table);
                      }).err;
    if (c.code == 0) {
      EXPECT_NE(err.find("MTD erase error on /dev/mtd2"), std::string::npos)
          << err;
    } else {
      EXPECT_EQ(err, c.message);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_GE(platform::sim::fault_calls(c.kind), c.nth) << "not reached";
    // The boot loader's view of the record: fs2 records the new size only
    // when the save reached a copy it reads.
    auto fs2 = flash_env("fs2");
    bool has_new =
        fs2 && fs2->find("size:" + std::to_string(kSize)) != std::string::npos;
    EXPECT_EQ(has_new, c.recorded) << (fs2 ? *fs2 : "no record");
  }
}

}  // namespace
}  // namespace update_test
