// Damaged copies of every reference vector through the bounds-checked decoder.
// Buffers are sized exactly, so the sanitizer build catches any stray access.
#include "library/quicklz/quicklz.h"
#include "QlzVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using qlztest::Bytes;

namespace {

// Capacity well above every vector, so damage is caught by the decoder's own
// checks and not merely by the capacity.
constexpr std::size_t CAPACITY = 1 << 20;

struct Outcome {
    qlz_status status;
    std::size_t size;
};

Outcome decodeExact(const char* data, std::size_t len)
{
    std::unique_ptr<char[]> in(new char[len ? len : 1]);
    if (len)
        std::memcpy(in.get(), data, len);
    std::size_t n = 0;
    qlz_status st = qlz_check_header(len ? in.get() : nullptr, len, CAPACITY, &n);
    if (st != QLZ_OK)
        return {st, 0};
    std::unique_ptr<char[]> out(new char[n]);
    std::size_t got = 1;
    st = qlz_decompress_safe(in.get(), len, out.get(), n, &got);
    return {st, got};
}

void expectSane(const Outcome& o, std::size_t declared)
{
    EXPECT_EQ(o.size, o.status == QLZ_OK ? declared : 0u) << qlz_status_text(o.status);
}

// Lengths to cut at: all of them for small blocks, a spread plus both ends for large ones.
std::vector<std::size_t> cutPoints(std::size_t len)
{
    std::vector<std::size_t> cuts;
    if (len <= 600) {
        for (std::size_t i = 0; i < len; ++i)
            cuts.push_back(i);
        return cuts;
    }
    for (std::size_t i = 0; i < 64; ++i) {
        cuts.push_back(i);
        cuts.push_back(len - 1 - i);
    }
    for (std::size_t i = 64; i < len - 64; i += len / 200 + 1)
        cuts.push_back(i);
    return cuts;
}

void setTotalSize(Bytes& block, std::size_t total)
{
    const bool longHeader = block[0] & 2;
    const unsigned width = longHeader ? 4 : 1;
    for (unsigned i = 0; i < width; ++i)
        block[1 + i] = char(total >> (8 * i));
}

} // namespace

TEST(QuickLzCorpus, PrefixesAreRefused)
{
    const auto pairs = qlztest::loadVectors();
    ASSERT_FALSE(pairs.empty()) << "no vectors in " << qlztest::vectorFolder();
    for (const auto& v : pairs) {
        SCOPED_TRACE(v.name);
        for (std::size_t cut : cutPoints(v.packed.size())) {
            SCOPED_TRACE(cut);
            // As cut off: the header still claims the full length.
            const Outcome plain = decodeExact(v.packed.data(), cut);
            EXPECT_NE(plain.status, QLZ_OK);
            EXPECT_EQ(plain.size, 0u);

            // The header made to agree with the cut, so the body itself runs short.
            const bool longHeader = v.packed[0] & 2;
            if (cut < (longHeader ? 9u : 3u) || (!longHeader && cut > 255))
                continue;
            Bytes lying(v.packed.begin(), v.packed.begin() + long(cut));
            setTotalSize(lying, cut);
            const Outcome o = decodeExact(lying.data(), lying.size());
            EXPECT_NE(o.status, QLZ_OK);
            EXPECT_EQ(o.size, 0u);
        }
    }
}

TEST(QuickLzCorpus, BitFlipsNeverOverrun)
{
    const auto pairs = qlztest::loadVectors();
    ASSERT_FALSE(pairs.empty());
    std::mt19937 rng(2024);
    for (const auto& v : pairs) {
        SCOPED_TRACE(v.name);
        const std::size_t bits = v.packed.size() * 8;
        std::vector<std::size_t> flips;
        // Every header bit, then every bit of small blocks or a sample of large ones.
        for (std::size_t b = 0; b < std::min<std::size_t>(72, bits); ++b)
            flips.push_back(b);
        if (bits <= 4096) {
            for (std::size_t b = 72; b < bits; ++b)
                flips.push_back(b);
        } else {
            for (int i = 0; i < 400; ++i)
                flips.push_back(72 + rng() % (bits - 72));
        }
        Bytes copy = v.packed;
        for (std::size_t b : flips) {
            SCOPED_TRACE(b);
            copy[b / 8] ^= char(1 << (b % 8));
            const Outcome o = decodeExact(copy.data(), copy.size());
            const std::size_t declared = qlz_size_decompressed(copy.data());
            copy[b / 8] ^= char(1 << (b % 8));
            expectSane(o, declared);
        }
        // A few blocks with several flips at once.
        for (int i = 0; i < 50; ++i) {
            Bytes multi = v.packed;
            for (int k = 0; k < 4; ++k) {
                const std::size_t b = rng() % bits;
                multi[b / 8] ^= char(1 << (b % 8));
            }
            expectSane(decodeExact(multi.data(), multi.size()), qlz_size_decompressed(multi.data()));
        }
    }
}

TEST(QuickLzCorpus, RawPrefixesRoundTrip)
{
    const auto pairs = qlztest::loadVectors();
    ASSERT_FALSE(pairs.empty());
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    for (const auto& v : pairs) {
        SCOPED_TRACE(v.name);
        std::vector<std::size_t> cuts = cutPoints(std::min<std::size_t>(v.raw.size(), 70000));
        for (std::size_t cut : cuts) {
            if (cut == 0)
                continue;
            SCOPED_TRACE(cut);
            std::unique_ptr<char[]> out(new char[cut + QLZ_COMPRESS_OVERHEAD]);
            const std::size_t len = qlz_compress(v.raw.data(), out.get(), cut, scratch.data());
            ASSERT_GT(len, 0u);
            std::unique_ptr<char[]> back(new char[cut]);
            std::size_t n = 0;
            ASSERT_EQ(qlz_decompress_safe(out.get(), len, back.get(), cut, &n), QLZ_OK);
            ASSERT_EQ(n, cut);
            EXPECT_EQ(std::memcmp(back.get(), v.raw.data(), cut), 0);
        }
    }
}
