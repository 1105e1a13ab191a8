// The read-only reports about the installed firmware: the version report
// (-v) and the status report (--show), built from the partition records and
// boot arguments kept in the boot environment.
#ifndef UPDATE_MAIN_STATUS_H_
#define UPDATE_MAIN_STATUS_H_

#include "env/part_table.h"

// Prints the heading of the record named `name`: "name:(current)" when the
// boot arguments or boot command name it, "name:(nfs)" for a file system
// record while booting from NFS, otherwise "name:".
void print_record_heading(const part_table& table, const char* name);

// "Quorvanta update version: 0.1.0.1", the first line of --help and of the
// version report.
void print_version_heading();

// The version report: every record with a version word.
void show_version(const EnvStore& env);

// The status report: every record with a size, the kernel's MTD table and
// the whole environment. 0, or the environment listing's negative result.
int show_status(const EnvStore& env);

#endif  // UPDATE_MAIN_STATUS_H_
