/*
 * Exercises the sending side of the link: whether a message goes out at once, waits or is refused,
 * and what becomes of waiting messages when the port, the navigator or the baud-rate search fails.
 * A test typically sends through SendVorelMessage, lets a greeting make the navigator known, and
 * compares the bytes written to the in-process line with the recorded events. A waiting message
 * ends as EV_WAITING_SENT or EV_WAITING_DROPPED, seen in the recorder after Deliver. Further tests
 * cover the reset, through the bench or by a DTR pulse, and failed writes.
 */
#include "DataTestSupport.h"
#include "VorelTestHost.h"
#include "link/LineSignals.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Fixture with helpers for the greeting, the port settings and a recognisable block. In the send
// flags used below, 0x100, 0x200 and 0x300 choose wait kind 1, 2 or 3, 0x08 lets the send open the
// port, 0x02 suppresses the status text and 0x01 asks for the bench.
class DataSendTest : public DataFixture {
public:
    // A one-part message from the navigator's address that requests no acknowledgement; hearing it
    // makes the navigator's channel live.
    QByteArray NavHello() { return DevicePacket(0x41, 0xC1, 1, 0x80, 0, 0, QByteArray("\x05\x01\x02\x03\x04", 5)); }
    // The port the link opens by itself is the loop line.
    void FixedPort()
    {
        // With the automatic choice of port off, the link takes the port named in ComPort.
        data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoPort"), false);
        data->Settings()->WriteString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("ComPort"), QStringLiteral("loop"));
    }
    // Keeps the low 16 bits of each event parameter, which hold the message number; the upper bits
    // can carry flags and would spoil a comparison of numbers.
    std::vector<uint16_t> Numbers(uint8_t event) const
    {
        std::vector<uint16_t> out;
        for (uint32_t p : recorder.Parameters(event))
            out.push_back(uint16_t(p));
        return out;
    }
    // A settings block as parameter writes send it, with bytes found nowhere else.
    static QByteArray BlockBytes() { return QByteArray("\x5A\xA5\x3C\xC3", 4); }
    static CVorelMessageOutcome Block() { return CVorelMessageOutcome(3, 0, BlockBytes().constData(), 4); }
};

TEST_F(DataSendTest, APulledCableEndsWhatWaitsAndNothingGoesToTheNextNavigator)
{
    FixedPort();
    OpenLine();
    CVorelMessageOutcome request(15, 1);
    CVorelMessageOutcome block = Block();
    // No navigator has spoken yet, so both messages wait, the first as kind 1 and the second as
    // kind 2.
    ASSERT_EQ(data->SendVorelMessage(request, 0, 0x100), SEND_QUEUED);
    ASSERT_EQ(data->SendVorelMessage(block, 0, 0x212), SEND_QUEUED);
    // Set before the hang-up, so that the reconnection cannot bring the port back during the ten
    // seconds that follow.
    line->setOpenFails(true);
    line->hangUp();
    RunFor(10000);
    Deliver();
    // Both are dropped, in the order they were queued, although kind 2 has no five-second limit of
    // its own.
    EXPECT_EQ(Numbers(EV_WAITING_DROPPED), (std::vector<uint16_t>{request.Number(), block.Number()}));
    EXPECT_EQ(data->WaitingCount(), 0u);

    // The port is back and a navigator speaks: nothing of the old link is written to it.
    line->setOpenFails(false);
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    line->inject(NavHello());
    RunFor(3000);
    Deliver();
    EXPECT_TRUE(recorder.Parameters(EV_WAITING_SENT).empty());
    EXPECT_FALSE(line->takeWritten().contains(BlockBytes()));
}

