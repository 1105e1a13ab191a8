// The NAND partition writer and read-back verifier. The writer erases the
// whole partition with the erase utility, then programs the component one
// page at a time, stepping over bad erase blocks; the verifier walks the
// same pages, CRCs exactly the component's bytes and records the partition
// in the boot environment. Neither ever holds more than one page.
#include "update/nand_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/crc32.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kMaxPage = 2048;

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
  void advance() { offset_ += info_.writesize; }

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
// Returns 0, or the operation's code (2, 3, 4) after printing the reason.
int open_partition(platform::Mtd& mtd, const char* dev, bool writable,
                   platform::MtdInfo* info) {
  if (mtd.open(dev, writable) < 0) {
    perror("open flash");
    return 2;
  }
  if (mtd.get_info(info) < 0) {
    perror("MEMGETINFO");
    mtd.close();
    return 3;
  }
  if (!page_geometry_ok(*info)) {
    fprintf(stderr, "Unknown flash (not normal NAND)\n");
    mtd.close();
    return 4;
  }
  return 0;
}

// The writer's page buffer: allocated on first use, kept for the process.
unsigned char* writer_page() {
  static std::unique_ptr<unsigned char[]> page;
  if (!page)
    page = std::make_unique<unsigned char[]>(kMaxPage);  // zero-filled
  else
    memset(page.get(), 0, kMaxPage);
  return page.get();
}

}  // namespace

int nand_flash_write_file(const char* image_path, const update_item& item) {
  platform::Mtd mtd;
  platform::MtdInfo info;
  if (int code = open_partition(mtd, item.dev, true, &info)) return code;

  UniqueFd image(platform::open_file(image_path, O_RDONLY | O_CLOEXEC));
  if (image.get() < 0) {
    fprintf(stderr, "open input file.\n");
    mtd.close();
    return 5;
  }

  uint64_t whole_pages =
      static_cast<uint64_t>(item.size / info.writesize) * info.writesize;
  if (whole_pages > info.size) {
    fprintf(stderr,
            "Image %d bytes, NAND page %d bytes, OOB area %u bytes, device "
            "size %u bytes\n",
            static_cast<int>(item.size), static_cast<int>(info.writesize),
            static_cast<unsigned>(info.oobsize),
            static_cast<unsigned>(info.size));
    image.reset();
    mtd.close();
    fprintf(stderr, "Input file does not fit into device!\n");
    return 7;
  }

  if (platform::flash_erase(item.dev) != 0) {
    fprintf(stderr, "Fail on erase mtd device!\n");
    return 1;
  }

  unsigned char* page = writer_page();
  PageCursor cursor(mtd, info);
  uint64_t image_offset = item.offset;
  uint32_t remaining = item.size;
  while (remaining != 0 && cursor.in_partition()) {
    if (!cursor.skip_bad_blocks()) {
      int saved = errno;
      image.reset();
      mtd.close();
      errno = saved;
      perror("ioctl get bad block");
      return 8;
    }
    uint32_t length = info.writesize;
    if (remaining < info.writesize) {
      length = remaining;
      memset(page + length, 0xFF, info.writesize - length);
    }
    ssize_t got = platform::pread_file(image.get(), page, length,
                                       static_cast<off_t>(image_offset));
    if (got != static_cast<ssize_t>(length)) {
      if (got == 0) {
        fprintf(stderr, "read file return 0 size!\n");
        break;
      }
      image.reset();
      mtd.close();
      fprintf(stderr, "File I/O error on input file.\n");
      return 9;
    }
    ssize_t put =
        mtd.pwrite(page, info.writesize, static_cast<off_t>(cursor.offset()));
    if (put != static_cast<ssize_t>(info.writesize)) {
      image.reset();
      mtd.close();
      fprintf(stderr, "Pwrite file to mtd fail.\n");
      return 10;
    }
    remaining -= length;
    cursor.advance();
    image_offset += info.writesize;
  }

  image.reset();
  mtd.close();
  if (remaining > 0) {
    fprintf(stderr, "Data was only partially written due to error\n");
    return 11;
  }
  platform::sync_all();
  return 0;
}

int nand_flash_verify_file(const update_item& item, uint32_t crc,
                           part_table* table) {
  platform::Mtd mtd;
  platform::MtdInfo info;
  if (int code = open_partition(mtd, item.dev, false, &info)) return code;

  unsigned char page[kMaxPage];
  PageCursor cursor(mtd, info);
  uint32_t remaining = item.size;
  uint32_t sum = 0;
  while (remaining != 0 && cursor.in_partition()) {
    if (!cursor.skip_bad_blocks()) {
      int saved = errno;
      mtd.close();
      errno = saved;
      perror("ioctl get bad block");
      return 8;
    }
    ssize_t got =
        mtd.pread(page, info.writesize, static_cast<off_t>(cursor.offset()));
    if (got != static_cast<ssize_t>(info.writesize)) {
      int saved = got < 0 ? errno : EIO;
      mtd.close();
      errno = saved;
      perror("pread mtd");
      return 12;
    }
    // Only the component's own bytes count: the last page may be partial.
    uint32_t length = remaining < info.writesize ? remaining : info.writesize;
    sum = crc32(sum, page, length);
    remaining -= length;
    cursor.advance();
  }
  mtd.close();
  if (remaining > 0) {
    fprintf(stderr, "Data was only partially read due to error\n");
    return 13;
  }

  printf("image_length = 0x%08x\n", static_cast<unsigned>(item.size));
  printf("image_crc = 0x%08x, 0x%08x\n", static_cast<unsigned>(sum),
         static_cast<unsigned>(crc));
  if (sum != crc) {
    fprintf(stderr, "Check flash data crc failed. \n");
    return 14;
  }

  int index = part_index(item.name);
  if (index < 0) {
    fprintf(stderr, "Not valid image, has write img,but no update env!\n");
    return 15;
  }
  part_record& record = table->records[index];
  record.size = item.size;
  record.version = item.version;
  record.date = item.date;
  if (record.name[0] == '\0') copy_text(record.name, kPartNames[index]);
  if (flprog_set_part_record(record) < 0) {
    fprintf(stderr, "set firmware info  faild!\n");
    return 17;
  }
  return 0;
}
