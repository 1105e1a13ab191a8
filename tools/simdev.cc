// simdev: creates, boots and inspects simulated camera devices.
//
//   simdev create ROOT [--small] [--nor-env] [--bank N] [--no-env]
//                      [--no-firmware] [--layout FILE]
//   simdev bad ROOT mtdN BLOCK...       mark erase blocks bad
//   simdev printenv ROOT                the environment the boot loader uses
//   simdev boot ROOT                    boot as the boot loader would
//   simdev setenv ROOT [--one] NAME=VALUE|NAME...
//                                       save as the boot loader's setenv
//                                       (both copies; --one: only the copy
//                                       that is not current, as saveenv does)
//   simdev trust ROOT PUBFILE...        installs the public keys of the files
//                                       as the camera's trusted keys
//   simdev check ROOT                   partition records and the CRC-32 of
//                                       the data each one describes
//   simdev verify ROOT BEFORE AFTER [PART...]
//                                       after an interrupted run: checks ROOT
//                                       against the device before the run and
//                                       after it uninterrupted; PART are the
//                                       partitions the run may write. Exit 0:
//                                       held; 1: an invariant broke; 3: held,
//                                       but the boot loader is unrecoverable
//   simdev --help | --version           usage; the project version
#include "lib/simdev.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/words.h"
#include "lib/host_file.h"
#include "lib/image_signer.h"
#include "main/image_trust.h"

