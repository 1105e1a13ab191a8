#include "update/update_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/result_codes.h"
#include "image/image_verify.h"
#include "platform/sim/sim.h"
#include "sim_device.h"
#include "system/system.h"

namespace update_test {
namespace {

using platform::sim::Fault;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr uint32_t kUboot = 0x2B010502;  // installed boot loader, minor 5

std::string record(const char* name, uint32_t ver, uint32_t size,
                   uint32_t date) {
  char text[128];
  snprintf(text, sizeof text, "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ",
           name, ver, size, date);
  return text;
}

class UpdateRunTest : public SimDeviceTest {
 public:
  int run(const std::string& image) {
    int r = 0;
    Captured c = capture_output([&] {
      r = with_image(image, "/image.bin", [&](ImageFile& f) {
        f.verdict = verdict_;
        return UPFW_run_update(env_, f);
      });
    });
    err_ = c.err;
    out_ = c.out;
    return r;
  }
  std::vector<std::string> env_vars() const {
    return simdev::read_boot_env(root_).vars;
  }
  // The erase commands run so far, in order.
  std::vector<std::string> erases() const {
    std::vector<std::string> lines;
    std::istringstream in(events());
    for (std::string l; std::getline(in, l);)
      if (l.find("flash_erase") != std::string::npos) lines.push_back(l);
    return lines;
  }
  void drop_from_proc_mtd(const std::string& name) {
    std::istringstream in(read_file("proc/mtd"));
    std::string kept;
    for (std::string l; std::getline(in, l);)
      if (l.find("\"" + name + "\"") == std::string::npos) kept += l + "\n";
    write_file("proc/mtd", kept);
  }

