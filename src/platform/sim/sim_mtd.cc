// Simulated MTD character devices. dev/mtdN holds the raw bytes of device N
// and dev/mtdN.info its geometry and bad blocks. The emulation is as strict
// as the kernel: NAND pages are programmed whole from a page boundary,
// programming only clears bits, erase works on whole good blocks, and reads
// and writes stop at the end of the device. Every change is in the device
// file at once: NAND pages are programmed in place in a mapped window of the
// file, without a read and a write of each page.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace platform {

namespace {
constexpr size_t kChunk = 4096;
// Erased bytes are written from a buffer this large.
constexpr size_t kOnesChunk = 128 * 1024;
// Bytes of the device file mapped at once for page programs (a multiple of
// the system's page size).
constexpr uint64_t kWindow = 128 * 1024;

// Programming keeps old AND new in every cell.
void and_cells(unsigned char* cells, const unsigned char* in, size_t n) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
    uint64_t a, b;
    memcpy(&a, cells + i, sizeof a);
    memcpy(&b, in + i, sizeof b);
    a &= b;
    memcpy(cells + i, &a, sizeof a);
  }
  for (; i < n; ++i) cells[i] &= in[i];
}

bool pread_all(int fd, unsigned char* out, size_t n, uint64_t at) {
  return ::pread(fd, out, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

bool pwrite_all(int fd, const unsigned char* in, size_t n, uint64_t at) {
  return ::pwrite(fd, in, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}
}  // namespace

struct Mtd::Impl {
  UniqueFd fd;
  std::string path;  // the camera path, for messages
  MtdInfo info;
  std::vector<uint32_t> bad;  // indexes of erase blocks marked bad
  bool writable = false;
  off_t pos = 0;
  // The window of the file where the last page was programmed, or none.
  unsigned char* window = nullptr;
  uint64_t window_start = 0;
  size_t window_len = 0;

  ~Impl() { unmap_window(); }
  void unmap_window() {
    if (window != nullptr) munmap(window, window_len);
    window = nullptr;
  }

  bool is_nand() const { return info.type != kMtdNorFlash; }
  bool block_bad(uint64_t offset) const {
    if (!is_nand()) return false;
    uint32_t block = static_cast<uint32_t>(offset / info.erasesize);
    return std::find(bad.begin(), bad.end(), block) != bad.end();
  }
  bool range_has_bad(uint64_t start, uint64_t length) const {
    if (length == 0) return false;
    uint64_t first = start / info.erasesize;
    uint64_t last = (start + length - 1) / info.erasesize;
    for (uint64_t b = first; b <= last; ++b) {
      if (block_bad(b * info.erasesize)) return true;
    }
    return false;
  }
  // Sets `length` bytes at `offset` to 0xFF (erased).
  bool fill_ones(uint64_t offset, uint64_t length) {
    static const std::vector<unsigned char> ones(kOnesChunk, 0xFF);
    for (uint64_t done = 0; done < length;) {
      size_t n =
          static_cast<size_t>(std::min<uint64_t>(ones.size(), length - done));
      if (!pwrite_all(fd.get(), ones.data(), n, offset + done)) return false;
      done += n;
    }
    return true;
  }
  // Programs `length` bytes at `offset`. Programming can only clear bits:
  // the cell keeps old AND new.
  bool program(uint64_t offset, const unsigned char* in, size_t length) {
    std::array<unsigned char, kChunk> buf;
    for (size_t done = 0; done < length;) {
      size_t n = std::min(buf.size(), length - done);
      if (!pread_all(fd.get(), buf.data(), n, offset + done)) return false;
      and_cells(buf.data(), in + done, n);
      if (!pwrite_all(fd.get(), buf.data(), n, offset + done)) return false;
      done += n;
    }
    return true;
  }
  // Programs the NAND page at `page` as program() does, in place in the
  // mapped window of the file that holds it.
  bool program_page(uint64_t page, const unsigned char* in) {
    const size_t n = info.writesize;
    if (window == nullptr || page < window_start ||
        page + n > window_start + window_len) {
      unmap_window();
      uint64_t start = page - page % kWindow;
      size_t len = static_cast<size_t>(std::min(kWindow, info.size - start));
      if (page + n > start + len) return program(page, in, n);
      void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                     static_cast<off_t>(start));
      if (m == MAP_FAILED) return program(page, in, n);
      window = static_cast<unsigned char*>(m);
      window_start = start;
      window_len = len;
    }
    and_cells(window + (page - window_start), in, n);
    return true;
  }
};

namespace {
bool info_error(const std::string& path, const char* what, const char* key) {
  if (key != nullptr) {
    fprintf(stderr, "update-sim: %s.info: %s '%s'\n", path.c_str(), what, key);
  } else {
    fprintf(stderr, "update-sim: %s.info: %s\n", path.c_str(), what);
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Reads dev/mtdN.info for the device at `path` whose raw file holds
// `file_size` bytes. Prints what is wrong and returns false when the file is
// missing or malformed.
bool load_info(const std::string& path, uint64_t file_size, MtdInfo* info,
               std::vector<uint32_t>* bad) {
  std::string text;
  if (!sim::read_host_file(host_path(path.c_str()) + ".info", &text)) {
    return info_error(path, "missing", nullptr);
  }
  std::array<std::optional<uint64_t>, 4> fields;  // type erase write oob
  static constexpr std::array<const char*, 4> kNames = {"type", "erasesize",
                                                        "writesize", "oobsize"};
  std::string_view bad_list;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return info_error(path, "line without '=':", std::string(line).c_str());
    }
    std::string key(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "bad") {
      bad_list = value;
      continue;
    }
    auto it = std::find_if(kNames.begin(), kNames.end(),
                           [&](const char* n) { return key == n; });
    if (it == kNames.end()) return info_error(path, "unknown key", key.c_str());
    std::optional<uint64_t> number = sim::parse_number(value);
    if (!number || *number > UINT32_MAX) {
      return info_error(path, "not a 32-bit number:", key.c_str());
    }
    fields[static_cast<size_t>(it - kNames.begin())] = number;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i]) return info_error(path, "missing key", kNames[i]);
  }
  if (*fields[0] > 255) return info_error(path, "out of range:", "type");
  info->type = static_cast<uint8_t>(*fields[0]);
  info->erasesize = static_cast<uint32_t>(*fields[1]);
  info->writesize = static_cast<uint32_t>(*fields[2]);
  info->oobsize = static_cast<uint32_t>(*fields[3]);
  if (info->erasesize == 0) return info_error(path, "zero", "erasesize");
  if (info->writesize == 0) return info_error(path, "zero", "writesize");
  if (info->erasesize % info->writesize != 0) {
    return info_error(path, "erasesize is not a multiple of", "writesize");
  }
  if (file_size > UINT32_MAX || file_size % info->erasesize != 0) {
    fprintf(stderr,
            "update-sim: %s: size %" PRIu64
            " is not a multiple of erasesize %u (or above 4 GiB)\n",
            path.c_str(), file_size, static_cast<unsigned>(info->erasesize));
    return false;
  }
  info->size = static_cast<uint32_t>(file_size);
  uint32_t blocks = info->size / info->erasesize;
  bad->clear();
  while (!bad_list.empty()) {
    size_t comma = bad_list.find(',');
    std::string_view item = trim(bad_list.substr(0, comma));
    bad_list.remove_prefix(comma == std::string_view::npos ? bad_list.size()
                                                           : comma + 1);
    std::optional<uint64_t> index = sim::parse_number(item);
    if (!index || *index >= blocks) {
      return info_error(path, "bad block index out of range or not a number:",
                        std::string(item).c_str());
    }
    bad->push_back(static_cast<uint32_t>(*index));
  }
  return true;
}

}  // namespace

