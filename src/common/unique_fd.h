// An owned file descriptor, closed when it goes out of scope, and the mode
// change of a file that never follows a symbolic link.
#ifndef UPDATE_COMMON_UNIQUE_FD_H_
#define UPDATE_COMMON_UNIQUE_FD_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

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

#endif  // UPDATE_COMMON_UNIQUE_FD_H_
