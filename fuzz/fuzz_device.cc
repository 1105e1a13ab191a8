#include "fuzz_device.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/simdev.h"
#include "platform/sim/sim.h"

namespace fuzz {
namespace {

std::string g_root;
int g_real_stderr = -1;
int g_devnull = -1;

void remove_root() {
  std::error_code ec;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

int devnull() {
  if (g_devnull < 0) g_devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_devnull < 0) fail("cannot open /dev/null");
  return g_devnull;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

const std::string& device_root() {
  if (!g_root.empty()) return g_root;
  const char* tmp = getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzdev-XXXXXX";
  if (!mkdtemp(tmpl.data())) fail("mkdtemp");
  std::string err;
  if (simdev::create_device(tmpl, simdev::small_layout(), {}, &err) != 0) {
    fprintf(stderr, "fuzz: %s\n", err.c_str());
    abort();
  }
  g_root = tmpl;
  atexit(remove_root);
  platform::sim::set_root(g_root);
  return g_root;
}

std::string host(const char* camera_path) {
  return device_root() + camera_path;
}

void put_file(const char* camera_path, std::string_view data) {
  std::filesystem::path p = host(camera_path);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) fail("cannot write a device file");
}

void remove_file(const char* camera_path) {
  std::error_code ec;
  std::filesystem::remove(host(camera_path), ec);
}

Snapshot::Snapshot(std::vector<std::string> camera_paths)
    : paths_(std::move(camera_paths)) {
  for (const std::string& p : paths_)
    data_.push_back(read_all(host(p.c_str())));
}

void Snapshot::restore() const {
  for (size_t i = 0; i < paths_.size(); ++i) {
    int fd = open(host(paths_[i].c_str()).c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot restore a device file");
    const std::string& d = data_[i];
    if (write(fd, d.data(), d.size()) != static_cast<ssize_t>(d.size()))
      fail("short write restoring a device file");
    close(fd);
  }
}

bool boot_env_loads() {
  simdev::BootEnv env = simdev::read_boot_env(device_root());
  return env.valid && !env.used_default;
}

void silence_stdout() {
  fflush(stdout);
  dup2(devnull(), STDOUT_FILENO);
}

QuietStderr::QuietStderr() {
  if (g_real_stderr < 0) {
    g_real_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_real_stderr < 0) abort();
    // Sanitizer reports go to the real standard error even while the
    // program's own is silenced.
    __sanitizer_set_report_fd(
        reinterpret_cast<void*>(static_cast<intptr_t>(g_real_stderr)));
  }
  fflush(stderr);
  dup2(devnull(), STDERR_FILENO);
}

QuietStderr::~QuietStderr() {
  fflush(stderr);
  dup2(g_real_stderr, STDERR_FILENO);
}

void fail(const char* what) {
  if (g_real_stderr >= 0) dup2(g_real_stderr, STDERR_FILENO);
  fprintf(stderr, "fuzz: property broken: %s\n", what);
  fflush(stderr);
  abort();
}

std::vector<std::string> split_nul(const uint8_t* data, size_t size,
                                   size_t max_parts) {
  std::vector<std::string> parts;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  while (p < end && parts.size() + 1 < max_parts) {
    const char* nul = static_cast<const char*>(memchr(p, '\0', end - p));
    if (!nul) break;
    parts.emplace_back(p, nul);
    p = nul + 1;
  }
  parts.emplace_back(p, end);
  return parts;
}

}  // namespace fuzz
