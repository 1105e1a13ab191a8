// The compatibility gate: every rule at its threshold, the hint-file
// matching, the AI variants, the debug markers and the trace on stdout.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/result_codes.h"
#include "compat/compat.h"
#include "compat_fixture.h"
#include "platform/sim/sim.h"

namespace compat_test {
namespace {

using platform::sim::Fault;

constexpr uint32_t kImageDate = D(2024, 6, 1);

// A device on which no rule applies: neutral product code, both root file
// system records of platform 43 dated 2020/1/1, an 8035 PHY, the EEPROM
// fitted, no hint files.
class GateTest : public CompatFixture {
 protected:
  void SetUp() override {
    CompatFixture::SetUp();
    ASSERT_EQ(env_set(env_, "chipinfo", kNeutralCode), 0);
    set_record("fs1", V(64), D(2020, 1, 1));
    set_record("fs2", V(60), D(2020, 1, 1));
    root_.write_file("/dev/mem", "phy4.reg2=0x0011\n");
  }

 public:
  void set_code(const std::string& code) {
    ASSERT_EQ(env_set(env_, "chipinfo", code.c_str()), 0);
  }
  void write(const char* camera_path, const std::string& data) {
    root_.write_file(camera_path, data);
  }
  void set_flashtype(const char* chip) {
    ASSERT_EQ(env_set(env_, "flashtype", chip), 0);
  }
  using CompatFixture::remove;
};

struct Probe {
  uint32_t version;
  uint32_t date = kImageDate;
  uint64_t mask = 0;
};

struct RuleCase {
  const char* name;
  std::function<void(GateTest*)> setup;
  Probe refused, passes;
  int code;
  const char* text;
};

void code(GateTest* t, std::vector<std::pair<int, char>> changes) {
  t->set_code(code_with(changes));
}

const RuleCase kRuleCases[] = {
    {"r04_release_date",
     nullptr,
     {V(80), D(2019, 12, 31)},
     {V(80), D(2020, 1, 1)},
     kGateTooOld,
     "The time of update_firmware[2019.12.31] < cur_firmware[2020.1.1]\n"},
    {"r06_ai_variant",
     [](GateTest* t) {
       code(t, {{19, '4'}, {26, '2'}, {27, '0'}});
     },
     {V(80), kImageDate, 4},
     {V(80), kImageDate, 2},
     -1,
     "Firmware Update AI Failed!\n"},
    {"r07_platform",
     nullptr,
     {0x2C070050},
     {0x2B070050},
     kGateHardware,
     "CPU not match firmware, update exit.\n"},
    {"r08_new_flash",
     [](GateTest* t) { t->set_flashtype("MX35LF1G24AD"); },
     {V(76)},
     {V(77), D(2021, 4, 1)},
     kGateHardware,
     "new flash, date[2024, 6, 1], version must >= XX.7.0.77-r7"},
    {"r08_new_flash_date",
     [](GateTest* t) { t->set_flashtype("MX35LF1G24AD"); },
     {V(77), D(2021, 3, 31)},
     {V(77), D(2021, 4, 1)},
     kGateHardware,
     "new flash, date[2021, 3, 31], version must >= XX.7.0.77-r7"},
    {"r08_new_flash_2020",
     [](GateTest* t) { t->set_flashtype("MX35LF1G24AD"); },
     {V(77), D(2020, 12, 31)},
     {V(78), D(2020, 12, 31)},
     kGateHardware,
     "new flash, date[2020, 12, 31], version must >= XX.7.0.77-r7"},
    {"r09_imx327",
     [](GateTest* t) { t->write("/tmp/sensor_type", "imx327\n"); },
     {V(64)},
     {V(65)},
     kGateTooOld,
     "imx327 Sensor version must >= 7.0.65\n"},
    {"r10_imx334",
     [](GateTest* t) { t->write("/tmp/sensor_type", "imx334\n"); },
     {V(65)},
     {V(66)},
     kGateTooOld,
     "imx334 Sensor version must >= 7.0.66 \n\n"},
    {"r11_imx385",
     [](GateTest* t) { t->write("/tmp/sensor_type", "imx385\n"); },
     {V(71)},
     {V(72)},
     kGateTooOld,
     "imx385 Sensor version must >= 7.0.72\n"},
    {"r12_imx385_lvds",
     [](GateTest* t) { t->write("/tmp/sensor_type", "imx385_lvds\n"); },
     {V(70)},
     {V(71)},
     kGateTooOld,
     "imx385_lvds Sensor version must >= 7.0.71\n"},
    {"r13_imx415",
     [](GateTest* t) { t->write("/tmp/sensor_type", "imx415\n"); },
     {V(71)},
     {V(72)},
     kGateTooOld,
     "imx415 Sensor version must >= 7.0.72\n"},
    {"r14_phy_8211",
     [](GateTest* t) { t->write("/dev/mem", "phy4.reg2=0x001c\n"); },
     {V(57)},
     {V(58)},
     kGateTooOld,
     "PHY_8211  version must >= 7.0.58\n"},
    {"r14_phy_id_0",
     [](GateTest* t) { t->write("/dev/mem", "phy4.reg2=0x0000\n"); },
     {V(57)},
     {V(58)},
     kGateTooOld,
     "PHY_8211  version must >= 7.0.58\n"},
    {"r15_codec",
     [](GateTest* t) { t->write("/tmp/codec_type", "codec_external_8822"); },
     {V(57)},
     {V(58)},
     kGateTooOld,
     "external codec 8822  version must >= 7.0.58\n"},
    {"r16_no_eeprom",
     [](GateTest* t) { t->remove("/dev/i2c-3"); },
     {V(62)},
     {V(63)},
     kGateTooOld,
     "Can't find dm2016, version must >= XX.7.0.63.\n"},
    {"r17_board_k",
     [](GateTest* t) {
       code(t, {{11, 'K'}});
     },
     {V(65)},
     {V(66)},
     kGateTooOld,
     "PTZ_LPR, version must >= XX.7.0.66\n"},
    {"r18_board_o",
     [](GateTest* t) {
       code(t, {{11, 'O'}});
     },
     {V(67)},
     {V(68)},
     kGateTooOld,
     "B61 mainboard, version must >= XX.7.0.68\n"},
    {"r19_board_q",
     [](GateTest* t) {
       code(t, {{11, 'Q'}});
     },
     {V(70)},
     {V(71)},
     kGateTooOld,
     "rtx2.0 version must >= XX.7.0.71\n"},
    {"r20_board_s",
     [](GateTest* t) {
       code(t, {{11, 'S'}});
     },
     {V(72)},
     {V(73)},
     kGateTooOld,
     "B67 mainboard can not support version < XX.7.0.73\n"},
    {"r21_lens_d",
     [](GateTest* t) {
       code(t, {{16, 'd'}});
     },
     {V(72)},
     {V(73)},
     kGateTooOld,
     "new lens(2.7~13.5mm) can not support version < XX.7.0.73\n"},
    {"r21_lens_e",
     [](GateTest* t) {
       code(t, {{16, 'e'}});
     },
     {V(72)},
     {V(73)},
     kGateTooOld,
     "new lens(2.7~13.5mm) can not support version < XX.7.0.73\n"},
    {"r22_ptz_dome",
     [](GateTest* t) {
       code(t, {{6, '7'}, {7, '1'}, {13, '0'}});
     },
     {V(72)},
     {V(73)},
     kGateTooOld,
     "new drv ptzdomecan not support version < XX.7.0.73\n"},
    {"r23_tr_k8012",
     [](GateTest* t) {
       code(t, {{3, '5'}, {4, '3'}, {6, '6'}, {7, '5'}});
     },
     {V(69)},
     {V(70)},
     kGateTooOld,
     "TR-K8012 can not support version < XX.7.0.70\n"},
    {"r24_tr_k8027",
     [](GateTest* t) {
       code(t, {{3, '5'}, {4, '3'}, {6, '7'}, {7, '4'}});
     },
     {V(69)},
     {V(70)},
     kGateTooOld,
     "TR-K8027 can not support version < XX.7.0.70\n"},
    {"r25_steady_tube",
     [](GateTest* t) {
       code(t, {{6, '6'}, {7, '3'}, {13, '2'}});
     },
     {V(71)},
     {V(72)},
     kGateTooOld,
     "SteadyTubeCamV2 can not support version < XX.7.0.72\n"},
    {"r26_af_lens_74",
     [](GateTest* t) {
       code(t, {{16, 'W'}});
     },
     {V(75)},
     {V(74)},
     kGateTooOld,
     "AF lens(12X/23X/30X/36X/42X) can not use version 75\n"},
    {"r26_af_lens_76",
     [](GateTest* t) {
       code(t, {{16, 'Z'}});
     },
     {V(75)},
     {V(76)},
     kGateTooOld,
     "AF lens(12X/23X/30X/36X/42X) can not use version 75\n"},
    {"r26_af_lens_old",
     [](GateTest* t) {
       code(t, {{16, '5'}});
     },
     {V(75)},
     {V(60)},
     kGateTooOld,
     "AF lens(12X/23X/30X/36X/42X) can not use version 75\n"},
    {"r27_mini_pan_head",
     [](GateTest* t) {
       code(t, {{16, 'X'}});
     },
     {V(77)},
     {V(78)},
     kGateTooOld,
     "minipanhead(20X) version must >= 78 \n\n"},
    {"r28_fast_turret",
     [](GateTest* t) {
       code(t, {{13, '6'}});
     },
     {V(78), D(2025, 1, 1)},
     {V(79), D(2021, 12, 1)},
     kGateTooOld,
     "fastturret V3.1(GD+(-5)), date[2025, 1, 1], version must >= "
     "XX.7.0.79-r7"},
    {"r28_fast_turret_date",
     [](GateTest* t) {
       code(t, {{13, '6'}});
     },
     {V(79), D(2021, 11, 30)},
     {V(79), D(2021, 12, 1)},
     kGateTooOld,
     "fastturret V3.1(GD+(-5)), date[2021, 11, 30], version must >= "
     "XX.7.0.79-r7"},
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleTest : public GateTest,
                 public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTest, RefusesBelowThresholdAndPassesAtIt) {
  const RuleCase& c = GetParam();
  if (c.setup) c.setup(this);
  if (HasFatalFailure()) return;

  GateResult r = gate(c.refused.version, c.refused.date, c.refused.mask);
  EXPECT_EQ(r.rc, c.code);
  EXPECT_EQ(r.msg, c.text);
  // The refusal is reported through perror: the message, ": ", an error text.
  EXPECT_EQ(r.err.rfind(std::string(c.text) + ": ", 0), 0u) << r.err;

  r = gate(c.passes.version, c.passes.date, c.passes.mask);
  EXPECT_EQ(r.rc, kRunOk) << r.msg;
  EXPECT_EQ(r.msg, "");
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& i) {
                           return i.param.name;
                         });

// A hint file that is there but cannot be read (or is no regular file: a
// FIFO is never waited on) refuses the image; only a missing one is absent.
TEST_F(GateTest, HintFileThatCannotBeReadRefusesTheImage) {
  struct Case {
    const char* what;
    const char* hint;           // camera path
    std::function<void()> put;  // what is there
    int code;
  } cases[] = {
      {"sensor hint absent", "/tmp/sensor_type", nullptr, kRunOk},
      {"sensor hint a FIFO", "/tmp/sensor_type",
       [this] {
         ASSERT_EQ(0, mkfifo(root_.host("/tmp/sensor_type").c_str(), 0600));
       },
       kRunFailed},
      {"sensor hint a directory", "/tmp/sensor_type",
       [this] {
         std::filesystem::create_directory(root_.host("/tmp/sensor_type"));
       },
       kRunFailed},
      {"codec hint cannot be opened", "/tmp/codec_type",
       [this] {
         write("/tmp/codec_type", "codec_external_8822");
         // Opened in turn: the image, the sensor hint, the codec hint.
         platform::sim::set_fault({Fault::kFileOpen, 3, EACCES, false});
       },
       kRunFailed},
      {"codec hint a FIFO", "/tmp/codec_type",
       [this] {
         ASSERT_EQ(0, mkfifo(root_.host("/tmp/codec_type").c_str(), 0600));
       },
       kRunFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_.host("/tmp/sensor_type"));
    std::filesystem::remove_all(root_.host("/tmp/codec_type"));
    platform::sim::reset_fault_calls();
    if (c.put) c.put();
    GateResult r = gate(V(90), kImageDate);
    platform::sim::clear_faults();
    EXPECT_EQ(r.rc, c.code);
    if (c.code == kRunOk) continue;
    const std::string msg =
        std::string("hint file ") + c.hint + " unreadable, refused!\n";
    EXPECT_EQ(r.msg, msg);
    EXPECT_EQ(r.err.rfind(msg + ": ", 0), 0u) << r.err;
  }
}

TEST_F(GateTest, FirstRefusingRuleWins) {
  write("/tmp/sensor_type", "imx327\n");
  set_code(code_with({{11, 'O'}}));
  GateResult r = gate(V(60), kImageDate);
  EXPECT_EQ(r.rc, kGateTooOld);
  EXPECT_EQ(r.msg, "imx327 Sensor version must >= 7.0.65\n");

  // A platform mismatch comes before every hardware rule.
  r = gate(0x01070000 | 60, kImageDate);
  EXPECT_EQ(r.rc, kGateHardware);
  EXPECT_EQ(r.msg, "CPU not match firmware, update exit.\n");
}

TEST_F(GateTest, VersionPredicatesLookAtMajorAndBuildOnly) {
  EXPECT_EQ(ver_older_than(0x2B070940, 7, 65), 1);  // 43.7.9.64: minor ignored
  EXPECT_EQ(ver_older_than(0xFF070041, 7, 65), 0);
  EXPECT_EQ(ver_older_than(0x2B080001, 7, 79), 0);  // newer major
  EXPECT_EQ(ver_older_than(0x2B060963, 7, 1), 1);   // older major
  EXPECT_EQ(ver_equal(0x2C07FF4B, 7, 75), 1);
  EXPECT_EQ(ver_equal(0x2C08004B, 7, 75), 0);
  // Major 8 images pass every rule, major 6 are refused by the first that
  // applies.
  set_code(code_with({{11, 'S'}}));
  EXPECT_EQ(gate(0x2B080001, kImageDate).rc, kRunOk);
  EXPECT_EQ(gate(0x2B0609FF, kImageDate).msg,
            "B67 mainboard can not support version < XX.7.0.73\n");
}

struct HintCase {
  const char* content;  // nullptr: no file
  const char* refusal;  // nullptr: passes
};

TEST_F(GateTest, SensorHintSelectsOneSensor) {
  const HintCase cases[] = {
      {"imx385_lvds\n", "imx385_lvds Sensor version must >= 7.0.71\n"},
      {"imx385\n", "imx385 Sensor version must >= 7.0.72\n"},
      {"imx327", "imx327 Sensor version must >= 7.0.65\n"},
      {"\n", "imx327 Sensor version must >= 7.0.65\n"},
      {"imx334\n", "imx334 Sensor version must >= 7.0.66 \n\n"},
      {"imx415\n", "imx415 Sensor version must >= 7.0.72\n"},
      {"imx999\n", nullptr},
      {"imx385_lvds_x\n", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "<missing>");
    remove("/tmp/sensor_type");
    if (c.content) write("/tmp/sensor_type", c.content);
    GateResult r = gate(V(60), kImageDate);
    EXPECT_EQ(r.rc, c.refusal ? kGateTooOld : kRunOk);
    EXPECT_EQ(r.msg, c.refusal ? c.refusal : "");
  }
}

TEST_F(GateTest, CodecHintMatchesWholeText) {
  const char* kRefusal = "external codec 8822  version must >= 7.0.58\n";
  const HintCase cases[] = {
      {"codec_external_8822", kRefusal},
      {"codec_external", kRefusal},
      {"", kRefusal},
      {"codec_external_8822\n", nullptr},
      {"codec_internal", nullptr},
      {nullptr, nullptr},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "<missing>");
    remove("/tmp/codec_type");
    if (c.content) write("/tmp/codec_type", c.content);
    GateResult r = gate(V(57), kImageDate);
    EXPECT_EQ(r.rc, c.refusal ? kGateTooOld : kRunOk);
    EXPECT_EQ(r.msg, c.refusal ? c.refusal : "");
  }
}

