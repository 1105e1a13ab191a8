// What the tool asks of the running camera besides its boot environment:
// which bank it booted, which MTD device holds each partition, directories
// for extracted files, and the cache drop around partition writes. Shared by
// the compatibility gate and the update run.
#ifndef UPDATE_SYSTEM_SYSTEM_H_
#define UPDATE_SYSTEM_SYSTEM_H_

#include "env/part_table.h"

struct mtd_map_entry {
  char dev[32];  // "/dev/mtdN", or "/dev/" when the kernel does not list it
  char name[32];
};

struct mtd_map {
  mtd_map_entry entries[kPartCount];
};

// 1 when the running root file system is fs1, 2 when fs2, -1 when unknown.
int get_current_bank();
// A partition the kernel does not list (or an unreadable table) gets the
// device "/dev/".
void get_mtd_info(mtd_map* map);
// Creates every directory of the camera path `path`; an existing one must
// be a directory, not a link, and the last one the tool's own (owner, not
// writable by others). 0, or -1 with errno set.
int make_dir_path(const char* path);
// Drops the page cache, then syncs. 0 or -1.
int clean_memory();

#endif  // UPDATE_SYSTEM_SYSTEM_H_
