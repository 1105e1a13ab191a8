// The NAND partition writer and read-back verifier. The writer counts the
// partition's good blocks (a component they cannot hold erases nothing),
// erases the whole partition with the erase utility, then programs the
// component one page at a time, stepping over bad erase blocks; the verifier
// walks the same pages and CRCs exactly the component's bytes; the caller
// then records the partition in the boot environment. Both move data in
// pieces of at most one erase block (128 KiB at most); only the boot loader,
// which is small, is handed to the writer whole, from memory. For a signed
// image the writer checks held bytes against the signed digest before the
// erase; streamed bytes are judged by the verifier, which digests what it
// reads back from the flash.
#include "update/nand_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "common/crc32.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

// The largest piece read at once, from the image or from the flash: whole
// pages of every accepted size.
constexpr uint32_t kMaxChunk = 128 * 1024;

// Page and out-of-band sizes of the NAND chips we know how to program. An
// erase block must hold whole pages (a device that reports none is no NAND
// we can walk).
bool page_geometry_ok(const platform::MtdInfo& info) {
  static constexpr struct {
    uint32_t writesize, oobsize;
  } kAccepted[] = {{512, 16}, {256, 8}, {2048, 64}, {2048, 128}};
  if (info.erasesize == 0 || info.erasesize % info.writesize != 0) return false;
  for (const auto& g : kAccepted)
    if (info.writesize == g.writesize && info.oobsize == g.oobsize) return true;
  return false;
}

// Walks a partition page by page, skipping bad erase blocks. Each erase
// block is asked about once, when the offset first enters it.
class PageCursor {
 public:
  PageCursor(platform::Mtd& mtd, const platform::MtdInfo& info)
      : mtd_(mtd), info_(info) {}

  uint64_t offset() const { return offset_; }
  bool in_partition() const { return offset_ < info_.size; }
  // Bytes from the offset to the end of its erase block.
  uint64_t to_block_end() const {
    return info_.erasesize - offset_ % info_.erasesize;
  }
  void advance(uint64_t bytes) { offset_ += bytes; }

  // Moves past bad blocks. Returns false (errno set) when the bad-block
  // query fails; the caller reports it.
  bool skip_bad_blocks() {
    for (;;) {
      uint64_t block = offset_ - offset_ % info_.erasesize;
      if (have_checked_ && block == checked_) return true;
      have_checked_ = true;
      checked_ = block;
      int r = mtd_.get_bad_block(block);
      if (r < 0) return false;
      if (r > 0) {
        fprintf(stderr,
                "Bad block at %x, %u block(s) from %x will be skipped\n",
                static_cast<unsigned>(block), 1u, static_cast<unsigned>(block));
        offset_ = block + info_.erasesize;
      }
    }
  }

 private:
  platform::Mtd& mtd_;
  const platform::MtdInfo& info_;
  uint64_t offset_ = 0;
  uint64_t checked_ = 0;
  bool have_checked_ = false;
};

// Opens the partition and checks that it is a NAND we can program.
// Returns kNandOk, or the operation's code after printing the reason.
int open_partition(platform::Mtd& mtd, const char* dev, bool writable,
                   platform::MtdInfo* info) {
  if (mtd.open(dev, writable) < 0) {
    perror("open flash");
    return kNandOpenFailed;
  }
  if (mtd.get_info(info) < 0) {
    perror("MEMGETINFO");
    mtd.close();
    return kNandInfoFailed;
  }
  if (!page_geometry_ok(*info)) {
    fprintf(stderr, "Unknown flash (not normal NAND)\n");
    mtd.close();
    return kNandUnknownFlash;
  }
  return 0;
}

// Bytes moved at once on this partition: one erase block, at most kMaxChunk.
uint32_t chunk_size(const platform::MtdInfo& info) {
  return std::min(info.erasesize, kMaxChunk);
}

// Where the writer takes the component from: the open image, or the
// component's bytes in memory (`held`, when `fd` is -1).
struct ComponentSource {
  int fd = -1;
  std::span<const unsigned char> held;
};

// The component as the writer consumes it: read from its source a chunk of
// whole pages at a time, handed out a page at a time.
class ComponentPages {
 public:
  ComponentPages(ComponentSource source, uint64_t offset, uint32_t size,
                 uint32_t chunk)
      : source_(source),
        begin_(offset),
        end_(offset + size),
        capacity_(chunk),
        buf_(std::make_unique_for_overwrite<unsigned char[]>(chunk)) {}

  // Points `*data` at the page that starts at image offset `at` and returns
  // how many of its first `length` bytes the image holds, as a positional
  // read of the image would: `length`, fewer where the image ends early, or
  // -1 with errno set. The page's bytes after the component's end are 0xFF.
  ssize_t page(uint64_t at, uint32_t length, const unsigned char** data) {
    if (!covers(at) && !fill(at)) return -1;
    uint64_t in = at - start_;
    *data = buf_.get() + in;
    if (in >= have_) return 0;
    return static_cast<ssize_t>(std::min<uint64_t>(length, have_ - in));
  }

