// Verdicts that stand once given: a module list, a navigator's restart and a
// run that stops short, on virtual time with the bench on the line.
#include "tests/mainwindow/BenchTestFixture.h"

#include <QPushButton>

#include <functional>
#include <utility>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// A system-information item: a module's result line or the state item.
QByteArray InfoItem(uint32_t id, const QByteArray& name, const QByteArray& text, uint32_t status)
{
    return Dword(id) + name.leftJustified(20, '\0') + text.leftJustified(36, '\0') + Dword(status);
}

// A module presence record of a type-24 list.
QByteArray Presence(uint8_t present, uint32_t id)
{
    return Bytes({present, 1}) + Dword(id);
}

class BenchVerdictsTest : public BenchTestFixture {
public:
    const QByteArray modules = Presence(1, 0x10) + Presence(1, 0x13);

    // The pause after a stop, before what the run switched is put back.
    void PassRestoreDelay()
    {
        if (!form->RestoreDelay.isActive())
            return;
        form->RestoreDelay.stop();
        form->RestoreDelayTimer();
    }
    // The navigator answers a mask read, if one went out, with these words.
    void AnswerMaskRead(uint32_t w0, uint32_t w1)
    {
        if (!sent.empty() && Last().Command() == kMaskRead)
            Raise(20, LogMaskRecord(w0, w1));
    }
    // The navigator takes a mode command and reports the new mode.
    void ModeTaken(int command)
    {
        ASSERT_EQ(Last().Command(), command);
        Raise(40, Bytes({command, 0}));
        Mode(command == 129 ? 1 : 0);
    }
    // One click on a test's row from normal mode, up to the test's send.
    void StartOneTest(int code, uint32_t w0 = 0xFFFFFFF7, uint32_t w1 = 0xFFFFFFFF)
    {
        form->TestByBenchResultsClick(Row(code), false);
        AnswerMaskRead(w0, w1);
        ASSERT_NO_FATAL_FAILURE(ModeTaken(129));
        ASSERT_EQ(Last().Command(), 253);
        Delivered(Last().number);
        ASSERT_EQ(Last().Command(), code);
    }
    // COM3 from normal mode, the mask read as 0x11111111 0x22222222.
    void StartFromNormalMode()
    {
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        sent.clear();
        ASSERT_NO_FATAL_FAILURE(StartOneTest(1, 0x11111111, 0x22222222));
    }
    // The rest of a run after its last answer: logs back on, normal mode.
    void EndRun()
    {
        ASSERT_EQ(Last().Command(), 254);
        Delivered(Last().number);
        ASSERT_NO_FATAL_FAILURE(ModeTaken(128));
        ASSERT_EQ(form->m_nQueueCount, 0);
    }
    void RunOneTest(int code, int result, uint32_t w0 = 0xFFFFFFF7, uint32_t w1 = 0xFFFFFFFF)
    {
        ASSERT_NO_FATAL_FAILURE(StartOneTest(code, w0, w1));
        Answer(code, result);
        ASSERT_NO_FATAL_FAILURE(EndRun());
    }
    // A self test from the menu that ends with the GPS module failed.
    void SelfTestWithGpsFailed()
    {
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        Raise(2);
        Raise(5);
        Raise(24, modules);
        Raise(16, InfoItem(0x60000, "SELF TEST", "", 0));
        Raise(16, InfoItem(0x10, "COM6", "Ok", 0));
        Raise(16, InfoItem(0x13, "GPS", "no antenna", 4));
        Quiet();
        ASSERT_FALSE(form->SelfTestRunning());
        ASSERT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    }
    int SelfTestRow(const QString& name) const
    {
        for (int row = 1; row < form->SelfTestResults->rowCount(); ++row)
            if (form->SelfTestCell(1, row) == name)
                return row;
        return -1;
    }
    QStringList Report() const { return form->CreateTestsReport().split(QLatin1Char('\n')); }
};

// A list after the test ended, asked by a channel event or late, leaves the
// rows and the verdict as the test gave them.
TEST_F(BenchVerdictsTest, AModuleListAfterAFinishedSelfTestKeepsItsVerdict)
{
    AddBench();
    ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
    ASSERT_NO_FATAL_FAILURE(RunOneTest(1, 0));
    Raise(24, modules);
    const int gps = SelfTestRow(QStringLiteral("GPS"));
    ASSERT_GT(gps, 0);
    EXPECT_EQ(form->SelfTestCell(2, gps), QStringLiteral("no antenna"));
    EXPECT_EQ(form->SelfTestRowImage(gps), 2);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    EXPECT_TRUE(form->CreateTestsReport().contains(QStringLiteral("no antenna")));
    // A restart sign still starts afresh.
    Raise(2);
    EXPECT_EQ(SelfTestRow(QStringLiteral("GPS")), -1);
}

