// Partition records and boot arguments: the part_table snapshot of the
// environment, storing records and boot arguments, and the bank switch.
#include "env/part_table.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "env/env_vars.h"
#include "platform/platform.h"

const char* const kPartNames[kPartCount] = {"uboot", "env1", "env2",     "ker1",
                                            "ker2",  "fs1",  "fs2",      "cfg",
                                            "oem",   "rsd",  "lorawanns"};

namespace {

// Booted when bootargs names no root file system partition.
constexpr char kBuiltinBootargs[128] =
    "mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw "
    "rootfstype=ubifs init=/linuxrc";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

void skip_space(const char** p) {
  while (is_space(**p)) ++*p;
}

bool literal(const char** p, const char* text) {
  size_t n = strlen(text);
  if (strncmp(*p, text, n) != 0) return false;
  *p += n;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to 8 hexadecimal digits, at least one.
bool read_hex(const char** p, uint32_t* out) {
  skip_space(p);
  uint32_t v = 0;
  int digits = 0;
  for (int d; digits < 8 && (d = hex_value(**p)) >= 0; ++digits, ++*p)
    v = v << 4 | static_cast<uint32_t>(d);
  if (digits == 0) return false;
  *out = v;
  return true;
}

// Unsigned decimal, at least one digit; saturates at the largest value.
bool read_dec(const char** p, uint32_t* out) {
  skip_space(p);
  uint64_t v = 0;
  int digits = 0;
  for (; **p >= '0' && **p <= '9'; ++digits, ++*p) {
    v = v * 10 + static_cast<uint64_t>(**p - '0');
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  if (digits == 0) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool is_word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

char* find_bank_name(char* text, const char* key) {
  const size_t n = strlen(key);
  for (char* at = strstr(text, key); at != nullptr; at = strstr(at + 1, key)) {
    const bool starts_word =
        !is_word_char(key[0]) || at == text || !is_word_char(at[-1]);
    const char digit = at[n];
    if (starts_word && (digit == '1' || digit == '2') &&
        !is_word_char(at[n + 1]))
      return at + n;
  }
  return nullptr;
}

namespace {}  // namespace

int part_index(const char* name) {
  for (int i = 0; i < kPartCount; ++i) {
    if (strcmp(name, kPartNames[i]) == 0) return i;
  }
  return -1;
}

void parse_part_record(const char* text, part_record* record) {
  const char* p = text;
  if (!literal(&p, "name:")) return;
  skip_space(&p);
  const char* name = p;
  while (*p != '\0' && !is_space(*p)) ++p;
  if (p == name) return;
  size_t n = static_cast<size_t>(p - name);
  if (n > sizeof(record->name) - 1) n = sizeof(record->name) - 1;
  memcpy(record->name, name, n);
  record->name[n] = '\0';

  skip_space(&p);
  if (!literal(&p, "ver:0x") || !read_hex(&p, &record->version)) return;
  skip_space(&p);
  if (!literal(&p, "size:") || !read_dec(&p, &record->size)) return;
  skip_space(&p);
  if (!literal(&p, "date:0x") || !read_hex(&p, &record->date)) return;
}

void flprog_get_part_table(const EnvStore& env, part_table* table) {
  memset(table, 0, sizeof(*table));
  for (int i = 0; i < kPartCount; ++i) {
    if (const char* value = env_lookup(env, kPartNames[i]))
      parse_part_record(value, &table->records[i]);
  }
  if (const char* value = env_lookup(env, "bootargs"))
    copy_text(table->bootargs, value);
  if (const char* value = env_lookup(env, "bootcmd"))
    copy_text(table->bootcmd, value);
}

bool boot_args_whole(const EnvStore& env) {
  for (const char* name : {"bootargs", "bootcmd"}) {
    const char* value = env_lookup(env, name);
    if (value != nullptr && strlen(value) > kBootTextMax) {
      fprintf(stderr, "Error: %s is longer than %u characters, not edited\n",
              name, static_cast<unsigned>(kBootTextMax));
      return false;
    }
  }
  return true;
}

int flprog_set_part_record(EnvStore& env, const part_record& record) {
  char name[sizeof(record.name)];
  size_t n = strnlen(record.name, sizeof(record.name) - 1);
  memcpy(name, record.name, n);
  name[n] = '\0';
  char text[128];
  snprintf(text, sizeof(text), "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ",
           name, static_cast<unsigned>(record.version),
           static_cast<unsigned>(record.size),
           static_cast<unsigned>(record.date));
  return env_assign(env, name, text);
}

int flprog_set_boot_args(EnvStore& env, const part_table& table) {
  char bootargs[sizeof(table.bootargs)];
  char bootcmd[sizeof(table.bootcmd)];
  copy_text(bootargs, table.bootargs);
  copy_text(bootcmd, table.bootcmd);
  if (bootargs[0] == '\0' && bootcmd[0] == '\0') return 0;
  // Both go to flash in one save, so that the kernel of one bank is never
  // booted with the root file system of the other. A failed set saves
  // nothing: flash keeps the previous pair.
  if (bootargs[0] != '\0' && env_set(env, "bootargs", bootargs) != 0) return -1;
  if (bootcmd[0] != '\0' && env_set(env, "bootcmd", bootcmd) != 0) return -1;
  return env_commit(env);
}

int flprog_switch_bank(EnvStore& env, int bank) {
  if (!boot_args_whole(env)) return -1;
  part_table table;
  flprog_get_part_table(env, &table);
  char* ker = find_bank_name(table.bootcmd, kKernelKey);
  if (ker == nullptr) {
    fprintf(stderr, "Can't find kernel partition!\n");
    return -1;
  }
  // A command line without any root file system partition (absent, or an
  // NFS root) is replaced by the built-in one; one that names something
  // else is left alone.
  if (strstr(table.bootargs, kFsKey) == nullptr)
    memcpy(table.bootargs, kBuiltinBootargs, sizeof(kBuiltinBootargs));
  char* fs = find_bank_name(table.bootargs, kFsKey);
  if (fs == nullptr) {
    fprintf(stderr, "Can't find root file system partition!\n");
    return -1;
  }
  *ker = static_cast<char>('0' + bank);
  *fs = static_cast<char>('0' + bank);
  return flprog_set_boot_args(env, table);
}

int switch_system(EnvStore& env, uint32_t bank) {
  if (bank != 1 && bank != 2) {
    fprintf(stderr, "Unknown fs index, please choose 1 or 2\n");
    return -1;
  }
  if (flprog_switch_bank(env, static_cast<int>(bank)) != 0) return -1;
  printf("\tFilesys will switch to fs%d after reboot!\n",
         static_cast<int>(bank));
  fflush(stdout);
  platform::sleep_seconds(3);
  return platform::reboot();
}
