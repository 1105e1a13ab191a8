// The compatibility gate: one fixed, ordered list of rules applied to the
// image header, the boot environment, hint files and the hardware probes.
// The first refusing rule formats its message into the caller's buffer,
// reports it through perror and ends the gate with its code.
#include "compat/compat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/result_codes.h"
#include "common/unique_fd.h"
#include "common/words.h"
#include "compat/probes.h"
#include "env/env_vars.h"
#include "env/part_table.h"
#include "image/upfw_image.h"
#include "platform/platform.h"
#include "system/system.h"

namespace {

constexpr int kMsgSize = 256;
constexpr int kCodeBufSize = 64;
constexpr int kHintSize = 32;

// Offsets of the fs entry's version and date words in the raw header.
constexpr int kFsVersionOffset = kSlotFs * kUpfwEntrySize + 8;
constexpr int kFsDateOffset = kSlotFs * kUpfwEntrySize + 20;

constexpr char kNewFlashChip[] = "MX35LF1G24AD";
constexpr char kExternalCodec[] = "codec_external_8822";

// Formats a refusal into `msg`, reports it through perror, returns `code`.
__attribute__((format(printf, 3, 4))) int refuse(char* msg, int code,
                                                 const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, kMsgSize, fmt, ap);
  va_end(ap);
  perror(msg);
  return code;
}

// Sensors tried in this order; the first whose name matches the hint wins.
struct SensorRule {
  const char* name;
  int build;
  const char* text;
};
constexpr SensorRule kSensorRules[] = {
    {"imx327", 65, "imx327 Sensor version must >= 7.0.65"},
    {"imx334", 66, "imx334 Sensor version must >= 7.0.66 \n"},
    {"imx385", 72, "imx385 Sensor version must >= 7.0.72"},
    {"imx385_lvds", 71, "imx385_lvds Sensor version must >= 7.0.71"},
    {"imx415", 72, "imx415 Sensor version must >= 7.0.72"},
};

// The sensor named by the hint text, or nullptr. The text's last character
// (normally the file's newline) takes no part in the comparison.
const SensorRule* select_sensor(const char* text, int len) {
  if (len < 1) return nullptr;
  size_t n = static_cast<size_t>(len - 1);
  for (const SensorRule& s : kSensorRules) {
    if (n <= strlen(s.name) && memcmp(text, s.name, n) == 0) return &s;
  }
  return nullptr;
}

// Rules on single characters of the product code. p is the 64-byte code
// buffer, zero beyond the code's end.
struct CodeRule {
  bool (*applies)(const char* p);
  bool equal_only;  // refuse exactly this build, not every older one
  int build;
  const char* text;
};
constexpr CodeRule kCodeRules[] = {
    {[](const char* p) { return p[11] == 'K'; }, false, 66,
     "PTZ_LPR, version must >= XX.7.0.66"},
    {[](const char* p) { return p[11] == 'O'; }, false, 68,
     "B61 mainboard, version must >= XX.7.0.68"},
    {[](const char* p) { return p[11] == 'Q'; }, false, 71,
     "rtx2.0 version must >= XX.7.0.71"},
    {[](const char* p) { return p[11] == 'S'; }, false, 73,
     "B67 mainboard can not support version < XX.7.0.73"},
    {[](const char* p) { return p[16] == 'd' || p[16] == 'e'; }, false, 73,
     "new lens(2.7~13.5mm) can not support version < XX.7.0.73"},
    {[](const char* p) { return p[6] == '7' && p[7] == '1' && p[13] == '0'; },
     false, 73, "new drv ptzdomecan not support version < XX.7.0.73"},
    {[](const char* p) {
       return p[3] == '5' && p[4] == '3' && p[6] == '6' && p[7] == '5';
     },
     false, 70, "TR-K8012 can not support version < XX.7.0.70"},
    {[](const char* p) {
       return p[3] == '5' && p[4] == '3' && p[6] == '7' && p[7] == '4';
     },
     false, 70, "TR-K8027 can not support version < XX.7.0.70"},
    {[](const char* p) { return p[6] == '6' && p[7] == '3' && p[13] == '2'; },
     false, 72, "SteadyTubeCamV2 can not support version < XX.7.0.72"},
    {[](const char* p) { return p[16] != 0 && strchr("5WSYZ", p[16]); }, true,
     75, "AF lens(12X/23X/30X/36X/42X) can not use version 75"},
    {[](const char* p) { return p[16] == 'X'; }, false, 78,
     "minipanhead(20X) version must >= 78 \n"},
};

