// The command line of update: the table of its 25 long options (10 with a
// short letter), the getopt_long tables built from it, and the usage
// listing printed by --help and after an option failure.
#ifndef UPDATE_MAIN_OPTIONS_H_
#define UPDATE_MAIN_OPTIONS_H_

#include <getopt.h>

#include <array>
#include <cstdint>

// What an option does when the parser meets it.
enum class OptAction {
  kHelp,      // version line and usage listing
  kVersion,   // version report
  kShow,      // status report
  kUpdate,    // set the update flag
  kAnalysis,  // set the analysis flag
  kList,      // set the list flag
  kSystem,    // bank switch and reboot
  kText,      // store the argument in the option's variable
  kDelay,     // store the argument's low 8 bits as bootdelay
  kIgnored,   // accepted with its argument, nothing stored
};

// Which argument holder a text option copies into before its setter runs;
// a holder cuts a longer argument to its length.
enum class OptHolder { kNone, kSn, kBoot, kPriFile };

struct CliOption {
  const char* name;  // long name, without "--"
  char letter;       // short letter, or 0
  const char* arg;   // argument name in the usage listing, or nullptr
  const char* help;  // help text, printed as it is
  OptAction action;
  const char* variable;  // kText: the environment variable it stores
  OptHolder holder;      // kText: holder to copy into
  const char* failure;   // message on standard error when the action fails
};

constexpr int kCliOptionCount = 25;
extern const std::array<CliOption, kCliOptionCount> kCliOptions;

// The short-option specification handed to getopt_long.
constexpr const char kShortOptions[] = "?vualS:N:C:D:E:W:";

// The table index of a getopt_long value, or -1.
int cli_option_index(int value);
// The long-option table for getopt_long, terminated by an all-zero entry.
const struct option* cli_long_options();

// Prints the usage listing to standard output.
void print_usage();

// Reads a number the way the option arguments are read (strtoul, base 0)
// on the 32-bit camera, whatever the host: a value too large for 32 bits
// reads as 0xFFFFFFFF, and "-2" as 0xFFFFFFFE.
uint32_t parse_option_number(const char* text);

#endif  // UPDATE_MAIN_OPTIONS_H_
