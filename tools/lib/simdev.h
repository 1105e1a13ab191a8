// A simulated camera for host tools and tests: builds a device root (the
// directory that stands for the camera's "/", in the documented plain file
// formats), and plays the boot loader's part on it: reading and writing the
// redundant boot environment, choosing the bank to boot, and checking the
// firmware that the partition records describe.
//
// This code is the boot loader's side of the environment format and is
// written independently of the tool's own environment code, so that each
// checks the other.
#ifndef TOOLS_LIB_SIMDEV_H_
#define TOOLS_LIB_SIMDEV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

// ---------------------------------------------------------------------------
// Flash layout

struct PartSpec {
  std::string name;
  uint32_t size;
};

struct Layout {
  uint8_t type = 4;  // MTD type of every partition but the environment's
  uint32_t writesize = 2048, oobsize = 64, erasesize = 0x20000;
  uint8_t env_type = 4;  // 3: the environment partitions (mtd1, mtd2) are NOR
  std::vector<PartSpec> parts;  // mtd0, mtd1, ...
};

// 128 MiB SPI NAND: uboot 1M, env1 512K, env2 512K, ker1 6M, ker2 6M,
// fs1 40M, fs2 40M, cfg 8M, oem 8M, rsd 8M, lorawanns 8M.
Layout default_layout();
// The same partitions, small enough for fast tests (the environment
// partitions keep their 512K: one environment erase block).
Layout small_layout();

// Parses a layout description: lines "name size" (decimal or 0x hex, with an
// optional K or M suffix) in mtd order, and optional "writesize=N",
// "oobsize=N", "erasesize=N", "type=N", "env_type=N" lines. '#' starts a
// comment. Returns false with a message in `err` on bad input.
bool parse_layout(const std::string& text, Layout* layout, std::string* err);

// ---------------------------------------------------------------------------
// The device root

struct DeviceOptions {
  int bank = 1;          // the bank the environment boots (1 or 2)
  bool env = true;       // write both environment copies (else left erased)
  bool firmware = true;  // fill the recorded partitions with firmware data
  bool nor_env = false;  // the environment partitions are NOR (type 3)
};

// What a freshly created device carries.
constexpr uint32_t kFirmwareVersion = 0x2B070040;     // 43.7.0.64
constexpr uint32_t kFirmwareDate = 0x07E8051A;        // 2024/5/26
constexpr uint32_t kOldFirmwareVersion = 0x2B07003C;  // 43.7.0.60, other bank
constexpr uint32_t kOldFirmwareDate = 0x07E70B08;     // 2023/11/8
constexpr uint32_t kUbootVersion = 0x2B010002;        // 43.1.0.2
constexpr uint32_t kUbootDate = 0x07E7030E;           // 2023/3/14
constexpr const char* kEepromCode = "TRK47B5802QD300F0220P00060001201";
constexpr const char* kPhyId = "0x001c";  // PHY 4 register 2 in dev/mem

// Creates the device root `root` (made if missing): dev/mtdN (erased, 0xFF)
// with dev/mtdN.info, proc/mtd, proc/cmdline (the environment's bootargs),
// var/log/, tmp/, mnt/nand/, dev/shm/, dev/i2c-3 (EEPROM holding
// kEepromCode) and dev/mem. Returns 0, or -1 with a message in `err`.
int create_device(const std::string& root, const Layout& layout,
                  const DeviceOptions& opts, std::string* err);

// The variables a new device's environment holds when it boots `bank`
// (records included; firmware sizes follow from `layout`).
std::vector<std::string> initial_env(const Layout& layout, int bank);

// Marks erase block `block` of dev/mtd<mtd> bad (adds it to the .info file's
// bad= list). Returns 0, or -1 with a message in `err`.
int mark_bad(const std::string& root, int mtd, uint32_t block,
             std::string* err);

// One line of proc/mtd.
struct MtdEntry {
  int index;
  uint32_t size, erasesize;
  std::string name;
};
// The partitions listed in the root's proc/mtd (empty when unreadable).
std::vector<MtdEntry> read_proc_mtd(const std::string& root);

// The contents of dev/mtd<mtd>.info.
struct MtdInfoFile {
  int type = -1;
  uint32_t erasesize = 0, writesize = 0, oobsize = 0;
  std::vector<uint32_t> bad;
};
bool read_mtd_info(const std::string& root, int mtd, MtdInfoFile* info,
                   std::string* err);

// ---------------------------------------------------------------------------
// The redundant boot environment, as the boot loader keeps it

