#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

using namespace kestrin;

namespace {

int argc = 1;
char arg0[] = "selftest_test";
char* argv[] = {arg0, nullptr};

struct SENT {
    uint8_t type;
    uint32_t value; // the first four bytes, 0 without
    uint32_t flags;
};

QByteArray Dword(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

// A system-information item of the given size (64 is a whole one).
QByteArray Item(uint32_t id, const QByteArray& name, const QByteArray& text, uint32_t status, int size = 64)
{
    QByteArray b = Dword(id);
    b += name.left(20).leftJustified(20, '\0');
    b += text.left(36).leftJustified(36, '\0');
    b += Dword(status);
    return b.left(size);
}

QByteArray ListRecord(uint8_t present, uint8_t exists, uint32_t id)
{
    return QByteArray(1, char(present)) + QByteArray(1, char(exists)) + Dword(id);
}

// The main window on virtual time: timer handlers are called by the test,
// sends are recorded and answered as scripted.
class SelfTestTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        Clock::install(&clock);
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        auto owned = std::make_unique<InProcessLine>();
        line = owned.get();
        data->SetSerialLine(std::move(owned));
        program = std::make_unique<TProgramWindowsOwner>(*data);
        form = program->Windows().MainForm;
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->AfterStart.isActive(); }, 3000));
        ASSERT_TRUE(line->isOpen() || line->open("loop", 115200));
        data->AutoBaudTimer.stop();
        data->LinkMode = LINK_BINARY;
        data->SendInterceptor = [this](const CVorelMessageOutcome& m, uint32_t, uint32_t flags) {
            const QByteArray& d = m.Data();
            uint32_t v = 0;
            if (d.size() >= 4)
                std::memcpy(&v, d.constData(), 4);
            sent.push_back({m.Type(), v, flags});
            return sendResult;
        };
        // Only what the test drives: no timer of the window runs on its own.
        form->RespondWaiting.stop();
        form->SecondaryRequests.stop();
    }
    void TearDown() override
    {
        data->SendInterceptor = nullptr;
        program.reset();
        data.reset();
        useBoxes.reset();
        Clock::install(nullptr);
        CVorelChannelPool::Global().Clear();
    }
    // The link up again (a start from the menu closes a port where no navigator answers).
    void Relink()
    {
        if (!line->isOpen())
            line->open("loop", 115200);
        data->AutoBaudTimer.stop();
        data->LinkMode = LINK_BINARY;
    }
    void Raise(uint8_t type, const QByteArray& bytes = {}, bool bench = false)
    {
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        m.SetBenchFlag(bench);
        data->DispatchMessage(&m);
        form->RespondWaiting.stop();
        form->SecondaryRequests.stop();
    }
    bool Running(int operation) const { return data->GetOperationState(operation) == OP_ACTION_START; }
    // Walks a started self test into state 6 with two modules, 0x10 and 0x13.
    void UpToResultLines(uint32_t status = 2)
    {
        form->m_nNavigatorMode = 0;
        form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        Relink();
        Raise(2);
        Raise(5);
        Raise(24, ListRecord(1, 1, 0x10) + ListRecord(1, 0, 0x11) + ListRecord(0, 1, 0x12) + ListRecord(1, 1, 0x13));
        Raise(16, Item(0x60000, "SELF TEST", "", status));
    }
    int Image(int row) const { return form->SelfTestRowImage(row); }
    QString Cell(int column, int row) const { return form->SelfTestCell(column, row); }

    QTemporaryDir dir;
    VirtualClock clock;
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    InProcessLine* line = nullptr;
    TMainForm* form = nullptr;
    std::vector<SENT> sent;
    int sendResult = SEND_SENT;
};

