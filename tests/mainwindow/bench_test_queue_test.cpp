// The bench test's queue on virtual time: a whole run, the log mask, the
// queueing rules and the queue's limits.
#include "tests/mainwindow/BenchTestFixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

using BenchQueueTest = BenchTestFixture;

// Plays the navigator and the bench by hand: commands are queued through the form, answers are fed
// back with Raise, Mode, Answer and Delivered, and the next send is checked. The queue has one
// command in flight and waits for the reply that fits it: a mode report, a delivery or a test's
// answer. With log switching on, a run from normal mode goes mask read, 129, 253, the tests, 254,
// 128. While m_nLogMaskState is 0 the mask is read first, and nothing leaves the queue until that
// read is settled. The navigator's mode and the session's logsOff decide what is added around a
// queued code, so they are set before queueing.
TEST_F(BenchQueueTest, ARunFromNormalModeEndsInNormalModeWithTheLogsRestored)
{
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    form->RunBenchTestsBtnClick(false);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
    // The log mask is read before anything else goes out.
    ASSERT_EQ(Commands(), (std::vector<int>{kMaskRead}));
    EXPECT_EQ(Last().data, Dword(261));
    EXPECT_EQ(Last().flags, 0x21Au);
    EXPECT_EQ(Queue(), (std::vector<int>{129, 253, 1, 2, 5, 8, 16, 32, 64, 80, 82}));

    Raise(20, LogMaskRecord(0x11111111, 0x22222222, 7));
    ASSERT_EQ(Last().Command(), 129);
    EXPECT_EQ(Last().flags, 0x108u);
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_NONE);
    Raise(40, Bytes({129, 0})); // the navigator took the mode command and restarts
    EXPECT_EQ(waits, (std::vector<uint32_t>{1500}));
    ASSERT_EQ(Last().Command(), kModeQuery);
    EXPECT_EQ(Last().flags, uint32_t(SEND_QUIET));
    Mode(1);
    EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_TEST);
    EXPECT_EQ(NavigatorMode(), NAVIGATOR_TEST);
    // Logs off, written with the group word the navigator's record had.
    ASSERT_EQ(Last().Command(), 253);
    EXPECT_EQ(Last().data, LogMaskRecord(0, 0, 7));
    Delivered(Last().number);
    for (int code : {1, 2, 5, 8, 16, 32, 64, 80, 82}) {
        ASSERT_EQ(Last().Command(), code);
        EXPECT_EQ(Last().flags, 0x109u) << code;
        EXPECT_EQ(Text(code), Texts.Text(237));
        if (code == 32) {
            EXPECT_EQ(Last().data, Bytes({32, 3}));
            Answer(32, 0, 1);
            EXPECT_EQ(Last().Command(), 32) << "only the closing 2-byte answer advances DIN";
            Answer(32, 0);
        } else {
            Answer(code, 0);
        }
        EXPECT_EQ(Image(code), 1) << code;
    }
    // After the last test: logs restored, then normal mode.
    ASSERT_EQ(Last().Command(), 254);
    EXPECT_EQ(Last().data, LogMaskRecord(0x11111111, 0x22222222, 7));
    EXPECT_FALSE(form->TestSession().logsOff);
    Delivered(Last().number);
    ASSERT_EQ(Last().Command(), 128);
    Raise(40, Bytes({128, 0}));
    EXPECT_EQ(Last().Command(), kModeQuery);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
    Mode(0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_DONE);
    EXPECT_EQ(form->m_nCurrentIndex, -1);
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_FALSE(form->TestByBenchTimer.isActive());
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(277));
}

