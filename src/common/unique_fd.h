// An owned file descriptor, closed when it goes out of scope, and two small
// file operations built on it.
#ifndef UPDATE_COMMON_UNIQUE_FD_H_
#define UPDATE_COMMON_UNIQUE_FD_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor now. 0, or -1 with errno set by close().
  int reset() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Gives the file at `path` the mode `mode` through an open descriptor, so
// that a symbolic link put in its place is never followed. 0, or -1 with
// errno set (ELOOP for a link).
inline int chmod_no_follow(const char* path, mode_t mode) {
  UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return -1;
  return ::fchmod(fd.get(), mode);
}

// Reads up to `cap` - 1 bytes from the start of the file at `path` into
// `buf` and terminates the text. The number of bytes read, or -1 with errno
// set when the file cannot be opened.
inline int read_text_prefix(const char* path, char* buf, size_t cap) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  if (cap == 0) return 0;
  size_t got = 0;
  while (got < cap - 1) {
    ssize_t n = ::read(fd.get(), buf + got, cap - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buf[got] = '\0';
  return static_cast<int>(got);
}

#endif  // UPDATE_COMMON_UNIQUE_FD_H_