TEST_F(DataSendTest, AMessageThatOpensThePortJustAfterACablePullGoesToNoOtherNavigator)
{
    // A write built from the old navigator's values, sent before the
    // reconnection has noticed that its line closed itself.
    struct Row {
        const char* name;
        uint32_t flags;
    };
    // Both rows contain 0x08, so the send itself may open the port: 0x108 waits as kind 1, and
    // 0x21A is 0x200 + 0x10 + 0x08 + 0x02 and waits as kind 2.
    const Row rows[] = {{"wait for the link, 5 s", 0x108}, {"wait until the link fails", 0x21A}};
    FixedPort();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.got.clear();
        OpenLine();
        line->inject(NavHello());
        ASSERT_NE(CVorelChannelPool::Global().FindByKind(1, true), nullptr);
        // No time passes between the hang-up and the send, so no timer has had a chance to run.
        line->hangUp();
        CVorelMessageOutcome block = Block();
        const int result = data->SendVorelMessage(block, 0, row.flags);

        // Another navigator answers on the port the link opens next.
        RunFor(100);
        ASSERT_TRUE(line->isOpen());
        // Empties what was written while the port was being reopened; the check below looks at
        // what follows the new greeting.
        line->takeWritten();
        line->inject(NavHello());
        RunFor(3000);
        EXPECT_FALSE(line->takeWritten().contains(BlockBytes()));
        Deliver();
        EXPECT_TRUE(Numbers(EV_WAITING_SENT).empty());
        const std::vector<uint16_t> dropped = Numbers(EV_WAITING_DROPPED);
        // Two outcomes are accepted: a refusal through the return value, or a queued message whose
        // number later appears in a dropped event. With neither, the sender would go on waiting
        // for news of the block.
        EXPECT_TRUE(result == SEND_REFUSED
                    || std::find(dropped.begin(), dropped.end(), block.Number()) != dropped.end())
            << "the sender is told it did not go";
        data->Disconnect(false);
        // The pool is global, so a live channel from this row would let the next one start with a
        // navigator already known.
        CVorelChannelPool::Global().Clear();
    }
}

// A window told of the closed port shows a box; in the box's event loop the
// automatic connect opens the port again.
struct ConnectWhenTheNavigatorIsGone {
    TData* data = nullptr;
    int closings = 0;
    bool connected = false;
    void On(CVorelMessage* m)
    {
        // Each port-closed event is counted, but only the first one connects; a second closing
        // would show in the count without opening the port again.
        if (m->Type() == EV_PORT_CLOSED && ++closings == 1)
            connected = data->Connect(0, LINK_BINARY);
    }
};

TEST_F(DataSendTest, APortOpenedWhileItsClosingIsToldKeepsItsLink)
{
    FixedPort();
    OpenLine();
    line->inject(NavHello());
    Deliver();
    ConnectWhenTheNavigatorIsGone window{data.get()};
    const TVorelMessageEvent handler(&window, &ConnectWhenTheNavigatorIsGone::On);
    data->AddMessageHandler(handler);
    // The handler is removed straight after this call with no event loop in between, so the closed
    // event is told from inside Disconnect. Connect therefore runs in the middle of it, and the
    // remaining steps of Disconnect must not close the new port, reset its mode or stop its
    // search.
    data->Disconnect(true);
    data->RemoveMessageHandler(handler);
    ASSERT_TRUE(window.connected);
    EXPECT_EQ(window.closings, 1) << "one port closed";
    EXPECT_TRUE(line->isOpen());
    EXPECT_EQ(data->LinkMode, LINK_BINARY);
    ASSERT_TRUE(data->AutoBaudTimer.isActive()) << "the link is being sought";
    RunFor(2000);
    line->inject(NavHello());
    EXPECT_TRUE(data->IsLinkReady());
}

TEST_F(DataSendTest, AMessageQueuedWhileTheNavigatorRebootsGoesWhenItIsBack)
{
    OpenLine();
    for (uint32_t flags : {0x212u, 0x100u}) {
        SCOPED_TRACE(flags);
        recorder.got.clear();
        line->inject(NavHello());
        // Six seconds of silence are enough for the channel to be lost while the port stays open.
        RunFor(6000);
        ASSERT_EQ(CVorelChannelPool::Global().FindByKind(1, true), nullptr) << "the channel is lost";
        CVorelMessageOutcome block = Block();
        ASSERT_EQ(data->SendVorelMessage(block, 0, flags), SEND_QUEUED);
        // One second is well within the five-second limit of wait kind 1, so the message sent with
        // 0x100 is still waiting when the greeting comes.
        RunFor(1000);
        line->takeWritten();
        // The greeting releases the waiting block; the output was emptied just before, so the
        // block's bytes can only have been written from here on.
        line->inject(NavHello());
        Deliver();
        EXPECT_EQ(Numbers(EV_WAITING_SENT), std::vector<uint16_t>{block.Number()});
        EXPECT_TRUE(line->takeWritten().contains(BlockBytes()));
        EXPECT_EQ(data->WaitingCount(), 0u);
        Deliver();
        EXPECT_TRUE(recorder.Parameters(EV_WAITING_DROPPED).empty());
    }
}

