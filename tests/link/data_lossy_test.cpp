// A long exchange over a lossy in-process line on virtual time. The peer is a
// navigator of the test's own making (its own packet codec), so that one
// misreading of the protocol cannot hide on both sides.
//
// A damaged packet whose CRC still matches is good to any receiver: 16 check
// bits let about one damaged packet in 65536 through, and a run damages some
// 1800 bytes, so now and then one does. It spoils one message at most. Each
// side knows what the other sent, so the test tells those from the link's
// own faults: a wrong, repeated or unearned result is one only a packet that
// nobody sent can excuse.

#include "DataTestSupport.h"
#include "link/NeighbourServices.h"

#include <deque>
#include <map>
#include <random>
#include <set>

namespace {

uint16_t Crc16Modbus(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

QByteArray Packet(uint8_t from, uint8_t to, uint16_t number, uint8_t part, uint8_t flags, uint8_t format,
                  const QByteArray& data)
{
    QByteArray p;
    p.append(char(0xAC)).append(char(0xAC)).append(char(from)).append(char(to));
    p.append(char(number & 0xFF)).append(char(number >> 8)).append(char(part)).append(char(flags));
    p.append('\0').append(char(format)).append(char(data.size() & 0xFF)).append(char(data.size() >> 8));
    p.append(data);
    while ((p.size() - 12) % 8)
        p.append('\0');
    const uint16_t crc = Crc16Modbus(reinterpret_cast<const uint8_t*>(p.constData()) + 2, size_t(p.size() - 2));
    p.append(char(crc >> 8)).append(char(crc & 0xFF));
    return p;
}

// A navigator at 0x41: acknowledges, joins, repeats and gives up like one.
class TestNavigator {
public:
    static constexpr uint8_t Address = 0x41;
    static constexpr int PartSize = 112;

    std::function<void(const QByteArray&)> write;
    // Every packet it takes as good, whole.
    std::function<void(const QByteArray&)> heard;
    std::map<uint16_t, QByteArray> delivered; // number -> type byte + data
    std::map<uint16_t, std::set<int>> acknowledged; // number -> part indexes
    int duplicates = 0;
    int packetsSent = 0;
    int echoes = 0;

    void Feed(const QByteArray& bytes, uint32_t now)
    {
        m_in += bytes;
        qsizetype pos = 0;
        // A packet still short waits from when it came to lead.
        const bool waited = std::exchange(m_waiting, false);
        const auto wait = [&](qsizetype at) {
            if (at != 0 || !waited)
                m_waitingSince = now;
            m_waiting = true;
        };
        while (true) {
            const qsizetype at = m_in.indexOf("\xAC\xAC", pos);
            if (at < 0) {
                pos = qMax(pos, m_in.size() - 1);
                break;
            }
            pos = at;
            if (m_in.size() - pos < 14) {
                wait(pos);
                break;
            }
            const auto* h = reinterpret_cast<const uint8_t*>(m_in.constData()) + pos;
            const size_t n = size_t(h[10]) | size_t(h[11]) << 8;
            const size_t total = 14 + ((n + 7) & ~size_t(7));
            if (total > 4096 || (h[3] != Address && h[3] != 0)) {
                ++pos;
                continue;
            }
            if (size_t(m_in.size() - pos) < total) {
                wait(pos);
                break;
            }
            const uint16_t crc = Crc16Modbus(h + 2, total - 4);
            if (h[total - 2] != (crc >> 8) || h[total - 1] != (crc & 0xFF)) {
                ++pos;
                continue;
            }
            if (heard)
                heard(m_in.mid(pos, qsizetype(total)));
            Handle(h, n, now);
            pos += qsizetype(total);
        }
        m_in.remove(0, pos);
    }

    uint16_t Send(const QByteArray& typeAndData, uint32_t now)
    {
        const uint16_t number = m_next++;
        Outgoing& o = m_out[number];
        o.stream = typeAndData;
        o.time = now;
        const int parts = int((typeAndData.size() + PartSize - 1) / PartSize);
        o.acked.assign(size_t(parts), false);
        for (int k = 0; k < parts; ++k)
            SendPart(number, o, k);
        return number;
    }

    // Repeats from 2000 ms, gives up after 5000 ms.
    void Step(uint32_t now)
    {
        // The line brings a whole packet well within a step: one still short
        // a step after it began has a damaged length, and the bytes it
        // waits for are other packets.
        if (m_waiting && now - m_waitingSince >= 200) {
            m_waiting = false;
            m_in.remove(0, 1);
            Feed({}, now);
        }
        for (auto it = m_out.begin(); it != m_out.end();) {
            const uint32_t age = now - it->second.time;
            if (age > 5000) {
                dropped.insert(it->first);
                it = m_out.erase(it);
                continue;
            }
            if (age >= 2000)
                for (size_t k = 0; k < it->second.acked.size(); ++k)
                    if (!it->second.acked[k])
                        SendPart(it->first, it->second, int(k));
            ++it;
        }
        for (auto it = m_recent.begin(); it != m_recent.end();)
            it = (now - it->second > 5000) ? m_recent.erase(it) : std::next(it);
        for (auto it = m_joining.begin(); it != m_joining.end();)
            it = (now - it->second.time > 2000) ? m_joining.erase(it) : std::next(it);
    }

    void StartNumbersAt(uint16_t number) { m_next = number; }

    std::set<uint16_t> acked, dropped;
    size_t Pending() const { return m_out.size(); }

private:
    struct Outgoing {
        QByteArray stream;
        std::vector<bool> acked;
        uint32_t time = 0;
    };
    struct Joining {
        std::map<int, QByteArray> parts;
        int count = 0;
        uint32_t time = 0;
    };

    void SendPart(uint16_t number, const Outgoing& o, int k)
    {
        const QByteArray chunk = o.stream.mid(qsizetype(k) * PartSize, PartSize);
        const bool last = (qsizetype(k) + 1) * PartSize >= o.stream.size();
        ++packetsSent;
        write(Packet(Address, 0xC1, number, uint8_t(k | (last ? 0x80 : 0)), 0x01, 0, chunk));
    }

    void Handle(const uint8_t* h, size_t n, uint32_t now)
    {
        const uint16_t number = uint16_t(h[4] | h[5] << 8);
        const uint8_t part = h[6], flags = h[7], format = h[9];
        const QByteArray body(reinterpret_cast<const char*>(h + 12), qsizetype(n));
        if (format == 0xFF) {
            if (((flags >> 2) & 3) == 1 && (flags & 3) == 1) {
                ++echoes;
                write(Packet(Address, h[2], number, 0x80, 0x06, 0xFF, {}));
            }
            return;
        }
        if ((flags & 3) == 2) {
            auto it = m_out.find(number);
            if (it != m_out.end() && size_t(part & 0x7F) < it->second.acked.size()) {
                it->second.acked[part & 0x7F] = true;
                if (std::all_of(it->second.acked.begin(), it->second.acked.end(), [](bool b) { return b; })) {
                    acked.insert(number);
                    m_out.erase(it);
                }
            }
            return;
        }
        if ((flags & 3) == 1) {
            acknowledged[number].insert(part & 0x7F);
            write(Packet(Address, h[2], number, uint8_t(part | 0x80), 0x02, format, {}));
        }
        if (m_recent.count(number))
            return;
        Joining& j = m_joining[number];
        j.time = now;
        j.parts[part & 0x7F] = body;
        if (part & 0x80)
            j.count = (part & 0x7F) + 1;
        if (j.count == 0 || int(j.parts.size()) < j.count)
            return;
        QByteArray whole;
        for (int k = 0; k < j.count; ++k)
            whole += j.parts[k];
        m_joining.erase(number);
        m_recent[number] = now;
        if (delivered.count(number))
            ++duplicates;
        delivered[number] = whole;
    }

    QByteArray m_in;
    bool m_waiting = false;
    uint32_t m_waitingSince = 0;
    uint16_t m_next = 1;
    std::map<uint16_t, Outgoing> m_out;
    std::map<uint16_t, Joining> m_joining;
    std::map<uint16_t, uint32_t> m_recent;
};

// Drops bytes and flips bits at the given rates; counts what it did.
struct LossyWire {
    std::mt19937* random = nullptr;
    double dropRate = 0;
    double flipRate = 0;
    int dropped = 0;
    int flipped = 0;
    QByteArray Pass(const QByteArray& in)
    {
        // A clean line draws nothing, so the faults do not depend on what
        // went before them.
        if (dropRate == 0 && flipRate == 0)
            return in;
        std::uniform_real_distribution<double> u(0, 1);
        QByteArray out;
        out.reserve(in.size());
        for (char c : in) {
            if (u(*random) < dropRate) {
                ++dropped;
                continue;
            }
            for (int b = 0; b < 8; ++b)
                if (u(*random) < flipRate) {
                    c = char(c ^ (1 << b));
                    ++flipped;
                }
            out.append(c);
        }
        return out;
    }
};

// Where both sides' message numbers start, and the seed of the line's faults.
struct LossyCase {
    const char* name;
    uint16_t ours;
    uint16_t theirs;
    uint32_t seed;
};

void PrintTo(const LossyCase& c, std::ostream* os)
{
    *os << c.name << " (ours from " << c.ours << ", navigator's from " << c.theirs << ", seed " << c.seed << ")";
}

class DataLossyTest : public DataFixture, public ::testing::WithParamInterface<LossyCase> {
public:
    void SetUp() override
    {
        CVorelMessageOutcome::SetNextNumber(GetParam().ours);
        CVorelChannelPool::Global().SetNextServiceNumber(1);
        random.seed(GetParam().seed);
        DataFixture::SetUp();
        recorder.got.clear();
        peer.StartNumbersAt(GetParam().theirs);
        toPeer.random = toData.random = &random;
        line->setWriteHook([this](const QByteArray& b) {
            sentByData.insert(b);
            m_toPeer.push_back(toPeer.Pass(b));
        });
        peer.heard = [this](const QByteArray& packet) {
            if (!sentByData.count(packet))
                ++falseGoodAtPeer;
        };
        peer.write = [this](const QByteArray& b) {
            ++peerPackets;
            sentByPeer.insert(b.mid(2, b.size() - 4));
            m_toData.push_back(toData.Pass(b));
        };
        traffic.test = this;
        SetComPacketSink(&traffic);
        OpenLine();
    }
    void TearDown() override
    {
        SetComPacketSink(nullptr);
        DataFixture::TearDown();
    }

    // 10 ms of virtual time: the bytes in flight arrive, timers run.
    void Tick()
    {
        Advance(10);
        while (!m_toPeer.empty() || !m_toData.empty()) {
            while (!m_toPeer.empty()) {
                const QByteArray b = m_toPeer.front();
                m_toPeer.pop_front();
                peer.Feed(b, clock.tickCount());
            }
            while (!m_toData.empty()) {
                const QByteArray b = m_toData.front();
                m_toData.pop_front();
                line->inject(b);
            }
        }
        Deliver();
        m_ms += 10;
        if (m_ms % 100 == 0)
            data->CheckErrorsTimerTimer();
        if (m_ms % 200 == 0) {
            CVorelChannelPool::Global().OnTimer();
            peer.Step(clock.tickCount());
        }
    }

    QByteArray PeerPayload(uint32_t index, int size)
    {
        QByteArray d(size, '\0');
        for (int k = 0; k < size; ++k)
            d[k] = char(index * 31 + uint32_t(k) * 7);
        d[0] = char(20);
        d[1] = char(index);
        d[2] = char(index >> 8);
        return d;
    }

    // The link's traffic monitor sees every packet the link takes as good.
    struct Traffic : IComPacketSink {
        DataLossyTest* test = nullptr;
        void AddPacket(const uint8_t* packet, size_t length) override
        {
            // Those it builds itself come here too.
            if (packet[0] != VOREL_OWN_ADDRESS
                && !test->sentByPeer.count(QByteArray(reinterpret_cast<const char*>(packet), qsizetype(length))))
                ++test->falseGoodAtData;
        }
    } traffic;

    std::mt19937 random;
    LossyWire toPeer, toData;
    TestNavigator peer;
    std::deque<QByteArray> m_toPeer, m_toData;
    uint32_t m_ms = 0;
    uint32_t peerPackets = 0;
    // Whole packets as written; the navigator's from its sender byte to its CRC.
    std::set<QByteArray> sentByData, sentByPeer;
    // Damaged packets that each side took as good.
    int falseGoodAtPeer = 0;
    int falseGoodAtData = 0;
};

TEST_P(DataLossyTest, TwoThousandMessagesBothWaysNothingWrongNothingTwice)
{
    // The navigator speaks first, so its channel exists.
    peer.Send(PeerPayload(0, 8), clock.tickCount());
    for (int i = 0; i < 20; ++i)
        Tick();
    ASSERT_TRUE(data->IsNavigatorConnected());
    // The faults start just after a keep-alive: the pool's last one may be
    // from an earlier case.
    for (int i = 0; i < 300 && peer.echoes == 0; ++i)
        Tick();
    ASSERT_GT(peer.echoes, 0);

    toPeer.dropRate = toData.dropRate = 0.001;
    toPeer.flipRate = toData.flipRate = 0.0001;
    std::uniform_int_distribution<int> ourSize(1, 500), theirSize(8, 700);
    std::map<uint16_t, QByteArray> ours;          // number -> type byte + data
    std::map<uint32_t, QByteArray> theirs;        // index -> what the navigator sent
    int refused = 0;
    const int messages = 1000; // each way
    for (int i = 1; i <= messages; ++i) {
        QByteArray payload(ourSize(random), '\0');
        for (auto& b : payload)
            b = char(random());
        CVorelMessageOutcome m(12, payload.constData(), size_t(payload.size()));
        if (data->SendVorelMessage(m, 0, 0x12) == SEND_SENT)
            ours[m.Number()] = QByteArray(1, char(12)) + payload;
        else
            ++refused;
        theirs[uint32_t(i)] = PeerPayload(uint32_t(i), theirSize(random));
        peer.Send(theirs[uint32_t(i)], clock.tickCount());
        for (int t = 0; t < 3; ++t)
            Tick();
    }
    for (int t = 0; t < 700; ++t)
        Tick();

    // Our messages: each acknowledged or dropped, exactly once.
    const auto acked = recorder.Parameters(EV_MESSAGE_DELIVERED);
    const auto dropped = recorder.Parameters(EV_MESSAGE_DROPPED);
    std::map<uint32_t, int> ends;
    for (uint32_t n : acked)
        ++ends[n];
    for (uint32_t n : dropped)
        ++ends[n];
    for (const auto& [number, bytes] : ours)
        EXPECT_EQ(ends[number], 1) << "message " << number;
    EXPECT_LE(refused, messages / 50);
    EXPECT_GE(acked.size(), ours.size() * 9 / 10);
    // Delivered only when the navigator acknowledged every part.
    int unearned = 0;
    std::string unearnedList;
    for (uint32_t n : acked) {
        const auto it = ours.find(uint16_t(n));
        if (it == ours.end())
            continue;
        const size_t parts = size_t(it->second.size() + TestNavigator::PartSize - 1) / TestNavigator::PartSize;
        if (peer.acknowledged[uint16_t(n)].size() < parts && ++unearned <= 10)
            unearnedList += " " + std::to_string(n);
    }
    EXPECT_LE(unearned, falseGoodAtData) << "message" << unearnedList;

    // What the navigator got from us is right, once.
    int spoiledAtPeer = peer.duplicates;
    std::string wrongAtPeer;
    for (const auto& [number, bytes] : peer.delivered)
        if (ours.count(number) && bytes != ours[number] && ++spoiledAtPeer <= 10)
            wrongAtPeer += " " + std::to_string(number);
    EXPECT_LE(spoiledAtPeer, falseGoodAtPeer)
        << "twice: " << peer.duplicates << ", wrong:" << wrongAtPeer;

    // What we got from the navigator is right, once.
    std::set<uint32_t> seen;
    int spoiledAtData = 0;
    std::string wrongAtData;
    for (const auto& m : recorder.got) {
        if (m.type != 20)
            continue;
        ASSERT_GE(m.data.size(), 2);
        const uint32_t index = uint32_t(uint8_t(m.data[0])) | uint32_t(uint8_t(m.data[1])) << 8;
        if (index == 0)
            continue;
        const bool right = theirs.count(index) && QByteArray(1, char(20)) + m.data == theirs[index];
        if ((!right || !seen.insert(index).second) && ++spoiledAtData <= 10)
            wrongAtData += (right ? " twice " : " wrong ") + std::to_string(index);
    }
    EXPECT_LE(spoiledAtData, falseGoodAtData) << "index" << wrongAtData;
    // A lost part is repeated from 2000 ms on; the parts joined so far wait
    // for it, so nearly every message arrives.
    EXPECT_GE(seen.size(), size_t(messages * 9 / 10));

    // The damage shows in the counters.
    ASSERT_GT(toData.dropped + toData.flipped, 0);
    const uint32_t bad = data->CrcErrors + data->ShortErrors + data->FormatErrors + data->AddressErrors
        + data->TypeErrors + data->TooLongErrors;
    EXPECT_GT(bad, 0u);
    EXPECT_GT(data->SkippedBytes, 0u);
    // Each fault costs its packet and, with a damaged length, a few after it.
    const uint32_t faults = uint32_t(toData.dropped + toData.flipped);
    EXPECT_LE(data->GoodPackets, peerPackets);
    EXPECT_GE(data->GoodPackets + 4 * faults, peerPackets)
        << "good " << data->GoodPackets << " sent " << peerPackets << " faults " << faults;

    // A burst of garbage, then a clean line: everything gets through again.
    toPeer.dropRate = toData.dropRate = toPeer.flipRate = toData.flipRate = 0;
    QByteArray noise(5000, '\0');
    for (auto& b : noise)
        b = char(random());
    noise[100] = noise[101] = char(0xAC);
    const uint32_t skippedBefore = data->SkippedBytes;
    line->inject(noise);
    recorder.got.clear();
    std::vector<uint16_t> after;
    for (int i = 0; i < 20; ++i) {
        CVorelMessageOutcome m(12, "after", 5);
        ASSERT_EQ(data->SendVorelMessage(m, 0, 0x12), SEND_SENT);
        after.push_back(m.Number());
        peer.Send(PeerPayload(uint32_t(5000 + i), 40), clock.tickCount());
        Tick();
    }
    for (int t = 0; t < 50; ++t)
        Tick();
    EXPECT_GT(data->SkippedBytes, skippedBefore);
    const auto ackedAfter = recorder.Parameters(EV_MESSAGE_DELIVERED);
    for (uint16_t n : after)
        EXPECT_TRUE(std::find(ackedAfter.begin(), ackedAfter.end(), n) != ackedAfter.end()) << n;
    EXPECT_EQ(recorder.Count(20), 20u);
}

// Numbers that wrap, that the two sides share, that hold the prefix byte
// twice. The last three, when written, met a damaged packet that passed the
// check at the navigator, one that passed it here, and one whose damaged
// length left the navigator waiting for bytes that were other packets.
INSTANTIATE_TEST_SUITE_P(Numbers, DataLossyTest,
                         ::testing::Values(LossyCase{"OursWrap", 64720, 1, 20240115},
                                           LossyCase{"TheirsWrap", 20000, 65000, 20240115},
                                           LossyCase{"SameBothWays", 1, 1, 20240115},
                                           LossyCase{"PrefixInNumbers", 43800, 43900, 20240115},
                                           LossyCase{"PassesCheckAtNavigator", 64857, 52319, 210295},
                                           LossyCase{"PassesCheckHere", 56047, 64793, 201025},
                                           LossyCase{"CutAtNavigator", 64831, 28745, 91713}),
                         [](const ::testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

} // namespace
