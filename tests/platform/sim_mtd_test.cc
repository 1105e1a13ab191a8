#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace {

using platform::Mtd;

constexpr uint32_t kErase = 2048;
constexpr uint32_t kPage = 512;
constexpr uint32_t kBlocks = 4;
constexpr uint32_t kSize = kErase * kBlocks;

class SimMtdTest : public SimRootTest {
 protected:
  void SetUp() override {
    SimRootTest::SetUp();
    add_mtd(5, platform::kMtdNandFlash, kErase, kPage, kBlocks, "2");
    ASSERT_EQ(mtd_.open("/dev/mtd5", true), 0);
  }
  Mtd mtd_;
};

TEST_F(SimMtdTest, InfoReportsGeometryAndFileLength) {
  platform::MtdInfo info;
  ASSERT_EQ(mtd_.get_info(&info), 0);
  EXPECT_EQ(info.type, platform::kMtdNandFlash);
  EXPECT_EQ(info.size, kSize);
  EXPECT_EQ(info.erasesize, kErase);
  EXPECT_EQ(info.writesize, kPage);
  EXPECT_EQ(info.oobsize, 16u);
}

TEST_F(SimMtdTest, ProgrammingTwiceWithoutEraseKeepsTheAnd) {
  std::vector<unsigned char> a(kPage, 0xF0), b(kPage, 0x3C), got(kPage);
  ASSERT_EQ(mtd_.pwrite(a.data(), kPage, kPage), ssize_t{kPage});
  ASSERT_EQ(mtd_.pwrite(b.data(), kPage, kPage), ssize_t{kPage});
  ASSERT_EQ(mtd_.pread(got.data(), kPage, kPage), ssize_t{kPage});
  EXPECT_EQ(got, std::vector<unsigned char>(kPage, 0x30));
  // Neighbouring pages stay erased; an erase brings the page back.
  ASSERT_EQ(mtd_.pread(got.data(), kPage, 0), ssize_t{kPage});
  EXPECT_EQ(got, std::vector<unsigned char>(kPage, 0xFF));
  ASSERT_EQ(mtd_.erase(0, kErase), 0);
  ASSERT_EQ(mtd_.pread(got.data(), kPage, kPage), ssize_t{kPage});
  EXPECT_EQ(got, std::vector<unsigned char>(kPage, 0xFF));
}

TEST_F(SimMtdTest, WritesFollowTheNandRules) {
  struct Case {
    off_t offset;
    size_t length;
    ssize_t result;
    int err;
  } cases[] = {
      {0, kPage, kPage, 0},                      // one page
      {kPage, 2 * kPage, 2 * kPage, 0},          // two pages
      {1, kPage, -1, EINVAL},                    // not on a page boundary
      {0, 100, -1, EINVAL},                      // not whole pages
      {2 * kErase, kPage, -1, EIO},              // block 2 is bad
      {kErase + kPage * 3, 2 * kPage, -1, EIO},  // runs into the bad block
      {kSize, kPage, -1, ENOSPC},                // at the end
      {kSize - kPage, 2 * kPage, kPage, 0},      // crossing the end: cut
      {-1, kPage, -1, EINVAL},
  };
  std::vector<unsigned char> data(2 * kPage, 0);
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(mtd_.pwrite(data.data(), c.length, c.offset), c.result)
        << "offset " << c.offset << " length " << c.length;
    if (c.result < 0) {
      EXPECT_EQ(errno, c.err) << "offset " << c.offset;
    }
  }
}

