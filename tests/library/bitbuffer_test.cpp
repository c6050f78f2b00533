/*
 * Pins down how the bit buffers lay out, grow, search, compare and write out their bits, and how
 * the one-word search behaves. The bits lie in 32-bit words, bit 0 lowest; the last word may hold
 * padding past the count, which searches and byte copies leave out but the hex form shows. Bits
 * outside the count read as a default value. Refused calls leave the buffer as it was and may
 * raise an internal-error box, which the fixture's responder records for the tests.
 */
#include "library/BitBuffer.h"
#include "library/MessagesSystem.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestrin;

namespace {

// Internal errors surface as boxes; the responder records them.
class BitBufferTest : public ::testing::Test {
protected:
    QStringList boxTexts() const
    {
        QStringList out;
        for (const auto& b : responder.boxes)
            out << b.text;
        return out;
    }
    CScriptedResponder responder;
    ScopedResponder scope{responder};
};

TEST_F(BitBufferTest, BitsOutsideTheRangeReadAsTheDefault)
{
    CBitBuffer b(40, true);
    EXPECT_EQ(b.WordCount(), 2);
    EXPECT_TRUE(b.GetBit(-1));
    EXPECT_TRUE(b.GetBit(40));
    // A plain buffer does not grow: the write to bit 40 is dropped, and the read gives the default
    // again.
    b.SetBit(40, false);
    EXPECT_TRUE(b.GetBit(40));
    b.SetBit(39, false);
    EXPECT_FALSE(b.GetBit(39));
    EXPECT_TRUE(b.GetBit(38));
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(BitBufferTest, HexFormRoundTrips)
{
    CBitBuffer b(40, false);
    EXPECT_EQ(b.ToHex(), "28000000" + QString(16, u'0'));
    b.SetBit(0, true);
    b.SetBit(9, true);
    b.SetBit(39, true);
    const QString hex = b.ToHex();
    // The count comes first, low byte first: 40 is 0x28, so 28000000. The words follow in the same
    // byte order: bit 0 gives 01, bit 9 is bit 1 of the second byte and gives 02, and bit 39 is
    // bit 7 of the second word and gives 80.
    EXPECT_EQ(hex, "28000000" "01020000" "80000000");

    CBitBuffer c;
    ASSERT_TRUE(c.FromHex(hex));
    EXPECT_EQ(c.bitCount, 40);
    for (int i : {0, 9, 39})
        EXPECT_TRUE(c.GetBit(i)) << i;
    EXPECT_FALSE(c.GetBit(38));
    EXPECT_EQ(c.ToHex(), hex);

    // Padding bits are part of the form.
    CBitBuffer padded(33, false);
    padded.Clear(true, 0);
    EXPECT_EQ(padded.ToHex(), "21000000FFFFFFFFFFFFFFFF");
    ASSERT_TRUE(c.FromHex("21000000ffffffffFFFFFFFF"));
    EXPECT_EQ(c.ToHex(), "21000000FFFFFFFFFFFFFFFF");

    ASSERT_TRUE(c.FromHex(""));
    EXPECT_EQ(c.bitCount, 0);
    EXPECT_EQ(c.ToHex(), "00000000");
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(BitBufferTest, BadHexTextsAreRefusedAndChangeNothing)
{
    struct Row {
        const char* name;
        QString text;
        const char* report;
    };
    // The text needs 8 digits for the count and 8 for each word it calls for. 0x21 is 33 bits,
    // which need two words where the text has one; FFFFFFFF reads as -1.
    const Row rows[] = {
        {"12 characters", "280000000000", "CBitBuffer::FromHex[1]: "},
        {"count not hex", "2800000G" + QString(16, u'0'), "CBitBuffer::FromHex[2]: "},
        {"33 bits in one word", "21" + QString(14, u'0'), "CBitBuffer::FromHex[3]: "},
        {"negative count", "FFFFFFFF", "CBitBuffer::FromHex[3]: "},
        {"words not hex", "20000000" "0000000Z", "CBitBuffer::FromHex[4]: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CBitBuffer b(8, false);
        b.SetBit(3, true);
        responder.boxes.clear();
        EXPECT_FALSE(b.FromHex(r.text));
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.startsWith(r.report)) << responder.boxes[0].text.toStdString();
        EXPECT_EQ(b.bitCount, 8);
        EXPECT_TRUE(b.GetBit(3));
    }
}

TEST_F(BitBufferTest, FindWithAndWithoutWraps)
{
    CBitBuffer b(40, false);
    b.SetBit(3, true);
    int wraps = 0;
    // From 38 the search runs to bit 39, goes round to bit 0 and stops at 3, adding 1 to wraps. A
    // null wraps forbids going round.
    EXPECT_EQ(b.Find(38, true, &wraps), 3);
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(b.Find(38, true, nullptr), -1);
    wraps = 0;
    EXPECT_EQ(b.Find(3, true, &wraps), 3);
    EXPECT_EQ(b.Find(4, true, &wraps), 3);  // back at the start word: the whole word counts
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(b.Find(0, false), 0);
    EXPECT_EQ(b.Find(-1, true), -1);
    EXPECT_EQ(b.Find(40, true), -1);

    // Never past the count, even with the padding set.
    b.Clear(true, 0);
    for (int i = 0; i < 40; ++i)
        b.SetBit(i, false);
    b.Clear(true, 40);
    EXPECT_EQ(b.Find(0, true), -1);
    wraps = 0;
    EXPECT_EQ(b.Find(35, true, &wraps), -1);
    EXPECT_EQ(wraps, 1);

    CBitBuffer one(32, false);
    one.SetBit(31, true);
    EXPECT_EQ(one.Find(0, true), 31);
    EXPECT_EQ(one.Find(31, false), -1);
    wraps = 0;
    EXPECT_EQ(one.Find(31, false, &wraps), 0);
    EXPECT_EQ(wraps, 1);
}

TEST_F(BitBufferTest, ResizeSetSizeAndClear)
{
    const unsigned char bytes[] = {0xA5, 0x01, 0xFF};
    CBitBuffer b(12, true, bytes, 3); // two bytes fit
    // 12 bits take two bytes, so A5 and 01 are copied and the rest of the word has the true
    // default.
    EXPECT_EQ(b.ToHex(), "0C000000A501FFFF");
    EXPECT_TRUE(b.GetBit(0));
    EXPECT_FALSE(b.GetBit(1));
    EXPECT_FALSE(b.GetBit(9));

    b.Resize(12, false);  // same count: the bits go to the default
    EXPECT_EQ(b.ToHex(), "0C00000000000000");

    b.SetBit(5, true);
    b.SetSize(70, true);  // keeps bit 5, new bits true
    EXPECT_EQ(b.bitCount, 70);
    EXPECT_TRUE(b.GetBit(5));
    EXPECT_FALSE(b.GetBit(11));
    // Bit 12 was zero padding in the old word, so growing has to fill the rest of that word, not
    // just add new ones.
    EXPECT_TRUE(b.GetBit(12));
    EXPECT_TRUE(b.GetBit(69));
    b.SetSize(6, false);
    EXPECT_EQ(b.WordCount(), 1);
    EXPECT_TRUE(b.GetBit(5));
    EXPECT_FALSE(b.GetBit(6));

    b.Clear(true, -1);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.startsWith("CBitBuffer::Clear: "));
    EXPECT_FALSE(b.defaultValue); // nothing changed
}

TEST_F(BitBufferTest, BytesOutAndComparisonKeepTheOthersHighBits)
{
    CBitBuffer b(12, false);
    const unsigned char in[] = {0x3C, 0x0A};
    b.FromBytes(in, 2);
    unsigned char out[3] = {0, 0xF0, 0x77};
    // The result counts bits in whole bytes, so 12 bits give 16; with room for one byte it is 8.
    EXPECT_EQ(b.ToBytes(out, 3), 16);
    EXPECT_EQ(out[0], 0x3C);
    EXPECT_EQ(out[1], 0xFA); // low 4 bits ours, high 4 kept
    EXPECT_EQ(out[2], 0x77);
    unsigned char small[1] = {0};
    EXPECT_EQ(b.ToBytes(small, 1), 8);

    struct Row {
        unsigned char a, b;
        int sign;
    };
    // The sign is that of this buffer against the other bytes. 0xFA equals 0x0A here, since only
    // the low 4 bits of the second byte belong to the 12.
    const Row rows[] = {{0x3C, 0x0A, 0}, {0x3C, 0xFA, 0}, {0x3C, 0x0B, -1}, {0x3C, 0x09, 1}, {0x3D, 0x0A, -1},
                        {0x3B, 0x0A, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.a) * 256 + r.b);
        const unsigned char other[] = {r.a, r.b};
        const int c = b.CompareBytes(other, 2);
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }
    EXPECT_NE(b.CompareBytes(nullptr, 0), 0);

    b.Invert();
    // The padding is inverted too: 3C, 0A, 00, 00 becomes C3, F5, FF, FF.
    EXPECT_EQ(b.ToHex(), "0C000000C3F5FFFF");
    CBitBuffer copy;
    copy.Assign(b);
    EXPECT_EQ(copy.ToHex(), b.ToHex());
    EXPECT_EQ(copy.defaultValue, b.defaultValue);
}

TEST_F(BitBufferTest, DynamicBufferGrowsOnSet)
{
    CDynamicBitBuffer d(0, 0, false);
    d.SetBit(100, true);
    EXPECT_EQ(d.bitCount, 101);
    EXPECT_GE(d.capacity, 16);
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(d.GetBit(i)) << i;
    EXPECT_TRUE(d.GetBit(100));
    d.SetBit(-1, true);
    EXPECT_EQ(d.bitCount, 101);
    const int capacity = d.capacity;
    d.SetBit(std::numeric_limits<int>::max(), true); // no count could hold it
    EXPECT_EQ(d.bitCount, 101);
    EXPECT_EQ(d.capacity, capacity);

    // The first argument is the growth step in words. 64 bits fill 2 words, so setting bit 64
    // makes the capacity 2 + 4 = 6.
    CDynamicBitBuffer all(4, 64, false);
    for (int i = 0; i < 64; ++i)
        all.SetBit(i, true);
    EXPECT_EQ(all.Find(0, false), 64);  // the first bit past the end
    EXPECT_EQ(all.Find(0, true), 0);
    all.SetBit(64, true);               // full: grows by the step
    EXPECT_EQ(all.capacity, 6);
    EXPECT_EQ(all.bitCount, 65);

    CDynamicBitBuffer trueDefault(0, 10, true);
    trueDefault.SetBit(20, false);
    EXPECT_TRUE(trueDefault.GetBit(15));
    EXPECT_FALSE(trueDefault.GetBit(20));
}

TEST(FindNextSetBit, OneWord)
{
    struct Row {
        unsigned word;
        int start;
        bool value;
        bool withWraps;
        int expected;
        int wraps;
    };
    // In these rows the wrap count goes up only with a match below the start: word 1 from bit 1
    // gives bit 0 and one wrap. A start of 31 does not go round, so 0x10 gives -1.
    const Row rows[] = {
        {1, 1, true, true, 0, 1},           {1, 1, true, false, -1, 0},
        {0x10, 2, true, true, 4, 0},        {0x10, 31, true, true, -1, 0},
        {0x80000000u, 30, true, true, 31, 0}, {0, 0, true, true, -1, 0},
        {0xFFFFFFFFu, 0, false, true, -1, 0}, {0xFFFFFFFEu, 5, false, true, 0, 1},
        {0x0Fu, 2, false, true, 4, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.word << " from " << std::dec << r.start);
        int wraps = 0;
        EXPECT_EQ(FindNextSetBit(&r.word, r.start, r.value, r.withWraps ? &wraps : nullptr), r.expected);
        EXPECT_EQ(wraps, r.wraps);
    }
    EXPECT_EQ(FindNextSetBit(nullptr, 0, true, nullptr), -1);
}

} // namespace