TEST_F(DataSendTest, AStartOnAPortThatRefusesEveryWriteEndsAsAnUnansweredSearch)
{
    struct Row {
        const char* name;
        bool autoBaud; // off: one fixed rate, probed again at every tick
    };
    const Row rows[] = {{"every rate tried", true}, {"a fixed rate", false}};
    FixedPort();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoBaud"), row.autoBaud);
        recorder.got.clear();
        statusTexts.clear();
        // The previous row left the writes failing; the port must work again for the search to
        // start.
        line->setWriteFails(false);
        CVorelMessageOutcome request(15, 1);
        ASSERT_EQ(data->SendVorelMessage(request, 0, 0x108), SEND_QUEUED);
        ASSERT_TRUE(data->AutoBaudTimer.isActive());
        // Writes begin to fail after the send has opened the port and started the search, so the
        // failure strikes a search already under way.
        line->setWriteFails(true);
        RunFor(30000);
        const std::vector<uint32_t> errors = recorder.Parameters(EV_LINK_ERROR);
        // Parameter 3 marks the search as given up. Other link errors may occur beside it, but a
        // search that kept starting over would report this one again.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), 3u), 1) << "given up once";
        EXPECT_FALSE(data->AutoBaudTimer.isActive());
        EXPECT_FALSE(line->isOpen());
        EXPECT_NE(std::find(statusTexts.begin(), statusTexts.end(),
                            QStringLiteral("Impossible to select baud rate. May be, Navigator is off or no connection")),
                  statusTexts.end());
        Deliver();
        // The end of the search also releases the message that opened the port, so its sender is
        // told.
        EXPECT_EQ(Numbers(EV_WAITING_DROPPED), std::vector<uint16_t>{request.Number()});
    }
}

TEST_F(DataSendTest, ANavigatorBehindABenchOfTheOlderFormatIsReset)
{
    FixedPort();
    OpenLine();
    // The bench is heard in the older format, and from then on the reset command is written in
    // that format too. The blanks in the string only group the digits, as fromHex skips them.
    line->inject(OldDevicePacket(CVorelMessageOld::BenchAddress, CVorelMessageOld::OwnAddress,
                                 QByteArray::fromHex("01 01000000 10270000")));
    ASSERT_TRUE(data->IsBenchConnected(false));
    line->takeWritten();
    line->clearModemLineChanges();
    EXPECT_TRUE(data->SendResetCommand(0));
    const QByteArray sent = line->takeWritten();
    EXPECT_TRUE(sent.startsWith("~~")) << "in the format the bench reads";
    EXPECT_TRUE(sent.contains(QByteArray::fromHex("2882000000"))) << "the reset command";

    // Searches the texts gathered since statusTexts was last cleared, so each use has to clear
    // them first.
    const auto toldResetFailed = [this] {
        return std::any_of(statusTexts.begin(), statusTexts.end(),
                           [](const QString& t) { return t.startsWith("Impossible to reset Navigator:"); });
    };
    // A bench that went quiet cannot take it: the reset fails and says so,
    // no pulse is taken for one (the navigator sits behind the bench).
    RunFor(6000);
    ASSERT_EQ(CVorelChannelPool::Global().FindByKind(2, true), nullptr);
    // Cleared so that an empty list afterwards shows that this call touched no modem line.
    line->clearModemLineChanges();
    statusTexts.clear();
    EXPECT_FALSE(data->SendResetCommand(0));
    EXPECT_TRUE(line->modemLineChanges().isEmpty());
    EXPECT_TRUE(toldResetFailed());

    // Neither way: the user is told.
    data->ClosePortForTest();
    line->setOpenFails(true);
    statusTexts.clear();
    EXPECT_FALSE(data->SendResetCommand(0));
    EXPECT_TRUE(toldResetFailed());
}

