// The bench test's answers, time-outs, stop, cancel, the SD RAM test and
// the end of a programming run, on virtual time.
#include "tests/mainwindow/BenchTestFixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

using BenchAnswersTest = BenchTestFixture;

TEST_F(BenchAnswersTest, ResultsOfATest)
{
    AddBench();
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    form->QueueBenchCommand(8);
    form->QueueBenchCommand(2);
    form->QueueBenchCommand(5);
    form->QueueBenchCommand(16);
    ASSERT_EQ(Commands(), (std::vector<int>{1}));

    // 2: accepted and running; the time-out starts again, nothing advances.
    clock.advance(6000);
    Answer(1, 2);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(form->m_dwLastSendTick, clock.tickCount());
    EXPECT_EQ(Text(1), Texts.Text(245));
    EXPECT_EQ(Image(1), 0);
    // 3 and 5 are sent again while tries are left.
    Answer(1, 3);
    Answer(1, 5);
    EXPECT_EQ(Commands(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(form->m_nTBBTriesLeft, 2);
    EXPECT_EQ(Text(1), Texts.Text(248));
    Answer(1, 0);
    EXPECT_EQ(Last().Command(), 8);
    EXPECT_EQ(Image(1), 1) << "each send starts the row afresh";
    EXPECT_TRUE(DebugLog().contains(QStringLiteral("test 1 failed")));

    // ADC: one answer per failed input, then the closing one.
    Answer(8, 8, 1);
    Answer(8, 10, 3);
    EXPECT_EQ(Last().Command(), 8);
    Answer(8, 14);
    EXPECT_EQ(Last().Command(), 2);
    EXPECT_EQ(form->BenchCell(2, Row(8)), QStringLiteral("14, 8, 10"));
    EXPECT_EQ(Image(8), 2);

    // 13: the device is absent on the board.
    Answer(2, 13);
    EXPECT_EQ(Last().Command(), 5);
    EXPECT_EQ(Image(2), 3);
    // 14: failed.
    Answer(5, 14);
    EXPECT_EQ(Image(5), 2);
    EXPECT_TRUE(DebugLog().contains(QStringLiteral("test %1 failed").arg(Row(5))));
    // An answer of another command changes neither its row nor the queue.
    Answer(1, 0);
    EXPECT_EQ(Last().Command(), 16);
    EXPECT_EQ(form->m_nTBBTriesLeft, 4);
    // 3 with no tries left fails and goes on.
    form->m_nTBBTriesLeft = 0;
    Answer(16, 3);
    EXPECT_EQ(Last().Command(), 128) << "the run ends in normal mode";
    EXPECT_EQ(Image(16), 2);
}

TEST_F(BenchAnswersTest, OnlyTheTestInFlightTakesAnAnswer)
{
    AddBench();
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    form->QueueBenchCommand(8);
    ASSERT_EQ(Commands(), (std::vector<int>{1}));
    // The ADC test was never sent: a stray answer of it leaves it untested.
    Answer(8, 0);
    EXPECT_EQ(form->BenchCell(2, Row(8)), QString());
    EXPECT_EQ(Text(8), Texts.Text(217));
    EXPECT_EQ(Image(8), 0);
    EXPECT_EQ(Last().Command(), 1);
    Answer(1, 0);
    ASSERT_EQ(Last().Command(), 8);
    // A late answer of COM3 that says otherwise changes nothing of COM3.
    Answer(1, 14);
    EXPECT_EQ(form->BenchCell(2, Row(1)), QStringLiteral("0"));
    EXPECT_EQ(Text(1), Texts.Text(243));
    EXPECT_EQ(Image(1), 1);
    const QStringList report = form->CreateTestsReport().split(QLatin1Char('\n'));
    EXPECT_TRUE(report.contains(QStringLiteral("ADC\t- \t- ") + Texts.Text(237))) << report.join('|').toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("COM3\t- 0\t- ") + Texts.Text(243))) << report.join('|').toStdString();
}

// With a bench, row 1 is COM3: its verdict counts in the total line like any other.
TEST_F(BenchAnswersTest, ComThreeCountsInTheTotal)
{
    AddBench();
    ASSERT_EQ(Row(1), 1);
    ASSERT_EQ(Row(81), 0);
    struct Row {
        uint32_t answered, failed;
        short text;
    } rows[] = {{0x2, 0x2, 274}, {0, 0x2, 276}, {0x2, 0, 277}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        form->m_nSelfTestResult = 2;
        form->m_dwAnsweredRows = row.answered;
        form->m_dwFailedRows = row.failed;
        form->ShowTotalResult();
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(row.text));
    }
    // The bench stops answering while COM3 runs.
    form->m_nSelfTestResult = 0;
    form->m_dwAnsweredRows = form->m_dwFailedRows = 0;
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    for (int send = 1; send <= 5; ++send)
        Tick(7001);
    ASSERT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Text(1), Texts.Text(239));
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(274));
}

