// TEMPORARY stubs; the module's owner replaces this file.
#include "env/env_store.h"
#include "env/env_vars.h"
#include "env/part_table.h"
int env_store_load() { return -1; }
uint32_t env_data_size() { return kEnvDataSize; }
int env_flash_io(EnvIo) { return -1; }
int env_release() { return 0; }
unsigned char* env_data() { return nullptr; }
void env_set_crc(uint32_t) {}
const char* env_name_match(const char*, const char*) { return nullptr; }
const char* env_lookup(const char*) { return nullptr; }
int env_assign(const char*, const char*) { return -1; }
int env_set(const char*, const char*) { return -1; }
int env_commit() { return -1; }
int hs_printenv() { return -1; }
const char* const kPartNames[kPartCount] = {"uboot", "env1", "env2",     "ker1",
                                            "ker2",  "fs1",  "fs2",      "cfg",
                                            "oem",   "rsd",  "lorawanns"};
int part_index(const char*) { return -1; }
void parse_part_record(const char*, part_record*) {}
int flprog_get_part_table(part_table*) { return 0; }
int flprog_set_part_record(const part_record&) { return -1; }
int flprog_set_boot_args(const part_table&) { return -1; }
int flprog_switch_bank(int) { return -1; }
int switch_system(uint32_t) { return -1; }
int update_bootargs(const char*) { return -1; }
int update_bootcmd(const char*) { return -1; }
int update_sn(const char*) { return -1; }
int update_bootdelay(uint8_t) { return -1; }
int update_bootfile(const char*) { return -1; }
int update_serverip(const char*) { return -1; }
int update_ethaddr(const char*) { return -1; }
int update_ipaddr(const char*) { return -1; }
int update_netmask(const char*) { return -1; }
int update_gateway(const char*) { return -1; }
int update_wifimac(const char*) { return -1; }
int update_wifiip(const char*) { return -1; }
int update_wifinm(const char*) { return -1; }
int update_wifigw(const char*) { return -1; }
int update_auto_boot(uint8_t) { return 0; }
int update_auto_dl(uint8_t) { return 0; }
int update_pri_addr(uint32_t) { return 0; }
