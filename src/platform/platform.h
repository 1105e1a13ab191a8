// The platform layer: everything the tool needs from the operating system
// and the camera's hardware that is not plain file I/O on an image.
//
// Two backends implement this header and the program is linked against
// exactly one of them:
//   linux/  the camera: MTD character devices, i2c-dev, /dev/mem, /proc,
//           the external erase utility and reboot.
//   sim/    a simulated camera rooted at the directory $UPDATE_SIM_ROOT,
//           whose files are described in the README (The simulated
//           camera).
//
// No code outside src/platform issues an ioctl, maps memory, runs a child
// process, sleeps, or opens a device or /proc path by itself.
//
// Paths given to this layer are the camera's own ("/dev/mtd1",
// "/mnt/nand/upfw.log"). Return conventions follow the system calls they
// stand for: -1 (or a negative value) with errno set on failure, so callers
// report failures with perror() exactly as on the camera.
#ifndef UPDATE_PLATFORM_PLATFORM_H_
#define UPDATE_PLATFORM_PLATFORM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Prepares the backend. Returns true when the program may run. The simulated
// backend checks $UPDATE_SIM_ROOT here and prints its own message when the
// root is missing; the caller then exits with status 255.
bool init();

// Where a built-in camera path lives on this system: the path itself on the
// camera, the path under the device root on the simulator. Use it for the
// plain files the program keeps (result log, extracted components, hint and
// marker files); devices and kernel files have their own calls below.
// Messages name built-in paths by their camera path, and a path the user
// gave as typed.
std::string host_path(const char* camera_path);

// ---------------------------------------------------------------------------
// MTD devices

// What MEMGETINFO reports (the fields of mtd_info_user that we use).
struct MtdInfo {
  uint8_t type = 0;  // 3 NOR, 4 NAND, anything else reported as it is
  uint32_t size = 0;
  uint32_t erasesize = 0;
  uint32_t writesize = 0;
  uint32_t oobsize = 0;
};

constexpr uint8_t kMtdNorFlash = 3;
constexpr uint8_t kMtdNandFlash = 4;

// One open MTD character device. Closed by the destructor if still open.
// Every call returns what the system call it stands for returns: a count or
// 0 on success, -1 with errno set on failure.
class Mtd {
 public:
  Mtd();
  ~Mtd();
  Mtd(const Mtd&) = delete;
  Mtd& operator=(const Mtd&) = delete;

  // Opens the device at `path` (e.g. "/dev/mtd5") read-only or read-write.
  // Returns 0, or -1 with errno set (ENOENT when the device does not exist).
  int open(const char* path, bool writable);
  // Closes the device. Returns 0, or -1 with errno set.
  int close();
  bool is_open() const;

  int get_info(MtdInfo* info);         // MEMGETINFO
  int get_bad_block(uint64_t offset);  // MEMGETBADBLOCK: 0 good, 1 bad, -1
  int unlock(uint32_t start, uint32_t length);  // MEMUNLOCK
  int lock(uint32_t start, uint32_t length);    // MEMLOCK
  int erase(uint32_t start, uint32_t length);   // MEMERASE

  off_t seek(off_t offset, int whence);
  ssize_t read(void* buf, size_t count);
  ssize_t write(const void* buf, size_t count);
  ssize_t pread(void* buf, size_t count, off_t offset);
  ssize_t pwrite(const void* buf, size_t count, off_t offset);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Does a device or file exist at this camera path? 0, or -1 with errno set
// (stat semantics).
int path_exists(const char* camera_path);

// Runs "/usr/sbin/flash_erase <dev> 0 0", erasing every good block of the
// device. Standard output is flushed first. Returns the utility's exit
// status: 0 when it succeeded, non-zero otherwise (also when it could not be
// started).
int flash_erase(const char* dev);

// ---------------------------------------------------------------------------
// Plain files: the image, the hint files and the files the program writes.
// The calls open(2), read(2), pread(2) and write(2), with their results; the
// path is a host path (host_path() of a built-in camera path, or the image
// path as given). The simulator counts them and can make them fail.

int open_file(const char* path, int flags, mode_t mode = 0);
ssize_t read_file(int fd, void* buf, size_t count);
ssize_t pread_file(int fd, void* buf, size_t count, off_t offset);
ssize_t write_file(int fd, const void* buf, size_t count);

// ---------------------------------------------------------------------------
// Kernel files and system actions

// Reads up to `cap` - 1 bytes of /proc/cmdline into `buf` and terminates it.
// Returns the number of bytes read, or -1 with errno set when it cannot be
// opened.
int read_kernel_cmdline(char* buf, size_t cap);

// Reads the whole kernel MTD table (/proc/mtd) into `out`. Returns 0, or -1
// with errno set.
int read_proc_mtd(std::string* out);

// Drops the kernel's page cache ("echo 3 > /proc/sys/vm/drop_caches").
// Returns 0, or -1 when that failed.
int drop_caches();

// Commits buffered file data to storage ("sync").
void sync_all();

// Asks the system to restart ("reboot"). Returns the command's status:
// 0 when the restart was started. Standard output is flushed first.
int reboot();

// Gives the file at the camera path `path` the mode `mode`, the permission
// change of an extracted component. Returns 0, or -1 with errno set.
int set_file_mode(const char* path, unsigned mode);

void sleep_seconds(unsigned seconds);
void sleep_us(unsigned microseconds);

// ---------------------------------------------------------------------------
// The I2C bus of the DM2016 EEPROM (i2c-dev).

class I2cBus {
 public:
  I2cBus();
  ~I2cBus();
  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;

  // Opens the bus device read-write (e.g. "/dev/i2c-3"). Returns a
  // non-negative handle number, or -1 with errno set.
  int open(const char* path);
  void close();
  bool is_open() const;
  // An i2c-dev request (I2C_SLAVE 0x0703, the vendor's width requests
  // 0x0709 and 0x070A) with its integer argument. 0, or -1 with errno set.
  int control(unsigned long request, unsigned long value);
  // One read transfer: on entry buf[0] holds the register address, on
  // return the data byte. The count read, or -1 with errno set.
  ssize_t read(void* buf, size_t count);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// A window of physical memory (/dev/mem), for the Ethernet MAC's MDIO block.

class PhysWindow {
 public:
  PhysWindow();
  ~PhysWindow();
  PhysWindow(const PhysWindow&) = delete;
  PhysWindow& operator=(const PhysWindow&) = delete;

  // Opens /dev/mem read-write with O_SYNC. Returns the handle (> 0), or -1
  // with errno set.
  int open();
  // Maps `length` bytes at physical address `phys`, shared, read-write.
  // Returns 0, or -1 with errno set.
  int map(uint32_t phys, size_t length);
  void unmap();
  void close();
  bool is_open() const;
  bool is_mapped() const;
  // Single 32-bit load and store at a byte offset inside the mapping.
  uint32_t read32(size_t offset);
  void write32(size_t offset, uint32_t value);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

#endif  // UPDATE_PLATFORM_PLATFORM_H_
