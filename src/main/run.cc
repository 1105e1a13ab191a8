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

#include "common/result_codes.h"
#include "common/text.h"
#include "compat/compat.h"
#include "env/env_store.h"
#include "env/env_vars.h"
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
// copied into before they are stored. Fresh for every run; owns the boot
// environment for the run's length.
struct RunState {
  EnvStore env;
  bool list = false;
  bool analysis = false;
  bool update = false;
  // The signature check's result: kValid with the verified header and
  // digests when a trusted key signed the image; the later phases write
  // only what it covers.
  SigVerdict verdict;
  char image_path[kImagePathSize] = {};  // as typed, or the default's
  std::string image_file;  // where it is opened: the default is a camera path
  char sn[32 + 1] = {};
  char boot[512 + 1] = {};
  char pri_file[32 + 1] = {};
  uint8_t delay = 0;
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
      print_version_heading();
      print_usage();
      break;
    case OptAction::kVersion:
      show_version(s->env);
      break;
    case OptAction::kShow:
      show_status(s->env);  // its failure is reported but is no option failure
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
      result = switch_system(s->env, parse_option_number(arg));
      break;
    case OptAction::kText:
      result = env_assign(s->env, o.variable, hold(s, o.holder, arg));
      break;
    case OptAction::kDelay: {
      s->delay = static_cast<uint8_t>(parse_option_number(arg));
      char text[4];
      snprintf(text, sizeof text, "%d", static_cast<int>(s->delay));
      result = env_assign(s->env, "bootdelay", text);
      break;
    }
    case OptAction::kIgnored:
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

// Carries out the options in their order. False after an unknown option
// or a failed action (the usage listing then follows).
bool run_options(RunState* s, int argc, char** argv) {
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
      return false;
    }
    if (!run_option(s, kCliOptions[index], optarg)) failed = true;
  }
  return !failed;
}

// The image phases, in their fixed order; each returns the run's status.
// A camera with trusted keys takes only images they signed: checked before
// the gate, whose product-code store is already a write.
int gate_phase(RunState* s, const char* image, char* msg) {
  if (!s->analysis && !s->update) return kRunOk;
  int code = require_trusted_image(image, msg, &s->verdict);
  if (code == kRunOk) code = check_img_compat(s->env, image, msg);
  if (code != kRunOk) {
    fflush(stdout);
    write_result_log(code, msg);
  }
  return code;
}

int list_phase(RunState* s, const char* image) {
  if (!s->list) return kRunOk;
  printf("List upfw %s infomation.\n", s->image_path);
  int code = image_list(image, s->image_path);
  if (code != 0) {
    fflush(stdout);
    fprintf(stderr, "List upfw %s infomation failed!\n", s->image_path);
    return code;
  }
  print_signature_state(image);
  return kRunOk;
}

int analysis_phase(RunState* s, const char* image, char* msg) {
  if (!s->analysis) return kRunOk;
  printf("Analysis image %s \n", s->image_path);
  int code = image_analysis_extract(image, s->image_path, &s->verdict);
  if (code != 0) {
    snprintf(msg, kMessageSize, "Analysis %s faild!\n", s->image_path);
    fflush(stdout);
    write_result_log(code, msg);
  }
  return code;
}

int update_phase(RunState* s, const char* image, char* msg) {
  if (!s->update) return kRunOk;
  printf("Begin update %s \n", s->image_path);
  fflush(stdout);
  if (result_log_exists()) {
    fprintf(stderr, "Has update, update again!");
    remove_result_log();
  }
  int code = UPFW_run_update(s->env, image, s->image_path, &s->verdict);
  result_message(code, msg);
  fflush(stdout);
  write_result_log(code, msg);
  return code;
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

  RunState s;
  if (s.env.Load() == EnvStore::LoadStatus::kError) return kRunFailed;
  copy_text(s.image_path, kDefaultImagePath);
  s.image_file = platform::host_path(kDefaultImagePath);

  if (!run_options(&s, argc, argv)) {
    print_usage();
    return kRunFailed;
  }
  if (argc - optind == 1) {
    copy_text(s.image_path, argv[optind]);
    s.image_file = s.image_path;
  }
  const char* image = s.image_file.c_str();

  char msg[kMessageSize] = {};
  if (int code = gate_phase(&s, image, msg)) return code;
  if (int code = list_phase(&s, image)) return code;
  if (int code = analysis_phase(&s, image, msg)) return code;
  return update_phase(&s, image, msg);
}
