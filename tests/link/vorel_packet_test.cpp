// Packet formats, the link CRC, parse results and joining of parts.

#include "link/NeighbourServices.h"
#include "link/VorelChannel.h"
#include "link/VorelPacket.h"
#include "library/MessagesSystem.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"
#include "tests/link/VorelTestHost.h"

#include <gtest/gtest.h>

namespace {

std::vector<QString> g_reports;
std::vector<bool> g_reportBoxes;
// The text and its box flag are pushed together, so equal indexes in the two vectors belong to one
// report.
void Observe(const QString& text, bool box)
{
    g_reports.push_back(text);
    g_reportBoxes.push_back(box);
}

struct MonitorSink : IComPacketSink {
    std::vector<QByteArray> packets;
    // Copies the bytes, so a test can look at them after the caller's buffer has gone or been
    // reused.
    void AddPacket(const uint8_t* p, size_t n) override
    {
        packets.emplace_back(reinterpret_cast<const char*>(p), qsizetype(n));
    }
};

class VorelPacketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool.SetHost(&host);
        SetComPacketSink(&monitor);
        SetVorelReportObserver(&Observe);
        g_reports.clear();
        g_reportBoxes.clear();
    }
    // The monitor is a member of the fixture and dies after this, so a sink left in place would be
    // a dangling pointer.
    void TearDown() override
    {
        SetComPacketSink(nullptr);
        SetVorelReportObserver(nullptr);
    }
    // Finds or creates the channel, then resets the host, so that whatever the creation caused is
    // not counted in the test.
    CVorelChannel* Channel(uint8_t address)
    {
        CVorelChannel* c = pool.GetChannel(address, true);
        host.Reset();
        return c;
    }
    // Parses one packet from the device the way the receive path does and
    // loads it into its message; returns the load result, or -1 when the
    // packet carried no message data.
    int Receive(const QByteArray& packet, CVorelMessageIncome** joined = nullptr)
    {
        // The parser is new for each packet; what joins the parts of a message is kept by the
        // channel in the pool.
        CVorelMessageNew parser(pool);
        EXPECT_EQ(parser.Parse(packet), VOREL_OK);
        // The cast also gives null when there is no current message or it is not an incoming one,
        // as with acknowledgements, service packets and repeats.
        auto* income = dynamic_cast<CVorelMessageIncome*>(parser.CurrentMessage());
        if (!income)
            return -1;
        // The tests below expect 0 for a complete message, 1 while parts are missing, 2 for a
        // refused part and 3 for data too short for the type.
        const int r = income->LoadPart(&parser);
        // Set whatever the load result, so a test can look at an unfinished message too; after a
        // return of -1 the caller's pointer is unchanged.
        if (joined)
            *joined = income;
        return r;
    }

    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    VorelTestHost host;
    MonitorSink monitor;
    // Members are destroyed in reverse order, so the pool goes first, while its host, the monitor
    // and the clock still exist.
    CVorelChannelPool pool;
};

TEST(VorelCrc, CheckValuesGoHighByteFirst)
{
    struct Row { const char* text; const char* crc; };
    const Row rows[] = {{"123456789", "4B37"}, {"abc", "5749"}, {"", "FFFF"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QByteArray text(row.text);
        const uint16_t v = Crc16Swapped(reinterpret_cast<const uint8_t*>(text.constData()), size_t(text.size()));
        // The value comes back with its bytes swapped, so storing the low byte first puts the high
        // CRC byte in front: for 123456789 it is 0x374B and is stored as 4B 37.
        const char stored[2] = {char(v), char(v >> 8)};
        EXPECT_EQ(QByteArray(stored, 2).toHex().toUpper(), QByteArray(row.crc));
    }
}

TEST(VorelCrc, AlignTo8)
{
    EXPECT_EQ(AlignTo8(0), 0u);
    EXPECT_EQ(AlignTo8(1), 8u);
    EXPECT_EQ(AlignTo8(8), 8u);
    EXPECT_EQ(AlignTo8(9), 16u);
    // With true the size is rounded down, 15 to 8, instead of up to 16; a multiple of 8 stays as
    // it is either way.
    EXPECT_EQ(AlignTo8(15, true), 8u);
    EXPECT_EQ(AlignTo8(16, true), 16u);
}

TEST_F(VorelPacketTest, FindPrefixOfBothFormats)
{
    struct Row { const char* bytes; size_t old; size_t newer; };
    // When no prefix is found the result is the length, except that a lone first prefix byte at
    // the very end is given by its own offset, since the next bytes may complete it. In 00 11 AC
    // the newer search gives 2 and the older 3.
    const Row rows[] = {
        {"", 0, 0},
        {"7E7E", 0, 2},
        {"0011AC", 3, 2},
        {"00117E", 2, 3},
        {"0011ACAC", 4, 2},
        {"AC7E7EACAC", 1, 3},
        {"123456", 3, 3},
    };
    CVorelMessageOld old(pool);
    CVorelMessageNew newer(pool);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(old.FindPrefix(Hex(row.bytes)), row.old);
        EXPECT_EQ(newer.FindPrefix(Hex(row.bytes)), row.newer);
    }
    // A bare prefix means that more bytes are needed, not that the packet is bad.
    EXPECT_EQ(old.Parse(Hex("7E7E")), VOREL_SHORT);
}

