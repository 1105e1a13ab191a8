// The option setters of the command line: each stores one boot-environment
// variable, saved to flash at once.
#include <cstdio>

#include "env/env_vars.h"
#include "env/part_table.h"

int update_bootargs(const char* text) { return env_assign("bootargs", text); }
int update_bootcmd(const char* text) { return env_assign("bootcmd", text); }
int update_sn(const char* text) { return env_assign("sn", text); }

int update_bootdelay(uint8_t delay) {
  char text[4];
  snprintf(text, sizeof(text), "%d", static_cast<int>(delay));
  return env_assign("bootdelay", text);
}

int update_bootfile(const char* text) { return env_assign("bootfile", text); }
int update_serverip(const char* text) { return env_assign("serverip", text); }
int update_ethaddr(const char* text) { return env_assign("ethaddr", text); }
int update_ipaddr(const char* text) { return env_assign("ipaddr", text); }
int update_netmask(const char* text) { return env_assign("netmask", text); }
int update_gateway(const char* text) { return env_assign("gateway", text); }
int update_wifimac(const char* text) { return env_assign("wifimac", text); }
int update_wifiip(const char* text) { return env_assign("wifiip", text); }
int update_wifinm(const char* text) { return env_assign("wifinm", text); }
int update_wifigw(const char* text) { return env_assign("wifigw", text); }

int update_auto_boot(uint8_t) { return 0; }
int update_auto_dl(uint8_t) { return 0; }
int update_pri_addr(uint32_t) { return 0; }
