// Bounded text helpers for the fixed-size text fields of records and
// argument holders: nothing is ever written outside a field.
#ifndef UPDATE_COMMON_TEXT_H_
#define UPDATE_COMMON_TEXT_H_

#include <cstddef>
#include <cstring>

// Copies at most `cap` - 1 characters of `src` into `dst` and terminates it
// (cuts a longer text to the field). `cap` must be at least 1.
inline void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

template <size_t N>
inline void copy_text(char (&dst)[N], const char* src) {
  copy_text(dst, N, src);
}

#endif  // UPDATE_COMMON_TEXT_H_
