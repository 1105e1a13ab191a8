// Version and status reports.
#include "main/status.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/words.h"
#include "env/env_vars.h"
#include "platform/platform.h"

namespace {

constexpr const char kVersionReportTag[] = "0.1.0.1";
constexpr const char kStatusReportTag[] = "1.0.1";

void print_version_word(uint32_t v) {
  printf("\tversion = %d.%d.%d.%d\n", ver_platform(v), ver_major(v),
         ver_minor(v), ver_build(v));
}

void print_date_word(uint32_t d) {
  printf("\tdate    = %d/%d/%d\n", date_year(d), date_month(d), date_day(d));
}

int kib(uint32_t size) { return static_cast<int>(size / 1024); }

}  // namespace

void print_record_heading(const part_table& table, const char* name) {
  if (strstr(table.bootargs, name) != nullptr ||
      strstr(table.bootcmd, name) != nullptr) {
    printf("%s:(current)\n", name);
  } else if (strstr(table.bootargs, "nfs") != nullptr &&
             strstr(name, "fs") != nullptr) {
    printf("%s:(nfs)\n", name);
  } else {
    printf("%s:\n", name);
  }
}

void print_version_heading() {
  printf("Quorvanta update version: %s\n", kVersionReportTag);
}

void show_version(const EnvStore& env) {
  print_version_heading();
  part_table table{};
  flprog_get_part_table(env, &table);
  for (const part_record& r : table.records) {
    if (r.version == 0) continue;
    print_record_heading(table, r.name);
    print_version_word(r.version);
    printf("\tsize    = %d K\n", kib(r.size));
    print_date_word(r.date);
  }
}

int show_status(const EnvStore& env) {
  printf("Quorvanta update version: %s \n", kStatusReportTag);
  part_table table{};
  flprog_get_part_table(env, &table);
  for (const part_record& r : table.records) {
    if (r.size == 0) continue;
    print_record_heading(table, r.name);
    print_version_word(r.version);
    printf("\tsize    = 0x%08X (%d K)\n", static_cast<unsigned>(r.size),
           kib(r.size));
    print_date_word(r.date);
  }
  printf("\nMore details:\n\n");
  printf("Mtd information: \n");
  // The kernel's MTD table as it stands; an unreadable one shows nothing.
  std::string mtd_table;
  if (platform::read_proc_mtd(&mtd_table) == 0)
    fwrite(mtd_table.data(), 1, mtd_table.size(), stdout);
  int result = hs_printenv(env);
  if (result < 0) {
    fflush(stdout);
    fprintf(stderr, "hs_printenv faild!\n");
    return result;
  }
  return 0;
}