TEST_F(SelfTestTest, ARestartRunsThroughEveryState)
{
    form->m_nNavigatorMode = 0;
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 150);
    EXPECT_EQ(sent[0].value, 0u);
    EXPECT_EQ(sent[0].flags, 0x108u);
    EXPECT_EQ(form->m_nSelfTestState, 1);
    EXPECT_EQ(form->m_nSelfTestResult, 1);
    EXPECT_TRUE(Running(OP_SELF_TEST));
    EXPECT_FALSE(line->isOpen()) << "a link without a navigator is closed first";
    Relink();
    // A second start while one runs asks first; No leaves it running.
    boxes.Push(IDNO);
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(203));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(form->m_nSelfTestResult, 1);
    boxes.boxes.clear();
    Relink();

    Raise(2);
    EXPECT_EQ(form->m_nSelfTestState, 2);
    sent.clear();
    Raise(5);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, 11);
    EXPECT_EQ(sent[0].value, 17u);
    EXPECT_EQ(sent[1].type, 23);
    EXPECT_EQ(sent[2].type, 15);
    EXPECT_EQ(sent[2].value, 0x60000u);
    EXPECT_EQ(sent[2].flags, 0u) << "asked by the user: not quiet";
    EXPECT_EQ(form->m_nSelfTestState, 3);

    Raise(24, ListRecord(1, 1, 0x10) + ListRecord(1, 0, 0x11) + ListRecord(0, 1, 0x12) + ListRecord(1, 1, 0x13));
    ASSERT_EQ(form->m_devices.size(), 2u);
    EXPECT_EQ(form->m_devices[1].id, 0x13u);
    EXPECT_EQ(form->m_nSelfTestState, 0);

    Raise(16, Item(0x60000, "SELF TEST", "", 1));
    EXPECT_EQ(form->m_nSelfTestState, 5);
    sent.clear();
    form->SecondaryRequestsTimer();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0x60000u);
    EXPECT_EQ(form->m_nStateRequests, 1);

    sent.clear();
    Raise(16, Item(0x60000, "SELF TEST", "", 2));
    EXPECT_EQ(form->m_nSelfTestResult, 3);
    EXPECT_EQ(form->m_nSelfTestState, 6);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0xAAFFAAFFu);
    EXPECT_FALSE(Running(OP_SELF_TEST));
    EXPECT_TRUE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_EQ(Cell(2, 1), Texts.Text(210));
    EXPECT_EQ(Image(2), 0);

    Raise(16, Item(0x10, "COM6", "OK", 0));
    EXPECT_EQ(Cell(1, 1), "COM6");
    EXPECT_EQ(Image(1), 1);
    EXPECT_TRUE(Running(OP_SELF_TEST_UPDATE)) << "module 0x13 is still missing";
    form->SecondaryRequests.start();
    Raise(16, Item(0x13, "GPS", "no antenna", 4), false);
    EXPECT_EQ(Image(2), 2);
    EXPECT_EQ(Cell(2, 2), "no antenna");
    EXPECT_FALSE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_EQ(form->m_nSelfTestState, 6) << "the state stays";
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(SelfTestTest, InStateSixTheCompletingLineStopsTheTimers)
{
    UpToResultLines(0);
    ASSERT_EQ(form->m_nSelfTestState, 6);
    EXPECT_EQ(form->m_nSelfTestResult, 2);
    // The state item is passed over now.
    Raise(16, Item(0x60000, "SELF TEST", "", 1));
    EXPECT_EQ(form->m_nSelfTestState, 6);
    Raise(16, Item(0x10, "A", "", 0));
    form->RespondWaiting.start();
    form->SecondaryRequests.start();
    CVorelMessage last(16, nullptr, 0);
    const QByteArray line = Item(0x13, "B", "", 0);
    CVorelMessage m(16, line.constData(), size_t(line.size()));
    data->DispatchMessage(&m);
    EXPECT_FALSE(form->RespondWaiting.isActive());
    EXPECT_FALSE(form->SecondaryRequests.isActive());
    EXPECT_EQ(form->m_nSelfTestState, 6);
}

TEST_F(SelfTestTest, AFatalStateAddsUnknownModulesReusingARowOfTheSameName)
{
    UpToResultLines(3);
    EXPECT_EQ(form->m_nSelfTestResult, 4);
    // The two known modules keep their rows; the others follow them.
    Raise(16, Item(0x77, "FLASH", "dead", 1));
    Raise(16, Item(0x78, "RAM", "dead", 0));
    Raise(16, Item(0x79, "FLASH", "still dead", 1));
    EXPECT_EQ(Cell(2, 1), Texts.Text(210));
    EXPECT_EQ(Cell(1, 3), "FLASH");
    EXPECT_EQ(Cell(2, 3), "still dead");
    EXPECT_EQ(Image(3), 2);
    EXPECT_EQ(Cell(1, 4), "RAM");
    EXPECT_EQ(Image(4), 1);
    EXPECT_EQ(form->SelfTestResults->rowCount(), 5);
}

TEST_F(SelfTestTest, FiveUnansweredPollsEndWithNoAnswerAndTheBoxFollowsTheSilence)
{
    struct Row {
        uint32_t silence;
        short text;
    };
    for (const Row row : {Row{1000, 206}, Row{3500, 207}}) {
        SCOPED_TRACE(row.text);
        boxes.boxes.clear();
        form->m_nNavigatorMode = 0;
        form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        Raise(2);
        Raise(5);
        Raise(16, Item(0x60000, "", "", 1));
        ASSERT_EQ(form->m_nSelfTestState, 5);
        for (int i = 0; i < 5; ++i)
            form->SecondaryRequestsTimer();
        // An answer resets the count.
        Raise(16, Item(0x60000, "", "", 1));
        EXPECT_EQ(form->m_nStateRequests, 0);
        for (int i = 0; i < 5; ++i)
            form->SecondaryRequestsTimer();
        EXPECT_EQ(form->m_nSelfTestState, 5);
        clock.advance(row.silence);
        form->SecondaryRequestsTimer();
        EXPECT_EQ(form->m_nSelfTestResult, 5);
        EXPECT_EQ(form->m_nSelfTestState, 0);
        EXPECT_FALSE(Running(OP_SELF_TEST));
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, Texts.Text(row.text));
    }
}

