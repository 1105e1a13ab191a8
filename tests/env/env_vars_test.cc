#include "env/env_vars.h"

#include <gtest/gtest.h>

#include <cstring>

#include "env/env_device.h"

namespace envtest {
namespace {

TEST(EnvNameMatch, ComparesUpToTheEqualsSign) {
  struct Case {
    const char* name;
    const char* str;
    const char* value;  // nullptr: no match
  };
  const Case cases[] = {
      {"sn", "sn=123", "123"}, {"sn", "snr=1", nullptr},
      {"sn", "s=1", nullptr},  {"boot", "bootargs=x", nullptr},
      {"", "=x", "x"},         {"", "a=1", nullptr},
      {"sn", "sn=", ""},       {"sn", "sn", nullptr},
      {"a", "a=b=c", "b=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.str);
    const char* got = env_name_match(c.name, c.str);
    if (c.value == nullptr) {
      EXPECT_EQ(nullptr, got);
    } else {
      ASSERT_NE(nullptr, got);
      EXPECT_STREQ(c.value, got);
    }
  }
}

class EnvVarsTest : public EnvDeviceTest {
 protected:
  void load(const std::vector<std::string>& vars) {
    make_env(make_copy(vars, 1), make_copy(vars, 0));
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  }

  std::string listing() {
    return capture_output([&] { EXPECT_EQ(0, hs_printenv(env_)); }).out;
  }
};

TEST_F(EnvVarsTest, SetReplacesMovesToEndAndSaves) {
  load({"bootargs=console", "snr=1", "a=1", "b=2"});
  EXPECT_EQ(nullptr, env_lookup(env_, "boot"));
  ASSERT_EQ(0, env_assign(env_, "a", "new value = with blanks"));
  ASSERT_EQ(0, env_assign(env_, "sn", "X1"));
  ASSERT_EQ(0, env_assign(env_, "empty", ""));
  EXPECT_EQ(
      "bootargs=console\nsnr=1\nb=2\na=new value = with blanks\nsn=X1\n"
      "empty=\n",
      listing());
  const char* empty = env_lookup(env_, "empty");
  ASSERT_NE(nullptr, empty);
  EXPECT_STREQ("", empty);
  // What the next run loads is what was set.
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  EXPECT_STREQ("new value = with blanks", env_lookup(env_, "a"));
  EXPECT_STREQ("1", env_lookup(env_, "snr"));
}

TEST_F(EnvVarsTest, DeletingTheOnlyVariableLeavesAnEmptyList) {
  load({"a=1"});
  ASSERT_EQ(0, env_assign(env_, "a", "2"));
  EXPECT_EQ(make_copy({"a=2"}, 2), copy_on(2));
}

TEST_F(EnvVarsTest, OverflowAtTheEndOfTheDataArea) {
  // "a=1\0" leaves kEnvDataSize - 4 bytes from the list's end; a string
  // needs name + value + 3 of them.
  const size_t room = kEnvDataSize - 4;
  load({"a=1"});
  Captured printed = capture_output([&] {
    EXPECT_EQ(-1, env_assign(env_, "b", std::string(room - 3, 'x').c_str()));
  });
  EXPECT_EQ("Error: environment overflow, \"b\" deleted\n", printed.err);
  EXPECT_EQ(nullptr, env_lookup(env_, "b"));

  std::string fits(room - 4, 'y');
  ASSERT_EQ(0, env_assign(env_, "b", fits.c_str()));
  EXPECT_EQ(fits, env_lookup(env_, "b"));
  Bytes copy = copy_on(2);
  EXPECT_EQ(0, copy[kEnvSize - 1]);
  EXPECT_EQ(0, copy[kEnvSize - 2]);
  EXPECT_EQ('y', copy[kEnvSize - 3]);
}

// A value that does not fit leaves the working copy as it was, so that
// the next setter's save does not store the environment without the old
// value (`--bootargs <too long> --sn X`).
TEST_F(EnvVarsTest, OverflowWhileReplacingKeepsTheOldValueForTheNextSave) {
  load({"a=1", "keep=2"});
  Bytes before = copy_on(1);
  Captured printed2 = capture_output([&] {
    EXPECT_EQ(-1,
              env_assign(env_, "a", std::string(kEnvDataSize, 'z').c_str()));
  });
  EXPECT_EQ("Error: environment overflow, \"a\" deleted\n", printed2.err);
  EXPECT_STREQ("1", env_lookup(env_, "a"));
  EXPECT_EQ("a=1\nkeep=2\n", listing());
  EXPECT_EQ(before, copy_on(1));
  ASSERT_EQ(0, env_assign(env_, "sn", "X"));
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  EXPECT_STREQ("1", env_lookup(env_, "a"));
  EXPECT_STREQ("X", env_lookup(env_, "sn"));
}

TEST_F(EnvVarsTest, SetOnAnEmptyListIgnoresLeftoversBeyondItsEnd) {
  // The list is empty (first byte NUL); old strings lie beyond its end.
  struct Case {
    const char* label;
    std::vector<std::string> leftover;
  };
  const Case cases[] = {
      {"text after the end", {"", "old=1", "x"}},
      {"single NULs only", {"", "@", "@"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    load(c.leftover);
    ASSERT_EQ(0, env_assign(env_, "bootdelay", "3"));
    EXPECT_STREQ("3", env_lookup(env_, "bootdelay"));
    EXPECT_EQ("bootdelay=3\n", listing());
    ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
    EXPECT_STREQ("3", env_lookup(env_, "bootdelay"));
  }
}

TEST_F(EnvVarsTest, UnterminatedDataAreaIsNeverReadPastItsEnd) {
  // The last string runs to the end of the data area without a NUL.
  Bytes copy = make_copy({"a=1"}, 1);
  std::memset(copy.data() + 9, 'x', kEnvSize - 9);
  put_le32(copy.data(), crc32(0, copy.data() + 5, kEnvDataSize));
  make_env(copy, copy);
  ASSERT_NE(EnvStore::LoadStatus::kError, env_.Load());
  const std::string message = "## Error: environment not terminated\n";

  Captured printed3 =
      capture_output([&] { EXPECT_EQ(nullptr, env_lookup(env_, "zz")); });
  EXPECT_EQ(message, printed3.err);

  Captured printed4 = capture_output([&] { EXPECT_EQ(-1, hs_printenv(env_)); });
  EXPECT_EQ("a=1\n", printed4.out);
  EXPECT_EQ(message, printed4.err);

  // Neither a new variable nor one found before the broken part is set.
  for (const char* name : {"zz", "a"}) {
    SCOPED_TRACE(name);
    Captured printed5 =
        capture_output([&] { EXPECT_EQ(-1, env_assign(env_, name, "1")); });
    EXPECT_EQ(message, printed5.err);
    EXPECT_EQ(0, std::memcmp(copy.data(), env_.data() - 5, kEnvSize));
    EXPECT_EQ(copy, copy_on(1));
    EXPECT_EQ(copy, copy_on(2));
  }
}

}  // namespace
}  // namespace envtest
