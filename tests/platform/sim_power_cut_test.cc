// Power cuts on the simulated flash: which operations count, and what a cut
// leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace {

using platform::Mtd;
using platform::sim::kPowerCutStatus;

constexpr uint32_t kErase = 2048;
constexpr uint32_t kPage = 512;
constexpr uint32_t kPages = kErase / kPage;

class PowerCutTest : public SimRootTest {
 protected:
  void SetUp() override {
    SimRootTest::SetUp();
    // The cut runs in a forked child that shares this device root.
    GTEST_FLAG_SET(death_test_style, "fast");
    // mtd5: NAND, 4 blocks, block 3 bad, every byte 0x5A.
    add_mtd(5, platform::kMtdNandFlash, kErase, kPage, 4, "3", 0x5A);
    // mtd1: NOR, 2 blocks, erased.
    add_mtd(1, platform::kMtdNorFlash, kErase, 1, 2);
  }
  void TearDown() override {
    platform::sim::set_power_cut(0, 0);
    SimRootTest::TearDown();
  }

  // Writes three pages of 0x00 at page 1 of mtd5, then erases block 1.
  static void write_then_erase() {
    Mtd mtd;
    if (mtd.open("/dev/mtd5", true) != 0) return;
    std::vector<unsigned char> zeros(3 * kPage, 0x00);
    mtd.pwrite(zeros.data(), zeros.size(), kPage);
    mtd.erase(kErase, kErase);
  }
  std::string mtd5() { return read_file("dev/mtd5"); }
};

TEST_F(PowerCutTest, CountsOnePerPageBlockOrNorWriteAndNothingRefused) {
  Mtd nand, nor;
  ASSERT_EQ(nand.open("/dev/mtd5", true), 0);
  ASSERT_EQ(nor.open("/dev/mtd1", true), 0);
  std::vector<unsigned char> data(3 * kPage, 0x11);
  struct Step {
    const char* what;
    bool ok;
    uint64_t ops;  // counted by this step
  } steps[] = {
      {"three pages", nand.pwrite(data.data(), 3 * kPage, 0) > 0, 3},
      {"two blocks", nand.erase(0, 2 * kErase) == 0, 2},
      {"into the bad block", nand.pwrite(data.data(), kPage, 3 * kErase) < 0,
       0},
      {"unaligned erase", nand.erase(kPage, kErase) < 0, 0},
      {"NOR write of 1536 bytes", nor.pwrite(data.data(), 3 * kPage, 7) > 0, 1},
      {"NOR erase", nor.erase(0, 2 * kErase) == 0, 2},
      {"whole device, bad block skipped",
       platform::flash_erase("/dev/mtd5") == 0, 3},
  };
  // The steps ran in order above; check the running total.
  uint64_t total = 0;
  for (const Step& s : steps) {
    EXPECT_TRUE(s.ok) << s.what;
    total += s.ops;
  }
  EXPECT_EQ(platform::sim::flash_ops(), total);
}

TEST_F(PowerCutTest, CutProgramAppliesAPrefixOfThePageAndStops) {
  // Op 1 and 2 are the first two pages; op 3 the third page is torn.
  EXPECT_EXIT(
      {
        platform::sim::set_power_cut(3, 42);
        write_then_erase();
        exit(0);
      },
      testing::ExitedWithCode(kPowerCutStatus), "");
  std::string dev = mtd5();
  EXPECT_EQ(dev.substr(kPage, 2 * kPage), std::string(2 * kPage, '\0'));
  std::string torn = dev.substr(3 * kPage, kPage);
  size_t applied = torn.find('\x5A');
  ASSERT_NE(applied, std::string::npos) << "the whole page took";
  EXPECT_EQ(torn,
            std::string(applied, '\0') + std::string(kPage - applied, 'Z'))
      << "not a prefix";
  // The erase after it never ran; the rest of the device is as it was.
  EXPECT_EQ(dev.substr(0, kPage), std::string(kPage, 'Z'));
  EXPECT_EQ(dev.substr(kErase), std::string(3 * kErase, 'Z'));
  EXPECT_EQ(events(), "power cut at op 3: program /dev/mtd5 page 0x600\n");
}

