// Small file helpers shared by the image readers: whole-count reads and
// writes that ride over short transfers and EINTR.
#ifndef UPDATE_IMAGE_IMAGE_IO_H_
#define UPDATE_IMAGE_IMAGE_IO_H_

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "common/unique_fd.h"
#include "platform/platform.h"

// Reads up to `count` bytes, stopping early only at the end of the file.
// Returns the number read, or -1 with errno set on a read error. errno is 0
// when the end of the file cut the read short.
inline ssize_t read_full(int fd, void* buf, size_t count) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  errno = 0;
  while (done < count) {
    ssize_t n = platform::read_file(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Writes all `count` bytes. Returns 0, or -1 with errno set.
inline int write_full(int fd, const void* buf, size_t count) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (count > 0) {
    ssize_t n = platform::write_file(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// Reads exactly `count` bytes at `offset`. Returns 0, or -1 on a read error
// (errno set) or when the file ends first (errno 0).
inline int pread_full(int fd, void* buf, size_t count, off_t offset) {
  auto* p = static_cast<unsigned char*>(buf);
  errno = 0;
  while (count > 0) {
    ssize_t n = platform::pread_file(fd, p, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

#endif  // UPDATE_IMAGE_IMAGE_IO_H_
