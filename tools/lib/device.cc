// Creating a simulated device root, and the per-device files that describe
// its flash: dev/mtdN.info and proc/mtd.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/crc32.h"
#include "lib/host_file.h"
#include "lib/simdev.h"

namespace simdev {

namespace {

std::string info_path(const std::string& root, int mtd) {
  return root + "/dev/mtd" + std::to_string(mtd) + ".info";
}

std::string info_text(const MtdInfoFile& info) {
  std::string s = "type=" + std::to_string(info.type) +
                  "\nerasesize=" + std::to_string(info.erasesize) +
                  "\nwritesize=" + std::to_string(info.writesize) +
                  "\noobsize=" + std::to_string(info.oobsize) + "\n";
  if (!info.bad.empty()) {
    s += "bad=";
    for (size_t i = 0; i < info.bad.size(); ++i) {
      if (i) s += ',';
      s += std::to_string(info.bad[i]);
    }
    s += "\n";
  }
  return s;
}

// Size of the firmware a new device carries in a partition: a little over
// half of it, whole pages, ending inside an erase block.
uint32_t firmware_size(uint32_t part_size, uint32_t writesize) {
  uint64_t size = static_cast<uint64_t>(part_size) / 8 * 5 + 3ull * writesize;
  return static_cast<uint32_t>(std::min<uint64_t>(size, part_size));
}

const PartSpec* find_part(const Layout& layout, const std::string& name) {
  for (const PartSpec& p : layout.parts)
    if (p.name == name) return &p;
  return nullptr;
}

// Deterministic firmware bytes for one partition (xorshift32).
bool write_firmware(const std::string& root, int mtd, const Record& r,
                    std::string* err) {
  uint32_t x = crc32(0, r.name.data(), r.name.size()) ^ r.version;
  if (x == 0) x = 1;
  std::vector<uint32_t> words(16 * 1024);
  std::string path = root + "/dev/mtd" + std::to_string(mtd);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) {
    *err = path + ": " + strerror(errno);
    return false;
  }
  for (uint32_t done = 0; done < r.size;) {
    for (uint32_t& w : words) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    size_t n = std::min<size_t>(r.size - done, words.size() * 4);
    if (::pwrite(fd.get(), words.data(), n, static_cast<off_t>(done)) !=
        static_cast<ssize_t>(n)) {
      *err = path + ": write failed";
      return false;
    }
    done += static_cast<uint32_t>(n);
  }
  return true;
}

// The firmware records of a new device booting `bank`.
std::vector<Record> initial_records(const Layout& layout, int bank) {
  std::vector<Record> records;
  auto add = [&](const std::string& name, uint32_t ver, uint32_t date) {
    if (const PartSpec* p = find_part(layout, name))
      records.push_back(
          {name, ver, firmware_size(p->size, layout.writesize), date});
  };
  std::string cur = std::to_string(bank), old = std::to_string(3 - bank);
  add("uboot", kUbootVersion, kUbootDate);
  add("ker" + cur, kFirmwareVersion, kFirmwareDate);
  add("fs" + cur, kFirmwareVersion, kFirmwareDate);
  add("ker" + old, kOldFirmwareVersion, kOldFirmwareDate);
  add("fs" + old, kOldFirmwareVersion, kOldFirmwareDate);
  return records;
}

int index_of(const Layout& layout, const std::string& name) {
  for (size_t i = 0; i < layout.parts.size(); ++i)
    if (layout.parts[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::vector<std::string> initial_env(const Layout& layout, int bank) {
  std::string b = std::to_string(bank);
  std::vector<std::string> vars = {
      "bootargs=mem=256M console=ttyAMA0,115200 ubi.mtd=fs" + b +
          " root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc "
          "ip=192.168.1.10:192.168.1.1:192.168.1.1:255.255.255.0::eth0:off",
      "bootcmd=nand read 0x82000000 ker" + b + " 0x600000; bootm 0x82000000",
      "bootdelay=1",
      "baudrate=115200",
      "ethaddr=00:1a:2b:3c:4d:5e",
      "ipaddr=192.168.1.10",
      "serverip=192.168.1.1",
      "netmask=255.255.255.0",
      "gatewayip=192.168.1.1",
      "bootfile=uImage",
      "sn=QV2405260017",
  };
  for (const Record& r : initial_records(layout, bank))
    vars.push_back(r.name + "=" + record_text(r));
  return vars;
}

bool read_mtd_info(const std::string& root, int mtd, MtdInfoFile* info,
                   std::string* err) {
  std::string text;
  if (!read_whole(info_path(root, mtd), &text, err)) return false;
  *info = MtdInfoFile{};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    auto num = [](const std::string& s) {
      return static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 0));
    };
    if (key == "type") {
      info->type = static_cast<int>(num(value));
    } else if (key == "erasesize") {
      info->erasesize = num(value);
    } else if (key == "writesize") {
      info->writesize = num(value);
    } else if (key == "oobsize") {
      info->oobsize = num(value);
    } else if (key == "bad") {
      std::istringstream list(value);
      std::string item;
      while (std::getline(list, item, ','))
        if (!item.empty()) info->bad.push_back(num(item));
    }
  }
  return true;
}

std::vector<MtdEntry> read_proc_mtd(const std::string& root) {
  std::vector<MtdEntry> entries;
  std::string text, err;
  if (!read_whole(root + "/proc/mtd", &text, &err)) return entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int index;
    unsigned size, erasesize;
    char name[64];
    if (sscanf(line.c_str(), "mtd%d: %x %x \"%63[^\"]\"", &index, &size,
               &erasesize, name) == 4)
      entries.push_back({index, size, erasesize, name});
  }
  return entries;
}

