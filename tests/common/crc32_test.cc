#include "common/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/words.h"

TEST(Crc32, KnownValuesAndIncrementalUse) {
  EXPECT_EQ(0u, crc32(0, "", 0));
  EXPECT_EQ(0xCBF43926u, crc32(0, "123456789", 9));
  // Feeding the data in pieces gives the same value as in one piece.
  uint32_t c = crc32(0, "1234", 4);
  c = crc32(c, "56789", 5);
  EXPECT_EQ(0xCBF43926u, c);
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