// Each run reads the mask it restores; without an answer the logs are left alone.
TEST_F(BenchVerdictsTest, EachRunRestoresTheMaskItRead)
{
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    ASSERT_NO_FATAL_FAILURE(RunOneTest(1, 0, 0xFFFFFFF7, 0xFFFFFFFF));
    // The user keeps fewer logs now; the next run reads them again.
    sent.clear();
    form->TestByBenchResultsClick(Row(1), false);
    ASSERT_EQ(Commands(), (std::vector<int>{kMaskRead}));
    Raise(20, LogMaskRecord(0x0000000F, 0));
    ASSERT_NO_FATAL_FAILURE(ModeTaken(129));
    Delivered(Last().number);
    Answer(1, 0);
    ASSERT_EQ(Last().Command(), 254);
    EXPECT_EQ(Last().data, LogMaskRecord(0x0000000F, 0));
    ASSERT_NO_FATAL_FAILURE(EndRun());

    // Five reads lost: the logs are neither switched off nor "restored".
    sent.clear();
    form->TestByBenchResultsClick(Row(1), false);
    for (int read = 0; read < 5; ++read) {
        ASSERT_EQ(Last().Command(), kMaskRead);
        Tick(7001);
    }
    ASSERT_NO_FATAL_FAILURE(ModeTaken(129));
    ASSERT_EQ(Last().Command(), 1) << "no logs-off write without the words";
    Raise(20, LogMaskRecord(0, 0)); // a late answer is no reading of this run
    Answer(1, 0);
    ASSERT_NO_FATAL_FAILURE(ModeTaken(128));
    for (int command : Commands()) {
        EXPECT_NE(command, 253);
        EXPECT_NE(command, 254);
    }
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_DONE);
}

// However a run stops, the logs and the mode it switched are put back,
// and the verdict it gave stays.
TEST_F(BenchVerdictsTest, AStoppedRunPutsBackTheLogsAndTheMode)
{
    struct CASE {
        const char* name;
        bool cancel;
        short total;
    } cases[] = {{"no answer of the bench", false, 274}, {"cancelled", true, 269}};
    AddBench();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartFromNormalMode());
        if (c.cancel) {
            form->CancelAllTestsBtnClick();
        } else {
            for (int send = 0; send < 5; ++send)
                Tick(7001);
        }
        ASSERT_EQ(form->m_nQueueCount, 0);
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
        PassRestoreDelay();
        ASSERT_EQ(Last().Command(), 254);
        EXPECT_EQ(Last().data, LogMaskRecord(0x11111111, 0x22222222));
        Delivered(Last().number);
        ASSERT_NO_FATAL_FAILURE(ModeTaken(128));
        EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_NORMAL);
        EXPECT_EQ(form->m_nQueueCount, 0);
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED) << "putting back is no passed run";
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(c.total));
        EXPECT_TRUE(form->TestUpdateBtn->isEnabled());
        EXPECT_TRUE(boxes.boxes.isEmpty());
        PassRestoreDelay();
        EXPECT_EQ(Last().Command(), kModeQuery) << "nothing more is owed";
    }
    // A navigator that no longer answers: the user is told.
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    ASSERT_NO_FATAL_FAILURE(StartOneTest(1));
    form->CancelAllTestsBtnClick();
    PassRestoreDelay();
    ASSERT_EQ(Last().Command(), 254);
    for (int send = 0; send < 5; ++send)
        Tick(7001);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(204));
}

// After the link was lost the navigator that answers may be another one: the
// words read from the first go back only into a navigator whose logs are
// still off as the run left them.
TEST_F(BenchVerdictsTest, ALostLinkPutsTheMaskBackOnlyWhereTheLogsAreStillOff)
{
    struct CASE {
        const char* name;
        uint32_t w0, w1; // what the navigator that comes back keeps
        bool putBack;
    } cases[] = {{"the same navigator", 0, 0, true}, {"another navigator", 0x0000000F, 0, false}};
    AddBench();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartFromNormalMode());
        data->LinkMode = LINK_CLOSED;
        Tick(1);
        ASSERT_EQ(form->m_nQueueCount, 0);
        PassRestoreDelay();
        data->LinkMode = LINK_BINARY;
        Raise(EV_CHANNEL_STATE);
        PassRestoreDelay();
        AnswerMaskRead(c.w0, c.w1);
        for (const BENCH_SENT& s : sent) {
            if (s.Command() == 254 && !c.putBack) {
                EXPECT_NE(s.data, LogMaskRecord(0x11111111, 0x22222222)) << "the first navigator's words in another one";
            }
        }
        if (c.putBack) {
            ASSERT_EQ(Last().Command(), 254);
            EXPECT_EQ(Last().data, LogMaskRecord(0x11111111, 0x22222222));
        }
        if (Last().Command() == 254)
            Delivered(Last().number);
        ASSERT_NO_FATAL_FAILURE(ModeTaken(128));
        EXPECT_EQ(form->m_nQueueCount, 0);
        EXPECT_TRUE(boxes.boxes.isEmpty());
        PassRestoreDelay();
        EXPECT_NE(Last().Command(), 254) << "nothing more is owed";
    }
}