int mark_bad(const std::string& root, int mtd, uint32_t block,
             std::string* err) {
  MtdInfoFile info;
  if (!read_mtd_info(root, mtd, &info, err)) return -1;
  int64_t size = file_size(root + "/dev/mtd" + std::to_string(mtd));
  if (size < 0 || info.erasesize == 0 ||
      static_cast<uint64_t>(block) >=
          static_cast<uint64_t>(size) / info.erasesize) {
    *err = "/dev/mtd" + std::to_string(mtd) + ": no erase block " +
           std::to_string(block);
    return -1;
  }
  if (std::find(info.bad.begin(), info.bad.end(), block) == info.bad.end())
    info.bad.push_back(block);
  std::sort(info.bad.begin(), info.bad.end());
  return write_whole(info_path(root, mtd), info_text(info), err) ? 0 : -1;
}

int create_device(const std::string& root, const Layout& layout,
                  const DeviceOptions& opts, std::string* err) {
  if (opts.bank != 1 && opts.bank != 2) {
    *err = "bank must be 1 or 2";
    return -1;
  }
  if (layout.parts.empty()) {
    *err = "layout has no partitions";
    return -1;
  }
  if (opts.env && (layout.parts.size() < 3 || layout.parts[1].size < kEnvSize ||
                   layout.parts[2].size < kEnvSize)) {
    *err = "the environment needs mtd1 and mtd2 of at least 256K";
    return -1;
  }
  for (const char* dir :
       {"", "/dev/shm", "/proc", "/var/log", "/tmp", "/mnt/nand"})
    if (!make_dirs(root + dir, err)) return -1;

  uint8_t env_type = opts.nor_env ? 3 : layout.env_type;
  std::string proc_mtd = "dev:    size   erasesize  name\n";
  for (size_t i = 0; i < layout.parts.size(); ++i) {
    const PartSpec& p = layout.parts[i];
    int mtd = static_cast<int>(i);
    MtdInfoFile info;
    info.type = (i == 1 || i == 2) ? env_type : layout.type;
    info.erasesize = layout.erasesize;
    info.writesize = info.type == 3 ? 1 : layout.writesize;
    info.oobsize = info.type == 3 ? 0 : layout.oobsize;
    if (!fill_file(root + "/dev/mtd" + std::to_string(mtd), p.size, 0xFF,
                   err) ||
        !write_whole(info_path(root, mtd), info_text(info), err))
      return -1;
    char line[96];
    snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", mtd,
             static_cast<unsigned>(p.size),
             static_cast<unsigned>(layout.erasesize), p.name.c_str());
    proc_mtd += line;
  }
  if (!write_whole(root + "/proc/mtd", proc_mtd, err)) return -1;

  if (opts.firmware) {
    for (const Record& r : initial_records(layout, opts.bank))
      if (!write_firmware(root, index_of(layout, r.name), r, err)) return -1;
  }

  std::vector<std::string> vars = initial_env(layout, opts.bank);
  if (opts.env) {
    // As the boot loader leaves them after a save of both copies: mtd1 is
    // the current copy.
    uint8_t f0 = opts.nor_env ? 1 : 2, f1 = opts.nor_env ? 0 : 1;
    if (write_env_copy(root, 1, build_env_copy(vars, f0), err) != 0 ||
        write_env_copy(root, 2, build_env_copy(vars, f1), err) != 0)
      return -1;
  }
  std::string bootargs = env_get(vars, "bootargs").value_or("");
  if (!write_whole(root + "/proc/cmdline", bootargs + "\n", err)) return -1;

  std::string eeprom(256, '\xFF');
  eeprom.replace(0, 32, kEepromCode);
  if (!write_whole(root + "/dev/i2c-3", eeprom, err)) return -1;
  if (!write_whole(root + "/dev/mem", std::string("phy4.reg2=") + kPhyId + "\n",
                   err))
    return -1;
  return 0;
}

bool partition_crc(const std::string& root, const std::string& name,
                   uint32_t size, uint32_t* crc, std::string* err) {
  const MtdEntry* entry = nullptr;
  std::vector<MtdEntry> table = read_proc_mtd(root);
  for (const MtdEntry& e : table)
    if (e.name == name) entry = &e;
  if (!entry) {
    *err = name + ": not in /proc/mtd";
    return false;
  }
  MtdInfoFile info;
  if (!read_mtd_info(root, entry->index, &info, err)) return false;
  uint32_t block = info.erasesize ? info.erasesize : entry->erasesize;
  std::string path = root + "/dev/mtd" + std::to_string(entry->index);
  int64_t dev_size = file_size(path);
  std::vector<uint8_t> buf(64 * 1024);
  uint64_t offset = 0;
  uint32_t left = size, c = 0;
  while (left > 0) {
    uint64_t start = offset / block * block;
    if (std::find(info.bad.begin(), info.bad.end(),
                  static_cast<uint32_t>(start / block)) != info.bad.end()) {
      offset = start + block;
      continue;
    }
    uint64_t n = std::min<uint64_t>({left, start + block - offset, buf.size()});
    if (dev_size < 0 || offset + n > static_cast<uint64_t>(dev_size)) {
      *err = name + ": partition ends before " + std::to_string(size) +
             " bytes of good blocks";
      return false;
    }
    if (!read_at(path, buf.data(), static_cast<size_t>(n),
                 static_cast<off_t>(offset), err))
      return false;
    c = crc32(c, buf.data(), static_cast<size_t>(n));
    offset += n;
    left -= static_cast<uint32_t>(n);
  }
  *crc = c;
  return true;
}

}  // namespace simdev