Mtd::Mtd() = default;
Mtd::~Mtd() = default;

int Mtd::open(const char* path, bool writable) {
  impl_.reset();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->writable = writable;
  std::string host = host_path(path);
  impl->fd = UniqueFd(
      ::open(host.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
  if (!impl->fd.valid()) return -1;
  struct stat st;
  if (fstat(impl->fd.get(), &st) != 0) return -1;
  if (!load_info(impl->path, static_cast<uint64_t>(st.st_size), &impl->info,
                 &impl->bad)) {
    errno = EIO;
    return -1;
  }
  impl_ = std::move(impl);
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
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  *info = impl_->info;
  return 0;
}

int Mtd::get_bad_block(uint64_t offset) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  if (offset >= impl_->info.size) {
    errno = EINVAL;
    return -1;
  }
  if (sim::fault_hit(sim::Fault::kBadBlock, "%s 0x%" PRIx64,
                     impl_->path.c_str(), offset)) {
    return -1;
  }
  return impl_->block_bad(offset) ? 1 : 0;
}

// The simulated chips have no lock bits; like nandsim the requests are
// refused.
int Mtd::unlock(uint32_t, uint32_t) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  errno = impl_->writable ? EOPNOTSUPP : EPERM;
  return -1;
}

int Mtd::lock(uint32_t start, uint32_t length) { return unlock(start, length); }

int Mtd::erase(uint32_t start, uint32_t length) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  if (!impl_->writable) {
    errno = EPERM;
    return -1;
  }
  const MtdInfo& info = impl_->info;
  if (start >= info.size || length > info.size - start ||
      start % info.erasesize != 0 || length % info.erasesize != 0) {
    errno = EINVAL;
    return -1;
  }
  // Like the kernel: the blocks are erased in order and the first bad one
  // ends the erase with EIO, the blocks before it already erased.
  for (uint64_t block = start; block < uint64_t{start} + length;
       block += info.erasesize) {
    if (impl_->block_bad(block)) {
      errno = EIO;
      return -1;
    }
    if (sim::fault_hit(sim::Fault::kErase, "%s block 0x%" PRIx64,
                       impl_->path.c_str(), block)) {
      return -1;
    }
    if (sim::flash_op("erase %s block 0x%" PRIx64, impl_->path.c_str(),
                      block)) {
      // Power fails during the erase: some parts of the block are erased,
      // the others keep what they held.
      uint32_t unit =
          impl_->is_nand() ? info.writesize : std::max(1u, info.erasesize / 16);
      for (uint64_t at = block; at < block + info.erasesize; at += unit) {
        if (sim::tear_random(2) != 0) impl_->fill_ones(at, unit);
      }
      sim::power_off();
    }
    if (!impl_->fill_ones(block, info.erasesize)) {
      errno = EIO;
      return -1;
    }
  }
  return 0;
}

