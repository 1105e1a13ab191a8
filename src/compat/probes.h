// Device identity probes for the compatibility gate: the product code (from
// the chipinfo variable or the DM2016 EEPROM on /dev/i2c-3), the EEPROM's
// presence, and a PHY register read over the Ethernet MAC's MDIO window.
#ifndef UPDATE_COMPAT_PROBES_H_
#define UPDATE_COMPAT_PROBES_H_

#include <cstdint>

#include "env/env_store.h"
#include "platform/platform.h"

extern const char kDefaultProductCode[];  // "TRK47B5802QD300F0220P00060001200"

// The product code into `buf` (kept in chipinfo when it came from the
// EEPROM). 0; -1 without a buffer.
int get_chipinfo(EnvStore& env, char* buf);
// Stores chipinfo; 0 when it then holds exactly `code`.
int save_chipinfo(EnvStore& env, const char* code);

// EEPROM bus: open returns a non-negative handle or a negative value.
int dm2016_open(platform::I2cBus* bus);
void dm2016_close(platform::I2cBus* bus);
int read_dm2016_eeprom(platform::I2cBus* bus, unsigned first, unsigned count,
                       unsigned char* buf);
int dm2016_present();  // 1 or 0

// The PHY register `reg` of the PHY at MDIO address `phy`: its 16-bit value,
// 0 when the bus stays busy or reports an error, -1 when the register window
// cannot be opened or mapped.
int get_phy_reg(uint8_t phy, uint8_t reg);

#endif  // UPDATE_COMPAT_PROBES_H_
