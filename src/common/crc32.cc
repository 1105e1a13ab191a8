// The CRC-32 is zlib's: the same polynomial and incremental convention,
// computed a word at a time instead of a byte at a time.
#include "common/crc32.h"

#include <zlib.h>

uint32_t crc32(uint32_t crc, const void* data, size_t length) {
  return static_cast<uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(data), length));
}
