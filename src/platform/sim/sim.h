// The simulated camera: hooks for tests and host tools into the simulated
// platform backend. The device root is the directory that stands for the
// camera's "/"; its files are plain text or raw bytes (see design notes).
#ifndef UPDATE_PLATFORM_SIM_SIM_H_
#define UPDATE_PLATFORM_SIM_SIM_H_

#include <cstdint>
#include <string>

namespace platform::sim {

// Uses this directory as the device root (init() takes $UPDATE_SIM_ROOT).
void set_root(const std::string& root);
const std::string& root();

// Total simulated sleep in microseconds; sleeps are counted, never slept.
uint64_t slept_us();

// Handles and mappings open right now, for leak checks.
int open_mem_handles();
int live_mappings();
int open_i2c_handles();

void reset_counters();

}  // namespace platform::sim

#endif  // UPDATE_PLATFORM_SIM_SIM_H_
