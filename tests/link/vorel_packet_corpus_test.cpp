// Valid packets of both formats, every prefix of them and every single-bit
// flip, through both parsers and the joining of parts. Also run under
// ASan/UBSan; the libFuzzer target shares the feeding code.

#include "fuzz/VorelPacketFeed.h"
#include "link/VorelReports.h"
#include "tests/link/VorelTestHost.h"

#include <gtest/gtest.h>

namespace {

// Damaged input may raise reports; they are dropped here, as these tests judge only what the feed
// returns.
void Quiet(const QString&, bool) {}

struct Seed {
    const char* name;
    QByteArray bytes;
    // Zero for acknowledgements and service packets, which are consumed without handing a message
    // on.
    size_t messages; // delivered when fed whole
};

std::vector<Seed> Seeds()
{
    // One type byte and 61 data bytes, the least that type 16 accepts.
    const QByteArray type16 = QByteArray(1, char(16)) + QByteArray(61, 's');
    // The fourth argument carries the part index, with 0x80 added on the last part: 0x80 is a
    // message in one part, 0x82 the third and last of three. The newer seeds have different
    // numbers, so none passes for a repeat of another when all are fed together.
    return {
        {"newer single part", DevicePacket(0x41, 0xC1, 1, 0x80, 0, 0, Hex("200102030405")), 1},
        {"newer asking acknowledgement", DevicePacket(0x41, 0xC1, 2, 0x80, 1, 0, Hex("20AABB")), 1},
        // Every part but the last has one length.
        {"newer three parts out of order",
         DevicePacket(0x41, 0xC1, 3, 0x82, 1, 0, Hex("CC"))
             + DevicePacket(0x41, 0xC1, 3, 0x00, 1, 0, Hex("21AAAA"))
             + DevicePacket(0x41, 0xC1, 3, 0x01, 1, 0, Hex("BBBBBB")),
         1},
        {"newer text", DevicePacket(0x81, 0x00, 4, 0x80, 0, 1, QByteArray("hello\r\n")), 1},
        {"newer raw", DevicePacket(0x41, 0xC1, 5, 0x80, 0, 3, Hex("00FF00FF")), 1},
        {"newer format 2", DevicePacket(0x41, 0xC1, 6, 0x80, 0, 2, Hex("FE01")), 1},
        {"newer format 4", DevicePacket(0x41, 0xC1, 8, 0x80, 0, 4, Hex("0901")), 1},
        {"acknowledgement of the held message", DevicePacket(0x41, 0xC1, 7, 0x81, 2, 0, {}), 0},
        {"echo request", DevicePacket(0x41, 0xC1, 9, 0x80, 5, 0xFF, {}), 0},
        {"limits", DevicePacket(0x41, 0xC1, 10, 0x80, 1, 0xFF, Hex("01 16000000 01000000")), 0},
        {"state", DevicePacket(0x41, 0xC1, 11, 0x80, 0, 0xFF, Hex("02 01000000")), 0},
        {"older from the navigator", OldDevicePacket(0x0A, CVorelMessageOld::OwnAddress, type16), 1},
        {"older from the bench", OldDevicePacket(CVorelMessageOld::BenchAddress, CVorelMessageOld::OwnAddress, Hex("200102")), 1},
    };
}

// The tests rely on each call starting afresh: numbers remembered from an earlier call would make
// the same packets count as repeats.
VorelFeedResult Feed(const QByteArray& bytes)
{
    return FeedVorelSession(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// Finds an equal message but does not notice one delivered twice, so the prefix test also compares
// the counts.
bool Contains(const std::vector<VorelDelivered>& set, const VorelDelivered& m)
{
    return std::find(set.begin(), set.end(), m) != set.end();
}

class VorelCorpusTest : public ::testing::Test {
protected:
    void SetUp() override { SetVorelReportObserver(&Quiet); }
    void TearDown() override { SetVorelReportObserver(nullptr); }
};

TEST_F(VorelCorpusTest, WholeSeedsDeliverTheirMessages)
{
    QByteArray all;
    size_t total = 0;
    for (const Seed& seed : Seeds()) {
        SCOPED_TRACE(seed.name);
        const VorelFeedResult r = Feed(seed.bytes);
        EXPECT_EQ(r.delivered.size(), seed.messages);
        EXPECT_EQ(r.badPackets, 0u);
        EXPECT_EQ(r.skipped, 0u);
        all += seed.bytes;
        total += seed.messages;
    }
    // Back to back, with noise between: every packet is found again.
    const VorelFeedResult joined = Feed(all);
    EXPECT_EQ(joined.delivered.size(), total);
    QByteArray noisy;
    // The noise holds one byte of each prefix, AC and 7E, so a lone half must not be taken for the
    // start of a packet.
    for (const Seed& seed : Seeds())
        noisy += Hex("00 AC 7E 13") + seed.bytes;
    const VorelFeedResult r = Feed(noisy);
    EXPECT_EQ(r.delivered.size(), total);
}

TEST_F(VorelCorpusTest, PrefixesDeliverNothingUnfinished)
{
    for (const Seed& seed : Seeds()) {
        SCOPED_TRACE(seed.name);
        const std::vector<VorelDelivered> whole = Feed(seed.bytes).delivered;
        // Runs from the empty input to one byte short of the whole, which also covers cuts between
        // the parts of a message.
        for (qsizetype n = 0; n < seed.bytes.size(); ++n) {
            const VorelFeedResult r = Feed(seed.bytes.left(n));
            for (const VorelDelivered& m : r.delivered)
                EXPECT_TRUE(Contains(whole, m)) << "prefix " << n;
            EXPECT_LE(r.delivered.size(), whole.size());
        }
    }
}

TEST_F(VorelCorpusTest, BitFlipsNeverDeliverAlteredMessages)
{
    size_t flips = 0;
    for (const Seed& seed : Seeds()) {
        SCOPED_TRACE(seed.name);
        const std::vector<VorelDelivered> whole = Feed(seed.bytes).delivered;
        for (qsizetype i = 0; i < seed.bytes.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray damaged = seed.bytes;
                // Writing detaches the copy from the seed's shared bytes, so each round differs
                // from the seed by exactly one bit. Losing the message is accepted; delivering a
                // changed one is not.
                damaged[i] = char(damaged[i] ^ (1 << bit));
                const VorelFeedResult r = Feed(damaged);
                for (const VorelDelivered& m : r.delivered)
                    EXPECT_TRUE(Contains(whole, m)) << "byte " << i << " bit " << bit;
                ++flips;
            }
        }
    }
    // Guards against an empty run, in which the loops would pass without a check; it takes more
    // than 125 seed bytes.
    EXPECT_GT(flips, 1000u);
}

TEST_F(VorelCorpusTest, RepeatedAndGarbageStreamsSurvive)
{
    // Deterministic pseudo-random garbage, and seeds cut and spliced.
    uint32_t x = 12345;
    // Unsigned arithmetic wraps, so the sequence is the same on each run and a failure can be
    // repeated.
    auto next = [&] { return x = x * 1103515245u + 12345u; };
    QByteArray garbage;
    // The byte is taken from bit 16 up, because the low bits of such a generator repeat after
    // short periods.
    for (int i = 0; i < 20000; ++i)
        garbage.append(char(next() >> 16));
    // The result is ignored: the test is that feeding ends without a crash or a sanitizer report.
    Feed(garbage);
    const std::vector<Seed> seeds = Seeds();
    for (int round = 0; round < 300; ++round) {
        QByteArray mix;
        for (int k = 0; k < 6; ++k) {
            const QByteArray& s = seeds[next() % seeds.size()].bytes;
            // The start lies inside the seed and the length runs from 0 to the full size; mid()
            // stops at the end, so empty, cut and whole pieces all occur.
            const qsizetype from = qsizetype(next() % uint32_t(s.size()));
            mix += s.mid(from, qsizetype(next() % uint32_t(s.size() + 1)));
        }
        Feed(mix);
    }
}

} // namespace
