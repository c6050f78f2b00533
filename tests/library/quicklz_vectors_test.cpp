/*
 * Checks the compressor and the two decoders against stored reference pairs, generated inputs and
 * hand-made damaged blocks. Pairs and generated inputs go through two helpers that set up the
 * buffers, with the unpacked size taken from the block's own header. Damaged blocks go straight to
 * the checked decoder, so that it has to find header faults by itself. Random data comes from a
 * fixed seed, so a failing case can be repeated.
 */
#include "library/quicklz/quicklz.h"
#include "QlzVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

using qlztest::Bytes;

namespace {

// Incompressible input grows, so the output gets QLZ_COMPRESS_OVERHEAD bytes of extra room and is
// then cut to the length the compressor returns.
Bytes compress(const Bytes& raw)
{
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    Bytes out(raw.size() + QLZ_COMPRESS_OVERHEAD);
    out.resize(qlz_compress(raw.data(), out.data(), raw.size(), scratch.data()));
    return out;
}

// The header is checked first because it supplies the size of the output buffer; SIZE_MAX as
// capacity means no size is refused as too large. If the header is bad, the caller gets its status
// and an empty result.
Bytes decompressSafe(const Bytes& block, qlz_status* status)
{
    std::size_t n = 0;
    const qlz_status head = qlz_check_header(block.data(), block.size(), SIZE_MAX, &n);
    if (head != QLZ_OK) {
        *status = head;
        return {};
    }
    Bytes out(n);
    std::size_t got = 0;
    *status = qlz_decompress_safe(block.data(), block.size(), out.data(), out.size(), &got);
    out.resize(got);
    return out;
}

} // namespace

TEST(QuickLzVectors, EveryPairDecodesAndEncodesExactly)
{
    const auto pairs = qlztest::loadVectors();
    ASSERT_FALSE(pairs.empty()) << "no vectors in " << qlztest::vectorFolder();
    for (const auto& v : pairs) {
        SCOPED_TRACE(v.name);
        // The two size functions get no length and read the header on trust, so the block must
        // hold at least the 9 bytes of a long header: one flag byte and two 4-byte sizes.
        ASSERT_GE(v.packed.size(), 9u);
        EXPECT_EQ(qlz_size_compressed(v.packed.data()), v.packed.size());
        EXPECT_EQ(qlz_size_decompressed(v.packed.data()), v.raw.size());

        qlz_status st = QLZ_OK;
        EXPECT_EQ(decompressSafe(v.packed, &st), v.raw);
        EXPECT_EQ(st, QLZ_OK) << qlz_status_text(st);

        Bytes out(v.raw.size());
        char work[QLZ_SCRATCH_DECOMPRESS];
        EXPECT_EQ(qlz_decompress(v.packed.data(), out.data(), work), v.raw.size());
        EXPECT_EQ(out, v.raw);

        // Decoding back is not enough here: the compressor must produce the same bytes as the
        // reference block.
        const Bytes packed = compress(v.raw);
        EXPECT_EQ(packed.size(), v.packed.size());
        EXPECT_TRUE(packed == v.packed) << "compressed bytes differ";
    }
}

TEST(QuickLzVectors, EmptyInputIsRefused)
{
    char scratch[1];
    std::vector<char> work(QLZ_SCRATCH_COMPRESS);
    EXPECT_EQ(qlz_compress(scratch, scratch, 0, work.data()), 0u);

    // Starts at 1 so that the check for 0 proves the decoder wrote to it.
    std::size_t n = 1;
    EXPECT_EQ(qlz_decompress_safe(nullptr, 0, nullptr, 0, &n), QLZ_ERR_NO_HEADER);
    EXPECT_EQ(n, 0u);
}