TEST_F(GateTest, PhyProbeClassification) {
  struct {
    const char* mem;  // nullptr: /dev/mem missing
    const char* line;
    bool is_8211;
  } cases[] = {
      {"phy4.reg2=0x001c\n", "=========== new phy 8211 ======= \n", true},
      {"phy4.reg2=0x0000\n",
       "============ get phy id = 0, use new phy 8211. \n", true},
      {"phy4.reg2=0x001c\nread_error=1\n",
       "============ get phy id = 0, use new phy 8211. \n", true},
      {"phy4.reg2=0x011c\n", "========= old phy 8035 ======== \n", false},
      {"phy4.reg2=0x001c\nmap=fail\n", "========= old phy 8035 ======== \n",
       false},
      {nullptr, "========= old phy 8035 ======== \n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mem ? c.mem : "<missing>");
    remove("/dev/mem");
    if (c.mem) write("/dev/mem", c.mem);
    GateResult r = gate(V(57), kImageDate);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.rc, c.is_8211 ? kGateTooOld : kRunOk);
    EXPECT_EQ(platform::sim::open_mem_handles(), 0);
    EXPECT_EQ(platform::sim::live_mappings(), 0);
  }
}

struct AiCase {
  const char* name;
  char c19, c26, c27;
  const char* lib;  // a file under /opt/app/libs, or nullptr
  uint64_t mask;
  int rc;
  const char* pair_after;  // characters 26-27 stored in chipinfo
  bool stored;             // the "====update=chipinfo=" line was printed
};

