// The run driver: command line, option failures, image path, result log
// around an update, and the order of the image phases.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "run_helpers.h"
#include "support/sim_root.h"
#include "support/test_image.h"

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A device whose environment loads but cannot be saved: its environment
// partitions are smaller than the environment's erase block.
simdev::Layout unsaveable_env_layout() {
  simdev::Layout layout = simdev::small_layout();
  for (simdev::PartSpec& p : layout.parts) {
    if (p.name == "env1" || p.name == "env2") p.size = 0x40000;
  }
  return layout;
}

TEST(RunTest, NoArgumentsPrintsNothingAndSucceeds) {
  SimRoot dev;
  RunResult r = run_update({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dev.exists("/mnt/nand/upfw.log"));
}

TEST(RunTest, HelpPrintsVersionLineAndUsage) {
  SimRoot dev;
  RunResult r = run_update({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Quorvanta update version: 0.1.0.1\n" + kUsage);
  EXPECT_EQ(r.err, "");
}

TEST(RunTest, EnvironmentNotLoadableEndsRunWithoutUsage) {
  SimRoot dev;
  dev.remove_file("/dev/mtd1");
  RunResult r = run_update({"--sn", "X", "--help"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Cannot access MTD device /dev/mtd1"),
            std::string::npos);
}

// Every option whose action fails prints its own message, the remaining
// options still run, and the run ends with the usage listing and -1.
TEST(RunTest, OptionFailuresPrintMessageThenUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-N", "SN1"}, "update sn faild.\n"},
      {{"--sn=SN1"}, "update sn faild.\n"},
      {{"-C", "console=ttyS0"}, "update cmdline faild.\n"},
      {{"--bootargs", "console=ttyS0"}, "update bootargs failed. \n"},
      {{"--bootcmd", "bootm"}, "update bootcmd failed. \n"},
      {{"-D", "3"}, "update bootdelay faild.\n"},
      {{"--pri_file", "uImage2"}, "update pri_file faild.\n"},
      {{"--serverip", "10.0.0.1"}, "update tftpd ip address faild.\n"},
      {{"-E", "00:11:22:33:44:55"}, "update eth0 mac faild.\n"},
      {{"--eth0_ip", "10.0.0.2"}, "update eth0 ip address faild.\n"},
      {{"--eth0_mask", "255.0.0.0"}, "update eth0 netmask faild.\n"},
      {{"--eth0_gw", "10.0.0.254"}, "update eth0 gateway faild.\n"},
      {{"-W", "00:11:22:33:44:66"}, "update wifi0 mac faild.\n"},
      {{"--wifi0_ip", "10.1.0.2"}, "update wifi0 ip address faild.\n"},
      {{"--wifi0_mask", "255.255.0.0"}, "update wifi0 netmask faild.\n"},
      {{"--wifi0_gw", "10.1.0.254"}, "update wifi0 gateway faild.\n"},
  };
  SimRoot dev(unsaveable_env_layout());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back("-v");  // still runs after the failure
    args.push_back("-u");  // no image phase after a failure
    RunResult r = run_update(args);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(ends_with(r.err, c.message)) << r.err;
    EXPECT_NE(r.out.find("Quorvanta update version: 0.1.0.1\n"),
              std::string::npos);
    EXPECT_TRUE(ends_with(r.out, kUsage));
    EXPECT_EQ(r.out.find("Begin update"), std::string::npos);
  }
  EXPECT_FALSE(dev.exists("/mnt/nand/upfw.log"));
}

TEST(RunTest, OptionsThatChangeNothingNeverFail) {
  SimRoot dev(unsaveable_env_layout());
  RunResult r = run_update(
      {"--auto_boot", "1", "--auto_dl", "junk", "--pri_addr", "0x82000000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(RunTest, SwitchToUnknownBankIsAnOptionFailure) {
  SimRoot dev;
  RunResult r = run_update({"-S", "3"});
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(ends_with(r.err, "switch system faild.\n")) << r.err;
  EXPECT_TRUE(ends_with(r.out, kUsage));
  EXPECT_EQ(dev.events().size(), 0u);
}

// An unrecognised option, a missing argument and -? end parsing: options
// after them are not looked at.
TEST(RunTest, UnknownOptionStopsParsing) {
  const std::vector<std::vector<std::string>> cases = {
      {"-x", "--sn", "NEW"},
      {"--nosuch", "--sn", "NEW"},
      {"-?", "--sn", "NEW"},
      {"--sn", "OLD", "-D"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    SimRoot dev;
    std::string sn_before = dev.env("sn");
    RunResult r = run_update(args);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(ends_with(r.err, "Error: Unknow option\n")) << r.err;
    EXPECT_EQ(r.out, kUsage);
    if (args[0] == "--sn") {
      EXPECT_EQ(dev.env("sn"), "OLD");  // options before it did run
    } else {
      EXPECT_EQ(dev.env("sn"), sn_before);
    }
  }
}

TEST(RunTest, SettersStoreWhatTheBootLoaderReads) {
  struct Case {
    std::vector<std::string> args;
    std::string var, value;
  };
  const std::string sn40(40, 'S');
  const std::string long_file(40, 'f');
  const Case cases[] = {
      {{"-D", "300"}, "bootdelay", "44"},
      {{"--delay=0x0a"}, "bootdelay", "10"},
      {{"-D", "-2"}, "bootdelay", "254"},
      {{"-D", "256"}, "bootdelay", "0"},
      {{"-D", "255"}, "bootdelay", "255"},
      {{"-D", "5"}, "bootdelay", "5"},
      {{"-N", sn40}, "sn", std::string(32, 'S')},
      {{"--sn", "v sn"}, "sn", "v sn"},
      {{"--pri_file", long_file}, "bootfile", std::string(32, 'f')},
      {{"-C", "console=ttyS1 ubi.mtd=fs1"},
       "bootargs",
       "console=ttyS1 ubi.mtd=fs1"},
      {{"--bootargs", "console=ttyS2 ubi.mtd=fs1"},
       "bootargs",
       "console=ttyS2 ubi.mtd=fs1"},
      {{"--bootcmd", "nand read 0 ker1; bootm"},
       "bootcmd",
       "nand read 0 ker1; bootm"},
      {{"--cmdline", "v bootargs"}, "bootargs", "v bootargs"},
      {{"--serverip", "v serverip"}, "serverip", "v serverip"},
      {{"-E", "not-a-mac"}, "ethaddr", "not-a-mac"},
      {{"--eth0_mac", "v ethaddr"}, "ethaddr", "v ethaddr"},
      {{"--eth0_ip", "v ipaddr"}, "ipaddr", "v ipaddr"},
      {{"--eth0_mask", "v netmask"}, "netmask", "v netmask"},
      {{"--eth0_gw", "v gateway"}, "gateway", "v gateway"},
      {{"-W", "v wifimac"}, "wifimac", "v wifimac"},
      {{"--wifi0_mac", "v wifimac2"}, "wifimac", "v wifimac2"},
      {{"--wifi0_ip", "v wifiip"}, "wifiip", "v wifiip"},
      {{"--wifi0_mask", "255.255.0.0"}, "wifinm", "255.255.0.0"},
      {{"--wifi0_gw", "v wifigw"}, "wifigw", "v wifigw"},
  };
  SimRoot dev;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = run_update(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dev.env(c.var), c.value);
  }
}

// A boot text longer than the bank edit can keep whole is refused when it
// is set; the setters after it on the command line keep the old one.
TEST(RunTest, BootTextTooLongForTheBankEditIsRefused) {
  const std::string fits = "ubi.mtd=fs1 " + std::string(499, 'a');
  const std::string too_long = fits + "b";
  struct Case {
    const char* option;
    const char* var;
    std::string value;
    int status;
    std::string stored;
    const char* message;
  } cases[] = {
      {"--bootargs", "bootargs", fits, 0, fits, ""},
      {"--bootargs", "bootargs", too_long, -1, "old",
       "Error: bootargs is longer than 511 characters, refused\n"
       "update bootargs failed. \n"},
      {"-C", "bootargs", too_long, -1, "old",
       "Error: bootargs is longer than 511 characters, refused\n"
       "update cmdline faild.\n"},
      {"--bootcmd", "bootcmd", too_long, -1, "old",
       "Error: bootcmd is longer than 511 characters, refused\n"
       "update bootcmd failed. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + std::to_string(c.value.size()));
    SimRoot dev;
    dev.set_env({std::string(c.var) + "=old"});
    RunResult r = run_update({c.option, c.value, "--sn", "X"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(dev.env(c.var), c.stored);
    EXPECT_EQ(dev.env("sn"), "X");
  }
}

TEST(RunTest, TwoOperandsKeepTheDefaultImagePath) {
  SimRoot dev;
  RunResult r = run_update({"-l", "a.bin", "b.bin"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out.rfind("List upfw /dev/shm/updateFM.bin infomation.\n", 0), 0u)
      << r.out;
  EXPECT_TRUE(
      ends_with(r.err, "List upfw /dev/shm/updateFM.bin infomation failed!\n"));
  EXPECT_FALSE(dev.exists("/mnt/nand/upfw.log"));
}

TEST(RunTest, ListingFailureWritesNoResultLog) {
  SimRoot dev;
  dev.write_file("/mnt/nand/upfw.log", "old");
  std::string image = dev.path() + "/missing.bin";
  RunResult r = run_update({"-l", image});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out.rfind("List upfw " + image + " infomation.\n", 0), 0u);
  EXPECT_TRUE(ends_with(r.err, "List upfw " + image + " infomation failed!\n"));
  EXPECT_EQ(dev.read_file("/mnt/nand/upfw.log"), "old");
}

// An image path from the command line is named as typed in every message,
// also when it lies under the device root; the default image by its camera
// path.
TEST(RunTest, ImageIsNamedAsTyped) {
  SimRoot dev;
  const std::string typed = dev.path() + "/short.bin";
  dev.write_file("/short.bin", std::string(2047, 'x'));
  dev.write_file("/dev/shm/updateFM.bin", std::string(2047, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string name;
  };
  const Case cases[] = {
      {{"-l", typed}, typed},
      {{"-l"}, "/dev/shm/updateFM.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_update(c.args);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "List upfw " + c.name + " infomation.\n");
    EXPECT_EQ(r.err, "Bad size: \"" + c.name + "\" is no valid image\n" +
                         "List upfw " + c.name + " infomation failed!\n");
  }
}

TEST(RunTest, ImagePathLengthLimit) {
  SimRoot dev;
  std::string sn_before = dev.env("sn");
  std::string dir = dev.path() + "/";
  std::string path128 = dir + std::string(128 - dir.size(), 'p');
  RunResult r = run_update({"--sn", "NEW", "-l", path128});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("longer than 127"), std::string::npos) << r.err;
  EXPECT_EQ(dev.env("sn"), sn_before);  // nothing acted

  std::string path127 = path128.substr(0, 127);
  r = run_update({"--sn", "NEW", "-l", path127});
  EXPECT_EQ(r.status, -1);  // accepted; the file just does not exist
  EXPECT_EQ(r.out.rfind("List upfw " + path127 + " infomation.\n", 0), 0u);
  EXPECT_EQ(dev.env("sn"), "NEW");

  // A long second operand never becomes the image path.
  r = run_update({"-v", path127, path128});
  EXPECT_EQ(r.status, 0);
}

TEST(RunTest, UpdateReplacesAnExistingResultLog) {
  SimRoot dev;
  std::string image = dev.path() + "/fw.bin";
  write_test_image(image);
  // The old log is removed, not rewritten in place: the new one gets the
  // creation mode, not the old file's.
  dev.write_file("/mnt/nand/upfw.log", std::string(600, 'x'));
  ASSERT_EQ(chmod(dev.host("/mnt/nand/upfw.log").c_str(), 0600), 0);
  mode_t old_umask = umask(022);
  RunResult r = run_update({"-u", image});
  umask(old_umask);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Begin update " + image + " \n"), std::string::npos);
  EXPECT_EQ(r.err.rfind("Has update, update again!", 0), 0u) << r.err;
  EXPECT_TRUE(ends_with(r.err, "update success!\n"));
  struct stat st {};
  ASSERT_EQ(stat(dev.host("/mnt/nand/upfw.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string log = dev.read_file("/mnt/nand/upfw.log");
  ASSERT_EQ(log.size(), 512u);
  EXPECT_EQ(log.substr(0, 3), std::string("0\n\0", 3));
  EXPECT_EQ(log.substr(256, 16), "update success!\n");
}

// -a with -u: the analysis runs and the update follows it; the log holds
// the update's result. A successful analysis alone takes an old log away
// (it would tell another run's result) and writes none.
TEST(RunTest, AnalysisThenUpdate) {
  SimRoot dev;
  std::string image = dev.path() + "/fw.bin";
  write_test_image(image);
  dev.write_file("/mnt/nand/upfw.log", "old");
  RunResult r = run_update({"-a", image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Analysis image " + image + " \n"), std::string::npos);
  EXPECT_FALSE(dev.exists("/mnt/nand/upfw.log"));
  EXPECT_EQ(dev.read_file("/dev/shm/update").substr(0, 100),
            std::string(100, '#'));

  r = run_update({"-u", "-a", image});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t analysis = r.out.find("Analysis image");
  size_t update = r.out.find("Begin update");
  ASSERT_NE(analysis, std::string::npos);
  ASSERT_NE(update, std::string::npos);
  EXPECT_LT(analysis, update);
  EXPECT_EQ(dev.read_file("/mnt/nand/upfw.log").substr(256, 16),
            "update success!\n");
  EXPECT_EQ(dev.env("bootcmd").find("ker2") != std::string::npos, true);
}

// An image that is not a readable regular file is refused, without
// blocking, before the gate or anything else acts: -u and -a log the
// refusal, -l reports it; nothing on the device changes.
TEST(RunTest, ImageThatIsNoRegularFileIsRefusedBeforeAnythingActs) {
  struct Case {
    const char* what;
    std::function<std::string(SimRoot&)> put;  // returns the image path
    std::string reason;                        // on standard error
  };
  const Case cases[] = {
      {"missing", [](SimRoot& d) { return d.path() + "/none.bin"; },
       "open output imager: No such file or directory\n"},
      {"short",
       [](SimRoot& d) {
         d.write_file("/short.bin", std::string(100, 'x'));
         return d.path() + "/short.bin";
       },
       "is no valid image\n"},
      {"FIFO",
       [](SimRoot& d) {
         std::string p = d.path() + "/fifo.bin";
         EXPECT_EQ(0, mkfifo(p.c_str(), 0600));
         return p;
       },
       "is not a regular file, refused\n"},
      {"directory", [](SimRoot& d) { return d.path() + "/dev"; },
       "is not a regular file, refused\n"},
      {"device", [](SimRoot&) { return std::string("/dev/null"); },
       "is not a regular file, refused\n"},
  };
  for (const Case& c : cases) {
    for (const char* option : {"-u", "-a", "-l"}) {
      SCOPED_TRACE(std::string(c.what) + " " + option);
      SimRoot dev;
      const std::string image = c.put(dev);
      RunResult r = run_update({option, image});
      EXPECT_EQ(r.status, -1);
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_TRUE(dev.events().empty());
      if (std::string(option) == "-l") {
        EXPECT_FALSE(dev.exists("/mnt/nand/upfw.log"));
        continue;
      }
      std::string log = dev.read_file("/mnt/nand/upfw.log");
      ASSERT_EQ(log.size(), 512u);
      EXPECT_EQ(log.substr(0, 4), std::string("-1\n\0", 4));
      EXPECT_EQ(log.substr(256, 20), "open output imager!\n");
    }
  }
}

// A refused image: the gate's code and message go to the log, and no
// listing, analysis or update runs, even when requested.
TEST(RunTest, GateRefusalIsLoggedAndEndsTheRun) {
  SimRoot dev;
  std::string image = dev.path() + "/old.bin";
  write_test_image(image, kTestImageVersion, 0x07E00101);  // 2016/1/1
  RunResult r = run_update({"-l", "-a", "-u", image});
  EXPECT_EQ(r.status, -16);
  EXPECT_EQ(r.out.find("List upfw"), std::string::npos);
  EXPECT_EQ(r.out.find("Analysis image"), std::string::npos);
  EXPECT_EQ(r.out.find("Begin update"), std::string::npos);
  std::string log = dev.read_file("/mnt/nand/upfw.log");
  ASSERT_EQ(log.size(), 512u);
  EXPECT_EQ(log.substr(0, 5), std::string("-16\n\0", 5));
  EXPECT_EQ(log.substr(256, 26), "The time of update_firmwar");
}

// The previous run's log is gone before a logged run begins: whatever
// this run cannot write, no log tells an older result, and a run whose log
// cannot be written never ends with 0.
TEST(RunTest, ResultLogNeverTellsAnOlderResult) {
  using platform::sim::Fault;
  const std::string old_log = std::string("0\n") + std::string(254, '\0') +
                              "update success!\n" + std::string(240, '\0');
  // The calls of a clean update: the log's open and its two record writes
  // are the run's last of their kinds.
  uint64_t opens = 0, writes = 0;
  {
    SimRoot dev;
    write_test_image(dev.path() + "/fw.bin");
    platform::sim::reset_fault_calls();
    ASSERT_EQ(run_update({"-u", dev.path() + "/fw.bin"}).status, 0);
    opens = platform::sim::fault_calls(Fault::kFileOpen);
    writes = platform::sim::fault_calls(Fault::kFileWrite);
    ASSERT_GE(writes, 2u);
  }
  struct Case {
    const char* name;
    Fault kind;
    uint64_t nth;  // 0: no fault
    bool no_env;   // the environment cannot be loaded
    int status;
    const char* log;  // the log's first record, or nullptr for none
  } cases[] = {
      {"log's open", Fault::kFileOpen, opens, false, kRunLogFailed, nullptr},
      {"log's code", Fault::kFileWrite, writes - 1, false, kRunLogFailed,
       nullptr},
      {"log's message", Fault::kFileWrite, writes, false, kRunLogFailed,
       nullptr},
      {"environment not loadable", Fault::kFileOpen, 0, true, -1, "-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRoot dev;
    write_test_image(dev.path() + "/fw.bin");
    dev.write_file("/mnt/nand/upfw.log", old_log);
    if (c.no_env) dev.remove_file("/dev/mtd1");
    platform::sim::reset_fault_calls();
    if (c.nth) platform::sim::set_fault({c.kind, c.nth, EIO, false});
    RunResult r = run_update({"-u", dev.path() + "/fw.bin"});
    platform::sim::clear_faults();
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.log == nullptr) {
      EXPECT_FALSE(dev.exists("/mnt/nand/upfw.log"));
    } else {
      EXPECT_EQ(dev.read_file("/mnt/nand/upfw.log").substr(0, strlen(c.log)),
                c.log);
    }
  }
}

// Files the tool writes in shared places are created fresh: what stands at
// their paths (a link, a FIFO, another user's file) is replaced, never
// written through, waited on or kept with its owner and mode.
TEST(RunTest, WrittenFilesAreCreatedFresh) {
  struct Case {
    const char* name;
    const char* path;  // camera path of the planted thing
    int kind;          // 0 link to a victim file, 1 FIFO, 2 file 0666
    std::vector<std::string> args;  // the image appended
    bool refused_image;             // the gate refuses the image
    mode_t mode;                    // the written file's mode
  } cases[] = {
      {"link at the log, gate refusal",
       "/mnt/nand/upfw.log",
       0,
       {"-u"},
       true,
       0644},
      {"link at the command program",
       "/dev/shm/update",
       0,
       {"-a"},
       false,
       0755},
      {"FIFO at the command program",
       "/dev/shm/update",
       1,
       {"-a"},
       false,
       0755},
      {"another's command program", "/dev/shm/update", 2, {"-a"}, false, 0755},
      {"FIFO at the log", "/mnt/nand/upfw.log", 1, {"-u"}, false, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRoot dev;
    const std::string image = dev.path() + "/fw.bin";
    if (c.refused_image) {
      write_test_image(image, kTestImageVersion, 0x07E00101);  // too old
    } else {
      write_test_image(image);
    }
    const std::string victim = dev.path() + "/victim";
    dev.write_file("/victim", "keep");
    const std::string at = dev.host(c.path);
    std::filesystem::create_directories(
        std::filesystem::path(at).parent_path());
    if (c.kind == 0) {
      ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
    }
    if (c.kind == 1) {
      ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
    }
    if (c.kind == 2) {
      dev.write_file(c.path, "planted");
      ASSERT_EQ(chmod(at.c_str(), 0666), 0);
      ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> args = c.args;
    args.push_back(image);
    RunResult r = run_update(args);
    EXPECT_EQ(r.status, c.refused_image ? -16 : 0) << r.err;
    EXPECT_EQ(dev.read_file("/victim"), "keep");
    struct stat st {};
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
}

}  // namespace
