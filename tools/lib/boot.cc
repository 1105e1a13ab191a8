// Booting a simulated device as its boot loader does: the environment names
// the kernel partition (bootcmd) and the root partition (bootargs), and the
// kernel starts with bootargs as its command line.
#include <algorithm>

#include "lib/host_file.h"
#include "lib/simdev.h"

namespace simdev {

namespace {

// The word of `text` that starts at `pos`: up to a blank, ';' or ','.
std::string word_at(const std::string& text, size_t pos) {
  size_t end = text.find_first_of(" \t;,", pos);
  return text.substr(pos, end == std::string::npos ? end : end - pos);
}

// "<prefix>1" or "<prefix>2" gives the bank; anything else -1.
int bank_of(const std::string& part, const std::string& prefix) {
  if (part == prefix + "1") return 1;
  if (part == prefix + "2") return 2;
  return -1;
}

// Is the first good page of the partition erased (no kernel image)?
bool blank(const std::string& root, const MtdEntry& e) {
  MtdInfoFile info;
  std::string err;
  if (!read_mtd_info(root, e.index, &info, &err) || info.erasesize == 0)
    return true;
  uint32_t page = info.writesize ? info.writesize : 2048;
  for (uint32_t block = 0; block < e.size / info.erasesize; ++block) {
    if (std::find(info.bad.begin(), info.bad.end(), block) != info.bad.end())
      continue;
    std::vector<uint8_t> buf(page);
    if (!read_at(root + "/dev/mtd" + std::to_string(e.index), buf.data(), page,
                 static_cast<off_t>(block) * info.erasesize, &err))
      return true;
    return std::all_of(buf.begin(), buf.end(),
                       [](uint8_t b) { return b == 0xFF; });
  }
  return true;
}

}  // namespace

BootResult boot_choice(const std::string& root) {
  BootResult r;
  BootEnv env = read_boot_env(root);
  if (!env.valid) {
    r.error =
        "no environment copy has a valid CRC; the default environment boots "
        "from the network";
    return r;
  }
  std::string bootcmd = env_get(env.vars, "bootcmd").value_or("");
  std::string bootargs = env_get(env.vars, "bootargs").value_or("");
  size_t ker = bootcmd.find("ker");
  if (ker == std::string::npos) {
    r.error = "bootcmd names no kernel partition: \"" + bootcmd + "\"";
    return r;
  }
  r.kernel = word_at(bootcmd, ker);
  size_t mtd = bootargs.find("ubi.mtd=");
  if (mtd == std::string::npos) {
    r.error = "bootargs has no ubi.mtd= root partition (network root?): \"" +
              bootargs + "\"";
    return r;
  }
  r.rootfs = word_at(bootargs, mtd + 8);
  int kbank = bank_of(r.kernel, "ker"), fbank = bank_of(r.rootfs, "fs");
  if (kbank < 0) {
    r.error = "unknown kernel partition \"" + r.kernel + "\"";
    return r;
  }
  if (fbank < 0) {
    r.error = "unknown root partition \"" + r.rootfs + "\"";
    return r;
  }
  std::vector<MtdEntry> table = read_proc_mtd(root);
  auto find = [&](const std::string& name) -> const MtdEntry* {
    for (const MtdEntry& e : table)
      if (e.name == name) return &e;
    return nullptr;
  };
  const MtdEntry* kpart = find(r.kernel);
  if (!kpart || !find(r.rootfs)) {
    r.error =
        "partition " + (kpart ? r.rootfs : r.kernel) + " is not in /proc/mtd";
    return r;
  }
  if (kbank != fbank) {
    r.error = "kernel " + r.kernel + " and root " + r.rootfs +
              " belong to different banks";
    return r;
  }
  if (blank(root, *kpart)) {
    r.error = "kernel partition " + r.kernel + " holds no image (blank)";
    return r;
  }
  r.ok = true;
  r.bank = kbank;
  r.cmdline = bootargs;
  return r;
}

BootResult boot(const std::string& root) {
  BootResult r = boot_choice(root);
  if (r.ok && !write_whole(root + "/proc/cmdline", r.cmdline + "\n", &r.error))
    r.ok = false;
  return r;
}

}  // namespace simdev
