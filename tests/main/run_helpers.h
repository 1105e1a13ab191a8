// Running the tool in-process for the run driver's tests.
#ifndef TESTS_MAIN_RUN_HELPERS_H_
#define TESTS_MAIN_RUN_HELPERS_H_

#include <string>
#include <vector>

#include "main/run.h"
#include "support/sim_root.h"

struct RunResult {
  int status = 0;
  std::string out, err;
};

// Runs "update ARGS..." on the current simulated device.
inline RunResult run_update(std::vector<std::string> args) {
  args.insert(args.begin(), "update");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  Captured c = capture_output([&] {
    r.status = update_main(static_cast<int>(args.size()), argv.data());
  });
  r.out = c.out;
  r.err = c.err;
  return r;
}

// The usage listing, byte for byte.
inline const std::string kUsage =
    "Usage:\n  update [OPTION] upfw_file \n"
    "  Writes to the specified MTD device.\n\n"
    "   --help\tdisplay this help and exit\n"
    "-v --version\toutput version information and exit\n"
    "   --show\tShow Quorvanta uboot information \n"
    "-u --upfw\tUpdate Quorvanta upgrade images\n"
    "-a --analysis\tAnalysis Quorvanta upgrade images\n"
    "-l --list\tList upgrade image information\n"
    "-S --system [id]\tSwitch Quorvanta System\n"
    "-N --sn [sn]\tUpdate Quorvanta uboot SN \n"
    "-C --cmdline [str]\tUpdate Quorvanta uboot cmdline \n"
    "   --bootargs [str]\tUpdate Quorvanta uboot bootargs \n"
    "   --bootcmd [str]\tUpdate Quorvanta uboot bootcmd \n"
    "-D --delay [digit]\tUpdate Quorvanta uboot bootdelay \n"
    "   --auto_boot [digit]\tUpdate Quorvanta uboot load linux from nandflash "
    "or no \n"
    "   --auto_dl [digit]\tUpdate Quorvanta uboot load linux from network or "
    "no \n"
    "   --pri_addr [hex]\tUpdate Quorvanta uboot pri_addr \n"
    "   --pri_file [str]\tUpdate Quorvanta updated file name(32bytes) \n"
    "   --serverip [ip]\tUpdate Quorvanta uboot tftpd server ip \n"
    "-E --eth0_mac [MAC]\tUpdate Quorvanta uboot eth0 MAC \n"
    "   --eth0_ip [ip]\tUpdate Quorvanta uboot eth0 lan ip \n"
    "   --eth0_mask [ip]\tUpdate Quorvanta uboot eth0 lan mask \n"
    "   --eth0_gw [ip]\tUpdate Quorvanta uboot eth0 lan gw \n"
    "-W --wifi0_mac [MAC]\tUpdate Quorvanta uboot wifi0 MAC \n"
    "   --wifi0_ip [ip]\tUpdate Quorvanta uboot wifi0 ip \n"
    "   --wifi0_mask [ip]\tUpdate Quorvanta uboot wifi0 mask\n"
    "   --wifi0_gw [ip]\tUpdate Quorvanta uboot wifi0 gw \n"
    "\n";

#endif  // TESTS_MAIN_RUN_HELPERS_H_
