// Partition records and boot arguments kept in the boot environment: the
// part_table snapshot, record storage and the bank switch.
#ifndef UPDATE_ENV_PART_TABLE_H_
#define UPDATE_ENV_PART_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "env/env_store.h"

constexpr int kPartCount = 11;
enum PartIndex {
  kPartUboot = 0,
  kPartEnv1 = 1,
  kPartEnv2 = 2,
  kPartKer1 = 3,
  kPartKer2 = 4,
  kPartFs1 = 5,
  kPartFs2 = 6,
  kPartCfg = 7,
  kPartOem = 8,
  kPartRsd = 9,
  kPartLorawanns = 10,
};
// "uboot", "env1", "env2", "ker1", "ker2", "fs1", "fs2", "cfg", "oem",
// "rsd", "lorawanns".
extern const char* const kPartNames[kPartCount];

// Index of `name` in the partition name list (exact match), or -1.
int part_index(const char* name);

struct part_record {
  char name[32];
  uint32_t size;
  uint32_t version;
  uint32_t date;
};

struct part_table {
  part_record records[kPartCount];
  char bootargs[512];
  char bootcmd[512];
};

// Parses a record text ("name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ") the
// way sscanf reads it: fields after the first mismatch stay as they were.
void parse_part_record(const char* text, part_record* record);

// The records and boot arguments the environment holds (zero when absent).
void flprog_get_part_table(const EnvStore& env, part_table* table);
// Stores the record under its name; env_assign's result.
int flprog_set_part_record(EnvStore& env, const part_record& record);
// Stores bootargs and bootcmd (the non-empty ones) in one environment save.
int flprog_set_boot_args(EnvStore& env, const part_table& table);
// Bank names: "ker1"/"ker2" in bootcmd and "=fs1"/"=fs2" in bootargs,
// followed by no letter, digit or '_' ("ker" also preceded by none).
constexpr const char kKernelKey[] = "ker";
constexpr const char kFsKey[] = "=fs";
constexpr size_t kBootTextMax = sizeof(part_table::bootargs) - 1;
// The digit of the first bank name `key` in `text`, or nullptr.
char* find_bank_name(char* text, const char* key);
// Whether bootargs and bootcmd fit the table whole (the reason printed when
// not): a value cut to the table's width is never stored back.
bool boot_args_whole(const EnvStore& env);

int flprog_switch_bank(EnvStore& env, int bank);  // 0 or -1
int switch_system(EnvStore& env, uint32_t bank);  // -1, or the reboot status

#endif  // UPDATE_ENV_PART_TABLE_H_
