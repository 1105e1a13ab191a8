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
#include "image/image_file.h"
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
  char image_path[kImagePathSize] = {};  // as typed, or the default's
  std::string image_file;  // where it is opened: the default is a camera path
  char sn[32 + 1] = {};
  char boot[kBootTextMax + 1] = {};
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
      // A boot text is refused rather than cut, now or at the next bank
      // edit, whose table holds kBootTextMax characters.
      if (o.holder == OptHolder::kBoot && strlen(arg) > kBootTextMax) {
        fprintf(stderr, "Error: %s is longer than %u characters, refused\n",
                o.variable, static_cast<unsigned>(kBootTextMax));
        result = -1;
        break;
      }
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

// What the command line will do, learnt before anything acts: the operand
// that would become the image path (the single operand left after the
// options, when parsing would get that far) and whether the run keeps a
// result log (-u or -a). Scans a copy of the argument vector silently.
struct Preview {
  const char* operand = nullptr;
  bool logged = false;
  bool update = false;
};

Preview preview_command_line(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  int saved_opterr = opterr;
  opterr = 0;
  optind = 0;
  bool stopped = false;
  Preview p;
  while (true) {
    int c = getopt_long(argc, args.data(), kShortOptions, cli_long_options(),
                        nullptr);
    if (c == -1) break;
    int index = cli_option_index(c);
    if (c == '?' || index < 0) {
      stopped = true;
      break;
    }
    const OptAction action = kCliOptions[index].action;
    if (action == OptAction::kUpdate) p.update = true;
    if (action == OptAction::kUpdate || action == OptAction::kAnalysis)
      p.logged = true;
  }
  opterr = saved_opterr;
  if (!stopped && argc - optind == 1) p.operand = args[optind];
  optind = 0;
  return p;
}

// Writes the run's result log and gives the run's status: a run that would
// end with 0 but cannot log it ends with kRunLogFailed instead.
int log_result(int code, const char* msg) {
  if (write_result_log(code, msg)) return code;
  return code == kRunOk ? kRunLogFailed : code;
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
// the gate, whose product-code store is already a write; the verdict stays
// with the image for the phases that write it.
int gate_phase(RunState* s, ImageFile* image, char* msg) {
  if (!s->analysis && !s->update) return kRunOk;
  int code = require_trusted_image(image, msg);
  if (code == kRunOk && !image->valid()) {
    code = kRunFailed;
    snprintf(msg, kMessageSize, "%s\n", "open output imager!");
  }
  if (code == kRunOk) code = check_img_compat(s->env, *image, msg);
  if (code != kRunOk) {
    fflush(stdout);
    return log_result(code, msg);
  }
  return code;
}

int list_phase(RunState* s, const ImageFile& image) {
  if (!s->list) return kRunOk;
  printf("List upfw %s infomation.\n", s->image_path);
  if (!image.valid()) {
    fflush(stdout);
    fprintf(stderr, "List upfw %s infomation failed!\n", s->image_path);
    return kRunFailed;
  }
  image_list(image);
  print_signature_state(image);
  return kRunOk;
}

int analysis_phase(RunState* s, const ImageFile& image, char* msg) {
  if (!s->analysis) return kRunOk;
  printf("Analysis image %s \n", s->image_path);
  int code = image_analysis_extract(image);
  if (code != 0) {
    snprintf(msg, kMessageSize, "Analysis %s faild!\n", s->image_path);
    fflush(stdout);
    return log_result(code, msg);
  }
  return code;
}

int update_phase(RunState* s, const ImageFile& image, char* msg) {
  if (!s->update) return kRunOk;
  printf("Begin update %s \n", s->image_path);
  fflush(stdout);
  int code = UPFW_run_update(s->env, image);
  result_message(code, msg);
  fflush(stdout);
  return log_result(code, msg);
}

}  // namespace

int update_main(int argc, char** argv) {
  // A path the 128-byte image path cannot hold is refused before anything
  // on the device is read or changed.
  const Preview preview = preview_command_line(argc, argv);
  if (preview.operand != nullptr && strlen(preview.operand) >= kImagePathSize) {
    fprintf(stderr, "Error: image path is longer than %u characters, refused\n",
            static_cast<unsigned>(kImagePathSize - 1));
    return kPathTooLongStatus;
  }

  // A logged run takes the previous run's log away before it begins, so
  // that a log this run cannot write never tells an older result.
  if (preview.logged) {
    if (preview.update && result_log_exists())
      fprintf(stderr, "Has update, update again!");
    if (!remove_result_log()) return kRunFailed;
  }

  RunState s;
  char msg[kMessageSize] = {};
  if (s.env.Load() == EnvStore::LoadStatus::kError) {
    if (!preview.logged) return kRunFailed;
    result_message(kRunFailed, msg);
    return log_result(kRunFailed, msg);
  }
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
  // The image is opened once, without blocking and only when it is a
  // regular file; every phase reads this one descriptor.
  ImageFile image;
  if (s.list || s.analysis || s.update)
    image.Open(s.image_file.c_str(), s.image_path);

  if (int code = gate_phase(&s, &image, msg)) return code;
  if (int code = list_phase(&s, image)) return code;
  if (int code = analysis_phase(&s, image, msg)) return code;
  return update_phase(&s, image, msg);
}
