// The promise a device keeps through a power cut, checked after the fact:
// the device boots a complete bank whose partitions match their records, and
// the environment holds, variable by variable, either its old or its new
// contents.
#include <algorithm>
#include <map>
#include <set>

#include "lib/host_file.h"
#include "lib/simdev.h"

namespace simdev {

namespace {

std::string name_of(const std::string& var) {
  return var.substr(0, var.find('='));
}

// A device root's environment, partitions and booted bank.
struct State {
  std::string root;
  BootEnv env;
  BootResult boot;
  std::vector<MtdEntry> table;

  explicit State(const std::string& r)
      : root(r),
        env(read_boot_env(r)),
        boot(boot_choice(r)),
        table(read_proc_mtd(r)) {}

  std::string var(const std::string& name) const {
    std::optional<std::string> v = env_get(env.vars, name);
    return v ? "=" + *v : "(absent)";
  }
  // The raw bytes of the named partition ("" when missing).
  const std::string& bytes(const std::string& name) const {
    auto [it, fresh] = contents.try_emplace(name);
    for (const MtdEntry& e : table) {
      if (!fresh || e.name != name) continue;
      std::string err;
      read_whole(root + "/dev/mtd" + std::to_string(e.index), &it->second,
                 &err);
    }
    return it->second;
  }

 private:
  mutable std::map<std::string, std::string> contents;
};

// Does `dev` boot bank `bank` exactly as `ref` does: same boot variables,
// same records and contents of the bank's partitions?
bool same_bank(const State& dev, const State& ref, int bank, std::string* why) {
  if (!ref.boot.ok || ref.boot.bank != bank) {
    *why = "it does not boot bank " + std::to_string(bank);
    return false;
  }
  for (const char* var : {"bootargs", "bootcmd"}) {
    if (dev.var(var) != ref.var(var)) {
      *why = std::string(var) + " differs";
      return false;
    }
  }
  for (const char* prefix : {"ker", "fs"}) {
    std::string part = prefix + std::to_string(bank);
    if (dev.var(part) != ref.var(part)) {
      *why = "record " + part + " differs";
      return false;
    }
    if (dev.bytes(part) != ref.bytes(part)) {
      *why = "contents of " + part + " differ";
      return false;
    }
  }
  return true;
}

}  // namespace

VerifyResult verify_device(const std::string& root, const std::string& before,
                           const std::string& after,
                           const std::vector<std::string>& targets) {
  VerifyResult v;
  State dev(root), old(before), now(after);
  auto fail = [&](const std::string& why) { v.failures.push_back(why); };

  if (!dev.env.valid) {
    fail("no environment copy is valid (default fallback)");
    return v;
  }
  std::set<std::string> names;
  for (const State* s : {&dev, &old, &now})
    for (const std::string& var : s->env.vars) names.insert(name_of(var));
  for (const std::string& name : names) {
    std::string value = dev.var(name);
    if (value != old.var(name) && value != now.var(name))
      fail("variable " + name +
           " holds neither its old nor its new value: " + value);
  }

  if (!dev.boot.ok) {
    fail("does not boot: " + dev.boot.error);
  } else {
    v.bank = dev.boot.bank;
    std::string why_old, why_new;
    if (!same_bank(dev, old, v.bank, &why_old) &&
        !same_bank(dev, now, v.bank, &why_new))
      fail("boots bank " + std::to_string(v.bank) +
           " matching neither the old state (" + why_old +
           ") nor the new one (" + why_new + ")");
  }

  for (const MtdEntry& e : dev.table) {
    if (e.name == "env1" || e.name == "env2") continue;
    bool target =
        std::find(targets.begin(), targets.end(), e.name) != targets.end();
    const std::string& bytes = dev.bytes(e.name);
    if (!target && bytes != old.bytes(e.name))
      fail("partition " + e.name + " changed but is not a target");
    if (target && e.name == "uboot" && bytes != old.bytes(e.name) &&
        bytes != now.bytes(e.name))
      v.uboot_lost = true;
  }
  v.held = v.failures.empty();
  return v;
}

}  // namespace simdev