TEST_F(BenchAnswersTest, NoAnswerWithinTheTimeOut)
{
    struct CASE {
        const char* name;
        bool bench;
        int code;
        uint32_t timeout;
        short status;
        short rowText;
    } cases[] = {
        {"the SD RAM test", false, 81, 40000, 213, 238},
        {"a bench test", true, 1, 7000, 212, 239},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bench)
            AddBench();
        InTestMode();
        sent.clear();
        data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
        form->QueueBenchCommand(c.code);
        for (int send = 1; send <= 5; ++send) {
            ASSERT_EQ(sent.size(), size_t(send));
            EXPECT_EQ(Last().Command(), c.code);
            Tick(c.timeout);
            EXPECT_EQ(sent.size(), size_t(send)) << "the time-out is not yet over";
            Tick(1);
        }
        EXPECT_EQ(sent.size(), 5u) << "BenchTestsTriesCount sends";
        EXPECT_EQ(form->m_nQueueCount, 0);
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
        EXPECT_EQ(StatusLine(), Texts.Text(c.status));
        EXPECT_EQ(c.bench ? Text(c.code) : form->SelfTestCell(2, 1), Texts.Text(c.rowText));
        EXPECT_EQ(Image(c.code), 2);
    }
}

TEST_F(BenchAnswersTest, TheWatchdogHoldsDuringABaudSearchAndStopsWithoutALink)
{
    AddBench();
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    data->AutoBaudTimer.start(100000);
    Tick(60000);
    data->AutoBaudTimer.stop();
    Tick(7000);
    EXPECT_EQ(sent.size(), 1u);
    data->LinkMode = LINK_CLOSED;
    Tick(1);
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
}

TEST_F(BenchAnswersTest, StopShowsWhyTheCommandInFlightEnded)
{
    struct CASE {
        uint8_t mode;
        bool cancelled;
        short text;
        int image;
    } cases[] = {
        {NAVIGATOR_TEST, false, 239, 2},
        {NAVIGATOR_SDRAM_TEST, false, 238, 2},
        {NAVIGATOR_NORMAL, false, 240, 3},
        {NAVIGATOR_NONE, false, 240, 3},
        {NAVIGATOR_TEST, true, 241, 0},
    };
    AddBench();
    for (const CASE& c : cases) {
        InTestMode();
        form->QueueBenchCommand(1);
        ASSERT_EQ(form->BenchCommandInFlight(), 1);
        form->m_nNavigatorMode = c.mode;
        form->m_bCancelledByUser = c.cancelled;
        form->StopBenchTests();
        EXPECT_EQ(Text(1), Texts.Text(c.text)) << c.text;
        EXPECT_EQ(Image(1), c.image) << c.text;
        EXPECT_EQ(form->BenchCell(2, Row(1)), QString());
        EXPECT_EQ(form->BenchCommandInFlight(), -1);
        EXPECT_NE(form->m_nNavigatorMode, NAVIGATOR_SDRAM_TEST);
    }
    // A test the navigator is not in test mode for is never sent.
    form->m_bCancelledByUser = false;
    sent.clear();
    form->m_nLogMaskState = 2;
    form->m_nNavigatorMode = NAVIGATOR_NONE;
    form->TestSession().logsOff = false;
    data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("DeactivateLogsDuringTest"), false);
    form->QueueBenchCommand(2);
    ASSERT_EQ(Last().Command(), 129);
    Raise(40, Bytes({129, 0}));
    Mode(0); // still normal: 129 again
    EXPECT_EQ(Commands(), (std::vector<int>{129, kModeQuery, 129}));
    sent.clear();
    form->SendNextBenchCommand(0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Text(2), Texts.Text(240));
    EXPECT_EQ(form->m_nQueueCount, 0);
}