TEST_F(VorelPacketTest, OnePassPrefixSearchAgreesWithBothParsers)
{
    CVorelMessageOld old(pool);
    CVorelMessageNew newer(pool);
    uint32_t x = 7;
    // Two prefix bytes and two neutral ones make whole, half and overlapping prefixes frequent in
    // short inputs.
    const uint8_t alphabet[] = {0x7E, 0xAC, 0x00, 0x41};
    for (int round = 0; round < 5000; ++round) {
        uint8_t bytes[12];
        // The shift binds tighter than the mask, so n is 0 to 15; anything above 12 is cut to the
        // buffer size below.
        const size_t n = (x = x * 1103515245u + 12345u) >> 16 & 15;
        for (size_t i = 0; i < std::min<size_t>(n, 12); ++i)
            bytes[i] = alphabet[(x = x * 1103515245u + 12345u) >> 16 & 3];
        const size_t len = std::min<size_t>(n, 12);
        const size_t atOld = old.FindPrefix(bytes, len);
        const size_t atNew = newer.FindPrefix(bytes, len);
        bool isNewer = false;
        ASSERT_EQ(FindVorelPrefix(bytes, len, &isNewer), std::min(atOld, atNew));
        // Both offsets are equal only when neither search finds anything and both return len,
        // because no byte can start both prefixes. The flag then says newer.
        ASSERT_EQ(isNewer, atNew <= atOld);
    }
}

