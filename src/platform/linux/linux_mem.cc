// A window of physical memory through /dev/mem, for the Ethernet MAC's
// registers. Loads and stores are single volatile 32-bit accesses.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "platform/platform.h"

namespace platform {

struct PhysWindow::Impl {
  explicit Impl(int f) : fd(f) {}
  UniqueFd fd;
  void* base = MAP_FAILED;
  size_t length = 0;
};

PhysWindow::PhysWindow() = default;
PhysWindow::~PhysWindow() { close(); }

int PhysWindow::open() {
  close();
  int fd = ::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) return -1;
  impl_ = std::make_unique<Impl>(fd);
  return fd;
}

int PhysWindow::map(uint32_t phys, size_t length) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  unmap();
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED,
                    impl_->fd.get(), static_cast<off_t>(phys));
  if (base == MAP_FAILED) return -1;
  impl_->base = base;
  impl_->length = length;
  return 0;
}

void PhysWindow::unmap() {
  if (!impl_ || impl_->base == MAP_FAILED) return;
  munmap(impl_->base, impl_->length);
  impl_->base = MAP_FAILED;
  impl_->length = 0;
}

void PhysWindow::close() {
  unmap();
  impl_.reset();
}

bool PhysWindow::is_open() const { return impl_ != nullptr; }
bool PhysWindow::is_mapped() const {
  return impl_ && impl_->base != MAP_FAILED;
}

uint32_t PhysWindow::read32(size_t offset) {
  auto* reg = reinterpret_cast<volatile uint32_t*>(
      static_cast<char*>(impl_->base) + offset);
  return *reg;
}

void PhysWindow::write32(size_t offset, uint32_t value) {
  auto* reg = reinterpret_cast<volatile uint32_t*>(
      static_cast<char*>(impl_->base) + offset);
  *reg = value;
}

}  // namespace platform
