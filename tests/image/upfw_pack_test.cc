// Drives the upfw-pack binary built next to this test program (or the one
// named by $UPFW_PACK).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "image/image_verify.h"
#include "image/upfw_image.h"
#include "image_test_util.h"

using image_test::pattern;
using image_test::read_file;
using image_test::ScratchRoot;
using image_test::write_file;

namespace {

std::string packer() {
  if (const char* env = getenv("UPFW_PACK")) return env;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  return (std::filesystem::path(self).parent_path().parent_path() / "upfw-pack")
      .string();
}

// Runs the packer in `dir` with the arguments; returns its exit status and
// puts what it said on stderr in `*err`.
int pack(const std::string& dir, const std::vector<std::string>& args,
         std::string* err = nullptr) {
  std::string cmd = "cd '" + dir + "' && '" + packer() + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>'" + dir + "/pack.err'";
  int status = system(cmd.c_str());
  if (err) *err = read_file(dir + "/pack.err");
  std::filesystem::remove(dir + "/pack.err");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

upfw_header decode(const std::string& image) {
  upfw_header h;
  upfw_header_decode(reinterpret_cast<const unsigned char*>(image.data()), &h);
  return h;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UpfwPack : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(packer()))
      GTEST_SKIP() << "upfw-pack not built at " << packer();
    write_file(root_.path("cmd.bin"), cmd_);
    write_file(root_.path("bld.bin"), bld_);
    write_file(root_.path("ker.bin"), ker_);
    write_file(root_.path("empty.bin"), "");
  }

  ScratchRoot root_;
  std::string cmd_ = pattern(100, 1);
  std::string bld_ = pattern(131073, 2);
  std::string ker_ = pattern(4096, 3);
};

TEST_F(UpfwPack, LaysOutPaddedComponentsAfterTheHeader) {
  ASSERT_EQ(0, pack(root_.dir(),
                    {"-o", "out.img", "--ai-mask", "0x100000001",
                     "cmd=cmd.bin,version=0.1.0.1", "ker=ker.bin,addr=0x8000",
                     "1=bld.bin,date=2024/5/26,flag=7", "--name-only",
                     "fs,version=43.7.0.80,date=0x07E8051A"}));
  std::string img = read_file(root_.path("out.img"));
  upfw_header h = decode(img);

  // Every slot has its name; only given files get offset and size.
  for (int i = 0; i < kUpfwSlots; ++i)
    EXPECT_STREQ(kUpfwSlotTable[i].name, h.entries[i].name);
  EXPECT_EQ(0x100000001u, h.ai_mask);
  struct Expect {
    int slot;
    const std::string& data;
    uint32_t offset, size;
  } expects[] = {
      {kSlotCmd, cmd_, 2048, 2048},
      {kSlotBld, bld_, 4096, 2 * 131072},
      {kSlotKer, ker_, 4096 + 2 * 131072, 4096},
  };
  for (const Expect& x : expects) {
    SCOPED_TRACE(x.slot);
    const upfw_entry& e = h.entries[x.slot];
    EXPECT_EQ(x.offset, e.offset);
    ASSERT_EQ(x.size, e.size);
    std::string padded = x.data + std::string(x.size - x.data.size(), '\xFF');
    EXPECT_EQ(padded, img.substr(e.offset, e.size));
    EXPECT_EQ(crc32(0, padded.data(), padded.size()), e.crc32);
  }
  EXPECT_EQ(4096u + 2 * 131072 + 4096, img.size());
  EXPECT_EQ(0x00010001u, h.entries[kSlotCmd].version);
  EXPECT_EQ(0x8000u, h.entries[kSlotKer].addr);
  EXPECT_EQ(0x07E8051Au, h.entries[kSlotBld].date);
  EXPECT_EQ(7u, h.entries[kSlotBld].flag);
  const upfw_entry& fs = h.entries[kSlotFs];
  EXPECT_EQ(0u, fs.offset);
  EXPECT_EQ(0u, fs.size);
  EXPECT_EQ(0x2B070050u, fs.version);
  EXPECT_EQ(0x07E8051Au, fs.date);

  // The image verifies with the tool's own check.
  capture_output([&] {
    EXPECT_EQ(0, with_image(root_.path("out.img"), "/out.img", check_img_crc));
  });
}

TEST_F(UpfwPack, KeepsRawSizesAndHonoursOverrides) {
  ASSERT_EQ(0, pack(root_.dir(),
                    {"-o", "out.img", "--no-pad", "bld=bld.bin",
                     "fs=cmd.bin,name=cmd,crc=0x1234", "--blank", "tool"}));
  std::string img = read_file(root_.path("out.img"));
  upfw_header h = decode(img);
  EXPECT_EQ(2048u, h.entries[kSlotBld].offset);
  EXPECT_EQ(bld_.size(), h.entries[kSlotBld].size);
  EXPECT_EQ(crc32(0, bld_.data(), bld_.size()), h.entries[kSlotBld].crc32);
  EXPECT_EQ(2048u + bld_.size(), h.entries[kSlotFs].offset);
  EXPECT_EQ(cmd_.size(), h.entries[kSlotFs].size);
  EXPECT_STREQ("cmd", h.entries[kSlotFs].name);
  EXPECT_EQ(0x1234u, h.entries[kSlotFs].crc32);
  EXPECT_STREQ("", h.entries[kSlotTool].name);
  EXPECT_EQ(2048u + bld_.size() + cmd_.size(), img.size());
}

TEST_F(UpfwPack, RefusesBadInputAndLeavesNoOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"ker=ker.bin"}, 2},                                // no -o
      {{"-o", "out.img", "ker=missing.bin"}, 1},           // missing file
      {{"-o", "out.img", "ker=empty.bin"}, 1},             // no data
      {{"-o", "out.img", "kernel=ker.bin"}, 1},            // unknown slot
      {{"-o", "out.img", "6=ker.bin"}, 1},                 // slot out of range
      {{"-o", "out.img", "ker=ker.bin", "2=cmd.bin"}, 1},  // slot twice
      {{"-o", "out.img", "ker=ker.bin,version=1.2.3"}, 1},
      {{"-o", "out.img", "ker=ker.bin,version=1.2.3.256"}, 1},
      {{"-o", "out.img", "ker=ker.bin,date=2024/5"}, 1},
      {{"-o", "out.img", "ker=ker.bin,addr=12x"}, 1},
      {{"-o", "out.img", "ker=ker.bin,flag=-1"}, 1},
      {{"-o", "out.img", "ker=ker.bin,colour=red"}, 1},
      {{"-o", "out.img", "--ai-mask", "0x10000000000000000"}, 1},
      {{"-o", "out.img", "--name-only", "fs,crc=1"}, 1},
      {{"-o", "out.img", "--frobnicate"}, 2},
      // A good slot before a bad one: the half-built image is removed.
      {{"-o", "out.img", "cmd=cmd.bin", "ker=missing.bin"}, 1},
  };
  std::vector<std::string> before = files_in(root_.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string err;
    EXPECT_EQ(c.status, pack(root_.dir(), c.args, &err));
    EXPECT_NE("", err);
    EXPECT_EQ(before, files_in(root_.dir()));
  }
}

}  // namespace