// Characters 26-27 of the product code and the AI variant they name.
struct AiPair {
  char c26, c27;
  int variant;
};
constexpr AiPair kAiVariants[] = {
    {'1', '0', 0}, {'1', 'C', 1}, {'1', 'B', 2},
    {'1', 'A', 3}, {'2', 'A', 5}, {'2', 'B', 6},
};

// Library files whose presence names the variant of an unmarked code.
struct AiLib {
  const char* path;
  char c27;
};
constexpr AiLib kAiLibs[] = {
    {"/opt/app/libs/libvinlpr.so", 'C'},
    {"/opt/app/libs/liblprsdk_ff_arm.so.2.0.2651", 'B'},
    {"/opt/app/libs/libfocus_reclp_lib.so", '0'},
};

void print_date(int year, int month, int day) {
  printf("==date:%d, %d, %d==\n", year, month, day);
}

// The platform byte of the record kept in variable `name` (0 when absent).
int record_platform(const EnvStore& env, const char* name) {
  part_record rec{};
  if (const char* text = env_lookup(env, name)) parse_part_record(text, &rec);
  return ver_platform(rec.version);
}

bool debug_marker_present() {
  return platform::path_exists("/tmp/updbg") == 0 ||
         platform::path_exists("/mnt/nand2/updbg") == 0;
}

// The AI-variant step. `header` is the raw 2048-byte header, `code` the
// product-code buffer. 0 supported or no variant, -1 refused.
int check_ai_variant(EnvStore& env, const unsigned char* header, char* code) {
  uint64_t mask = get_le64(header + kUpfwAiMaskOffset);
  printf("====ai_upfw_val=%lld======\n", static_cast<long long>(mask));

  int d = static_cast<unsigned char>(code[19]) - '0';
  bool store = true;
  if (d & 4) {
    char& c26 = code[26];
    char& c27 = code[27];
    store = false;
    if (c26 == '2' && c27 == '0') {
      c26 = '1', c27 = 'C', store = true;
    } else if (c26 == '3' && c27 == '0') {
      c26 = '1', c27 = 'B', store = true;
    } else if (c26 == '0' && c27 == '0') {
      for (const AiLib& lib : kAiLibs) {
        if (platform::path_exists(lib.path) == 0) {
          c26 = '1', c27 = lib.c27, store = true;
          break;
        }
      }
    }
  }
  if (store) {
    save_chipinfo(env, code);  // a failed store does not stop the gate
    printf("====update=chipinfo=%s======\n", code);
  }

  for (const AiPair& v : kAiVariants) {
    if (code[26] == v.c26 && code[27] == v.c27) {
      return ((mask >> v.variant) & 1) ? 0 : -1;
    }
  }
  return 0;
}

// What the rules look at: the image header, the fs entry's version and
// date, the product code once it has been read, and the environment.
struct Gate {
  Gate(EnvStore& e, char* m) : env(e), msg(m) {}

  EnvStore& env;
  unsigned char header[kUpfwHeaderSize] = {};
  uint32_t version = 0;
  uint32_t date = 0;
  int year = 0, month = 0, day = 0;
  char code[kCodeBufSize] = {};
  char* msg;  // the refusal message

  bool older(int build) const { return ver_older_than(version, 7, build) != 0; }
  bool equal(int build) const { return ver_equal(version, 7, build) != 0; }
};