// The bench restarting (its greeting) in the middle of a run: the navigator's
// mode is asked again, and the next test, with the mode not yet known, is not
// sent. The run fails on that row; what ran keeps its verdict and what did not
// run stays untested.
TEST_F(BenchAnswersTest, ABenchGreetingInARunStopsItAtTheNextTest)
{
    AddBench();
    InTestMode();
    form->RunBenchTestsBtnClick(false);
    ASSERT_EQ(Last().Command(), 1);
    Answer(1, 0);
    ASSERT_EQ(Last().Command(), 2);
    Raise(2, Bytes({1, 0, 0, 0, 0x10, 0x27, 0, 0}), true);
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_NONE);
    EXPECT_EQ(Last().Command(), kModeQuery);
    Answer(2, 0);
    EXPECT_EQ(Commands(), (std::vector<int>{1, 2, kModeQuery})) << "test 5 is never sent";
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
    EXPECT_EQ(form->m_nQueueCount, 0);
    for (int code : {1, 2})
        EXPECT_EQ(Image(code), 1) << code;
    EXPECT_EQ(Text(5), Texts.Text(240));
    EXPECT_EQ(Image(5), 3);
    for (int code : {8, 16, 32, 64, 80, 82}) {
        EXPECT_EQ(Text(code), Texts.Text(217)) << code;
        EXPECT_EQ(Image(code), 0) << code;
    }
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(277));
    // The mode report that follows leaves the stopped run as it is.
    Mode(1);
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_TEST);
    EXPECT_EQ(Commands().size(), 3u);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
}

TEST_F(BenchAnswersTest, CancelStopsBothTests)
{
    AddBench();
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    form->CancelAllTestsBtnClick();
    EXPECT_TRUE(form->m_bCancelledByUser);
    EXPECT_EQ(Text(1), Texts.Text(241));
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_FALSE(form->TestByBenchTimer.isActive());
    for (int operation : {OP_SELF_TEST_UPDATE, OP_SELF_TEST, OP_BENCH_TEST})
        EXPECT_NE(Operation(operation), OP_ACTION_START) << operation;
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(269));

    // A running self test becomes cancelled (result 6).
    form->m_bCancelledByUser = false;
    form->m_nSelfTestResult = 1;
    form->SetTestState(5);
    form->CancelAllTestsBtnClick();
    EXPECT_EQ(form->m_nSelfTestResult, 6);
    EXPECT_EQ(form->m_nSelfTestState, 0);
    EXPECT_FALSE(form->m_bCancelledByUser);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(269));
}

TEST_F(BenchAnswersTest, StartingWhileTestsRunAsksFirst)
{
    AddBench();
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    boxes.Push(IDNO);
    form->RunBenchTestsBtnClick(true);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(203));
    EXPECT_EQ(Queue(), (std::vector<int>{1}));
    // A click on a row adds its test at the end, unless it is queued already.
    form->TestByBenchResultsClick(Row(64), false);
    form->TestByBenchResultsClick(Row(64), false);
    form->TestByBenchResultsClick(Row(1), false);
    form->TestByBenchResultsClick(0, false);
    EXPECT_EQ(Queue(), (std::vector<int>{1, 64}));
    EXPECT_EQ(Commands(), (std::vector<int>{1}));
    boxes.Push(IDYES);
    form->RunBenchTestsBtnClick(true);
    EXPECT_EQ(Queue(), (std::vector<int>{1, 2, 5, 8, 16, 32, 64, 80, 82}));
    EXPECT_EQ(Text(1), Texts.Text(237)) << "sent again after the cancel";
    EXPECT_FALSE(form->m_bCancelledByUser);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
}

// The navigator's session ends while question 203 is open: Yes cancels
// nothing and queues no run for the next navigator.
TEST_F(BenchAnswersTest, Question203AnsweredAfterItsSessionEndedStartsNothing)
{
    AddBench();
    InTestMode();
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    boxes.onBox = [this](const CScriptedResponder::Box&) { data->EndNavigatorSession(); };
    boxes.Push(IDYES);
    form->RunBenchTestsBtnClick(true);
    boxes.onBox = nullptr;
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(203));
    EXPECT_LE(Queue().size(), 1u) << "no run queued";
}

