// Channels and the channel pool on virtual time: creation events, repeats,
// drops, silence, keep-alives, ageing, tuning and the link going away.

#include "link/NeighbourServices.h"
#include "link/VorelChannel.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"
#include "tests/link/VorelTestHost.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Set as the report observer while a fixture test runs, so reports go nowhere; TearDown removes
// it.
void Quiet(const QString&, bool) {}

// Service packets such as keep-alives carry 0xFF at offset 9. The packet must have at least ten
// bytes.
bool IsService(const QByteArray& p) { return uint8_t(p[9]) == 0xFF; }

class VorelChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetVorelReportObserver(&Quiet);
        pool.SetHost(&host);
    }
    void TearDown() override
    {
        // The mode is global state, so it is put back for the next test.
        SetNavigatorMode(NAVIGATOR_NONE);
        SetVorelReportObserver(nullptr);
    }
    // Creates the channel of address 0x41 and then clears the host's records, so a test sees only
    // the writes and events that come after the creation.
    CVorelChannel* Navigator()
    {
        CVorelChannel* c = pool.GetChannel(0x41, true);
        host.Reset();
        return c;
    }
    // Advances virtual time in pool steps until `ms` have passed.
    void Run(uint32_t ms)
    {
        // A time that is not a multiple of StepMs is rounded up to a whole step.
        for (uint32_t t = 0; t < ms; t += CVorelChannelPool::StepMs) {
            clock.advance(CVorelChannelPool::StepMs);
            pool.OnTimer();
        }
    }
    // Keeps the order of sending and leaves out service packets, so keep-alives that fall due do
    // not disturb the counts.
    std::vector<QByteArray> DataWrites() const
    {
        std::vector<QByteArray> out;
        for (const auto& w : host.writes)
            if (!IsService(w))
                out.push_back(w);
        return out;
    }
    // Parsing alone is enough for acknowledgements, peer limits and the sign of life. The data of
    // a part is taken only by a later LoadPart.
    void Hear(const QByteArray& packet)
    {
        CVorelMessageNew parser(pool);
        ASSERT_EQ(parser.Parse(packet), VOREL_OK);
    }

    // The pool is declared last and so destroyed first, while the host and the virtual clock it
    // uses still exist.
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    VorelTestHost host;
    CVorelChannelPool pool;
};

TEST_F(VorelChannelTest, CreationRaisesEventsAndServesTheWaitingList)
{
    EXPECT_FALSE(pool.IsTimerEnabled());
    pool.GetChannel(0x81, true);
    EXPECT_TRUE(pool.IsTimerEnabled());
    // The last field is the bench flag, which is true for 0x81 and false for 0x41.
    const std::vector<VorelEventRecord> expected = {{VOREL_EVENT_CREATED, 0x81, true}, {VOREL_EVENT_ALIVE, 0x81, true}};
    EXPECT_EQ(host.events, expected);
    EXPECT_EQ(host.waitingReasons, std::vector<int>{3});
    // The second argument says whether a missing channel is created; with false an unknown address
    // such as 0x42 gives null.
    EXPECT_EQ(pool.GetChannel(0x81, true), pool.GetChannel(0x81, false)) << "one channel per address";
    EXPECT_EQ(host.events.size(), 2u);
    EXPECT_EQ(pool.GetChannel(0x42, false), nullptr);

    // During the baud-rate search a new peer is created but not announced alive.
    host.Reset();
    host.autoBaud = true;
    pool.GetChannel(0x41, true);
    EXPECT_EQ(host.events, (std::vector<VorelEventRecord>{{VOREL_EVENT_CREATED, 0x41, false}}));
    EXPECT_EQ(host.waitingReasons, std::vector<int>{3});
}

TEST_F(VorelChannelTest, FindByKind)
{
    pool.GetChannel(0x81, true);
    CVorelChannel* nav = pool.GetChannel(0x41, true);
    CVorelChannel* nav2 = pool.GetChannel(0x42, true);
    EXPECT_EQ(pool.FindByKind(1, true), nav);
    EXPECT_EQ(pool.FindByKind(3, false), nullptr);
    // 5001 ms is just past the 5000 ms of silence allowed. The second channel is touched and stays
    // alive, so the search for a live one passes over the first, while the search without that
    // condition still returns it.
    clock.advance(5001);
    nav2->Touch(true);
    pool.OnTimer();
    EXPECT_FALSE(nav->IsAlive());
    EXPECT_EQ(pool.FindByKind(1, true), nav2);
    EXPECT_EQ(pool.FindByKind(1, false), nav);
}