TEST_F(VorelPacketTest, GoldenBytesOfDataPackets)
{
    CVorelChannel* nav = Channel(0x41);
    CVorelChannel* oldNav = Channel(VOREL_OLD_NAVIGATOR);
    CVorelChannel* oldBench = Channel(VOREL_OLD_BENCH);
    // Both older channels are touched with false before anything is sent, and their packets are
    // then expected with the 7E 7E prefix.
    oldNav->Touch(false);
    oldBench->Touch(false);
    const uint8_t three[] = {1, 2, 3};
    const uint8_t block[] = {0xAA};
    struct Row {
        const char* name;
        CVorelChannel* channel;
        uint16_t number;
        CVorelMessageOutcome message;
        const char* bytes;
    };
    // In the first row 0x1234 lies as 34 12, 80 marks a single last part, and the length 04 00
    // counts the type byte and three data bytes. Four zero bytes fill the data up to 8, outside
    // that length, and the CRC follows.
    Row rows[] = {
        {"newer type 5", nav, 0x1234, CVorelMessageOutcome(5, three, 3),
         "AC AC C1 41 34 12 80 00 00 00 04 00 05 01 02 03 00 00 00 00 32 AD"},
        {"newer type 12 asks acknowledgement", nav, 0x0102, CVorelMessageOutcome(7, 0, block, 1),
         "AC AC C1 41 02 01 80 01 00 00 04 00 0C 07 00 AA 00 00 00 00 98 90"},
        {"older to the navigator", oldNav, 0, CVorelMessageOutcome(5, three, 3),
         "7E 7E F0 FF FF FF 0A 00 00 00 04 00 05 01 02 03 00 00 00 00 25 53"},
        {"older to the bench", oldBench, 0, CVorelMessageOutcome(5, three, 3),
         "7E 7E F0 FF FF FF E0 EE EE EE 04 00 05 01 02 03 00 00 00 00 E2 D8"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.Reset();
        monitor.packets.clear();
        // The constructors took numbers from the shared counter, which depends on what ran before;
        // the expected bytes need a fixed one.
        row.message.SetNumber(row.number);
        row.message.SetChannel(row.channel);
        ASSERT_TRUE(row.message.Send(0, false));
        ASSERT_EQ(host.writes.size(), 1u);
        EXPECT_EQ(host.writes[0].toHex(' ').toUpper(), QByteArray(row.bytes));
        // Only the newer format is shown to the COM monitor.
        EXPECT_EQ(monitor.packets.size(), row.channel->IsNewFormat() ? 1u : 0u);
        if (!monitor.packets.empty()) {
            // The monitor sees the packet without its two prefix bytes and its two CRC bytes,
            // hence 4 less than was written.
            EXPECT_EQ(monitor.packets[0], host.writes[0].mid(2, host.writes[0].size() - 4));
        }
    }
}

TEST_F(VorelPacketTest, GoldenBytesOfServiceAndAcknowledgementPackets)
{
    struct Row { const char* name; QByteArray built; const char* bytes; };
    // An echo has no data, and byte 7 tells the request (05) from the reply (06). The other
    // requests lead their data with the sub-command: limits is 01, then 4096 as 00 10 00 00, then
    // FF FF FF FF, 9 bytes filled up to 16. An unknown sub-command builds an empty array.
    const Row rows[] = {
        {"echo request", CVorelMessageNew::BuildService(0, 0, false, 1), "AC AC C1 00 01 00 80 05 00 FF 00 00 C2 06"},
        {"limits request", CVorelMessageNew::BuildService(1, 0, false, 2),
         "AC AC C1 00 02 00 80 01 00 FF 09 00 01 00 10 00 00 FF FF FF FF 00 00 00 00 00 00 00 42 6F"},
        {"state request", CVorelMessageNew::BuildService(2, 0, false, 3, 0x11223344),
         "AC AC C1 00 03 00 80 01 00 FF 05 00 02 44 33 22 11 00 00 00 36 81"},
        {"echo reply", CVorelMessageNew::BuildService(0, 0x41, true, 0x0506), "AC AC C1 41 06 05 80 06 00 FF 00 00 77 6A"},
        {"acknowledgement", CVorelMessageNew::BuildAck(0x41, 0x0304, 0x02, 0), "AC AC C1 41 04 03 82 02 00 00 00 00 BC 4D"},
        {"unknown sub-command", CVorelMessageNew::BuildService(3, 0, false, 1), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.built.toHex(' ').toUpper(), QByteArray(row.bytes));
    }
}

TEST_F(VorelPacketTest, SendServiceNumbersRequestsAndShowsThemToTheMonitor)
{
    CVorelMessageNew parser(pool);
    // The state request takes its four data bytes from the host, low byte first.
    host.stateWord = 0x11223344;
    EXPECT_TRUE(parser.SendService(0, 0, false));
    EXPECT_TRUE(parser.SendService(1, 0, false));
    EXPECT_TRUE(parser.SendService(2, 0, false));
    // An unknown sub-command is refused before anything is written, so both counts below stay at
    // three.
    EXPECT_FALSE(parser.SendService(7, 0, false));
    ASSERT_EQ(host.writes.size(), 3u);
    EXPECT_EQ(host.writes[0], Hex("AC AC C1 00 01 00 80 05 00 FF 00 00 C2 06"));
    EXPECT_EQ(host.writes[1], Hex("AC AC C1 00 02 00 80 01 00 FF 09 00 01 00 10 00 00 FF FF FF FF 00 00 00 00 00 00 00 42 6F"));
    EXPECT_EQ(host.writes[2], Hex("AC AC C1 00 03 00 80 01 00 FF 05 00 02 44 33 22 11 00 00 00 36 81"));
    EXPECT_EQ(monitor.packets.size(), 3u);
}

TEST_F(VorelPacketTest, ThreeHundredByteBlockGoesInThreeParts)
{
    struct Row { uint8_t type; std::vector<int> sizes; uint8_t lead; };
    // A part here carries at most 112 stream bytes: 301 splits into 112, 112 and 77, and 300 into
    // 112, 112 and 76.
    const Row rows[] = {
        {12, {112, 112, 77}, 12},   // type byte plus 300 data bytes
        {4, {112, 112, 76}, 'x'},   // text travels without a type byte
    };
    CVorelChannel* nav = Channel(0x41);
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.type));
        host.Reset();
        CVorelMessageOutcome m(row.type, QByteArray(300, 'x').constData(), 300);
        m.SetChannel(nav);
        ASSERT_TRUE(m.Send(0, false));
        ASSERT_EQ(host.writes.size(), row.sizes.size());
        for (size_t k = 0; k < row.sizes.size(); ++k) {
            const QByteArray& p = host.writes[k];
            // The length field is the count before filling, low byte first at offsets 10 and 11.
            const int n = uint8_t(p[10]) | (uint8_t(p[11]) << 8);
            EXPECT_EQ(n, row.sizes[k]);
            // The index counts from 0 and only the last part adds 0x80, so three parts carry 00,
            // 01 and 82.
            EXPECT_EQ(uint8_t(p[6]), k + 1 == row.sizes.size() ? 0x80 + k : k);
            EXPECT_EQ(uint8_t(p[7]), 1) << "acknowledgement requested";
            // The 14 bytes are prefix, header and CRC. A part of 77 bytes is filled to 80 and
            // makes 94; 112 is already a multiple of 8.
            EXPECT_EQ(p.size(), 14 + qsizetype(AlignTo8(size_t(n))));
        }
        EXPECT_EQ(uint8_t(host.writes[0][12]), row.lead);
        // The channel holds the sent message under its number, with one entry for each part that
        // awaits an acknowledgement.
        ASSERT_NE(nav->FindOutcome(m.Number()), nullptr);
        EXPECT_EQ(nav->FindOutcome(m.Number())->PartCount(), 3);
    }
}

TEST_F(VorelPacketTest, FormatByteAndLeadOfSentTypes)
{
    struct Row { uint8_t type; uint8_t format; const char* stream; };
    // Types 4 and 40 send their data bare, as the format alone names them. Types 42 and 50 share
    // format 4 and are told apart by a lead byte, 01 or 09. Types 41 and 5 use format 0 and lead
    // with the type itself, 29 being 41.
    const Row rows[] = {
        {42, 4, "010A0B"}, {50, 4, "090A0B"}, {41, 0, "290A0B"}, {40, 3, "0A0B"}, {4, 1, "0A0B"}, {5, 0, "050A0B"},
    };
    CVorelChannel* nav = Channel(0x41);
    const uint8_t data[] = {0x0A, 0x0B};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.type));
        host.Reset();
        CVorelMessageOutcome m(row.type, data, 2);
        m.SetChannel(nav);
        ASSERT_TRUE(m.Send(0, false));
        ASSERT_EQ(host.writes.size(), 1u);
        const QByteArray& p = host.writes[0];
        EXPECT_EQ(uint8_t(p[9]), row.format);
        const QByteArray stream = Hex(row.stream);
        // Compares only as many bytes as the stream has, which leaves out the zero filling behind
        // it.
        EXPECT_EQ(p.mid(12, stream.size()), stream);
    }
}

