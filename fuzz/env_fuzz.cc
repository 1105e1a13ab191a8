// Fuzzes the boot environment's data area. The first input byte fills the
// area beyond the rest of the input (so that lists without an end are
// tried too); the area is then looked up, listed, read as a partition table,
// and changed in the working copy only, checking that a change keeps every
// other variable and that a stored value reads back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "env/env_store.h"
#include "env/env_vars.h"
#include "env/part_table.h"
#include "fuzz_device.h"

namespace {

// The fuzz device's environment, loaded once.
EnvStore& env() {
  static EnvStore store;
  return store;
}

// The strings of the data area up to its end marker, or false when the list
// has no end inside the area.
bool list_strings(std::vector<std::string>* out) {
  const char* p = reinterpret_cast<const char*>(env().data());
  const char* end = p + kEnvDataSize;
  out->clear();
  while (p < end && *p != '\0') {
    const char* nul = static_cast<const char*>(memchr(p, '\0', end - p));
    if (!nul) return false;
    out->emplace_back(p, nul);
    p = nul + 1;
  }
  return true;
}

int count_named(const std::vector<std::string>& vars, const std::string& name) {
  int n = 0;
  for (const std::string& v : vars)
    if (v.compare(0, name.size() + 1, name + "=") == 0) ++n;
  return n;
}

// Sets `name` and checks the result against the list before the change.
void set_and_check(const std::string& name, const std::string& value) {
  std::vector<std::string> before, after;
  bool terminated = list_strings(&before);
  if (env_set(env(), name.c_str(), value.c_str()) != 0) return;
  if (!terminated) fuzz::fail("env_set changed a list that has no end");
  if (!list_strings(&after)) fuzz::fail("env_set left the list without end");

  // Every other variable is kept, in order; the new one is last.
  std::vector<std::string> expected;
  bool dropped = false;
  for (const std::string& v : before) {
    if (!dropped && v.compare(0, name.size() + 1, name + "=") == 0) {
      dropped = true;
      continue;
    }
    expected.push_back(v);
  }
  expected.push_back(name + "=" + value);
  if (after != expected) fuzz::fail("env_set changed other variables");
  if (count_named(before, name) <= 1) {
    const char* got = env_lookup(env(), name.c_str());
    if (got == nullptr || value != got)
      fuzz::fail("set value does not read back");
  }
}

// Reads the partition table and checks that every text field is terminated.
void check_part_table() {
  part_table table;
  flprog_get_part_table(env(), &table);
  if (strnlen(table.bootargs, sizeof table.bootargs) == sizeof table.bootargs ||
      strnlen(table.bootcmd, sizeof table.bootcmd) == sizeof table.bootcmd)
    fuzz::fail("boot argument field not terminated");
  for (const part_record& r : table.records)
    if (strnlen(r.name, sizeof r.name) == sizeof r.name)
      fuzz::fail("record name not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::device_root();
  fuzz::silence_stdout();
  fuzz::QuietStderr quiet;
  if (env().Load() == EnvStore::LoadStatus::kError || env().data() == nullptr)
    fuzz::fail("the environment of the fuzz device does not load");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned char* area = env().data();
  const size_t cap = kEnvDataSize;
  const size_t n = size - 1 < cap ? size - 1 : cap;
  memcpy(area, data + 1, n);
  memset(area + n, data[0], cap - n);

  fuzz::QuietStderr quiet;
  hs_printenv(env());
  for (const char* name : {"bootargs", "bootcmd", "chipinfo", "", "fs1="})
    env_lookup(env(), name);

  check_part_table();

  // The input as one record text, too.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  part_record rec{};
  parse_part_record(text.c_str(), &rec);
  if (strnlen(rec.name, sizeof rec.name) == sizeof rec.name)
    fuzz::fail("record name not terminated");

  set_and_check("bootdelay", "3");
  set_and_check("fs1",
                "name:fs1\tver:0x2b070040\tsize:1048576\tdate:0x07e8051a ");
  set_and_check("bootargs", std::string(600, 'x'));
  check_part_table();
  return 0;
}
