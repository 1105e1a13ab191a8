#include "common/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/words.h"

TEST(Crc32, KnownValuesAndIncrementalUse) {
  EXPECT_EQ(0u, crc32(0, "", 0));
  EXPECT_EQ(0xCBF43926u, crc32(0, "123456789", 9));
  // Feeding the data in pieces gives the same value as in one piece.
  uint32_t c = crc32(0, "1234", 4);
  c = crc32(c, "56789", 5);
  EXPECT_EQ(0xCBF43926u, c);
}

// Values of the IEEE 802.3 CRC-32 from a bit-at-a-time reference, over the
// lengths the tool feeds it (a byte, an image chunk, a flash page, an erase
// block), whole and in two uneven pieces.
TEST(Crc32, MatchesTheStandardOverTheToolsLengths) {
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  struct Case {
    const char* what;
    std::string data;
    uint32_t crc;
  } cases[] = {
      {"one byte", "a", 0xE8B7BE43u},
      {"text", fox, 0x414FA339u},
      {"1 KiB of zeros", std::string(1024, '\0'), 0xEFB5AF2Eu},
      {"2 KiB of 0xFF", std::string(2048, '\xFF'), 0x3F55D17Fu},
      {"128 KiB of 0xFF", std::string(128 * 1024, '\xFF'), 0x154803CCu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.crc, crc32(0, c.data.data(), c.data.size())) << c.what;
    size_t cut = c.data.size() / 3;
    uint32_t pieces = crc32(0, c.data.data(), cut);
    pieces = crc32(pieces, c.data.data() + cut, c.data.size() - cut);
    EXPECT_EQ(c.crc, pieces) << c.what << " in two pieces";
  }
}

TEST(Words, VersionAndDateFields) {
  EXPECT_EQ(43, ver_platform(0x2B070050));
  EXPECT_EQ(7, ver_major(0x2B070050));
  EXPECT_EQ(0, ver_minor(0x2B070050));
  EXPECT_EQ(80, ver_build(0x2B070050));
  EXPECT_EQ(2024, date_year(0x07E8051A));
  EXPECT_EQ(5, date_month(0x07E8051A));
  EXPECT_EQ(26, date_day(0x07E8051A));
  unsigned char b[8];
  put_le64(b, 0x0102030405060708ull);
  EXPECT_EQ(0x08, b[0]);
  EXPECT_EQ(0x0102030405060708ull, get_le64(b));
}
