// Fuzzes the gate's text inputs: the sensor and codec hint files, the
// product code kept in chipinfo and the EEPROM's bytes, checked against a
// few fixed image headers. The first input byte chooses the header and
// which files and variables exist; the rest, split at NUL bytes, is the
// sensor hint, the codec hint, chipinfo and the EEPROM contents.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compat/compat.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "fuzz_device.h"
#include "image/image_file.h"
#include "image/upfw_image.h"

namespace {

// Builds 7.0.<build> of the device's platform, dated after its firmware.
constexpr uint32_t kBuilds[] = {60, 75, 80, 77};
constexpr uint64_t kAiMasks[] = {0, ~0ull, 0x22, 0x09};

std::string image_path(int i) {
  return fuzz::host(("/fuzz-gate-" + std::to_string(i) + ".bin").c_str());
}

void write_images() {
  for (int i = 0; i < 4; ++i) {
    upfw_header h;
    upfw_entry& fs = h.entries[kSlotFs];
    fs.offset = kUpfwHeaderSize;
    fs.size = 2048;
    fs.version = 0x2B070000u | kBuilds[i];
    fs.date = i == 3 ? 0x07E50301u : 0x07E90101u;  // 2021/3/1, 2025/1/1
    strcpy(fs.name, "fs");
    h.ai_mask = kAiMasks[i];
    std::string raw(kUpfwHeaderSize, '\0');
    upfw_header_encode(h, reinterpret_cast<unsigned char*>(raw.data()));
    fuzz::put_file(("/fuzz-gate-" + std::to_string(i) + ".bin").c_str(), raw);
  }
}

const fuzz::Snapshot& device_state() {
  static const fuzz::Snapshot snapshot(
      {"/dev/mtd1", "/dev/mtd2", "/dev/i2c-3", "/var/log/sim-events"});
  return snapshot;
}

void put_or_remove(bool present, const char* path, const std::string& data) {
  if (present)
    fuzz::put_file(path, data);
  else
    fuzz::remove_file(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::device_root();
  write_images();
  device_state();
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<std::string> f = fuzz::split_nul(data + 1, size - 1, 4);
  f.resize(4);
  const std::string& sensor = f[0];
  const std::string& codec = f[1];
  const std::string chipinfo = f[2].c_str();
  std::string eeprom = f[3].substr(0, 256);

  device_state().restore();
  put_or_remove(flags & 0x04, "/tmp/sensor_type", sensor);
  put_or_remove(flags & 0x08, "/tmp/codec_type", codec);
  put_or_remove(flags & 0x20, "/dev/i2c-3", eeprom);
  put_or_remove(flags & 0x40, "/tmp/updbg", "");
  put_or_remove(flags & 0x80, "/opt/app/libs/libvinlpr.so", "");

  char msg[256] = {};
  {
    fuzz::QuietStderr quiet;
    EnvStore env;
    if (env.Load() == EnvStore::LoadStatus::kError)
      fuzz::fail("environment does not load");
    if (flags & 0x10) env_set(env, "chipinfo", chipinfo.c_str());
    if ((flags & 0x03) == 0x03) env_set(env, "flashtype", "MX35LF1G24AD");
    ImageFile image;
    std::string path = image_path(flags & 0x03);
    if (image.Open(path.c_str(), path.c_str()))
      check_img_compat(env, image, msg);
  }
  if (strnlen(msg, sizeof msg) == sizeof msg) fuzz::fail("message overflow");
  if (!fuzz::boot_env_loads())
    fuzz::fail("the boot loader finds no valid environment");
  return 0;
}
