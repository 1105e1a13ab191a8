// The run driver of update: one pass from loading the boot environment to
// the exit status. Options that act at once (environment setters, bank
// switch, reports) run while the command line is parsed, in its order; the
// image phases follow in a fixed order: gate, listing, analysis, update.
#include "main/run.h"

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "compat/compat.h"
#include "env/env_store.h"
#include "env/part_table.h"
#include "image/image_verify.h"
#include "image/upfw_image.h"
#include "main/image_trust.h"
#include "main/options.h"
#include "main/result_log.h"
#include "main/status.h"
#include "platform/platform.h"
#include "update/update_run.h"

namespace {

constexpr const char kDefaultImagePath[] = "/dev/shm/updateFM.bin";
constexpr size_t kImagePathSize = 128;
constexpr int kPathTooLongStatus = 255;

// What the command line selected, and the holders option arguments are
// copied into before their setters run. Fresh for every run.
struct RunState {
  bool list = false;
  bool analysis = false;
  bool update = false;
  char image_path[kImagePathSize] = {};  // as the messages name it
  std::string image_file;  // where it is opened: the default is a camera path
  char sn[32 + 1] = {};
  char boot[512 + 1] = {};
  char pri_file[32 + 1] = {};
  uint8_t delay = 0;
};

// Releases the boot environment's working copy on every way out of a run
// that loaded it.
struct EnvRelease {
  ~EnvRelease() { env_release(); }
};

// The argument as its holder keeps it (cut to the holder's length).
const char* hold(RunState* s, OptHolder holder, const char* arg) {
  switch (holder) {
    case OptHolder::kSn:
      copy_text(s->sn, arg);
      return s->sn;
    case OptHolder::kBoot:
      copy_text(s->boot, arg);
      return s->boot;
    case OptHolder::kPriFile:
      copy_text(s->pri_file, arg);
      return s->pri_file;
    case OptHolder::kNone:
      break;
  }
  return arg;
}

// Carries out one recognised option. Returns false when its action failed
// (its failure message has been printed).
bool run_option(RunState* s, const CliOption& o, const char* arg) {
  int result = 0;
  switch (o.action) {
    case OptAction::kHelp:
      printf("Quorvanta update version: %s\n", "0.1.0.1");
      print_usage();
      break;
    case OptAction::kVersion:
      show_version();
      break;
    case OptAction::kShow:
      show_status();  // its failure is reported but is no option failure
      break;
    case OptAction::kUpdate:
      s->update = true;
      break;
    case OptAction::kAnalysis:
      s->analysis = true;
      break;
    case OptAction::kList:
      s->list = true;
      break;
    case OptAction::kSystem:
      fflush(stdout);
      result = switch_system(parse_option_number(arg));
      break;
    case OptAction::kText:
      result = o.set_text(hold(s, o.holder, arg));
      break;
    case OptAction::kDelay:
      s->delay = static_cast<uint8_t>(parse_option_number(arg));
      result = update_bootdelay(s->delay);
      break;
    case OptAction::kAutoBoot:
      update_auto_boot(static_cast<uint8_t>(parse_option_number(arg)));
      break;
    case OptAction::kAutoDl:
      update_auto_dl(static_cast<uint8_t>(parse_option_number(arg)));
      break;
    case OptAction::kPriAddr:
      update_pri_addr(parse_option_number(arg));
      break;
  }
  if (result != 0 && o.failure != nullptr) {
    fflush(stdout);
    fputs(o.failure, stderr);
    return false;
  }
  return true;
}

// The operand that would become the image path: the single operand left
// after the options, when parsing would get that far. Scans a copy of the
// argument vector silently; nothing acts.
const char* image_operand(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  int saved_opterr = opterr;
  opterr = 0;
  optind = 0;
  bool stopped = false;
  while (true) {
    int c = getopt_long(argc, args.data(), kShortOptions, cli_long_options(),
                        nullptr);
    if (c == -1) break;
    if (c == '?' || cli_option_index(c) < 0) {
      stopped = true;
      break;
    }
  }
  opterr = saved_opterr;
  const char* operand = nullptr;
  if (!stopped && argc - optind == 1) operand = args[optind];
  optind = 0;
  return operand;
}

}  // namespace

int update_main(int argc, char** argv) {
  // A path the 128-byte image path cannot hold is refused before anything
  // on the device is read or changed.
  const char* operand = image_operand(argc, argv);
  if (operand != nullptr && strlen(operand) >= kImagePathSize) {
    fprintf(stderr, "Error: image path is longer than %u characters, refused\n",
            static_cast<unsigned>(kImagePathSize - 1));
    return kPathTooLongStatus;
  }

  if (env_store_load() != 0) return -1;
  EnvRelease release_env;

  RunState s;
  copy_text(s.image_path, kDefaultImagePath);
  s.image_file = platform::host_path(kDefaultImagePath);

  bool failed = false;
  optind = 0;
  opterr = 1;
  while (true) {
    int c = getopt_long(argc, argv, kShortOptions, cli_long_options(), nullptr);
    if (c == -1) break;
    int index = cli_option_index(c);
    if (c == '?' || index < 0) {
      fflush(stdout);
      fprintf(stderr, "Error: Unknow option\n");
      failed = true;
      break;
    }
    if (!run_option(&s, kCliOptions[index], optarg)) failed = true;
  }
  if (failed) {
    print_usage();
    return -1;
  }
  if (argc - optind == 1) {
    copy_text(s.image_path, argv[optind]);
    s.image_file = s.image_path;
  }
  const char* image = s.image_file.c_str();

  char msg[kMessageSize] = {};
  if (s.analysis || s.update) {
    // A camera with trusted keys takes only images they signed: checked
    // before the gate, whose product-code store is already a write.
    int code = require_trusted_image(image, msg);
    if (code != 0) {
      fflush(stdout);
      write_result_log(code, msg);
      return code;
    }
    code = check_img_compat(image, msg);
    if (code != 0) {
      fflush(stdout);
      write_result_log(code, msg);
      return code;
    }
  }

  if (s.list) {
    printf("List upfw %s infomation.\n", s.image_path);
    int code = image_list(image);
    if (code != 0) {
      fflush(stdout);
      fprintf(stderr, "List upfw %s infomation failed!\n", s.image_path);
      return code;
    }
    print_signature_state(image);
  }

  if (s.analysis) {
    printf("Analysis image %s \n", s.image_path);
    int code = image_analysis_extract(image);
    if (code != 0) {
      snprintf(msg, sizeof(msg), "Analysis %s faild!\n", s.image_path);
      fflush(stdout);
      write_result_log(code, msg);
      return code;
    }
  }

  if (!s.update) return 0;

  printf("Begin update %s \n", s.image_path);
  fflush(stdout);
  if (result_log_exists()) {
    fprintf(stderr, "Has update, update again!");
    remove_result_log();
  }
  int code = UPFW_run_update(image);
  result_message(code, msg);
  fflush(stdout);
  write_result_log(code, msg);
  return code;
}
