// Files and directories the tool writes in shared places (the result log,
// extracted components under /dev/shm and /mnt/nand) are made fresh, never
// reused: whatever stands at the path is removed without being followed and
// the file is created exclusively, so that no link, FIFO or file planted by
// another user is written through, blocks the tool or keeps its owner.
#ifndef UPDATE_COMMON_FRESH_FILE_H_
#define UPDATE_COMMON_FRESH_FILE_H_

#include <sys/types.h>

// Removes what is at the host path `path` (a link itself, not its target)
// and creates a new file there for writing, owned by the tool's user, with
// `mode` less group and other write. The descriptor, or -1 with errno set.
int create_fresh_file(const char* path, mode_t mode);

// Whether the host path `path` is a directory (not a link to one) owned by
// the tool's user and writable by nobody else. False with errno set
// (ENOTDIR for a link or another file, EPERM for another owner or mode).
bool is_private_dir(const char* path);

#endif  // UPDATE_COMMON_FRESH_FILE_H_
