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
#include <memory>
#include <new>

#include "common/crc32.h"
#include "common/words.h"
#include "platform/platform.h"

namespace {

struct EnvDevice {
  char path[16];
  uint32_t offset;      // bytes from the start of the MTD device
  uint32_t env_size;    // bytes of the copy
  uint32_t erase_size;  // configured erase-block size (not the device's)
  uint32_t sectors;     // erase blocks the copy may occupy, bad ones included
  uint8_t type;         // MTD type, learnt when the copy is read
};

enum class FlagScheme { kBoolean, kIncremental };

constexpr uint8_t kActiveFlag = 1;
constexpr uint8_t kObsoleteFlag = 0;
constexpr size_t kFlagOffset = 4;
constexpr size_t kDataOffset = 5;

using Buffer = std::unique_ptr<unsigned char[]>;

EnvDevice g_devices[2];
Buffer g_work;      // the working copy: CRC, flag, data area
int g_current = 0;  // the current copy, 0 or 1
FlagScheme g_scheme = FlagScheme::kIncremental;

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

Buffer alloc_copy() {
  Buffer buf(new (std::nothrow) unsigned char[kEnvSize]());
  if (!buf) {
    fprintf(stderr, "Not enough memory for environment (%ld bytes)\n",
            static_cast<long>(kEnvSize));
  }
  return buf;
}

int env_devices_setup() {
  static constexpr const char* kPaths[2] = {"/dev/mtd1", "/dev/mtd2"};
  for (int i = 0; i < 2; ++i) {
    EnvDevice& dev = g_devices[i];
    snprintf(dev.path, sizeof(dev.path), "%s", kPaths[i]);
    dev.offset = 0;
    dev.env_size = kEnvSize;
    dev.erase_size = kEnvEraseSize;
    dev.sectors = 1;
    dev.type = 0;
  }
  for (const EnvDevice& dev : g_devices) {
    if (platform::path_exists(dev.path) != 0) {
      fprintf(stderr, "Cannot access MTD device %s: %s\n", dev.path,
              error_text());
      return -1;
    }
  }
  return 0;
}

// 0 good, positive bad, negative when the device could not answer.
int mtd_block_is_bad(platform::Mtd& mtd, uint8_t type, uint64_t block_start) {
  if (type != platform::kMtdNandFlash) return 0;
  int rc = mtd.get_bad_block(block_start);
  if (rc < 0) perror("Cannot read bad block mark");
  return rc;
}

// Reads `count` bytes from `offset`, skipping bad NAND blocks within the
// copy's erase blocks. Returns `count`, or -1.
int64_t mtd_range_read(int copy, platform::Mtd& mtd, unsigned char* dest,
                       size_t count, uint64_t offset, uint8_t type) {
  const EnvDevice& dev = g_devices[copy];
  uint64_t block_start = round_down(offset, dev.erase_size);
  uint64_t in_block = offset - block_start;
  uint64_t block_len, range_end, read_len;
  if (type == platform::kMtdNandFlash) {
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
    int bad = mtd_block_is_bad(mtd, type, block_start);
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
// over the bytes of those blocks that lie outside the range. Returns the
// bytes processed, or a negative value.
int64_t mtd_range_write(int copy, platform::Mtd& mtd, const unsigned char* src,
                        size_t count, uint64_t offset, uint8_t type) {
  const EnvDevice& dev = g_devices[copy];
  const uint64_t block_len = dev.erase_size;
  const uint64_t range_end = round_down(dev.offset, dev.erase_size) +
                             static_cast<uint64_t>(dev.sectors) * block_len;
  const uint64_t erase_start = round_down(offset, dev.erase_size);
  const uint64_t erase_len = range_end - erase_start;
  uint64_t block_start = erase_start;
  const uint64_t in_block = offset - erase_start;
  const uint64_t write_total =
      (in_block + count + block_len - 1) / block_len * block_len;
  const bool nand = type == platform::kMtdNandFlash;
  const uint64_t unit = nand ? block_len : erase_len;

  // Every unit written must come from a buffer that holds it whole.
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
    int64_t got =
        mtd_range_read(copy, mtd, scratch.get(),
                       static_cast<size_t>(write_total), erase_start, type);
    if (got < 0 || static_cast<uint64_t>(got) != write_total) return -1;
    memcpy(scratch.get() + in_block, src, count);
    data = scratch.get();
  }

  uint64_t done = 0;
  while (done < write_total) {
    int bad = mtd_block_is_bad(mtd, type, block_start);
    if (bad < 0) return bad;
    if (block_start + unit > range_end) {
      fprintf(stderr, "End of range reached, aborting\n");
      return -1;
    }
    if (bad) {
      block_start += block_len;
      continue;
    }
    const uint32_t start32 = static_cast<uint32_t>(block_start);
    const uint32_t unit32 = static_cast<uint32_t>(unit);
    mtd.unlock(start32, unit32);
    if (mtd.erase(start32, unit32) != 0) {
      fprintf(stderr, "MTD erase error on %s: %s\n", dev.path, error_text());
      return -1;
    }
    if (mtd.seek(static_cast<off_t>(block_start), SEEK_SET) == -1) {
      fprintf(stderr, "Seek error on %s: %s\n", dev.path, error_text());
      return -1;
    }
    ssize_t put = mtd.write(data + done, static_cast<size_t>(unit));
    if (put < 0 || static_cast<uint64_t>(put) != unit) {
      fprintf(stderr, "Write error on %s: %s\n", dev.path, error_text());
      return -1;
    }
    mtd.lock(start32, unit32);
    done += nand ? block_len : write_total;
    block_start += block_len;
  }
  return static_cast<int64_t>(done);
}

// Reads the current copy from the open device into the working copy.
int env_copy_read(platform::Mtd& mtd) {
  platform::MtdInfo info;
  if (mtd.get_info(&info) < 0) {
    perror("Cannot get MTD information");
    return -1;
  }
  if (info.type != platform::kMtdNorFlash &&
      info.type != platform::kMtdNandFlash) {
    fprintf(stderr, "Unsupported flash type %u\n",
            static_cast<unsigned>(info.type));
    return -1;
  }
  EnvDevice& dev = g_devices[g_current];
  dev.type = info.type;
  int64_t got = mtd_range_read(g_current, mtd, g_work.get(), kEnvSize,
                               dev.offset, dev.type);
  return got == static_cast<int64_t>(kEnvSize) ? 0 : -1;
}

int env_mark_obsolete(int copy, platform::Mtd& mtd, uint64_t offset) {
  off_t pos = mtd.seek(static_cast<off_t>(offset), SEEK_SET);
  if (pos == -1) {
    fprintf(stderr, "Cannot seek to set the flag on %s \n",
            g_devices[copy].path);
    return static_cast<int>(pos);
  }
  const unsigned char flag = kObsoleteFlag;
  ssize_t rc = mtd.write(&flag, 1);
  if (rc < 0) perror("Could not set obsolete flag");
  return static_cast<int>(rc);
}

// Writes the working copy to `copy` through `target`; `current` is the open
// current copy, whose flag is marked obsolete under the boolean scheme.
int env_copy_write(platform::Mtd& current, platform::Mtd& target, int copy) {
  unsigned char& flag = g_work[kFlagOffset];
  if (g_scheme == FlagScheme::kBoolean) {
    flag = kActiveFlag;
  } else {
    flag = static_cast<unsigned char>(flag + 1);
  }
  const EnvDevice& dev = g_devices[copy];
  int64_t rc = mtd_range_write(copy, target, g_work.get(), kEnvSize, dev.offset,
                               dev.type);
  if (rc < 0) return static_cast<int>(rc);
  if (g_scheme == FlagScheme::kBoolean) {
    env_mark_obsolete(g_current, current,
                      g_devices[g_current].offset + kFlagOffset);
  }
  return 0;
}

int env_read_current() {
  const EnvDevice& dev = g_devices[g_current];
  platform::Mtd mtd;
  if (mtd.open(dev.path, false) < 0) {
    fprintf(stderr, "Can't open %s: %s\n", dev.path, error_text());
    return -1;
  }
  int rc = env_copy_read(mtd);
  if (mtd.close() < 0) {
    fprintf(stderr, "I/O error on %s: %s\n", dev.path, error_text());
    return -1;
  }
  return rc;
}

int env_save() {
  const int other = 1 - g_current;
  const EnvDevice& cur_dev = g_devices[g_current];
  const EnvDevice& tgt_dev = g_devices[other];
  platform::Mtd current;
  if (current.open(cur_dev.path, true) < 0) {
    fprintf(stderr, "Can't open %s: %s\n", cur_dev.path, error_text());
    return -1;
  }
  platform::Mtd target;
  if (target.open(tgt_dev.path, true) < 0) {
    fprintf(stderr, "Can't open %s: %s\n", tgt_dev.path, error_text());
    current.close();
    return -1;
  }
  // The other copy first: while it is erased and written, the current copy
  // still holds the previous environment. Its failure alone does not fail
  // the save.
  env_copy_write(current, target, other);
  int rc = env_copy_write(current, current, g_current);
  if (target.close() < 0) {
    fprintf(stderr, "I/O error on %s: %s\n", tgt_dev.path, error_text());
    rc = -1;
  }
  if (current.close() < 0) {
    fprintf(stderr, "I/O error on %s: %s\n", cur_dev.path, error_text());
    return -1;
  }
  return rc;
}

bool crc_valid(const unsigned char* copy) {
  return crc32(0, copy + kDataOffset, kEnvDataSize) == get_le32(copy);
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

int env_store_load() {
  env_release();
  if (env_devices_setup() != 0) return -1;

  Buffer copy0 = alloc_copy();
  if (!copy0) return -1;
  g_work = std::move(copy0);
  g_current = 0;
  if (env_flash_io(EnvIo::kRead) != 0) {
    env_release();
    return -1;
  }
  copy0 = std::move(g_work);
  const bool valid0 = crc_valid(copy0.get());
  const uint8_t flag0 = copy0[kFlagOffset];

  g_current = 1;
  g_work = alloc_copy();
  if (!g_work || env_flash_io(EnvIo::kRead) != 0) {
    env_release();
    return -1;
  }
  Buffer copy1 = std::move(g_work);

  const uint8_t type0 = g_devices[0].type;
  const uint8_t type1 = g_devices[1].type;
  if (type0 == platform::kMtdNorFlash && type1 == platform::kMtdNorFlash) {
    g_scheme = FlagScheme::kBoolean;
  } else if (type0 == platform::kMtdNandFlash &&
             type1 == platform::kMtdNandFlash) {
    g_scheme = FlagScheme::kIncremental;
  } else {
    fprintf(stderr, "Incompatible flash types!\n");
    env_release();
    return -1;
  }
  const bool valid1 = crc_valid(copy1.get());
  const uint8_t flag1 = copy1[kFlagOffset];

  if (valid0 && !valid1) {
    g_current = 0;
  } else if (!valid0 && valid1) {
    g_current = 1;
  } else if (!valid0 && !valid1) {
    g_current = 0;
    memcpy(copy0.get() + kDataOffset, kDefaultEnv, sizeof(kDefaultEnv));
    fprintf(stderr, "Warning: Bad CRC, using default environment\n");
  } else if (g_scheme == FlagScheme::kBoolean) {
    g_current = choose_boolean(flag0, flag1);
  } else {
    g_current = choose_incremental(flag0, flag1);
  }
  g_work = std::move(g_current == 0 ? copy0 : copy1);
  return 0;
}

uint32_t env_data_size() { return kEnvDataSize; }

int env_flash_io(EnvIo mode) {
  if (!g_work) return -1;
  return mode == EnvIo::kRead ? env_read_current() : env_save();
}

int env_release() {
  g_work.reset();
  return 0;
}

unsigned char* env_data() {
  return g_work ? g_work.get() + kDataOffset : nullptr;
}

void env_set_crc(uint32_t crc) {
  if (g_work) put_le32(g_work.get(), crc);
}
