// Codec throughput on the mixed 300 KB sample; MB/s of uncompressed bytes.
// Targets on the 8-core build machine: compress >= 100 MB/s, decompress >= 2000 MB/s.
#include "library/quicklz/quicklz.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::vector<char>& sample()
{
    static const std::vector<char> data = [] {
        const char* dir = std::getenv("KESTRIN_QLZ_VECTORS");
        const std::string folder = dir && *dir ? dir : KESTRIN_SOURCE_DIR "/../shared/quicklz/vectors";
        std::ifstream in(folder + "/11_mixed_300k.raw", std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return data;
}

void BM_Compress(benchmark::State& state)
{
    const auto& raw = sample();
    if (raw.empty()) {
        state.SkipWithError("sample 11_mixed_300k.raw not found");
        return;
    }
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    std::vector<char> out(raw.size() + QLZ_COMPRESS_OVERHEAD);
    for (auto _ : state) {
        const std::size_t n = qlz_compress(raw.data(), out.data(), raw.size(), scratch.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(raw.size()));
}

void BM_Decompress(benchmark::State& state)
{
    const auto& raw = sample();
    if (raw.empty()) {
        state.SkipWithError("sample 11_mixed_300k.raw not found");
        return;
    }
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    std::vector<char> packed(raw.size() + QLZ_COMPRESS_OVERHEAD);
    packed.resize(qlz_compress(raw.data(), packed.data(), raw.size(), scratch.data()));
    std::vector<char> out(raw.size());
    for (auto _ : state) {
        std::size_t n = 0;
        const qlz_status st = qlz_decompress_safe(packed.data(), packed.size(), out.data(), out.size(), &n);
        benchmark::DoNotOptimize(st);
        benchmark::ClobberMemory();
    }
    if (out != raw)
        state.SkipWithError("decompressed data differs from the sample");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(raw.size()));
}

} // namespace

BENCHMARK(BM_Compress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