  const std::string ker_ = pattern(64 * 1024, 1);
  const std::string fs_ = pattern(300 * 1024, 2);
  const std::string tool_ = pattern(3000, 3);
  std::string out_, err_;
  SigVerdict verdict_;  // the signature check's, as the run is handed it
};

TEST_F(UpdateRunTest, WritesTheOtherBankAndSwitchesToIt) {
  for (int bank : {1, 2}) {
    SCOPED_TRACE(bank);
    fresh();
    boot_device(bank);
    const int other = 3 - bank;
    const int ker_mtd = other == 2 ? kMtdKer2 : kMtdKer1;
    const int fs_mtd = other == 2 ? kMtdFs2 : kMtdFs1;
    const std::string running_ker = mtd(bank == 1 ? kMtdKer1 : kMtdKer2);
    const std::string running_fs = mtd(bank == 1 ? kMtdFs1 : kMtdFs2);
    const std::string image =
        write_image({{kSlotKer, ker_, 0x2B070051, 0x07E90203},
                     {kSlotFs, fs_, 0x2B070052, 0x07E90304},
                     {kSlotTool, tool_}});

    ASSERT_EQ(0, run(image)) << err_;
    EXPECT_EQ("", err_);

    EXPECT_EQ(ker_, mtd(ker_mtd).substr(0, ker_.size()));
    EXPECT_EQ(fs_, mtd(fs_mtd).substr(0, fs_.size()));
    EXPECT_TRUE(running_ker == mtd(bank == 1 ? kMtdKer1 : kMtdKer2));
    EXPECT_TRUE(running_fs == mtd(bank == 1 ? kMtdFs1 : kMtdFs2));
    EXPECT_EQ(tool_, read_file("mnt/nand/vur2/VUR_config.bin"));

    const std::string k = "ker" + std::to_string(other);
    const std::string f = "fs" + std::to_string(other);
    EXPECT_EQ(record(k.c_str(), 0x2B070051, 65536, 0x07E90203),
              flash_env(k).value_or(""));
    EXPECT_EQ(record(f.c_str(), 0x2B070052, 307200, 0x07E90304),
              flash_env(f).value_or(""));
    EXPECT_THAT(flash_env("bootargs").value_or(""),
                HasSubstr("ubi.mtd=" + f + " "));
    EXPECT_THAT(flash_env("bootcmd").value_or(""), HasSubstr(k + " "));

    // Kernel first, then file system; the cache is dropped around each.
    const std::vector<std::string> want_erases = {
        "/usr/sbin/flash_erase /dev/mtd" + std::to_string(ker_mtd) + " 0 0",
        "/usr/sbin/flash_erase /dev/mtd" + std::to_string(fs_mtd) + " 0 0"};
    EXPECT_EQ(want_erases, erases());

    char banner[256];
    snprintf(banner, sizeof banner,
             "Update %s partition:[2]\ndev \t    = /dev/mtd%d\n"
             "offset   = 0x00000800\nsize\t    = 0x00010000 (64 K)\n"
             "addr\t    = 0x82000000\nflag\t    = 0x00000000\n"
             "date\t    = 2025/2/3\n\nversion = 43.7.0.81\n\n",
             k.c_str(), ker_mtd);
    EXPECT_THAT(out_, HasSubstr(banner));
    // The image is named as the caller names it.
    EXPECT_THAT(out_, StartsWith("\n\nstart UPFW_run_update\n\nVerify image "
                                 "/image.bin \n"));
    EXPECT_THAT(out_, HasSubstr("Create file: /mnt/nand/vur2/VUR_config.bin \n"
                                "Get old ptb information!\n"
                                "Get mtd device information!\n"
                                "  current is fs" +
                                std::to_string(bank) + " \n  current is ker" +
                                std::to_string(bank) + " \n"));
    EXPECT_THAT(out_, EndsWith("\n\n end UPFW_run_update \n\n"));

    // The boot loader now starts the bank just written.
    simdev::BootResult boot = simdev::boot(root_);
    EXPECT_TRUE(boot.ok) << boot.error;
    EXPECT_EQ(other, boot.bank);
  }
}

// Refusals before the write step: nothing erased, nothing stored.
struct Refusal {
  const char* what;
  int bank;
  std::vector<std::string> env;
  const char* cmdline;  // replaces /proc/cmdline when set
  int broken;           // 0 none, 1 bad fs CRC, 2 truncated, 3 no fs,
                        // 4 no ker
  int code;
  const char* message;  // the end of standard error
};

class RefusalTest : public UpdateRunTest,
                    public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, LeavesFlashAndEnvironmentAlone) {
  const Refusal& c = GetParam();
  create(c.bank, c.env);
  if (c.cmdline) write_file("proc/cmdline", c.cmdline);
  load();
  std::vector<Component> comps = {{kSlotKer, ker_}, {kSlotFs, fs_}};
  size_t truncate = 0;
  if (c.broken == 1) comps[1].crc = crc_of(fs_) ^ 0x10;
  if (c.broken == 2) truncate = kUpfwHeaderSize + ker_.size() + 1000;
  if (c.broken == 3) comps.erase(comps.begin() + 1);
  if (c.broken == 4) comps.erase(comps.begin());
  const std::string image = write_image(comps, truncate);
  const std::vector<std::string> before = env_vars();

  EXPECT_EQ(c.code, run(image));
  EXPECT_THAT(err_, EndsWith(c.message));
  EXPECT_THAT(events(), Not(HasSubstr("flash_erase")));
  EXPECT_EQ(before, env_vars());
}

const char kNfsArgs[] = "console=ttyAMA0 root=/dev/nfs nfsroot=10.0.0.1:/srv";

INSTANTIATE_TEST_SUITE_P(
    Run, RefusalTest,
    testing::Values(
        Refusal{"bank2_bootargs_fs1",
                2,
                {"bootargs=console=ttyAMA0 ubi.mtd=fs1 rw"},
                nullptr,
                0,
                kRunFsFailed,
                "unknow fs partition or current fs mismatch bootargs fs!\n"},
        Refusal{"bank_unknown",
                1,
                {},
                "console=ttyAMA0 root=/dev/nfs\n",
                0,
                kRunFsFailed,
                "unknow fs partition or current fs mismatch bootargs fs!\n"},
        Refusal{"nfs_bootargs",
                1,
                {std::string("bootargs=") + kNfsArgs},
                nullptr,
                0,
                kRunPtbFailed,
                "cmdline: console=ttyAMA0 root=/dev/nfs nfsroot=10.0.0.1:/srv "
                "\nbootargs not find fs, maybe NFS!\n"},
        Refusal{"bootcmd_without_ker",
                1,
                {"bootcmd=bootm 0x82000000"},
                nullptr,
                0,
                kRunPtbFailed,
                " bootcmd is null!\n"},
        Refusal{"corrupt_crc",
                1,
                {},
                nullptr,
                1,
                kRunVerifyFailed,
                "check_img_crc fs failed\nVerify update firmware faild!\n"},
        Refusal{"truncated_image",
                1,
                {},
                nullptr,
                2,
                kRunVerifyFailed,
                "Verify update firmware faild!\n"},
        Refusal{
            "no_fs", 1, {}, nullptr, 3, kRunFsFailed, "No filesys image!\n"},
        Refusal{"no_ker", 1, {}, nullptr, 4, kRunNoKernel, ""}),
    [](const testing::TestParamInfo<Refusal>& info) {
      return std::string(info.param.what);
    });

TEST_F(UpdateRunTest, FileSystemTooLargeKeepsKernelRecordButNotTheSwitch) {
  boot_device(1);
  const std::string big = pattern(1024 * 1024 + kPage, 4);
  const std::string args = flash_env("bootargs").value();
  const std::string cmd = flash_env("bootcmd").value();
  const std::string fs2 = flash_env("fs2").value();

  EXPECT_EQ(kNandTooLarge | kWriteFailedBit | kSlotBitFs,
            run(write_image({{kSlotKer, ker_}, {kSlotFs, big}})));
  EXPECT_THAT(err_, EndsWith("Input file does not fit into device!\n"));
  EXPECT_EQ(record("ker2", 0x2B070050, 65536, 0x07E90102),
            flash_env("ker2").value_or(""));
  EXPECT_EQ(fs2, flash_env("fs2").value_or(""));
  EXPECT_EQ(args, flash_env("bootargs").value_or(""));
  EXPECT_EQ(cmd, flash_env("bootcmd").value_or(""));
}

TEST_F(UpdateRunTest, TargetMissingFromMtdTableFailsAtOpenAfterToolCopy) {
  create(1);
  drop_from_proc_mtd("ker2");
  load();
  const std::vector<std::string> before = env_vars();
  EXPECT_EQ(
      kNandOpenFailed | kWriteFailedBit | kSlotBitKer,
      run(write_image({{kSlotKer, ker_}, {kSlotFs, fs_}, {kSlotTool, tool_}})));
  EXPECT_THAT(out_, HasSubstr("dev \t    = /dev/\n"));
  EXPECT_THAT(err_, StartsWith("open flash: "));
  EXPECT_EQ(tool_, read_file("mnt/nand/vur2/VUR_config.bin"));
  EXPECT_TRUE(erases().empty());
  EXPECT_EQ(before, env_vars());
}

TEST_F(UpdateRunTest, UnreadableMtdTableFailsAtTheFirstWrite) {
  create(1);
  std::filesystem::remove(path("proc/mtd"));
  load();
  const std::vector<std::string> before = env_vars();
  EXPECT_EQ(kNandOpenFailed | kWriteFailedBit | kSlotBitKer,
            run(write_image({{kSlotKer, ker_}, {kSlotFs, fs_}})));
  EXPECT_THAT(out_, HasSubstr("dev \t    = /dev/\n"));
  EXPECT_TRUE(erases().empty());
  EXPECT_EQ(before, env_vars());
}

TEST_F(UpdateRunTest, DropsTheFirstIpSettingAndFlipsOnlyTheFirstDigits) {
  const std::string tail(400, 'x');
  struct Case {
    std::string before, after;
    const char* note;  // printed line, or "" for none
  } cases[] = {
      {"console=ttyAMA0 ip=10.0.0.2 ubi.mtd=fs1 rw",
       "console=ttyAMA0 ubi.mtd=fs2 rw", "bootargs have ip\n"},
      {"console=ttyAMA0 ubi.mtd=fs1 ip=10.0.0.2",
       "console=ttyAMA0 ubi.mtd=fs2 ip=10.0.0.2",
       "bootargs have ip\nbootargs do not have blank\n"},
      {"a ip=1 ip=2 ubi.mtd=fs1 b", "a ip=2 ubi.mtd=fs2 b",
       "bootargs have ip\n"},
      {"ubi.mtd=fs1 ip=10.0.0.2 " + tail, "ubi.mtd=fs2 " + tail,
       "bootargs have ip\n"},
      {"a=fs1 ubi.mtd=fs1", "a=fs2 ubi.mtd=fs1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    fresh();
    boot_device(
        1, {"bootargs=" + c.before, "bootcmd=nand read ker1 0x600000; ker1"});
    ASSERT_EQ(0, run(write_image({{kSlotKer, ker_}, {kSlotFs, fs_}}))) << err_;
    EXPECT_EQ(c.after, flash_env("bootargs").value_or(""));
    EXPECT_EQ("nand read ker2 0x600000; ker1", flash_env("bootcmd"));
    if (*c.note) {
      EXPECT_THAT(out_, HasSubstr(c.note));
    } else {
      EXPECT_THAT(out_, Not(HasSubstr("bootargs have ip")));
    }
  }
}

TEST_F(UpdateRunTest, BootLoaderIsWrittenWhenItsVariantMatchesAndIsNotOlder) {
  struct Case {
    const char* what;
    bool have_record;    // the environment holds a uboot record (kUboot)
    uint32_t bld, bld2;  // version words, 0 for no component
    int written;         // 0 none, 1 bld, 5 bld2, 6 both (bld2 last)
    int code;
  } cases[] = {
      {"newer bld", true, 0x2B010503, 0, 1, 0},
      {"equal bld", true, kUboot, 0, 1, 0},
      {"older bld", true, 0x2B010501, 0, 0, 0},
      {"other variant bld, matching bld2", true, 0x2B010403, 0x2B010503, 5, 0},
      {"both match", true, 0x2B010503, 0x2B010504, 6, 0},
      {"no record, minor 0", false, 0x2B010003, 0x2B010503, 1,
       kNandUnknownPartition | kSlotBitBld},
  };
  const std::string bld = pattern(4 * kPage, 5), bld2 = pattern(4 * kPage, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    boot_device(1, {c.have_record
                        ? "uboot=" + record("uboot", kUboot, 131072, 0x07E7030E)
                        : std::string("uboot")});
    std::vector<Component> comps = {{kSlotKer, ker_}, {kSlotFs, fs_}};
    if (c.bld) comps.push_back({kSlotBld, bld, c.bld});
    if (c.bld2) comps.push_back({kSlotBld2, bld2, c.bld2});
    const std::string uboot_before = flash_env("uboot").value_or("");

    EXPECT_EQ(c.code, run(write_image(comps))) << err_;
    const std::vector<std::string> e = erases();
    const std::string erase0 = "/usr/sbin/flash_erase /dev/mtd0 0 0";
    const size_t uboot_erases = std::count(e.begin(), e.end(), erase0);
    EXPECT_EQ(c.written == 0 ? 0u : c.written == 6 ? 2u : 1u, uboot_erases);
    if (c.written == 1 || c.written == 6) {
      EXPECT_EQ(erase0, e.front());  // before the kernel
    }
    if (c.written) {
      const std::string& data = c.written == 1 ? bld : bld2;
      EXPECT_EQ(data, mtd(kMtdUboot).substr(0, data.size()));
    }
    if (c.code == 0x10F) {
      EXPECT_EQ(1u, e.size());  // the kernel is not touched
      EXPECT_THAT(err_, EndsWith("Not valid image, has write img,but no "
                                 "update env!\n"));
      EXPECT_EQ(std::nullopt, flash_env("uboot"));
      continue;
    }
    const uint32_t want = c.written == 1 ? c.bld : c.written ? c.bld2 : 0;
    EXPECT_EQ(
        want ? record("uboot", want, 4 * kPage, 0x07E90102) : uboot_before,
        flash_env("uboot").value_or(""));
  }
}

// The boot loader has one partition and no other copy: every failure that
// can be known before its erase ends the run before it, with the old boot
// loader and the running bank's boot variables in place.
TEST_F(UpdateRunTest, BootLoaderIsNeverErasedForAFailureKnownBeforehand) {
  struct Case {
    const char* what;
    const char* bld_name;  // the entry's name (empty: nameless entry)
    bool wrong_crc;
    uint32_t bad_block;  // a bad block of uboot, or kNone
    bool read_fault;     // the boot loader's read from the image fails
    bool not_signed;     // a valid signature names other boot-loader bytes
    int code;
    const char* message;  // the end of standard error
  };
  constexpr uint32_t kNone = ~0u;
  const Case cases[] = {
      {"nameless entry with a wrong CRC", "", true, kNone, false, false,
       kRunVerifyFailed,
       "check_img_crc  failed\nVerify update firmware faild!\n"},
      {"more than the good blocks hold", "bld", false, 1, false, false,
       kNandTooLarge | kWriteFailedBit | kSlotBitBld, "nothing erased\n"},
      {"image read of the boot loader fails", "bld", false, kNone, true, false,
       kRunVerifyFailed, "Verify update firmware faild!\n"},
      {"right CRC, not the signed bytes", "bld", false, kNone, false, true,
       kNandDigestMismatch | kWriteFailedBit | kSlotBitBld,
       "not the signed component\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    create(1, {"uboot=" + record("uboot", kUboot, 131072, 0x07E7030E)});
    if (c.bad_block != kNone) mark_bad(kMtdUboot, c.bad_block);
    load();
    const std::string uboot = mtd(kMtdUboot);
    const std::string bld = pattern(static_cast<uint32_t>(uboot.size()), 7);
    Component loader{kSlotBld, bld, 0x2B010503};
    loader.name = c.bld_name;
    if (c.wrong_crc) loader.crc = crc_of(bld) ^ 1;
    const std::string image =
        write_image({{kSlotKer, ker_}, {kSlotFs, fs_}, loader});
    if (c.read_fault) {
      // Reads of the header and of the CRC check come first.
      ImageFile counted;
      ASSERT_TRUE(counted.Open(image.c_str(), "/image.bin"));
      platform::sim::reset_fault_calls();
      capture_output([&] { check_img_crc(counted); });
      uint64_t first = platform::sim::fault_calls(Fault::kImageRead) + 2;
      platform::sim::reset_fault_calls();
      platform::sim::set_fault({Fault::kImageRead, first, EIO, true});
    }
    verdict_ = SigVerdict{};
    if (c.not_signed) {
      verdict_.state = SigState::kValid;
      verdict_.digests[kSlotKer] = sig_digest(ker_.data(), ker_.size());
      verdict_.digests[kSlotFs] = sig_digest(fs_.data(), fs_.size());
      verdict_.digests[kSlotBld] = sig_digest(bld.data(), bld.size() - 1);
    }
    const std::vector<std::string> before = env_vars();

    EXPECT_EQ(c.code, run(image));
    verdict_ = SigVerdict{};
    platform::sim::clear_faults();
    EXPECT_THAT(err_, EndsWith(c.message));
    EXPECT_TRUE(uboot == mtd(kMtdUboot)) << "boot loader changed";
    EXPECT_TRUE(erases().empty());
    EXPECT_EQ(before, env_vars());
  }
}

// A failed erase or program of the boot loader's partition is tried once
// more from the checked bytes in memory: a passing fault leaves the new boot
// loader, a lasting one fails the run without switching banks.
TEST_F(UpdateRunTest, BootLoaderWriteIsTriedAgainFromMemory) {
  struct Case {
    const char* what;
    Fault kind;
    bool sticky;
    int code;
  } cases[] = {
      {"one program fails", Fault::kProgram, false, kRunOk},
      {"one erase fails", Fault::kErase, false, kRunOk},
      {"every program fails", Fault::kProgram, true,
       kNandProgramFailed | kWriteFailedBit | kSlotBitBld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    boot_device(1, {"uboot=" + record("uboot", kUboot, 131072, 0x07E7030E)});
    const std::string bld = pattern(3 * kPage, 8);
    const std::string image = write_image(
        {{kSlotBld, bld, 0x2B010503}, {kSlotKer, ker_}, {kSlotFs, fs_}});
    const std::string bootcmd = flash_env("bootcmd").value();
    // The boot loader is the first partition written: call 2 is its own.
    platform::sim::reset_fault_calls();
    platform::sim::set_fault({c.kind, 2, EIO, c.sticky});
    EXPECT_EQ(c.code, run(image)) << err_;
    platform::sim::clear_faults();
    EXPECT_THAT(err_, HasSubstr("Write uboot again from memory\n"));
    if (c.code == kRunOk) {
      EXPECT_EQ(bld, mtd(kMtdUboot).substr(0, bld.size()));
      EXPECT_THAT(flash_env("bootcmd").value(), HasSubstr("ker2"));
    } else {
      EXPECT_EQ(bootcmd, flash_env("bootcmd").value());
    }
  }
}

// The run reads the image through the descriptor it was given: a file put
// in the image's place afterwards is never installed.
TEST_F(UpdateRunTest, InstallsTheImageItOpenedNotWhatReplacedIt) {
  boot_device(1);
  const std::string image = write_image({{kSlotKer, ker_}, {kSlotFs, fs_}});
  ImageFile opened;
  ASSERT_TRUE(opened.Open(image.c_str(), "/image.bin"));
  const std::string other_fs = pattern(300 * 1024, 9);
  std::filesystem::rename(image, path("first.bin"));
  write_image({{kSlotKer, ker_}, {kSlotFs, other_fs}});

  int r = -100;
  capture_output([&] { r = UPFW_run_update(env_, opened); });
  EXPECT_EQ(0, r);
  EXPECT_EQ(fs_, mtd(kMtdFs2).substr(0, fs_.size()));
}

TEST_F(UpdateRunTest, PrintsTheBootLoaderCheck) {
  boot_device(1, {"uboot=" + record("uboot", kUboot, 131072, 0x07E7030E)});
  const std::string image =
      write_image({{kSlotKer, ker_},
                   {kSlotFs, fs_},
                   {kSlotBld, pattern(kPage, 7), 0x2B010601}});
  ASSERT_EQ(0, run(image));
  EXPECT_THAT(out_, HasSubstr("1111start to check UPFW_BLD===(2048, 374784, 6, "
                              "5, 721487361, 721487106)\n"));
}

TEST(MakeDirPath, CreatesEveryMissingDirectoryButNotThroughLinks) {
  char tmpl[] = "/tmp/update-dirs-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string root = tmpl;
  platform::sim::set_root(root);
  EXPECT_EQ(0, make_dir_path("/mnt/nand//vur2/"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/mnt/nand/vur2"));
  std::filesystem::create_directory_symlink(root + "/mnt", root + "/link");
  EXPECT_EQ(-1, make_dir_path("/link/x"));
  EXPECT_FALSE(std::filesystem::exists(root + "/mnt/x"));
  EXPECT_EQ(-1, make_dir_path(""));
  std::filesystem::remove_all(root);
}

// The last directory of the path holds the tool's files: it must be the
// tool's own, not a link, another file or a directory others can write.
TEST(MakeDirPath, RefusesALastDirectoryThatIsNotTheToolsOwn) {
  struct Case {
    const char* name;
    int kind;  // 0 link to a directory, 1 file, 2 other owner, 3 mode 0777
  } cases[] = {
      {"link", 0}, {"file", 1}, {"other owner", 2}, {"world-writable", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/update-dirs-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string root = tmpl;
    platform::sim::set_root(root);
    std::filesystem::create_directories(root + "/mnt/nand");
    std::filesystem::create_directories(root + "/elsewhere");
    const std::string vur2 = root + "/mnt/nand/vur2";
    if (c.kind == 0) {
      std::filesystem::create_directory_symlink(root + "/elsewhere", vur2);
    } else if (c.kind == 1) {
      std::ofstream(vur2) << "x";
    } else {
      std::filesystem::create_directory(vur2);
      if (c.kind == 2) {
        ASSERT_EQ(0, chown(vur2.c_str(), 65534, 65534));
      }
      if (c.kind == 3) {
        ASSERT_EQ(0, chmod(vur2.c_str(), 0777));
      }
    }
    EXPECT_EQ(-1, make_dir_path("/mnt/nand/vur2"));
    std::filesystem::remove_all(root);
  }
}

TEST_F(UpdateRunTest, ConfigurationFileIsNeverWrittenThroughALink) {
  boot_device(1);
  std::filesystem::create_directories(path("elsewhere"));
  std::filesystem::remove_all(path("mnt/nand/vur2"));
  std::filesystem::create_directory_symlink(path("elsewhere"),
                                            path("mnt/nand/vur2"));
  EXPECT_EQ(
      kRunFailed,
      run(write_image({{kSlotKer, ker_}, {kSlotFs, fs_}, {kSlotTool, tool_}})));
  EXPECT_THAT(err_, HasSubstr("Can't use directory /mnt/nand/vur2: "));
  EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
  EXPECT_TRUE(erases().empty());
}

}  // namespace
// Only a "=fs1"/"=fs2" and a "ker1"/"ker2" that name a bank are edited;
// without them the run is refused before anything is erased.
TEST_F(UpdateRunTest, BankEditTouchesOnlyNamesOfABank) {
  struct Case {
    const char* bootargs;
    const char* bootcmd;
    int code;
    const char* new_bootargs;  // after a run that succeeded
    const char* new_bootcmd;
  } cases[] = {
      {"rootfs=fsx f=fs12 ubi.mtd=fs1", "kernelboot; nand read ker1", kRunOk,
       "rootfs=fsx f=fs12 ubi.mtd=fs2", "kernelboot; nand read ker2"},
      {"ubi.mtd=fs1", "bootkernel; ker1x", kRunPtbFailed, nullptr, nullptr},
      {"ubi.mtd=fs1x", "nand read ker1", kRunPtbFailed, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bootcmd);
    fresh();
    boot_device(1, {std::string("bootargs=") + c.bootargs,
                    std::string("bootcmd=") + c.bootcmd});
    EXPECT_EQ(c.code, run(write_image({{kSlotKer, ker_}, {kSlotFs, fs_}})))
        << err_;
    if (c.code == kRunOk) {
      EXPECT_EQ(c.new_bootargs, flash_env("bootargs"));
      EXPECT_EQ(c.new_bootcmd, flash_env("bootcmd"));
    } else {
      EXPECT_TRUE(erases().empty());
      EXPECT_EQ(c.bootargs, flash_env("bootargs"));
      EXPECT_EQ(c.bootcmd, flash_env("bootcmd"));
    }
  }
}

}  // namespace update_test