TEST_F(VorelPacketTest, EmptyRawMessageWritesNothingAndSucceeds)
{
    // Type 40 sends no type byte, so without data the stream is empty and there is no part to
    // write; that counts as success.
    CVorelMessageOutcome m(40, nullptr, 0);
    m.SetChannel(Channel(0x41));
    EXPECT_TRUE(m.Send(0, true));
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(VorelPacketTest, SendRefusals)
{
    // Without a channel there is no peer to address, so Send fails before it needs the host.
    CVorelMessageOutcome unbound(5, 1u);
    EXPECT_FALSE(unbound.Send(0, false));

    CVorelChannel* nav = Channel(0x41);
    CVorelMessageOutcome big(5, QByteArray(600, 'a').constData(), 600);
    big.SetChannel(nav);
    EXPECT_FALSE(big.Send(0, false)) << "above the fresh channel's 512 bytes";

    CVorelMessageOutcome m(5, 1u);
    m.SetChannel(nav);
    // One condition is changed at a time, so each refusal has a single cause: first a host that is
    // not ready, then a ready host whose writes fail.
    host.ready = false;
    EXPECT_FALSE(m.Send(0, false));
    host.ready = true;
    host.writesFail = true;
    EXPECT_FALSE(m.Send(0, false));
    // None of the refused messages may stay behind on the channel.
    EXPECT_EQ(nav->OutcomeCount(), 0u);

    // The older format carries a raw (format 3) command as type byte and data.
    host.writesFail = false;
    CVorelChannel* oldNav = Channel(VOREL_OLD_NAVIGATOR);
    oldNav->Touch(false);
    CVorelMessageOutcome raw(40, "ab", 2);
    raw.SetChannel(oldNav);
    EXPECT_TRUE(raw.Send(0, false));
    ASSERT_EQ(host.writes.size(), 1u);
    // The bracket is byte 0x28, which is 40.
    EXPECT_EQ(host.writes[0].mid(12, 3), QByteArray("(ab")) << "type 40, then the data";
}

TEST_F(VorelPacketTest, NewerParseResults)
{
    const QByteArray good = DevicePacket(0x41, 0xC1, 7, 0x80, 0, 0, Hex("0501020304"));
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 1);
    // Only the header is there, with a length field of 4083 (F3 0F). The length is judged before
    // the body arrives; otherwise the parser would answer short and wait for it.
    QByteArray tooLong = good.left(14);
    tooLong[10] = char(4083 & 0xFF);
    tooLong[11] = char(4083 >> 8);
    // Byte 7 holds the acknowledgement field in its low two bits and the echo field above them, so
    // 0x08 is echo 2 and 0x03 is acknowledgement 3.
    QByteArray echoField2 = DevicePacket(0x41, 0xC1, 7, 0x80, 0x08, 0, Hex("05"));
    QByteArray ackField3 = DevicePacket(0x41, 0xC1, 7, 0x80, 0x03, 0, Hex("05"));
    struct Row { const char* name; QByteArray bytes; int result; bool channel; };
    // A packet makes a channel only once address, length and CRC hold. The two field errors are
    // found after that, so they return a type error and still leave a channel.
    const Row rows[] = {
        {"13 bytes", good.left(13), VOREL_SHORT, false},
        {"recipient 0x47", DevicePacket(0x41, 0x47, 7, 0x80, 0, 0, Hex("05")), VOREL_ADDRESS, false},
        {"too long before it has arrived", tooLong, VOREL_TOO_LONG, false},
        {"body not yet in", good.left(good.size() - 1), VOREL_SHORT, false},
        {"bad CRC makes no channel", badCrc, VOREL_CRC, false},
        {"echo field 2", echoField2, VOREL_TYPE, true},
        {"acknowledgement field 3", ackField3, VOREL_TYPE, true},
        {"recipient 0 (any)", DevicePacket(0x41, 0x00, 7, 0x80, 0, 0, Hex("05")), VOREL_OK, true},
        {"good", good, VOREL_OK, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A pool for each row, so a channel found afterwards was made by this packet and not by an
        // earlier row.
        CVorelChannelPool fresh;
        fresh.SetHost(&host);
        CVorelMessageNew parser(fresh);
        EXPECT_EQ(parser.Parse(row.bytes), row.result);
        // With false the call only looks the channel up, so the check does not create what it
        // tests for.
        EXPECT_EQ(fresh.GetChannel(0x41, false) != nullptr, row.channel);
    }
}

TEST_F(VorelPacketTest, OlderParseResults)
{
    // The last argument overrides the length field, which lets a row claim 1025 bytes without
    // carrying them.
    auto packet = [](uint32_t sender, uint32_t recipient, const QByteArray& data, int lengthField = -1) {
        return OldDevicePacket(sender, recipient, data, lengthField);
    };
    const uint32_t own = CVorelMessageOld::OwnAddress;
    QByteArray good = packet(0x0A, own, Hex("0501020304"));
    QByteArray badCrc = good;
    // Offset 13 is the second data byte; the data change while the stored CRC stays.
    badCrc[13] = char(badCrc[13] ^ 0x10);
    QByteArray type16(1, char(16));
    struct Row { const char* name; QByteArray bytes; int result; uint8_t channel; };
    // The last column is the channel the packet should make, 0 for none. The two type 16 rows
    // stand on either side of the minimum of 61 data bytes.
    const Row rows[] = {
        {"13 bytes", good.left(13), VOREL_SHORT, 0},
        {"recipient 0x00FFFFF0", packet(0x0A, 0x00FFFFF0, Hex("05")), VOREL_ADDRESS, 0},
        {"other recipient", packet(0x0A, 0x12345678, Hex("05")), VOREL_FORMAT, 0},
        {"length 1025", packet(0x0A, own, Hex("05"), 1025), VOREL_FORMAT, 0},
        {"body not yet in", good.left(good.size() - 2), VOREL_SHORT, 0},
        {"bad CRC", badCrc, VOREL_CRC, 0},
        {"type 0", packet(0x0A, own, Hex("0001")), VOREL_TYPE, 0},
        {"type 37", packet(0x0A, own, Hex("2501")), VOREL_TYPE, 0},
        {"type 16 with 60 bytes", packet(0x0A, own, type16 + QByteArray(60, 'a')), VOREL_FORMAT, 0},
        {"type 16 with 61 bytes", packet(0x0A, own, type16 + QByteArray(61, 'a')), VOREL_OK, VOREL_OLD_NAVIGATOR},
        {"from the bench", packet(CVorelMessageOld::BenchAddress, own, Hex("0501020304")), VOREL_OK, VOREL_OLD_BENCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CVorelChannelPool fresh;
        fresh.SetHost(&host);
        CVorelMessageOld parser(fresh);
        ASSERT_EQ(parser.Parse(row.bytes), row.result);
        EXPECT_EQ(fresh.ChannelCount(), row.channel ? 1u : 0u);
        if (!row.channel)
            continue;
        CVorelChannel* c = fresh.GetChannel(row.channel, false);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->IsNewFormat());
        auto* income = dynamic_cast<CVorelMessageIncome*>(parser.CurrentMessage());
        ASSERT_NE(income, nullptr);
        EXPECT_EQ(income->LoadPart(&parser), 0);
        // Byte 10 is the low byte of the length, enough for these short packets. It counts the
        // type byte, which is not part of the joined data: 62 gives 61.
        EXPECT_EQ(size_t(income->Data().size()), size_t(row.bytes[10]) - 1);
    }
}

TEST_F(VorelPacketTest, ReceivedFormatsJoinToTheirTypes)
{
    struct Row { uint8_t format; const char* data; int result; uint8_t type; const char* joined; };
    // Format 0 takes the type from its first byte, and format 1 is text that ends at a zero byte.
    // In formats 2 and 4 the lead byte selects the type, and an unlisted one such as 01 or 0A is
    // refused with 2. Format 3 keeps all bytes as type 40, and format 5 is refused.
    const Row rows[] = {
        {0, "200A0B", 0, 0x20, "0A0B"},
        {1, "6869006A", 0, 4, "6869"},
        {2, "000A", 0, 38, "0A"},
        {2, "010A", 2, 0, ""},
        {2, "FF0A", 0, 37, "0A"},
        {3, "0A0B", 0, 40, "0A0B"},
        {4, "010A0B", 0, 42, "0A0B"},
        {4, "090A", 0, 50, "0A"},
        {4, "0A0A", 2, 0, ""},
        {5, "0A0B", 2, 0, ""},
        {0, "10", 3, 16, ""}, // type 16 needs 61 data bytes
    };
    Channel(0x41);
    // Each row takes a new number; under a shared one a row could count as a repeat of the row
    // before.
    uint16_t number = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::asprintf("format %d data %s", row.format, row.data).toStdString());
        CVorelMessageIncome* m = nullptr;
        EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, number++, 0x80, 0, row.format, Hex(row.data)), &m), row.result);
        ASSERT_NE(m, nullptr);
        // A refused message has no settled type or data to compare. Result 3 does: the type is
        // known and only the data are too short.
        if (row.result != 2) {
            EXPECT_EQ(m->Type(), row.type);
            EXPECT_EQ(m->Data(), Hex(row.joined));
        }
    }
}

