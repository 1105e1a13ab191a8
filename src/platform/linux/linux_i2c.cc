// The camera's i2c-dev bus of the EEPROM.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "platform/platform.h"

namespace platform {

struct I2cBus::Impl {
  explicit Impl(int f) : fd(f) {}
  UniqueFd fd;
};

I2cBus::I2cBus() = default;
I2cBus::~I2cBus() = default;

int I2cBus::open(const char* path) {
  close();
  int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  impl_ = std::make_unique<Impl>(fd);
  return fd;
}

void I2cBus::close() { impl_.reset(); }

bool I2cBus::is_open() const { return impl_ != nullptr; }

int I2cBus::control(unsigned long request, unsigned long value) {
  return ioctl(impl_ ? impl_->fd.get() : -1, request, value);
}

ssize_t I2cBus::read(void* buf, size_t count) {
  return ::read(impl_ ? impl_->fd.get() : -1, buf, count);
}

}  // namespace platform