 private:
  bool covers(uint64_t at) const {
    return filled_ && at >= start_ && at - start_ < span_;
  }
  // Reads the chunk that starts at `at`, up to the component's end.
  bool fill(uint64_t at) {
    filled_ = false;
    start_ = at;
    span_ = std::min<uint64_t>(capacity_, end_ - at);
    have_ = 0;
    if (source_.fd < 0) {
      uint64_t from = at - begin_;
      have_ = std::min<uint64_t>(span_, source_.held.size() - from);
      memcpy(buf_.get(), source_.held.data() + from, have_);
    }
    while (have_ < span_) {
      ssize_t n =
          platform::pread_file(source_.fd, buf_.get() + have_, span_ - have_,
                               static_cast<off_t>(at + have_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      have_ += static_cast<uint64_t>(n);
    }
    memset(buf_.get() + have_, 0xFF, capacity_ - have_);
    filled_ = true;
    return true;
  }

  ComponentSource source_;
  uint64_t begin_;  // image offset where the component begins
  uint64_t end_;    // ... and ends
  uint32_t capacity_;
  std::unique_ptr<unsigned char[]> buf_;
  uint64_t start_ = 0;  // image offset of buf_[0]
  uint64_t span_ = 0;   // bytes of the component the chunk stands for
  uint64_t have_ = 0;   // bytes of them the image held
  bool filled_ = false;
};

// Whether the component's whole pages fit into the partition.
int check_fits(const update_item& item, const platform::MtdInfo& info) {
  uint64_t whole_pages =
      static_cast<uint64_t>(item.size / info.writesize) * info.writesize;
  if (whole_pages <= info.size) return kNandOk;
  fprintf(stderr,
          "Image %d bytes, NAND page %d bytes, OOB area %u bytes, device "
          "size %u bytes\n",
          static_cast<int>(item.size), static_cast<int>(info.writesize),
          static_cast<unsigned>(info.oobsize),
          static_cast<unsigned>(info.size));
  fprintf(stderr, "Input file does not fit into device!\n");
  return kNandTooLarge;
}

// Programs the component from the image one page at a time, the last page
// filled up with 0xFF, stepping over bad blocks. Stops early at the end of
// the image or of the partition; `remaining` is left at the component's
// bytes not written. kNandOk, or the failing step's code (reason printed).
int program_pages(platform::Mtd& mtd, const platform::MtdInfo& info,
                  ComponentSource source, const update_item& item,
                  uint32_t* remaining) {
  ComponentPages pages(source, item.offset, item.size, chunk_size(info));
  PageCursor cursor(mtd, info);
  uint64_t image_offset = item.offset;
  *remaining = item.size;
  while (*remaining != 0 && cursor.in_partition()) {
    if (!cursor.skip_bad_blocks()) {
      perror("ioctl get bad block");
      return kNandBadBlockQuery;
    }
    // The last page may be partial: its tail is 0xFF.
    uint32_t length = std::min(*remaining, info.writesize);
    const unsigned char* page = nullptr;
    ssize_t got = pages.page(image_offset, length, &page);
    if (got != static_cast<ssize_t>(length)) {
      if (got == 0) {
        fprintf(stderr, "read file return 0 size!\n");
        break;
      }
      fprintf(stderr, "File I/O error on input file.\n");
      return kNandImageReadFailed;
    }
    ssize_t put =
        mtd.pwrite(page, info.writesize, static_cast<off_t>(cursor.offset()));
    if (put != static_cast<ssize_t>(info.writesize)) {
      fprintf(stderr, "Pwrite file to mtd fail.\n");
      return kNandProgramFailed;
    }
    *remaining -= length;
    cursor.advance(info.writesize);
    image_offset += info.writesize;
  }
  return kNandOk;
}

// Whether the component's pages fit the partition's good blocks, asked
// before anything is erased. kNandOk, kNandBadBlockQuery or kNandTooLarge
// (reason printed).
int check_fits_good_blocks(platform::Mtd& mtd, const platform::MtdInfo& info,
                           const update_item& item) {
  uint64_t good = 0;
  for (uint64_t block = 0; block + info.erasesize <= info.size;
       block += info.erasesize) {
    int r = mtd.get_bad_block(block);
    if (r < 0) {
      perror("ioctl get bad block");
      return kNandBadBlockQuery;
    }
    if (r == 0) good += info.erasesize;
  }
  uint64_t pages = (uint64_t{item.size} + info.writesize - 1) / info.writesize;
  if (pages * info.writesize <= good) return kNandOk;
  fprintf(stderr,
          "Image %u bytes does not fit the %llu bytes of good blocks of %s, "
          "nothing erased\n",
          static_cast<unsigned>(item.size),
          static_cast<unsigned long long>(good), item.dev);
  return kNandTooLarge;
}

// The signed digest's verdict on the component's bytes, with the reason
// printed on a mismatch.
int check_digest(const SigDigest& got, const SigDigest* signed_digest,
                 const char* where) {
  if (got == *signed_digest) return kNandOk;
  fprintf(stderr, "%s: not the signed component\n", where);
  return kNandDigestMismatch;
}

// Erases the partition and programs the component from `source`, once
// every check that can be made before the erase has passed: with a
// `signed_digest`, the bytes held in memory are the signed ones.
int write_partition(ComponentSource source, const update_item& item,
                    const SigDigest* signed_digest) {
  platform::Mtd mtd;
  platform::MtdInfo info;
  if (int code = open_partition(mtd, item.dev, true, &info)) return code;
  if (int code = check_fits(item, info)) return code;
  if (int code = check_fits_good_blocks(mtd, info, item)) return code;

  if (signed_digest != nullptr) {
    int code = check_digest(sig_digest(source.held.data(), source.held.size()),
                            signed_digest, item.dev);
    if (code != kNandOk) return code;
  }

  if (int code = nand_flash_erase(item)) return code;

  uint32_t remaining = 0;
  int code = program_pages(mtd, info, source, item, &remaining);
  mtd.close();
  if (code != kNandOk) return code;
  if (remaining > 0) {
    fprintf(stderr, "Data was only partially written due to error\n");
    return kNandPartialWrite;
  }
  platform::sync_all();
  return kNandOk;
}

}  // namespace

int nand_flash_write_file(int image_fd, const update_item& item) {
  return write_partition(ComponentSource{image_fd, {}}, item, nullptr);
}

int nand_flash_write_bytes(std::span<const unsigned char> data,
                           const update_item& item,
                           const SigDigest* signed_digest) {
  return write_partition(ComponentSource{-1, data}, item, signed_digest);
}

int nand_flash_verify_file(const update_item& item, uint32_t crc,
                           const SigDigest* signed_digest) {
  platform::Mtd mtd;
  platform::MtdInfo info;
  if (int code = open_partition(mtd, item.dev, false, &info)) return code;

  const uint32_t chunk = chunk_size(info);
  auto data = std::make_unique_for_overwrite<unsigned char[]>(chunk);
  PageCursor cursor(mtd, info);
  uint32_t remaining = item.size;
  uint32_t sum = 0;
  std::optional<ComponentDigest> digest;
  if (signed_digest != nullptr) digest.emplace();
  while (remaining != 0 && cursor.in_partition()) {
    if (!cursor.skip_bad_blocks()) {
      int saved = errno;
      mtd.close();
      errno = saved;
      perror("ioctl get bad block");
      return kNandBadBlockQuery;
    }
    // The component's whole pages up to the end of this good block.
    uint64_t pages_left =
        (uint64_t{remaining} + info.writesize - 1) / info.writesize;
    size_t want = static_cast<size_t>(std::min<uint64_t>(
        {cursor.to_block_end(), pages_left * info.writesize, chunk}));
    ssize_t got =
        mtd.pread(data.get(), want, static_cast<off_t>(cursor.offset()));
    if (got != static_cast<ssize_t>(want)) {
      int saved = got < 0 ? errno : EIO;
      mtd.close();
      errno = saved;
      perror("pread mtd");
      return kNandReadFailed;
    }
    // Only the component's own bytes count: the last page may be partial.
    uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(remaining, want));
    sum = crc32(sum, data.get(), length);
    if (digest) digest->update(data.get(), length);
    remaining -= length;
    cursor.advance(want);
  }
  mtd.close();
  if (remaining > 0) {
    fprintf(stderr, "Data was only partially read due to error\n");
    return kNandPartialRead;
  }

