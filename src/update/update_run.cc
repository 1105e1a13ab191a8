// The update run for -u: checks the image, extracts its configuration
// component, points the boot arguments at the bank that is not running,
// writes and verifies the kernel, file system and (when it matches the
// installed one) boot loader there, and only then stores the boot
// arguments, so that the next boot starts the freshly written bank.
#include "update/update_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "common/words.h"
#include "image/image_verify.h"
#include "image/upfw_image.h"
#include "platform/platform.h"
#include "update/nand_writer.h"

namespace {

constexpr const char* kToolDir = "/mnt/nand/vur2";
constexpr const char* kToolFile = "/mnt/nand/vur2/VUR_config.bin";

// Is the camera path an existing directory (not a link to one)?
bool is_dir(const char* camera_path) {
  struct stat st;
  return lstat(platform::host_path(camera_path).c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

int ensure_dir(const char* camera_path) {
  if (is_dir(camera_path)) return 0;
  return mkdir(platform::host_path(camera_path).c_str(), 0775) == 0 ? 0 : -1;
}

// Points bootargs ("=fs" digit) and bootcmd ("ker" digit) at the bank that
// is not running. The running bank must be the one bootargs names.
int flip_bank(int bank, part_table* table) {
  char* fs = strstr(table->bootargs, "=fs");
  if (fs == nullptr) {
    fprintf(stderr, "cmdline: %s \n", table->bootargs);
    fprintf(stderr, "bootargs not find fs, maybe NFS!\n");
    return -4;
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
    return -10;
  }

  char* ker = strstr(table->bootcmd, "ker");
  if (ker == nullptr) {
    fprintf(stderr, " bootcmd is null!\n");
    return -4;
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
  return 0;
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
      return 0x200;
    case kSlotFs:
      return 0x400;
    default:
      return 0x100;  // bld, bld2
  }
}

void set_target(update_item* item, const char* dev, const char* name) {
  copy_text(item->dev, dev);
  copy_text(item->name, name);
}

}  // namespace

int get_current_bank() {
  char cmdline[1025];
  if (platform::read_kernel_cmdline(cmdline, sizeof cmdline) < 0) {
    perror("open /proc/cmdline");
    return -1;
  }
  if (strstr(cmdline, "ubi.mtd=fs1")) return 1;
  if (strstr(cmdline, "ubi.mtd=fs2")) return 2;
  return -1;
}

int get_mtd_info(mtd_map* map) {
  memset(map, 0, sizeof *map);
  // An unreadable table finds no partition: every device is then "/dev/"
  // and the first write to it fails.
  std::string table;
  if (platform::read_proc_mtd(&table) < 0) perror("cat /proc/mtd");
  for (int i = 0; i < kPartCount; ++i) {
    mtd_map_entry& entry = map->entries[i];
    copy_text(entry.name, kPartNames[i]);
    // The first line naming the partition; its device is the text before
    // the first colon ("mtd5: 02800000 00020000 \"fs1\"").
    std::string_view device;
    std::string_view rest = table;
    while (!rest.empty()) {
      size_t eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view()
                                           : rest.substr(eol + 1);
      if (line.find(kPartNames[i]) != std::string_view::npos) {
        device = line.substr(0, line.find(':'));
        break;
      }
    }
    snprintf(entry.dev, sizeof entry.dev, "/dev/%.*s",
             static_cast<int>(device.size()), device.data());
  }
  return 0;
}

int make_dir_path(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  char buf[256];
  copy_text(buf, path);
  for (char* p = buf + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    int r = ensure_dir(buf);
    *p = '/';
    if (r < 0) return -1;
  }
  return ensure_dir(buf);
}

int clean_memory() {
  if (platform::drop_caches() != 0) {
    fprintf(stderr, "clean memory failed!\n");
    return -1;
  }
  platform::sync_all();
  return 0;
}

int UPFW_run_update(const char* image_path) {
  int bank = get_current_bank();
  puts("\n\nstart UPFW_run_update\n");
  printf("Verify image %s \n", platform::camera_path(image_path).c_str());

  if (check_img_crc(image_path) != 0) {
    fprintf(stderr, "Verify update firmware faild!\n");
    return -2;
  }
  unsigned char raw[kUpfwHeaderSize] = {};
  if (image_get_header_info(image_path, raw) != 0) {
    fprintf(stderr, "image_get_header_info faild!\n");
    return -1;
  }
  upfw_header header;
  upfw_header_decode(raw, &header);

  make_dir_path(kToolDir);

  int fd = platform::open_file(image_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror("open output imager");
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) < 0) {
    perror("fstat output imager");
    close(fd);
    return -1;
  }
  for (const upfw_entry& e : header.entries) {
    if (!entry_present(e) || strcmp(e.name, "tool") != 0) continue;
    printf("Create file: %s \n", kToolFile);
    if (image_range_copy(fd, kToolFile, e.offset, e.size) != 0) {
      close(fd);
      perror("Read tool failed!!!!");
      return -1;
    }
  }
  close(fd);

  puts("Get old ptb information!");
  part_table table;
  flprog_get_part_table(&table);

  puts("Get mtd device information!");
  mtd_map map;
  if (get_mtd_info(&map) != 0) {
    fprintf(stderr, "get_mtd_info faild!\n");
    return -4;
  }

  if (int r = flip_bank(bank, &table)) return r;
  drop_ip_setting(&table);

  // Plan: which components go to which partitions of the other bank.
  update_item items[kUpfwSlots] = {};
  bool selected[kUpfwSlots] = {};
  const uint32_t installed = table.records[kPartUboot].version;
  const upfw_entry& bld = header.entries[kSlotBld];
  printf("1111start to check UPFW_BLD===(%d, %d, %d, %d, %d, %d)\n",
         static_cast<int>(bld.size), static_cast<int>(bld.offset),
         ver_minor(bld.version), ver_minor(installed),
         static_cast<int>(bld.version), static_cast<int>(installed));
  // The boot-loader variants differ in the minor byte: write the one that
  // matches the installed boot loader and is not older than it.
  for (int slot : {kSlotBld, kSlotBld2}) {
    const upfw_entry& e = header.entries[slot];
    if (entry_present(e) && ver_minor(e.version) == ver_minor(installed) &&
        e.version >= installed) {
      selected[slot] = true;
      set_target(&items[slot], map.entries[kPartUboot].dev,
                 table.records[kPartUboot].name);
    }
  }
  if (!entry_present(header.entries[kSlotFs])) {
    fprintf(stderr, "No filesys image!\n");
    return -10;
  }
  const mtd_map_entry& fs = map.entries[bank == 1 ? kPartFs2 : kPartFs1];
  selected[kSlotFs] = true;
  set_target(&items[kSlotFs], fs.dev, fs.name);
  if (!entry_present(header.entries[kSlotKer])) return -9;
  const mtd_map_entry& ker = map.entries[bank == 1 ? kPartKer2 : kPartKer1];
  selected[kSlotKer] = true;
  set_target(&items[kSlotKer], ker.dev, ker.name);

  // Write and read back, boot loader first, then kernel, file system and
  // the second boot-loader variant. The first failure ends the run with the
  // boot arguments still naming the running bank.
  for (int slot = kSlotBld; slot <= kSlotBld2; ++slot) {
    if (!selected[slot]) continue;
    const upfw_entry& e = header.entries[slot];
    update_item& item = items[slot];
    item.offset = e.offset;
    item.size = e.size;
    item.flag = e.flag;
    item.addr = e.addr;
    item.version = e.version;
    item.date = e.date;
    print_banner(item, slot);

    clean_memory();
    int code = nand_flash_write_file(image_path, item);
    if (code != 0) {
      code |= 0x800;
    } else {
      clean_memory();
      code = nand_flash_verify_file(item, e.crc32, &table);
    }
    if (code != 0) return code | slot_bit(slot);
  }

  if (flprog_set_boot_args(table) < 0) {
    fprintf(stderr, "set boot args  faild!\n");
    return 18;
  }
  puts("\n\n end UPFW_run_update \n");
  return 0;
}