TEST_F(VorelPacketTest, SentMessageParsesBackToItself)
{
    // What the workbench sends, addressed back to itself, joins to the same message.
    CVorelChannel* nav = Channel(0x41);
    const QByteArray data(300, 'q');
    CVorelMessageOutcome m(42, data.constData(), size_t(data.size()));
    m.SetChannel(nav);
    ASSERT_TRUE(m.Send(0, false));
    int last = -1;
    CVorelMessageIncome* joined = nullptr;
    // Works on a copy of each packet. An acknowledgement would be written into host.writes, the
    // vector this loop walks, so clearing byte 7 also keeps it from growing under the loop.
    for (QByteArray p : host.writes) {
        p[2] = char(0x41);
        p[3] = char(0xC1);
        p[7] = 0; // no acknowledgement wanted back
        // Computed after the header changes, over everything but the two prefix bytes and the CRC
        // itself, which is why 4 is taken off.
        const uint16_t crc = Crc16Swapped(reinterpret_cast<const uint8_t*>(p.constData()) + 2, size_t(p.size()) - 4);
        p[p.size() - 2] = char(crc);
        p[p.size() - 1] = char(crc >> 8);
        last = Receive(p, &joined);
    }
    EXPECT_EQ(last, 0);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->Type(), 42);
    EXPECT_EQ(joined->Data(), data);
}

