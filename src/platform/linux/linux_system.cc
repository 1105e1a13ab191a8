// The camera's kernel files and system actions: /proc reads, the external
// erase utility and reboot (run with exec, never through a shell), the cache
// drop, sync, mode changes and sleeping.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/unique_fd.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Runs `argv` (argv[0] is the program; searched in PATH when `search` is
// set) and waits for it. Returns its exit status, 127 when it could not be
// started, 128 + signal when it was killed, -1 when no child was created.
int run_program(const char* const argv[], bool search) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    char* const* args = const_cast<char* const*>(argv);
    if (search) {
      execvp(argv[0], args);
    } else {
      execv(argv[0], args);
    }
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void sleep_for(time_t seconds, long nanoseconds) {
  timespec left{seconds, nanoseconds};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool init() { return true; }

std::string host_path(const char* camera_path) { return camera_path; }

int open_file(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

ssize_t read_file(int fd, void* buf, size_t count) {
  return ::read(fd, buf, count);
}

ssize_t pread_file(int fd, void* buf, size_t count, off_t offset) {
  return ::pread(fd, buf, count, offset);
}

ssize_t write_file(int fd, const void* buf, size_t count) {
  return ::write(fd, buf, count);
}

int path_exists(const char* camera_path) {
  struct stat st;
  return stat(camera_path, &st);
}

int flash_erase(const char* dev) {
  const char* const argv[] = {"/usr/sbin/flash_erase", dev, "0", "0", nullptr};
  int status = run_program(argv, false);
  return status == 0 ? 0 : (status < 0 ? 1 : status);
}

int read_kernel_cmdline(char* buf, size_t cap) {
  return read_text_prefix("/proc/cmdline", buf, cap);
}

int read_proc_mtd(std::string* out) {
  UniqueFd fd(::open("/proc/mtd", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  out->clear();
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    out->append(buf, static_cast<size_t>(n));
  }
}

int drop_caches() {
  UniqueFd fd(::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  if (::write(fd.get(), "3", 1) != 1) return -1;
  return fd.reset() == 0 ? 0 : -1;
}

void sync_all() { sync(); }

int reboot() {
  const char* const argv[] = {"reboot", nullptr};
  return run_program(argv, true);
}

int set_file_mode(const char* path, unsigned mode) {
  return chmod_no_follow(path, static_cast<mode_t>(mode));
}

void sleep_seconds(unsigned seconds) {
  sleep_for(static_cast<time_t>(seconds), 0);
}

void sleep_us(unsigned microseconds) {
  sleep_for(static_cast<time_t>(microseconds / 1000000u),
            static_cast<long>(microseconds % 1000000u) * 1000L);
}

}  // namespace platform
