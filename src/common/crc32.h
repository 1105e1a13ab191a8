// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), computed
// incrementally: start from 0 and feed each piece the previous result. zlib
// computes it. Used for image components and the boot environment.
#ifndef UPDATE_COMMON_CRC32_H_
#define UPDATE_COMMON_CRC32_H_

#include <cstddef>
#include <cstdint>

uint32_t crc32(uint32_t crc, const void* data, size_t length);

#endif  // UPDATE_COMMON_CRC32_H_
