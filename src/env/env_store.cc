// The boot environment's two redundant copies on flash: choosing the current
// copy at load time and rewriting both copies on every save.
//
// Each copy occupies the first half of one 512 KiB erase block; the second
// half is carried over unchanged by every write (read-modify-write of the
// whole block). All flash access goes through platform::Mtd.
#include "env/env_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/crc32.h"
#include "common/words.h"

namespace {

constexpr uint8_t kActiveFlag = 1;
constexpr uint8_t kObsoleteFlag = 0;

// Used when neither copy holds a valid CRC: three strings, then the empty
// string that ends the list and one more NUL (180 bytes in all).
constexpr char kDefaultEnv[] =
    "bootcmd=bootp; setenv bootargs root=/dev/nfs "
    "nfsroot=${serverip}:${rootpath} "
    "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; "
    "bootm\0"
    "bootdelay=5\0"
    "baudrate=115200\0"
    "\0";
static_assert(sizeof(kDefaultEnv) == 180);

uint64_t round_down(uint64_t value, uint32_t block) {
  return value & ~static_cast<uint64_t>(block - 1);
}

const char* error_text() { return strerror(errno); }

std::unique_ptr<unsigned char[]> alloc_copy() {
  std::unique_ptr<unsigned char[]> buf(
      new (std::nothrow) unsigned char[kEnvSize]());
  if (!buf) {
    fprintf(stderr, "Not enough memory for environment (%ld bytes)\n",
            static_cast<long>(kEnvSize));
  }
  return buf;
}

// 0 good, positive bad, negative when the device could not answer.
int mtd_block_is_bad(platform::Mtd& mtd, uint8_t type, uint64_t block_start) {
  if (type != platform::kMtdNandFlash) return 0;
  int rc = mtd.get_bad_block(block_start);
  if (rc < 0) perror("Cannot read bad block mark");
  return rc;
}

// Erases one unit at `start` and programs it from `data`, unlocked for the
// time it takes. 0, or -1 with the reason printed.
int write_unit(platform::Mtd& mtd, const char* path, uint64_t start,
               uint64_t unit, const unsigned char* data) {
  const uint32_t start32 = static_cast<uint32_t>(start);
  const uint32_t unit32 = static_cast<uint32_t>(unit);
  mtd.unlock(start32, unit32);
  if (mtd.erase(start32, unit32) != 0) {
    fprintf(stderr, "MTD erase error on %s: %s\n", path, error_text());
    return -1;
  }
  if (mtd.seek(static_cast<off_t>(start), SEEK_SET) == -1) {
    fprintf(stderr, "Seek error on %s: %s\n", path, error_text());
    return -1;
  }
  ssize_t put = mtd.write(data, static_cast<size_t>(unit));
  if (put < 0 || static_cast<uint64_t>(put) != unit) {
    fprintf(stderr, "Write error on %s: %s\n", path, error_text());
    return -1;
  }
  mtd.lock(start32, unit32);
  return 0;
}

bool crc_valid(const unsigned char* copy) {
  return crc32(0, copy + EnvStore::kDataOffset, kEnvDataSize) == get_le32(copy);
}

int choose_boolean(uint8_t flag0, uint8_t flag1) {
  if (flag0 == kActiveFlag && flag1 == kObsoleteFlag) return 0;
  if (flag0 == kObsoleteFlag && flag1 == kActiveFlag) return 1;
  if (flag0 == flag1) return 0;
  if (flag0 == 0xFF) return 0;
  if (flag1 == 0xFF) return 1;
  return 0;
}

int choose_incremental(uint8_t flag0, uint8_t flag1) {
  if (flag0 == 0xFF && flag1 == 0) return 1;
  if (flag0 == 0 && flag1 == 0xFF) return 0;
  if (flag1 > flag0) return 1;
  return 0;
}

}  // namespace

// Reads `count` bytes from `offset`, skipping bad NAND blocks within the
// copy's erase blocks. Returns `count`, or -1.
int64_t EnvStore::RangeRead(int copy, platform::Mtd& mtd, unsigned char* dest,
                            size_t count, uint64_t offset) {
  const Device& dev = devices_[copy];
  uint64_t block_start = round_down(offset, dev.erase_size);
  uint64_t in_block = offset - block_start;
  uint64_t block_len, range_end, read_len;
  if (dev.type == platform::kMtdNandFlash) {
    block_len = dev.erase_size;
    range_end = round_down(dev.offset, dev.erase_size) +
                static_cast<uint64_t>(dev.sectors) * dev.erase_size;
    read_len = std::min<uint64_t>(count, block_len - in_block);
  } else {
    block_len = 0;
    range_end = offset + count;
    read_len = count;
  }

  uint64_t done = 0;
  while (done < count) {
    int bad = mtd_block_is_bad(mtd, dev.type, block_start);
    if (bad < 0) return -1;
    if (block_start + in_block + read_len > range_end) {
      fprintf(stderr, "Too few good blocks within range\n");
      return -1;
    }
    if (bad) {
      block_start += block_len;
      continue;
    }
    mtd.seek(static_cast<off_t>(block_start + in_block), SEEK_SET);
    ssize_t got = mtd.read(dest + done, static_cast<size_t>(read_len));
    if (got < 0 || static_cast<uint64_t>(got) != read_len) {
      fprintf(stderr, "Read error on %s: %s\n", dev.path, error_text());
      return -1;
    }
    done += read_len;
    read_len = std::min<uint64_t>(block_len, count - done);
    in_block = 0;
    block_start += block_len;
  }
  return static_cast<int64_t>(done);
}

