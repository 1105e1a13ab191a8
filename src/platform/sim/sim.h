// The simulated camera: hooks for tests and host tools into the simulated
// platform backend. The device root is the directory that stands for the
// camera's "/"; its files are plain text or raw bytes (described in the
// README).
#ifndef UPDATE_PLATFORM_SIM_SIM_H_
#define UPDATE_PLATFORM_SIM_SIM_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::sim {

// Uses this directory as the device root (init() takes $UPDATE_SIM_ROOT).
void set_root(const std::string& root);
const std::string& root();

// Total simulated sleep in microseconds; sleeps are counted, never slept.
uint64_t slept_us();

// Handles and mappings open right now, for leak checks.
int open_mem_handles();
int live_mappings();
int open_i2c_handles();

void reset_counters();

// Power cuts. Flash-modifying operations (the erase of one erase block, the
// program of one NAND page, one NOR write call) are counted from 1; the
// operation numbered `op` is torn (part of it applied, chosen from `seed`)
// and the process then ends with kPowerCutStatus, as if the power had gone.
// 0 never cuts. The program takes both from UPDATE_SIM_POWER_CUT and
// UPDATE_SIM_SEED at init().
constexpr int kPowerCutStatus = 137;
void set_power_cut(uint64_t op, uint64_t seed);
// Logs every flash operation ("flash op N: ...") to the event log.
void set_count_ops(bool on);
// Flash-modifying operations so far, and setting that count back to 0.
uint64_t flash_ops();
void reset_flash_ops();

// A rewrite of the image while the tool runs: when flash operation `op`
// begins, the file `image` (a host path) gets the bytes of the file `from`,
// written in place. 0 never rewrites. The program takes it from
// UPDATE_SIM_REWRITE_IMAGE=N:FILE:IMAGE at init().
void set_image_rewrite(uint64_t op, const std::string& from,
                       const std::string& image);

// Injected I/O errors. Each kind of call is counted from 1 per process; a
// fault makes the call numbered `nth` of its kind fail with `err` (the call
// returns -1 with errno set, having done what the kernel would have done
// before the failure), and with `sticky` every later call of that kind too.
//   kErase      one erase block of Mtd::erase (also inside flash_erase)
//   kProgram    one NAND page of a write, or one NOR write call
//   kRead       one Mtd::pread or Mtd::read call
//   kBadBlock   one Mtd::get_bad_block call
//   kImageRead  one read_file or pread_file call (the image)
//   kFileWrite  one write_file call (files the program writes)
//   kFileOpen   one open_file call (the image, hint files, written files)
// The program takes its fault from UPDATE_SIM_FAIL=KIND:N:ERRNO[:sticky] and
// with UPDATE_SIM_COUNT_CALLS=1 ends the event log with the count of every
// kind ("calls erase=3 program=120 ...").
enum class Fault {
  kErase,
  kProgram,
  kRead,
  kBadBlock,
  kImageRead,
  kFileWrite,
  kFileOpen
};
constexpr int kFaultKinds = 7;
// "erase", "program", "read", "badblock", "image-read", "file-write",
// "file-open": the names UPDATE_SIM_FAIL and the event log use.
const char* fault_name(Fault kind);

struct FaultSpec {
  Fault kind = Fault::kErase;
  uint64_t nth = 0;  // 0: no fault
  int err = 0;
  bool sticky = false;
};
// Parses "KIND:N:ERRNO[:sticky]"; ERRNO is a number or a name such as EIO.
// False when the text is malformed, N is 0 or ERRNO is 0.
bool parse_fault(std::string_view text, FaultSpec* spec);
// Arms one fault (one per kind; a later one for the same kind replaces it).
void set_fault(const FaultSpec& spec);
void clear_faults();
// Calls of `kind` so far, and setting every kind's count back to 0.
uint64_t fault_calls(Fault kind);
void reset_fault_calls();

}  // namespace platform::sim

#endif  // UPDATE_PLATFORM_SIM_SIM_H_
