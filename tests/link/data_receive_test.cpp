/*
 * Drives the receive side of the link by injecting packets, cut-off packets and noise into an
 * in-process line, then checks counters, flushed garbage, events and delivered messages. Injection
 * parses the bytes at once, whereas messages and recorded events reach the handlers when Deliver
 * runs the event loop, so a test injects, delivers and then looks at the recorder. Time stands
 * still until Advance or RunFor moves the virtual clock; after Advance the timeout check has to be
 * called by hand. The text-mode tests attach a small programming engine that collects the reply
 * lines.
 */
#include "DataTestSupport.h"
#include "VorelTestHost.h"
#include <QRegularExpression>

namespace {

// Sender address used for the navigator; the link's own address is 0xC1, the second argument of
// DevicePacket.
constexpr uint8_t NAV = 0x41;

// Builds a complete one-part message: 0x80 is part index 0 with the last-part bit, and the type
// travels as the first data byte. The size is a 12-byte header, the data padded to a multiple of 8
// and a 2-byte checksum, so a four-byte payload gives 12 + 8 + 2 = 22 bytes. Flag 1 requests an
// acknowledgement.
QByteArray NavMessage(uint16_t number, uint8_t type, const QByteArray& payload, uint8_t flags = 0)
{
    return DevicePacket(NAV, 0xC1, number, 0x80, flags, 0, QByteArray(1, char(type)) + payload);
}

// Damages only the last checksum byte, so the header and length still describe a whole packet and
// the checksum is the one thing that fails. The packet must not be empty.
QByteArray WithBadCrc(QByteArray packet)
{
    packet[packet.size() - 1] = char(packet[packet.size() - 1] ^ 0x55);
    return packet;
}

// A window answering the link error with a box runs a nested event loop, in
// which the line reports the next bytes (once).
struct InjectOnLinkError {
    // Borrowed from the fixture, which has to outlive this object.
    kestrin::InProcessLine* line;
    QByteArray bytes;
    bool injected = false;
    void On(CVorelMessage* m)
    {
        if (m->Type() != EV_LINK_ERROR || injected)
            return;
        // Set before injecting, so that a further link error caused by these bytes cannot inject
        // them a second time.
        injected = true;
        line->inject(bytes);
    }
    // The handler points at this object, so it must be removed from the link before the object
    // goes out of scope. Adding and removing may use separately built handlers, as both name the
    // same object and method.
    TVorelMessageEvent Handler() { return TVorelMessageEvent(this, &InjectOnLinkError::On); }
};

// Fixture with an open line, whose garbage observer collects each flushed run of skipped bytes as
// text.
class DataReceiveTest : public DataFixture {
protected:
    void SetUp() override
    {
        DataFixture::SetUp();
        OpenLine();
        data->SetGarbageObserver([this](const QString& l) { garbage.push_back(l); });
        // Opening the line may already have raised events; the tests count from an empty recorder.
        recorder.got.clear();
    }
    // Runs the event loop first, then picks the payloads of one type from what the recorder holds.
    // Nothing is removed, so repeated calls give a running total and not just what is new.
    std::vector<QByteArray> Delivered(uint8_t type)
    {
        Deliver();
        std::vector<QByteArray> out;
        for (const auto& m : recorder.got)
            if (m.type == type)
                out.push_back(m.data);
        return out;
    }
    // The navigator is heard, then a block written to it waits for its
    // acknowledgement; gives the block's number.
    uint16_t WriteABlock()
    {
        // Hearing the navigator first makes its channel live, which lets the send below answer
        // SEND_SENT.
        line->inject(NavMessage(39, 5, "init"));
        Deliver();
        // Drops the greeting and its channel events, so that the caller later sees only what
        // happened after the block was sent.
        recorder.got.clear();
        CVorelMessageOutcome block(3, 1, "wxyz", 4);
        EXPECT_EQ(data->SendVorelMessage(block, 0, 0), SEND_SENT);
        return block.Number();
    }
    std::vector<QString> garbage;
};

TEST_F(DataReceiveTest, BytesBeforeAPacketBecomeGarbageFlushedAfterIt)
{
    line->inject(QByteArray("\0\0", 2) + NavMessage(7, 5, QByteArray("\x10\x01\x20\x00", 4)));
    EXPECT_EQ(data->SkippedBytes, 2u);
    EXPECT_EQ(data->GoodPackets, 1u);
    // The whole packet counts, not just its data: 12 header bytes, 5 data bytes padded to 8, and 2
    // checksum bytes.
    EXPECT_EQ(data->GoodBytes, 22u);
    ASSERT_EQ(garbage.size(), 1u) << garbage.back().toStdString();
    // The flushed text shows the bytes in hex, then as characters with a dot for an unprintable
    // one, and ends with the reason for the flush.
    EXPECT_TRUE(garbage[0].startsWith("00 00\r\n..\r\n"));
    EXPECT_TRUE(garbage[0].endsWith("packet begin not found"));
    EXPECT_EQ(Delivered(5), std::vector<QByteArray>{QByteArray("\x10\x01\x20\x00", 4)});
    EXPECT_TRUE(data->InputBuffer.isEmpty());
}

TEST_F(DataReceiveTest, BadCrcCountedAndTheNextPacketStillFound)
{
    // After the failed checksum the search for a packet start goes on inside the damaged packet,
    // so its claimed length is not simply jumped over. The packet behind it is found and is the
    // one counted as good.
    line->inject(WithBadCrc(NavMessage(1, 5, "abcd")) + NavMessage(2, 5, "efgh"));
    EXPECT_EQ(data->CrcErrors, 1u);
    Deliver();
    // Damaged data is reported with parameter 2, the same value that a packet cut short gives
    // further down.
    EXPECT_EQ(recorder.Parameters(EV_LINK_ERROR), std::vector<uint32_t>{2});
    EXPECT_EQ(Delivered(5), std::vector<QByteArray>{QByteArray("efgh")});
    EXPECT_EQ(data->GoodPackets, 1u);
    EXPECT_EQ(data->SkippedBytes, 22u) << "the damaged packet byte by byte";
}

TEST_F(DataReceiveTest, HalfAPacketWaitsForTheRest)
{
    const QByteArray p = NavMessage(3, 5, "wxyz");
    // Nine bytes end inside the 12-byte header, before the length, so the parser can neither
    // accept nor reject them and keeps them in InputBuffer.
    line->inject(p.left(9));
    EXPECT_EQ(data->InputBuffer.size(), 9);
    EXPECT_TRUE(Delivered(5).empty());
    line->inject(p.mid(9));
    EXPECT_EQ(Delivered(5).size(), 1u);
    EXPECT_EQ(data->SkippedBytes, 0u);
}

TEST_F(DataReceiveTest, NoiseRaisesLinkErrorOnlyPast256SkippedBytes)
{
    // The 256th skipped byte is still tolerated and the 257th raises the error. That error does
    // not start the count afresh: three more bytes in one read raise one further event, so 256 + 1
    // + 3 = 260 skipped bytes give two events.
    line->inject(QByteArray(256, '\x11'));
    Deliver();
    EXPECT_EQ(recorder.Count(EV_LINK_ERROR), 0u);
    line->inject(QByteArray(1, '\x11'));
    Deliver();
    EXPECT_EQ(recorder.Count(EV_LINK_ERROR), 1u);
    line->inject(QByteArray(3, '\x11'));
    Deliver();
    EXPECT_EQ(recorder.Count(EV_LINK_ERROR), 2u);
    EXPECT_EQ(data->SkippedBytes, 260u);
}

TEST_F(DataReceiveTest, FirstAddressErrorTolerated)
{
    // The packet is addressed to 0x47 instead of 0xC1, so it is turned away by its receiver
    // address and counted apart from checksum failures.
    const QByteArray foreign = DevicePacket(NAV, 0x47, 1, 0x80, 0, 0, "\x05xxxx");
    line->inject(foreign);
    EXPECT_EQ(data->AddressErrors, 1u);
    Deliver();
    EXPECT_EQ(recorder.Count(EV_LINK_ERROR), 0u);
    line->inject(foreign);
    EXPECT_EQ(data->AddressErrors, 2u);
    Deliver();
    EXPECT_GE(recorder.Count(EV_LINK_ERROR), 1u);
}

TEST_F(DataReceiveTest, StaleIncompletePacketIsFlushedAsTooShort)
{
    line->inject(QByteArray("\xAC\xAC\x41", 3));
    // The silence limit lies above 400 ms and not beyond 600 ms: the check at 400 ms leaves the
    // three bytes alone, the one at 400 + 200 ms drops them.
    Advance(400);
    data->CheckErrorsTimerTimer();
    EXPECT_EQ(data->ShortErrors, 0u);
    Advance(200);
    data->CheckErrorsTimerTimer();
    EXPECT_EQ(data->ShortErrors, 1u);
    ASSERT_EQ(garbage.size(), 1u);
    EXPECT_TRUE(garbage[0].endsWith("packet too short"));
    Deliver();
    EXPECT_EQ(recorder.Parameters(EV_LINK_ERROR), std::vector<uint32_t>{2});
    EXPECT_TRUE(data->InputBuffer.isEmpty());
    // The line works on afterwards.
    line->inject(NavMessage(9, 5, "ok!!"));
    EXPECT_EQ(Delivered(5).size(), 1u);
}

TEST_F(DataReceiveTest, WholePacketsBehindACutOffPacketAreHeard)
{
    // The navigator reset in the middle of a packet, then greeted.
    const QByteArray cut = NavMessage(20, 12, QByteArray(200, 'x')).left(16);
    // The cut packet still claims 201 data bytes, 222 in all, while only 16 + 22 + 30 = 68 bytes
    // arrive. Both whole packets therefore look like its data until the timeout gives it up; then
    // its 16 bytes are skipped and the rest is parsed again.
    line->inject(cut + NavMessage(21, 5, "abcd") + NavMessage(22, 1, QByteArray(8, '\1')));
    Advance(1000);
    data->CheckErrorsTimerTimer();
    EXPECT_EQ(Delivered(5).size(), 1u);
    EXPECT_EQ(Delivered(1).size(), 1u);
    EXPECT_EQ(data->GoodPackets, 2u);
    EXPECT_EQ(data->ShortErrors, 1u);
    EXPECT_EQ(data->SkippedBytes, 16u);
    ASSERT_FALSE(garbage.empty());
    EXPECT_TRUE(garbage[0].endsWith("packet too short"));
    EXPECT_TRUE(data->InputBuffer.isEmpty());
}

TEST_F(DataReceiveTest, AMessageRepeatedInOtherPartSizesIsDeliveredOnce)
{
    QByteArray bytes(200, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 3 + 1);
    const QByteArray stream = QByteArray(1, char(12)) + bytes;
    // Each part asks for an acknowledgement (flag 1), so the answers to a repeat can be observed.
    const auto part = [](uint16_t number, uint8_t index, const QByteArray& piece) {
        return DevicePacket(NAV, 0xC1, number, index, 1, 0, piece);
    };
    // The 201 bytes travel as 112 + 89; index 0x81 is part 1 with the last-part bit.
    line->inject(part(30, 0x00, stream.left(112)) + part(30, 0x81, stream.mid(112)));
    ASSERT_EQ(Delivered(12).size(), 1u);
    // Our last acknowledgement was lost; the navigator took our limits and
    // sends the message again from its first part, in one.
    line->takeWritten();
    line->inject(part(30, 0x80, stream));
    EXPECT_EQ(Delivered(12).size(), 1u) << "the same message again";
    // The written bytes were emptied before the repeat, so what is found here answers the repeat
    // itself. Without an answer the sender would have no sign that its message arrived.
    EXPECT_FALSE(line->takeWritten().isEmpty()) << "acknowledged";
    // A recognised repeat must not leave a half-built message behind in the channel.
    EXPECT_EQ(CVorelChannelPool::Global().GetChannel(NAV, false)->IncomeCount(), 0u);
    // A restarted navigator reusing the number for other content is heard.
    QByteArray other = stream;
    // One flipped bit under the same number 30 makes it a new message, so a repeat is told by
    // number and content together.
    other[5] = char(other[5] ^ 0x40);
    line->inject(part(30, 0x80, other));
    EXPECT_EQ(Delivered(12).size(), 2u);
}

TEST_F(DataReceiveTest, NestedEventLoopNeverReentersTheParse)
{
    // A window answering the link error with a box runs a nested event loop,
    // in which the line reports the next bytes.
    InjectOnLinkError box{line, NavMessage(21, 5, "BBBB")};
    data->AddMessageHandler(box.Handler());
    // Damaged packet 19 causes the link error, but the handler hears of it only in Deliver, when
    // packet 20 has already been parsed. Packet 21 then arrives from inside the handler and must
    // be parsed once and in its turn, which gives the order AAAA, BBBB and two good packets.
    line->inject(WithBadCrc(NavMessage(19, 5, "XXXX")) + NavMessage(20, 5, "AAAA"));
    Deliver();
    EXPECT_TRUE(box.injected);
    EXPECT_EQ(Delivered(5), (std::vector<QByteArray>{QByteArray("AAAA"), QByteArray("BBBB")}));
    EXPECT_EQ(data->GoodPackets, 2u);
    EXPECT_EQ(data->CrcErrors, 1u);
    EXPECT_TRUE(data->InputBuffer.isEmpty());
    data->RemoveMessageHandler(box.Handler());
}

TEST_F(DataReceiveTest, BytesThatCameWhileACutPacketWasDroppedAreRead)
{
    // The box for the dropped packet: the navigator's next message comes meanwhile.
    InjectOnLinkError box{line, NavMessage(21, 5, "BBBB")};
    line->inject(NavMessage(20, 12, QByteArray(200, 'x')).left(16));
    data->AddMessageHandler(box.Handler());
    Advance(1000);
    // The timeout drops the 16 bytes and causes the link error whose handler brings in packet 21.
    // Those new bytes must be read as a packet of their own, neither thrown away with the cut one
    // nor left lying in InputBuffer.
    data->CheckErrorsTimerTimer();
    Deliver();
    EXPECT_TRUE(box.injected);
    EXPECT_EQ(Delivered(5), std::vector<QByteArray>{QByteArray("BBBB")});
    EXPECT_TRUE(data->InputBuffer.isEmpty());
    data->RemoveMessageHandler(box.Handler());
}

TEST_F(DataReceiveTest, FirstGoodPacketEndsTheBaudSearch)
{
    // Starting the timer by hand puts the link into its baud-rate search. The link is not ready
    // while the timer runs, and one good packet stops it before inject returns.
    data->AutoBaudTimer.start();
    EXPECT_FALSE(data->IsLinkReady());
    line->inject(NavMessage(4, 5, "abcd"));
    EXPECT_FALSE(data->AutoBaudTimer.isActive());
    EXPECT_TRUE(data->IsLinkReady());
    Deliver();
    const auto alive = recorder.Parameters(EV_CHANNEL_STATE);
    ASSERT_FALSE(alive.empty());
    EXPECT_EQ(alive.front(), 0u);
}

TEST_F(DataReceiveTest, CompletedMessagesPassTheSystemLogWriter)
{
    QByteArray heap(28, '\0');
    // Bytes 4 and 5 hold D2 04, low byte first, and 0x04D2 is 1234. The other heap figure stays 0,
    // and reading the message for the log does not keep it from the handlers.
    heap[4] = char(0xD2);
    heap[5] = char(0x04);
    line->inject(NavMessage(11, 7, heap));
    EXPECT_EQ(data->GetReportedHeap(false), 1234u);
    EXPECT_EQ(data->GetReportedHeap(true), 0u);
    EXPECT_EQ(Delivered(7).size(), 1u);
}

TEST_F(DataReceiveTest, ReadFailureShowsStatusAndArmsReconnection)
{
    line->setReadFails(true);
    line->inject("abc");
    ASSERT_FALSE(statusTexts.empty());
    // What follows the line break is the error text of the line itself, so only the beginning is
    // compared.
    EXPECT_TRUE(statusTexts.back().startsWith("Impossible to read data from port:\n"));
    EXPECT_TRUE(data->ReconnectCOM.isActive());
}

TEST_F(DataReceiveTest, HangUpShowsStatusAndArmsReconnection)
{
    line->hangUp();
    ASSERT_FALSE(statusTexts.empty());
    EXPECT_EQ(statusTexts.back(), "Impossible to read data from port:\nInput/output error");
    EXPECT_TRUE(data->ReconnectCOM.isActive());
    EXPECT_FALSE(data->IsLinkReady());
}

TEST_F(DataReceiveTest, StatisticsText)
{
    line->inject(WithBadCrc(NavMessage(1, 5, "abcd")));
    line->inject(WithBadCrc(NavMessage(2, 5, "abcd")));
    const QString text = data->ErrorStatisticsText();
    EXPECT_TRUE(text.startsWith("Total count of incorrect packets - 2.\nIncluding:\n\tinvalid packet check sum - 2"))
        << text.toStdString();
    // The skipped count is taken from the link, while the received totals stay at zero because
    // neither damaged packet counts as good.
    EXPECT_TRUE(text.endsWith(QStringLiteral("Total bytes was skipped - %1\nTotal receive 0 bytes in 0 packets")
                                  .arg(data->SkippedBytes)));
}

// A window that closes the link when it hears one event, as the main window,
// the bench test, the parameter buffer and the programming run do.
struct CloseOnEvent {
    TData* data = nullptr;
    uint8_t code = 0;
    int closes = 0;
    void On(CVorelMessage* m)
    {
        // The port check keeps a second event of the same kind, told after the close, from closing
        // again, so closes stays at 1.
        if (m->Type() == code && data->Port().isOpen()) {
            ++closes;
            data->Disconnect(false);
        }
    }
};

TEST_F(DataReceiveTest, HandlerClosingTheLinkInTheMiddleOfAPassIsSafe)
{
    struct Row {
        const char* name;
        uint8_t code;
    };
    const Row rows[] = {
        {"channel created", EV_CHANNEL_CREATED},
        {"channel alive", EV_CHANNEL_STATE},
        {"message acknowledged", EV_MESSAGE_DELIVERED},
        {"system message logged", EV_SYSTEM_MESSAGE_LOGGED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Channels live in the global pool and outlast a row; without this the next row would find
        // the navigator's channel already there and its creation would not be told.
        CVorelChannelPool::Global().Clear();
        OpenLine();
        QByteArray trigger = NavMessage(30, 5, QByteArray("\x10\x01\x20\x00", 4));
        if (row.code == EV_MESSAGE_DELIVERED) {
            // An acknowledgement needs something to acknowledge: the navigator is heard, a request
            // goes out, and the trigger becomes an empty packet with flag 2 that carries the
            // request's number.
            line->inject(NavMessage(29, 5, "abcd"));
            CVorelMessageOutcome request(12, "\x01\x02", 2);
            ASSERT_EQ(data->SendVorelMessage(request, 0, 0), SEND_SENT);
            trigger = DevicePacket(NAV, 0xC1, request.Number(), 0x80, 2, 0, {});
        }
        CloseOnEvent closer{data.get(), row.code};
        data->AddMessageHandler(TVorelMessageEvent(&closer, &CloseOnEvent::On));
        // More packets behind the one that raises the event: the parse goes on
        // after the handler has run. The first byte comes alone, so that the
        // input buffer is a copy of its own.
        const QByteArray bytes = trigger + NavMessage(31, 5, "efgh") + NavMessage(32, 5, "ijkl");
        line->inject(bytes.left(1));
        line->inject(bytes.mid(1));
        // What the read raised is told after it, from the event loop.
        Deliver();
        data->RemoveMessageHandler(TVorelMessageEvent(&closer, &CloseOnEvent::On));
        EXPECT_EQ(closer.closes, 1);
        // Packets 31 and 32 must neither open the line again nor leave bytes in the buffer once
        // the handler has closed it.
        EXPECT_FALSE(data->Port().isOpen());
        EXPECT_TRUE(data->InputBuffer.isEmpty());
    }
}

TEST_F(DataReceiveTest, BoxOpenedWhileAMessageIsLoggedCannotFreeIt)
{
    // A box's nested event loop that lasts longer than a partial message may
    // live: the pool step runs inside it.
    struct BoxOnLogged {
        kestrin::VirtualClock* clock;
        int boxes = 0;
        void On(CVorelMessage* m)
        {
            if (m->Type() != EV_SYSTEM_MESSAGE_LOGGED)
                return;
            ++boxes;
            clock->advance(6000);
            // This step clears overdue messages from the pool while the logged one is still to be
            // delivered. That message has to survive with its payload intact, as the last check
            // shows.
            CVorelChannelPool::Global().OnTimer();
        }
    } box{&clock};
    data->AddMessageHandler(TVorelMessageEvent(&box, &BoxOnLogged::On));
    line->inject(NavMessage(40, 5, QByteArray("\x10\x01\x20\x00", 4)));
    Deliver();
    data->RemoveMessageHandler(TVorelMessageEvent(&box, &BoxOnLogged::On));
    EXPECT_EQ(box.boxes, 1);
    EXPECT_EQ(Delivered(5), std::vector<QByteArray>{QByteArray("\x10\x01\x20\x00", 4)});
}

// Minimal engine for the text-mode tests: it records each reply line, supplies one fixed command
// and marks a stop by setting the stage to none, which is how a test sees that the link gave up.
// The remaining methods return fixed answers or do nothing.
struct LineEngine : IProgrammingEngine {
    std::vector<QByteArray> lines;
    bool ReceiveATCommand(TData&, const QByteArray& l) override { lines.push_back(l); return true; }
    void PrepareATCommand(TData& d) override { qstrcpy(d.m_contextEPROM.command, "R 0 4"); }
    void StopProgramming(TData& d, const QString&, int) override { d.m_contextEPROM.stage = SCENARIO_STAGE_NONE; }
    bool BeginEndFileSend(TData&) override { return true; }
    bool SendNextFileBlock(TData&) override { return true; }
    void OnFileSendMessage(TData&, CVorelMessage*) override {}
    void OnProgrammingMessage(TData&, CVorelMessage*) override {}
    bool SendFileToNavigator(TData&, const QString&, const QString&, uint32_t, PROGRESS_CALLBACK, uint32_t,
                             const QByteArray&) override { return false; }
};

TEST_F(DataReceiveTest, TextModeLinesAndFixedLengthReplies)
{
    LineEngine engine;
    data->SetProgrammingEngine(&engine);
    data->LinkMode = LINK_TEXT;
    // CR LF ends a line and is not passed on; the unfinished rest waits in InputBuffer.
    line->inject("Synchronized\r\nOK\r\npart");
    EXPECT_EQ(engine.lines, (std::vector<QByteArray>{"Synchronized", "OK"}));
    EXPECT_EQ(data->InputBuffer, QByteArray("part"));
    data->InputBuffer.clear();
    engine.lines.clear();
    // A non-zero expectedLength switches from lines to a counted reply. Five bytes are too few;
    // four more make nine, of which eight go to the engine and one stays. The length then falls
    // back to 0, so it holds for one reply.
    data->m_contextEPROM.expectedLength = 8;
    line->inject("12345");
    EXPECT_TRUE(engine.lines.empty());
    line->inject("6789");
    EXPECT_EQ(engine.lines, std::vector<QByteArray>{"12345678"});
    EXPECT_EQ(data->InputBuffer, QByteArray("9"));
    EXPECT_EQ(data->m_contextEPROM.expectedLength, 0u);
    // The engine is a local object, so the link has to let go of it before the test returns.
    data->SetProgrammingEngine(nullptr);
}

TEST_F(DataReceiveTest, TextModeRepeatsTheCommandWithEscapeAndGivesUp)
{
    LineEngine engine;
    data->SetProgrammingEngine(&engine);
    data->LinkMode = LINK_TEXT;
    SCENARIO_CONTEXT& run = data->m_contextEPROM;
    // Stage 3 writes a page: RAM write, prepare, copy.
    run.stage = 3;
    run.step = 2;
    run.responseTimeout = 1000;
    // The response timeout runs from here: 999 ms later nothing is sent, at exactly 1000 ms the
    // command is repeated.
    run.lastCommandTime = clock.tickCount();
    run.maxTries = 1;
    std::vector<int> codes;
    QStringList texts;
    run.progress = [&](int code, const QString& text) {
        codes.push_back(code);
        texts << text;
    };
    Advance(999);
    data->CheckErrorsTimerTimer();
    EXPECT_TRUE(line->takeWritten().isEmpty());
    Advance(1);
    data->CheckErrorsTimerTimer();
    // A repeat is the engine's command with the escape byte 0x1B in front and CR LF behind.
    EXPECT_EQ(line->takeWritten(), QByteArray("\x1BR 0 4\r\n"));
    // This engine's PrepareATCommand leaves step alone, so the change from 2 to 1 comes from the
    // repeat itself.
    EXPECT_EQ(run.step, 1u) << "back over the prepare to the copy";
    EXPECT_EQ(run.tries, 1u);
    EXPECT_EQ(codes, std::vector<int>{PROGRESS_PROTOCOL});
    // The time has two digits in each field, after the text and a blank.
    const QString expected = QStringLiteral("Repeated sending: %1, block #0 (0%)")
                                 .arg(clock.now().toString(QStringLiteral("hh:mm:ss")));
    EXPECT_EQ(texts, QStringList{expected});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Repeated sending: \\d\\d:\\d\\d:\\d\\d,")).match(texts.value(0)).hasMatch());
    // With maxTries at 1 the single repeat is used up, so the second timeout ends in
    // StopProgramming, which sets the stage to none.
    Advance(1000);
    data->CheckErrorsTimerTimer();
    EXPECT_EQ(run.stage, uint32_t(SCENARIO_STAGE_NONE)) << "no tries left";
    data->SetProgrammingEngine(nullptr);
}

} // namespace

TEST_F(DataReceiveTest, ADamagedLengthCostsOnePacketWhileTheNavigatorTalksOn)
{
    const uint16_t block = WriteABlock();
    // Noise turns a packet's length 05 00 into 05 07: 1797 bytes claimed.
    QByteArray damaged = NavMessage(40, 5, "abcd", 1);
    damaged[11] = 0x07;
    const QByteArray ack = DevicePacket(NAV, 0xC1, block, 0x80, 2, 0, {});
    line->inject(damaged + ack);
    // A 46-byte log line every 250 ms: the line is never quiet for long.
    uint16_t number = 41;
    // The loop lasts 28 * 250 = 7000 ms, and the bytes sent come to 22 + 14 + 28 * 46 = 1324,
    // fewer than the 1797 claimed. The damaged packet can thus never complete; unless it is given
    // up by time, it swallows the acknowledgement and the log lines.
    for (int i = 0; i < 28; ++i) {
        line->inject(NavMessage(number++, 3, QByteArray("\x01") + QByteArray(30, 'L')));
        RunFor(250);
    }
    Deliver();
    EXPECT_EQ(recorder.Parameters(EV_MESSAGE_DELIVERED), std::vector<uint32_t>{block});
    Deliver();
    EXPECT_TRUE(recorder.Parameters(EV_MESSAGE_DROPPED).empty());
    EXPECT_EQ(Delivered(3).size(), 28u) << "every log line heard";
    Deliver();
    // WriteABlock emptied the recorder, so the channel's coming alive at the greeting is not
    // counted here.
    EXPECT_EQ(recorder.Count(EV_CHANNEL_STATE), 0u) << "never declared lost";
    Deliver();
    EXPECT_EQ(recorder.Count(EV_NAVIGATOR_SESSION_ENDED), 0u);
    // Which of the two counters takes the damaged packet is left open; their sum shows that no
    // other packet was hurt.
    EXPECT_EQ(data->ShortErrors + data->CrcErrors, 1u) << "the damaged packet alone";
}

TEST_F(DataReceiveTest, APacketWhoseBytesCannotStillBeComingIsBad)
{
    // At 115200 baud its 1811 bytes take 160 ms; a byte of noise every
    // 200 ms keeps the line from falling quiet.
    QByteArray damaged = NavMessage(40, 5, "abcd", 1);
    damaged[11] = 0x07;
    line->inject(damaged);
    // Eight noise bytes spread over 1600 ms leave no pause longer than 200 ms, so the silence
    // limit is not reached. The packet has to be judged by the time its claimed length would need.
    for (int i = 0; i < 8; ++i) {
        line->inject(QByteArray(1, 'n'));
        RunFor(200);
    }
    line->inject(NavMessage(41, 5, "efgh"));
    EXPECT_EQ(Delivered(5).size(), 1u);
    // Counted as too short and not as a checksum failure, since the claimed end never arrived.
    EXPECT_EQ(data->ShortErrors, 1u);
    EXPECT_EQ(data->CrcErrors, 0u);
}

TEST_F(DataReceiveTest, APacketImageInsideAPacketStillArrivingIsItsData)
{
    const uint16_t block = WriteABlock();
    // The navigator sends bytes that hold an image of the acknowledgement
    // the block waits for (a capture of the line read back, say); at the
    // line's pace they come in pieces.
    const QByteArray image = DevicePacket(NAV, 0xC1, block, 0x80, 2, 0, {});
    // Counted from 0, the image fills bytes 53 to 66 of the carrier, so it is complete after the
    // second 64-byte piece, while the carrier's 470 bytes need eight pieces. A search for packets
    // inside the unfinished carrier would take the image for a real acknowledgement.
    const QByteArray payload = QByteArray(40, 'a') + image + QByteArray(400, 'z');
    const QByteArray carrier = NavMessage(40, 5, payload);
    for (qsizetype at = 0; at < carrier.size(); at += 64) {
        line->inject(carrier.mid(at, 64));
        Advance(6);
    }
    const std::vector<QByteArray> got = Delivered(5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == payload);
    EXPECT_EQ(data->ShortErrors, 0u);
    Deliver();
    EXPECT_TRUE(recorder.Parameters(EV_MESSAGE_DELIVERED).empty()) << "the navigator never took the block";
}

TEST_F(DataReceiveTest, APacketWhoseHeaderIsStillComingIsNotJudgedByALengthNotYetHere)
{
    // A navigator's packet whose first bytes trickle in (a line busy at the
    // far end, say): until its length is here nothing says how long it is.
    const QByteArray p = NavMessage(42, 5, "wxyz");
    // The length occupies bytes 10 and 11, so after these eleven bytes only its low half is in.
    // The trickle takes 3300 ms altogether, yet no single gap is longer than 300 ms.
    for (int i = 0; i < 11; ++i) {
        line->inject(p.mid(i, 1));
        RunFor(300);
    }
    line->inject(p.mid(11));
    EXPECT_EQ(Delivered(5), std::vector<QByteArray>{QByteArray("wxyz")});
    EXPECT_EQ(data->ShortErrors, 0u);
}
