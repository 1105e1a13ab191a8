// Power cuts on the simulated flash. Every flash-modifying operation is
// counted: the erase of one erase block, the program of one NAND page, one
// NOR write call. With UPDATE_SIM_POWER_CUT=N the N-th of them is the last:
// the device emulation applies part of it (chosen reproducibly from
// UPDATE_SIM_SEED and N) and the process ends at once, as if the power had
// gone. With UPDATE_SIM_COUNT_OPS=1 every operation is logged and the
// event log ends with "flash ops N", the count of an uninterrupted run.
// With UPDATE_SIM_REWRITE_IMAGE=N:FILE:IMAGE the file IMAGE is rewritten in
// place with FILE's bytes when operation N begins, as someone replacing the
// image while the tool runs would.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace platform::sim {
namespace {

struct PowerState {
  uint64_t cut_at = 0;  // 0: never
  uint64_t seed = 0;
  bool count = false;
  uint64_t ops = 0;
  uint64_t draws = 0;       // random numbers handed out during the torn op
  uint64_t rewrite_at = 0;  // 0: never
  std::string rewrite_from, rewrite_image;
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

// Gives the image the replacement's bytes, in place (the same file, so that
// descriptors the tool holds see them).
void rewrite_image() {
  PowerState& s = state();
  std::string bytes;
  bool ok = read_host_file(s.rewrite_from, &bytes);
  UniqueFd out(
      ok ? open(s.rewrite_image.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1);
  ok = out.valid() && write(out.get(), bytes.data(), bytes.size()) ==
                          static_cast<ssize_t>(bytes.size());
  log_event("image rewritten at op %" PRIu64 ": %s%s", s.ops,
            s.rewrite_image.c_str(), ok ? "" : " (failed)");
}

}  // namespace

bool load_rewrite_settings() {
  const char* text = getenv("UPDATE_SIM_REWRITE_IMAGE");
  if (text == nullptr || *text == '\0') return true;
  std::string_view v(text);
  size_t first = v.find(':');
  size_t second = first == v.npos ? v.npos : v.find(':', first + 1);
  std::optional<uint64_t> op =
      first == v.npos ? std::nullopt : parse_number(v.substr(0, first));
  if (!op || *op == 0 || second == v.npos || second == first + 1 ||
      second + 1 == v.size()) {
    fprintf(stderr,
            "update-sim: UPDATE_SIM_REWRITE_IMAGE='%s' is not N:FILE:IMAGE\n",
            text);
    return false;
  }
  set_image_rewrite(*op, std::string(v.substr(first + 1, second - first - 1)),
                    std::string(v.substr(second + 1)));
  return true;
}

void set_image_rewrite(uint64_t op, const std::string& from,
                       const std::string& image) {
  PowerState& s = state();
  s.rewrite_at = op;
  s.rewrite_from = from;
  s.rewrite_image = image;
}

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
  if (s.ops == s.rewrite_at) rewrite_image();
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