TEST_F(VorelPacketTest, OutOfOrderPartsAreDeliveredOnceAndRepeatsOnlyAcknowledged)
{
    CVorelChannel* nav = Channel(0x41);
    // Every part but the last has one length (the lead byte counts in part 0).
    const QByteArray a(9, 'a'), b(10, 'b'), c(5, 'c');
    const QByteArray parts[] = {
        DevicePacket(0x41, 0xC1, 9, 0x82, 1, 0, c),
        DevicePacket(0x41, 0xC1, 9, 0x00, 1, 0, QByteArray(1, char(5)) + a),
        DevicePacket(0x41, 0xC1, 9, 0x01, 1, 0, b),
    };
    // The last part comes first, so its arrival alone completes nothing; the message is whole when
    // index 1 fills the gap.
    const int expected[] = {1, 1, 0};
    CVorelMessageIncome* m = nullptr;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Receive(parts[i], &m), expected[i]) << i;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Type(), 5);
    // The parts are joined by index and not by arrival, and the leading type byte 5 is taken off.
    EXPECT_EQ(m->Data(), a + b + c);
    EXPECT_EQ(host.writes.size(), 3u) << "every part acknowledged";
    // Deleting the message does not make the channel forget its number, which is what lets it know
    // the repeats below.
    nav->DeleteIncome(m);

    // The peer missed our acknowledgements and sends it all again.
    host.Reset();
    for (const QByteArray& p : parts)
        EXPECT_EQ(Receive(p), -1);
    EXPECT_EQ(host.writes.size(), 3u);
    // The replies follow the order of arrival, so the first one answers index 2. BuildAck adds the
    // 0x80 itself.
    EXPECT_EQ(host.writes[0], CVorelMessageNew::BuildAck(0x41, 9, 0x02, 0));
    EXPECT_EQ(nav->IncomeCount(), 0u);
}

TEST_F(VorelPacketTest, PartsCutInOtherSizesStartTheMessageAgain)
{
    // After a limits change the sender sends the message again from part 0
    // in new sizes under the same number; parts of the old cut never fill
    // the new one's gaps.
    Channel(0x41);
    // Neighbouring bytes differ and the pattern repeats only after 256, so a part taken from the
    // wrong cut would show in the joined data.
    QByteArray data(300, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 1);
    const QByteArray stream = QByteArray(1, char(12)) + data;
    // Cuts part k out of the 301-byte stream. In sizes of 112 the last index is 2 with 77 bytes,
    // in sizes of 56 it is 5 with 21; mid() shortens the last part by itself.
    const auto part = [&](uint16_t number, int size, int k) {
        const bool last = (k + 1) * size >= stream.size();
        return DevicePacket(0x41, 0xC1, number, uint8_t(k | (last ? 0x80 : 0)), 0, 0, stream.mid(k * size, size));
    };
    struct Row {
        const char* name;
        int oldSize;
        std::vector<int> oldParts;
        int newSize;
        std::vector<int> newParts;
    };
    // Each row gives away the new cut in another way: a different length at an index already held,
    // a last part of 77 bytes against held parts of 56, or a middle part longer than those held.
    const Row rows[] = {
        {"smaller parts", 112, {0, 2}, 56, {0, 1, 2, 3, 4, 5}},
        {"a longer last part", 56, {0, 1}, 112, {2, 0, 1}},
        {"longer parts", 56, {3, 5}, 112, {1, 0, 2}},
    };
    uint16_t number = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++number;
        for (int k : row.oldParts)
            EXPECT_EQ(Receive(part(number, row.oldSize, k)), 1) << "old part " << k;
        CVorelMessageIncome* m = nullptr;
        for (size_t i = 0; i < row.newParts.size(); ++i) {
            // Only the final new part may complete the message; a 0 before it would mean that an
            // old part had filled a gap.
            const bool lastOne = i + 1 == row.newParts.size();
            ASSERT_EQ(Receive(part(number, row.newSize, row.newParts[i]), &m), lastOne ? 0 : 1)
                << "new part " << row.newParts[i];
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Type(), 12);
        EXPECT_EQ(m->Data(), data);
        // Takes the finished message off the channel, as its receiver would.
        m->Channel()->DeleteIncome(m);
    }
}

