// Device identity probes: the product code and where it comes from, the
// EEPROM presence test, and the PHY register read with its bus waits.
#include "compat/probes.h"

#include <cstring>

#include "compat_fixture.h"

namespace compat_test {
namespace {

constexpr char kEeprom[] = "TRK47B5802QD300F0220P00060001201";

class ProbeTest : public CompatFixture {
 protected:
  void SetUp() override {
    CompatFixture::SetUp();
    // A fresh device has no chipinfo; its EEPROM holds kEeprom.
    ASSERT_EQ(chipinfo(), "<absent>");
    std::string eeprom(256, '\xFF');
    eeprom.replace(0, 32, kEeprom);
    root_.write_file("/dev/i2c-3", eeprom);
  }

  struct Read {
    int rc;
    std::string code, out, err;
  };
  Read read_code() {
    char buf[64] = {};
    int rc = 0;
    Captured c = capture_output([&] { rc = get_chipinfo(env_, buf); });
    return {rc, buf, c.out, c.err};
  }
};

TEST_F(ProbeTest, StoredChipinfoWinsAndIsCutTo32) {
  std::string long_code = std::string(kEeprom) + "EXTRA123";
  ASSERT_EQ(env_assign(env_, "chipinfo", long_code.c_str()), 0);
  remove("/dev/i2c-3");
  Read r = read_code();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.code, kEeprom);
  EXPECT_EQ(r.out, "");  // the bus was never opened
  EXPECT_EQ(chipinfo(), long_code);
  EXPECT_EQ(get_chipinfo(env_, nullptr), -1);
}

TEST_F(ProbeTest, EepromCodeIsStoredInChipinfo) {
  Read r = read_code();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.code, kEeprom);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(platform::sim::open_i2c_handles(), 0);
  // On flash, not only in the working copy.
  ASSERT_NE(env_.Load(), EnvStore::LoadStatus::kError);
  EXPECT_EQ(chipinfo(), kEeprom);
}

TEST_F(ProbeTest, EepromCodeEndsAtItsFirstZeroByte) {
  std::string eeprom(64, 'A');
  eeprom[10] = '\0';
  root_.write_file("/dev/i2c-3", eeprom);
  Read r = read_code();
  EXPECT_EQ(r.code, "AAAAAAAAAA");
  EXPECT_EQ(chipinfo(), "AAAAAAAAAA");
}

TEST_F(ProbeTest, UnreadableEepromGivesDefaultAndStoresNothing) {
  struct {
    const char* name;
    bool present;
    size_t size;
    const char* out;
  } cases[] = {
      {"no bus", false, 0,
       "Unable to open i2c bus 3!!!\ndm2016 read addr 0x0 error. \n"},
      {"empty EEPROM", true, 0, "dm2016 read addr 0x0 error. \n"},
      {"20 bytes", true, 20, "dm2016 read addr 0x14 error. \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove("/dev/i2c-3");
    if (c.present) root_.write_file("/dev/i2c-3", std::string(c.size, 'x'));
    Read r = read_code();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, kDefaultProductCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(chipinfo(), "<absent>");
    EXPECT_EQ(platform::sim::open_i2c_handles(), 0);
  }
}

// Fills the environment so that no further variable fits.
void fill_environment(EnvStore& env_) {
  const char* data = reinterpret_cast<const char*>(env_.data());
  size_t used = 0;
  while (data[used] != '\0') used += strlen(data + used) + 1;
  size_t room = kEnvDataSize - used;
  ASSERT_GT(room, 40u);
  std::string filler(room - 20, 'f');
  ASSERT_EQ(env_assign(env_, "fill", filler.c_str()), 0);
}

TEST_F(ProbeTest, EepromCodeIsUsedWhenChipinfoCannotBeStored) {
  fill_environment(env_);
  Read r = read_code();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.code, kEeprom);
  EXPECT_EQ(chipinfo(), "<absent>");
  EXPECT_NE(r.err, "");  // the environment said why
}

TEST_F(ProbeTest, SaveChipinfo) {
  EXPECT_EQ(save_chipinfo(env_, nullptr), -1);
  EXPECT_EQ(save_chipinfo(env_, "ABC"), 0);
  EXPECT_EQ(chipinfo(), "ABC");
  fill_environment(env_);
  capture_output([&] { EXPECT_EQ(save_chipinfo(env_, kEeprom), -1); });
}

TEST_F(ProbeTest, EepromReadAndPresence) {
  platform::I2cBus bus;
  ASSERT_GE(dm2016_open(&bus), 0);
  unsigned char bytes[3];
  EXPECT_EQ(read_dm2016_eeprom(&bus, 4, 3, bytes), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "7B5");
  EXPECT_EQ(read_dm2016_eeprom(&bus, 0, 1, nullptr), -1);
  dm2016_close(&bus);
  EXPECT_EQ(platform::sim::open_i2c_handles(), 0);

  struct {
    const char* name;
    bool bus;
    std::string content;
    int present;
    const char* out;
  } cases[] = {
      {"zero byte answers", true, std::string(1, '\0'), 1, ""},
      {"no bus", false, "", 0, "Unable to open i2c bus 3!!!\n"},
      {"no answer", true, "", 0, "dm2016 read addr 0x0 error. \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove("/dev/i2c-3");
    if (c.bus) root_.write_file("/dev/i2c-3", c.content);
    Captured printed =
        capture_output([&] { EXPECT_EQ(dm2016_present(), c.present); });
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(platform::sim::open_i2c_handles(), 0);
  }
}

TEST_F(ProbeTest, PhyRegisterRead) {
  // One idle wait polls 999 times with 100 us sleeps; the operation wait
  // adds 100 such waits with 5 ms sleeps.
  constexpr uint64_t kIdleWait = 999 * 100;
  struct {
    const char* name;
    const char* mem;  // nullptr: no /dev/mem
    uint8_t phy, reg;
    int value;
    const char* out;
    uint64_t slept;
  } cases[] = {
      {"new phy", "phy4.reg2=0x001c\n", 4, 2, 28, "", 0},
      {"full 16 bits", "phy1.reg3=0xbeef\nphy4.reg2=0x001c\n", 1, 3, 0xbeef, "",
       0},
      {"busy before", "phy4.reg2=0x001c\nbusy=before\n", 4, 2, 0,
       "\n ======== mdio not ready, use new phy 8211 ===== \n", kIdleWait},
      {"busy after", "phy4.reg2=0x001c\nbusy=after\n", 4, 2, 0, "",
       100 * (kIdleWait + 5000)},
      {"read error", "phy4.reg2=0x001c\nread_error=1\n", 4, 2, 0, "", 0},
      {"map fails", "phy4.reg2=0x001c\nmap=fail\n", 4, 2, -1,
       "mmap phyaddr 0x10050000 failed !\n", 0},
      {"no /dev/mem", nullptr, 4, 2, -1, "Faile to open /dev/mem .\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove("/dev/mem");
    if (c.mem) root_.write_file("/dev/mem", c.mem);
    platform::sim::reset_counters();
    Captured printed3 =
        capture_output([&] { EXPECT_EQ(get_phy_reg(c.phy, c.reg), c.value); });
    EXPECT_EQ(printed3.out, c.out);
    EXPECT_EQ(platform::sim::slept_us(), c.slept);
    EXPECT_EQ(platform::sim::open_mem_handles(), 0);
    EXPECT_EQ(platform::sim::live_mappings(), 0);
  }
}

}  // namespace
}  // namespace compat_test