off_t Mtd::seek(off_t offset, int whence) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  off_t base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = impl_->pos;
      break;
    case SEEK_END:
      base = static_cast<off_t>(impl_->info.size);
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  off_t target = base + offset;
  if (target < 0 || target > static_cast<off_t>(impl_->info.size)) {
    errno = EINVAL;
    return -1;
  }
  impl_->pos = target;
  return target;
}

ssize_t Mtd::read(void* buf, size_t count) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  ssize_t n = pread(buf, count, impl_->pos);
  if (n > 0) impl_->pos += n;
  return n;
}

ssize_t Mtd::write(const void* buf, size_t count) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  ssize_t n = pwrite(buf, count, impl_->pos);
  if (n > 0) impl_->pos += n;
  return n;
}

ssize_t Mtd::pread(void* buf, size_t count, off_t offset) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  uint64_t size = impl_->info.size;
  uint64_t off = static_cast<uint64_t>(offset);
  if (sim::fault_hit(sim::Fault::kRead, "%s 0x%" PRIx64 " +%zu",
                     impl_->path.c_str(), off, count)) {
    return -1;
  }
  if (off >= size) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(count, size - off));
  size_t got = 0;
  auto* out = static_cast<unsigned char*>(buf);
  while (got < want) {
    ssize_t n = ::pread(impl_->fd.get(), out + got, want - got,
                        static_cast<off_t>(off + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno = EIO;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

ssize_t Mtd::pwrite(const void* buf, size_t count, off_t offset) {
  if (!impl_) {
    errno = EBADF;
    return -1;
  }
  if (!impl_->writable) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  const MtdInfo& info = impl_->info;
  uint64_t off = static_cast<uint64_t>(offset);
  if (off >= info.size) {
    errno = ENOSPC;
    return -1;
  }
  size_t len = static_cast<size_t>(std::min<uint64_t>(count, info.size - off));
  if (len == 0) return 0;
  if (info.type == kMtdNandFlash &&
      (off % info.writesize != 0 || len % info.writesize != 0)) {
    errno = EINVAL;
    return -1;
  }
  if (impl_->range_has_bad(off, len)) {
    errno = EIO;
    return -1;
  }
  const auto* in = static_cast<const unsigned char*>(buf);
  if (info.type != kMtdNandFlash) {
    // NOR: one write call is one operation.
    if (sim::fault_hit(sim::Fault::kProgram, "%s 0x%" PRIx64 " +%zu",
                       impl_->path.c_str(), off, len)) {
      return -1;
    }
    if (sim::flash_op("write %s 0x%" PRIx64 " +%zu", impl_->path.c_str(), off,
                      len)) {
      impl_->program(off, in, static_cast<size_t>(sim::tear_random(len)));
      sim::power_off();
    }
    if (!impl_->program(off, in, len)) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(len);
  }
  for (size_t done = 0; done < len; done += info.writesize) {
    uint64_t page = off + done;
    if (sim::fault_hit(sim::Fault::kProgram, "%s page 0x%" PRIx64,
                       impl_->path.c_str(), page)) {
      return -1;
    }
    if (sim::flash_op("program %s page 0x%" PRIx64, impl_->path.c_str(),
                      page)) {
      // Power fails during the program: the first bytes of the page took.
      impl_->program(page, in + done,
                     static_cast<size_t>(sim::tear_random(info.writesize)));
      sim::power_off();
    }
    if (!impl_->program_page(page, in + done)) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<ssize_t>(len);
}

// What "/usr/sbin/flash_erase <dev> 0 0" does: erase every good block of the
// device and step over the bad ones.
int flash_erase(const char* dev) {
  fflush(stdout);
  sim::log_event("/usr/sbin/flash_erase %s 0 0", dev);
  Mtd mtd;
  MtdInfo info;
  if (mtd.open(dev, true) != 0 || mtd.get_info(&info) != 0) {
    fprintf(stderr, "flash_erase: error!: %s\n           error %d (%s)\n", dev,
            errno, strerror(errno));
    return 1;
  }
  for (uint64_t at = 0; at < info.size; at += info.erasesize) {
    int bad = mtd.get_bad_block(at);
    if (bad == 1) continue;
    if (bad < 0 || mtd.erase(static_cast<uint32_t>(at), info.erasesize) != 0) {
      fprintf(stderr, "flash_erase: error!: %s: MEMERASE at 0x%08" PRIx64 "\n",
              dev, at);
      return 1;
    }
  }
  return 0;
}

}  // namespace platform