TEST_F(VorelChannelTest, UnacknowledgedMessageRepeatsFrom2000AndDropsAfter5000)
{
    CVorelChannel* nav = Navigator();
    CVorelMessageOutcome m(12, "abc", 3);
    m.SetChannel(nav);
    ASSERT_TRUE(m.Send(0, false));
    // Kept to show below that a repeat is the same packet byte for byte.
    const QByteArray sent = host.writes.at(0);
    host.Reset();

    // Keep the peer talking so that only the message's own timing shows.
    auto step = [&] {
        clock.advance(CVorelChannelPool::StepMs);
        nav->Touch(true);
        pool.OnTimer();
    };
    // Nine steps, up to an age of 1800 ms, bring no repeat.
    for (int t = 200; t < 2000; t += 200)
        step();
    EXPECT_TRUE(DataWrites().empty());
    int repeats = 0;
    // From 2000 to 5000 ms each tick repeats the message: (5000 - 2000) / 200 + 1 = 16 times.
    for (int t = 2000; t <= 5000; t += 200) {
        host.Reset();
        step();
        SCOPED_TRACE(t);
        ASSERT_EQ(DataWrites().size(), 1u);
        EXPECT_EQ(DataWrites()[0], sent);
        ++repeats;
    }
    EXPECT_EQ(repeats, 16);
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_DROPPED), 0u);
    host.Reset();
    // At 5200 ms the message is over the limit and is dropped without another write.
    step();
    EXPECT_TRUE(DataWrites().empty());
    EXPECT_EQ(host.events, (std::vector<VorelEventRecord>{{VOREL_EVENT_DROPPED, m.Number(), false}}));
    EXPECT_EQ(nav->OutcomeCount(), 0u);
}

TEST_F(VorelChannelTest, RepeatsOnlyTheUnacknowledgedParts)
{
    CVorelChannel* nav = Navigator();
    // The 250 bytes go out in three packets at the fresh limits, as parts 0, 1 and 2.
    CVorelMessageOutcome m(12, QByteArray(250, 'p').constData(), 250);
    m.SetChannel(nav);
    ASSERT_TRUE(m.Send(0, false));
    ASSERT_EQ(host.writes.size(), 3u);
    const QByteArray part1 = host.writes[1];
    // The low bits of the part byte name the part, so these two acknowledge parts 0 and 2 and
    // leave part 1 open.
    Hear(DevicePacket(0x41, 0xC1, m.Number(), 0x80, 0x02, 0, {}));
    Hear(DevicePacket(0x41, 0xC1, m.Number(), 0x82, 0x02, 0, {}));
    host.Reset();
    clock.advance(1900);
    pool.OnTimer();
    EXPECT_TRUE(DataWrites().empty()) << "an acknowledged part renews the time stamp";
    // Now 2100 ms have passed since the acknowledgements, beyond the 2000 ms after which a repeat
    // is due, and only the open part goes out.
    clock.advance(200);
    pool.OnTimer();
    ASSERT_EQ(DataWrites().size(), 1u);
    EXPECT_EQ(DataWrites()[0], part1);
}

