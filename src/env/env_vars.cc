// Variables of the working copy: a list of "name=value" strings, each ended
// by a NUL, the list ended by an empty string. Nothing outside the data
// area is ever read or written.
#include "env/env_vars.h"

#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "env/env_store.h"

namespace {

// Walks the list of the data area. next() yields the strings one by one;
// it returns false at the end of the list, or, with `broken` set and the
// message printed, at a string that has no NUL inside the data area.
class ListWalk {
 public:
  ListWalk() : data_(reinterpret_cast<char*>(env_data())) {}

  bool next(char** str, size_t* len) {
    if (!data_ || pos_ >= size_ || data_[pos_] == '\0') return false;
    const void* nul = memchr(data_ + pos_, '\0', size_ - pos_);
    if (!nul) {
      fprintf(stderr, "## Error: environment not terminated\n");
      broken = true;
      return false;
    }
    *str = data_ + pos_;
    *len = static_cast<const char*>(nul) - *str;
    pos_ += *len + 1;
    return true;
  }

  // Where the walk stands: after the end of the list, the index of the
  // empty string that ends it (the area's size when there is none).
  size_t pos() const { return pos_ < size_ ? pos_ : size_; }

  bool broken = false;

 private:
  char* data_;
  size_t pos_ = 0;
  size_t size_ = env_data_size();
};

}  // namespace

const char* env_name_match(const char* name, const char* str) {
  for (; *name == *str; ++name, ++str) {
    if (*str == '=') return str + 1;
    if (*str == '\0') return nullptr;  // the string holds no '='
  }
  if (*name == '\0' && *str == '=') return str + 1;
  return nullptr;
}

const char* env_lookup(const char* name) {
  ListWalk walk;
  char* str;
  size_t len;
  while (walk.next(&str, &len)) {
    if (const char* value = env_name_match(name, str)) return value;
  }
  return nullptr;
}

int env_set(const char* name, const char* value) {
  char* data = reinterpret_cast<char*>(env_data());
  if (!data) return -1;
  const size_t size = env_data_size();

  // The whole list is walked: a list without an end is never changed, even
  // when the variable comes before the broken part.
  ListWalk walk;
  char* str = nullptr;
  size_t len = 0;
  bool found = false;
  char* each;
  size_t each_len;
  while (walk.next(&each, &each_len)) {
    if (!found && env_name_match(name, each)) {
      found = true;
      str = each;
      len = each_len;
    }
  }
  if (walk.broken) return -1;

  if (found) {
    // Close the gap: move the strings after it, and the empty string that
    // ends the list, down to where it began.
    const size_t start = str - data;
    const size_t rest = start + len + 1;
    size_t end = rest;  // index of the NUL that ends the list
    while (end < size && data[end] != '\0') {
      const void* nul = memchr(data + end, '\0', size - end);
      end = nul ? static_cast<const char*>(nul) - data + 1 : size;
    }
    const size_t moved = (end < size ? end + 1 : size) - rest;
    memmove(data + start, data + rest, moved);
    if (start + moved < size) data[start + moved] = '\0';
  }

  // The new string takes the place of the empty string that ends the list
  // (whatever lies beyond it is not part of the list).
  ListWalk to_end;
  while (to_end.next(&each, &each_len)) {
  }
  const size_t at = to_end.pos();
  const size_t name_len = strlen(name);
  const size_t value_len = strlen(value);
  if (size - at < name_len + value_len + 3) {
    fprintf(stderr, "Error: environment overflow, \"%s\" deleted\n", name);
    return -1;
  }
  char* p = data + at;
  memcpy(p, name, name_len);
  p += name_len;
  *p++ = '=';
  memcpy(p, value, value_len);
  p += value_len;
  *p++ = '\0';
  *p = '\0';
  return 0;
}

int env_commit() {
  unsigned char* data = env_data();
  if (!data) return -1;
  env_set_crc(crc32(0, data, env_data_size()));
  if (env_flash_io(EnvIo::kWrite) != 0) {
    fprintf(stderr, "Error: can't write fw_env to flash\n");
    return -1;
  }
  return 0;
}

int env_assign(const char* name, const char* value) {
  if (env_set(name, value) != 0) return -1;
  return env_commit();
}

int hs_printenv() {
  ListWalk walk;
  char* str;
  size_t len;
  while (walk.next(&str, &len)) printf("%s\n", str);
  return walk.broken ? -1 : 0;
}
