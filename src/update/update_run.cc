// The update run for -u: checks the image, extracts its configuration
// component, points the boot arguments at the bank that is not running,
// writes and verifies the kernel, file system and (when it matches the
// installed one) boot loader there, and only then stores the boot
// arguments, so that the next boot starts the freshly written bank.
#include "update/update_run.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "common/result_codes.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "common/words.h"
#include "image/image_verify.h"
#include "image/upfw_image.h"
#include "platform/platform.h"
#include "system/system.h"
#include "update/nand_writer.h"

namespace {

constexpr const char* kToolDir = "/mnt/nand/vur2";
constexpr const char* kToolFile = "/mnt/nand/vur2/VUR_config.bin";

// Which components go to which partitions of the other bank.
struct Plan {
  update_item items[kUpfwSlots] = {};
  bool selected[kUpfwSlots] = {};
};

// Checks every component's CRC-32 and reads the header (the verified one
// of a signed image).
int verify_image(const char* image_path, const char* name,
                 const SigVerdict* verified, upfw_header* header) {
  printf("Verify image %s \n", name);
  if (check_img_crc(image_path, name) != 0) {
    fprintf(stderr, "Verify update firmware faild!\n");
    return kRunVerifyFailed;
  }
  unsigned char raw[kUpfwHeaderSize] = {};
  if (image_get_header_info(image_path, name, raw) != 0) {
    fprintf(stderr, "image_get_header_info faild!\n");
    return kRunFailed;
  }
  upfw_header_decode(verified != nullptr ? verified->header.data() : raw,
                     header);
  return kRunOk;
}

// Copies the "tool" components to the configuration file.
int extract_tool(const char* image_path, const upfw_header& header,
                 const SigVerdict* verified) {
  make_dir_path(kToolDir);
  UniqueFd fd(platform::open_file(image_path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    perror("open output imager");
    return kRunFailed;
  }
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    const upfw_entry& e = header.entries[slot];
    if (!entry_present(e) || strcmp(e.name, "tool") != 0) continue;
    printf("Create file: %s \n", kToolFile);
    if (image_range_copy(fd.get(), kToolFile, e.offset, e.size,
                         signed_digest_of(verified, slot)) != 0) {
      fd.reset();
      perror("Read tool failed!!!!");
      return kRunFailed;
    }
  }
  return kRunOk;
}

// Points bootargs ("=fs" digit) and bootcmd ("ker" digit) at the bank that
// is not running. The running bank must be the one bootargs names.
int flip_bank(int bank, part_table* table) {
  char* fs = strstr(table->bootargs, "=fs");
  if (fs == nullptr) {
    fprintf(stderr, "cmdline: %s \n", table->bootargs);
    fprintf(stderr, "bootargs not find fs, maybe NFS!\n");
    return kRunPtbFailed;
  }
  char& fs_digit = fs[3];
  if (bank == 2 && fs_digit == '2') {
    fs_digit = '1';
    puts("  current is fs2 ");
  } else if (bank == 1 && fs_digit == '1') {
    fs_digit = '2';
    puts("  current is fs1 ");
  } else {
    fprintf(stderr,
            "unknow fs partition or current fs mismatch bootargs fs!\n");
    return kRunFsFailed;
  }

  char* ker = strstr(table->bootcmd, "ker");
  if (ker == nullptr) {
    fprintf(stderr, " bootcmd is null!\n");
    return kRunPtbFailed;
  }
  if (bank == 2) {
    ker[3] = '1';
    puts("  current is ker2 ");
  } else {
    ker[3] = '2';
    puts("  current is ker1 ");
  }
  // A "ker" at the very end of a full field must not lose the terminator.
  table->bootcmd[sizeof table->bootcmd - 1] = '\0';
  return kRunOk;
}

// Drops the first " ip=" setting from bootargs, keeping the blank before
// the word that follows it. A setting that is the last word stays.
void drop_ip_setting(part_table* table) {
  char* ip = strstr(table->bootargs, " ip=");
  if (ip == nullptr) return;
  puts("bootargs have ip");
  char* next = strchr(ip + 1, ' ');
  if (next == nullptr) {
    puts("bootargs do not have blank");
    return;
  }
  memmove(ip, next, strlen(next) + 1);
}

void select_slot(Plan* plan, int slot, const char* dev, const char* name) {
  plan->selected[slot] = true;
  copy_text(plan->items[slot].dev, dev);
  copy_text(plan->items[slot].name, name);
}

// Chooses the partitions of the bank that is not running: kernel and file
// system always, the boot loader variant that matches the installed one
// and is not older than it.
int plan_partitions(const upfw_header& header, const part_table& table,
                    const mtd_map& map, int bank, Plan* plan) {
  const uint32_t installed = table.records[kPartUboot].version;
  const upfw_entry& bld = header.entries[kSlotBld];
  printf("1111start to check UPFW_BLD===(%d, %d, %d, %d, %d, %d)\n",
         static_cast<int>(bld.size), static_cast<int>(bld.offset),
         ver_minor(bld.version), ver_minor(installed),
         static_cast<int>(bld.version), static_cast<int>(installed));
  // The boot-loader variants differ in the minor byte.
  for (int slot : {kSlotBld, kSlotBld2}) {
    const upfw_entry& e = header.entries[slot];
    if (entry_present(e) && ver_minor(e.version) == ver_minor(installed) &&
        e.version >= installed) {
      select_slot(plan, slot, map.entries[kPartUboot].dev,
                  table.records[kPartUboot].name);
    }
  }
  if (!entry_present(header.entries[kSlotFs])) {
    fprintf(stderr, "No filesys image!\n");
    return kRunFsFailed;
  }
  const mtd_map_entry& fs = map.entries[bank == 1 ? kPartFs2 : kPartFs1];
  select_slot(plan, kSlotFs, fs.dev, fs.name);
  if (!entry_present(header.entries[kSlotKer])) return kRunNoKernel;
  const mtd_map_entry& ker = map.entries[bank == 1 ? kPartKer2 : kPartKer1];
  select_slot(plan, kSlotKer, ker.dev, ker.name);
  return kRunOk;
}

void print_banner(const update_item& item, int slot) {
  printf("Update %s partition:[%d]\n", item.name, slot);
  printf("dev \t    = %s\n", item.dev);
  printf("offset   = 0x%08X\n", static_cast<unsigned>(item.offset));
  printf("size\t    = 0x%08X (%d K)\n", static_cast<unsigned>(item.size),
         static_cast<int>(item.size >> 10));
  printf("addr\t    = 0x%08X\n", static_cast<unsigned>(item.addr));
  printf("flag\t    = 0x%08X\n", static_cast<unsigned>(item.flag));
  printf("date\t    = %d/%d/%d\n\n", date_year(item.date),
         date_month(item.date), date_day(item.date));
  printf("version = %d.%d.%d.%d\n\n", ver_platform(item.version),
         ver_major(item.version), ver_minor(item.version),
         ver_build(item.version));
}

// The slot bit of a failed partition write in the result code.
int slot_bit(int slot) {
  switch (slot) {
    case kSlotKer:
      return kSlotBitKer;
    case kSlotFs:
      return kSlotBitFs;
    default:
      return kSlotBitBld;  // bld, bld2
  }
}

// Writes one planned component, reads it back and records the partition.
// A signed component is checked against its signed digest as it is written
// (a boot loader before its partition is erased) and as it is read back.
int install_component(EnvStore& env, const char* image_path,
                      const upfw_entry& e, int slot,
                      const SigDigest* signed_digest, update_item* item,
                      part_table* table) {
  item->offset = e.offset;
  item->size = e.size;
  item->flag = e.flag;
  item->addr = e.addr;
  item->version = e.version;
  item->date = e.date;
  print_banner(*item, slot);

  clean_memory();
  const bool boot_loader = slot == kSlotBld || slot == kSlotBld2;
  int code =
      nand_flash_write_file(image_path, *item, signed_digest, boot_loader);
  if (code != kNandOk) return code | kWriteFailedBit | slot_bit(slot);
  clean_memory();
  code = nand_flash_verify_file(*item, e.crc32, signed_digest);
  if (code == kNandOk) code = record_partition(env, *item, table);
  return code == kNandOk ? kRunOk : code | slot_bit(slot);
}

}  // namespace