// A program closed before it could reach the navigator again tells the user
// that its logs and mode were not put back.
TEST_F(BenchVerdictsTest, ClosingBeforeTheLogsArePutBackTellsTheUser)
{
    AddBench();
    ASSERT_NO_FATAL_FAILURE(StartFromNormalMode());
    data->LinkMode = LINK_CLOSED;
    Tick(1);
    PassRestoreDelay();
    ASSERT_TRUE(boxes.boxes.isEmpty());
    form->FormClose();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(204));
}

// A run the user starts while a stopped run's logs and mode are being put
// back takes over: no error box, and it ends with them put back.
TEST_F(BenchVerdictsTest, ARunStartedWhileTheLogsArePutBackTakesOver)
{
    AddBench();
    const std::pair<const char*, std::function<void()>> starts[] = {
        {"run button", [&] { form->RunBenchTestsBtnClick(false); }},
        {"click on a row", [&] { form->TestByBenchResultsClick(Row(1), false); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        boxes.boxes.clear();
        ASSERT_NO_FATAL_FAILURE(StartFromNormalMode());
        form->CancelAllTestsBtnClick();
        PassRestoreDelay();
        ASSERT_EQ(Last().Command(), 254);
        start();
        ASSERT_EQ(Last().Command(), 1);
        for (int tests = 0; Last().Command() < 128 && tests < 20; ++tests)
            Answer(Last().Command(), 0);
        ASSERT_EQ(Last().Command(), 254);
        EXPECT_EQ(Last().data, LogMaskRecord(0x11111111, 0x22222222));
        ASSERT_NO_FATAL_FAILURE(EndRun());
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_DONE);
        EXPECT_TRUE(boxes.boxes.isEmpty()) << (boxes.boxes.isEmpty() ? "" : boxes.boxes[0].text.toStdString());
    }
}

// A navigator that restarted by itself (another one on the bench) has no
// bench verdict until it is tested.
TEST_F(BenchVerdictsTest, ARestartedNavigatorHasNoBenchVerdict)
{
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    ASSERT_NO_FATAL_FAILURE(RunOneTest(1, 0));
    ASSERT_EQ(Image(1), 1);
    ASSERT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_DONE);
    Raise(2);
    Raise(24, Bytes({1, 1, 0x99, 0x09, 0, 0}));
    EXPECT_EQ(Image(1), 0);
    EXPECT_EQ(Text(1), Texts.Text(217));
    EXPECT_EQ(form->BenchCell(2, Row(1)), QString());
    EXPECT_FALSE(form->TestTotalResult->text() == Texts.Text(277));
}

// A new module list keeps each test's answer on its own row.
TEST_F(BenchVerdictsTest, ANewRowLayoutKeepsEachTestsAnswer)
{
    AddBench();
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    form->QueueBenchCommand(2);
    Answer(1, 4);
    Answer(2, 14);
    ASSERT_EQ(Image(2), 2);
    form->StopBenchTests();
    // Module 141 (COM6 and COM8) absent: the rows below move up.
    Raise(24, Bytes({1, 1, 0x99, 0x09, 0, 0}) + Bytes({0, 1, 141, 0, 0, 0}));
    ASSERT_EQ(Row(2), 0);
    EXPECT_EQ(form->BenchCell(2, Row(1)), QStringLiteral("4"));
    EXPECT_EQ(Text(1), BenchResultText(4));
    EXPECT_EQ(Image(1), 2);
    EXPECT_EQ(Image(8), 0) << "the ADC was never tested";
    EXPECT_EQ(Text(8), Texts.Text(217));
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(274));
    const QStringList report = Report();
    EXPECT_TRUE(report.contains(QStringLiteral("COM3\t- 4\t- ") + BenchResultText(4))) << report.join('|').toStdString();
}

} // namespace
