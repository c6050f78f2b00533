// The receive path fed with every prefix and bit-flipped copies of recorded
// streams: it must neither crash nor lose its footing (also run under ASan/UBSan).

#include "DataTestSupport.h"
#include "VorelTestHost.h"

#include <random>

namespace {

QByteArray OldPacket(uint32_t from, const QByteArray& typeAndData)
{
    QByteArray p("~~", 2);
    const auto le32 = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p.append(char(v >> (8 * i)));
    };
    le32(from);
    le32(0xFFFFFFF0);
    p.append(char(typeAndData.size())).append(char(typeAndData.size() >> 8));
    p.append(typeAndData);
    while ((p.size() - 12) % 8)
        p.append('\0');
    const uint16_t crc = Crc16Swapped(reinterpret_cast<const uint8_t*>(p.constData()) + 2, size_t(p.size() - 2));
    p.append(char(crc)).append(char(crc >> 8));
    return p;
}

std::vector<QByteArray> Seeds()
{
    QByteArray big(300, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i);
    const QByteArray stream = QByteArray(1, char(20)) + big;
    std::vector<QByteArray> seeds;
    // A three-part message out of order, with acknowledgement requests.
    seeds.push_back(DevicePacket(0x41, 0xC1, 5, 0x82, 1, 0, stream.mid(224)) +
                    DevicePacket(0x41, 0xC1, 5, 0x00, 1, 0, stream.mid(0, 112)) +
                    DevicePacket(0x41, 0xC1, 5, 0x01, 1, 0, stream.mid(112, 112)));
    // Services, an acknowledgement, the text and raw formats.
    seeds.push_back(DevicePacket(0x41, 0x00, 1, 0x80, 0x05, 0xFF, {}) +
                    DevicePacket(0x41, 0xC1, 2, 0x80, 0x01, 0xFF, QByteArray("\x01\x00\x10\x00\x00\xFF\xFF\x00\x00", 9)) +
                    DevicePacket(0x41, 0xC1, 3, 0x80, 0x02, 0x00, {}) +
                    DevicePacket(0x41, 0xC1, 4, 0x80, 0x00, 0x01, "console line\r\n") +
                    DevicePacket(0x81, 0xC1, 6, 0x80, 0x00, 0x03, "\x82\x00\x00\x00"));
    // The older format from the navigator and the bench, with noise around.
    seeds.push_back(QByteArray("\x7E\x01\xAC", 3) + OldPacket(0x0000000A, QByteArray("\x05\x10\x01\x20\x00", 5)) +
                    OldPacket(0xEEEEEEE0, QByteArray("\x03\x01log line", 10)) + QByteArray("\xAC", 1));
    return seeds;
}

class DataReceiveCorpusTest : public DataFixture {
public:
    void Feed(const QByteArray& bytes)
    {
        ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
        // In two pieces, so that a packet also arrives split.
        const qsizetype half = bytes.size() / 2;
        line->inject(bytes.left(half));
        line->inject(bytes.mid(half));
        Advance(600);
        data->CheckErrorsTimerTimer();
        CVorelChannelPool::Global().OnTimer();
        Deliver();
        // Anything still held is at most one unfinished packet.
        EXPECT_LE(data->InputBuffer.size(), 4096);
        EXPECT_LE(data->GoodBytes + data->SkippedBytes, uint32_t(bytes.size()));
        data->ClosePortForTest();
        CVorelChannelPool::Global().Clear();
        recorder.got.clear();
    }
};

TEST_F(DataReceiveCorpusTest, PrefixesAndBitFlipsOfEverySeed)
{
    std::mt19937 random(4711);
    for (const QByteArray& seed : Seeds()) {
        SCOPED_TRACE(seed.toHex().left(40).toStdString());
        Feed(seed);
        for (qsizetype n = 0; n <= seed.size(); ++n)
            Feed(seed.left(n));
        for (int copy = 0; copy < 300; ++copy) {
            QByteArray damaged = seed;
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; ++f) {
                const size_t bit = random() % size_t(damaged.size() * 8);
                damaged[qsizetype(bit / 8)] = char(damaged[qsizetype(bit / 8)] ^ (1 << (bit % 8)));
            }
            Feed(damaged);
        }
    }
}

TEST_F(DataReceiveCorpusTest, AnUndamagedSeedDeliversItsMessages)
{
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    line->inject(Seeds()[0]);
    Deliver();
    EXPECT_EQ(recorder.Count(20), 1u);
    EXPECT_EQ(data->CrcErrors, 0u);
}

} // namespace
