// The least work any correct install of an image's kernel and file system
// must do on a simulated camera, done as fast as plain file I/O allows: the
// yardstick the install's time is measured against (scripts/bench.sh).
//
//   install_floor [--signed] IMAGE KER_DEV FS_DEV ENV_DEV
//
// The devices are the raw files of the simulated partitions under a device
// root (dev/mtdN). In order: read each component and check its CRC-32,
// erase both target partitions (fill them with 0xFF), write the components,
// read them back with a CRC-32, then save the environment the cheapest way
// its layout allows: erase one copy's 512 KiB unit and write its 256 KiB
// once. All data move in 1 MiB pieces. With --signed, the least a signed
// install adds: each component's SHA-256 (the signed digest) is also taken
// where its CRC-32 is, before anything is written (the refusal of a changed
// image must leave the device untouched) and on the read-back (what the
// flash holds must be what was signed).
#include <fcntl.h>
#include <sodium/crypto_hash_sha256.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/crc32.h"
#include "common/unique_fd.h"
#include "image/upfw_image.h"

namespace {

constexpr size_t kPiece = 1 << 20;
constexpr size_t kEnvCopy = 256 * 1024;
constexpr size_t kEnvUnit = 512 * 1024;

struct Buffer {
  std::unique_ptr<unsigned char[]> bytes =
      std::make_unique_for_overwrite<unsigned char[]>(kPiece);
  unsigned char* get() { return bytes.get(); }
};

bool fail(const char* what, const char* path) {
  fprintf(stderr, "install_floor: %s %s\n", what, path);
  return false;
}

// Reads `size` bytes at `offset` and returns their CRC-32 in `*crc`, having
// taken their SHA-256 too when the install is `is_signed`.
bool crc_of(int fd, uint64_t offset, uint64_t size, bool is_signed, Buffer& buf,
            uint32_t* crc) {
  uint32_t c = 0;
  crypto_hash_sha256_state digest;
  crypto_hash_sha256_init(&digest);
  for (uint64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - done));
    if (pread(fd, buf.get(), n, static_cast<off_t>(offset + done)) !=
        static_cast<ssize_t>(n)) {
      return false;
    }
    c = crc32(c, buf.get(), n);
    if (is_signed) crypto_hash_sha256_update(&digest, buf.get(), n);
    done += n;
  }
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&digest, sum);
  *crc = c;
  return true;
}

bool fill_ones(int fd, uint64_t size, Buffer& buf) {
  memset(buf.get(), 0xFF, kPiece);
  for (uint64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - done));
    if (pwrite(fd, buf.get(), n, static_cast<off_t>(done)) !=
        static_cast<ssize_t>(n)) {
      return false;
    }
    done += n;
  }
  return true;
}

bool copy(int from, uint64_t offset, uint64_t size, int to, Buffer& buf) {
  for (uint64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - done));
    if (pread(from, buf.get(), n, static_cast<off_t>(offset + done)) !=
            static_cast<ssize_t>(n) ||
        pwrite(to, buf.get(), n, static_cast<off_t>(done)) !=
            static_cast<ssize_t>(n)) {
      return false;
    }
    done += n;
  }
  return true;
}

uint64_t file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool install(const char* image_path, const char* const devs[2],
             const char* env_path, bool is_signed) {
  Buffer buf;
  UniqueFd image(open(image_path, O_RDONLY | O_CLOEXEC));
  if (!image.valid() ||
      pread(image.get(), buf.get(), kUpfwHeaderSize, 0) != kUpfwHeaderSize) {
    return fail("cannot read", image_path);
  }
  upfw_header header;
  upfw_header_decode(buf.get(), &header);
  const upfw_entry* parts[2] = {&header.entries[kSlotKer],
                                &header.entries[kSlotFs]};

  UniqueFd dev[2];
  for (int i = 0; i < 2; ++i) {
    dev[i] = UniqueFd(open(devs[i], O_RDWR | O_CLOEXEC));
    if (!dev[i].valid()) return fail("cannot open", devs[i]);
  }
  uint32_t crc = 0;
  for (const upfw_entry* e : parts) {
    if (!crc_of(image.get(), e->offset, e->size, is_signed, buf, &crc) ||
        crc != e->crc32)
      return fail("component CRC-32 differs in", image_path);
  }
  for (int i = 0; i < 2; ++i) {
    if (!fill_ones(dev[i].get(), file_size(dev[i].get()), buf))
      return fail("cannot erase", devs[i]);
  }
  for (int i = 0; i < 2; ++i) {
    if (!copy(image.get(), parts[i]->offset, parts[i]->size, dev[i].get(),
              buf)) {
      return fail("cannot write", devs[i]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!crc_of(dev[i].get(), 0, parts[i]->size, is_signed, buf, &crc) ||
        crc != parts[i]->crc32) {
      return fail("read-back CRC-32 differs on", devs[i]);
    }
  }

  // The environment: the working copy comes from flash, goes back once.
  UniqueFd env(open(env_path, O_RDWR | O_CLOEXEC));
  Buffer copy_buf;
  if (!env.valid() || pread(env.get(), copy_buf.get(), kEnvCopy, 0) !=
                          static_cast<ssize_t>(kEnvCopy)) {
    return fail("cannot read", env_path);
  }
  if (!fill_ones(env.get(), kEnvUnit, buf) ||
      pwrite(env.get(), copy_buf.get(), kEnvCopy, 0) !=
          static_cast<ssize_t>(kEnvCopy)) {
    return fail("cannot write", env_path);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool is_signed = argc == 6 && strcmp(argv[1], "--signed") == 0;
  if (is_signed) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    fprintf(stderr,
            "usage: install_floor [--signed] IMAGE KER_DEV FS_DEV ENV_DEV\n");
    return 2;
  }
  const char* devs[2] = {argv[2], argv[3]};
  return install(argv[1], devs, argv[4], is_signed) ? 0 : 1;
}