// Inputs the vectors do not cover: header limits, offset limits, overlapping
// runs, incompressible tails. Each must come back unchanged and stay within
// the output room callers reserve.
TEST(QuickLzVectors, GeneratedInputsRoundTrip)
{
    std::mt19937 rng(7);
    auto random = [&](std::size_t n) {
        Bytes b(n);
        for (auto& c : b)
            c = char(rng());
        return b;
    };
    // Keeps only the low bits of each byte: with bits at 2 the values are 0 to 3, so short repeats
    // turn up often.
    auto noisy = [&](std::size_t n, unsigned bits) {
        Bytes b(n);
        for (auto& c : b)
            c = char(rng() & ((1u << bits) - 1));
        return b;
    };
    auto pattern = [](std::size_t n, std::size_t period) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = char('a' + i % period);
        return b;
    };
    // Copies the first len bytes to position distance, which places a repeat at exactly that
    // offset. The smallest distance, 63, exceeds the longest length, 40, so memcpy never sees
    // overlapping ranges. The 20 random bytes at the end keep the repeat away from the end of the
    // input.
    auto farRepeat = [&](std::size_t distance, std::size_t len) {
        Bytes b = random(distance + len + 20);
        std::memcpy(b.data() + distance, b.data(), len);
        return b;
    };

    struct Case {
        const char* name;
        Bytes input;
    };
    std::vector<Case> cases;
    for (std::size_t n : {1, 2, 3, 10, 11, 12, 17, 31, 32, 33, 41, 42, 62, 63, 64, 215, 216, 217})
        cases.push_back({"random", random(n)});
    for (std::size_t n : {11, 12, 40, 215, 216, 1000, 70000})
        cases.push_back({"zeros", Bytes(n, 0)});
    for (std::size_t period : {1, 2, 3, 4, 7, 8, 9, 16, 33, 300})
        cases.push_back({"pattern", pattern(5000, period)});
    for (unsigned bits : {1, 2, 4})
        cases.push_back({"noise", noisy(20000, bits)});
    // The distances lie on both sides of 2^6, 2^10, 2^14 and 2^17, and 140000 is well past the
    // last. With seven lengths each, this gives 77 cases.
    for (std::size_t d : {63, 64, 1023, 1024, 16383, 16384, 131069, 131070, 131071, 131072, 140000})
        for (std::size_t len : {3, 4, 18, 19, 33, 34, 40})
            cases.push_back({"far", farRepeat(d, len)});
    cases.push_back({"random 200000", random(200000)});

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.input.size()));
        const Bytes packed = compress(c.input);
        ASSERT_GE(packed.size(), 12u);
        EXPECT_LE(packed.size(), c.input.size() + 32);
        EXPECT_EQ(qlz_size_compressed(packed.data()), packed.size());
        EXPECT_EQ(qlz_size_decompressed(packed.data()), c.input.size());
        // Bit 1 of the first byte marks the long header, used from 216 input bytes on: 215 gives
        // 0, 216 gives 2.
        EXPECT_EQ(std::uint8_t(packed[0]) & 2, c.input.size() < 216 ? 0 : 2);
        qlz_status st = QLZ_OK;
        EXPECT_TRUE(decompressSafe(packed, &st) == c.input);
        EXPECT_EQ(st, QLZ_OK) << qlz_status_text(st);
    }
}

