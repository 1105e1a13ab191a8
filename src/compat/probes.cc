// Device identity probes: the product code (chipinfo variable, else the
// DM2016 EEPROM, else a built-in default), the EEPROM's presence, and PHY
// register reads over the MDIO block of the Ethernet MAC.
#include "compat/probes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env/env_vars.h"

const char kDefaultProductCode[] = "TRK47B5802QD300F0220P00060001200";

namespace {

constexpr int kCodeLen = 32;

// DM2016 EEPROM on the i2c-dev bus.
constexpr char kI2cBusPath[] = "/dev/i2c-3";
constexpr unsigned long kI2cSlave = 0x0703;
constexpr unsigned long kI2cRegWidth = 0x0709;   // vendor: 0 = 8-bit addresses
constexpr unsigned long kI2cDataWidth = 0x070A;  // vendor: 0 = 8-bit data
constexpr unsigned long kDm2016Addr = 0xA0;

// MDIO block of the Ethernet MAC.
constexpr uint32_t kMacBase = 0x10050000;
constexpr size_t kMacWindow = 1024;
constexpr size_t kMdioCmd = 0x3C0;
constexpr size_t kMdioData = 0x3C4;
constexpr size_t kMdioStatus = 0x3D0;
constexpr uint32_t kMdioBusy = 1u << 20;
constexpr uint32_t kMdioReadCmd = 0x120000;
constexpr int kIdlePolls = 999;
constexpr int kOpWaits = 100;

// Copies at most kCodeLen characters of `code` and zero-fills the rest of
// the product-code field.
void put_code(char* buf, const char* code) {
  strncpy(buf, code, kCodeLen);
  buf[kCodeLen] = '\0';
}

// Opens and maps the MAC's register window. 0 or -1 (reason printed).
int mdio_map(platform::PhysWindow& w) {
  if (w.open() < 0) {
    printf("Faile to open /dev/mem .\n");
    return -1;
  }
  if (w.map(kMacBase, kMacWindow) != 0) {
    printf("mmap phyaddr %#x failed !\n", static_cast<unsigned>(kMacBase));
    w.close();
    return -1;
  }
  return 0;
}

void mdio_unmap(platform::PhysWindow& w) {
  if (w.is_mapped()) w.unmap();
  if (w.is_open()) w.close();
}

// Polls until the bus is idle: the polls left, or 0 when it stayed busy.
int mdio_wait_idle(platform::PhysWindow& w) {
  if (!w.is_mapped()) return 0;
  for (int left = kIdlePolls; left > 0; --left) {
    if ((w.read32(kMdioCmd) & kMdioBusy) == 0) return left;
    platform::sleep_us(100);
  }
  return 0;
}

// Releases the MDIO window on every return path once it is mapped.
struct MdioRelease {
  platform::PhysWindow& window;
  ~MdioRelease() { mdio_unmap(window); }
};

}  // namespace

int save_chipinfo(EnvStore& env, const char* code) {
  if (code == nullptr) return -1;
  if (env_assign(env, "chipinfo", code) != 0) return -1;
  const char* stored = env_lookup(env, "chipinfo");
  if (stored == nullptr || strcmp(stored, code) != 0) return -1;
  return 0;
}

int get_chipinfo(EnvStore& env, char* buf) {
  if (buf == nullptr) return -1;
  if (const char* stored = env_lookup(env, "chipinfo")) {
    put_code(buf, stored);
    return 0;
  }

  unsigned char eeprom[kCodeLen + 1] = {};
  platform::I2cBus bus;
  dm2016_open(&bus);  // a failed open shows up as a failed first read
  int rc = read_dm2016_eeprom(&bus, 0, kCodeLen, eeprom);
  dm2016_close(&bus);
  if (rc != 0) {
    put_code(buf, kDefaultProductCode);
    return 0;
  }

  const char* code = reinterpret_cast<const char*>(eeprom);
  // The EEPROM text is the product code even when it cannot be kept in
  // chipinfo (env_assign has then said why).
  save_chipinfo(env, code);
  put_code(buf, code);
  return 0;
}

int dm2016_open(platform::I2cBus* bus) {
  int handle = bus->open(kI2cBusPath);
  if (handle < 0) {
    printf("Unable to open i2c bus 3!!!\n");
    return handle;
  }
  bus->control(kI2cSlave, kDm2016Addr);
  return handle;
}

void dm2016_close(platform::I2cBus* bus) { bus->close(); }

int read_dm2016_eeprom(platform::I2cBus* bus, unsigned first, unsigned count,
                       unsigned char* buf) {
  if (buf == nullptr) return -1;
  bus->control(kI2cRegWidth, 0);
  bus->control(kI2cDataWidth, 0);
  for (unsigned a = first; a < first + count; ++a) {
    unsigned char* slot = buf + (a - first);
    *slot = static_cast<unsigned char>(a & 0xFF);
    ssize_t n;
    if (bus->is_open()) {
      n = bus->read(slot, 1);
    } else {
      errno = EBADF;  // what read() on a failed open's handle gives
      n = -1;
    }
    if (n < 0) {
      printf("dm2016 read addr 0x%x error. \n", a);
      return static_cast<int>(n);
    }
  }
  return 0;
}

int dm2016_present() {
  platform::I2cBus bus;
  if (dm2016_open(&bus) < 0) return 0;
  unsigned char byte = 0;
  int present = read_dm2016_eeprom(&bus, 0, 1, &byte) == 0 ? 1 : 0;
  dm2016_close(&bus);
  return present;
}

int get_phy_reg(uint8_t phy, uint8_t reg) {
  platform::PhysWindow w;
  if (mdio_map(w) != 0) return -1;
  MdioRelease release{w};

  if (!mdio_wait_idle(w)) {
    printf("\n ======== mdio not ready, use new phy 8211 ===== \n");
    return 0;
  }
  w.write32(kMdioCmd, 0);
  w.write32(kMdioCmd, kMdioReadCmd | static_cast<uint32_t>(phy) << 8 | reg);

  bool idle = false;
  for (int i = 0; i < kOpWaits && !idle; ++i) {
    idle = mdio_wait_idle(w) != 0;
    if (!idle) platform::sleep_us(5000);
  }
  if (!idle) return 0;
  if (w.read32(kMdioStatus) & 1) return 0;
  return static_cast<int>(w.read32(kMdioData) >> 16);
}
