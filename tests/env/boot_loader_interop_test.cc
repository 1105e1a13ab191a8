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

std::string listing(const EnvStore& store) {
  return capture_output([&] { EXPECT_EQ(0, hs_printenv(store)); }).out;
}

TEST(BootLoaderInterop, BothDirections) {
  for (bool nor : {false, true}) {
    SCOPED_TRACE(nor ? "nor" : "nand");
    simdev::DeviceOptions opts;
    opts.nor_env = nor;
    SimRoot root(simdev::small_layout(), opts);
    EnvStore store;

    // The boot loader saved only one copy since: the tool takes the newer.
    root.set_env({"sn=FROM-LOADER"});
    ASSERT_NE(EnvStore::LoadStatus::kError, store.Load());
    EXPECT_EQ(joined(root.boot_env().vars), listing(store));
    EXPECT_STREQ("FROM-LOADER", env_lookup(store, "sn"));

    // The tool switches banks; the boot loader boots the other bank with
    // the same variables the tool sees.
    ASSERT_EQ(0, flprog_switch_bank(store, 2));
    simdev::BootEnv env = root.boot_env();
    EXPECT_TRUE(env.valid);
    EXPECT_EQ(listing(store), joined(env.vars));
    simdev::BootResult boot = simdev::boot(root.path());
    EXPECT_TRUE(boot.ok) << boot.error;
    EXPECT_EQ(2, boot.bank);
  }
}

TEST(BootLoaderInterop, ErasedEnvironmentBecomesValidAfterFirstSet) {
  simdev::DeviceOptions opts;
  opts.env = false;
  SimRoot root(simdev::small_layout(), opts);
  EnvStore store;
  Captured load = capture_output(
      [&] { EXPECT_EQ(EnvStore::LoadStatus::kDefault, store.Load()); });
  EXPECT_EQ("Warning: Bad CRC, using default environment\n", load.err);
  EXPECT_EQ(joined(simdev::default_env()), listing(store));
  ASSERT_EQ(0, env_assign(store, "sn", "SN1"));
  simdev::BootEnv env = root.boot_env();
  EXPECT_TRUE(env.valid);
  EXPECT_FALSE(env.used_default);
  EXPECT_EQ("SN1", root.env("sn"));
  EXPECT_EQ("5", root.env("bootdelay"));
}

}  // namespace