// Hand-made blocks, each with one fault the decoder must name.
TEST(QuickLzVectors, DamagedBlocksGiveTheirStatus)
{
    using B = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        // Layout with a short header: flags, total size, unpacked size, a 4-byte little-endian
        // control word, then data. In 0x4D, 12, 1, 0, 0, 0, 0x80, 'x' the total is 12, one byte is
        // unpacked, and the control word is 0x80000000, whose top bit is the sentinel.
        B block;
        // Output room offered to the decoder. The row declaring 65536 bytes also exceeds its
        // capacity of 100, yet expects QLZ_ERR_BAD_SIZES, so the size check must come before the
        // capacity check.
        std::size_t capacity;
        // Control byte 8 sets bit 3, so a match follows three literals. Its one-byte code holds
        // the offset above the low two bits: 0x00 is offset 0, 0x10 is offset 4 with only 3 bytes
        // written, and 0x0C is a valid offset 3 whose match runs too near the end of the 8
        // declared bytes.
        qlz_status expected;
    };
    // Short compressed header, 3 literals "abc" then a match, padded body.
    const Case cases[] = {
        {"one byte", {0x4D}, 100, QLZ_ERR_NO_HEADER},
        {"long header cut", {0x4F, 20, 0, 0, 0, 5}, 100, QLZ_ERR_NO_HEADER},
        {"level 1 flag", {0x45, 12, 1, 0, 0, 0, 0x80, 'x', 0, 0, 0, 0}, 100, QLZ_ERR_BAD_FLAG},
        {"streaming flag", {0x5D, 12, 1, 0, 0, 0, 0x80, 'x', 0, 0, 0, 0}, 100, QLZ_ERR_BAD_FLAG},
        {"total beyond input", {0x4D, 13, 1, 0, 0, 0, 0x80, 'x', 0, 0, 0, 0}, 100, QLZ_ERR_TRUNCATED},
        {"total below header", {0x4D, 2, 1, 0, 0, 0, 0x80, 'x', 0, 0, 0, 0}, 100, QLZ_ERR_BAD_SIZES},
        {"body below padding", {0x4D, 11, 1, 0, 0, 0, 0x80, 'x', 0, 0, 0}, 100, QLZ_ERR_BAD_SIZES},
        {"zero size", {0x4D, 12, 0, 0, 0, 0, 0x80, 'x', 0, 0, 0, 0}, 100, QLZ_ERR_BAD_SIZES},
        {"stored size mismatch", {0x4C, 5, 3, 'a', 'b'}, 100, QLZ_ERR_BAD_SIZES},
        {"more than body can hold", {0x4F, 18, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x80, 'x', 0, 0, 0, 0}, 100,
         QLZ_ERR_BAD_SIZES},
        {"above capacity", {0x4D, 12, 1, 0, 0, 0, 0x80, 'x', 0, 0, 0, 0}, 0, QLZ_ERR_TOO_LARGE},
        {"no sentinel", {0x4D, 12, 1, 0, 0, 0, 0x00, 'x', 0, 0, 0, 0}, 100, QLZ_ERR_BAD_CONTROL},
        {"literals run out", {0x4D, 12, 20, 0, 0, 0, 0x80, 'a', 'b', 'c', 'd', 'e'}, 100, QLZ_ERR_TRUNCATED},
        {"offset zero", {0x4D, 12, 20, 8, 0, 0, 0x80, 'a', 'b', 'c', 0x00, 'e'}, 100, QLZ_ERR_BAD_OFFSET},
        {"offset before output", {0x4D, 12, 20, 8, 0, 0, 0x80, 'a', 'b', 'c', 0x10, 'e'}, 100,
         QLZ_ERR_BAD_OFFSET},
        {"match into the tail", {0x4D, 12, 8, 8, 0, 0, 0x80, 'a', 'b', 'c', 0x0C, 'e'}, 100, QLZ_ERR_OVERRUN},
        {"code cut short", {0x4D, 14, 20, 0x40, 0, 0, 0x80, 'a', 'b', 'c', 'd', 'e', 'f', 0x03}, 100,
         QLZ_ERR_TRUNCATED},
        {"leftover bytes", {0x4D, 14, 3, 0, 0, 0, 0x80, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 100,
         QLZ_ERR_TRAILING},
        {"padded body", {0x4D, 12, 3, 0, 0, 0, 0x80, 'a', 'b', 'c', 'd', 'e'}, 100, QLZ_OK},
        {"stored", {0x4C, 5, 2, 'a', 'b'}, 100, QLZ_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy has exactly the block's size, so a sanitizer build reports a read past its end.
        std::unique_ptr<char[]> in(new char[c.block.size()]);
        std::memcpy(in.get(), c.block.data(), c.block.size());
        // One row has capacity 0; the buffer still gets one byte, while the decoder is told 0.
        std::unique_ptr<char[]> out(new char[std::max<std::size_t>(c.capacity, 1)]);
        // A nonzero start value shows that a refused block sets the size to 0 rather than leaving
        // it alone.
        std::size_t n = 77;
        const qlz_status st = qlz_decompress_safe(in.get(), c.block.size(), out.get(), c.capacity, &n);
        EXPECT_EQ(st, c.expected) << qlz_status_text(st);
        if (st != QLZ_OK) {
            EXPECT_EQ(n, 0u);
        }
    }
}