TEST_F(GateTest, AiVariant) {
  const AiCase cases[] = {
      {"2,0 becomes 1,C", '4', '2', '0', nullptr, 1u << 1, 0, "1C", true},
      {"1,C without its bit", '4', '2', '0', nullptr, 1u << 2, -1, "1C", true},
      {"3,0 becomes 1,B", '5', '3', '0', nullptr, 1u << 2, 0, "1B", true},
      {"1,B without its bit", '7', '3', '0', nullptr, 1u << 1, -1, "1B", true},
      {"0,0 with libvinlpr", '6', '0', '0', "libvinlpr.so", 1u << 1, 0, "1C",
       true},
      {"0,0 with liblprsdk", '4', '0', '0', "liblprsdk_ff_arm.so.2.0.2651",
       1u << 2, 0, "1B", true},
      {"0,0 with libfocus", '4', '0', '0', "libfocus_reclp_lib.so", 0, -1, "10",
       true},
      {"0,0 without libraries", '4', '0', '0', nullptr, 0, 0, "00", false},
      {"other pair not rewritten", '4', '2', 'A', nullptr, 0, -1, "2A", false},
      {"digit without bit 2 keeps 2,0", '3', '2', '0', nullptr, 0, 0, "20",
       true},
      {"digit 8 keeps 2,0", '8', '2', '0', nullptr, 0, 0, "20", true},
      {"1,A is variant 3", '0', '1', 'A', nullptr, 1u << 3, 0, "1A", true},
      {"2,A is variant 5", '0', '2', 'A', nullptr, 1u << 4, -1, "2A", true},
      {"2,B is variant 6", '0', '2', 'B', nullptr, 1u << 6, 0, "2B", true},
      {"1,0 is variant 0", '0', '1', '0', nullptr, 1u << 0, 0, "10", true},
  };
  for (const AiCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* lib : {"libvinlpr.so", "liblprsdk_ff_arm.so.2.0.2651",
                            "libfocus_reclp_lib.so"}) {
      remove("/opt/app/libs/" + std::string(lib));
    }
    if (c.lib) write(("/opt/app/libs/" + std::string(c.lib)).c_str(), "");
    std::string code = code_with({{19, c.c19}, {26, c.c26}, {27, c.c27}});
    set_code(code);
    GateResult r = gate(V(80), kImageDate, c.mask);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.msg, c.rc ? "Firmware Update AI Failed!\n" : "");
    code[26] = c.pair_after[0];
    code[27] = c.pair_after[1];
    EXPECT_EQ(chipinfo(), code);
    EXPECT_EQ(r.out.find("====update=chipinfo=" + code + "======\n") !=
                  std::string::npos,
              c.stored)
        << r.out;
  }
}