TEST_F(BenchAnswersTest, TheSdRamTestFollowsTheNavigatorsStatus)
{
    // Without a bench the SD RAM line is row 1 of both grids.
    form->m_nLogMaskState = 2;
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(81);
    ASSERT_EQ(Commands(), (std::vector<int>{81}));
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_SDRAM_TEST);
    Raise(36, Bytes({0}));
    EXPECT_EQ(form->SelfTestCell(2, 1), Texts.Text(245));
    auto status = [&](int code) { Raise(240, Bytes({code, 0, 0, 0, 0, 0})); };
    status(1);
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_SDRAM_TEST) << "running again before a phase changes nothing";
    struct STEP {
        int code;
        short text;
        int phase;
    } steps[] = {{2, 231, 1}, {3, 232, 2}, {6, 242, 2}};
    for (const STEP& s : steps) {
        clock.advance(1000);
        status(s.code);
        EXPECT_EQ(form->SelfTestCell(2, 1), Texts.Text(s.text)) << s.code;
        EXPECT_EQ(form->BenchCell(2, Row(81)), QStringLiteral("F0:%1").arg(s.code));
        EXPECT_EQ(form->m_nSdRamPhase, s.phase);
        EXPECT_EQ(form->m_dwLastSendTick, clock.tickCount());
    }
    status(1);
    EXPECT_EQ(form->SelfTestCell(2, 1), Texts.Text(230));
    EXPECT_EQ(form->SelfTestRowImage(1), 1);
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_NORMAL);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_DONE);

    // Failures stop the queue, the run counts as done.
    struct FAIL {
        int code;
        short text;
    } fails[] = {{5, 235}, {11, 233}};
    for (const FAIL& f : fails) {
        data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        form->QueueBenchCommand(81);
        status(2);
        status(f.code);
        EXPECT_EQ(form->m_nQueueCount, 0);
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_DONE);
        EXPECT_EQ(form->SelfTestCell(2, 1), Texts.Text(f.text));
        EXPECT_EQ(form->SelfTestRowImage(1), 2);
        EXPECT_TRUE(DebugLog().contains(QStringLiteral("test 1 got result %1").arg(f.code)));
    }
}

// Without a bench the SD RAM line is row 1: a failed or unanswered SD RAM
// test never totals "Ok"; one that passed or never ran stays out of it.
TEST_F(BenchAnswersTest, AFailedOrUnansweredSdRamTestNeverTotalsOk)
{
    auto status = [&](int code) { Raise(240, Bytes({code, 0, 0, 0, 0, 0})); };
    struct CASE {
        const char* name;
        int code; // the last progress code; 0: no answer at all
        short total;
    } cases[] = {
        {"failed", 5, 274},
        {"no extra modules", 11, 274},
        {"no answer", 0, 274},
        {"passed", 1, 277},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        form->m_nLogMaskState = 2;
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        form->m_nSelfTestResult = 2;
        form->m_nSelfTestState = 6;
        data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
        form->QueueBenchCommand(81);
        ASSERT_EQ(form->BenchCommandInFlight(), 81);
        if (c.code == 0) {
            for (int send = 1; send <= 5; ++send)
                Tick(40001);
        } else {
            status(3);
            status(c.code);
        }
        ASSERT_EQ(form->m_nQueueCount, 0);
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(c.total));
    }
}

// A mode or SD RAM answer that is not the one of the command in flight, late
// or unasked, changes nothing; the answer of the mode command in flight is
// followed by the mode query a moment later, without holding the main thread.
TEST_F(BenchAnswersTest, OnlyTheModeCommandInFlightTakesItsAnswer)
{
    form->m_nLogMaskState = 2;
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    form->m_nSelfTestResult = 1;
    form->SetTestState(5);
    for (const QByteArray& stray : {Bytes({129, 0}), Bytes({128, 0}), Bytes({81, 2}), Bytes({81, 14})}) {
        SCOPED_TRACE(int(uint8_t(stray[1])));
        Raise(40, stray);
        EXPECT_EQ(form->m_nSelfTestState, 5) << int(uint8_t(stray[0]));
        EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_NORMAL) << int(uint8_t(stray[0]));
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(waits.empty());
    // The navigator restarts: the self test follows it.
    Raise(2);
    EXPECT_EQ(form->m_nSelfTestState, 2);

    // The test mode command in flight: its answer, then the same answer again.
    form->StopSelfTest();
    form->m_nSelfTestResult = 0;
    AddBench();
    form->QueueBenchCommand(1);
    MaskAnswered();
    ASSERT_EQ(Last().Command(), 129);
    VirtualTimeMainWindow::Raise(40, Bytes({129, 0}));
    EXPECT_EQ(Last().Command(), 129) << "the navigator restarts: the query waits";
    EXPECT_TRUE(waits.empty()) << "nothing sleeps";
    PassDelay();
    EXPECT_EQ(Last().Command(), kModeQuery);
    Raise(40, Bytes({129, 0}));
    EXPECT_EQ(Commands(), (std::vector<int>{129, kModeQuery})) << "the doubled answer asks nothing more";
    Mode(1);
    EXPECT_EQ(Last().Command(), 253);
}

