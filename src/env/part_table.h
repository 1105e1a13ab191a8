// Partition records and boot arguments kept in the boot environment: the
// part_table snapshot, record storage, the bank switch and the option
// setters of the command line.
#ifndef UPDATE_ENV_PART_TABLE_H_
#define UPDATE_ENV_PART_TABLE_H_

#include <cstdint>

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

int flprog_get_part_table(part_table* table);           // always 0
int flprog_set_part_record(const part_record& record);  // env_assign result
// Stores bootargs and bootcmd (the non-empty ones) in one environment save.
int flprog_set_boot_args(const part_table& table);
int flprog_switch_bank(int bank);  // 0 or -1
int switch_system(uint32_t bank);  // -1, or the reboot status

// Option setters: each stores one variable with env_assign (0 or -1).
int update_bootargs(const char* text);
int update_bootcmd(const char* text);
int update_sn(const char* text);
int update_bootdelay(uint8_t delay);
int update_bootfile(const char* text);
int update_serverip(const char* text);
int update_ethaddr(const char* text);
int update_ipaddr(const char* text);
int update_netmask(const char* text);
int update_gateway(const char* text);
int update_wifimac(const char* text);
int update_wifiip(const char* text);
int update_wifinm(const char* text);
int update_wifigw(const char* text);
// Accepted and ignored: store nothing, return 0.
int update_auto_boot(uint8_t value);
int update_auto_dl(uint8_t value);
int update_pri_addr(uint32_t value);

#endif  // UPDATE_ENV_PART_TABLE_H_