constexpr uint32_t kEnvSize = 0x40000;  // bytes of one copy

// One environment copy: CRC-32 of the data area (little-endian), the flag
// byte, the strings "a=b\0c=d\0" ended by an empty string, zero fill. Empty
// when the strings do not fit.
std::vector<uint8_t> build_env_copy(const std::vector<std::string>& vars,
                                    uint8_t flag, uint32_t env_size = kEnvSize);

// Writes `copy` at offset 0 of dev/mtd<mtd>; the rest of the device stays as
// it is. Returns 0, or -1 with a message in `err`.
int write_env_copy(const std::string& root, int mtd,
                   const std::vector<uint8_t>& copy, std::string* err);

// The environment the boot loader would use.
struct BootEnv {
  bool valid = false;         // a copy passed its CRC check
  int copy = -1;              // 0 (mtd1), 1 (mtd2), -1 default
  bool used_default = false;  // neither did: vars are default_env()
  uint8_t flag = 0;           // the chosen copy's flag byte
  bool nor = false;           // boolean (NOR) flag scheme
  std::vector<std::string> vars;
};
BootEnv read_boot_env(const std::string& root);

// The boot loader's built-in environment (used when no copy is valid).
std::vector<std::string> default_env();

// The value of `name` in "name=value" strings, if present.
std::optional<std::string> env_get(const std::vector<std::string>& vars,
                                   const std::string& name);

// Applies "name=value" (set) and "name" (delete) to the environment the boot
// loader reads now, then saves it as the boot loader does: the sorted
// variables go to the copy that is not current with the next flag (NAND:
// counter + 1; NOR: active, the old copy marked obsolete). With `both_copies`
// the current copy is then rewritten too (NAND: counter + 2; NOR: obsolete),
// so both hold the same variables. Returns 0, or -1 with a message in `err`.
int set_boot_env(const std::string& root,
                 const std::vector<std::string>& assignments, bool both_copies,
                 std::string* err);

// ---------------------------------------------------------------------------
// Boot and firmware check

struct BootResult {
  bool ok = false;
  int bank = -1;
  std::string kernel, rootfs, cmdline, error;
};
// Boots as the boot loader would: the kernel partition is the "ker<d>" of
// bootcmd, the root partition the "ubi.mtd=fs<d>" of bootargs; both must be
// listed in proc/mtd, name the same bank, and the kernel partition must not
// be blank. On success proc/cmdline becomes bootargs.
BootResult boot(const std::string& root);
// The same choice without starting the kernel: proc/cmdline is left alone.
BootResult boot_choice(const std::string& root);

// A partition record as kept in the environment.
struct Record {
  std::string name;
  uint32_t version = 0, size = 0, date = 0;
};
// "name:%s\tver:0x%08x\tsize:%u\tdate:0x%08x ".
std::string record_text(const Record& r);
bool parse_record(const std::string& text, Record* r);

// CRC-32 of the first `size` bytes of the named partition's data, stepping
// over bad erase blocks as the firmware writer does. Returns false with a
// message in `err` when the partition is missing or too small.
bool partition_crc(const std::string& root, const std::string& name,
                   uint32_t size, uint32_t* crc, std::string* err);

// ---------------------------------------------------------------------------
// What a device must still be after an interrupted run

// Checks device `root`, left by a run that was interrupted (a power cut),
// against two references: `before`, the device as it was before the run, and
// `after`, the device after the same run uninterrupted. `targets` names the
// partitions the run may write besides the environment (env1, env2).
//  - An environment copy is valid, and each variable holds its value of
//    before or of after (absent counts as a value).
//  - The device boots one bank: kernel and root of the same bank.
//  - That bank is the one before boots, its partitions and records untouched;
//    or the one after boots, with after's boot variables, records and
//    partition contents (the run's last step completed).
//  - Every partition outside the targets holds what it held before.
// A boot loader partition ("uboot") among the targets that holds neither its
// old nor its new contents is reported as unrecoverable, apart from the
// invariants: the boot loader has a single partition.
struct VerifyResult {
  bool held = false;        // every invariant held
  bool uboot_lost = false;  // the boot loader partition is unrecoverable
  int bank = -1;            // the bank that boots
  std::vector<std::string> failures;
};
VerifyResult verify_device(const std::string& root, const std::string& before,
                           const std::string& after,
                           const std::vector<std::string>& targets);

}  // namespace simdev

#endif  // TOOLS_LIB_SIMDEV_H_
