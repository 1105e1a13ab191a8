// Simulated i2c-dev bus of the EEPROM: dev/i2c-3 holds the EEPROM's bytes,
// address a being byte a. A read past the end of the file fails like a
// device that does not acknowledge.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/sim/sim_internal.h"

namespace platform {

struct I2cBus::Impl {
  UniqueFd fd;
};

I2cBus::I2cBus() = default;
I2cBus::~I2cBus() { close(); }

int I2cBus::open(const char* path) {
  close();
  UniqueFd fd(::open(host_path(path).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return -1;
  impl_ = std::make_unique<Impl>();
  impl_->fd = std::move(fd);
  ++sim::counters().i2c_handles;
  return impl_->fd.get();
}

void I2cBus::close() {
  if (!impl_) return;
  impl_.reset();
  --sim::counters().i2c_handles;
}

bool I2cBus::is_open() const { return impl_ != nullptr; }

int I2cBus::control(unsigned long request, unsigned long) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  switch (request) {
    case 0x0703:  // I2C_SLAVE
    case 0x0709:  // register-address width
    case 0x070A:  // data width
      return 0;
    default:
      errno = EINVAL;
      return -1;
  }
}

ssize_t I2cBus::read(void* buf, size_t count) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  if (count == 0) return 0;
  auto* bytes = static_cast<unsigned char*>(buf);
  off_t address = bytes[0];
  if (::pread(impl_->fd.get(), bytes, count, address) !=
      static_cast<ssize_t>(count)) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(count);
}

}  // namespace platform