TEST_F(VorelChannelTest, AcknowledgementsOfPartsNotAwaitedKeepNoMessageWaiting)
{
    struct Row {
        const char* name;
        int length;       // of the message's data
        uint8_t acked;    // the part byte the navigator keeps acknowledging
    };
    // The 3-byte message has a single part, so part 3 does not exist. In the other row the first
    // acknowledgement of part 0 counts and the later ones are repeats. Neither kind may renew the
    // message's time stamp, or it would be held for as long as the peer keeps sending them.
    const Row rows[] = {
        {"a part never sent", 3, 0x83},
        {"a part taken already", 250, 0x00},
    };
    CVorelChannel* nav = Navigator();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CVorelMessageOutcome m(12, QByteArray(row.length, 'm').constData(), size_t(row.length));
        m.SetChannel(nav);
        ASSERT_TRUE(m.Send(0, false));
        host.Reset();
        // The 20000 ms bound ends the loop even if the message is never dropped.
        for (int t = 0; t < 20000 && host.CountEvents(VOREL_EVENT_DROPPED) == 0; t += CVorelChannelPool::StepMs) {
            // A packet every 1000 ms also keeps the peer from being lost, so the drop comes from
            // the message's own age.
            if (t % 1000 == 0)
                Hear(DevicePacket(0x41, 0xC1, m.Number(), row.acked, 0x02, 0, {}));
            clock.advance(CVorelChannelPool::StepMs);
            pool.OnTimer();
        }
        EXPECT_FALSE(DataWrites().empty()) << "repeated";
        EXPECT_EQ(host.CountEvents(VOREL_EVENT_DROPPED), 1u) << "and given up";
        EXPECT_EQ(host.CountEvents(VOREL_EVENT_ACKED), 0u);
        EXPECT_EQ(nav->OutcomeCount(), 0u);
    }
}

TEST_F(VorelChannelTest, FailedRepeatDropsTheMessage)
{
    CVorelChannel* nav = Navigator();
    CVorelMessageOutcome m(12, "abc", 3);
    m.SetChannel(nav);
    ASSERT_TRUE(m.Send(0, false));
    // The first repeat falls due at 2000 ms and its write fails; the message is dropped then,
    // without waiting for 5000 ms.
    host.writesFail = true;
    clock.advance(2000);
    nav->Touch(true);
    pool.OnTimer();
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_DROPPED), 1u);
    EXPECT_EQ(nav->OutcomeCount(), 0u);
}

TEST_F(VorelChannelTest, SilentPeerIsLostAfter5000ExceptDuringTheSdRamTest)
{
    CVorelChannel* nav = Navigator();
    Run(5000);
    EXPECT_TRUE(nav->IsAlive()) << "exactly 5000 ms is not yet silence";
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_ALIVE), 0u);
    // One more step makes 5200 ms, and the loss is noticed on that tick.
    Run(200);
    EXPECT_FALSE(nav->IsAlive());
    EXPECT_EQ(host.events, (std::vector<VorelEventRecord>{{VOREL_EVENT_ALIVE, 0x41, false}}));

    host.Reset();
    Hear(DevicePacket(0x41, 0xC1, 1, 0x80, 0, 0, Hex("05")));
    EXPECT_TRUE(nav->IsAlive());
    // The same record as for the loss: false is the bench flag, not the state, so a handler has to
    // ask the channel whether it is alive.
    EXPECT_EQ(host.events, (std::vector<VorelEventRecord>{{VOREL_EVENT_ALIVE, 0x41, false}}));

    host.Reset();
    SetNavigatorMode(NAVIGATOR_SDRAM_TEST);
    Run(6000);
    EXPECT_TRUE(nav->IsAlive());
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_ALIVE), 0u);
    // The silence is already longer than 5000 ms, so the first tick outside the SDRAM test
    // declares the peer lost.
    SetNavigatorMode(NAVIGATOR_TEST);
    Run(200);
    EXPECT_FALSE(nav->IsAlive());
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_ALIVE), 1u);
}

TEST_F(VorelChannelTest, KeepAlivesEvery2000)
{
    Navigator();
    host.stateWord = 0x40;
    std::vector<uint32_t> times;
    uint32_t elapsed = 0;
    // 35 steps make 7000 ms, room for three rounds. The peer is silent throughout, and the round
    // at 6000 ms still goes out after it counts as lost.
    for (int i = 0; i < 35; ++i) {
        const size_t before = host.writes.size();
        clock.advance(CVorelChannelPool::StepMs);
        elapsed += CVorelChannelPool::StepMs;
        pool.OnTimer();
        if (host.writes.size() == before)
            continue;
        times.push_back(elapsed);
        ASSERT_EQ(host.writes.size() - before, 3u);
        const QByteArray& echo = host.writes[before];
        const QByteArray& limits = host.writes[before + 1];
        const QByteArray& state = host.writes[before + 2];
        // The three packets carry consecutive numbers at offset 4. The first is read from the
        // packet itself, so the test does not depend on where the numbering starts.
        EXPECT_EQ(echo, CVorelMessageNew::BuildService(0, 0, false, uint8_t(echo[4])));
        EXPECT_EQ(limits, CVorelMessageNew::BuildService(1, 0, false, uint8_t(echo[4]) + 1));
        EXPECT_EQ(state, CVorelMessageNew::BuildService(2, 0, false, uint8_t(echo[4]) + 2, 0x40));
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{2000, 4000, 6000}));
}

