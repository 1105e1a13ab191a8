// The boot loader's redundant environment on flash: two copies on
// "/dev/mtd1" and "/dev/mtd2", each a CRC-32, a flag byte and the data area
// of variable strings. Loading picks the current copy into a working copy in
// memory; saving rewrites both copies, the other one first.
#ifndef UPDATE_ENV_ENV_STORE_H_
#define UPDATE_ENV_ENV_STORE_H_

#include <cstdint>

constexpr uint32_t kEnvSize = 0x40000;       // bytes of one copy
constexpr uint32_t kEnvEraseSize = 0x80000;  // configured erase-block size
constexpr uint32_t kEnvDataSize = kEnvSize - 5;

enum class EnvIo { kRead, kWrite };

// Reads both copies and chooses the current one (or the default
// environment). 0 when a working copy is in place, -1 otherwise.
int env_store_load();
// Size of the data area: 262,139 bytes.
uint32_t env_data_size();
// kRead: reads the current copy into the working copy.
// kWrite: saves the working copy to both copies (the CRC field must already
// be stored). 0 or -1.
int env_flash_io(EnvIo mode);
// Releases the working copy. Always 0.
int env_release();

// The working copy's data area (env_data_size() bytes), or nullptr before a
// successful load.
unsigned char* env_data();
// Stores `crc` into the working copy's CRC field.
void env_set_crc(uint32_t crc);

#endif  // UPDATE_ENV_ENV_STORE_H_
