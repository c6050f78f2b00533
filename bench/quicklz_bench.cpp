// Codec throughput on every reference vector, both ways, beside a plain C
// codec of the same format; MB/s of uncompressed bytes. Ours should be at
// least as fast as the plain one everywhere. Both must give the vectors'
// bytes, or the pair is reported as an error instead of a speed.
#include "bench/qlz_plain.h"
#include "library/quicklz/quicklz.h"
#include "tests/library/QlzVectors.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qlztest::Bytes;
using qlztest::VectorPair;

using Codec = std::size_t (*)(const VectorPair&, char* out, std::vector<char>& scratch);

std::size_t ourCompress(const VectorPair& v, char* out, std::vector<char>& scratch)
{
    return qlz_compress(v.raw.data(), out, v.raw.size(), scratch.data());
}

std::size_t plainCompress(const VectorPair& v, char* out, std::vector<char>& scratch)
{
    return plain_qlz_compress(v.raw.data(), out, v.raw.size(), scratch.data());
}

// A failed unpack becomes length 0, which the length check in run() reports for a non-empty
// vector.
std::size_t ourDecompress(const VectorPair& v, char* out, std::vector<char>&)
{
    std::size_t n = 0;
    return qlz_decompress_safe(v.packed.data(), v.packed.size(), out, v.raw.size(), &n) == QLZ_OK ? n : 0;
}

std::size_t plainDecompress(const VectorPair& v, char* out, std::vector<char>&)
{
    return plain_qlz_decompress(v.packed.data(), v.packed.size(), out, v.raw.size());
}

// Runs the codec once untimed and compares the result with the vector, so a speed is given only
// for output that matched.
void run(benchmark::State& state, const VectorPair& v, Codec codec, bool compressing)
{
    // Sized for the larger of the two work areas, so either codec can be passed in.
    std::vector<char> scratch(std::max<std::size_t>(QLZ_SCRATCH_COMPRESS, PLAIN_QLZ_SCRATCH));
    std::vector<char> out(v.raw.size() + QLZ_COMPRESS_OVERHEAD);
    const Bytes& expected = compressing ? v.packed : v.raw;
    const std::size_t len = codec(v, out.data(), scratch);
    // The length is compared first; std::equal then reads no further than the codec's reported
    // output.
    if (len != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin())) {
        state.SkipWithError("output differs from the vector");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec(v, out.data(), scratch));
        // Together with DoNotOptimize this keeps the compiler from dropping writes to out that
        // nothing reads.
        benchmark::ClobberMemory();
    }
    // Counts unpacked bytes in both directions, so compression and decompression speeds share one
    // scale.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v.raw.size()));
}

} // namespace

int main(int argc, char** argv)
{
    // The last argument 0 lets a value already in the environment win. It is set before the
    // vectors are loaded.
    setenv("KESTRIN_SOURCE_DIR", KESTRIN_SOURCE_DIR, 0);
    // The registered lambdas hold references into vectors and ways and run only in
    // RunSpecifiedBenchmarks, so neither may change or go away before that.
    static const std::vector<VectorPair> vectors = qlztest::loadVectors();
    // Without vectors nothing would be registered, and the run would look like a success.
    if (vectors.empty()) {
        std::fprintf(stderr, "no vectors in %s\n", qlztest::vectorFolder().c_str());
        return 1;
    }
    struct Way {
        const char* name;
        Codec codec;
        bool compressing;
    };
    static const Way ways[] = {
        {"Compress", ourCompress, true},
        {"PlainCompress", plainCompress, true},
        {"Decompress", ourDecompress, false},
        {"PlainDecompress", plainDecompress, false},
    };
    // Registers the four ways of one vector next to each other, so ours and the plain codec stand
    // side by side in the results.
    for (const VectorPair& v : vectors)
        for (const Way& w : ways)
            benchmark::RegisterBenchmark((std::string(w.name) + "/" + v.name).c_str(),
                                         [&v, &w](benchmark::State& s) { run(s, v, w.codec, w.compressing); })
                ->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the library's own flags; whatever is left is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
