#include "lib/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace simdev {

namespace {

bool fail(const std::string& path, std::string* err) {
  if (err) *err = path + ": " + strerror(errno);
  return false;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool read_whole(const std::string& path, std::string* out, std::string* err) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(path, err);
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path, err);
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

static bool write_mode(const std::string& path, const std::string& data,
                       int flags, std::string* err) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644));
  if (!fd.ok()) return fail(path, err);
  if (!write_all(fd.get(), data.data(), data.size())) return fail(path, err);
  return true;
}

bool write_whole(const std::string& path, const std::string& data,
                 std::string* err) {
  return write_mode(path, data, O_TRUNC, err);
}

bool append_to(const std::string& path, const std::string& data,
               std::string* err) {
  return write_mode(path, data, O_APPEND, err);
}

bool make_dirs(const std::string& path, std::string* err) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(dir, err);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(path, err);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return fail(path, err);
  }
  return true;
}

bool fill_file(const std::string& path, uint64_t size, uint8_t fill,
               std::string* err) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) return fail(path, err);
  std::vector<char> block(64 * 1024, static_cast<char>(fill));
  while (size > 0) {
    size_t n = size < block.size() ? static_cast<size_t>(size) : block.size();
    if (!write_all(fd.get(), block.data(), n)) return fail(path, err);
    size -= n;
  }
  return true;
}

bool read_at(const std::string& path, void* buf, size_t count, off_t offset,
             std::string* err) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(path, err);
  auto* p = static_cast<char*>(buf);
  while (count > 0) {
    ssize_t n = ::pread(fd.get(), p, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path, err);
    if (n == 0) {
      if (err) *err = path + ": unexpected end of file";
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool write_at(const std::string& path, const void* buf, size_t count,
              off_t offset, std::string* err) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(path, err);
  const auto* p = static_cast<const char*>(buf);
  while (count > 0) {
    ssize_t n = ::pwrite(fd.get(), p, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(path, err);
    p += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace simdev