// While the navigator restarts after the mode command's answer, a mode reply
// (one asked before the command) is not the reply to the query still to come.
TEST_F(BenchAnswersTest, AModeReplyBeforeTheQueryIsAskedChangesNothing)
{
    AddBench();
    for (int stray : {1, 0}) {
        SCOPED_TRACE(stray);
        sent.clear();
        form->m_nLogMaskState = 2;
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        form->QueueBenchCommand(1);
        MaskAnswered();
        ASSERT_EQ(Commands(), (std::vector<int>{129}));
        VirtualTimeMainWindow::Raise(40, Bytes({129, 0}), true);
        ASSERT_TRUE(form->ModeQueryDelay.isActive());
        VirtualTimeMainWindow::Raise(150, Bytes({stray}));
        EXPECT_EQ(Commands(), (std::vector<int>{129}));
        EXPECT_EQ(form->BenchCommandInFlight(), 129);
        PassDelay();
        EXPECT_EQ(Last().Command(), kModeQuery);
        Mode(1);
        EXPECT_EQ(Last().Command(), 253);
        form->CancelAllTestsBtnClick();
    }
}

// The queue's self-test step whose reset the link refuses ends failed.
TEST_F(BenchAnswersTest, ARefusedResetEndsTheSelfTestStep)
{
    AddBench();
    form->m_nLogMaskState = 2;
    form->m_nNavigatorMode = NAVIGATOR_TEST;
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->TestRestartBtnClick(1);
    ASSERT_EQ(Commands(), (std::vector<int>{128}));
    Raise(40, Bytes({128, 0}));
    sendResult = SEND_REFUSED;
    Mode(0);
    EXPECT_NE(form->BenchCommandInFlight(), 0);
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_SELF_TEST), OP_ACTION_FAILED);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
    EXPECT_EQ(form->m_nSelfTestResult, 3);
    EXPECT_FALSE(form->TestStateMoving->property("animated").toBool()) << "nothing is shown as running";
}

// A run that could not set the test mode totals red with its own text, not
// as absent devices.
TEST_F(BenchAnswersTest, ARunWithoutTestModeTotalsRed)
{
    struct CASE {
        const char* name;
        bool reported; // the navigator reports normal mode; else it never answers
    } cases[] = {{"still normal", true}, {"no answer", false}};
    data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("DeactivateLogsDuringTest"), false);
    AddBench();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        form->m_nLogMaskState = 2;
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        form->m_nSelfTestResult = 0;
        form->RunBenchTestsBtnClick(false);
        ASSERT_EQ(Last().Command(), 129);
        if (c.reported) {
            Raise(40, Bytes({129, 0}));
            Mode(0);
            form->m_nTBBTriesLeft = 0;
            Raise(40, Bytes({129, 0}));
            Mode(0);
        } else {
            for (int send = 1; send <= 5; ++send)
                Tick(40001);
        }
        ASSERT_EQ(form->m_nQueueCount, 0);
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(240));
        EXPECT_TRUE(form->TestTotalResult->styleSheet().contains(QStringLiteral("#ff0000")));
    }
    // The next run that gets its test mode forgets it.
    form->m_nLogMaskState = 2;
    form->m_nNavigatorMode = NAVIGATOR_TEST;
    form->QueueBenchCommand(1);
    Answer(1, 0);
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(240));
}