TEST_F(GateTest, DefaultCodeIsStoredByTheAiStep) {
  // No chipinfo and no EEPROM: the probe falls back to the default code,
  // which the AI step then keeps in chipinfo.
  root_.set_env({"chipinfo"});
  ASSERT_NE(env_.Load(), EnvStore::LoadStatus::kError);
  remove("/dev/i2c-3");
  ASSERT_EQ(chipinfo(), "<absent>");
  GateResult r = gate(V(80), kImageDate);
  EXPECT_EQ(r.rc, kRunOk);
  EXPECT_EQ(chipinfo(), "TRK47B5802QD300F0220P00060001200");
}

TEST_F(GateTest, DebugMarkerSkipsTheDateRule) {
  EXPECT_EQ(gate(V(80), D(2019, 1, 1)).rc, kGateTooOld);
  for (const char* marker : {"/tmp/updbg", "/mnt/nand2/updbg"}) {
    SCOPED_TRACE(marker);
    write(marker, "");
    EXPECT_EQ(gate(V(80), D(2019, 1, 1)).rc, kRunOk);
    remove(marker);
  }
}

TEST_F(GateTest, DateRuleComparesWithTheRunningBank) {
  set_record("fs1", V(64), D(2021, 3, 6));
  set_record("fs2", V(64), D(2022, 1, 1));
  struct {
    const char* cmdline;
    uint32_t date;
    int rc;
  } cases[] = {
      {"console=ttyAMA0 ubi.mtd=fs1 rw\n", D(2021, 3, 6), 0},
      {"console=ttyAMA0 ubi.mtd=fs1 rw\n", D(2021, 3, 5), kGateTooOld},
      {"console=ttyAMA0 ubi.mtd=fs2 rw\n", D(2021, 12, 31), kGateTooOld},
      {"console=ttyAMA0 ubi.mtd=fs2 rw\n", D(2022, 1, 1), 0},
      {"console=ttyAMA0 rw\n", D(2021, 12, 31), kGateTooOld},  // unknown: fs2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmdline);
    write("/proc/cmdline", c.cmdline);
    EXPECT_EQ(gate(V(80), c.date).rc, c.rc);
  }
}

