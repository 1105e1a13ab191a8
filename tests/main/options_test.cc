// Option arguments read as numbers: the same value on any host as on the
// 32-bit camera, where strtoul's unsigned long has 32 bits.
#include "main/options.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace {

TEST(OptionsTest, NumbersReadAsOnTheCamera) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {
      {"300", 300},
      {"0x0a", 10},
      {"010", 8},
      {" \t7", 7},
      {"+3", 3},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"--5", 0},
      {"-1", 0xFFFFFFFFu},
      {"-2", 0xFFFFFFFEu},
      {"-4294967295", 1},
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu},
      {"-4294967296", 0xFFFFFFFFu},
      {"99999999999999999999999", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_option_number(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
