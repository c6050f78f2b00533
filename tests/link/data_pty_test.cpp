// The data module against the simulated navigator over a pseudo-terminal, in
// real time: the simulator has its own codec, so both sides check each other.

#include "PtyTestSupport.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <set>

namespace {

using ptytest::NAV;
using ptytest::WaitUntil;

QString Hex(const QByteArray& b)
{
    return b.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(b.toHex());
}

// The simulator's burst data: u32 index, u16 size, then (index + k) mod 256.
bool BurstContentOk(const QByteArray& d)
{
    if (d.size() < 6)
        return false;
    const uint32_t index = uint32_t(uint8_t(d[0])) | uint32_t(uint8_t(d[1])) << 8 | uint32_t(uint8_t(d[2])) << 16
        | uint32_t(uint8_t(d[3])) << 24;
    const int size = int(uint8_t(d[4])) | int(uint8_t(d[5])) << 8;
    if (size != d.size())
        return false;
    for (int k = 6; k < size; ++k)
        if (uint8_t(d[k]) != uint8_t(index + uint32_t(k)))
            return false;
    return true;
}

class DataPtyTest : public ptytest::PtyDataFixture {
public:
    void SetUp() override { StartLine({"--seed", "7"}); }
    std::vector<QByteArray> Delivered(uint8_t type) const
    {
        std::vector<QByteArray> out;
        for (const auto& m : recorder.got)
            if (m.type == type)
                out.push_back(m.data);
        return out;
    }
    static bool Contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }
};

TEST_F(DataPtyTest, LinkComesUpMessagesAcknowledgedJoinedAndDamageCounted)
{
    BringUp();
    EXPECT_EQ(data->GetNavigatorAddress(), NAV & 0x3F);

    // Our message is acknowledged and arrives whole.
    QByteArray block(300, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    // The lossy line may cost the start message's acknowledgement: its
    // repeat is a start as good as any, which ends the session and drops what
    // was sent in it. The sender then sends again, as the product's do.
    bool delivered = false;
    for (int attempt = 0; attempt < 3 && !delivered; ++attempt) {
        CVorelMessageOutcome write(12, block.constData(), size_t(block.size()));
        const uint16_t number = write.Number();
        ASSERT_EQ(data->SendVorelMessage(write, 0, 0x10), SEND_SENT);
        ASSERT_TRUE(WaitUntil([&] {
            return Contains(recorder.Parameters(EV_MESSAGE_DELIVERED), number)
                || Contains(recorder.Parameters(EV_MESSAGE_DROPPED), number);
        }));
        delivered = Contains(recorder.Parameters(EV_MESSAGE_DELIVERED), number);
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(sim.waitFor(12, 0, ptytest::Patience).toUpper().toStdString(), ("12/0/" + Hex(block)).toUpper().toStdString());

    // Three parts out of order: delivered once.
    QByteArray items(280, '\0');
    for (int i = 0; i < items.size(); ++i)
        items[i] = char(255 - i);
    ASSERT_TRUE(sim.ok("send nav 20 " + Hex(items) + " order=2,0,1")) << sim.lastError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !Delivered(20).empty(); }));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(Delivered(20), std::vector<QByteArray>{items});

    // A damaged packet: one CRC error and a link error event.
    const size_t errorsBefore = recorder.Count(EV_LINK_ERROR);
    ASSERT_TRUE(sim.ok("send nav 5 01020304 crc=bad"));
    // The event comes from the event loop after the read that counted it.
    ASSERT_TRUE(WaitUntil([&] { return data->CrcErrors >= 1 && recorder.Count(EV_LINK_ERROR) > errorsBefore; }));
    EXPECT_EQ(data->CrcErrors, 1u);
    EXPECT_EQ(Delivered(5).size(), 0u);
}

TEST_F(DataPtyTest, ShortLossyRunInRealTime)
{
    BringUp();
    ASSERT_TRUE(sim.ok("fault drop 0.001 both"));
    ASSERT_TRUE(sim.ok("fault flip 0.0001 both"));
    const int count = 60;
    ASSERT_TRUE(sim.ok(QStringLiteral("burst nav 20 %1 6 400 gap=20").arg(count)));

    QRandomGenerator random(11);
    std::set<uint16_t> outgoing;
    for (int i = 0; i < count; ++i) {
        QByteArray payload(int(random.bounded(3, 480)), '\0');
        for (auto& b : payload)
            b = char(random.bounded(256));
        CVorelMessageOutcome m(12, payload.constData(), size_t(payload.size()));
        if (data->SendVorelMessage(m, 0, 0x10) == SEND_SENT)
            outgoing.insert(m.Number());
        WaitUntil([] { return false; }, 20);
    }
    EXPECT_GE(outgoing.size(), size_t(count - 5));
    const auto settled = [&] {
        size_t ended = 0;
        const auto acked = recorder.Parameters(EV_MESSAGE_DELIVERED);
        const auto dropped = recorder.Parameters(EV_MESSAGE_DROPPED);
        for (uint16_t n : outgoing)
            ended += Contains(acked, n) || Contains(dropped, n);
        return ended == outgoing.size();
    };
    ASSERT_TRUE(WaitUntil(settled));
    WaitUntil([] { return false; }, 6000);

    std::set<uint32_t> seen;
    for (const QByteArray& d : Delivered(20)) {
        ASSERT_TRUE(BurstContentOk(d)) << d.toHex().toStdString();
        const uint32_t index = uint32_t(uint8_t(d[0])) | uint32_t(uint8_t(d[1])) << 8;
        EXPECT_TRUE(seen.insert(index).second) << "delivered twice: " << index;
    }
    EXPECT_GE(seen.size(), size_t(count * 8 / 10));
    const uint32_t damage = data->CrcErrors + data->ShortErrors + data->FormatErrors + data->AddressErrors
        + data->TypeErrors + data->TooLongErrors + data->SkippedBytes;
    const QString stats = sim.command("stats");
    if (stats.contains("tx_dropped") || stats.contains("tx_flipped_bits")) {
        EXPECT_GT(damage, 0u) << stats.toStdString();
    }
}

} // namespace

namespace {

class DataPtyRestartTest : public ptytest::PtyDataFixture {
public:
    // The navigator numbers its messages from its start at each start.
    void SetUp() override { StartLine({"--renumber", "--mcu", "5,1"}); }
    size_t Heard(uint8_t type) const { return recorder.Count(type); }
};

} // namespace

TEST_F(DataPtyRestartTest, ANavigatorThatStartsAgainWithinSecondsIsHeard)
{
    BringUp([&] { return Heard(240) >= 1; });
    ASSERT_EQ(Heard(2), 1u);
    const uint32_t session = data->NavigatorSession();
    // A watchdog restarts it at once: its greeting again under the same numbers.
    ASSERT_TRUE(sim.ok("hello nav")) << sim.lastError().toStdString();
    ASSERT_TRUE(sim.ok("send nav 5 0a0b0c0d")) << sim.lastError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Heard(5) >= 1; }));
    EXPECT_EQ(Heard(2), 2u) << "its start message";
    EXPECT_EQ(Heard(1), 2u) << "its identity";
    EXPECT_EQ(Heard(240), 2u) << "its state";
    EXPECT_EQ(data->NavigatorSession(), session + 1);
}