TEST_F(GateTest, PlatformRuleReadsBothRecords) {
  set_record("fs1", 0x11070040, D(2020, 1, 1));
  set_record("fs2", 0x2B070040, D(2020, 1, 1));
  EXPECT_EQ(gate(V(80), kImageDate).rc, kRunOk);  // only fs2 matches

  // Without records the platform byte must be 0.
  root_.set_env({"fs1", "fs2"});
  ASSERT_NE(env_.Load(), EnvStore::LoadStatus::kError);
  EXPECT_EQ(gate(V(80), kImageDate).rc, kGateHardware);
  EXPECT_EQ(gate(0x00070050, kImageDate).rc, kRunOk);
}

TEST_F(GateTest, FlashTypeMustMatchExactly) {
  ASSERT_EQ(env_set(env_, "flashtype", "MX35LF1G24AD "), 0);
  EXPECT_EQ(gate(V(70), kImageDate).rc, kRunOk);
}

TEST_F(GateTest, ShortProductCodePassesCodeRules) {
  set_code("TRK47B");
  EXPECT_EQ(gate(V(60), kImageDate).rc, kRunOk);
}

TEST_F(GateTest, TraceLines) {
  GateResult r = gate(V(80), kImageDate, 0x8000000000000002ull);
  EXPECT_EQ(r.rc, kRunOk);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "==date:2024, 6, 1==\n"
            "\n$$$$$$ ai_val=-9223372036854775806 \n\n"
            "version = 43.7.0.80\n"
            "\n$$$$$$ product=TRK47B5802QD300F0220P00060001200 \n\n"
            "====ai_upfw_val=-9223372036854775806======\n"
            "====update=chipinfo=TRK47B5802QD300F0220P00060001200======\n"
            "========= old phy 8035 ======== \n");

  // The date line comes again before the flash and fast-turret rules.
  ASSERT_EQ(env_set(env_, "flashtype", "MX35LF1G24AD"), 0);
  set_code(code_with({{13, '6'}}));
  r = gate(V(80), kImageDate);
  size_t first = r.out.find("==date:2024, 6, 1==\n");
  size_t second = r.out.find("==date:2024, 6, 1==\n", first + 1);
  size_t third = r.out.find("==date:2024, 6, 1==\n", second + 1);
  EXPECT_NE(third, std::string::npos) << r.out;
  EXPECT_LT(r.out.find("old phy 8035"), third);
}

}  // namespace
}  // namespace compat_test
