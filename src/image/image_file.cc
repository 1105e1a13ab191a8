// Opening the upgrade image once for a run: see image_file.h.
#include "image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "image/image_io.h"
#include "platform/platform.h"

bool ImageFile::Open(const char* path, const char* image_name) {
  name = image_name;
  raw.fill(0);
  header = upfw_header{};
  verdict = SigVerdict{};
  why.clear();
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise.
  UniqueFd file(platform::open_file(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    why = strerror(errno);
    perror("open output imager");
    return false;
  }
  struct stat st;
  if (fstat(file.get(), &st) < 0) {
    why = strerror(errno);
    perror("fstat output imager");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    fprintf(stderr, "\"%s\" is not a regular file, refused\n", name.c_str());
    return false;
  }
  if (st.st_size < kUpfwHeaderSize) {
    why = "too short";
    fprintf(stderr, "Bad size: \"%s\" is no valid image\n", name.c_str());
    return false;
  }
  if (read_full(file.get(), raw.data(), raw.size()) !=
      static_cast<ssize_t>(raw.size())) {
    why = "cannot read the header";
    perror("read output imager");
    return false;
  }
  upfw_header_decode(raw.data(), &header);
  fd = std::move(file);
  return true;
}

const SigDigest* ImageFile::signed_digest(int slot) const {
  if (verdict.state != SigState::kValid) return nullptr;
  // A valid check names every present slot; one it does not name can match
  // nothing.
  static const SigDigest kNone{};
  const std::optional<SigDigest>& d = verdict.digests[slot];
  return d ? &*d : &kNone;
}
