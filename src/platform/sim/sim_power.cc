// Power cuts on the simulated flash. Every flash-modifying operation is
// counted: the erase of one erase block, the program of one NAND page, one
// NOR write call. With UPDATE_SIM_POWER_CUT=N the N-th of them is the last:
// the device emulation applies part of it (chosen reproducibly from
// UPDATE_SIM_SEED and N) and the process ends at once, as if the power had
// gone. With UPDATE_SIM_COUNT_OPS=1 every operation is logged and the
// event log ends with "flash ops N", the count of an uninterrupted run.
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace platform::sim {
namespace {

struct PowerState {
  uint64_t cut_at = 0;  // 0: never
  uint64_t seed = 0;
  bool count = false;
  uint64_t ops = 0;
  uint64_t draws = 0;  // random numbers handed out during the torn op
};

PowerState& state() {
  static PowerState s;
  return s;
}

void log_total() { log_event("flash ops %" PRIu64, state().ops); }

uint64_t env_number(const char* name) {
  const char* text = getenv(name);
  if (text == nullptr) return 0;
  std::optional<uint64_t> v = parse_number(text);
  return v ? *v : 0;
}

// splitmix64: a well-mixed 64-bit value from any 64-bit input.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

void load_power_settings() {
  PowerState& s = state();
  s.cut_at = env_number("UPDATE_SIM_POWER_CUT");
  s.seed = env_number("UPDATE_SIM_SEED");
  s.count = env_number("UPDATE_SIM_COUNT_OPS") != 0;
  if (s.count) atexit(log_total);
}

void set_power_cut(uint64_t op, uint64_t seed) {
  state().cut_at = op;
  state().seed = seed;
}

void set_count_ops(bool on) { state().count = on; }

uint64_t flash_ops() { return state().ops; }

void reset_flash_ops() { state().ops = 0; }

bool flash_op(const char* fmt, ...) {
  PowerState& s = state();
  ++s.ops;
  if (s.count || s.ops == s.cut_at) {
    char what[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    if (s.ops == s.cut_at) {
      log_event("power cut at op %" PRIu64 ": %s", s.ops, what);
      s.draws = 0;
      return true;
    }
    log_event("flash op %" PRIu64 ": %s", s.ops, what);
  }
  return false;
}

uint64_t tear_random(uint64_t bound) {
  PowerState& s = state();
  uint64_t r = mix(mix(s.seed ^ mix(s.cut_at)) + s.draws++);
  return bound == 0 ? 0 : r % bound;
}

void power_off() { _exit(kPowerCutStatus); }

}  // namespace platform::sim
