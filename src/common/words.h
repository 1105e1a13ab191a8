// The version and date words carried by images and partition records, and
// little-endian field access for the on-flash and on-disk records.
//
// version word: platform (CPU) code in bits 31-24, then major, minor, build;
//               printed top byte first as "%d.%d.%d.%d".
// date word:    year in bits 31-16, month in bits 15-8, day in bits 7-0;
//               printed as "%d/%d/%d".
#ifndef UPDATE_COMMON_WORDS_H_
#define UPDATE_COMMON_WORDS_H_

#include <cstdint>

inline int ver_platform(uint32_t v) { return static_cast<int>(v >> 24); }
inline int ver_major(uint32_t v) { return static_cast<int>((v >> 16) & 0xFF); }
inline int ver_minor(uint32_t v) { return static_cast<int>((v >> 8) & 0xFF); }
inline int ver_build(uint32_t v) { return static_cast<int>(v & 0xFF); }

inline int date_year(uint32_t d) { return static_cast<int>(d >> 16); }
inline int date_month(uint32_t d) { return static_cast<int>((d >> 8) & 0xFF); }
inline int date_day(uint32_t d) { return static_cast<int>(d & 0xFF); }

inline uint32_t get_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t get_le64(const unsigned char* p) {
  return static_cast<uint64_t>(get_le32(p)) |
         static_cast<uint64_t>(get_le32(p + 4)) << 32;
}

inline void put_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void put_le64(unsigned char* p, uint64_t v) {
  put_le32(p, static_cast<uint32_t>(v));
  put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

#endif  // UPDATE_COMMON_WORDS_H_
