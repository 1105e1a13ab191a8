// The redundant boot environment as the boot loader handles it: building a
// copy byte by byte, choosing between the two copies at start-up, and saving
// a changed environment the way the boot loader's own setenv/saveenv does.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/words.h"
#include "lib/host_file.h"
#include "lib/simdev.h"

namespace simdev {

namespace {

constexpr uint32_t kHeader = 5;  // CRC (4) and flag (1)

std::string name_of(const std::string& var) {
  return var.substr(0, var.find('='));
}

std::string mtd_path(const std::string& root, int mtd) {
  return root + "/dev/mtd" + std::to_string(mtd);
}

// One copy as read from flash.
struct Copy {
  bool crc_ok = false;
  uint8_t flag = 0;
  int type = -1;
  std::vector<uint8_t> bytes;
};

Copy read_copy(const std::string& root, int mtd) {
  Copy c;
  MtdInfoFile info;
  std::string err;
  if (!read_mtd_info(root, mtd, &info, &err)) return c;
  c.type = info.type;
  // The copy lives in erase block 0; there is no spare block to move to.
  if (std::find(info.bad.begin(), info.bad.end(), 0u) != info.bad.end())
    return c;
  c.bytes.resize(kEnvSize);
  if (!read_at(mtd_path(root, mtd), c.bytes.data(), kEnvSize, 0, &err)) {
    c.bytes.clear();
    return c;
  }
  c.flag = c.bytes[4];
  c.crc_ok = crc32(0, c.bytes.data() + kHeader, kEnvSize - kHeader) ==
             get_le32(c.bytes.data());
  return c;
}

// The strings of a data area, up to the empty string that ends the list. An
// unterminated last string is dropped.
std::vector<std::string> parse_vars(const uint8_t* data, size_t size) {
  std::vector<std::string> vars;
  size_t pos = 0;
  while (pos < size && data[pos] != 0) {
    const void* nul = memchr(data + pos, 0, size - pos);
    if (!nul) break;
    size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    vars.emplace_back(reinterpret_cast<const char*>(data + pos), end - pos);
    pos = end + 1;
  }
  return vars;
}

// Which copy is newer when both are valid.
int choose(bool nor, uint8_t f0, uint8_t f1) {
  if (nor) {
    if (f0 == 1 && f1 == 0) return 0;
    if (f0 == 0 && f1 == 1) return 1;
    if (f0 == f1) return 0;
    if (f0 == 0xFF) return 0;
    if (f1 == 0xFF) return 1;
    return 0;
  }
  if (f0 == 0xFF && f1 == 0) return 1;
  if (f0 == 0 && f1 == 0xFF) return 0;
  return f1 > f0 ? 1 : 0;
}

}  // namespace

std::vector<std::string> default_env() {
  return {
      "bootcmd=bootp; setenv bootargs root=/dev/nfs "
      "nfsroot=${serverip}:${rootpath} "
      "ip=${ipaddr}:${serverip}:${gatewayip}:${netmask}:${hostname}::off; "
      "bootm",
      "bootdelay=5", "baudrate=115200"};
}

std::optional<std::string> env_get(const std::vector<std::string>& vars,
                                   const std::string& name) {
  for (const std::string& v : vars) {
    if (v.size() > name.size() && v[name.size()] == '=' &&
        v.compare(0, name.size(), name) == 0)
      return v.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::vector<uint8_t> build_env_copy(const std::vector<std::string>& vars,
                                    uint8_t flag, uint32_t env_size) {
  if (env_size < kHeader + 2) return {};
  std::vector<uint8_t> copy(env_size, 0);
  size_t pos = kHeader;
  for (const std::string& v : vars) {
    // The string, its NUL, and room left for the NUL that ends the list.
    if (v.size() + 2 > env_size - pos) return {};
    memcpy(copy.data() + pos, v.data(), v.size());
    pos += v.size() + 1;
  }
  copy[4] = flag;
  put_le32(copy.data(), crc32(0, copy.data() + kHeader, env_size - kHeader));
  return copy;
}

int write_env_copy(const std::string& root, int mtd,
                   const std::vector<uint8_t>& copy, std::string* err) {
  std::string path = mtd_path(root, mtd);
  int64_t size = file_size(path);
  if (size < 0) {
    *err = "/dev/mtd" + std::to_string(mtd) + ": no such device";
    return -1;
  }
  if (static_cast<uint64_t>(size) < copy.size()) {
    *err = "/dev/mtd" + std::to_string(mtd) + ": smaller than the copy";
    return -1;
  }
  return write_at(path, copy.data(), copy.size(), 0, err) ? 0 : -1;
}

BootEnv read_boot_env(const std::string& root) {
  BootEnv env;
  Copy c[2] = {read_copy(root, 1), read_copy(root, 2)};
  env.nor = c[0].type == 3;
  int chosen;
  if (c[0].crc_ok && c[1].crc_ok)
    chosen = choose(env.nor, c[0].flag, c[1].flag);
  else if (c[0].crc_ok)
    chosen = 0;
  else if (c[1].crc_ok)
    chosen = 1;
  else
    chosen = -1;
  if (chosen < 0) {
    env.used_default = true;
    env.vars = default_env();
    return env;
  }
  env.valid = true;
  env.copy = chosen;
  env.flag = c[chosen].flag;
  env.vars = parse_vars(c[chosen].bytes.data() + kHeader, kEnvSize - kHeader);
  return env;
}

int set_boot_env(const std::string& root,
                 const std::vector<std::string>& assignments, bool both_copies,
                 std::string* err) {
  BootEnv env = read_boot_env(root);
  for (const std::string& a : assignments) {
    std::string name = name_of(a);
    if (name.empty()) {
      *err = "bad assignment \"" + a + "\": empty name";
      return -1;
    }
    std::erase_if(env.vars,
                  [&](const std::string& v) { return name_of(v) == name; });
    if (a.find('=') != std::string::npos) env.vars.push_back(a);
  }
  // The boot loader keeps its variables sorted by name.
  std::stable_sort(env.vars.begin(), env.vars.end(),
                   [](const std::string& a, const std::string& b) {
                     return name_of(a) < name_of(b);
                   });
  int current = env.copy < 0 ? 0 : env.copy;
  int target = 1 - current;
  uint8_t base = env.valid ? env.flag : 0;
  uint8_t target_flag = env.nor ? 1 : static_cast<uint8_t>(base + 1);
  std::vector<uint8_t> copy = build_env_copy(env.vars, target_flag);
  if (copy.empty()) {
    *err = "environment too large";
    return -1;
  }
  if (write_env_copy(root, target + 1, copy, err) != 0) return -1;
  if (both_copies) {
    copy[4] = env.nor ? 0 : static_cast<uint8_t>(base + 2);
    return write_env_copy(root, current + 1, copy, err);
  }
  if (env.nor && env.valid) {
    uint8_t obsolete = 0;
    if (!write_at(mtd_path(root, current + 1), &obsolete, 1, 4, err)) return -1;
  }
  return 0;
}

std::string record_text(const Record& r) {
  char buf[128];
  snprintf(buf, sizeof buf, "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ",
           r.name.c_str(), static_cast<unsigned>(r.version),
           static_cast<unsigned>(r.size), static_cast<unsigned>(r.date));
  return buf;
}

bool parse_record(const std::string& text, Record* r) {
  char name[32] = {};
  unsigned ver = 0, size = 0, date = 0;
  int n = sscanf(text.c_str(), "name:%31s ver:0x%8x size:%u date:0x%8x", name,
                 &ver, &size, &date);
  *r = Record{name, ver, size, date};
  return n == 4;
}

}  // namespace simdev
