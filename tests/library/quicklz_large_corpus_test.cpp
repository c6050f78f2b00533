// Inputs above 1 MiB and 16 MiB, where the compressor keeps positions in
// fewer bits: output must still match a plain codec of the format byte for
// byte, decode back, and damaged copies must be refused or decoded within
// their buffers (exactly sized, for the sanitizer build).
#include "bench/qlz_plain.h"
#include "library/quicklz/quicklz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Words, runs, noise and copies from far back: every match form and offset
// range, at positions on both sides of the size limits.
Bytes mixedInput(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"Navigator", "Parameter=", "[MAIN_PARAMS]", "0x1F", "\r\n", " ", "value", "Q80"};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 300);
    while (out.size() < size) {
        switch (rng() % 6) {
        case 0:
        case 1: {
            const std::string w = words[rng() % std::size(words)];
            out.insert(out.end(), w.begin(), w.end());
            break;
        }
        case 2:
            out.insert(out.end(), 3 + rng() % 300, char(rng()));
            break;
        case 3:
            for (unsigned i = 0, n = 1 + rng() % 64; i < n; ++i)
                out.push_back(char(rng()));
            break;
        default: {
            // Copy from up to 140000 bytes back: past the longest offset too.
            if (out.size() < 1000)
                break;
            const std::size_t back = 1 + rng() % std::min<std::size_t>(out.size(), 140000);
            const std::size_t len = 3 + rng() % 40;
            const std::size_t from = out.size() - back;
            for (std::size_t i = 0; i < len; ++i)
                out.push_back(out[from + i]);
        }
        }
    }
    out.resize(size);
    return out;
}

struct Case {
    const char* name;
    std::size_t size;
};

class LargeBlocks : public ::testing::TestWithParam<Case> {};

TEST_P(LargeBlocks, MatchThePlainCodecAndDecodeBack)
{
    const Case& c = GetParam();
    const Bytes raw = mixedInput(c.size, std::uint32_t(c.size));
    std::vector<char> scratch(std::max<std::size_t>(QLZ_SCRATCH_COMPRESS, PLAIN_QLZ_SCRATCH));

    Bytes ours(raw.size() + QLZ_COMPRESS_OVERHEAD);
    ours.resize(qlz_compress(raw.data(), ours.data(), raw.size(), scratch.data()));
    Bytes plain(raw.size() + QLZ_COMPRESS_OVERHEAD);
    plain.resize(plain_qlz_compress(raw.data(), plain.data(), raw.size(), scratch.data()));
    ASSERT_GT(ours.size(), 12u);
    ASSERT_LT(ours.size(), raw.size()) << "the input should compress";
    ASSERT_EQ(ours.size(), plain.size());
    const auto diff = std::mismatch(ours.begin(), ours.end(), plain.begin());
    ASSERT_TRUE(diff.first == ours.end()) << "first difference at byte " << (diff.first - ours.begin());

    Bytes back(raw.size());
    std::size_t n = 0;
    ASSERT_EQ(qlz_decompress_safe(ours.data(), ours.size(), back.data(), back.size(), &n), QLZ_OK);
    EXPECT_EQ(n, raw.size());
    EXPECT_TRUE(back == raw);
    EXPECT_EQ(qlz_decompress(ours.data(), back.data(), nullptr), raw.size());

    // Damage past the limits: truncations, flipped bits, a shrunken size.
    std::mt19937 rng(7);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Bytes bad = ours;
        if (round < 8) {
            bad.resize(9 + rng() % (bad.size() - 9));
            const std::uint32_t total = std::uint32_t(bad.size());
            std::memcpy(bad.data() + 1, &total, 4); // a consistent header over a short body
        } else if (round < 20) {
            const std::size_t at = bad.size() / 2 + rng() % (bad.size() / 2);
            bad[at] = char(bad[at] ^ (1 << (rng() % 8)));
        } else {
            const std::uint32_t smaller = std::uint32_t(raw.size() - 1 - rng() % 1000);
            std::memcpy(bad.data() + 5, &smaller, 4);
        }
        std::size_t declared = 0;
        if (qlz_check_header(bad.data(), bad.size(), std::size_t(1) << 26, &declared) != QLZ_OK)
            continue;
        std::unique_ptr<char[]> out(new char[declared]);
        std::size_t got = 1;
        const qlz_status st = qlz_decompress_safe(bad.data(), bad.size(), out.get(), declared, &got);
        EXPECT_EQ(got, st == QLZ_OK ? declared : 0u) << qlz_status_text(st);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeBlocks,
                         ::testing::Values(Case{"Exactly1MiB", std::size_t(1) << 20},
                                           Case{"Above1MiB", (std::size_t(1) << 20) + 77777},
                                           Case{"Exactly16MiB", std::size_t(1) << 24},
                                           Case{"Above16MiB", (std::size_t(1) << 24) + 123457}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