TEST_F(DataSendTest, RefusedWithOrWithoutStatusText)
{
    CVorelMessageOutcome m(15, 0x10);
    // Flag 0x02 keeps the refusal quiet; the same message without it sets the status text.
    EXPECT_EQ(data->SendVorelMessage(m, 0, 0x002), SEND_REFUSED);
    EXPECT_TRUE(statusTexts.empty());
    EXPECT_EQ(data->SendVorelMessage(m, 0, 0), SEND_REFUSED);
    EXPECT_EQ(statusTexts.back(), QStringLiteral("Impossible to send command - Port is closed or not tuned"));
    OpenLine();
    line->inject(NavHello());
    // The navigator is known by now, but 0x01 asks for the bench, so the message is refused and
    // not sent to the navigator instead.
    EXPECT_EQ(data->SendVorelMessage(m, 0, 0x01), SEND_REFUSED);
    EXPECT_EQ(statusTexts.back(), QStringLiteral("Impossible to send command - Bench not connected"));
    EXPECT_EQ(data->SendVorelMessage(m, 0, 0x10), SEND_SENT);
    EXPECT_FALSE(line->takeWritten().isEmpty());
    data->LinkMode = LINK_TEXT;
    // In text mode wait kind 1 is refused and not queued, unlike kind 3 in GiveUpRulesByWaitKind.
    EXPECT_EQ(data->SendVorelMessage(m, 0, 0x100), SEND_REFUSED);
    EXPECT_EQ(statusTexts.back(), QStringLiteral("Impossible to send command - Port is used at incompatible mode"));
}

TEST_F(DataSendTest, WaitingMessageSentWhenTheNavigatorSpeaks)
{
    data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoPort"), false);
    data->Settings()->WriteString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("ComPort"), QStringLiteral("loop"));
    CVorelMessageOutcome m(15, 0x10);
    const uint16_t number = m.Number();
    EXPECT_EQ(data->SendVorelMessage(m, 0, 0x108), SEND_QUEUED);
    EXPECT_TRUE(line->isOpen()) << "opened for the waiting message";
    EXPECT_EQ(data->WaitingCount(), 1u);
    line->inject(NavHello());
    // The message leaves the queue before inject returns, with no timer run in between; the event
    // about it is looked for after Deliver.
    EXPECT_EQ(data->WaitingCount(), 0u);
    Deliver();
    EXPECT_EQ(recorder.Parameters(EV_WAITING_SENT), std::vector<uint32_t>{uint32_t(number) | 0x01000000u});
    EXPECT_FALSE(line->takeWritten().isEmpty());
}

TEST_F(DataSendTest, GiveUpRulesByWaitKind)
{
    OpenLine();
    CVorelMessageOutcome kind1(15, 1), kind2(15, 2), kind3(15, 3);
    EXPECT_EQ(data->SendVorelMessage(kind1, 0, 0x100), SEND_QUEUED);
    EXPECT_EQ(data->SendVorelMessage(kind2, 0, 0x212), SEND_QUEUED);
    EXPECT_TRUE(data->AfterComOpenTimer.isActive());
    data->LinkMode = LINK_TEXT;
    EXPECT_EQ(data->SendVorelMessage(kind3, 0, 0x300), SEND_QUEUED) << "kind 3 waits through the text mode";
    data->LinkMode = LINK_BINARY;
    // 4900 ms fall short of the limit and 4900 + 100 = 5000 ms reach it. Time ends only the kind 1
    // message, and the timer then stops although kinds 2 and 3 still wait.
    Advance(4900);
    data->AfterComOpenTimerTimer();
    EXPECT_EQ(data->WaitingCount(), 3u);
    Advance(100);
    data->AfterComOpenTimerTimer();
    Deliver();
    EXPECT_EQ(recorder.Parameters(EV_WAITING_DROPPED), std::vector<uint32_t>{kind1.Number()});
    EXPECT_FALSE(data->AfterComOpenTimer.isActive());
    // Going through all three reasons ends the kind 2 message, once, and leaves kind 3 in the
    // queue.
    for (int reason : {WAIT_BAUD_FAILED, WAIT_AFTER_READY, WAIT_DISCONNECT})
        data->CheckWaitingMessages(reason);
    Deliver();
    // The recorder is not cleared in between, so the kind 1 message dropped earlier is listed
    // again.
    EXPECT_EQ(recorder.Parameters(EV_WAITING_DROPPED),
              (std::vector<uint32_t>{kind1.Number(), uint32_t(kind2.Number()) | 0x00010000u | 0x01000000u}))
        << "quiet and acknowledgement flags in the parameter";
    ASSERT_EQ(data->WaitingCount(), 1u);
    EXPECT_EQ(data->WaitingAt(0).waitKind, 3);
}

