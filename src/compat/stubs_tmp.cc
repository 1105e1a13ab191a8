// TEMPORARY stubs; the module's owner replaces this file.
#include "compat/compat.h"
#include "compat/probes.h"
int check_img_compat(const char*, char*) { return 0; }
int ver_older_than(uint32_t, int, int) { return 0; }
int ver_equal(uint32_t, int, int) { return 0; }
int check_ai_variant(const unsigned char*, char*) { return 0; }
const char kDefaultProductCode[] = "TRK47B5802QD300F0220P00060001200";
int get_chipinfo(char*) { return -1; }
int save_chipinfo(const char*) { return -1; }
int dm2016_open(platform::I2cBus*) { return -1; }
void dm2016_close(platform::I2cBus*) {}
int read_dm2016_eeprom(platform::I2cBus*, unsigned, unsigned, unsigned char*) {
  return -1;
}
int dm2016_present() { return 0; }
int get_phy_reg(uint8_t, uint8_t) { return -1; }
int mdio_map() { return -1; }
void mdio_unmap() {}
int mdio_wait_idle() { return 0; }
