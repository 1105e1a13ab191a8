// The update run for -u: checks the image, extracts its configuration
// component, points the boot arguments at the bank that is not running,
// writes and verifies the kernel, file system and (when it matches the
// installed one) boot loader there, and only then stores the boot
// arguments, so that the next boot starts the freshly written bank.
#include "update/update_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/result_codes.h"
#include "common/text.h"
#include "common/words.h"
#include "image/image_verify.h"
#include "image/upfw_image.h"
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

// The largest boot loader the run holds in memory to check it before the
// erase: several times any boot-loader partition we know.
constexpr uint32_t kMaxBootLoaderSize = 4 * 1024 * 1024;

// Checks every component's CRC-32.
int verify_image(const ImageFile& image) {
  printf("Verify image %s \n", image.name.c_str());
  if (check_img_crc(image) != 0) {
    fprintf(stderr, "Verify update firmware faild!\n");
    return kRunVerifyFailed;
  }
  return kRunOk;
}

// Copies the "tool" components to the configuration file.
int extract_tool(const ImageFile& image) {
  for (int slot = 0; slot < kUpfwSlots; ++slot) {
    const upfw_entry& e = image.header.entries[slot];
    if (!entry_present(e) || strcmp(e.name, "tool") != 0) continue;
    if (make_dir_path(kToolDir) != 0) {
      fprintf(stderr, "Can't use directory %s: %s\n", kToolDir,
              strerror(errno));
      return kRunFailed;
    }
    printf("Create file: %s \n", kToolFile);
    if (image_range_copy(image.fd.get(), kToolFile, e.offset, e.size,
                         image.signed_digest(slot)) != 0) {
      perror("Read tool failed!!!!");
      return kRunFailed;
    }
  }
  return kRunOk;
}

// Points bootargs ("=fs1"/"=fs2") and bootcmd ("ker1"/"ker2") at the bank
// that is not running. The running bank must be the one bootargs names.
int flip_bank(int bank, part_table* table) {
  char* fs = find_bank_name(table->bootargs, kFsKey);
  if (fs == nullptr) {
    fprintf(stderr, "cmdline: %s \n", table->bootargs);
    fprintf(stderr, "bootargs not find fs, maybe NFS!\n");
    return kRunPtbFailed;
  }
  if (*fs - '0' != bank) {
    fprintf(stderr,
            "unknow fs partition or current fs mismatch bootargs fs!\n");
    return kRunFsFailed;
  }
  char* ker = find_bank_name(table->bootcmd, kKernelKey);
  if (ker == nullptr) {
    fprintf(stderr, " bootcmd is null!\n");
    return kRunPtbFailed;
  }
  printf("  current is fs%d \n", bank);
  printf("  current is ker%d \n", bank);
  *fs = *ker = static_cast<char>('0' + 3 - bank);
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

bool is_boot_loader(int slot) { return slot == kSlotBld || slot == kSlotBld2; }

// Writes one component into its partition. The boot loader's lone
// partition has no other copy: it is written only from bytes held in memory
// whose CRC-32 (and, for a signed image, signed digest) was checked just
// before the erase, so that a file changed since the image check can never
// reach it. The other components are streamed; the read-back against the
// header's CRC-32 (and the signed digest) catches a change there.
int write_component(const ImageFile& image, const upfw_entry& e, int slot,
                    const update_item& item) {
  if (!is_boot_loader(slot)) return nand_flash_write_file(image.fd.get(), item);
  const SigDigest* signed_digest = image.signed_digest(slot);
  std::vector<unsigned char> data;
  if (read_checked_component(image, e, kMaxBootLoaderSize, &data) != 0) {
    fprintf(stderr, "Verify update firmware faild!\n");
    return kRunVerifyFailed;
  }
  int code = nand_flash_write_bytes(data, item, signed_digest);
  if (code == kNandOk || code == kNandTooLarge || code == kNandUnknownFlash ||
      code == kNandDigestMismatch)
    return code;
  // A failure once the erase may have begun leaves no boot loader at all;
  // the checked bytes are still here: one more try cannot make it worse.
  fprintf(stderr, "Write %s again from memory\n", item.name);
  return nand_flash_write_bytes(data, item, signed_digest);
}

// Writes one planned component, reads it back and records the partition.
// A signed component is checked against its signed digest on the read-back
// (the boot loader also before its erase). A streamed signed component that
// was not read back as signed may hold bytes no key signed, which a later
// bank switch must never boot: its partition is erased again.
int install_component(EnvStore& env, const ImageFile& image,
                      const upfw_entry& e, int slot, update_item* item,
                      part_table* table) {
  item->offset = e.offset;
  item->size = e.size;
  item->flag = e.flag;
  item->addr = e.addr;
  item->version = e.version;
  item->date = e.date;
  print_banner(*item, slot);

  const SigDigest* signed_digest = image.signed_digest(slot);
  clean_memory();
  int code = write_component(image, e, slot, *item);
  if (code == kRunVerifyFailed) return code;
  if (code != kNandOk) return code | kWriteFailedBit | slot_bit(slot);
  clean_memory();
  code = nand_flash_verify_file(*item, e.crc32, signed_digest);
  if (code != kNandOk && signed_digest != nullptr && !is_boot_loader(slot))
    nand_flash_erase(*item);
  if (code == kNandOk) code = record_partition(env, *item, table);
  return code == kNandOk ? kRunOk : code | slot_bit(slot);
}

}  // namespace

int UPFW_run_update(EnvStore& env, const ImageFile& image) {
  int bank = get_current_bank();
  puts("\n\nstart UPFW_run_update\n");

  const upfw_header& header = image.header;
  if (int code = verify_image(image)) return code;
  if (int code = extract_tool(image)) return code;

  puts("Get old ptb information!");
  if (!boot_args_whole(env)) return kRunPtbFailed;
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
    int code = install_component(env, image, header.entries[slot], slot,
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