TEST_F(DataSendTest, AMessageQueuedLongAfterTheLinkCameUpWaitsOnlyItsOwnFiveSeconds)
{
    OpenLine();
    // Twenty seconds would use up a limit counted from the opening of the port. The message is
    // queued at 20000 ms and dropped at 25000 ms, so its five seconds run from the queueing.
    Advance(20000);
    CVorelMessageOutcome late(15, 1);
    ASSERT_EQ(data->SendVorelMessage(late, 0, 0x108), SEND_QUEUED) << "no navigator answers";
    EXPECT_TRUE(data->AfterComOpenTimer.isActive());
    Advance(4900);
    data->AfterComOpenTimerTimer();
    EXPECT_EQ(data->WaitingCount(), 1u);
    Advance(100);
    data->AfterComOpenTimerTimer();
    EXPECT_EQ(data->WaitingCount(), 0u);
    Deliver();
    EXPECT_EQ(recorder.Parameters(EV_WAITING_DROPPED), std::vector<uint32_t>{late.Number()});
    EXPECT_FALSE(data->AfterComOpenTimer.isActive());
}

TEST_F(DataSendTest, MonitorPageFlagSendsTheStateWord)
{
    OpenLine();
    line->inject(NavHello());
    line->takeWritten();
    // Setting the flag writes a packet at once. Page 5 is bit 5 of the state word, 1 << 5 = 0x20.
    data->DeviceMonitor.SetFlag(5, true);
    const QByteArray sent = line->takeWritten();
    // Twelve header and two checksum bytes surround at least 8 bytes of padded data; the size is
    // asserted first because bytes 9 and 12 are read next.
    ASSERT_GE(sent.size(), 14 + 8);
    EXPECT_EQ(uint8_t(sent[9]), 0xFF) << "a service packet";
    EXPECT_EQ(sent[12], '\x02') << "the state sub-command";
    EXPECT_EQ(data->MonitorStateWord() & 0x20u, 0x20u);
}

TEST_F(DataSendTest, ResetPulsesDtrForHalfASecond)
{
    OpenLine();
    const uint32_t t0 = clock.tickCount();
    EXPECT_TRUE(data->SendResetCommand(0));
    // SendResetCommand returns when the pulse is over, so both edges are already recorded, 500 ms
    // apart on the virtual clock.
    const QList<kestrin::ModemLineChange> expected = {
        {kestrin::ModemLineChange::Dtr, true, t0},
        {kestrin::ModemLineChange::Dtr, false, t0 + 500},
    };
    EXPECT_EQ(line->modemLineChanges(), expected);

    // The pulse waits through the link's wait: a peer that follows the line
    // from there sees the reset held while it lasts.
    std::vector<std::pair<uint32_t, bool>> waits;
    // The replaced wait has to advance the clock itself, or no time would pass during the pulse.
    // It also notes the level of DTR at the moment of waiting, which must be the raised one.
    data->SetLinkWaitFunction([&](uint32_t ms) {
        waits.emplace_back(ms, line->modemLineChanges().back().level);
        clock.advance(ms);
    });
    EXPECT_TRUE(data->SendResetCommand(0));
    EXPECT_EQ(waits, (std::vector<std::pair<uint32_t, bool>>{{500, true}}));
}

