// The navigator session: what may have put another navigator on the line
// ends it once; what one navigator says in its session never does.

#include "DataTestSupport.h"
#include "VorelTestHost.h"

#include "link/PortSearch.h"
#include "platform/UsbSerialFinder.h"
#include "platform/fakes/FakeSysfsTree.h"

#include <functional>

namespace {

constexpr uint8_t NAV = 0x41;

// The type goes in as the first payload byte, so type 3 with "abc" travels as 03 61 62 63. The
// sender is fixed to NAV; a packet from the bench has to be built with DevicePacket directly.
QByteArray NavMessage(uint16_t number, uint8_t type, const QByteArray& payload, uint8_t flags = 1)
{
    return DevicePacket(NAV, 0xC1, number, 0x80, flags, 0, QByteArray(1, char(type)) + payload);
}

QByteArray StartMessage(uint16_t number)
{
    return NavMessage(number, 2, QByteArray::fromHex("0100000002000000"));
}

// The navigator's answer to our keep-alive echo.
QByteArray EchoReply(uint16_t number)
{
    // Unlike NavMessage this carries no payload, so there is no type byte and nothing for the
    // recorder to count as a message.
    return DevicePacket(NAV, 0xC1, number, 0x80, 2 | 1 << 2, 0xFF, {});
}

// Answers without a user and keeps each list it was offered. The answer is an index into that
// list: 1 picks /dev/ttyUSB1, 0 the other cable.
struct Chooser final : IPortChooser {
    bool IsChoosing() const override { return false; }
    int ChoosePort(const QStringList& ports) override
    {
        offered.append(ports);
        return answer;
    }
    int answer = 1;
    QList<QStringList> offered;
};

// Two cables with the same driver and product name are present, so the chooser's answer decides
// which port Connect opens. Tests that call OpenPortForTest name their port themselves.
class DataSession : public DataFixture {
public:
    void SetUp() override
    {
        DataFixture::SetUp();
        tree.Add({"ttyUSB0", "cp210x", "Cable Q80"});
        tree.Add({"ttyUSB1", "cp210x", "Cable Q80"});
        data->SetCableFinder(std::make_unique<kestrin::UsbSerialFinder>(tree.root, "/dev"));
        data->SetPortChooser(&chooser);
    }
    void TearDown() override
    {
        // The chooser is a member of this class and is destroyed before the base's members, so the
        // link has to let go of its pointer first.
        data->SetPortChooser(nullptr);
        DataFixture::TearDown();
    }
    // The navigator answers the link's search and says something.
    void Talk()
    {
        // A fresh number each time: the same line under the same number would be dropped as a
        // repeat and would not show the navigator talking.
        line->inject(NavMessage(m_number++, 3, QByteArray("\x01log line\r\n")));
        Deliver();
    }
    // The navigator goes on with its log while time passes.
    void TalkFor(uint32_t ms)
    {
        // One line per 500 ms, so the navigator is never silent for longer than that.
        // TalkFor(3000) sends six lines; a time that is no multiple of 500 is rounded up.
        for (uint32_t t = 0; t < ms; t += 500) {
            Talk();
            RunFor(500);
        }
    }
    // Counts since recorder.got was last cleared, not since the fixture was set up.
    size_t Ended() const { return recorder.Count(EV_NAVIGATOR_SESSION_ENDED); }

    FakeSysfsTree tree;
    Chooser chooser;
    uint16_t m_number = 0x200;
};

} // namespace

