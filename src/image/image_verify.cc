// Reading component data out of an upgrade image: the CRC-32 check, the range
// copy into a file and the analysis extraction of the command program. All
// component data pass through one chunk buffer of 128 KiB.
#include "image/image_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/crc32.h"
#include "common/fresh_file.h"
#include "common/words.h"
#include "image/image_file.h"
#include "image/image_io.h"
#include "image/upfw_image.h"
#include "platform/platform.h"

namespace {

// Large enough that reading costs few system calls, small enough for the
// camera's memory.
constexpr uint32_t kChunkSize = 128 * 1024;

// The extracted command program: everyone may run it, only its owner may
// change it.
constexpr unsigned kCommandMode = 0755;

void print_entry_details(const upfw_entry& e) {
  printf("%s: \n", e.name);
  printf("offset  = 0x%08X\n", static_cast<unsigned>(e.offset));
  printf("size    = 0x%08X (%d K)\n", static_cast<unsigned>(e.size),
         static_cast<int>(e.size / 1024));
  printf("addr    = 0x%08X\n", static_cast<unsigned>(e.addr));
  printf("flag    = 0x%08X\n", static_cast<unsigned>(e.flag));
  printf("date    = %d/%d/%d\n", date_year(e.date), date_month(e.date),
         date_day(e.date));
  printf("crc32   = 0x%08X\n", static_cast<unsigned>(e.crc32));
  printf("version = %d.%d.%d.%d\n", ver_platform(e.version),
         ver_major(e.version), ver_minor(e.version), ver_build(e.version));
}

// Streams `size` bytes from `offset` of the image through the CRC-32.
// Returns 0 with the CRC in `*crc`, or -1 after printing the reason.
int component_crc(int fd, uint32_t offset, uint32_t size, uint32_t* crc) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    perror("lseek output imager");
    return -1;
  }
  auto chunk = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
  uint32_t value = 0;
  uint32_t count = 0;
  while (count < size) {
    uint32_t want = std::min(kChunkSize, size - count);
    if (read_full(fd, chunk.get(), want) != static_cast<ssize_t>(want)) {
      perror("read output imager");
      return -1;
    }
    value = crc32(value, chunk.get(), want);
    count += want;
  }
  *crc = value;
  return 0;
}

// Copies `length` bytes from `offset` of the image to `out_fd`, stopping
// early at the end of the image. With a `signed_digest` every byte of the
// range must be there and be the signed one. Returns 0, or -1 after printing
// the reason.
int copy_range(int image_fd, int out_fd, uint32_t offset, uint32_t length,
               const SigDigest* signed_digest) {
  if (lseek(image_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    perror("lseek input imager");
    return -1;
  }
  std::optional<ComponentDigest> digest;
  if (signed_digest != nullptr) digest.emplace();
  auto chunk = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
  uint32_t copied = 0;
  while (copied < length) {
    uint32_t want = std::min(kChunkSize, length - copied);
    ssize_t n = read_full(image_fd, chunk.get(), want);
    if (n < 0) {
      perror("read input imager");
      return -1;
    }
    if (n == 0) break;  // the image ends before the range does
    if (write_full(out_fd, chunk.get(), static_cast<size_t>(n)) != 0) {
      perror("write output imager");
      return -1;
    }
    if (digest) digest->update(chunk.get(), static_cast<size_t>(n));
    copied += static_cast<uint32_t>(n);
  }
  if (digest && digest->finish() != *signed_digest) {
    fprintf(stderr, "image changed since its signature was checked\n");
    return -1;
  }
  return 0;
}

}  // namespace

int check_img_crc(const ImageFile& image) {
  for (const upfw_entry& e : image.header.entries) {
    if (!entry_present(e)) continue;
    print_entry_details(e);
    uint32_t crc = 0;
    if (component_crc(image.fd.get(), e.offset, e.size, &crc) != 0) return -1;
    if (crc != e.crc32) {
      fprintf(stderr, "check_img_crc %s failed\n", e.name);
      return -1;
    }
  }
  return 0;
}

int read_checked_component(const ImageFile& image, const upfw_entry& e,
                           uint32_t limit, std::vector<unsigned char>* data) {
  if (e.size > limit) {
    fprintf(stderr, "Component %s of %u bytes is larger than %u bytes\n",
            e.name, static_cast<unsigned>(e.size),
            static_cast<unsigned>(limit));
    return -1;
  }
  data->resize(e.size);
  if (pread_full(image.fd.get(), data->data(), data->size(),
                 static_cast<off_t>(e.offset)) != 0) {
    perror("read output imager");
    return -1;
  }
  if (crc32(0, data->data(), e.size) != e.crc32) {
    fprintf(stderr, "check_img_crc %s failed\n", e.name);
    return -1;
  }
  return 0;
}

int image_range_copy(int image_fd, const char* dest, uint32_t offset,
                     uint32_t length, const SigDigest* signed_digest) {
  // The destinations live in shared directories: created fresh, never
  // through what another user put in their place. Signed bytes go to a
  // fresh file beside the destination that takes its name only once they
  // are known to be the signed ones.
  std::string host = platform::host_path(dest);
  std::string target = host;
  if (signed_digest != nullptr) target += ".part";
  UniqueFd out(create_fresh_file(target.c_str(), 0644));
  if (!out.valid()) {
    perror("open output imager");
    return -1;
  }
  int result = copy_range(image_fd, out.get(), offset, length, signed_digest);
  out.reset();
  if (signed_digest == nullptr) return result;
  if (result == 0 && rename(target.c_str(), host.c_str()) == 0) return 0;
  if (result == 0) perror("rename output imager");
  unlink(target.c_str());
  return -1;
}

int image_analysis_extract(const ImageFile& image) {
  printf("==============name %s=\n", image.name.c_str());
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    const upfw_entry& e = image.header.entries[slot];
    const char* dest = nullptr;
    bool executable = false;
    if (entry_present(e) &&
        strcmp(e.name, kUpfwSlotTable[kSlotCmd].name) == 0) {
      dest = kUpfwSlotTable[kSlotCmd].extract_path;
      executable = true;
    }
    if (dest == nullptr) continue;
    printf("Create file: %s \n", dest);
    if (image_range_copy(image.fd.get(), dest, e.offset, e.size,
                         image.signed_digest(slot)) != 0) {
      fprintf(stderr, "write %s faild\n", dest);
      return -1;
    }
    if (executable) platform::set_file_mode(dest, kCommandMode);
  }
  return 0;
}