TEST_F(SimMtdTest, SequentialWriteAndReadKeepThePosition) {
  std::vector<unsigned char> p1(kPage, 0x11), p2(kPage, 0x22), got(kPage);
  ASSERT_EQ(mtd_.seek(kErase, SEEK_SET), kErase);
  ASSERT_EQ(mtd_.write(p1.data(), kPage), ssize_t{kPage});
  ASSERT_EQ(mtd_.write(p2.data(), kPage), ssize_t{kPage});
  ASSERT_EQ(mtd_.seek(-static_cast<off_t>(kPage), SEEK_CUR),
            off_t{kErase + kPage});
  ASSERT_EQ(mtd_.read(got.data(), kPage), ssize_t{kPage});
  EXPECT_EQ(got, p2);
  ASSERT_EQ(mtd_.seek(0, SEEK_END), off_t{kSize});
  EXPECT_EQ(mtd_.read(got.data(), kPage), 0);
  errno = 0;
  EXPECT_EQ(mtd_.write(p1.data(), kPage), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(mtd_.seek(1, SEEK_END), -1);
  EXPECT_EQ(mtd_.seek(-1, SEEK_SET), -1);
}

TEST_F(SimMtdTest, ReadsStopAtTheEnd) {
  std::vector<unsigned char> buf(2 * kPage);
  EXPECT_EQ(mtd_.pread(buf.data(), buf.size(), kSize - kPage), ssize_t{kPage});
  EXPECT_EQ(mtd_.pread(buf.data(), buf.size(), kSize), 0);
  EXPECT_EQ(mtd_.pread(buf.data(), buf.size(), kSize + kErase), 0);
}

TEST_F(SimMtdTest, EraseRefusesUnalignedOutsideAndBadRanges) {
  std::vector<unsigned char> zero(kPage, 0), got(kPage);
  ASSERT_EQ(mtd_.pwrite(zero.data(), kPage, kErase), ssize_t{kPage});
  struct Case {
    uint32_t start, length;
    int result, err;
  } cases[] = {
      {1, kErase, -1, EINVAL},
      {0, kErase + 1, -1, EINVAL},
      {kErase * 3, kErase * 2, -1, EINVAL},  // past the end
      {kSize, kErase, -1, EINVAL},
      {kErase * 2, kErase, -1, EIO},  // block 2 is bad
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(mtd_.erase(c.start, c.length), c.result) << c.start;
    EXPECT_EQ(errno, c.err) << c.start << "+" << c.length;
  }
  ASSERT_EQ(mtd_.pread(got.data(), kPage, kErase), ssize_t{kPage});
  EXPECT_EQ(got, zero) << "a refused erase changed the flash";
  // As in the kernel, a range erase stops at its first bad block with the
  // blocks before it already erased.
  errno = 0;
  EXPECT_EQ(mtd_.erase(kErase, kErase * 2), -1);
  EXPECT_EQ(errno, EIO);
  ASSERT_EQ(mtd_.pread(got.data(), kPage, kErase), ssize_t{kPage});
  EXPECT_EQ(got, std::vector<unsigned char>(kPage, 0xFF));
}

TEST_F(SimMtdTest, BadBlockAnswers) {
  struct Case {
    uint64_t offset;
    int result;
  } cases[] = {
      {0, 0},          {kErase, 0}, {2 * kErase, 1},        {3 * kErase - 1, 1},
      {3 * kErase, 0}, {kSize, -1}, {uint64_t{1} << 40, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(mtd_.get_bad_block(c.offset), c.result) << c.offset;
  }
}

TEST_F(SimMtdTest, LockRequestsAreRefused) {
  errno = 0;
  EXPECT_EQ(mtd_.unlock(0, kSize), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  errno = 0;
  EXPECT_EQ(mtd_.lock(0, kSize), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
}

TEST_F(SimMtdTest, ReadOnlyDeviceRefusesChanges) {
  Mtd ro;
  ASSERT_EQ(ro.open("/dev/mtd5", false), 0);
  std::vector<unsigned char> page(kPage, 0);
  errno = 0;
  EXPECT_EQ(ro.pwrite(page.data(), kPage, 0), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(ro.erase(0, kErase), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(read_file("dev/mtd5"), std::string(kSize, '\xff'));
}

// Programs and erases through several open devices, against a model of the
// cells: after every step the device file holds exactly the model, so no
// device may keep an old view of the flash or hold back a change.
TEST_F(SimRootTest, EveryDeviceSeesEveryChangeAtOnce) {
  constexpr uint32_t kBig = 128 * 1024, kBigPage = 2048;
  struct Step {
    int device;  // 0 or 1: two devices open on the same flash
    bool erase;  // erase the block of `offset`, else program one page
    uint32_t offset;
    unsigned char value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"one page twice through two devices",
       {{0, false, kBigPage, 0xF0}, {1, false, kBigPage, 0x3C}}},
      {"erased through the other device between two programs",
       {{0, false, 0, 0x00}, {1, true, 0, 0}, {0, false, 0, 0x5A}}},
      {"programmed through the other device after an erase",
       {{0, true, kBig, 0},
        {1, false, kBig + kBigPage, 0x11},
        {0, false, kBig + kBigPage, 0x0F}}},
      {"pages far apart and back",
       {{0, false, 0, 0x11},
        {0, false, 2 * kBig + kBigPage, 0x22},
        {0, false, 0, 0x33},
        {1, false, 2 * kBig + kBigPage, 0x0F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    add_mtd(6, platform::kMtdNandFlash, kBig, kBigPage, 3);
    std::string model(3 * kBig, '\xFF');
    Mtd devices[2];
    for (Mtd& d : devices) ASSERT_EQ(d.open("/dev/mtd6", true), 0);
    for (const Step& s : c.steps) {
      Mtd& d = devices[s.device];
      if (s.erase) {
        ASSERT_EQ(d.erase(s.offset, kBig), 0);
        model.replace(s.offset, kBig, kBig, '\xFF');
      } else {
        std::vector<unsigned char> page(kBigPage, s.value);
        ASSERT_EQ(d.pwrite(page.data(), kBigPage, s.offset), ssize_t{kBigPage});
        for (uint32_t i = 0; i < kBigPage; ++i) model[s.offset + i] &= s.value;
      }
      EXPECT_TRUE(read_file("dev/mtd6") == model)
          << "after the step at " << s.offset;
    }
    std::vector<unsigned char> got(kBigPage);
    ASSERT_EQ(devices[1].pread(got.data(), kBigPage, c.steps.back().offset),
              ssize_t{kBigPage});
    EXPECT_TRUE(std::equal(got.begin(), got.end(),
                           model.begin() + c.steps.back().offset));
  }
}

TEST_F(SimRootTest, NorTakesByteWritesAndHasNoBadBlocks) {
  add_mtd(1, platform::kMtdNorFlash, 4096, 1, 2, "1");
  Mtd nor;
  ASSERT_EQ(nor.open("/dev/mtd1", true), 0);
  const unsigned char first = 0x5A, second = 0x0F;
  ASSERT_EQ(nor.pwrite(&first, 1, 4099), 1);
  ASSERT_EQ(nor.pwrite(&second, 1, 4099), 1);
  unsigned char got = 0;
  ASSERT_EQ(nor.pread(&got, 1, 4099), 1);
  EXPECT_EQ(got, 0x0A);
  EXPECT_EQ(nor.get_bad_block(4096), 0);
  EXPECT_EQ(nor.erase(4096, 4096), 0);
}

TEST_F(SimRootTest, BrokenDeviceDescriptionFailsTheOpenWithAMessage) {
  const std::string good =
      "type=4\nerasesize=2048\nwritesize=512\noobsize=16\n";
  struct Case {
    std::string info;  // empty: no .info file
    size_t size;
    const char* message;
  } cases[] = {
      {"", 4096, "/dev/mtd3.info: missing"},
      {"type=4\nerasesize=2048\nwritesize=512\n", 4096, "oobsize"},
      {"type=4\nerasesize=2048\nwritesize=512\noobsize=16\ncolor=red\n", 4096,
       "color"},
      {"type=4\nerasesize=2k\nwritesize=512\noobsize=16\n", 4096, "erasesize"},
      {"type=4\nerasesize=0\nwritesize=512\noobsize=16\n", 4096, "erasesize"},
      {"type=4\nerasesize=2048\nwritesize=0\noobsize=16\n", 4096, "writesize"},
      {"type=4\nerasesize\nwritesize=512\noobsize=16\n", 4096, "erasesize"},
      {good, 3000, "/dev/mtd3: size 3000"},
      {good + "bad=5\n", 4096, "bad block"},
      {good + "bad=x\n", 4096, "bad block"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(root_ + "/dev/mtd3.info");
    write_file("dev/mtd3", std::string(c.size, '\xff'));
    if (!c.info.empty()) write_file("dev/mtd3.info", c.info);
    Mtd mtd;
    int rc = 0, err = 0;
    const std::string message = capture_output([&] {
                                  errno = 0;
                                  rc = mtd.open("/dev/mtd3", true);
                                  err = errno;
                                }).err;
    EXPECT_EQ(rc, -1) << c.info;
    EXPECT_EQ(err, EIO);
    EXPECT_FALSE(mtd.is_open());
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.find(root_), std::string::npos) << message;
  }
}

TEST_F(SimRootTest, MissingDeviceIsENOENT) {
  Mtd mtd;
  errno = 0;
  EXPECT_EQ(mtd.open("/dev/mtd9", false), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::path_exists("/dev/mtd9"), -1);
  add_mtd(9, 4, 2048, 512, 1);
  EXPECT_EQ(platform::path_exists("/dev/mtd9"), 0);
}

TEST_F(SimRootTest, FlashEraseErasesGoodBlocksOnlyAndLogsTheCommand) {
  add_mtd(5, platform::kMtdNandFlash, 2048, 512, 4, "1,3", 0x00);
  EXPECT_EQ(platform::flash_erase("/dev/mtd5"), 0);
  std::string flash = read_file("dev/mtd5");
  EXPECT_EQ(flash.substr(0, 2048), std::string(2048, '\xff'));
  EXPECT_EQ(flash.substr(2048, 2048), std::string(2048, '\0'));
  EXPECT_EQ(flash.substr(4096, 2048), std::string(2048, '\xff'));
  EXPECT_EQ(flash.substr(6144, 2048), std::string(2048, '\0'));
  EXPECT_EQ(events(), "/usr/sbin/flash_erase /dev/mtd5 0 0\n");
}

TEST_F(SimRootTest, FlashEraseOfAMissingDeviceFails) {
  const std::string message =
      capture_output([&] {
        EXPECT_NE(platform::flash_erase("/dev/mtd7"), 0);
      }).err;
  EXPECT_NE(message.find("flash_erase: error!: /dev/mtd7"), std::string::npos)
      << message;
  EXPECT_EQ(message.find(root_), std::string::npos) << message;
}

}  // namespace