// The pulse shares the line with the other sequences: whichever gives up
// the other, the navigator is neither left in reset nor let out early.
TEST_F(DataSendTest, AResetPulseMeetingAnotherSequence)
{
    using Step = CLineSignals::Step;
    struct Row {
        const char* name;
        bool before;                       // a sequence holding DTR up when the reset comes
        std::function<void(TData&)> after; // what meets the reset while it holds
    };
    // The replacing sequence contains no DTR step, so in that row the line can only be let go by
    // the giving up of the pulse.
    const Row rows[] = {
        {"given up", false, [](TData& d) { d.LineSignals().Cancel(); }},
        {"replaced", false, [](TData& d) { d.LineSignals().Start({{Step::Hold, false, 100}}, nullptr); }},
        {"replacing one that raised DTR", true, nullptr},
    };
    OpenLine();
    std::vector<std::function<void()>> holds;
    // Holds do not elapse by themselves here: the continuation is stored, SendResetCommand returns
    // with the pulse still on, and the row decides what happens next.
    data->LineSignals().SetHoldFunction([&](uint32_t, std::function<void()> next) { holds.push_back(next); });
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        holds.clear();
        if (r.before)
            data->LineSignals().Start({{Step::Dtr, true, 1000}, {Step::Dtr, false, 0}}, nullptr);
        // Cleared after the earlier sequence has raised DTR, so the changes read below belong to
        // the reset.
        line->clearModemLineChanges();
        ASSERT_TRUE(data->SendResetCommand(0));
        ASSERT_FALSE(line->modemLineChanges().isEmpty());
        EXPECT_TRUE(line->modemLineChanges().back().level) << "held in reset while the pulse holds";
        // Where nothing meets the pulse, the newest stored continuation is called and the pulse
        // runs to its end; an older one in the list belongs to the sequence that the reset
        // replaced.
        if (r.after)
            r.after(*data);
        else
            holds.back()();
        EXPECT_FALSE(line->modemLineChanges().back().level) << "let go";
        // Ends what may still be holding, such as the replacing sequence, so that the next row
        // starts with an idle line.
        data->LineSignals().Cancel();
    }
}

TEST_F(DataSendTest, ResetStartsTheLinkAgainInTheModeTheRunNeeds)
{
    OpenLine();
    SCENARIO_CONTEXT& run = data->m_contextEPROM;
    run.stage = 2;
    run.mainImage.start = 0; // a main image to load over the text mode
    run.mainImage.end = 4096;
    // The link is opened again to suit the run in progress: with stage 2 and a main image the
    // binary mode gives way to the text mode.
    EXPECT_TRUE(data->SendResetCommand(0));
    EXPECT_EQ(data->LinkMode, LINK_TEXT);
    EXPECT_TRUE(data->AutoBaudTimer.isActive()) << "the baud-rate search runs again";
    EXPECT_EQ(line->baudRate(), 230400) << "the text mode's first rate";
    // Ends the run by hand, so that the fixture is not torn down in the middle of one.
    run.stage = SCENARIO_STAGE_NONE;
}

TEST_F(DataSendTest, WriteFailureShowsStatusAndArmsReconnection)
{
    OpenLine();
    line->setWriteFails(true);
    // The failed write arms the reconnection by itself, before any timer has run.
    EXPECT_FALSE(data->WriteRaw("x", 0));
    EXPECT_TRUE(statusTexts.back().startsWith("Impossible to write data to port:\n"));
    EXPECT_TRUE(data->ReconnectCOM.isActive());
    data->ClosePortForTest();
    // A closed port gives a status text of its own, distinct from that of a write that failed on
    // an open one.
    EXPECT_FALSE(data->WriteRaw("x", 0));
    EXPECT_EQ(statusTexts.back(), QStringLiteral("Port is closed! Impossible to send command to COM port!"));
}

} // namespace
