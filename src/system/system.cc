// The running bank from the kernel command line, the partitions' devices
// from the kernel's MTD table, directory creation and the cache drop.
#include "system/system.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fresh_file.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

// Creates the directory at the camera path, or takes the one there: a real
// directory, never a link; the last of a path also owned by the tool's user
// and writable by nobody else, since the tool's files are created in it.
int ensure_dir(const char* camera_path, bool last) {
  const std::string host = platform::host_path(camera_path);
  if (mkdir(host.c_str(), 0755) == 0) return 0;
  if (errno != EEXIST) return -1;
  if (last) return is_private_dir(host.c_str()) ? 0 : -1;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

// The device of the first line of the MTD table that names `name`: the
// text before the line's first colon ("mtd5: 02800000 00020000 \"fs1\"").
std::string_view device_of(std::string_view table, const char* name) {
  while (!table.empty()) {
    size_t eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    table = eol == std::string_view::npos ? std::string_view()
                                          : table.substr(eol + 1);
    if (line.find(name) != std::string_view::npos)
      return line.substr(0, line.find(':'));
  }
  return {};
}

}  // namespace

int get_current_bank() {
  char cmdline[1025];
  if (platform::read_kernel_cmdline(cmdline, sizeof cmdline) < 0) {
    perror("open /proc/cmdline");
    return -1;
  }
  if (strstr(cmdline, "ubi.mtd=fs1")) return 1;
  if (strstr(cmdline, "ubi.mtd=fs2")) return 2;
  return -1;
}

void get_mtd_info(mtd_map* map) {
  memset(map, 0, sizeof *map);
  // An unreadable table finds no partition: every device is then "/dev/"
  // and the first write to it fails.
  std::string table;
  if (platform::read_proc_mtd(&table) < 0) perror("cat /proc/mtd");
  for (int i = 0; i < kPartCount; ++i) {
    mtd_map_entry& entry = map->entries[i];
    copy_text(entry.name, kPartNames[i]);
    std::string_view device = device_of(table, kPartNames[i]);
    snprintf(entry.dev, sizeof entry.dev, "/dev/%.*s",
             static_cast<int>(device.size()), device.data());
  }
}

int make_dir_path(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  char buf[256];
  copy_text(buf, path);
  for (char* p = buf + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    int r = ensure_dir(buf, false);
    *p = '/';
    if (r < 0) return -1;
  }
  return ensure_dir(buf, true);
}

int clean_memory() {
  if (platform::drop_caches() != 0) {
    fprintf(stderr, "clean memory failed!\n");
    return -1;
  }
  platform::sync_all();
  return 0;
}
