// Fresh files: remove without following, then create exclusively.
#include "common/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

int create_fresh_file(const char* path, mode_t mode) {
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  return platform::open_file(
      path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
      mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
}

bool is_private_dir(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}
