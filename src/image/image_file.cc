// Opening the upgrade image once for a run: see image_file.h.
#include "image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "image/image_io.h"
#include "platform/platform.h"

bool ImageFile::Open(const char* path, const char* image_name) {
  name = image_name;
  raw.fill(0);
  header = upfw_header{};
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise.
  UniqueFd file(platform::open_file(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    perror("open output imager");
    return false;
  }
  struct stat st;
  if (fstat(file.get(), &st) < 0) {
    perror("fstat output imager");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, "\"%s\" is not a regular file, refused\n", name.c_str());
    return false;
  }
  if (st.st_size < kUpfwHeaderSize) {
    fprintf(stderr, "Bad size: \"%s\" is no valid image\n", name.c_str());
    return false;
  }
  if (read_full(file.get(), raw.data(), raw.size()) !=
      static_cast<ssize_t>(raw.size())) {
    perror("read output imager");
    return false;
  }
  upfw_header_decode(raw.data(), &header);
  fd = std::move(file);
  return true;
}
