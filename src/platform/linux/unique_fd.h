// An owned file descriptor for the camera backend, closed by the destructor.
#ifndef UPDATE_PLATFORM_LINUX_UNIQUE_FD_H_
#define UPDATE_PLATFORM_LINUX_UNIQUE_FD_H_

#include <unistd.h>

namespace platform::linux_backend {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int reset() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform::linux_backend

#endif  // UPDATE_PLATFORM_LINUX_UNIQUE_FD_H_
