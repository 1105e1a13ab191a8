// TEMPORARY stubs; the backend's owner replaces this file.
#include "platform/platform.h"
namespace platform {
struct Mtd::Impl {};
struct I2cBus::Impl {};
struct PhysWindow::Impl {};
bool init() { return true; }
std::string host_path(const char* p) { return p; }
Mtd::Mtd() = default;
Mtd::~Mtd() = default;
int Mtd::open(const char*, bool) { return -1; }
int Mtd::close() { return -1; }
bool Mtd::is_open() const { return false; }
int Mtd::get_info(MtdInfo*) { return -1; }
int Mtd::get_bad_block(uint64_t) { return -1; }
int Mtd::unlock(uint32_t, uint32_t) { return -1; }
int Mtd::lock(uint32_t, uint32_t) { return -1; }
int Mtd::erase(uint32_t, uint32_t) { return -1; }
off_t Mtd::seek(off_t, int) { return -1; }
ssize_t Mtd::read(void*, size_t) { return -1; }
ssize_t Mtd::write(const void*, size_t) { return -1; }
ssize_t Mtd::pread(void*, size_t, off_t) { return -1; }
ssize_t Mtd::pwrite(const void*, size_t, off_t) { return -1; }
int path_exists(const char*) { return -1; }
int flash_erase(const char*) { return 1; }
int read_kernel_cmdline(char*, size_t) { return -1; }
int read_proc_mtd(std::string*) { return -1; }
void show_proc_mtd() {}
int drop_caches() { return -1; }
void sync_all() {}
int reboot() { return -1; }
int set_file_mode(const char*, unsigned) { return -1; }
void sleep_seconds(unsigned) {}
void sleep_us(unsigned) {}
I2cBus::I2cBus() = default;
I2cBus::~I2cBus() = default;
int I2cBus::open(const char*) { return -1; }
void I2cBus::close() {}
bool I2cBus::is_open() const { return false; }
int I2cBus::control(unsigned long, unsigned long) { return -1; }
ssize_t I2cBus::read(void*, size_t) { return -1; }
PhysWindow::PhysWindow() = default;
PhysWindow::~PhysWindow() = default;
int PhysWindow::open() { return -1; }
int PhysWindow::map(uint32_t, size_t) { return -1; }
void PhysWindow::unmap() {}
void PhysWindow::close() {}
bool PhysWindow::is_open() const { return false; }
bool PhysWindow::is_mapped() const { return false; }
uint32_t PhysWindow::read32(size_t) { return 0; }
void PhysWindow::write32(size_t, uint32_t) {}
}  // namespace platform