TEST_F(VorelChannelTest, PartialIncomingMessagesOutliveTheSendersRepeats)
{
    CVorelChannel* nav = Navigator();
    // Part byte 0x00 lacks the top bit that marks a last part, so the message stays incomplete.
    Hear(DevicePacket(0x41, 0xC1, 8, 0x00, 0, 0, Hex("05")));
    EXPECT_EQ(nav->IncomeCount(), 1u);
    // It is kept at 5199 ms and freed at 5200, one step beyond the 5000 ms for which a sender
    // repeats.
    clock.advance(5199);
    pool.OnTimer();
    EXPECT_EQ(nav->IncomeCount(), 1u);
    clock.advance(1);
    pool.OnTimer();
    EXPECT_EQ(nav->IncomeCount(), 0u);
    EXPECT_EQ(host.CountEvents(62) + host.CountEvents(63), 0u) << "freed without an event";
}

TEST_F(VorelChannelTest, CompletedNumbersAreRememberedFor5000)
{
    CVorelChannel* nav = Navigator();
    nav->NoteCompleted(77);
    EXPECT_TRUE(nav->RecentlyCompleted(77));
    EXPECT_FALSE(nav->RecentlyCompleted(78));
    // As with silence, exactly 5000 ms is still inside the limit; the next step is outside.
    Run(5000);
    EXPECT_TRUE(nav->RecentlyCompleted(77));
    Run(200);
    EXPECT_FALSE(nav->RecentlyCompleted(77));
    // The same number later is a new message again.
    nav->Touch(true);
    CVorelMessageNew parser(pool);
    ASSERT_EQ(parser.Parse(DevicePacket(0x41, 0xC1, 77, 0x80, 0, 0, Hex("05"))), VOREL_OK);
    // A current message shows that the number was accepted as new.
    EXPECT_NE(parser.CurrentMessage(), nullptr);
}

TEST_F(VorelChannelTest, IncompleteMessagesAreBoundedByCountAndBytes)
{
    // A peer that keeps many numbers alive with one part each.
    CVorelChannel* nav = Navigator();
    for (uint16_t number = 0; number < 300; ++number) {
        // One millisecond apart, so the messages have a clear order of age, and 300 ms in all is
        // too short for ageing to free any.
        clock.advance(1);
        CVorelMessageNew parser(pool);
        ASSERT_EQ(parser.Parse(DevicePacket(0x41, 0xC1, number, 0x00, 0, 0, QByteArray(8, 'p'))), VOREL_OK);
        // LoadPart returns 1 while parts are missing and 0 once the message is complete.
        ASSERT_EQ(static_cast<CVorelMessageIncome*>(parser.CurrentMessage())->LoadPart(&parser), 1);
    }
    EXPECT_EQ(nav->IncomeCount(), CVorelChannel::MaxIncompleteMessages);
    // The newest stayed: its last part completes it.
    CVorelMessageNew parser(pool);
    // Part byte 0x81 is part 1 with the last-part bit.
    ASSERT_EQ(parser.Parse(DevicePacket(0x41, 0xC1, 299, 0x81, 0, 0, QByteArray(3, 'q'))), VOREL_OK);
    EXPECT_EQ(static_cast<CVorelMessageIncome*>(parser.CurrentMessage())->LoadPart(&parser), 0);

    // And one with big parts of many numbers.
    CVorelChannel* bench = pool.GetChannel(0x82, true);
    const QByteArray big(4080, 'b');
    for (uint16_t number = 0; number < 10; ++number) {
        // The part numbers run from 0 to 109 without the last-part bit, so no message completes.
        // Ten messages of 110 * 4080 = 448800 bytes would come to 4488000.
        for (uint8_t k = 0; k < 110; ++k) {
            CVorelMessageNew p(pool);
            ASSERT_EQ(p.Parse(DevicePacket(0x82, 0xC1, number, k, 0, 0, big)), VOREL_OK);
            static_cast<CVorelMessageIncome*>(p.CurrentMessage())->LoadPart(&p);
        }
    }
    EXPECT_LE(bench->IncomeBytes(), CVorelChannel::MaxIncompleteBytes);
    // Whole messages are discarded, so the total may fall below the limit, but by no more than one
    // message of 448800 bytes.
    EXPECT_GE(bench->IncomeBytes(), CVorelChannel::MaxIncompleteBytes - 110 * big.size());
}

