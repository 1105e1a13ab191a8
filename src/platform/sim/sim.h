// The simulated camera: hooks for tests and host tools into the simulated
// platform backend. The device root is the directory that stands for the
// camera's "/"; its files are plain text or raw bytes (described in the
// README).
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

// Power cuts. Flash-modifying operations (the erase of one erase block, the
// program of one NAND page, one NOR write call) are counted from 1; the
// operation numbered `op` is torn (part of it applied, chosen from `seed`)
// and the process then ends with kPowerCutStatus, as if the power had gone.
// 0 never cuts. The program takes both from UPDATE_SIM_POWER_CUT and
// UPDATE_SIM_SEED at init().
constexpr int kPowerCutStatus = 137;
void set_power_cut(uint64_t op, uint64_t seed);
// Logs every flash operation ("flash op N: ...") to the event log.
void set_count_ops(bool on);
// Flash-modifying operations so far, and setting that count back to 0.
uint64_t flash_ops();
void reset_flash_ops();

}  // namespace platform::sim

#endif  // UPDATE_PLATFORM_SIM_SIM_H_
