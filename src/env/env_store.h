// The boot loader's redundant environment on flash: two copies on
// "/dev/mtd1" and "/dev/mtd2", each a CRC-32, a flag byte and the data area
// of variable strings. An EnvStore loads the current copy into a working
// copy in memory, which it owns until it is destroyed or loaded again;
// saving rewrites both copies, the other one first.
#ifndef UPDATE_ENV_ENV_STORE_H_
#define UPDATE_ENV_ENV_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

constexpr uint32_t kEnvSize = 0x40000;       // bytes of one copy
constexpr uint32_t kEnvEraseSize = 0x80000;  // configured erase-block size
constexpr uint32_t kEnvDataSize = kEnvSize - 5;

class EnvStore {
 public:
  // Layout of one copy: le32 CRC of the data area, flag byte, data area.
  static constexpr size_t kFlagOffset = 4;
  static constexpr size_t kDataOffset = 5;

  enum class LoadStatus {
    kError,    // no working copy (the reason has been printed)
    kSuccess,  // the current copy is the working copy
    kDefault,  // neither copy was valid: the built-in default environment
  };

  // Reads both copies and takes the current one (or the default
  // environment) as the working copy. Any earlier working copy is dropped.
  LoadStatus Load();

  // The working copy's data area (kEnvDataSize bytes), or nullptr before a
  // successful load.
  unsigned char* data() { return work_ ? work_.get() + kDataOffset : nullptr; }
  const unsigned char* data() const {
    return work_ ? work_.get() + kDataOffset : nullptr;
  }

  // Saving is OpenForWrite, Write, Close. OpenForWrite opens both copies'
  // devices; false (the reason printed) when either cannot be opened.
  bool OpenForWrite();
  // Stores the data area's CRC and writes the working copy to the other
  // copy, then to the current one; the current one is not touched when the
  // other one held a valid environment and fails. 0 or -1 (a copy failed;
  // at least one valid copy holds the previous or the new values, and the
  // next save starts from the copy the boot loader takes).
  int Write();
  // Closes what OpenForWrite opened. 0, or -1 on an I/O error.
  int Close();

 private:
  using Buffer = std::unique_ptr<unsigned char[]>;
  enum class FlagScheme { kBoolean, kIncremental };

  struct Device {
    const char* path;
    uint32_t offset = 0;                  // bytes from the device's start
    uint32_t erase_size = kEnvEraseSize;  // configured, not the device's
    uint32_t sectors = 1;                 // erase blocks the copy may use
    uint8_t type = 0;                     // MTD type, learnt when read
  };

  int ReadCopy(int copy, unsigned char* dest);
  int64_t RangeRead(int copy, platform::Mtd& mtd, unsigned char* dest,
                    size_t count, uint64_t offset);
  int64_t RangeWrite(int copy, platform::Mtd& mtd, const unsigned char* src,
                     size_t count, uint64_t offset);
  int WriteCopy(int copy, uint8_t flag);
  int MarkObsolete();

  Device devices_[2] = {{"/dev/mtd1"}, {"/dev/mtd2"}};
  Buffer work_;                     // the working copy: CRC, flag, data area
  int current_ = 0;                 // the current copy, 0 or 1
  bool valid_[2] = {false, false};  // which copies hold a valid environment
  FlagScheme scheme_ = FlagScheme::kIncremental;
  platform::Mtd open_[2];  // between OpenForWrite and Close
};

#endif  // UPDATE_ENV_ENV_STORE_H_