// The words the navigator reported must come back in 254 unchanged, while 253 zeroes both words
// but keeps the third one. With 0x1234 as the third word, off is (0, 0, 0x1234) and on is
// (0xA1B2C3D4, 0x01020304, 0x1234).
TEST_F(BenchQueueTest, TheLogMaskIsWrittenBackAsTheNavigatorGaveIt)
{
    struct CASE {
        QByteArray answer;
        QByteArray off;
        QByteArray on;
    } cases[] = {
        {LogMaskRecord(0xA1B2C3D4, 0x01020304), LogMaskRecord(0, 0), LogMaskRecord(0xA1B2C3D4, 0x01020304)},
        {LogMaskRecord(0xA1B2C3D4, 0x01020304, 0x1234), LogMaskRecord(0, 0, 0x1234),
         LogMaskRecord(0xA1B2C3D4, 0x01020304, 0x1234)},
    };
    AddBench();
    for (const CASE& c : cases) {
        // Each case as a program that has switched nothing yet.
        form->m_nLogMaskState = 0;
        // Both debts are cleared with the mask state, so that nothing owed from the previous case
        // brings extra commands into this one.
        form->TestSession().logsRestoreOwed = form->TestSession().modeRestoreOwed = false;
        form->m_nNavigatorMode = NAVIGATOR_TEST;
        sent.clear();
        form->QueueBenchCommand(129);
        Raise(20, Bytes({5, 1, 8})); // another length is passed over
        // State 1 is a read still pending: the three-byte answer neither settles it nor releases
        // 129.
        EXPECT_EQ(form->m_nLogMaskState, 1);
        Raise(20, c.answer);
        EXPECT_EQ(form->m_nLogMaskState, 2);
        ASSERT_EQ(Last().Command(), 129);
        Raise(40, Bytes({129, 0}));
        Mode(1);
        ASSERT_EQ(Last().Command(), 253);
        EXPECT_EQ(Last().data, c.off);
        // Queued while 253 is still in flight. Because the logs are off by now, 254 goes in ahead
        // of 128, so the delivery of 253 leads to 254.
        form->QueueBenchCommand(128);
        Delivered(Last().number);
        ASSERT_EQ(Last().Command(), 254);
        EXPECT_EQ(Last().data, c.on);
        // 128 is still waiting behind 254 here; stopping drops it before the next case queues its
        // own 129.
        form->StopBenchTests();
    }
}

// A lost mask read must not block the run. Each read is repeated after its time-out, and after the
// fifth the queue goes on without the words.
TEST_F(BenchQueueTest, FiveUnansweredMaskReadsGoOnLeavingTheLogsAlone)
{
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    form->QueueBenchCommand(1);
    // Each pass advances 6000, where no second read may appear, then 1001 more: at 7001 the next
    // send goes out. Five passes give five reads, and the sixth send is 129.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sent.size(), size_t(i + 1));
        EXPECT_EQ(Last().Command(), kMaskRead);
        Tick(6000);
        EXPECT_EQ(sent.size(), size_t(i + 1)) << "the read waits its whole time-out";
        Tick(1001);
    }
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(Last().Command(), 129);
    // State 2 means only that the read is over. It is reached without an answer too, so it does
    // not show that there are words to restore.
    EXPECT_EQ(form->m_nLogMaskState, 2);
    // 129 has been sent once and has four tries left, so the five lost reads used up none of its
    // own.
    EXPECT_EQ(form->m_nTBBTriesLeft, 4) << "the command's own tries";
    Raise(40, Bytes({129, 0}));
    Mode(1);
    EXPECT_EQ(Last().Command(), 1) << "no logs-off write without the words to restore";
}

// Table of what one call of QueueBenchCommand really adds, given the mode, the logs and the
// setting.
TEST_F(BenchQueueTest, QueueingRules)
{
    AddBench();
    struct CASE {
        const char* name;
        uint8_t mode;
        // True while a run has the logs switched off; this is what makes 128 bring 254 in front of
        // it.
        bool logsOff;
        bool deactivateLogs;
        std::vector<int> queued;
        // The whole expected queue, in order. Code 81 leaves it empty: a rejected test does not
        // even add the 129 it would have needed. Of {83, 7, 0} only 0 stays.
        std::vector<int> queue;
    } cases[] = {
        {"a test from normal mode", NAVIGATOR_NORMAL, false, true, {1}, {129, 253, 1}},
        {"logs left on", NAVIGATOR_NORMAL, false, false, {1}, {129, 1}},
        {"from test mode", NAVIGATOR_TEST, false, true, {1}, {1}},
        {"no SD RAM row with a bench", NAVIGATOR_NORMAL, false, true, {81}, {}},
        {"no test twice", NAVIGATOR_TEST, false, true, {1, 2, 1, 2}, {1, 2}},
        {"modes repeat", NAVIGATOR_TEST, false, false, {128, 129, 128, 129}, {128, 129, 128, 129}},
        {"normal mode restores the logs", NAVIGATOR_TEST, true, true, {128}, {254, 128}},
        {"a code without a row", NAVIGATOR_TEST, false, true, {83, 7, 0}, {0}},
    };
    // 253 comes in with the change to test mode, not with the test itself: code 1 gives {129, 253,
    // 1} from normal mode but just {1} when test mode is already on.
    for (const CASE& c : cases) {
        data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("DeactivateLogsDuringTest"), c.deactivateLogs);
        form->m_nLogMaskState = 0; // the read stays pending: nothing is taken off the queue
        form->m_nNavigatorMode = c.mode;
        form->TestSession().logsOff = c.logsOff;
        for (int code : c.queued)
            form->QueueBenchCommand(code);
        EXPECT_EQ(Queue(), c.queue) << c.name;
        EXPECT_EQ(form->m_nCurrentIndex, -1) << c.name;
        // Empties the queue; otherwise the next case's codes would be appended to this one's, and
        // repeated tests would be refused as duplicates.
        form->StopBenchTests();
    }
}

