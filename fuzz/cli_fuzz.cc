// Fuzzes the command line: the input split at NUL bytes is the argument
// vector after the program name, run in-process against a small simulated
// camera that is put back as it was before every input. After any command
// line the boot loader must still find a valid environment.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "main/run.h"

namespace {

constexpr size_t kMaxArgs = 16;

// Paths that lead out of the fuzz directories (a terminal, a pipe, an
// endless device) would only make the run wait; they are no input of ours.
bool leaves_sandbox(const std::string& arg) {
  return (!arg.empty() && arg[0] == '/') || arg.find("..") != std::string::npos;
}

const fuzz::Snapshot& device_state() {
  static const fuzz::Snapshot snapshot(
      {"/dev/mtd1", "/dev/mtd2", "/proc/cmdline", "/var/log/sim-events"});
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::device_root();
  device_state();
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzz::split_nul(data, size, kMaxArgs);
  for (const std::string& a : args)
    if (leaves_sandbox(a)) return -1;  // not added to the corpus

  device_state().restore();
  fuzz::remove_file("/mnt/nand/upfw.log");
  fuzz::remove_file("/dev/shm/update");

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("update");
  for (std::string& a : args) storage.push_back(a.c_str());  // cut at a NUL
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  {
    fuzz::QuietStderr quiet;
    update_main(static_cast<int>(argv.size() - 1), argv.data());
  }
  if (!fuzz::boot_env_loads())
    fuzz::fail("the boot loader finds no valid environment");
  return 0;
}