// Writes `count` bytes at `offset`, erasing whole erase blocks and carrying
// over the bytes of those blocks that lie outside the range: NAND one erase
// block at a time around bad blocks, NOR the whole range at once. Returns
// the bytes processed, or a negative value.
int64_t EnvStore::RangeWrite(int copy, platform::Mtd& mtd,
                             const unsigned char* src, size_t count,
                             uint64_t offset) {
  const Device& dev = devices_[copy];
  const uint64_t block_len = dev.erase_size;
  const uint64_t range_end = round_down(dev.offset, dev.erase_size) +
                             static_cast<uint64_t>(dev.sectors) * block_len;
  const uint64_t erase_start = round_down(offset, dev.erase_size);
  const uint64_t erase_len = range_end - erase_start;
  const uint64_t in_block = offset - erase_start;
  const uint64_t write_total =
      (in_block + count + block_len - 1) / block_len * block_len;
  const bool nand = dev.type == platform::kMtdNandFlash;
  const uint64_t unit = nand ? block_len : erase_len;

  // Every unit written must come from a buffer that holds it whole: the
  // blocks' bytes around the range are read back into a scratch buffer.
  Buffer scratch;
  const unsigned char* data = src;
  if (write_total > count || unit > count) {
    size_t scratch_len = static_cast<size_t>(std::max(erase_len, write_total));
    scratch.reset(new (std::nothrow) unsigned char[scratch_len]);
    if (!scratch) {
      errno = ENOMEM;
      fprintf(stderr, "Cannot malloc %u bytes: %s\n",
              static_cast<unsigned>(erase_len), error_text());
      return -1;
    }
    int64_t got = RangeRead(copy, mtd, scratch.get(),
                            static_cast<size_t>(write_total), erase_start);
    if (got < 0 || static_cast<uint64_t>(got) != write_total) return -1;
    memcpy(scratch.get() + in_block, src, count);
    data = scratch.get();
  }

  uint64_t block_start = erase_start;
  uint64_t done = 0;
  while (done < write_total) {
    int bad = mtd_block_is_bad(mtd, dev.type, block_start);
    if (bad < 0) return bad;
    if (block_start + unit > range_end) {
      fprintf(stderr, "End of range reached, aborting\n");
      return -1;
    }
    if (bad) {
      block_start += block_len;
      continue;
    }
    if (write_unit(mtd, dev.path, block_start, unit, data + done) != 0)
      return -1;
    done += nand ? block_len : write_total;
    block_start += block_len;
  }
  return static_cast<int64_t>(done);
}

// Reads copy `copy` into `dest` (kEnvSize bytes), learning its flash type.
int EnvStore::ReadCopy(int copy, unsigned char* dest) {
  Device& dev = devices_[copy];
  platform::Mtd mtd;
  if (mtd.open(dev.path, false) < 0) {
    fprintf(stderr, "Can't open %s: %s\n", dev.path, error_text());
    return -1;
  }
  int rc = -1;
  platform::MtdInfo info;
  if (mtd.get_info(&info) < 0) {
    perror("Cannot get MTD information");
  } else if (info.type != platform::kMtdNorFlash &&
             info.type != platform::kMtdNandFlash) {
    fprintf(stderr, "Unsupported flash type %u\n",
            static_cast<unsigned>(info.type));
  } else {
    dev.type = info.type;
    int64_t got = RangeRead(copy, mtd, dest, kEnvSize, dev.offset);
    rc = got == static_cast<int64_t>(kEnvSize) ? 0 : -1;
  }
  if (mtd.close() < 0) {
    fprintf(stderr, "I/O error on %s: %s\n", dev.path, error_text());
    return -1;
  }
  return rc;
}

