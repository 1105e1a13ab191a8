// The simulated camera's root directory, kernel files, system actions and
// event log. Side effects that leave no file behind (erase runs, cache drops,
// syncs, reboots, mode changes, sleeps) are appended to var/log/sim-events as
// the command the camera would run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace platform {
namespace sim {
namespace {

std::string g_root;

}  // namespace

void set_root(const std::string& root) {
  g_root = root;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

const std::string& root() { return g_root; }

Counters& counters() {
  static Counters c;
  return c;
}

uint64_t slept_us() { return counters().slept_us; }
int open_mem_handles() { return counters().mem_handles; }
int live_mappings() { return counters().mappings; }
int open_i2c_handles() { return counters().i2c_handles; }
void reset_counters() {
  counters() = Counters{};
  reset_flash_ops();
  reset_fault_calls();
}

void log_event(const char* fmt, ...) {
  int saved_errno = errno;
  std::string dir = g_root + "/var";
  mkdir(dir.c_str(), 0755);
  dir += "/log";
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/sim-events";
  FILE* f = fopen(path.c_str(), "a");
  if (f == nullptr) {
    fprintf(stderr, "update-sim: cannot append to /var/log/sim-events: %s\n",
            strerror(errno));
    errno = saved_errno;
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
  errno = saved_errno;
}

std::optional<uint64_t> parse_number(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) /
                    static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

bool read_host_file(const std::string& path, std::string* out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace sim

bool init() {
  const char* root = getenv("UPDATE_SIM_ROOT");
  struct stat st;
  if (root == nullptr || *root == '\0' || stat(root, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    fprintf(stderr,
            "update-sim: UPDATE_SIM_ROOT is not set or not a directory\n");
    return false;
  }
  sim::set_root(root);
  sim::load_power_settings();
  return sim::load_rewrite_settings() && sim::load_fault_settings();
}

std::string host_path(const char* camera_path) {
  std::string path = sim::root();
  if (camera_path[0] != '/') path += '/';
  path += camera_path;
  return path;
}

int path_exists(const char* camera_path) {
  struct stat st;
  return stat(host_path(camera_path).c_str(), &st);
}

namespace {

// A host path as the camera names it, for the event log.
const char* logged_path(const char* path) {
  const std::string& root = sim::root();
  if (!root.empty() && strncmp(path, root.c_str(), root.size()) == 0 &&
      path[root.size()] == '/')
    return path + root.size();
  return path;
}

}  // namespace

int open_file(const char* path, int flags, mode_t mode) {
  if (sim::fault_hit(sim::Fault::kFileOpen, "%s", logged_path(path))) {
    return -1;
  }
  return ::open(path, flags, mode);
}

ssize_t read_file(int fd, void* buf, size_t count) {
  if (sim::fault_hit(sim::Fault::kImageRead, "fd %d +%zu", fd, count)) {
    return -1;
  }
  return ::read(fd, buf, count);
}

ssize_t pread_file(int fd, void* buf, size_t count, off_t offset) {
  if (sim::fault_hit(sim::Fault::kImageRead, "fd %d 0x%llx +%zu", fd,
                     static_cast<unsigned long long>(offset), count)) {
    return -1;
  }
  return ::pread(fd, buf, count, offset);
}

ssize_t write_file(int fd, const void* buf, size_t count) {
  if (sim::fault_hit(sim::Fault::kFileWrite, "fd %d +%zu", fd, count)) {
    return -1;
  }
  return ::write(fd, buf, count);
}

int read_kernel_cmdline(char* buf, size_t cap) {
  return read_text_prefix(host_path("/proc/cmdline").c_str(), buf, cap);
}

int read_proc_mtd(std::string* out) {
  return sim::read_host_file(host_path("/proc/mtd"), out) ? 0 : -1;
}

int drop_caches() {
  sim::log_event("echo 3 > /proc/sys/vm/drop_caches");
  return 0;
}

void sync_all() { sim::log_event("sync"); }

int reboot() {
  fflush(stdout);
  sim::log_event("reboot");
  return 0;
}

int set_file_mode(const char* path, unsigned mode) {
  sim::log_event("chmod %o %s", mode, path);
  return chmod(host_path(path).c_str(), static_cast<mode_t>(mode));
}

void sleep_seconds(unsigned seconds) {
  sim::counters().slept_us += static_cast<uint64_t>(seconds) * 1000000u;
  sim::log_event("sleep %u", seconds);
}

void sleep_us(unsigned microseconds) {
  sim::counters().slept_us += microseconds;
}

}  // namespace platform
