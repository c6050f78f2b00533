// Arbitrary bytes as a block for the bounds-checked decoder, and as input for
// the compressor, whose output must always decode back to the input.
#include "library/quicklz/quicklz.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr std::size_t CAPACITY = 4 << 20;

void roundTrip(const std::uint8_t* data, std::size_t size)
{
    static std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    std::unique_ptr<char[]> packed(new char[size + QLZ_COMPRESS_OVERHEAD]);
    const std::size_t len = qlz_compress(data, packed.get(), size, scratch.data());
    if (size == 0) {
        if (len != 0)
            std::abort();
        return;
    }
    if (len < 12 || len > size + QLZ_COMPRESS_OVERHEAD || qlz_size_compressed(packed.get()) != len)
        std::abort();
    std::unique_ptr<char[]> back(new char[size]);
    std::size_t n = 0;
    if (qlz_decompress_safe(packed.get(), len, back.get(), size, &n) != QLZ_OK || n != size ||
        std::memcmp(back.get(), data, size) != 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t n = 0;
    if (qlz_check_header(data, size, CAPACITY, &n) == QLZ_OK) {
        // Exactly the declared size, so any write past it is caught.
        std::unique_ptr<char[]> out(new char[n]);
        std::size_t got = 0;
        const qlz_status st = qlz_decompress_safe(data, size, out.get(), n, &got);
        if ((st == QLZ_OK) != (got == n))
            std::abort();
    }
    roundTrip(data, size);
    return 0;
}
