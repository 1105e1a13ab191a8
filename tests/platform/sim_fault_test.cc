// Injected I/O errors on the simulated camera: which calls each kind
// counts, that exactly the chosen call fails (or every one from it on), and
// what a failed call leaves on the flash.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "platform/platform.h"
#include "sim_fixture.h"

namespace {

using platform::Mtd;
using platform::sim::Fault;
using platform::sim::FaultSpec;

constexpr uint32_t kErase = 2048;
constexpr uint32_t kPage = 512;
constexpr ssize_t kPageCount = kPage;

TEST(FaultSpecTest, ParsesKindCallErrnoAndStickiness) {
  struct Case {
    const char* text;
    bool ok;
    Fault kind;
    uint64_t nth;
    int err;
    bool sticky;
  } cases[] = {
      {"erase:1:EIO", true, Fault::kErase, 1, EIO, false},
      {"program:0x10:28", true, Fault::kProgram, 16, ENOSPC, false},
      {"read:3:EBADMSG:sticky", true, Fault::kRead, 3, EBADMSG, true},
      {"badblock:2:EIO", true, Fault::kBadBlock, 2, EIO, false},
      {"image-read:7:EIO", true, Fault::kImageRead, 7, EIO, false},
      {"file-write:1:EROFS:sticky", true, Fault::kFileWrite, 1, EROFS, true},
      {"file-open:4:EACCES", true, Fault::kFileOpen, 4, EACCES, false},
      {"", false, Fault::kErase, 0, 0, false},
      {"write:1:EIO", false, Fault::kErase, 0, 0, false},
      {"erase:0:EIO", false, Fault::kErase, 0, 0, false},
      {"erase:1", false, Fault::kErase, 0, 0, false},
      {"erase:1:0", false, Fault::kErase, 0, 0, false},
      {"erase:1:EWHAT", false, Fault::kErase, 0, 0, false},
      {"erase:1:EIO:", false, Fault::kErase, 0, 0, false},
      {"erase:1:EIO:once", false, Fault::kErase, 0, 0, false},
      {"erase:-1:EIO", false, Fault::kErase, 0, 0, false},
  };
  for (const Case& c : cases) {
    FaultSpec spec;
    ASSERT_EQ(platform::sim::parse_fault(c.text, &spec), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(spec.kind, c.kind) << c.text;
    EXPECT_EQ(spec.nth, c.nth) << c.text;
    EXPECT_EQ(spec.err, c.err) << c.text;
    EXPECT_EQ(spec.sticky, c.sticky) << c.text;
  }
}

class FaultTest : public SimRootTest {
 protected:
  void SetUp() override {
    SimRootTest::SetUp();
    // mtd5: NAND, 4 blocks, every byte 'Z'. mtd1: NOR, 2 blocks, erased.
    add_mtd(5, platform::kMtdNandFlash, kErase, kPage, 4, "", 'Z');
    add_mtd(1, platform::kMtdNorFlash, kErase, 1, 2);
    write_file("image", std::string(4096, 'I'));
  }
  void TearDown() override {
    platform::sim::clear_faults();
    SimRootTest::TearDown();
  }
  std::string mtd5() { return read_file("dev/mtd5"); }
  std::string host(const char* rel) { return root_ + "/" + rel; }
};

// One call of each kind, the way the program makes it; true when it worked.
struct KindCall {
  Fault kind;
  const char* name;
  std::function<bool()> call;
};

TEST_F(FaultTest, EachKindFailsTheChosenCallOnceOrFromThenOn) {
  std::vector<KindCall> kinds = {
      {Fault::kErase, "erase",
       [] {
         Mtd m;
         return m.open("/dev/mtd5", true) == 0 && m.erase(0, kErase) == 0;
       }},
      {Fault::kProgram, "program",
       [] {
         Mtd m;
         std::string page(kPage, 'P');
         return m.open("/dev/mtd5", true) == 0 &&
                m.pwrite(page.data(), kPage, 0) == kPageCount;
       }},
      {Fault::kRead, "read",
       [] {
         Mtd m;
         char page[kPage];
         return m.open("/dev/mtd5", false) == 0 &&
                m.read(page, kPage) == kPageCount;
       }},
      {Fault::kBadBlock, "badblock",
       [] {
         Mtd m;
         return m.open("/dev/mtd5", false) == 0 && m.get_bad_block(0) == 0;
       }},
      {Fault::kImageRead, "image-read",
       [&] {
         UniqueFd fd(::open(host("image").c_str(), O_RDONLY));
         char buf[16];
         return platform::read_file(fd.get(), buf, sizeof buf) == 16 &&
                platform::pread_file(fd.get(), buf, sizeof buf, 8) == 16;
       }},
      {Fault::kFileWrite, "file-write",
       [&] {
         UniqueFd fd(::open(host("out").c_str(), O_WRONLY | O_CREAT, 0600));
         return platform::write_file(fd.get(), "x", 1) == 1;
       }},
      {Fault::kFileOpen, "file-open",
       [&] {
         UniqueFd fd(platform::open_file(host("image").c_str(), O_RDONLY));
         return fd.valid();
       }},
  };
  for (const KindCall& k : kinds) {
    EXPECT_STREQ(platform::sim::fault_name(k.kind), k.name);
    for (bool sticky : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (sticky ? " sticky" : " once"));
      platform::sim::reset_counters();
      platform::sim::set_fault({k.kind, 3, ENOSPC, sticky});
      // The image-read call makes two counted calls, the second round's
      // first of them is the third.
      std::vector<bool> worked;
      for (int i = 0; i < 4; ++i) {
        errno = 0;
        bool ok = k.call();
        worked.push_back(ok);
        if (!ok) {
          EXPECT_EQ(errno, ENOSPC);
        }
      }
      if (k.kind == Fault::kImageRead) {
        EXPECT_EQ(worked, (std::vector<bool>{true, false, !sticky, !sticky}));
        EXPECT_EQ(platform::sim::fault_calls(k.kind), sticky ? 5u : 7u);
      } else {
        EXPECT_EQ(worked, (std::vector<bool>{true, true, false, !sticky}));
        EXPECT_EQ(platform::sim::fault_calls(k.kind), 4u);
      }
      platform::sim::clear_faults();
    }
  }
}

TEST_F(FaultTest, OtherKindsAreNeitherCountedNorFailed) {
  platform::sim::set_fault({Fault::kRead, 1, EIO, true});
  Mtd m;
  ASSERT_EQ(m.open("/dev/mtd5", true), 0);
  std::string page(kPage, 'P');
  EXPECT_EQ(m.erase(kErase, kErase), 0);
  EXPECT_EQ(m.pwrite(page.data(), kPage, kErase), kPageCount);
  EXPECT_EQ(m.get_bad_block(0), 0);
  EXPECT_EQ(platform::flash_erase("/dev/mtd5"), 0);
  EXPECT_EQ(platform::sim::fault_calls(Fault::kRead), 0u);
  EXPECT_EQ(platform::sim::fault_calls(Fault::kErase), 5u);  // 1 + 4 blocks
  EXPECT_EQ(platform::sim::fault_calls(Fault::kBadBlock), 5u);
  EXPECT_EQ(platform::sim::fault_calls(Fault::kProgram), 1u);
}

TEST_F(FaultTest, FailedEraseLeavesEarlierBlocksErasedAndLaterOnesAsTheyWere) {
  platform::sim::set_fault({Fault::kErase, 2, EIO, false});
  Mtd m;
  ASSERT_EQ(m.open("/dev/mtd5", true), 0);
  errno = 0;
  EXPECT_EQ(m.erase(0, 3 * kErase), -1);
  EXPECT_EQ(errno, EIO);
  std::string dev = mtd5();
  EXPECT_EQ(dev.substr(0, kErase), std::string(kErase, '\xFF'));
  EXPECT_EQ(dev.substr(kErase), std::string(3 * kErase, 'Z'));
  EXPECT_EQ(events(),
            "fault at erase call 2: /dev/mtd5 block 0x800: errno 5\n");
}

TEST_F(FaultTest, FailedProgramKeepsThePagesBeforeIt) {
  add_mtd(5, platform::kMtdNandFlash, kErase, kPage, 4);  // erased
  platform::sim::set_fault({Fault::kProgram, 2, EIO, false});
  Mtd m;
  ASSERT_EQ(m.open("/dev/mtd5", true), 0);
  std::string data(3 * kPage, '\0');
  EXPECT_EQ(m.pwrite(data.data(), data.size(), kPage), -1);
  EXPECT_EQ(errno, EIO);
  std::string dev = mtd5();
  EXPECT_EQ(dev.substr(kPage, kPage), std::string(kPage, '\0'));
  EXPECT_EQ(dev.substr(2 * kPage), std::string(4 * kErase - 2 * kPage, '\xFF'));
  EXPECT_EQ(events(),
            "fault at program call 2: /dev/mtd5 page 0x400: errno 5\n");
}

TEST_F(FaultTest, FailedNorWriteChangesNothing) {
  platform::sim::set_fault({Fault::kProgram, 1, EROFS, false});
  Mtd m;
  ASSERT_EQ(m.open("/dev/mtd1", true), 0);
  std::string data(100, '\0');
  EXPECT_EQ(m.pwrite(data.data(), data.size(), 10), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(read_file("dev/mtd1"), std::string(2 * kErase, '\xFF'));
  EXPECT_EQ(m.pwrite(data.data(), data.size(), 10), 100);
}

TEST_F(FaultTest, FailedFileOpenCreatesNothing) {
  platform::sim::set_fault({Fault::kFileOpen, 1, EACCES, false});
  EXPECT_EQ(platform::open_file(host("new").c_str(), O_WRONLY | O_CREAT, 0600),
            -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(::access(host("new").c_str(), F_OK), 0);
  EXPECT_EQ(events(), "fault at file-open call 1: /new: errno 13\n");
}

}  // namespace