// Refuses (as `what`) an image older than XX.7.0.<build>-r7: an older
// build, or that build dated up to <last_month> of 2021. Prints the image's
// date first.
int refuse_before_r7(Gate& g, int code, int build, int last_month,
                     const char* what) {
  print_date(g.year, g.month, g.day);
  if (g.older(build) ||
      (g.equal(build) &&
       (g.year <= 2020 || (g.year == 2021 && g.month <= last_month)))) {
    return refuse(g.msg, code,
                  "%s, date[%d, %d, %d], version must >= XX.7.0.%d-r7", what,
                  g.year, g.month, g.day, build);
  }
  return kRunOk;
}

// Reads up to kHintSize bytes of the hint file at `camera_path` into a
// zero-filled buffer; `*len` is the text's length, or -1 when there is no
// such file. A hint names hardware that needs a newer firmware: one that is
// there but cannot be read (or is no regular file, such as a FIFO, which
// is never waited on) refuses the image rather than pass for absent.
int read_hint(Gate& g, const char* camera_path, char (&text)[kHintSize],
              int* len) {
  memset(text, 0, sizeof text);
  *len = -1;
  UniqueFd f{platform::open_file(platform::host_path(camera_path).c_str(),
                                 O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (!f.valid() && (errno == ENOENT || errno == ENOTDIR)) return kRunOk;
  struct stat st;
  bool regular = f.valid() && fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (f.valid() && !regular) errno = EINVAL;
  ssize_t n = regular ? platform::read_file(f.get(), text, sizeof text) : -1;
  if (n < 0) {
    return refuse(g.msg, kRunFailed, "hint file %s unreadable, refused!\n",
                  camera_path);
  }
  *len = static_cast<int>(strnlen(text, sizeof text));
  return kRunOk;
}

// Takes the header the run read from the image and prints the fs entry's
// date, AI mask and version.
int read_image(Gate& g, const ImageFile& image) {
  memcpy(g.header, image.raw.data(), sizeof g.header);
  g.version = get_le32(g.header + kFsVersionOffset);
  g.date = get_le32(g.header + kFsDateOffset);
  g.year = date_year(g.date);
  g.month = date_month(g.date);
  g.day = date_day(g.date);
  print_date(g.year, g.month, g.day);
  printf("\n$$$$$$ ai_val=%lld \n\n",
         static_cast<long long>(get_le64(g.header + kUpfwAiMaskOffset)));
  printf("version = %d.%d.%d.%d\n", ver_platform(g.version),
         ver_major(g.version), ver_minor(g.version), ver_build(g.version));
  return kRunOk;
}

// Release date against the running bank's root file system.
int release_date_rule(Gate& g) {
  if (debug_marker_present()) return kRunOk;
  part_table table{};
  flprog_get_part_table(g.env, &table);
  int running = get_current_bank() == 1 ? kPartFs1 : kPartFs2;
  uint32_t current = table.records[running].date;
  if (g.date < current) {
    return refuse(
        g.msg, kGateTooOld,
        "The time of update_firmware[%d.%d.%d] < cur_firmware[%d.%d.%d]\n",
        g.year, g.month, g.day, date_year(current), date_month(current),
        date_day(current));
  }
  return kRunOk;
}

int product_code_rule(Gate& g) {
  if (get_chipinfo(g.env, g.code) != 0) {
    return refuse(g.msg, kGateNoChipinfo, "%s\n", "Can't read chipinfo.");
  }
  printf("\n$$$$$$ product=%s \n\n", g.code);
  return kRunOk;
}

int ai_variant_rule(Gate& g) {
  if (check_ai_variant(g.env, g.header, g.code) != 0) {
    return refuse(g.msg, kRunFailed, "%s\n", "Firmware Update AI Failed!");
  }
  return kRunOk;
}

// The image's platform byte must be that of one of the installed banks.
int cpu_rule(Gate& g) {
  const int platform_code = ver_platform(g.version);
  if (record_platform(g.env, "fs1") != platform_code &&
      record_platform(g.env, "fs2") != platform_code) {
    return refuse(g.msg, kGateHardware, "%s\n",
                  "CPU not match firmware, update exit.");
  }
  return kRunOk;
}

int flash_chip_rule(Gate& g) {
  const char* flashtype = env_lookup(g.env, "flashtype");
  if (flashtype == nullptr || strcmp(flashtype, kNewFlashChip) != 0)
    return kRunOk;
  return refuse_before_r7(g, kGateHardware, 77, 3, "new flash");
}

int sensor_rule(Gate& g) {
  char hint[kHintSize];
  int len = 0;
  if (int code = read_hint(g, "/tmp/sensor_type", hint, &len)) return code;
  if (const SensorRule* s = select_sensor(hint, len)) {
    if (g.older(s->build)) return refuse(g.msg, kGateTooOld, "%s\n", s->text);
  }
  return kRunOk;
}

int phy_rule(Gate& g) {
  bool phy_8211 = false;
  switch (get_phy_reg(4, 2)) {
    case 0:
      printf("============ get phy id = 0, use new phy 8211. \n");
      phy_8211 = true;
      break;
    case 0x1C:
      printf("=========== new phy 8211 ======= \n");
      phy_8211 = true;
      break;
    default:
      printf("========= old phy 8035 ======== \n");
      break;
  }
  if (phy_8211 && g.older(58)) {
    return refuse(g.msg, kGateTooOld, "%s\n",
                  "PHY_8211  version must >= 7.0.58");
  }
  return kRunOk;
}

int codec_rule(Gate& g) {
  char hint[kHintSize];
  int len = 0;
  if (int code = read_hint(g, "/tmp/codec_type", hint, &len)) return code;
  if (len >= 0 && static_cast<size_t>(len) <= strlen(kExternalCodec) &&
      memcmp(hint, kExternalCodec, static_cast<size_t>(len)) == 0 &&
      g.older(58)) {
    return refuse(g.msg, kGateTooOld, "%s\n",
                  "external codec 8822  version must >= 7.0.58");
  }
  return kRunOk;
}

int eeprom_rule(Gate& g) {
  if (dm2016_present() == 0 && g.older(63)) {
    return refuse(g.msg, kGateTooOld, "%s\n",
                  "Can't find dm2016, version must >= XX.7.0.63.");
  }
  return kRunOk;
}

int code_character_rule(Gate& g) {
  for (const CodeRule& r : kCodeRules) {
    if (!r.applies(g.code)) continue;
    if (r.equal_only ? g.equal(r.build) : g.older(r.build)) {
      return refuse(g.msg, kGateTooOld, "%s\n", r.text);
    }
  }
  return kRunOk;
}

int fastturret_rule(Gate& g) {
  if (g.code[13] != '6') return kRunOk;
  return refuse_before_r7(g, kGateTooOld, 79, 11, "fastturret V3.1(GD+(-5))");
}

// The rules, in the order they are applied.
constexpr int (*kRules[])(Gate&) = {
    release_date_rule, product_code_rule,   ai_variant_rule, cpu_rule,
    flash_chip_rule,   sensor_rule,         phy_rule,        codec_rule,
    eeprom_rule,       code_character_rule, fastturret_rule,
};

}  // namespace

int ver_older_than(uint32_t version, int major, int build) {
  int m = ver_major(version);
  return (m < major || (m == major && ver_build(version) < build)) ? 1 : 0;
}

int ver_equal(uint32_t version, int major, int build) {
  return (ver_major(version) == major && ver_build(version) == build) ? 1 : 0;
}

int check_img_compat(EnvStore& env, const ImageFile& image, char* msg) {
  Gate g(env, msg);
  if (int code = read_image(g, image)) return code;
  for (const auto rule : kRules) {
    if (int code = rule(g)) return code;
  }
  return kRunOk;
}
