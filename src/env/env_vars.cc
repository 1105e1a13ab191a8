// Variables of the working copy: a list of "name=value" strings, each ended
// by a NUL, the list ended by an empty string. Nothing outside the data
// area is ever read or written.
#include "env/env_vars.h"

#include <cstdio>
#include <cstring>

namespace {

// Walks the list of the data area. next() yields the strings one by one;
// it returns false at the end of the list, or, with `broken` set and the
// message printed, at a string that has no NUL inside the data area.
class ListWalk {
 public:
  explicit ListWalk(const EnvStore& env)
      : data_(reinterpret_cast<const char*>(env.data())) {}

  bool next(const char** str, size_t* len) {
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
  const char* data_;
  size_t pos_ = 0;
  size_t size_ = kEnvDataSize;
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

const char* env_lookup(const EnvStore& env, const char* name) {
  ListWalk walk(env);
  const char* str;
  size_t len;
  while (walk.next(&str, &len)) {
    if (const char* value = env_name_match(name, str)) return value;
  }
  return nullptr;
}

int env_set(EnvStore& env, const char* name, const char* value) {
  char* data = reinterpret_cast<char*>(env.data());
  if (!data) return -1;
  const size_t size = kEnvDataSize;

  // The whole list is walked: a list without an end is never changed, even
  // when the variable comes before the broken part.
  ListWalk walk(env);
  const char* str = nullptr;
  size_t len = 0;
  bool found = false;
  const char* each;
  size_t each_len;
  while (walk.next(&each, &each_len)) {
    if (!found && env_name_match(name, each)) {
      found = true;
      str = each;
      len = each_len;
    }
  }
  if (walk.broken) return -1;

  // The new string must fit once the old one is gone; when it does not,
  // the working copy is left as it was, the old value included.
  const size_t name_len = strlen(name);
  const size_t value_len = strlen(value);
  const size_t freed = found ? len + 1 : 0;
  if (size - walk.pos() + freed < name_len + value_len + 3) {
    fprintf(stderr, "Error: environment overflow, \"%s\" deleted\n", name);
    return -1;
  }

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
  ListWalk to_end(env);
  while (to_end.next(&each, &each_len)) {
  }
  const size_t at = to_end.pos();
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

int env_commit(EnvStore& env) {
  if (!env.data()) return -1;
  int rc = -1;
  if (env.OpenForWrite()) {
    rc = env.Write();
    if (env.Close() != 0) rc = -1;
  }
  if (rc != 0) {
    fprintf(stderr, "Error: can't write fw_env to flash\n");
    return -1;
  }
  return 0;
}

int env_assign(EnvStore& env, const char* name, const char* value) {
  if (env_set(env, name, value) != 0) return -1;
  return env_commit(env);
}

int hs_printenv(const EnvStore& env) {
  ListWalk walk(env);
  const char* str;
  size_t len;
  while (walk.next(&str, &len)) printf("%s\n", str);
  return walk.broken ? -1 : 0;
}
