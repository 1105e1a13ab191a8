// Injected I/O errors on the simulated camera. Every call of a faultable
// kind (an erase block, a NAND page program or NOR write, a flash read, a
// bad-block query, a read of the image, a file write, a file open) is
// counted; UPDATE_SIM_FAIL=KIND:N:ERRNO[:sticky] makes the N-th call of that
// kind fail with ERRNO, once or from then on, and logs
// "fault at KIND call N: ...: errno E" to the event log. With
// UPDATE_SIM_COUNT_CALLS=1 the event log ends with the count of every kind,
// so that a campaign can fail each call in turn.
#include <cerrno>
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

constexpr const char* kNames[kFaultKinds] = {
    "erase",      "program",    "read",     "badblock",
    "image-read", "file-write", "file-open"};

// The errno values a campaign asks for by name.
constexpr struct {
  const char* name;
  int value;
} kErrnos[] = {
    {"EIO", EIO},         {"ENOSPC", ENOSPC},   {"EROFS", EROFS},
    {"EBADMSG", EBADMSG}, {"EUCLEAN", EUCLEAN}, {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},   {"EPERM", EPERM},     {"ENOENT", ENOENT},
    {"EINVAL", EINVAL},   {"EBUSY", EBUSY},     {"ENODEV", ENODEV},
    {"ENXIO", ENXIO},     {"EFBIG", EFBIG},     {"EDQUOT", EDQUOT},
    {"EINTR", EINTR},     {"EAGAIN", EAGAIN},   {"ETIMEDOUT", ETIMEDOUT},
};

struct FaultState {
  FaultSpec armed[kFaultKinds];
  uint64_t calls[kFaultKinds] = {};
  bool count = false;
};

FaultState& state() {
  static FaultState s;
  return s;
}

int index(Fault kind) { return static_cast<int>(kind); }

void log_calls() {
  const FaultState& s = state();
  std::string line = "calls";
  for (int i = 0; i < kFaultKinds; ++i) {
    line += ' ';
    line += kNames[i];
    line += '=';
    line += std::to_string(s.calls[i]);
  }
  log_event("%s", line.c_str());
}

std::string_view next_field(std::string_view* rest) {
  size_t colon = rest->find(':');
  std::string_view field = rest->substr(0, colon);
  rest->remove_prefix(colon == std::string_view::npos ? rest->size()
                                                      : colon + 1);
  return field;
}

}  // namespace

const char* fault_name(Fault kind) { return kNames[index(kind)]; }

bool parse_fault(std::string_view text, FaultSpec* spec) {
  FaultSpec out;
  std::string_view rest = text;
  std::string_view kind = next_field(&rest);
  int k = 0;
  while (k < kFaultKinds && kind != kNames[k]) ++k;
  if (k == kFaultKinds) return false;
  out.kind = static_cast<Fault>(k);

  std::optional<uint64_t> nth = parse_number(next_field(&rest));
  if (!nth || *nth == 0) return false;
  out.nth = *nth;

  std::string_view err = next_field(&rest);
  for (const auto& e : kErrnos) {
    if (err == e.name) out.err = e.value;
  }
  if (out.err == 0) {
    std::optional<uint64_t> number = parse_number(err);
    if (!number || *number == 0 || *number > 4095) return false;
    out.err = static_cast<int>(*number);
  }

  if (!rest.empty() || text.back() == ':') {
    if (rest != "sticky") return false;
    out.sticky = true;
  }
  *spec = out;
  return true;
}

void set_fault(const FaultSpec& spec) {
  state().armed[index(spec.kind)] = spec;
}

void clear_faults() {
  for (FaultSpec& f : state().armed) f = FaultSpec{};
}

uint64_t fault_calls(Fault kind) { return state().calls[index(kind)]; }

void reset_fault_calls() {
  for (uint64_t& c : state().calls) c = 0;
}

bool load_fault_settings() {
  FaultState& s = state();
  const char* count = getenv("UPDATE_SIM_COUNT_CALLS");
  s.count = count != nullptr && strcmp(count, "0") != 0 && *count != '\0';
  if (s.count) atexit(log_calls);
  const char* text = getenv("UPDATE_SIM_FAIL");
  if (text == nullptr || *text == '\0') return true;
  FaultSpec spec;
  if (!parse_fault(text, &spec)) {
    fprintf(stderr,
            "update-sim: UPDATE_SIM_FAIL='%s' is not "
            "KIND:N:ERRNO[:sticky]\n",
            text);
    return false;
  }
  set_fault(spec);
  return true;
}

bool fault_hit(Fault kind, const char* fmt, ...) {
  FaultState& s = state();
  const int i = index(kind);
  const uint64_t call = ++s.calls[i];
  const FaultSpec& f = s.armed[i];
  if (f.nth == 0 || call < f.nth || (call > f.nth && !f.sticky)) return false;
  char what[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  log_event("fault at %s call %" PRIu64 ": %s: errno %d", kNames[i], call, what,
            f.err);
  errno = f.err;
  return true;
}

}  // namespace platform::sim