TEST_F(BenchAnswersTest, TheEndOfAProgrammingRunStartsTheTests)
{
    form->m_nLogMaskState = 2;
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    auto programmingEnded = [&](uint32_t runSdramTest) {
        data->PostMessageToMainThread(CVorelMessage(EV_PROGRAMMING_STEP_DONE, runSdramTest));
        QCoreApplication::sendPostedEvents();
        Quiet();
    };
    // RunSDRAMTest on: the SD RAM test, normal mode and the self test.
    programmingEnded(1);
    EXPECT_EQ(Queue(), (std::vector<int>{81, 128, 0}));
    EXPECT_EQ(Commands(), (std::vector<int>{81}));
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    Raise(240, Bytes({2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(form->SelfTestCell(2, 1), Texts.Text(231));

    // Off: the SD RAM line is reset and the self test starts at once.
    form->StopBenchTests();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    sent.clear();
    programmingEnded(0);
    EXPECT_EQ(form->SelfTestCell(2, 1), Texts.Text(217));
    EXPECT_EQ(form->BenchCell(2, Row(81)), QString());
    ASSERT_EQ(Commands(), (std::vector<int>{128}));
    EXPECT_EQ(form->m_nSelfTestState, 1);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(BenchAnswersTest, TheSelfTestStepWaitsForTheSelfTestsEnd)
{
    // With the bench, the self test goes through the queue: normal mode first.
    AddBench();
    form->m_nLogMaskState = 2;
    form->m_nNavigatorMode = NAVIGATOR_TEST;
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->TestRestartBtnClick(1);
    EXPECT_EQ(Queue(), (std::vector<int>{128, 0}));
    ASSERT_EQ(Commands(), (std::vector<int>{128}));
    Raise(40, Bytes({128, 0}));
    Mode(0);
    EXPECT_EQ(form->BenchCommandInFlight(), 0);
    EXPECT_EQ(Operation(OP_SELF_TEST), OP_ACTION_START);
    EXPECT_EQ(form->m_nSelfTestState, 1) << "the navigator in normal mode is reset";
    EXPECT_FALSE(form->TestByBenchTimer.isActive());
    form->SendNextBenchCommand(0);
    EXPECT_EQ(form->BenchCommandInFlight(), 0) << "only the self test's end goes on";
    form->SendNextBenchCommand(TMainForm::BENCH_SELF_TEST_ENDED);
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_DONE);

    // A self-test step reached by a self test's end waits for the next end,
    // without holding the main thread.
    form->m_queue[0] = 0;
    form->m_queue[1] = 0;
    form->m_nQueueCount = 2;
    form->m_nCurrentIndex = 0;
    form->SendNextBenchCommand(TMainForm::BENCH_SELF_TEST_ENDED);
    EXPECT_EQ(waits, (std::vector<uint32_t>{1500}));
    EXPECT_EQ(form->m_nCurrentIndex, 1);
    EXPECT_EQ(form->BenchCommandInFlight(), 0);
}

} // namespace

namespace {

// The mode query sent when the navigator came owes one reply. The run's test
// mode command is taken with a restart (then the mode is asked again) or with
// a report of the new mode; either way the reply the run waits for answers
// its own request. A reply to the first query that comes after it (of either
// mode type) answers nothing: the navigator stays in test mode for the
// window, and the run ends by putting normal mode back.
struct LATE_REPLY {
    const char* name;
    uint8_t type;
    bool reported;
};

void PrintTo(const LATE_REPLY& reply, std::ostream* os) { *os << reply.name; }

class LateFirstModeReply : public BenchTestFixture, public ::testing::WithParamInterface<LATE_REPLY> {};

TEST_P(LateFirstModeReply, ChangesNothing)
{
    AddBench();
    form->m_nLogMaskState = 2;
    Raise(EV_CHANNEL_STATE);
    ASSERT_EQ(Commands().front(), kModeQuery) << "asked when the navigator came";
    sent.clear();
    form->QueueBenchCommand(1);
    MaskAnswered();
    ASSERT_EQ(Last().Command(), 129);
    if (GetParam().reported) {
        Raise(150, Bytes({1}));
    } else {
        Raise(40, Bytes({129, 0}), true);
        ASSERT_EQ(Last().Command(), kModeQuery);
        Mode(1);
    }
    ASSERT_EQ(Last().Command(), 253);
    Delivered(Last().number);
    ASSERT_EQ(Last().Command(), 1);

    Raise(GetParam().type, Bytes({0}));
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_TEST);
    EXPECT_EQ(Last().Command(), 1) << "nothing goes out for it";
    const size_t before = sent.size();
    Answer(1, 0);
    for (int i = 0; i < 4 && Last().Command() == 254; ++i)
        Delivered(Last().number);
    std::vector<int> after;
    for (size_t i = before; i < sent.size(); ++i)
        after.push_back(sent[i].Command());
    EXPECT_NE(std::find(after.begin(), after.end(), 128), after.end()) << "normal mode is not put back";
}

INSTANTIATE_TEST_SUITE_P(Replies, LateFirstModeReply,
                         ::testing::Values(LATE_REPLY{"RestartThen149", 149, false}, LATE_REPLY{"RestartThen150", 150, false},
                                           LATE_REPLY{"ReportThen149", 149, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