  printf("image_length = 0x%08x\n", static_cast<unsigned>(item.size));
  printf("image_crc = 0x%08x, 0x%08x\n", static_cast<unsigned>(sum),
         static_cast<unsigned>(crc));
  if (digest) {
    int code = check_digest(digest->finish(), signed_digest, item.dev);
    if (code != kNandOk) return code;
  }
  if (sum != crc) {
    fprintf(stderr, "Check flash data crc failed. \n");
    return kNandCrcMismatch;
  }
  return kNandOk;
}

int nand_flash_erase(const update_item& item) {
  if (platform::flash_erase(item.dev) == 0) return kNandOk;
  fprintf(stderr, "Fail on erase mtd device!\n");
  return kNandEraseFailed;
}

int record_partition(EnvStore& env, const update_item& item,
                     part_table* table) {
  int index = part_index(item.name);
  if (index < 0) {
    fprintf(stderr, "Not valid image, has write img,but no update env!\n");
    return kNandUnknownPartition;
  }
  part_record& record = table->records[index];
  record.size = item.size;
  record.version = item.version;
  record.date = item.date;
  if (record.name[0] == '\0') copy_text(record.name, kPartNames[index]);
  if (flprog_set_part_record(env, record) < 0) {
    fprintf(stderr, "set firmware info  faild!\n");
    return kNandRecordFailed;
  }
  return 0;
}