TEST_F(PowerCutTest, CutEraseErasesSomePagesOfTheBlockOnly) {
  std::string before;
  int partial = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    write_file("dev/mtd5", std::string(4 * kErase, 'Z'));
    write_file("var/log/sim-events", "");
    EXPECT_EXIT(
        {
          platform::sim::set_power_cut(4, seed);
          write_then_erase();
          exit(0);
        },
        testing::ExitedWithCode(kPowerCutStatus), "");
    std::string dev = mtd5();
    EXPECT_EQ(dev.substr(0, kErase),
              std::string(kPage, 'Z') + std::string(3 * kPage, '\0'));
    EXPECT_EQ(dev.substr(2 * kErase), std::string(2 * kErase, 'Z'));
    int erased = 0;
    for (uint32_t p = 0; p < kPages; ++p) {
      std::string page = dev.substr(kErase + p * kPage, kPage);
      if (page == std::string(kPage, '\xFF')) {
        ++erased;
      } else {
        EXPECT_EQ(page, std::string(kPage, 'Z')) << "seed " << seed;
      }
    }
    if (erased > 0 && erased < static_cast<int>(kPages)) ++partial;
    EXPECT_EQ(events(), "power cut at op 4: erase /dev/mtd5 block 0x800\n");
  }
  EXPECT_GT(partial, 0) << "no seed tore the erase";
}

TEST_F(PowerCutTest, SameSeedSameTearOtherSeedsDiffer) {
  auto cut_with = [&](uint64_t seed) {
    write_file("dev/mtd5", std::string(4 * kErase, 'Z'));
    EXPECT_EXIT(
        {
          platform::sim::set_power_cut(2, seed);
          write_then_erase();
          exit(0);
        },
        testing::ExitedWithCode(kPowerCutStatus), "");
    return mtd5();
  };
  std::string first = cut_with(7);
  EXPECT_EQ(cut_with(7), first);
  int differ = 0;
  for (uint64_t seed : {8, 9, 10}) differ += cut_with(seed) != first;
  EXPECT_GT(differ, 0);
}

TEST_F(PowerCutTest, NorWriteCallIsTornAsAPrefix) {
  EXPECT_EXIT(
      {
        platform::sim::set_power_cut(1, 3);
        Mtd nor;
        std::string data(kErase, '\0');
        if (nor.open("/dev/mtd1", true) == 0)
          nor.pwrite(data.data(), data.size(), 100);
        exit(0);
      },
      testing::ExitedWithCode(kPowerCutStatus), "");
  std::string dev = read_file("dev/mtd1");
  size_t applied = dev.find('\xFF', 100) - 100;
  ASSERT_LT(applied, size_t{kErase});
  EXPECT_EQ(dev, std::string(100, '\xFF') + std::string(applied, '\0') +
                     std::string(2 * kErase - 100 - applied, '\xFF'));
  EXPECT_EQ(events(), "power cut at op 1: write /dev/mtd1 0x64 +2048\n");
}

TEST_F(PowerCutTest, NoCutWhenTheRunHasFewerOperations) {
  platform::sim::set_power_cut(6, 1);
  platform::sim::set_count_ops(true);
  write_then_erase();  // 3 programs, 1 erase
  platform::sim::set_count_ops(false);
  EXPECT_EQ(platform::sim::flash_ops(), 4u);
  EXPECT_EQ(events(),
            "flash op 1: program /dev/mtd5 page 0x200\n"
            "flash op 2: program /dev/mtd5 page 0x400\n"
            "flash op 3: program /dev/mtd5 page 0x600\n"
            "flash op 4: erase /dev/mtd5 block 0x800\n");
  EXPECT_EQ(mtd5().substr(kErase, kErase), std::string(kErase, '\xFF'));
}

}  // namespace