TEST_F(VorelChannelTest, CompletedNumbersAreForgottenOldestFirst)
{
    CVorelChannel* nav = Navigator();
    for (uint16_t number = 0; number < 50; ++number) {
        nav->NoteCompleted(number);
        // Number n is noted at 200 * n ms and the loop ends at 10000 ms. So 24 is 5200 ms old and
        // 26 is 4800; 25 sits exactly on the limit and is not checked. No tick runs inside the
        // loop, so the one after it has to remove the whole expired half.
        clock.advance(200);
    }
    // 10000 ms of numbers: the first half is older than 5000 ms.
    pool.OnTimer();
    EXPECT_FALSE(nav->RecentlyCompleted(0));
    EXPECT_FALSE(nav->RecentlyCompleted(24));
    EXPECT_TRUE(nav->RecentlyCompleted(26));
    EXPECT_TRUE(nav->RecentlyCompleted(49));
    EXPECT_LE(nav->CompletedCount(), 26u);
    Run(5200);
    EXPECT_EQ(nav->CompletedCount(), 0u);
}

TEST_F(VorelChannelTest, TuningToThePeersLimits)
{
    CVorelChannel* nav = Navigator();
    CVorelMessageOutcome m(12, QByteArray(150, 't').constData(), 150);
    m.SetChannel(nav);
    ASSERT_TRUE(m.Send(0, false));
    host.Reset();

    nav->Tune(512, 128);
    EXPECT_TRUE(host.writes.empty()) << "the fresh limits change nothing";

    nav->Tune(0xFFFFFFFF, 4096);
    EXPECT_EQ(nav->MaxPacketSize(), 4096u);
    // 522240 is 128 parts of 4080 bytes, the ceiling that the packet size puts on the message
    // size.
    EXPECT_EQ(nav->MaxMessageSize(), 522240u);
    EXPECT_EQ(nav->CurrentPartDataSize(), 4080u);
    ASSERT_EQ(host.writes.size(), 1u) << "the held message goes again, now in one part";
    // 0x80 is part 0 with the last-part bit: the message is cut anew for the larger packets but
    // keeps its number.
    EXPECT_EQ(uint8_t(host.writes[0][6]), 0x80);
    ASSERT_NE(nav->FindOutcome(m.Number()), nullptr);

    host.Reset();
    nav->Tune(100, 4096);
    EXPECT_EQ(nav->MaxMessageSize(), 100u);
    EXPECT_TRUE(host.writes.empty()) << "151 bytes no longer fit: dropped";
    EXPECT_EQ(nav->OutcomeCount(), 0u);
    EXPECT_EQ(host.events, (std::vector<VorelEventRecord>{{VOREL_EVENT_DROPPED, m.Number(), false}}))
        << "its sender hears that it was dropped";
    host.Reset();

    struct Row { uint32_t message; uint32_t packet; uint32_t wantMessage; uint32_t wantPacket; };
    // Values are pulled into range: a packet size stays between 22 and 4096, a message size is at
    // least 1. With packets of 22 a part holds 8 bytes, so 128 parts cap the message at 1024.
    const Row rows[] = {
        {0, 10, 1, 22},         // no room for part data below 22, no message below 1
        {1000, 21, 1000, 22},
        {0xFFFFFFFF, 22, 1024, 22},
        {5000, 9000, 5000, 4096},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.packet);
        nav->Tune(row.message, row.packet);
        EXPECT_EQ(nav->MaxMessageSize(), row.wantMessage);
        EXPECT_EQ(nav->MaxPacketSize(), row.wantPacket);
        EXPECT_GE(nav->CurrentPartDataSize(), 8u);
    }
}

