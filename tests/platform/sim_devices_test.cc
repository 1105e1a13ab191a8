// The EEPROM bus and the MDIO window of the simulated camera.
#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace {

using platform::I2cBus;
using platform::PhysWindow;
using platform::sim::live_mappings;
using platform::sim::open_i2c_handles;
using platform::sim::open_mem_handles;

TEST_F(SimRootTest, EepromReadsByteAtAddressAndFailsPastTheEnd) {
  write_file("dev/i2c-3", std::string("ABC\0\xff", 5));
  I2cBus bus;
  ASSERT_GE(bus.open("/dev/i2c-3"), 0);
  EXPECT_EQ(open_i2c_handles(), 1);
  EXPECT_EQ(bus.control(0x0703, 0xA0), 0);
  EXPECT_EQ(bus.control(0x0709, 0), 0);
  EXPECT_EQ(bus.control(0x070A, 0), 0);
  EXPECT_EQ(bus.control(0x0705, 0), -1);
  struct Case {
    unsigned char address;
    ssize_t result;
    unsigned char byte;
  } cases[] = {{0, 1, 'A'},  {2, 1, 'C'}, {3, 1, 0},
               {4, 1, 0xFF}, {5, -1, 0},  {200, -1, 0}};
  for (const Case& c : cases) {
    unsigned char buf = c.address;
    errno = 0;
    EXPECT_EQ(bus.read(&buf, 1), c.result) << int{c.address};
    if (c.result == 1) {
      EXPECT_EQ(buf, c.byte) << int{c.address};
    } else {
      EXPECT_EQ(errno, EIO);
    }
  }
  bus.close();
  EXPECT_EQ(open_i2c_handles(), 0);
}

TEST_F(SimRootTest, MissingEepromBusCannotBeOpened) {
  I2cBus bus;
  errno = 0;
  EXPECT_EQ(bus.open("/dev/i2c-3"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(bus.is_open());
  EXPECT_EQ(open_i2c_handles(), 0);
}

constexpr uint32_t kMac = 0x10050000;
constexpr uint32_t kBusy = 1u << 20;

struct MdioRead {
  bool busy_before, busy_after;
  uint32_t data, status;
};

// Issues the read command for PHY 4 register 2 as the probe does.
MdioRead read_phy4_reg2(PhysWindow& w) {
  MdioRead r;
  r.busy_before = w.read32(0x3C0) & kBusy;
  w.write32(0x3C0, 0);
  w.write32(0x3C0, 0x120000 | 4 << 8 | 2);
  r.busy_after = w.read32(0x3C0) & kBusy;
  r.data = w.read32(0x3C4) >> 16;
  r.status = w.read32(0x3D0) & 1;
  return r;
}

TEST_F(SimRootTest, MdioAnswersFromTheDescription) {
  struct Case {
    const char* mem;
    MdioRead want;
  } cases[] = {
      {"phy4.reg2=0x001c\n", {false, false, 0x1C, 0}},
      {"phy4.reg2=28\nbusy=none\nread_error=0\nmap=ok\n",
       {false, false, 0x1C, 0}},
      {"phy4.reg3=0x1234\n", {false, false, 0xFFFF, 0}},
      {"phy4.reg2=0x001c\nbusy=before\n", {true, true, 0x1C, 0}},
      {"phy4.reg2=0x001c\nbusy=after\n", {false, true, 0x1C, 0}},
      {"phy4.reg2=0\nread_error=1\n", {false, false, 0, 1}},
  };
  for (const Case& c : cases) {
    write_file("dev/mem", c.mem);
    PhysWindow w;
    ASSERT_GT(w.open(), 0) << c.mem;
    ASSERT_EQ(w.map(kMac, 1024), 0) << c.mem;
    MdioRead got = read_phy4_reg2(w);
    EXPECT_EQ(got.busy_before, c.want.busy_before) << c.mem;
    EXPECT_EQ(got.busy_after, c.want.busy_after) << c.mem;
    EXPECT_EQ(got.data, c.want.data) << c.mem;
    EXPECT_EQ(got.status, c.want.status) << c.mem;
  }
}

TEST_F(SimRootTest, MdioWindowFailures) {
  PhysWindow w;
  errno = 0;
  EXPECT_EQ(w.open(), -1);
  EXPECT_EQ(errno, ENOENT);

  for (const char* bad : {"phy4.reg2=0x10000\n", "busy=sometimes\n",
                          "phyX.reg2=1\n", "garbage\n", "read_error=2\n"}) {
    write_file("dev/mem", bad);
    int opened = 0, error = 0;
    Captured printed = capture_output([&] {
      errno = 0;
      opened = w.open();
      error = errno;
    });
    EXPECT_EQ(opened, -1) << bad;
    EXPECT_EQ(error, EIO) << bad;
    EXPECT_NE(printed.err.find("/dev/mem"), std::string::npos);
  }
  EXPECT_EQ(open_mem_handles(), 0);

  write_file("dev/mem", "map=fail\n");
  ASSERT_GT(w.open(), 0);
  errno = 0;
  EXPECT_EQ(w.map(kMac, 1024), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(w.is_mapped());
  EXPECT_EQ(live_mappings(), 0);
}

TEST_F(SimRootTest, MdioBookkeepingCountsHandlesAndMappings) {
  write_file("dev/mem", "phy4.reg2=0x1c\n");
  {
    PhysWindow w;
    ASSERT_GT(w.open(), 0);
    ASSERT_EQ(w.map(kMac, 1024), 0);
    EXPECT_EQ(open_mem_handles(), 1);
    EXPECT_EQ(live_mappings(), 1);
    w.unmap();
    EXPECT_EQ(live_mappings(), 0);
    EXPECT_EQ(open_mem_handles(), 1);
    w.close();
    EXPECT_EQ(open_mem_handles(), 0);
    ASSERT_GT(w.open(), 0);
    ASSERT_EQ(w.map(kMac, 1024), 0);
  }
  EXPECT_EQ(open_mem_handles(), 0);
  EXPECT_EQ(live_mappings(), 0);
}

TEST_F(SimRootTest, MdioAccessOutsideTheMappingStopsTheProgram) {
  write_file("dev/mem", "");
  PhysWindow w;
  ASSERT_GT(w.open(), 0);
  ASSERT_EQ(w.map(kMac, 1024), 0);
  EXPECT_DEATH(w.read32(1024), "outside the mapping");
  EXPECT_DEATH(w.write32(0x3C2, 1), "outside the mapping");
}

}  // namespace