TEST_F(VorelPacketTest, ANumberReusedWithOtherContentIsANewMessage)
{
    // A navigator restarted by the workbench's own reset numbers from 1 again.
    CVorelChannel* nav = Channel(0x41);
    // Both packets have number 1 and the same type and first value; only the second value differs,
    // 1 against 2, so the number alone cannot tell them apart.
    const QByteArray first = DevicePacket(0x41, 0xC1, 1, 0x80, 1, 0, Hex("05 05000000 01000000"));
    const QByteArray again = DevicePacket(0x41, 0xC1, 1, 0x80, 1, 0, Hex("05 05000000 02000000"));
    CVorelMessageIncome* m = nullptr;
    ASSERT_EQ(Receive(first, &m), 0);
    nav->DeleteIncome(m);
    EXPECT_EQ(Receive(first), -1) << "the same content is a repeat";
    ASSERT_EQ(Receive(again, &m), 0) << "other content under the number is delivered";
    EXPECT_EQ(m->Data(), Hex("05000000 02000000"));
    nav->DeleteIncome(m);
    EXPECT_EQ(Receive(again), -1);
    EXPECT_EQ(host.writes.size(), 4u) << "each acknowledged";

    // A start message is the one that cannot be a repeat: the same bytes
    // under the same number are a navigator that started again.
    const QByteArray start = DevicePacket(0x41, 0xC1, 2, 0x80, 1, 0, Hex("02 05000000 01000000"));
    for (int time = 0; time < 2; ++time) {
        ASSERT_EQ(Receive(start, &m), 0) << "start " << time;
        EXPECT_EQ(m->Type(), 2);
        nav->DeleteIncome(m);
    }
    // This packet was a repeat a few steps above; the start message in between made the channel
    // forget it, so it is delivered once more.
    EXPECT_EQ(Receive(again, &m), 0) << "and what it said before is no guide";
    nav->DeleteIncome(m);
}

// Serves the waiting list the way the data module does: the first alive
// navigator channel gets the message.
class SendingHost : public VorelTestHost {
public:
    CVorelChannelPool* pool = nullptr;
    // Runs inside the parser's call, at the moment the peer's channel turns up, and sends at once.
    // The base version goes first so that its own bookkeeping still takes place.
    void CheckWaitingMessages(int reason) override
    {
        VorelTestHost::CheckWaitingMessages(reason);
        if (CVorelChannel* c = pool->FindByKind(1, true)) {
            CVorelMessageOutcome m(15, 0xAAFFAAFF);
            m.SetChannel(c);
            sent = m.Send(0, false);
        }
    }
    bool sent = false;
};

TEST(VorelPacketOlderFormat, WaitingMessagesToANewPeerGoInTheFormatItSpoke)
{
    SendingHost host;
    CVorelChannelPool pool;
    // Must be set before the first packet is parsed, since the callback uses the pointer without a
    // check.
    host.pool = &pool;
    pool.SetHost(&host);
    CVorelMessageOld parser(pool);
    // A type 1 message from the peer: protocol 1 and version 10000, which is 10 27 00 00 low byte
    // first.
    const QByteArray hello = OldDevicePacket(0x0000000B, CVorelMessageOld::OwnAddress, Hex("01 01000000 10270000"));
    // The waiting message goes out before Parse returns, so the channel must know the peer's
    // format before it tells the host; set later, the format would miss this first message.
    ASSERT_EQ(parser.Parse(hello), VOREL_OK);
    ASSERT_TRUE(host.sent);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].left(2), QByteArray("~~")) << "the older format, as the peer speaks";
}

TEST_F(VorelPacketTest, LastPartBelowAHeldSlotEmptiesItWithOneBox)
{
    Channel(0x41);
    // Parts 3 and 4 are held without the last-part mark, so the message is still open and its size
    // unknown.
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 3, 0x03, 0, 0, Hex("0D0D"))), 1);
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 3, 0x04, 0, 0, Hex("0E0E"))), 1);
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 3, 0x00, 0, 0, Hex("20AA"))), 1);
    CVorelMessageIncome* m = nullptr;
    // Index 1 with the last-part mark says there are two parts, so the held 3 and 4 cannot belong
    // to it. They are emptied with a single report, and the message completes from 0 and 1.
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 3, 0x81, 0, 0, Hex("BB")), &m), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_reportBoxes[0]);
    EXPECT_EQ(g_reports[0], "Last packet part have not lagest index!");
    EXPECT_TRUE(m->Part(3).isEmpty());
    EXPECT_EQ(m->Data(), Hex("AABB"));
}

TEST_F(VorelPacketTest, IncomingTextBeforeAndAfterJoining)
{
    Channel(0x41);
    CVorelMessageIncome* m = nullptr;
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 60, 0x01, 0, 0, Hex("421F")), &m), 1);
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 60, 0x00, 0, 0, Hex("2041")), &m), 1);
    // Until the message is joined the raw parts are shown in index order, lead byte included: 20
    // appears as a space in front. Once joined, 20 is the type and leaves the text.
    EXPECT_EQ(m->ToText(), " AB<0x1f>") << "all parts, control bytes in lower-case hex";
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 60, 0x82, 0, 0, Hex("43")), &m), 0);
    EXPECT_EQ(m->ToText(), "AB<0x1F>C");
}

