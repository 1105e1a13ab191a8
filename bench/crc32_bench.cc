// Throughput of the CRC-32 that checks every image component and every
// partition read-back, over the buffer sizes the tool streams with (the
// 1024-byte image chunk, the 2048-byte flash page, and 1 MiB), in three
// forms: the tool's crc32(), zlib's crc32_z() called directly, and the
// byte-at-a-time table loop the tool used before.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/crc32.h"

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t crc32_bytewise(uint32_t crc, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (size_t i = 0; i < length; ++i)
    crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t crc32_zlib(uint32_t crc, const void* data, size_t length) {
  return static_cast<uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(data), length));
}

template <uint32_t (*Crc)(uint32_t, const void*, size_t)>
void BM_Crc(benchmark::State& state) {
  std::vector<unsigned char> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 131u + 7u);
  // All three must agree before their speed means anything.
  if (Crc(0, data.data(), data.size()) !=
      crc32_bytewise(0, data.data(), data.size())) {
    state.SkipWithError("CRC differs from the byte-wise loop");
    return;
  }
  uint32_t crc = 0;
  for (auto _ : state) {
    crc = Crc(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          state.range(0));
}

}  // namespace

BENCHMARK(BM_Crc<crc32>)
    ->Name("tool_crc32")
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(1 << 20);
BENCHMARK(BM_Crc<crc32_zlib>)
    ->Name("zlib_crc32_z")
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(1 << 20);
BENCHMARK(BM_Crc<crc32_bytewise>)
    ->Name("old_bytewise")
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(1 << 20);
