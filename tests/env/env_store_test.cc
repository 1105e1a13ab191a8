#include "env/env_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "env/env_device.h"
#include "env/env_vars.h"

namespace envtest {
namespace {

class EnvStoreTest : public EnvDeviceTest {};

// Which copy the load takes, told apart by the variable "copy".
TEST_F(EnvStoreTest, LoadChoosesCurrentCopy) {
  struct Case {
    uint8_t type;
    bool crc0, crc1;
    uint8_t flag0, flag1;
    const char* expected;
  };
  const Case cases[] = {
      // Only one valid CRC: the flags are not looked at.
      {kNand, true, false, 5, 6, "0"},
      {kNand, false, true, 6, 5, "1"},
      {kNor, true, false, 0, 1, "0"},
      {kNor, false, true, 1, 0, "1"},
      // Counter: the higher count is newer, 0 newer than 255.
      {kNand, true, true, 5, 6, "1"},
      {kNand, true, true, 6, 5, "0"},
      {kNand, true, true, 7, 7, "0"},
      {kNand, true, true, 255, 0, "1"},
      {kNand, true, true, 0, 255, "0"},
      // Active/obsolete flags; first matching rule wins.
      {kNor, true, true, 1, 0, "0"},
      {kNor, true, true, 0, 1, "1"},
      {kNor, true, true, 255, 1, "0"},
      {kNor, true, true, 1, 255, "1"},
      {kNor, true, true, 0, 255, "1"},
      {kNor, true, true, 255, 255, "0"},
      {kNor, true, true, 2, 3, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << int{c.type} << " crc " << c.crc0 << c.crc1
                 << " flags " << int{c.flag0} << "," << int{c.flag1});
    make_env(make_copy({"copy=0"}, c.flag0, c.crc0),
             make_copy({"copy=1"}, c.flag1, c.crc1), c.type);
    EnvStore::LoadStatus status;
    Captured load = capture_output([&] { status = env_.Load(); });
    ASSERT_NE(EnvStore::LoadStatus::kError, status);
    EXPECT_EQ("", load.err);
    const char* value = env_lookup(env_, "copy");
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ(c.expected, value);
  }
}

TEST_F(EnvStoreTest, BothCopiesErasedGiveDefaultEnvironment) {
  make_device(1);
  make_device(2);
  EnvStore::LoadStatus status;
  Captured load = capture_output([&] { status = env_.Load(); });
  ASSERT_EQ(EnvStore::LoadStatus::kDefault, status);
  EXPECT_EQ("Warning: Bad CRC, using default environment\n", load.err);
  int listed = -1;
  Captured listing = capture_output([&] { listed = hs_printenv(env_); });
  EXPECT_EQ(0, listed);
  EXPECT_EQ(
      "bootcmd=bootp; setenv bootargs root=/dev/nfs "
      "nfsroot=${serverip}:${rootpath} "
      "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; "
      "bootm\nbootdelay=5\nbaudrate=115200\n",
      listing.out);
  // The default list is laid over the erased data area: its end is followed
  // by the erased bytes, which the CRC covers.
  const unsigned char* data = env_.data();
  EXPECT_EQ(0, data[178]);
  EXPECT_EQ(0, data[179]);
  EXPECT_EQ(0xFF, data[180]);

  // The first set writes both copies with a valid CRC.
  ASSERT_EQ(0, env_assign(env_, "ipaddr", "10.0.0.2"));
  for (int mtd : {1, 2}) {
    Bytes copy = copy_on(mtd);
    EXPECT_EQ(crc32(0, copy.data() + 5, kEnvDataSize), get_le32(copy.data()));
  }
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  EXPECT_STREQ("10.0.0.2", env_lookup(env_, "ipaddr"));
  EXPECT_STREQ("5", env_lookup(env_, "bootdelay"));
}

TEST_F(EnvStoreTest, LoadFailures) {
  struct Case {
    const char* name;
    uint8_t type1, type2;
    uint32_t size1;
    const char* bad1;
    const char* bad2;
    bool remove2;
    const char* message;
  };
  const Case cases[] = {
      {"nor and nand", kNor, kNand, kEnvEraseSize, "", "", false,
       "Incompatible flash types!\n"},
      {"ram device", 1, kNand, kEnvEraseSize, "", "", false,
       "Unsupported flash type 1\n"},
      {"second device missing", kNand, kNand, kEnvEraseSize, "", "", true,
       "Cannot access MTD device /dev/mtd2: No such file or directory\n"},
      // No spare block: the next block's bad-block test comes first and
      // fails past the end of the device...
      {"first block bad", kNand, kNand, kEnvEraseSize, "0", "", false,
       "Cannot read bad block mark: Invalid argument\n"},
      // ...or, on a larger device, the range test stops the read.
      {"first block bad, larger device", kNand, kNand, 2 * kEnvEraseSize, "0",
       "", false, "Too few good blocks within range\n"},
      {"second copy's first block bad", kNand, kNand, kEnvEraseSize, "", "0",
       false, "Cannot read bad block mark: Invalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_device(1, c.type1, c.size1, c.bad1);
    make_device(2, c.type2, kEnvEraseSize, c.bad2);
    put_copy(1, make_copy({"a=1"}, 1));
    put_copy(2, make_copy({"a=1"}, 0));
    if (c.remove2) std::filesystem::remove(host(2));
    EnvStore::LoadStatus status;
    Captured load = capture_output([&] { status = env_.Load(); });
    EXPECT_EQ(EnvStore::LoadStatus::kError, status);
    EXPECT_EQ(c.message, load.err);
    EXPECT_EQ(nullptr, env_.data());
  }
}

TEST_F(EnvStoreTest, SavedCopyIsLaidOutAsTheBootLoaderReadsIt) {
  make_env(make_copy({"a=1", "b=2"}, 7), make_copy({"a=1", "b=2"}, 6));
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  ASSERT_EQ(0, env_assign(env_, "c", "3"));
  // Target (copy 1) gets count + 1, the current copy count + 2.
  EXPECT_EQ(make_copy({"a=1", "b=2", "c=3"}, 8), copy_on(2));
  EXPECT_EQ(make_copy({"a=1", "b=2", "c=3"}, 9), copy_on(1));
}

TEST_F(EnvStoreTest, CounterWrapsAndNextLoadKeepsCurrentCopy) {
  make_env(make_copy({"v=old"}, 254), make_copy({"v=older"}, 253));
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  ASSERT_EQ(0, env_assign(env_, "v", "new"));
  EXPECT_EQ(0, copy_on(1)[4]);
  EXPECT_EQ(255, copy_on(2)[4]);
  // A second value in copy 1 only shows which copy the next load takes.
  put_copy(2, make_copy({"v=target"}, 255));
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  EXPECT_STREQ("new", env_lookup(env_, "v"));
}

TEST_F(EnvStoreTest, NorSaveMarksCurrentCopyObsolete) {
  make_env(make_copy({"v=old"}, 1), make_copy({"v=old"}, 0), kNor);
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  ASSERT_EQ(0, env_assign(env_, "v", "new"));
  Bytes expected = make_copy({"v=new"}, 1);
  EXPECT_EQ(expected, copy_on(2));
  expected[4] = 0;
  EXPECT_EQ(expected, copy_on(1));
  // The written target is the active copy now.
  put_copy(1, make_copy({"v=copy0"}, 0));
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  EXPECT_STREQ("new", env_lookup(env_, "v"));
}

TEST_F(EnvStoreTest, SaveCarriesOverTheRestOfTheEraseBlock) {
  for (uint8_t type : {kNand, kNor}) {
    SCOPED_TRACE(int{type});
    make_device(1, type, 2 * kEnvEraseSize);
    make_device(2, type, 2 * kEnvEraseSize);
    put_copy(1, make_copy({"a=1"}, 1));
    put_copy(2, make_copy({"a=1"}, 0));
    Bytes before1 = device(1), before2 = device(2);
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
    ASSERT_EQ(0, env_assign(env_, "a", "2"));
    Bytes after1 = device(1), after2 = device(2);
    ASSERT_EQ(before1.size(), after1.size());
    ASSERT_EQ(before2.size(), after2.size());
    EXPECT_TRUE(std::equal(before1.begin() + kEnvSize, before1.end(),
                           after1.begin() + kEnvSize));
    EXPECT_TRUE(std::equal(before2.begin() + kEnvSize, before2.end(),
                           after2.begin() + kEnvSize));
  }
}

// A copy whose block cannot be queried fails the save. When it is the
// other copy, the current one, then the only whole one, is not touched;
// when it is the current one, the other copy already holds the new values.
TEST_F(EnvStoreTest, FailingCopyFailsTheSave) {
  struct Case {
    int failing_mtd;
    Bytes mtd1, mtd2;  // empty: as before the save
  } cases[] = {
      {2, {}, {}},
      {1, {}, make_copy({"v=new"}, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_mtd);
    make_env(make_copy({"v=old"}, 4), make_copy({"v=old"}, 3));
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
    Bytes before1 = copy_on(1), before2 = copy_on(2);
    set_info(c.failing_mtd, kNand, "0");  // its block goes bad after the load
    int rc = 0;
    Captured save = capture_output([&] { rc = env_assign(env_, "v", "new"); });
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(
        "Cannot read bad block mark: Invalid argument\n"
        "Error: can't write fw_env to flash\n",
        save.err);
    EXPECT_EQ(c.mtd1.empty() ? before1 : c.mtd1, copy_on(1));
    EXPECT_EQ(c.mtd2.empty() ? before2 : c.mtd2, copy_on(2));
  }
}

TEST_F(EnvStoreTest, UnopenableDeviceWritesNothing) {
  for (int missing : {1, 2}) {
    SCOPED_TRACE(missing);
    make_env(make_copy({"v=old"}, 4), make_copy({"v=old"}, 3));
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
    Bytes other_before = device(3 - missing);
    std::filesystem::remove(host(missing));
    int rc = 0;
    Captured save = capture_output([&] { rc = env_assign(env_, "v", "new"); });
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("Can't open /dev/mtd" + std::to_string(missing) +
                  ": No such file or directory\n"
                  "Error: can't write fw_env to flash\n",
              save.err);
    EXPECT_EQ(other_before, device(3 - missing));
    // The working copy keeps the new value for a later save.
    EXPECT_STREQ("new", env_lookup(env_, "v"));
  }
}

}  // namespace
}  // namespace envtest
