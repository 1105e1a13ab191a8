// Shared pieces of the fuzz targets: one small simulated camera per process,
// the saving and restoring of the files a run may change, and silencing the
// program's own output so that only the fuzzer and sanitizers speak.
#ifndef FUZZ_FUZZ_DEVICE_H_
#define FUZZ_FUZZ_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Creates (once per process) a small simulated camera under $TMPDIR (or
// /tmp), makes it the platform's device root and returns its host path. It
// is removed when the process exits normally.
const std::string& device_root();

// The host path of a camera path on the device.
std::string host(const char* camera_path);

// Writes `data` to the camera path (directories made); aborts on failure.
void put_file(const char* camera_path, std::string_view data);
// Removes the camera path if present.
void remove_file(const char* camera_path);

// The contents of a set of device files, captured once and put back before
// each input so that every input starts from the same device.
class Snapshot {
 public:
  explicit Snapshot(std::vector<std::string> camera_paths);
  void restore() const;

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> data_;
};

// True when the boot loader would load one of the two environment copies
// (no fallback to its built-in default).
bool boot_env_loads();

// Sends standard output to /dev/null for the whole process, and standard
// error for the life of the object; sanitizer reports still reach the real
// standard error.
void silence_stdout();
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
};

// Reports a broken property and aborts, so the fuzzer keeps the input.
[[noreturn]] void fail(const char* what);

// Splits `data` at NUL bytes into at most `max_parts` strings: n NULs give
// n + 1 strings, and the last one keeps the rest, NULs and all.
std::vector<std::string> split_nul(const uint8_t* data, size_t size,
                                   size_t max_parts);

}  // namespace fuzz

#endif  // FUZZ_FUZZ_DEVICE_H_