EnvStore::LoadStatus EnvStore::Load() {
  work_.reset();
  for (const Device& dev : devices_) {
    if (platform::path_exists(dev.path) != 0) {
      fprintf(stderr, "Cannot access MTD device %s: %s\n", dev.path,
              error_text());
      return LoadStatus::kError;
    }
  }

  Buffer copies[2];
  for (int i = 0; i < 2; ++i) {
    copies[i] = alloc_copy();
    if (!copies[i] || ReadCopy(i, copies[i].get()) != 0)
      return LoadStatus::kError;
  }

  const uint8_t type0 = devices_[0].type;
  const uint8_t type1 = devices_[1].type;
  if (type0 == platform::kMtdNorFlash && type1 == platform::kMtdNorFlash) {
    scheme_ = FlagScheme::kBoolean;
  } else if (type0 == platform::kMtdNandFlash &&
             type1 == platform::kMtdNandFlash) {
    scheme_ = FlagScheme::kIncremental;
  } else {
    fprintf(stderr, "Incompatible flash types!\n");
    return LoadStatus::kError;
  }

  const bool valid0 = crc_valid(copies[0].get());
  const bool valid1 = crc_valid(copies[1].get());
  const uint8_t flag0 = copies[0][kFlagOffset];
  const uint8_t flag1 = copies[1][kFlagOffset];
  valid_[0] = valid0;
  valid_[1] = valid1;
  LoadStatus status = LoadStatus::kSuccess;
  if (valid0 && !valid1) {
    current_ = 0;
  } else if (!valid0 && valid1) {
    current_ = 1;
  } else if (!valid0 && !valid1) {
    current_ = 0;
    memcpy(copies[0].get() + kDataOffset, kDefaultEnv, sizeof(kDefaultEnv));
    fprintf(stderr, "Warning: Bad CRC, using default environment\n");
    status = LoadStatus::kDefault;
  } else if (scheme_ == FlagScheme::kBoolean) {
    current_ = choose_boolean(flag0, flag1);
  } else {
    current_ = choose_incremental(flag0, flag1);
  }
  work_ = std::move(copies[current_]);
  return status;
}

bool EnvStore::OpenForWrite() {
  if (!work_) return false;
  // The current copy's device first, then the other one's.
  for (int copy : {current_, 1 - current_}) {
    if (open_[copy].open(devices_[copy].path, true) < 0) {
      fprintf(stderr, "Can't open %s: %s\n", devices_[copy].path, error_text());
      open_[current_].close();
      return false;
    }
  }
  return true;
}

// Under the boolean scheme the current copy's flag byte is set obsolete
// once the other copy holds the new values. 0, or -1 with the reason
// printed.
int EnvStore::MarkObsolete() {
  platform::Mtd& mtd = open_[current_];
  const Device& dev = devices_[current_];
  if (mtd.seek(static_cast<off_t>(dev.offset + kFlagOffset), SEEK_SET) == -1) {
    fprintf(stderr, "Cannot seek to set the flag on %s \n", dev.path);
    return -1;
  }
  const unsigned char flag = kObsoleteFlag;
  if (mtd.write(&flag, 1) < 0) {
    perror("Could not set obsolete flag");
    return -1;
  }
  return 0;
}

// Writes the working copy to `copy` with flag byte `flag`.
int EnvStore::WriteCopy(int copy, uint8_t flag) {
  work_[kFlagOffset] = flag;
  int64_t rc = RangeWrite(copy, open_[copy], work_.get(), kEnvSize,
                          devices_[copy].offset);
  valid_[copy] = rc >= 0;
  return rc < 0 ? -1 : 0;
}

// The other copy is written first, as the newer one; the current copy,
// which still holds the previous values, is touched only once the other
// one holds the new values whole. A valid other copy that cannot be
// written ends the save, so that an error that persists costs one copy,
// never both. An other copy that held nothing valid (a bad block under it,
// say) loses nothing when it fails: the current copy then takes the new
// values alone, as it must for the camera to save at all. Afterwards
// current_ is the copy the boot loader takes.
int EnvStore::Write() {
  if (!work_) return -1;
  put_le32(work_.get(), crc32(0, work_.get() + kDataOffset, kEnvDataSize));
  const int other = 1 - current_;
  const bool boolean = scheme_ == FlagScheme::kBoolean;
  const uint8_t flag = work_[kFlagOffset];
  const uint8_t newer = boolean ? kActiveFlag : static_cast<uint8_t>(flag + 1);
  const bool other_held_values = valid_[other];
  if (WriteCopy(other, newer) != 0) {
    work_[kFlagOffset] = flag;
    if (other_held_values) return -1;
    const int rc = WriteCopy(current_, boolean ? kActiveFlag : flag);
    work_[kFlagOffset] = flag;
    return rc;
  }
  if (boolean) {
    // The current copy steps down (its rewrite carries the obsolete flag
    // too, so a failed mark is mended by it).
    MarkObsolete();
    current_ = other;
    const int rc = WriteCopy(1 - other, kObsoleteFlag);
    work_[kFlagOffset] = kActiveFlag;
    return rc;
  }
  // The current copy becomes the newest again; if it fails, the other copy
  // is the one the boot loader takes, and the next save goes on from it.
  if (WriteCopy(current_, static_cast<uint8_t>(flag + 2)) != 0) {
    current_ = other;
    work_[kFlagOffset] = newer;
    return -1;
  }
  return 0;
}

int EnvStore::Close() {
  int rc = 0;
  for (int copy : {1 - current_, current_}) {
    if (open_[copy].is_open() && open_[copy].close() < 0) {
      fprintf(stderr, "I/O error on %s: %s\n", devices_[copy].path,
              error_text());
      rc = -1;
    }
  }
  return rc;
}
