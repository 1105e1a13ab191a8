// The update run for -u: installs an upgrade image into the bank that is not
// running and, after every partition was written and verified, switches the
// boot arguments to it. Also the running-bank probe, the MTD map built from
// the kernel's MTD table, and the cache drop run around partition writes.
#ifndef UPDATE_UPDATE_UPDATE_RUN_H_
#define UPDATE_UPDATE_UPDATE_RUN_H_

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
// Always 0: a partition the kernel does not list (or an unreadable table)
// gets the device "/dev/".
int get_mtd_info(mtd_map* map);
// Creates every directory of the camera path `path`. 0 or -1.
int make_dir_path(const char* path);
// Drops the page cache, then syncs. 0 or -1.
int clean_memory();

// The whole update run. Returns the run's result code.
int UPFW_run_update(const char* image_path);

#endif  // UPDATE_UPDATE_UPDATE_RUN_H_
