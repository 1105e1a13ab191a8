// The test fixture around the simulated camera: a temporary device root
// that the simulated platform backend uses while a test runs.
#ifndef TESTS_SUPPORT_SIM_ROOT_H_
#define TESTS_SUPPORT_SIM_ROOT_H_

#include <string>
#include <vector>

#include "lib/simdev.h"
#include "support/capture.h"

// A temporary device root for one test, created with simdev::create_device
// and made the simulated platform's root (its counters reset); removed by
// the destructor.
class SimRoot {
 public:
  explicit SimRoot(const simdev::Layout& layout = simdev::small_layout(),
                   simdev::DeviceOptions opts = {});
  // An empty root holding only `dirs` (camera paths), for tests that lay
  // out their own device files.
  struct Empty {
    std::vector<std::string> dirs;
  };
  explicit SimRoot(const Empty& empty);
  ~SimRoot();
  SimRoot(const SimRoot&) = delete;
  SimRoot& operator=(const SimRoot&) = delete;

  const std::string& path() const { return path_; }
  // The host path of a camera path: path() + camera_path.
  std::string host(const std::string& camera_path) const;
  // Whole file at a camera path ("" when it cannot be read).
  std::string read_file(const std::string& camera_path) const;
  // Writes a file at a camera path, creating its directories.
  void write_file(const std::string& camera_path,
                  const std::string& data) const;
  bool exists(const std::string& camera_path) const;
  void remove_file(const std::string& camera_path) const;
  // The lines of var/log/sim-events, in order.
  std::vector<std::string> events() const;

  // The environment as the boot loader reads it now.
  simdev::BootEnv boot_env() const;
  // One variable of that environment ("" when absent).
  std::string env(const std::string& name) const;
  // Sets/deletes variables as the boot loader's setenv does (both copies).
  void set_env(const std::vector<std::string>& assignments) const;
  void mark_bad(int mtd, uint32_t block) const;

 private:
  std::string path_;
};

#endif  // TESTS_SUPPORT_SIM_ROOT_H_