int UPFW_run_update(EnvStore& env, const char* image_path, const char* name,
                    const SigVerdict* verified) {
  if (verified != nullptr && verified->state != SigState::kValid)
    verified = nullptr;
  int bank = get_current_bank();
  puts("\n\nstart UPFW_run_update\n");

  upfw_header header;
  if (int code = verify_image(image_path, name, verified, &header)) return code;
  if (int code = extract_tool(image_path, header, verified)) return code;

  puts("Get old ptb information!");
  part_table table;
  flprog_get_part_table(env, &table);
  puts("Get mtd device information!");
  mtd_map map;
  get_mtd_info(&map);
  if (int code = flip_bank(bank, &table)) return code;
  drop_ip_setting(&table);
  Plan plan;
  if (int code = plan_partitions(header, table, map, bank, &plan)) return code;

  // Write and read back, boot loader first, then kernel, file system and
  // the second boot-loader variant. The first failure ends the run with the
  // boot arguments still naming the running bank.
  for (int slot = kSlotBld; slot <= kSlotBld2; ++slot) {
    if (!plan.selected[slot]) continue;
    int code = install_component(env, image_path, header.entries[slot], slot,
                                 signed_digest_of(verified, slot),
                                 &plan.items[slot], &table);
    if (code != kRunOk) return code;
  }

  if (flprog_set_boot_args(env, table) < 0) {
    fprintf(stderr, "set boot args  faild!\n");
    return kRunBootArgsFailed;
  }
  puts("\n\n end UPFW_run_update \n");
  return kRunOk;
}