TEST_F(SelfTestTest, ARestartNobodyAskedForRunsQuietlyAndEndsWithoutABox)
{
    Raise(2);
    EXPECT_EQ(form->m_nSelfTestState, 2);
    EXPECT_EQ(form->m_nSelfTestResult, 1);
    Raise(5);
    ASSERT_EQ(sent.size(), 3u);
    for (const SENT& s : sent)
        EXPECT_EQ(s.flags, uint32_t(SEND_QUIET));
    clock.advance(7000);
    form->RespondWaitingTimer();
    EXPECT_EQ(form->m_nSelfTestResult, 5);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(SelfTestTest, NothingChangesWhileTheBenchOwnsTheNavigator)
{
    for (uint8_t mode : {uint8_t(2), uint8_t(3)}) {
        form->m_nNavigatorMode = mode;
        Raise(2);
        Raise(24, ListRecord(1, 1, 5));
        EXPECT_EQ(form->m_nSelfTestState, 0);
        EXPECT_TRUE(form->m_devices.empty());
    }
    form->m_nNavigatorMode = 1;
    // A message of the bench is passed over.
    Raise(24, ListRecord(1, 1, 5), true);
    EXPECT_TRUE(form->m_devices.empty());
}

TEST_F(SelfTestTest, AModuleListWinsOverTheModuleTable)
{
    form->m_nNavigatorMode = 1;
    const QByteArray table = QByteArray("\x11\x00", 2) + Dword(0x21) + QByteArray(1, '\1') + Dword(0x22) + QByteArray(1, '\0');
    Raise(12, table);
    ASSERT_EQ(form->m_devices.size(), 1u);
    EXPECT_EQ(form->m_devices[0].id, 0x21u);
    Raise(24, ListRecord(1, 1, 0x31));
    Raise(12, table);
    ASSERT_EQ(form->m_devices.size(), 1u);
    EXPECT_EQ(form->m_devices[0].id, 0x31u);
}

TEST_F(SelfTestTest, TheClockIsHeldDuringABaudSearchAndAStoppedTestNeverExpires)
{
    UpToResultLines();
    form->m_bShowOnly = false;
    form->SetTestState(4);
    data->AutoBaudTimer.start(100000);
    clock.advance(100000);
    form->RespondWaitingTimer();
    data->AutoBaudTimer.stop();
    EXPECT_EQ(form->m_dwStateTick, clock.tickCount());
    EXPECT_EQ(form->m_nSelfTestState, 4);
    // Stopped: 0xFFFFFFFF is never exceeded.
    form->StopSelfTest();
    form->m_nSelfTestState = 3;
    clock.advance(0xF0000000u);
    ASSERT_TRUE(data->IsLinkReady());
    form->RespondWaitingTimer();
    EXPECT_EQ(form->m_nSelfTestState, 3);
}

TEST_F(SelfTestTest, ALostLinkEndsTheTestSilently)
{
    UpToResultLines();
    data->LinkMode = LINK_CLOSED;
    form->RespondWaitingTimer();
    EXPECT_EQ(form->m_nSelfTestResult, 5);
    EXPECT_FALSE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_TRUE(form->m_devices.empty());
    EXPECT_TRUE(Cell(1, 1).isEmpty());
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(SelfTestTest, AShortStateItemLeavesTheTestToItsTimeOut)
{
    form->m_nNavigatorMode = 0;
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    Raise(2);
    Raise(5);
    for (int size : {61, 62, 63}) {
        Raise(16, Item(0x60000, "", "", 0, size));
        EXPECT_EQ(form->m_nSelfTestState, 3) << size;
    }
}

TEST(SystemInfoItems, ReadAtTheirFixedPlaces)
{
    struct Row {
        QByteArray bytes;
        bool valid;
        QString name;
        QString text;
        uint32_t status;
    };
    const Row rows[] = {
        {Item(7, "COM6", "OK", 3), true, "COM6", "OK", 3},
        {Item(7, QByteArray(20, 'N'), QByteArray(36, 'T'), 1), true, QString(20, 'N'), QString(36, 'T'), 1},
        {Item(7, "\xc3\xcf\xd1", "", 0), true, QString::fromUtf8("ГПС"), "", 0},
        {Item(7, "COM6", "OK", 3, 63), false, "", "", 0},
        {QByteArray(), false, "", "", 0},
    };
    for (const Row& row : rows) {
        const SYSTEM_INFO_ITEM item = ReadSystemInfoItem(row.bytes);
        EXPECT_EQ(item.valid, row.valid);
        EXPECT_EQ(item.name, row.name);
        EXPECT_EQ(item.text, row.text);
        EXPECT_EQ(item.status, row.status);
    }
}

} // namespace
