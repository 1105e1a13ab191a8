// Small helpers for the plain files of a device root: whole-file reads and
// writes, positioned reads and writes, and directory creation.
#ifndef TOOLS_LIB_HOST_FILE_H_
#define TOOLS_LIB_HOST_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace simdev {

// Owns a file descriptor; closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Each returns false and puts "<path>: <system error>" into `err` on failure.
bool read_whole(const std::string& path, std::string* out, std::string* err);
bool write_whole(const std::string& path, const std::string& data,
                 std::string* err);
bool append_to(const std::string& path, const std::string& data,
               std::string* err);
bool make_dirs(const std::string& path, std::string* err);
// Creates (or truncates) `path` holding `size` bytes of `fill`.
bool fill_file(const std::string& path, uint64_t size, uint8_t fill,
               std::string* err);
// Exactly `count` bytes at `offset`; a short transfer is a failure.
bool read_at(const std::string& path, void* buf, size_t count, off_t offset,
             std::string* err);
bool write_at(const std::string& path, const void* buf, size_t count,
              off_t offset, std::string* err);
// Size of a file, or -1 when it cannot be examined.
int64_t file_size(const std::string& path);

}  // namespace simdev

#endif  // TOOLS_LIB_HOST_FILE_H_
