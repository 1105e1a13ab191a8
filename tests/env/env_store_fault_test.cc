// The environment store under I/O errors: every failing call of a load or a
// save, reached by failing that one call on the simulated camera, with the
// store's answer, its message and what each copy holds afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "env/env_device.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "platform/sim/sim.h"
#include "support/capture.h"

namespace envtest {
namespace {

using platform::sim::Fault;

class EnvStoreFaultTest : public EnvDeviceTest {
 protected:
  void TearDown() override {
    platform::sim::clear_faults();
    EnvDeviceTest::TearDown();
  }
  // Copy 0 (mtd1) is the current one, copy 1 (mtd2) the other.
  void make_old_env(uint8_t type) {
    if (type == kNand) {
      make_env(make_copy({"v=old"}, 4), make_copy({"v=old"}, 3), kNand);
    } else {
      make_env(make_copy({"v=old"}, 1), make_copy({"v=old"}, 0), kNor);
    }
  }
  void arm(Fault kind, uint64_t nth, bool sticky = false) {
    platform::sim::reset_counters();
    platform::sim::clear_faults();
    platform::sim::set_fault({kind, nth, EIO, sticky});
  }
  // "old", "new" or "broken" (a CRC the boot loader refuses).
  std::string holds(int mtd) const {
    Bytes c = copy_on(mtd);
    if (crc32(0, c.data() + 5, kEnvDataSize) != get_le32(c.data())) {
      return "broken";
    }
    std::string text(c.begin() + 5, c.begin() + 16);
    return text.compare(0, 5, "v=new") == 0 ? "new" : "old";
  }
};

TEST_F(EnvStoreFaultTest, LoadFailsWhenEitherCopyCannotBeRead) {
  struct Case {
    const char* name;
    Fault kind;
    uint64_t nth;
    const char* message;
  } cases[] = {
      {"first copy's bad-block query", Fault::kBadBlock, 1,
       "Cannot read bad block mark: Input/output error\n"},
      {"first copy's read", Fault::kRead, 1,
       "Read error on /dev/mtd1: Input/output error\n"},
      {"second copy's bad-block query", Fault::kBadBlock, 2,
       "Cannot read bad block mark: Input/output error\n"},
      {"second copy's read", Fault::kRead, 2,
       "Read error on /dev/mtd2: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_old_env(kNand);
    arm(c.kind, c.nth);
    EnvStore::LoadStatus status{};
    Captured out = capture_output([&] { status = env_.Load(); });
    EXPECT_EQ(status, EnvStore::LoadStatus::kError);
    EXPECT_EQ(out.err, c.message);
    EXPECT_EQ(env_.data(), nullptr);
  }
}

// A save writes the other copy (bad-block query, read of the block it
// carries over, bad-block query, erase of its erase blocks, programs),
// then the current one. The small devices' copies are one 512K block of
// four 128K erase blocks and 256 pages; a NOR copy is one write call, and
// the current NOR copy's flag is marked obsolete in between.
TEST_F(EnvStoreFaultTest, SaveAnswersForEachFailingCall) {
  const std::string kFailed = "Error: can't write fw_env to flash\n";
  struct Case {
    const char* name;
    uint8_t type;
    Fault kind;
    uint64_t nth;
    bool sticky;
    int rc;
    std::string message;
    const char* mtd1;  // the current copy
    const char* mtd2;  // the other copy
  } cases[] = {
      // The current copy is not touched once the other one has failed.
      {"other copy's bad-block query", kNand, Fault::kBadBlock, 1, false, -1,
       "Cannot read bad block mark: Input/output error\n" + kFailed, "old",
       "old"},
      {"other copy's read", kNand, Fault::kRead, 1, false, -1,
       "Read error on /dev/mtd2: Input/output error\n" + kFailed, "old", "old"},
      {"other copy's second erase block", kNand, Fault::kErase, 2, false, -1,
       "MTD erase error on /dev/mtd2: Input/output error\n" + kFailed, "old",
       "broken"},
      {"other copy's 100th page", kNand, Fault::kProgram, 100, false, -1,
       "Write error on /dev/mtd2: Input/output error\n" + kFailed, "old",
       "broken"},
      {"current copy's read", kNand, Fault::kRead, 2, false, -1,
       "Read error on /dev/mtd1: Input/output error\n" + kFailed, "old", "new"},
      {"current copy's first erase block", kNand, Fault::kErase, 5, false, -1,
       "MTD erase error on /dev/mtd1: Input/output error\n" + kFailed, "old",
       "new"},
      {"current copy's last erase block", kNand, Fault::kErase, 8, false, -1,
       "MTD erase error on /dev/mtd1: Input/output error\n" + kFailed, "broken",
       "new"},
      {"current copy's first page", kNand, Fault::kProgram, 257, false, -1,
       "Write error on /dev/mtd1: Input/output error\n" + kFailed, "broken",
       "new"},
      {"every erase", kNand, Fault::kErase, 1, true, -1,
       "MTD erase error on /dev/mtd2: Input/output error\n" + kFailed, "old",
       "old"},
      {"other NOR copy's write", kNor, Fault::kProgram, 1, false, -1,
       "Write error on /dev/mtd2: Input/output error\n" + kFailed, "old",
       "broken"},
      // Both copies then hold the active flag and the same values.
      {"NOR obsolete flag", kNor, Fault::kProgram, 2, false, 0,
       "Could not set obsolete flag: Input/output error\n", "new", "new"},
      {"current NOR copy's write", kNor, Fault::kProgram, 3, false, -1,
       "Write error on /dev/mtd1: Input/output error\n" + kFailed, "broken",
       "new"},
      {"other NOR copy's read", kNor, Fault::kRead, 1, false, -1,
       "Read error on /dev/mtd2: Input/output error\n" + kFailed, "old", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_old_env(c.type);
    ASSERT_EQ(env_.Load(), EnvStore::LoadStatus::kSuccess);
    arm(c.kind, c.nth, c.sticky);
    int rc = 0;
    Captured out = capture_output([&] { rc = env_assign(env_, "v", "new"); });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(out.err, c.message);
    EXPECT_EQ(holds(1), c.mtd1);
    EXPECT_EQ(holds(2), c.mtd2);
    // The working copy keeps the new value for a later save.
    EXPECT_STREQ(env_lookup(env_, "v"), "new");
    platform::sim::clear_faults();
  }
}

// A write error that persists (the chip has gone read-only) costs the
// other copy; the save must then leave the current one whole.
TEST_F(EnvStoreFaultTest, PersistentWriteErrorKeepsOneValidCopy) {
  for (uint8_t type : {kNand, kNor}) {
    SCOPED_TRACE(int{type});
    make_old_env(type);
    ASSERT_EQ(env_.Load(), EnvStore::LoadStatus::kSuccess);
    arm(Fault::kProgram, 1, true);
    int rc = 0;
    capture_output([&] { rc = env_assign(env_, "v", "new"); });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(holds(1) != "broken" || holds(2) != "broken")
        << holds(1) << " " << holds(2);
  }
}

// An other copy that held nothing valid (a bad block under it, say) loses
// nothing when it fails: the current copy takes the new values alone, and
// the save succeeds, so that such a camera can still save at all.
TEST_F(EnvStoreFaultTest, OtherCopyThatHeldNothingLeavesTheSaveToTheCurrent) {
  struct Case {
    const char* name;
    uint8_t type;
    Fault kind;  // the other copy's first erase or write fails
  } cases[] = {{"NAND", kNand, Fault::kErase}, {"NOR", kNor, Fault::kProgram}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t flag = c.type == kNand ? 4 : 1;
    make_env(make_copy({"v=old"}, flag), make_copy({"v=old"}, flag - 1, false),
             c.type);
    ASSERT_EQ(env_.Load(), EnvStore::LoadStatus::kSuccess);
    arm(c.kind, 1);
    int rc = 0;
    capture_output([&] { rc = env_assign(env_, "v", "new"); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(holds(1), "new");
    EXPECT_EQ(holds(2), "broken");
  }
}

// A second save of the same run starts from the copy the boot loader now
// takes: a failure in it never leaves the boot loader on a copy without
// the second value while the save reports success, and never costs the
// first save's values.
TEST_F(EnvStoreFaultTest, SecondSaveFailureKeepsTheFirstSavesValues) {
  struct Case {
    const char* name;
    uint8_t type;
    Fault kind;
  } cases[] = {
      {"NAND erase", kNand, Fault::kErase},
      {"NAND read", kNand, Fault::kRead},
      {"NAND program", kNand, Fault::kProgram},
      {"NOR erase", kNor, Fault::kErase},
      {"NOR read", kNor, Fault::kRead},
      {"NOR program", kNor, Fault::kProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_old_env(c.type);
    ASSERT_EQ(env_.Load(), EnvStore::LoadStatus::kSuccess);
    ASSERT_EQ(env_assign(env_, "v", "new"), 0);
    arm(c.kind, 1);
    int rc = 0;
    capture_output([&] { rc = env_assign(env_, "w", "2"); });
    platform::sim::clear_faults();
    EXPECT_EQ(rc, -1);
    EnvStore boot;  // chooses its copy by the boot loader's rules
    ASSERT_EQ(boot.Load(), EnvStore::LoadStatus::kSuccess);
    EXPECT_STREQ(env_lookup(boot, "v"), "new");
    // A save after the failure stores both values.
    ASSERT_EQ(env_assign(env_, "w", "3"), 0);
    ASSERT_EQ(boot.Load(), EnvStore::LoadStatus::kSuccess);
    EXPECT_STREQ(env_lookup(boot, "v"), "new");
    EXPECT_STREQ(env_lookup(boot, "w"), "3");
  }
}

}  // namespace
}  // namespace envtest
