// MTD character devices of the camera: plain system calls and the MTD ioctl
// requests on /dev/mtdN.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "platform/platform.h"

namespace platform {

struct Mtd::Impl {
  explicit Impl(int f) : fd(f) {}
  UniqueFd fd;
};

namespace {

// Calls on a closed device fail like calls on a closed descriptor (EBADF).
int fd_of(const Mtd::Impl* impl) { return impl ? impl->fd.get() : -1; }

}  // namespace

Mtd::Mtd() = default;
Mtd::~Mtd() = default;

int Mtd::open(const char* path, bool writable) {
  impl_.reset();
  int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return -1;
  impl_ = std::make_unique<Impl>(fd);
  return 0;
}

int Mtd::close() {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  int rc = impl_->fd.reset();
  impl_.reset();
  return rc;
}

bool Mtd::is_open() const { return impl_ != nullptr; }

int Mtd::get_info(MtdInfo* info) {
  mtd_info_user raw{};
  if (ioctl(fd_of(impl_.get()), MEMGETINFO, &raw) != 0) return -1;
  info->type = raw.type;
  info->size = raw.size;
  info->erasesize = raw.erasesize;
  info->writesize = raw.writesize;
  info->oobsize = raw.oobsize;
  return 0;
}

int Mtd::get_bad_block(uint64_t offset) {
  loff_t at = static_cast<loff_t>(offset);
  return ioctl(fd_of(impl_.get()), MEMGETBADBLOCK, &at);
}

int Mtd::unlock(uint32_t start, uint32_t length) {
  erase_info_user range{start, length};
  return ioctl(fd_of(impl_.get()), MEMUNLOCK, &range);
}

int Mtd::lock(uint32_t start, uint32_t length) {
  erase_info_user range{start, length};
  return ioctl(fd_of(impl_.get()), MEMLOCK, &range);
}

int Mtd::erase(uint32_t start, uint32_t length) {
  erase_info_user range{start, length};
  return ioctl(fd_of(impl_.get()), MEMERASE, &range);
}

off_t Mtd::seek(off_t offset, int whence) {
  return ::lseek(fd_of(impl_.get()), offset, whence);
}

ssize_t Mtd::read(void* buf, size_t count) {
  return ::read(fd_of(impl_.get()), buf, count);
}

ssize_t Mtd::write(const void* buf, size_t count) {
  return ::write(fd_of(impl_.get()), buf, count);
}

ssize_t Mtd::pread(void* buf, size_t count, off_t offset) {
  return ::pread(fd_of(impl_.get()), buf, count, offset);
}

ssize_t Mtd::pwrite(const void* buf, size_t count, off_t offset) {
  return ::pwrite(fd_of(impl_.get()), buf, count, offset);
}

}  // namespace platform
