// The option table of update and the usage listing built from it.
#include "main/options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kLongOnlyBase = 0x100;

CliOption flag(const char* name, char letter, const char* help,
               OptAction action) {
  return {name,   letter,  nullptr,          help,
          action, nullptr, OptHolder::kNone, nullptr};
}

CliOption act(const char* name, char letter, const char* arg, const char* help,
              OptAction action, const char* failure) {
  return {name, letter, arg, help, action, nullptr, OptHolder::kNone, failure};
}

CliOption text(const char* name, char letter, const char* arg, const char* help,
               const char* variable, OptHolder holder, const char* failure) {
  return {name, letter, arg, help, OptAction::kText, variable, holder, failure};
}

// The getopt_long value of option `index`: its letter, or a value above
// every character for options reachable only by their long name.
int cli_option_value(int index) {
  char letter = kCliOptions[index].letter;
  return letter != 0 ? letter : kLongOnlyBase + index;
}

}  // namespace

// In the order of the usage listing.
const std::array<CliOption, kCliOptionCount> kCliOptions = {
    flag("help", 0, "display this help and exit", OptAction::kHelp),
    flag("version", 'v', "output version information and exit",
         OptAction::kVersion),
    flag("show", 0, "Show Quorvanta uboot information ", OptAction::kShow),
    flag("upfw", 'u', "Update Quorvanta upgrade images", OptAction::kUpdate),
    flag("analysis", 'a', "Analysis Quorvanta upgrade images",
         OptAction::kAnalysis),
    flag("list", 'l', "List upgrade image information", OptAction::kList),
    act("system", 'S', "id", "Switch Quorvanta System", OptAction::kSystem,
        "switch system faild.\n"),
    text("sn", 'N', "sn", "Update Quorvanta uboot SN ", "sn", OptHolder::kSn,
         "update sn faild.\n"),
    text("cmdline", 'C', "str", "Update Quorvanta uboot cmdline ", "bootargs",
         OptHolder::kBoot, "update cmdline faild.\n"),
    text("bootargs", 0, "str", "Update Quorvanta uboot bootargs ", "bootargs",
         OptHolder::kBoot, "update bootargs failed. \n"),
    text("bootcmd", 0, "str", "Update Quorvanta uboot bootcmd ", "bootcmd",
         OptHolder::kBoot, "update bootcmd failed. \n"),
    act("delay", 'D', "digit", "Update Quorvanta uboot bootdelay ",
        OptAction::kDelay, "update bootdelay faild.\n"),
    act("auto_boot", 0, "digit",
        "Update Quorvanta uboot load linux from nandflash or no ",
        OptAction::kIgnored, nullptr),
    act("auto_dl", 0, "digit",
        "Update Quorvanta uboot load linux from network or no ",
        OptAction::kIgnored, nullptr),
    act("pri_addr", 0, "hex", "Update Quorvanta uboot pri_addr ",
        OptAction::kIgnored, nullptr),
    text("pri_file", 0, "str", "Update Quorvanta updated file name(32bytes) ",
         "bootfile", OptHolder::kPriFile, "update pri_file faild.\n"),
    text("serverip", 0, "ip", "Update Quorvanta uboot tftpd server ip ",
         "serverip", OptHolder::kNone, "update tftpd ip address faild.\n"),
    text("eth0_mac", 'E', "MAC", "Update Quorvanta uboot eth0 MAC ", "ethaddr",
         OptHolder::kNone, "update eth0 mac faild.\n"),
    text("eth0_ip", 0, "ip", "Update Quorvanta uboot eth0 lan ip ", "ipaddr",
         OptHolder::kNone, "update eth0 ip address faild.\n"),
    text("eth0_mask", 0, "ip", "Update Quorvanta uboot eth0 lan mask ",
         "netmask", OptHolder::kNone, "update eth0 netmask faild.\n"),
    text("eth0_gw", 0, "ip", "Update Quorvanta uboot eth0 lan gw ", "gateway",
         OptHolder::kNone, "update eth0 gateway faild.\n"),
    text("wifi0_mac", 'W', "MAC", "Update Quorvanta uboot wifi0 MAC ",
         "wifimac", OptHolder::kNone, "update wifi0 mac faild.\n"),
    text("wifi0_ip", 0, "ip", "Update Quorvanta uboot wifi0 ip ", "wifiip",
         OptHolder::kNone, "update wifi0 ip address faild.\n"),
    text("wifi0_mask", 0, "ip", "Update Quorvanta uboot wifi0 mask", "wifinm",
         OptHolder::kNone, "update wifi0 netmask faild.\n"),
    text("wifi0_gw", 0, "ip", "Update Quorvanta uboot wifi0 gw ", "wifigw",
         OptHolder::kNone, "update wifi0 gateway faild.\n"),
};

int cli_option_index(int value) {
  for (int i = 0; i < kCliOptionCount; ++i) {
    if (cli_option_value(i) == value) return i;
  }
  return -1;
}

const struct option* cli_long_options() {
  static const std::array<struct option, kCliOptionCount + 1> table = [] {
    std::array<struct option, kCliOptionCount + 1> t{};
    for (int i = 0; i < kCliOptionCount; ++i) {
      t[i].name = kCliOptions[i].name;
      t[i].has_arg =
          kCliOptions[i].arg != nullptr ? required_argument : no_argument;
      t[i].flag = nullptr;
      t[i].val = cli_option_value(i);
    }
    return t;
  }();
  return table.data();
}

void print_usage() {
  printf(
      "Usage:\n  update [OPTION] upfw_file \n"
      "  Writes to the specified MTD device.\n\n");
  for (const CliOption& o : kCliOptions) {
    bool has_letter = (o.letter >= 'A' && o.letter <= 'Z') ||
                      (o.letter >= 'a' && o.letter <= 'z');
    if (has_letter) {
      printf("-%c ", o.letter);
    } else {
      printf("   ");
    }
    printf("--%s", o.name);
    if (o.arg != nullptr) printf(" [%s]", o.arg);
    printf("\t%s\n", o.help);
  }
  printf("\n");
}

uint32_t parse_option_number(const char* text) {
  // strtoul with a 32-bit unsigned long: leading blanks, an optional sign,
  // then a number in base 0. A magnitude beyond 32 bits reads as the
  // largest value; a minus sign negates the magnitude modulo 2^32.
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!isdigit(static_cast<unsigned char>(*p))) return 0;
  errno = 0;
  unsigned long long magnitude = strtoull(p, nullptr, 0);
  if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}
