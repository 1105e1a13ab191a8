// Throughput of the CRC-32 that checks every image component and every
// partition read-back, over the buffer sizes the tool streams with: the
// 1024-byte image chunk and the 2048-byte flash page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/crc32.h"

static void BM_Crc32(benchmark::State& state) {
  std::vector<unsigned char> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 131u + 7u);
  uint32_t crc = 0;
  for (auto _ : state) {
    crc = crc32(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(1024)->Arg(2048)->Arg(1 << 20);