TEST_F(DataSession, EachChangeOfNavigatorEndsTheSessionOnce)
{
    struct Row {
        const char* name;
        // An ASSERT_ that fails inside a trigger leaves only the lambda; the row's checks after it
        // still run.
        std::function<void(DataSession&)> trigger;
        // Used twice: as the number of end events expected and as the step of the session number.
        size_t ends;
    };
    const Row rows[] = {
        {"the user closes the port", [](DataSession& t) { t.data->Disconnect(false); }, 1},
        {"the port is opened again", [](DataSession& t) { ASSERT_TRUE(t.data->Connect(0, LINK_BINARY)); }, 1},
        {"another cable is chosen",
         [](DataSession& t) {
             // Closing and then opening on the other cable are two operations but one change of
             // navigator, so together they may end only one session.
             t.data->Disconnect(false);
             t.chooser.answer = 0;
             ASSERT_TRUE(t.data->Connect(0, LINK_BINARY));
         },
         1},
        {"the line fails and its cable comes back",
         [](DataSession& t) {
             // Nothing here calls Connect: the link has to reopen the line by itself within the
             // 100 ms.
             t.line->hangUp();
             t.RunFor(100);
             ASSERT_TRUE(t.line->isOpen());
         },
         1},
        {"the line fails and its reopening takes several attempts",
         [](DataSession& t) {
             // Set before the hang-up, or the link's own reopening would succeed at once. The
             // failed attempts that follow must not end further sessions.
             t.line->setOpenFails(true);
             t.line->hangUp();
             t.RunFor(100);
             EXPECT_FALSE(t.data->Connect(0, LINK_BINARY));
             EXPECT_FALSE(t.data->Connect(0, LINK_BINARY));
             t.line->setOpenFails(false);
             ASSERT_TRUE(t.data->Connect(0, LINK_BINARY));
         },
         1},
        {"a write fails",
         [](DataSession& t) {
             // Writing fails for this one send only and is restored before time runs on, so that
             // the link can recover.
             t.line->setWriteFails(true);
             CVorelMessageOutcome request(11, 0xFFFFFFFFu);
             t.data->SendVorelMessage(request, 0, 0);
             t.line->setWriteFails(false);
             t.RunFor(100);
         },
         1},
        {"a start message", [](DataSession& t) { t.line->inject(StartMessage(0x100)); }, 1},
        {"the navigator falls silent and speaks again", [](DataSession& t) { t.RunFor(6000); }, 1},
        {"the workbench resets the navigator", [](DataSession& t) { ASSERT_TRUE(t.data->SendResetCommand(0)); }, 1},
        {"the workbench resets the navigator through the bench",
         [](DataSession& t) {
             // The bench has to be heard first for the reset to go through it. The check below
             // makes sure that its packet alone ended nothing.
             t.line->inject(OldDevicePacket(CVorelMessageOld::BenchAddress, CVorelMessageOld::OwnAddress,
                                            QByteArray::fromHex("01 01000000 10270000")));
             t.Deliver();
             ASSERT_EQ(t.Ended(), 0u);
             ASSERT_TRUE(t.data->SendResetCommand(0));
         },
         1},

        {"log lines", [](DataSession& t) { t.TalkFor(3000); }, 0},
        {"keep-alives",
         [](DataSession& t) {
             // Eight replies a second apart cover 8 s, longer than the 6 s of silence that end a
             // session in the row above, so the replies alone must keep it going.
             for (uint16_t n = 1; n <= 8; ++n) {
                 t.RunFor(1000);
                 t.line->inject(EchoReply(n));
             }
         },
         0},
        {"an answer to a request",
         [](DataSession& t) {
             CVorelMessageOutcome request(11, 0xFFFFFFFFu);
             ASSERT_EQ(t.data->SendVorelMessage(request, 0, 0), SEND_SENT);
             t.line->inject(NavMessage(0x300, 12, QByteArray::fromHex("0100aabbcc")));
         },
         0},
        {"a repeated part",
         [](DataSession& t) {
             // The same bytes under the same number, a second apart: a part sent again, not a
             // navigator that started over.
             const QByteArray line = NavMessage(0x300, 5, "abcd");
             t.line->inject(line);
             t.RunFor(1000);
             t.line->inject(line);
         },
         0},
        {"the bench's start message",
         [](DataSession& t) {
             // Byte for byte the payload of StartMessage with its type 2 in front; only the sender
             // differs, and that must decide.
             t.line->inject(DevicePacket(0x81, 0xC1, 0x50, 0x80, 1, 0, QByteArray::fromHex("020100000002000000")));
         },
         0},
        {"the bench falls silent",
         [](DataSession& t) {
             // The bench speaks once and is then quiet while the navigator talks for 6 s. The
             // check at the end proves that the bench's channel was really lost, without which the
             // row would show nothing.
             t.line->inject(DevicePacket(0x81, 0xC1, 0x51, 0x80, 1, 0, QByteArray::fromHex("05aabbccdd")));
             t.TalkFor(6000);
             ASSERT_EQ(CVorelChannelPool::Global().FindByKind(2, true), nullptr);
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier row may have left the answer at 0.
        chooser.answer = 1;
        ASSERT_TRUE(data->Connect(0, LINK_BINARY));
        Talk();
        ASSERT_EQ(line->portName(), "/dev/ttyUSB1");
        // Taken once the navigator has spoken on the open port, and the recorder is cleared after
        // it, so that connecting does not count towards the row.
        const uint32_t before = data->NavigatorSession();
        recorder.got.clear();

        row.trigger(*this);
        Deliver();
        // The navigator then on the line talks on: nothing more ends.
        if (line->isOpen())
            TalkFor(1000);
        EXPECT_EQ(Ended(), row.ends);
        EXPECT_EQ(data->NavigatorSession(), before + row.ends);
        if (row.ends == 1) {
            EXPECT_EQ(recorder.Parameters(EV_NAVIGATOR_SESSION_ENDED), std::vector<uint32_t>{before});
        }

        data->Disconnect(false);
        // The pool is global, so channels left by this row would still be there for the next one.
        CVorelChannelPool::Global().Clear();
    }
}

namespace {

// A navigator numbers its messages from the same start each time it starts.
struct BootTalk {
    QByteArray start = StartMessage(0x100);
    QByteArray log = NavMessage(0x101, 3, QByteArray("\x01system up\r\n"));
    QByteArray part0;
    QByteArray part1;
    BootTalk(char last)
    {
        // 3 bytes of header and 147 of filler make 150, so index 149 is the last byte. Cut at 112,
        // the first part is the same for every start and only the second, 38 bytes long, differs.
        QByteArray stream = QByteArray::fromHex("0c0300") + QByteArray(147, 's');
        stream[149] = last;
        part0 = DevicePacket(NAV, 0xC1, 0x102, 0x00, 1, 0, stream.left(112));
        part1 = DevicePacket(NAV, 0xC1, 0x102, 0x81, 1, 0, stream.mid(112));
    }
    QByteArray All() const { return start + log + part0 + part1; }
};

} // namespace

TEST_F(DataSession, ANavigatorThatStartsAgainIsHeardWholly)
{
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    line->inject(BootTalk('1').All());
    Deliver();
    ASSERT_EQ(recorder.Count(2), 1u);
    ASSERT_EQ(recorder.Count(3), 1u);
    ASSERT_EQ(recorder.Count(12), 1u);
    const uint32_t first = data->NavigatorSession();

    // A watchdog restarts it 1.5 s later: the same numbers, the same start,
    // the same first line, a block whose first part is as before.
    RunFor(1500);
    // Cleared after the pause: had the pause itself ended the session, that event would be gone
    // and the check for `first` below would fail. The start message has to be what ends it.
    recorder.got.clear();
    line->takeWritten();
    line->inject(BootTalk('2').All());
    Deliver();
    EXPECT_EQ(recorder.Count(2), 1u) << "its start message";
    EXPECT_EQ(recorder.Count(3), 1u) << "its first log line";
    ASSERT_EQ(recorder.Count(12), 1u) << "its block";
    for (const ReceivedMessage& m : recorder.got)
        if (m.type == 12) {
            // Only the last byte tells the two blocks apart, so this shows that the block
            // delivered is the second start's.
            EXPECT_EQ(m.data.right(1), "2");
        }
    EXPECT_EQ(recorder.Parameters(EV_NAVIGATOR_SESSION_ENDED), std::vector<uint32_t>{first});
    EXPECT_FALSE(line->takeWritten().isEmpty()) << "acknowledged";
}

TEST_F(DataSession, AResetTheWorkbenchSentForgetsWhatTheNavigatorSaidBefore)
{
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    const QByteArray log = NavMessage(0x101, 3, QByteArray("\x01system up\r\n"));
    line->inject(log);
    Deliver();
    ASSERT_EQ(recorder.Count(3), 1u);
    // No Deliver follows before the line is injected, so the old numbers must be forgotten by
    // then, not when the end is told from the event loop.
    ASSERT_TRUE(data->SendResetCommand(0));
    // Its start message lost in the reset's noise, it says what it said before.
    line->inject(log);
    Deliver();
    // The recorder is not cleared in this test: 2 means the identical line was heard once before
    // the reset and once after it.
    EXPECT_EQ(recorder.Count(3), 2u);

    // Without a reset or a start between, the same is a repeat.
    line->inject(log);
    Deliver();
    EXPECT_EQ(recorder.Count(3), 2u);
}
