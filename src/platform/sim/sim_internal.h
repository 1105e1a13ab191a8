// Shared plumbing of the simulated backend: the device root, the event log,
// counters.
#ifndef UPDATE_PLATFORM_SIM_SIM_INTERNAL_H_
#define UPDATE_PLATFORM_SIM_SIM_INTERNAL_H_

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace platform::sim {

// Appends one line to var/log/sim-events under the root.
void log_event(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Parses a decimal or 0x-prefixed hexadecimal number that fills `text`.
std::optional<uint64_t> parse_number(std::string_view text);

// Reads a whole host file. Returns false with errno set on failure.
bool read_host_file(const std::string& path, std::string* out);

// Bookkeeping shared by the device emulations.
struct Counters {
  uint64_t slept_us = 0;
  int mem_handles = 0;
  int mappings = 0;
  int i2c_handles = 0;
};
Counters& counters();

// Power cuts (sim_power.cc). Reads UPDATE_SIM_POWER_CUT, UPDATE_SIM_SEED and
// UPDATE_SIM_COUNT_OPS.
void load_power_settings();
// Reads UPDATE_SIM_REWRITE_IMAGE; false after printing why when malformed.
bool load_rewrite_settings();
// Counts one flash-modifying operation, described by the printf arguments
// ("program /dev/mtd5 page 0x1000"). Returns true when the power fails during
// it: the caller applies part of it, drawing its choices from tear_random(),
// and then calls power_off().
bool flash_op(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A reproducible number below `bound` (0 when `bound` is 0).
uint64_t tear_random(uint64_t bound);
[[noreturn]] void power_off();

enum class Fault;
// Injected faults (sim_fault.cc). Reads UPDATE_SIM_FAIL and
// UPDATE_SIM_COUNT_CALLS; false after printing why when UPDATE_SIM_FAIL is
// malformed.
bool load_fault_settings();
// Counts one call of `kind`, described by the printf arguments for the event
// log. Returns true with errno set when the call must fail.
bool fault_hit(Fault kind, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace platform::sim

#endif  // UPDATE_PLATFORM_SIM_SIM_INTERNAL_H_