TEST_F(VorelPacketTest, BoxesGoThroughTheMessagesChannel)
{
    // With the observer taken off, a report goes on to the messages channel, where the scripted
    // responder records the box.
    SetVorelReportObserver(nullptr);
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scopedResponder(responder);
    Channel(0x41);
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 3, 0x03, 0, 0, Hex("0D"))), 1);
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 3, 0x80, 0, 0, Hex("20"))), 0);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, "Last packet part have not lagest index!");
    EXPECT_EQ(responder.boxes[0].caption, "Attention!");
    // The mask leaves only the icon bits, so the button flags do not matter to the check.
    EXPECT_EQ(responder.boxes[0].flags & kestrin::MB_ICONMASK, kestrin::MB_ICONERROR);
}

TEST_F(VorelPacketTest, LoadPartRefusesForeignParsers)
{
    Channel(0x41);
    CVorelMessageNew parser(pool);
    ASSERT_EQ(parser.Parse(DevicePacket(0x41, 0xC1, 1, 0x80, 0, 0, Hex("05"))), VOREL_OK);
    CVorelMessageIncome other;
    other.SetChannel(pool.GetChannel(0x41, false));
    // The message is bound to the right channel, but the parser's current message is another
    // object, so the part is not its own.
    EXPECT_EQ(other.LoadPart(&parser), 2);
    EXPECT_EQ(other.LoadPart(nullptr), 2);
    CVorelMessageIncome unbound;
    EXPECT_EQ(unbound.LoadPart(&parser), 2);
    // Three loads were refused with 2, but only two of them left a report.
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0], "Loading of alien part to packet");
    EXPECT_EQ(g_reports[1], "Loading of data from unknown channel");
}

TEST_F(VorelPacketTest, AcknowledgementsOfDataAndServicePackets)
{
    CVorelChannel* nav = Channel(0x41);
    CVorelMessageOutcome m(12, QByteArray(200, 'z').constData(), 200);
    // Fixed before sending, because acknowledgements find the held message by its number.
    m.SetNumber(5);
    m.SetChannel(nav);
    // Type byte and data make 201 bytes, so there are two parts, and both must be acknowledged
    // before the message is let go.
    ASSERT_TRUE(m.Send(0, false));
    host.Reset();

    // A service reply numbered like the held message acknowledges nothing.
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 5, 0x80, 0x06, 0xFF, {})), -1);
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 5, 0x80, 0x02, 0xFF, Hex("02000000 00"))), -1);
    ASSERT_NE(nav->FindOutcome(5), nullptr);
    EXPECT_FALSE(nav->FindOutcome(5)->IsPartAcked(0));

    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 5, 0x80, 0x02, 0, {})), -1);
    // One of the two parts is still open, so the host is not told yet.
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_ACKED), 0u);
    QByteArray ack1 = DevicePacket(0x41, 0xC1, 5, 0x81, 0x02, 0, {});
    EXPECT_EQ(Receive(ack1), -1);
    EXPECT_EQ(host.events.back(), (VorelEventRecord{VOREL_EVENT_ACKED, 5, false}));
    // Once the last part is acknowledged the message leaves the channel, so the same
    // acknowledgement finds nothing the next time.
    EXPECT_EQ(nav->OutcomeCount(), 0u);
    EXPECT_EQ(Receive(ack1), -1);
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_ACKED), 1u) << "a later acknowledgement is ignored";
}

TEST_F(VorelPacketTest, EchoAndServiceRequestsFromThePeer)
{
    CVorelChannel* nav = Channel(0x41);
    // Channel() resets the host but not the monitor, so anything shown to it so far is dropped
    // here.
    monitor.packets.clear();
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 0x0506, 0x80, 0x05, 0xFF, {})), -1);
    ASSERT_EQ(host.writes.size(), 1u);
    // The reply repeats the request's number, 0x0506 as 06 05, so the peer can match the two.
    EXPECT_EQ(host.writes[0], Hex("AC AC C1 41 06 05 80 06 00 FF 00 00 77 6A"));
    EXPECT_EQ(monitor.packets.size(), 2u) << "the request received and the reply sent";

    // A limits packet asking acknowledgement is acknowledged like any other.
    host.Reset();
    // After the sub-command 01 come two sizes, low byte first: 0x1000 is 4096 for a packet and
    // 0x100 is 256 for a message.
    QByteArray limits = Hex("01 00100000 00010000");
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 44, 0x80, 0x01, 0xFF, limits)), -1);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0], CVorelMessageNew::BuildAck(0x41, 44, 0x80, 0xFF));
    EXPECT_EQ(nav->MaxPacketSize(), 4096u);
    EXPECT_EQ(nav->MaxMessageSize(), 256u);

    // A limits packet too short to hold both sizes changes nothing.
    EXPECT_EQ(Receive(DevicePacket(0x41, 0xC1, 45, 0x80, 0, 0xFF, Hex("01 0001"))), -1);
    EXPECT_EQ(nav->MaxPacketSize(), 4096u);
}

} // namespace