// Overflow is not a partial refusal: the call returns false, the whole queue is emptied and the
// operation ends failed.
TEST_F(BenchQueueTest, ACommandPastTheQueuesEndStopsIt)
{
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_TEST;
    form->m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    // Mode commands may repeat, so 128 can fill the queue, where a test code would be accepted
    // just once. With the logs on, each call takes one place.
    for (int i = 0; i < TMainForm::kBenchQueueSize; ++i)
        ASSERT_TRUE(form->QueueBenchCommand(128)) << i;
    EXPECT_EQ(form->m_nQueueCount, TMainForm::kBenchQueueSize);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_FALSE(form->QueueBenchCommand(129));
    EXPECT_TRUE(BoxContains(QStringLiteral("TMainForm::QueueBenchCommand[3]")));
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(form->m_nCurrentIndex, -1);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);

    // Normal mode with the logs off needs two places: 254 and 128.
    data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("DeactivateLogsDuringTest"), false);
    form->m_nLogMaskState = 0;
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    // With log switching disabled 129 takes one place and brings no 253, so exactly one place
    // stays free. Once logsOff is set, 128 needs two, which is one more than the queue holds.
    for (int i = 0; i < TMainForm::kBenchQueueSize - 1; ++i)
        ASSERT_TRUE(form->QueueBenchCommand(129));
    form->TestSession().logsOff = true;
    EXPECT_FALSE(form->QueueBenchCommand(128));
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
}

// Three ways a send can end the queue: an unknown result, a retry with no tries left, and a
// refusal. The first two show an error box, the last does not.
TEST_F(BenchQueueTest, InternalErrorsOfTheSender)
{
    AddBench();
    InTestMode();
    // Set by hand, as the code is queued without the run button; the failed state checked below is
    // then a change made by the stop.
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    sendResult = 7;
    form->QueueBenchCommand(1);
    EXPECT_TRUE(BoxContains(QStringLiteral("TMainForm::SendNextBenchCommand[2]: respond=7")));
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);

    sendResult = SEND_SENT;
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    form->QueueBenchCommand(1);
    // Forces a state that the normal countdown should not reach: a retry is asked for while no try
    // remains.
    form->m_nTBBTriesLeft = 0;
    form->SendNextBenchCommand(TMainForm::BENCH_RETRY);
    EXPECT_TRUE(BoxContains(QStringLiteral("TMainForm::SendNextBenchCommand[1]: FLAGS=2, m_nTBBTriesLeft=0")));
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);

    // A refused send stops the queue too, without an internal error.
    boxes.boxes.clear();
    sendResult = SEND_REFUSED;
    form->QueueBenchCommand(2);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(form->m_nQueueCount, 0);
}

// A send may be parked instead of going out. The row then shows text 236 and the answer timer
// stays off, so time spent in the waiting list does not count against the bench's answer.
TEST_F(BenchQueueTest, ACommandKeptInTheWaitingListGoesOnWhenSent)
{
    AddBench();
    InTestMode();
    results = {SEND_QUEUED};
    form->QueueBenchCommand(1);
    EXPECT_EQ(Text(1), Texts.Text(236));
    EXPECT_FALSE(form->TestByBenchTimer.isActive());
    // The waiting-list events carry this number, which ties them to the command in flight.
    const int number = Last().number;
    Raise(EV_WAITING_SENT, Dword(uint32_t(number)));
    EXPECT_EQ(Text(1), Texts.Text(237));
    EXPECT_TRUE(form->TestByBenchTimer.isActive());
    // Dropped from the waiting list: the run fails.
    data->SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
    Raise(EV_WAITING_DROPPED, Dword(uint32_t(number)));
    EXPECT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
}

} // namespace
