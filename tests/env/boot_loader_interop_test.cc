// The tool and the boot loader's side of the environment (tools/lib) read
// and write the same copies.
#include <gtest/gtest.h>

#include <string>

#include "env/env_store.h"
#include "env/env_vars.h"
#include "env/part_table.h"
#include "support/sim_root.h"

namespace {

std::string joined(const std::vector<std::string>& vars) {
  std::string s;
  for (const std::string& v : vars) s += v + "\n";
  return s;
}

std::string listing() {
  return capture_output([] { EXPECT_EQ(0, hs_printenv()); }).out;
}

TEST(BootLoaderInterop, BothDirections) {
  for (bool nor : {false, true}) {
    SCOPED_TRACE(nor ? "nor" : "nand");
    simdev::DeviceOptions opts;
    opts.nor_env = nor;
    SimRoot root(simdev::small_layout(), opts);

    // The boot loader saved only one copy since: the tool takes the newer.
    root.set_env({"sn=FROM-LOADER"});
    ASSERT_EQ(0, env_store_load());
    EXPECT_EQ(joined(root.boot_env().vars), listing());
    EXPECT_STREQ("FROM-LOADER", env_lookup("sn"));

    // The tool switches banks; the boot loader boots the other bank with
    // the same variables the tool sees.
    ASSERT_EQ(0, flprog_switch_bank(2));
    simdev::BootEnv env = root.boot_env();
    EXPECT_TRUE(env.valid);
    EXPECT_EQ(listing(), joined(env.vars));
    simdev::BootResult boot = simdev::boot(root.path());
    EXPECT_TRUE(boot.ok) << boot.error;
    EXPECT_EQ(2, boot.bank);
    env_release();
  }
}

TEST(BootLoaderInterop, ErasedEnvironmentBecomesValidAfterFirstSet) {
  simdev::DeviceOptions opts;
  opts.env = false;
  SimRoot root(simdev::small_layout(), opts);
  Captured load = capture_output([] { EXPECT_EQ(0, env_store_load()); });
  EXPECT_EQ("Warning: Bad CRC, using default environment\n", load.err);
  EXPECT_EQ(joined(simdev::default_env()), listing());
  ASSERT_EQ(0, update_sn("SN1"));
  simdev::BootEnv env = root.boot_env();
  EXPECT_TRUE(env.valid);
  EXPECT_FALSE(env.used_default);
  EXPECT_EQ("SN1", root.env("sn"));
  EXPECT_EQ("5", root.env("bootdelay"));
  env_release();
}

}  // namespace