namespace {

int usage(FILE* out = stderr);

int fail(const std::string& msg) {
  fprintf(stderr, "simdev: %s\n", msg.c_str());
  return 1;
}

bool parse_u32(const char* s, uint32_t* out) {
  if (!*s || *s == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Commands other than create need an existing device root.
bool is_root(const std::string& root) {
  struct stat st;
  return stat((root + "/dev").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int cmd_create(const std::string& root, int argc, char** argv) {
  simdev::Layout layout = simdev::default_layout();
  simdev::DeviceOptions opts;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small") {
      layout = simdev::small_layout();
    } else if (a == "--nor-env") {
      opts.nor_env = true;
    } else if (a == "--no-env") {
      opts.env = false;
    } else if (a == "--no-firmware") {
      opts.firmware = false;
    } else if (a == "--bank" && i + 1 < argc) {
      std::string b = argv[++i];
      if (b != "1" && b != "2") return fail("--bank takes 1 or 2");
      opts.bank = b[0] - '0';
    } else if (a == "--layout" && i + 1 < argc) {
      std::string text, err;
      if (!simdev::read_whole(argv[++i], &text, &err) ||
          !simdev::parse_layout(text, &layout, &err))
        return fail(err);
    } else {
      fprintf(stderr, "simdev: unknown create option \"%s\"\n", a.c_str());
      return usage();
    }
  }
  std::string err;
  if (simdev::create_device(root, layout, opts, &err) != 0) return fail(err);
  return 0;
}

int cmd_bad(const std::string& root, int argc, char** argv) {
  if (argc < 2) return usage();
  uint32_t mtd;
  if (strncmp(argv[0], "mtd", 3) != 0 || !parse_u32(argv[0] + 3, &mtd) ||
      mtd > 1000)
    return fail(std::string("not an MTD device name: ") + argv[0]);
  for (int i = 1; i < argc; ++i) {
    uint32_t block;
    std::string err;
    if (!parse_u32(argv[i], &block))
      return fail(std::string("not a block number: ") + argv[i]);
    if (simdev::mark_bad(root, static_cast<int>(mtd), block, &err) != 0)
      return fail(err);
  }
  return 0;
}

int cmd_printenv(const std::string& root, int, char**) {
  simdev::BootEnv env = simdev::read_boot_env(root);
  if (env.used_default)
    fprintf(stderr, "# no valid copy: default environment\n");
  else
    fprintf(stderr, "# copy %d (/dev/mtd%d), flag %u\n", env.copy, env.copy + 1,
            static_cast<unsigned>(env.flag));
  for (const std::string& v : env.vars) printf("%s\n", v.c_str());
  return 0;
}

int cmd_boot(const std::string& root, int, char**) {
  simdev::BootResult r = simdev::boot(root);
  if (!r.ok) return fail("boot failed: " + r.error);
  printf("booting bank %d: kernel %s, root %s\n", r.bank, r.kernel.c_str(),
         r.rootfs.c_str());
  return 0;
}

int cmd_setenv(const std::string& root, int argc, char** argv) {
  bool both = true;
  std::vector<std::string> assignments;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--one") == 0)
      both = false;
    else
      assignments.push_back(argv[i]);
  }
  if (assignments.empty()) return usage();
  std::string err;
  if (simdev::set_boot_env(root, assignments, both, &err) != 0)
    return fail(err);
  return 0;
}

// Writes the keys of the public key files, checked, into the trusted-keys
// file of the device root (replacing it).
int cmd_trust(const std::string& root, int argc, char** argv) {
  if (argc < 1) return usage();
  std::string text, err;
  for (int i = 0; i < argc; ++i) {
    std::vector<SigPublicKey> keys;
    if (!signer::load_public_keys(argv[i], &keys, &err)) return fail(err);
    text += std::string("# from ") + argv[i] + "\n";
    for (const SigPublicKey& k : keys) text += sig_key_line(k);
  }
  std::string path = root + kTrustedKeysPath;
  if (!simdev::make_dirs(path.substr(0, path.rfind('/')), &err) ||
      !simdev::write_whole(path, text, &err))
    return fail(err);
  return 0;
}

int cmd_check(const std::string& root, int, char**) {
  simdev::BootEnv env = simdev::read_boot_env(root);
  if (env.used_default) fprintf(stderr, "# no valid environment copy\n");
  int status = 0;
  for (const char* name : {"uboot", "env1", "env2", "ker1", "ker2", "fs1",
                           "fs2", "cfg", "oem", "rsd", "lorawanns"}) {
    std::optional<std::string> text = simdev::env_get(env.vars, name);
    if (!text) continue;
    simdev::Record r;
    if (!simdev::parse_record(*text, &r)) {
      printf("%-10s malformed record \"%s\"\n", name, text->c_str());
      status = 1;
      continue;
    }
    printf("%-10s size %u version %d.%d.%d.%d date %d/%d/%d", name,
           static_cast<unsigned>(r.size), ver_platform(r.version),
           ver_major(r.version), ver_minor(r.version), ver_build(r.version),
           date_year(r.date), date_month(r.date), date_day(r.date));
    uint32_t crc;
    std::string err;
    if (simdev::partition_crc(root, name, r.size, &crc, &err)) {
      printf(" crc32 0x%08x\n", static_cast<unsigned>(crc));
    } else {
      printf(" (%s)\n", err.c_str());
      status = 1;
    }
  }
  return status;
}

int cmd_verify(const std::string& root, int argc, char** argv) {
  if (argc < 2) return usage();
  for (int i = 0; i < 2; ++i)
    if (!is_root(argv[i]))
      return fail(std::string(argv[i]) + ": not a device root");
  std::vector<std::string> targets(argv + 2, argv + argc);
  simdev::VerifyResult v =
      simdev::verify_device(root, argv[0], argv[1], targets);
  for (const std::string& f : v.failures) printf("FAIL: %s\n", f.c_str());
  if (!v.held) return 1;
  printf("held: boots bank %d\n", v.bank);
  if (v.uboot_lost) {
    printf("uboot: unrecoverable (neither the old nor the new boot loader)\n");
    return 3;
  }
  return 0;
}

// The commands, in the order of the usage listing.
struct Command {
  const char* name;
  const char* usage;  // after "simdev NAME "
  bool new_root;      // creates the root instead of using an existing one
  bool takes_args;    // arguments after ROOT
  int (*run)(const std::string& root, int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"create",
     "ROOT [--small] [--nor-env] [--bank N] [--no-env]\n"
     "                          [--no-firmware] [--layout FILE]",
     true, true, cmd_create},
    {"bad", "ROOT mtdN BLOCK...", false, true, cmd_bad},
    {"printenv", "ROOT", false, false, cmd_printenv},
    {"boot", "ROOT", false, false, cmd_boot},
    {"setenv", "ROOT [--one] NAME=VALUE|NAME...", false, true, cmd_setenv},
    {"trust", "ROOT PUBFILE...", false, true, cmd_trust},
    {"check", "ROOT", false, false, cmd_check},
    {"verify", "ROOT BEFORE AFTER [PART...]", false, true, cmd_verify},
};

int usage(FILE* out) {
  const char* lead = "usage: ";
  for (const Command& c : kCommands) {
    fprintf(out, "%ssimdev %s %s\n", lead, c.name, c.usage);
    lead = "       ";
  }
  fprintf(out, "       simdev --help | --version\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("simdev %s\n", UPDATE_PROJECT_VERSION);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    usage(stdout);
    return 0;
  }
  if (argc < 3) return usage();
  const std::string cmd = argv[1], root = argv[2];
  const int rest = argc - 3;
  char** args = argv + 3;
  for (const Command& c : kCommands) {
    if (cmd != c.name) continue;
    if (!c.new_root && !is_root(root))
      return fail(root + ": not a device root");
    if (!c.takes_args && rest != 0) return usage();
    return c.run(root, rest, args);
  }
  fprintf(stderr, "simdev: unknown command \"%s\"\n", cmd.c_str());
  return usage();
}