TEST_F(VorelChannelTest, ClampedLimitsStillLetASendEnd)
{
    CVorelChannel* nav = Navigator();
    // The peer's own service packet asks for a packet size of 5 and a message size of 0, both
    // little-endian; they are raised to 22 and 1.
    Hear(DevicePacket(0x41, 0xC1, 3, 0x80, 0, 0xFF, Hex("01 05000000 00000000")));
    EXPECT_EQ(nav->MaxPacketSize(), 22u);
    EXPECT_EQ(nav->MaxMessageSize(), 1u);
    host.Reset();
    // A message takes one byte more than its data, so an empty one just fits the limit of 1 and
    // one byte of data is already too much.
    CVorelMessageOutcome small(9, nullptr, 0);
    small.SetChannel(nav);
    EXPECT_TRUE(small.Send(0, false));
    EXPECT_EQ(host.writes.size(), 1u);
    CVorelMessageOutcome big(9, "x", 1);
    big.SetChannel(nav);
    EXPECT_FALSE(big.Send(0, false));
}

TEST_F(VorelChannelTest, LinkGoingAwayFreesEverythingWithoutDrops)
{
    CVorelChannel* nav = Navigator();
    CVorelMessageOutcome m(12, "abc", 3);
    m.SetChannel(nav);
    ASSERT_TRUE(m.Send(0, false));
    host.Reset();
    // The next tick finds the link not ready and clears the pool, which also stops the timer.
    host.ready = false;
    clock.advance(200);
    pool.OnTimer();
    EXPECT_EQ(host.CountEvents(VOREL_EVENT_DROPPED), 0u);
    EXPECT_EQ(pool.ChannelCount(), 0u);
    EXPECT_FALSE(pool.IsTimerEnabled());
    EXPECT_FALSE(m.Send(0, false));
    host.ready = true;
    pool.GetChannel(0x41, true);
    // The message was bound to the channel object, not to the address, so a new channel at 0x41
    // does not take it over.
    EXPECT_EQ(m.Channel(), nullptr) << "a message bound to a gone channel sees none";
}

// A handler that clears the pool in the middle of a parse leaves the parse
// and its message intact.
class ClearingHost : public VorelTestHost {
public:
    // Must be set before the first channel is created, because that raises the event which uses
    // it.
    CVorelChannelPool* pool = nullptr;
    void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) override
    {
        // The base class records the event first, so it is kept even though the pool is then
        // cleared.
        VorelTestHost::RaiseEvent(code, parameter, bench);
        if (code == VOREL_EVENT_ALIVE)
            pool->Clear();
    }
};

TEST(VorelChannelPoolClear, ClearFromAnEventHandlerDuringParse)
{
    ClearingHost host;
    CVorelChannelPool pool;
    host.pool = &pool;
    pool.SetHost(&host);
    CVorelMessageNew parser(pool);
    // The address is unknown, so Parse creates its channel, and the alive event raised by that
    // clears the pool before Parse returns.
    ASSERT_EQ(parser.Parse(DevicePacket(0x41, 0xC1, 1, 0x80, 0, 0, Hex("2001"))), VOREL_OK);
    EXPECT_EQ(pool.ChannelCount(), 0u);
    auto* m = dynamic_cast<CVorelMessageIncome*>(parser.CurrentMessage());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->LoadPart(&parser), 0);
    // The payload is 20 01; its first byte does not belong to the data.
    EXPECT_EQ(m->Data(), Hex("01"));
}

} // namespace

namespace {

TEST(VorelChannelPoolTimer, AQtTimerOf200msRunsWhileChannelsExist)
{
    int argc = 1;
    char name[] = "vorel_channel_test";
    char* argv[] = {name, nullptr};
    // The other tests tick the pool by hand. Here the real timer is wanted, which needs an
    // application and is looked up among its children.
    QCoreApplication app(argc, argv);
    VorelTestHost host;
    CVorelChannelPool pool;
    pool.SetHost(&host);
    EXPECT_TRUE(app.findChildren<QTimer*>().isEmpty());
    pool.GetChannel(0x41, true);
    const QList<QTimer*> timers = app.findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    EXPECT_TRUE(timers[0]->isActive());
    EXPECT_EQ(timers[0]->interval(), 200);
    pool.Clear();
    // Clear stops the timer but does not delete it, so the pointer taken before can still be used.
    EXPECT_FALSE(timers[0]->isActive());
}

} // namespace
