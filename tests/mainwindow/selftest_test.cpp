/*
 * Drives the main window's self test, and the bench rows beside it, on a clock the tests move by
 * hand. Navigator messages are raised into the form, its timer slots are called directly, and the
 * tests then check the state, the result, the grid cells, the total line and the recorded sends. A
 * full run goes from the start request through record 2 (state 2) and record 5 (state 3, three
 * requests) to the module list (type 24), the state item (type 16, id 0x60000), and one type 16
 * line per module. Most tests enter that path through the fixture's helpers, which must run in
 * this order.
 */
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "mainwindow/ui/DebugLogF.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"
#include "tests/mainwindow/VirtualTimeMainWindow.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace kestrin;

namespace {

using test::Dword;

// One recorded send. A value of 0 can mean an empty message or four zero bytes; the tests tell
// messages apart by type first.
struct SENT {
    uint8_t type;
    uint32_t value; // the first four bytes, 0 without
    uint32_t flags;
};

// A system-information item of the given size (64 is a whole one).
QByteArray Item(uint32_t id, const QByteArray& name, const QByteArray& text, uint32_t status, int size = 64)
{
    // The layout is 4 bytes of id, 20 of name, 36 of text and 4 of status, 64 together. The left()
    // calls cut what is too long, since leftJustified only pads, and a name of 20 bytes ends
    // without a zero. A smaller size cuts from the end: 63 loses the last byte of the status.
    QByteArray b = Dword(id);
    b += name.left(20).leftJustified(20, '\0');
    b += text.left(36).leftJustified(36, '\0');
    b += Dword(status);
    return b.left(size);
}

QByteArray ListRecord(uint8_t present, uint8_t exists, uint32_t id)
{
    // Six bytes: two flag bytes, then the id. A module gets a row only when both flags are set, as
    // the list in UpToResultLines shows.
    return QByteArray(1, char(present)) + QByteArray(1, char(exists)) + Dword(id);
}

QByteArray Presence(uint8_t present, uint32_t id)
{
    // The bench's presence records share the six-byte layout, with the second flag fixed at 1. The
    // tests get the record count by dividing the size by 6.
    return ListRecord(present, 1, id);
}

// Sends are recorded by their type, their first four bytes and their flags.
class SelfTestTest : public test::VirtualTimeMainWindow {
public:
    int Sent(const CVorelMessageOutcome& m, uint32_t flags) override
    {
        // Stands in for the real sending, so nothing leaves the window. Data shorter than four
        // bytes is recorded as value 0, and memcpy spares the read any demand on alignment.
        const QByteArray& d = m.Data();
        uint32_t v = 0;
        if (d.size() >= 4)
            std::memcpy(&v, d.constData(), 4);
        sent.push_back({m.Type(), v, flags});
        return sendResult;
    }
    // The link up again (a start from the menu closes a port where no navigator answers).
    void Relink()
    {
        // Opens the line only if the start closed it. A baud search still under way would hold the
        // self test's clock, so its timer is stopped before the link is declared binary.
        if (!line->isOpen())
            line->open("loop", 115200);
        data->AutoBaudTimer.stop();
        data->LinkMode = LINK_BINARY;
    }
    // True only while the operation is under way. False covers done, failed and not started alike,
    // so tests that care which one read GetOperationState themselves.
    bool Running(int operation) const { return data->GetOperationState(operation) == OP_ACTION_START; }
    // Starts a self test and walks it up to the state item (state 3).
    void UpToStateItem()
    {
        // Mode 0 is set anew because tests call this several times on one form, and modes 2 and 3
        // make the window pass over the records. Relink must follow the start, which closes a port
        // without a navigator. Record 2 then gives state 2, and record 5 sends the requests and
        // gives state 3.
        form->m_nNavigatorMode = 0;
        form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        Relink();
        Raise(2);
        Raise(5);
    }
    // Walks a started self test into state 6 with two modules, 0x10 and 0x13.
    void UpToResultLines(uint32_t status = 2)
    {
        UpToStateItem();
        // Only 0x10 and 0x13 have both flags set; 0x11 and 0x12 lack one each and get no row. The
        // status then picks the outcome: 0 gives result 2, 2 gives result 3 and 3 gives result 4,
        // all in state 6, while 1 means still running and stops in state 5, not at the lines.
        Raise(24, ListRecord(1, 1, 0x10) + ListRecord(1, 0, 0x11) + ListRecord(0, 1, 0x12) + ListRecord(1, 1, 0x13));
        Raise(16, Item(0x60000, "SELF TEST", "", status));
    }
    // The grid row of the i-th module (row 1 holds the SD RAM line without a bench).
    int Row(int i) const { return form->m_nFirstSelfTestRow + i; }
    int Image(int row) const { return form->SelfTestRowImage(row); }
    QString Cell(int column, int row) const { return form->SelfTestCell(column, row); }

    // Grows through the whole test; a test clears it before the step whose sends it wants to
    // count.
    std::vector<SENT> sent;
};

TEST_F(SelfTestTest, ARestartRunsThroughEveryState)
{
    // Without a bench, row 0 is the header and row 1 the SD RAM line, so the modules begin at row
    // 2.
    ASSERT_EQ(form->m_nFirstSelfTestRow, 2);
    EXPECT_EQ(Cell(1, 1), "SD RAM");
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
    // A second start while one runs asks first; No leaves it running. (Were
    // no navigator heard, the port's closing would end the test it runs.)
    CVorelChannelPool::Global().GetChannel(0x41, true);
    const size_t before = sent.size();
    // The answer is queued before the click because the box is answered while the click is still
    // being handled.
    boxes.Push(IDNO);
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(203));
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(form->m_nSelfTestResult, 1);
    boxes.boxes.clear();
    Relink();

    Raise(2);
    EXPECT_EQ(form->m_nSelfTestState, 2);
    sent.clear();
    // Record 5 is what asks for everything at once: the module table (11), the module list (23)
    // and the state item (15), in that order. A second record in state 3 is not expected to
    // restart the wait.
    Raise(5);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, 11);
    EXPECT_EQ(sent[0].value, 17u);
    EXPECT_EQ(sent[1].type, 23);
    EXPECT_EQ(sent[2].type, 15);
    EXPECT_EQ(sent[2].value, 0x60000u);
    EXPECT_EQ(sent[2].flags, 0u) << "asked by the user: not quiet";
    EXPECT_EQ(form->m_nSelfTestState, 3);

    // Four records come in and two devices remain, those with both flags set. The list alone does
    // not move the state on, because the verdict comes from the state item.
    Raise(24, ListRecord(1, 1, 0x10) + ListRecord(1, 0, 0x11) + ListRecord(0, 1, 0x12) + ListRecord(1, 1, 0x13));
    ASSERT_EQ(form->m_devices.size(), 2u);
    EXPECT_EQ(form->m_devices[1].id, 0x13u);
    EXPECT_EQ(form->m_nSelfTestState, 3) << "the state item is still awaited on the running clock";

    // Status 1 says the navigator is still testing, so the form goes to state 5 and polls instead
    // of asking for lines.
    Raise(16, Item(0x60000, "SELF TEST", "", 1));
    EXPECT_EQ(form->m_nSelfTestState, 5);
    sent.clear();
    // The slot is called by hand in place of the interval. It repeats the state request and counts
    // it as unanswered; the next state item brings the count back to 0.
    form->SecondaryRequestsTimer();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0x60000u);
    EXPECT_EQ(form->m_nStateRequests, 1);

    sent.clear();
    // Status 2 ends the polling with errors found. The same step asks once for the result lines
    // and hands over from OP_SELF_TEST to OP_SELF_TEST_UPDATE, so the test is over while its
    // reading still runs.
    Raise(16, Item(0x60000, "SELF TEST", "", 2));
    EXPECT_EQ(form->m_nSelfTestResult, 3);
    EXPECT_EQ(form->m_nSelfTestState, 6);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0xAAFFAAFFu);
    EXPECT_FALSE(Running(OP_SELF_TEST));
    EXPECT_TRUE(Running(OP_SELF_TEST_UPDATE));
    // A known module whose line has not come shows text 210 and image 0. Image 1 then stands for
    // status 0, and image 2 for another status.
    EXPECT_EQ(Cell(2, Row(0)), Texts.Text(210));
    EXPECT_EQ(Image(Row(1)), 0);

    Raise(16, Item(0x10, "COM6", "OK", 0));
    EXPECT_EQ(Cell(1, Row(0)), "COM6");
    EXPECT_EQ(Image(Row(0)), 1);
    EXPECT_TRUE(Running(OP_SELF_TEST_UPDATE)) << "module 0x13 is still missing";
    form->SecondaryRequests.start();
    // The last missing row is filled, which ends the reading. The status 4 makes it a failed row,
    // yet no box is shown and the state remains 6.
    Raise(16, Item(0x13, "GPS", "no antenna", 4), false);
    EXPECT_EQ(Image(Row(1)), 2);
    EXPECT_EQ(Cell(2, Row(1)), "no antenna");
    EXPECT_FALSE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_EQ(form->m_nSelfTestState, 6) << "the state stays";
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(SelfTestTest, InStateSixTheCompletingLineStopsTheTimers)
{
    // Status 0 is a pass: result 2, with the lines still to be read.
    UpToResultLines(0);
    ASSERT_EQ(form->m_nSelfTestState, 6);
    EXPECT_EQ(form->m_nSelfTestResult, 2);
    // The state item is passed over now.
    Raise(16, Item(0x60000, "SELF TEST", "", 1));
    EXPECT_EQ(form->m_nSelfTestState, 6);
    Raise(16, Item(0x10, "A", "", 0));
    // Both timers are started by hand, so finding them stopped afterwards is the work of the
    // completing line and not of an earlier step.
    form->RespondWaiting.start();
    form->SecondaryRequests.start();
    CVorelMessage last(16, nullptr, 0);
    const QByteArray line = Item(0x13, "B", "", 0);
    CVorelMessage m(16, line.constData(), size_t(line.size()));
    // Row 0x13 is the last one waiting, so handling this message completes the reading within the
    // call.
    data->DispatchMessage(&m);
    EXPECT_FALSE(form->RespondWaiting.isActive());
    EXPECT_FALSE(form->SecondaryRequests.isActive());
    EXPECT_EQ(form->m_nSelfTestState, 6);
}

TEST_F(SelfTestTest, ResultLinesThatNeverArriveEndAsMissing)
{
    UpToResultLines(0);
    ASSERT_EQ(form->m_nSelfTestState, 6);
    Raise(16, Item(0x10, "COM6", "OK", 0));
    // The line of 0x13 never comes; the requests run out.
    for (int request = 0; request < 20 && Running(OP_SELF_TEST_UPDATE); ++request)
        form->SecondaryRequestsTimer();
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST_UPDATE), OP_ACTION_FAILED);
    EXPECT_FALSE(form->SecondaryRequests.isActive());
    EXPECT_FALSE(form->RespondWaiting.isActive());
    EXPECT_EQ(Image(Row(0)), 1);
    // The missing row is marked like a failed one, with text 250. The navigator's own verdict was
    // a pass, but a row without an answer keeps the total from text 277 and gives 275 instead.
    EXPECT_EQ(Image(Row(1)), 2);
    EXPECT_EQ(Cell(2, Row(1)), Texts.Text(250));
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(277));
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(275));

    // All lines in before the requests run out: read, and the total is Ok.
    UpToResultLines(0);
    Raise(16, Item(0x10, "COM6", "OK", 0));
    Raise(16, Item(0x13, "GPS", "OK", 0));
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST_UPDATE), OP_ACTION_DONE);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(277));
}

// No module list ever comes: the reading still ends when its requests run
// out, and the total stops saying the test runs.
TEST_F(SelfTestTest, AReadingWithoutAModuleListEndsWhenItsRequestsRunOut)
{
    UpToStateItem();
    Raise(16, Item(0x60000, "SELF TEST", "", 0));
    ASSERT_EQ(form->m_nSelfTestState, 6);
    // With no list there is no row for this line, so it cannot complete the reading and the total
    // goes on saying that the test runs.
    Raise(16, Item(0x10, "COM6", "OK", 0));
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266));
    // The requests for lines are what runs out here; no row has to be waiting for the reading to
    // end.
    for (int request = 0; request < 20 && form->SelfTestRunning(); ++request)
        form->SecondaryRequestsTimer();
    EXPECT_FALSE(form->SelfTestRunning());
    EXPECT_FALSE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266));
}

TEST_F(SelfTestTest, AFatalStateAddsUnknownModulesReusingARowOfTheSameName)
{
    // Status 3 gives result 4, the fatal one. In that case a line with an id missing from the list
    // still gets a row.
    UpToResultLines(3);
    EXPECT_EQ(form->m_nSelfTestResult, 4);
    // The two known modules keep their rows; the others follow them.
    Raise(16, Item(0x77, "FLASH", "dead", 1));
    Raise(16, Item(0x78, "RAM", "dead", 0));
    Raise(16, Item(0x79, "FLASH", "still dead", 1));
    EXPECT_EQ(Cell(2, Row(0)), Texts.Text(210));
    EXPECT_EQ(Cell(1, Row(2)), "FLASH");
    EXPECT_EQ(Cell(2, Row(2)), "still dead");
    EXPECT_EQ(Image(Row(2)), 2);
    EXPECT_EQ(Cell(1, Row(3)), "RAM");
    EXPECT_EQ(Image(Row(3)), 1);
    EXPECT_EQ(form->SelfTestResults->rowCount(), Row(4));
}

TEST_F(SelfTestTest, FiveUnansweredPollsEndWithNoAnswerAndTheBoxFollowsTheSilence)
{
    struct Row {
        uint32_t silence;
        short text;
    };
    // The silence before the last poll picks the box: 1000 ms gives text 206 and 3500 ms gives
    // text 207.
    for (const Row row : {Row{1000, 206}, Row{3500, 207}}) {
        SCOPED_TRACE(row.text);
        boxes.boxes.clear();
        form->m_nNavigatorMode = 0;
        form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        Raise(2);
        Raise(5);
        Raise(16, Item(0x60000, "", "", 1));
        ASSERT_EQ(form->m_nSelfTestState, 5);
        // Five polls without an answer are still allowed; it is the sixth that gives up. The item
        // that follows proves the count starts again, as ten polls in total would otherwise have
        // ended the test.
        for (int i = 0; i < 5; ++i)
            form->SecondaryRequestsTimer();
        // An answer resets the count.
        Raise(16, Item(0x60000, "", "", 1));
        EXPECT_EQ(form->m_nStateRequests, 0);
        for (int i = 0; i < 5; ++i)
            form->SecondaryRequestsTimer();
        EXPECT_EQ(form->m_nSelfTestState, 5);
        // The silence is added just before the deciding sixth poll, so the five polls before it do
        // not see it.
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
    // No start from the menu comes first: record 2 alone puts the form into state 2 with result 1,
    // the same running result a start by the user gives.
    Raise(2);
    EXPECT_EQ(form->m_nSelfTestState, 2);
    EXPECT_EQ(form->m_nSelfTestResult, 1);
    Raise(5);
    ASSERT_EQ(sent.size(), 3u);
    // The same three requests as in a run the user started, there with flags 0, here quiet.
    for (const SENT& s : sent)
        EXPECT_EQ(s.flags, uint32_t(SEND_QUIET));
    // 7000 ms lies past the respond time-out, which other tests cross with 6001 ms. The result is
    // 5 as for a run the user started, but there a box is shown.
    clock.advance(7000);
    form->RespondWaitingTimer();
    EXPECT_EQ(form->m_nSelfTestResult, 5);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(SelfTestTest, NothingChangesWhileTheBenchOwnsTheNavigator)
{
    // In modes 2 and 3 neither the restart sign nor a module list may touch the form. The state
    // stays 0 and the device list empty.
    for (uint8_t mode : {uint8_t(2), uint8_t(3)}) {
        form->m_nNavigatorMode = mode;
        Raise(2);
        Raise(24, ListRecord(1, 1, 5));
        EXPECT_EQ(form->m_nSelfTestState, 0);
        EXPECT_TRUE(form->m_devices.empty());
    }
    // Mode 1 would accept this list, so it is the last argument, marking the bench as the sender,
    // that keeps it out.
    form->m_nNavigatorMode = 1;
    // A message of the bench is passed over.
    Raise(24, ListRecord(1, 1, 5), true);
    EXPECT_TRUE(form->m_devices.empty());
}

TEST_F(SelfTestTest, AModuleListWinsOverTheModuleTable)
{
    form->m_nNavigatorMode = 1;
    // The table starts with the bytes 17 and 0, the number the type 11 request carries, then has
    // five bytes per module: the id and a presence byte. Module 0x22 has presence 0 and is
    // dropped. The lengths are given outright because a zero byte would end a plain string.
    const QByteArray table = QByteArray("\x11\x00", 2) + Dword(0x21) + QByteArray(1, '\1') + Dword(0x22) + QByteArray(1, '\0');
    Raise(12, table);
    ASSERT_EQ(form->m_devices.size(), 1u);
    EXPECT_EQ(form->m_devices[0].id, 0x21u);
    // Once a list has come, the same table is ignored: the device stays 0x31 and does not fall
    // back to 0x21.
    Raise(24, ListRecord(1, 1, 0x31));
    Raise(12, table);
    ASSERT_EQ(form->m_devices.size(), 1u);
    EXPECT_EQ(form->m_devices[0].id, 0x31u);
    // Until the next module list request.
    form->TestUpdateBtnClick(false);
    Raise(12, table);
    ASSERT_EQ(form->m_devices.size(), 1u);
    EXPECT_EQ(form->m_devices[0].id, 0x21u);
}

TEST_F(SelfTestTest, TheClockIsHeldDuringABaudSearchAndAStoppedTestNeverExpires)
{
    UpToResultLines();
    form->m_bShowOnly = false;
    form->SetTestState(4);
    // The clock jumps 100000 ms, far past the time-out, while the search timer is active. The
    // timer slot then moves the start of the wait up to now instead of ending the test, so the
    // search costs the navigator none of its time to answer.
    data->AutoBaudTimer.start(100000);
    clock.advance(100000);
    form->RespondWaitingTimer();
    data->AutoBaudTimer.stop();
    EXPECT_EQ(form->m_dwStateTick, clock.tickCount());
    EXPECT_EQ(form->m_nSelfTestState, 4);
    // Stopped: 0xFFFFFFFF is never exceeded.
    form->StopSelfTest();
    // The state is forced back to 3 after the stop, so the stopped time-out is the one thing left
    // that can prevent an end.
    form->m_nSelfTestState = 3;
    // 0xF0000000 ms is about 46 days, still below the limit of 0xFFFFFFFF. An elapsed time held in
    // 32 bits cannot exceed that limit.
    clock.advance(0xF0000000u);
    // With the link lost the slot would end the test for that reason, and the time-out would not
    // be put to the proof.
    ASSERT_TRUE(data->IsLinkReady());
    form->RespondWaitingTimer();
    EXPECT_EQ(form->m_nSelfTestState, 3);
}

TEST_F(SelfTestTest, ALostLinkEndsTheTestSilently)
{
    UpToResultLines();
    // The mode is changed without an event, so it is the timer slot that has to notice the lost
    // link. No clock step is needed: the loss ends the reading at once, empties the device list
    // and clears the rows.
    data->LinkMode = LINK_CLOSED;
    form->RespondWaitingTimer();
    EXPECT_EQ(form->m_nSelfTestResult, 5);
    EXPECT_FALSE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_TRUE(form->m_devices.empty());
    EXPECT_TRUE(Cell(1, Row(0)).isEmpty());
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// "Show self test state" while the navigator's self test runs passes nothing:
// the lines so far are no verdict, the poll goes on, and the final state
// item decides.
TEST_F(SelfTestTest, ShowingTheStateWhileTheSelfTestRunsLeavesTheVerdictToItsEnd)
{
    const QByteArray modules = ListRecord(1, 1, 0x10) + ListRecord(1, 1, 0x13);
    // A channel with this number makes the navigator count as connected, so the start and the
    // later request work on the open link.
    CVorelChannelPool::Global().GetChannel(0x41, true);
    UpToStateItem();
    Raise(24, modules);
    Raise(16, Item(0x60000, "SELF TEST", "", 1));
    ASSERT_EQ(form->m_nSelfTestState, 5);
    // The request comes in state 5 and must not replace it. Lines that fill both rows would
    // normally give a pass, but the state item has not spoken yet.
    form->TestUpdateBtnClick(true);
    Raise(24, modules);
    Raise(16, Item(0x10, "COM6", "Ok", 0));
    Raise(16, Item(0x13, "GPS", "Ok", 0));
    EXPECT_TRUE(form->SelfTestRunning());
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(277));
    EXPECT_EQ(form->m_nSelfTestState, 5) << "the poll stopped";
    Raise(16, Item(0x60000, "SELF TEST", "", 2));
    ASSERT_EQ(form->m_nSelfTestState, 6) << "the final state item was passed over";
    // The lines are read again after the final item, and 0x13 now fails. Text 273 rests on these
    // and on result 3, not on the two passes shown before.
    Raise(16, Item(0x10, "COM6", "Ok", 0));
    Raise(16, Item(0x13, "GPS", "no antenna", 4));
    EXPECT_EQ(form->m_nSelfTestResult, 3);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    EXPECT_FALSE(Running(OP_SELF_TEST));
}

// The self test the user started ends failed with the link, not only its reading.
TEST_F(SelfTestTest, ALostLinkFailsTheSelfTestTheUserStarted)
{
    UpToStateItem();
    Raise(16, Item(0x60000, "SELF TEST", "", 1));
    // In state 5 it is OP_SELF_TEST that runs, where the lost link of the earlier test met the
    // reading. Each of the two operations has to be closed by the loss.
    ASSERT_TRUE(Running(OP_SELF_TEST));
    data->LinkMode = LINK_CLOSED;
    form->RespondWaitingTimer();
    EXPECT_FALSE(Running(OP_SELF_TEST)) << "\"Self test execution\" stays running for good";
    EXPECT_FALSE(form->SelfTestRunning());
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// A self test that found errors stays failed until a restart sign or a new
// start: its state returning to idle is no new verdict.
TEST_F(SelfTestTest, AFailedSelfTestStaysFailedOnceItsStateIsIdle)
{
    // Two ways into state 0 after result 3. Both run on the same form, one after the other, and
    // the second starts a fresh test first.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a cancel with nothing running",
         [&] {
             UpToResultLines(2);
             Raise(16, Item(0x10, "COM6", "Ok", 0));
             Raise(16, Item(0x13, "GPS", "no antenna", 4));
             ASSERT_EQ(form->TestTotalResult->text(), Texts.Text(273));
             form->CancelAllTestsBtnClick();
         }},
        {"the module list lost",
         [&] {
             UpToStateItem();
             Raise(16, Item(0x60000, "SELF TEST", "", 2));
             // The first loop uses up the requests for lines, which ends the run. The second goes
             // on until the state itself falls back to 0, as the list never came.
             for (int request = 0; request < 20 && form->SelfTestRunning(); ++request)
                 form->SecondaryRequestsTimer();
             for (int request = 0; request < 20 && form->m_nSelfTestState != 0; ++request)
                 form->SecondaryRequestsTimer();
         }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        run();
        ASSERT_EQ(form->m_nSelfTestState, 0);
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    }
}

TEST_F(SelfTestTest, AShortStateItemLeavesTheTestToItsTimeOut)
{
    form->m_nNavigatorMode = 0;
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    Raise(2);
    Raise(5);
    // The status occupies bytes 60 to 63, so these sizes leave one, two or three bytes of it. Read
    // as far as they go, they would make a status 0 and pass a test that has not finished, so the
    // form must stay in state 3.
    for (int size : {61, 62, 63}) {
        Raise(16, Item(0x60000, "", "", 0, size));
        EXPECT_EQ(form->m_nSelfTestState, 3) << size;
    }
}

// The total while the lines are read, and once they are in: never "Ok" over
// a row that waits or a module that failed.
TEST_F(SelfTestTest, TheTotalFollowsTheModuleLines)
{
    struct Row {
        const char* name;
        uint32_t first, second;
        short total;
    };
    // The navigator's verdict is a pass in both rows; what differs is the status of the second
    // line. A single failed module turns the total from 277 to 273.
    const Row rows[] = {
        {"all passed", 0, 0, 277},
        {"one failed", 0, 2, 273},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A complete new run for each row, so the rows of the previous one wait again at the
        // start.
        UpToResultLines(0);
        ASSERT_EQ(form->m_nSelfTestState, 6);
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266)) << "both rows wait";
        Raise(16, Item(0x10, "COM6", "", row.first));
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266)) << "one row waits";
        Raise(16, Item(0x13, "GPS", "", row.second));
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(row.total));
    }
    // A failed module outweighs a bench row that is only absent.
    form->m_dwFailedRows = 0x4;
    form->ShowTotalResult();
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
}

// A module list that comes after the state item, or again while the lines
// are read, updates the list; the lines already read stay and the test goes on.
TEST_F(SelfTestTest, AModuleListAfterTheStateItemOrTwiceKeepsTheTestGoing)
{
    const QByteArray list = ListRecord(1, 1, 0x10) + ListRecord(1, 1, 0x13);
    form->m_nNavigatorMode = 0;
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    Relink();
    Raise(2);
    Raise(5);
    // The item comes while no module is known, and the form goes to state 6 all the same, without
    // waiting for the list.
    Raise(16, Item(0x60000, "SELF TEST", "", 2));
    ASSERT_EQ(form->m_nSelfTestState, 6);
    // The line has no row yet. It is kept by its id and put into the second row when the list
    // names 0x13; the row of 0x10 starts out waiting.
    Raise(16, Item(0x13, "GPS", "no antenna", 2));
    EXPECT_TRUE(Running(OP_SELF_TEST_UPDATE)) << "no row is known yet";
    Raise(24, list);
    EXPECT_EQ(form->m_nSelfTestState, 6);
    EXPECT_EQ(Cell(2, Row(1)), "no antenna") << "the line read before the list";
    EXPECT_EQ(Image(Row(1)), 2);
    EXPECT_EQ(Cell(2, Row(0)), Texts.Text(210));
    // The list once more: nothing read is lost.
    Raise(24, list);
    EXPECT_EQ(Cell(2, Row(1)), "no antenna");
    // The last waiting row is filled, so the reading ends as done. The total is 273 because the
    // navigator reported status 2 and a module failed.
    Raise(16, Item(0x10, "COM6", "Ok", 0));
    EXPECT_EQ(Cell(2, Row(0)), "Ok");
    EXPECT_FALSE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST_UPDATE), OP_ACTION_DONE);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
}

// "Show self test state": lines that come before the module list are kept,
// the reading is done only when no row waits, and rows never answered end
// as missing.
TEST_F(SelfTestTest, ShowingTheStateKeepsLinesBeforeTheList)
{
    CVorelChannelPool::Global().GetChannel(0x41, true);
    ASSERT_TRUE(data->IsNavigatorConnected());
    form->m_nNavigatorMode = 1;
    // Showing goes straight to state 4: nothing is started on the navigator, and no state item is
    // awaited.
    form->TestUpdateBtnClick(true);
    ASSERT_EQ(form->m_nSelfTestState, 4);
    Raise(16, Item(0x10, "COM6", "Ok", 0));
    Raise(16, Item(0x13, "GPS", "no antenna", 2));
    EXPECT_TRUE(Running(OP_SELF_TEST_UPDATE)) << "no row is known yet";
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266));
    // The list comes last and completes the reading by itself, since both of its modules already
    // have their lines.
    Raise(24, ListRecord(1, 1, 0x10) + ListRecord(1, 1, 0x13));
    EXPECT_EQ(Cell(2, Row(0)), "Ok");
    EXPECT_EQ(Cell(2, Row(1)), "no antenna");
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST_UPDATE), OP_ACTION_DONE);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    // Its time-out after a complete reading changes nothing.
    clock.advance(60000);
    form->RespondWaitingTimer();
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));

    // A line that never comes: the row ends as missing at the time-out.
    form->TestUpdateBtnClick(true);
    Raise(24, ListRecord(1, 1, 0x10) + ListRecord(1, 1, 0x13));
    Raise(16, Item(0x10, "COM6", "Ok", 0));
    EXPECT_TRUE(Running(OP_SELF_TEST_UPDATE));
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266));
    // One millisecond past 6000 ends the wait. The row that was answered keeps its text, and the
    // other is marked as missing.
    clock.advance(6001);
    form->RespondWaitingTimer();
    EXPECT_EQ(Cell(2, Row(0)), "Ok");
    EXPECT_EQ(Cell(2, Row(1)), Texts.Text(250));
    EXPECT_EQ(Image(Row(1)), 2);
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST_UPDATE), OP_ACTION_FAILED);
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(277));
}

// The module list does not stop the clock: a lost state item ends the test
// at the respond time-out.
TEST_F(SelfTestTest, ALostStateItemEndsAtTheRespondTimeOut)
{
    form->m_nNavigatorMode = 0;
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    Relink();
    Raise(2);
    Raise(5);
    Raise(24, ListRecord(1, 1, 0x10));
    EXPECT_EQ(form->m_nSelfTestState, 3);
    // Processor records go on; they do not hold the clock once the list is in.
    clock.advance(4000);
    Raise(5);
    clock.advance(2001);
    form->RespondWaitingTimer();
    EXPECT_EQ(form->m_nSelfTestResult, 5);
    EXPECT_EQ(form->m_nSelfTestState, 0);
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST), OP_ACTION_FAILED);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(206));
}

// A state item or result line nobody asked for (one of a run given up, or
// of an earlier run) changes neither the state nor the total, and asks nothing.
TEST_F(SelfTestTest, AnAnswerNobodyAwaitsChangesNothing)
{
    // setUp brings the form to a point where the item is not awaited, and the item is then raised
    // once.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QByteArray item;
    };
    const QByteArray list = ListRecord(1, 1, 0x10) + ListRecord(1, 1, 0x13);
    // Cancelled in state 5, with a poll possibly still to be answered.
    auto cancelledAtPolls = [&] {
        UpToResultLines(1);
        form->CancelAllTestsBtnClick();
    };
    // The time-out shows a box, which is removed here so that the check after the item sees only
    // boxes the item caused.
    auto endedWithoutAnswer = [&] {
        UpToStateItem();
        clock.advance(6001);
        form->RespondWaitingTimer();
        boxes.boxes.clear();
    };
    // A run is still going, so the new start asks and needs a queued Yes. After record 2 the form
    // is in state 2: the state item is first asked for by record 5, so one that comes now belongs
    // to the run before.
    auto waitingForTheRestart = [&] {
        UpToResultLines(1);
        boxes.Push(IDYES);
        form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        Relink();
        Raise(2);
        boxes.boxes.clear();
    };
    // State 4 waits for lines and not for a state item, so a passing item must not turn the
    // showing into a verdict.
    auto showing = [&] {
        CVorelChannelPool::Global().GetChannel(0x41, true);
        form->m_nNavigatorMode = 1;
        form->TestUpdateBtnClick(true);
        Raise(24, list);
    };
    auto showCancelled = [&] {
        showing();
        form->CancelAllTestsBtnClick();
    };
    // The row of 0x13 has ended as missing; its late line must not repair it, or the total would
    // change after the end.
    auto linesRanOut = [&] {
        UpToResultLines(0);
        Raise(16, Item(0x10, "COM6", "OK", 0));
        for (int request = 0; request < 20 && form->SelfTestRunning(); ++request)
            form->SecondaryRequestsTimer();
    };
    const Case cases[] = {
        {"state item after a cancel", cancelledAtPolls, Item(0x60000, "SELF TEST", "", 0)},
        {"state item after no answer", endedWithoutAnswer, Item(0x60000, "SELF TEST", "", 0)},
        {"state item before the restart", waitingForTheRestart, Item(0x60000, "SELF TEST", "", 0)},
        {"state item while the state is shown", showing, Item(0x60000, "SELF TEST", "", 0)},
        {"polling state item after a cancel", cancelledAtPolls, Item(0x60000, "SELF TEST", "", 1)},
        {"result line after a cancelled showing", showCancelled, Item(0x13, "GPS", "no antenna", 2)},
        {"result line after the requests ran out", linesRanOut, Item(0x13, "GPS", "OK", 0)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.setUp();
        // Everything is compared with a snapshot taken just before the item, so the table needs no
        // expected values of its own.
        const int state = form->m_nSelfTestState;
        const int result = form->m_nSelfTestResult;
        const QString total = form->TestTotalResult->text();
        const QString cell = Cell(2, Row(1));
        sent.clear();
        Raise(16, row.item);
        EXPECT_EQ(form->m_nSelfTestState, state);
        EXPECT_EQ(form->m_nSelfTestResult, result);
        EXPECT_EQ(form->TestTotalResult->text(), total);
        EXPECT_EQ(Cell(2, Row(1)), cell);
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(boxes.boxes.isEmpty());
        // Back to idle for the next row. A box the cancel may show is dropped, so that it is not
        // taken for one of the next item's.
        form->CancelAllTestsBtnClick();
        boxes.boxes.clear();
    }
}

// A module list that comes after the reading ended (doubled, or asked by a
// bench that came) leaves no row waiting for a line nobody asks for.
TEST_F(SelfTestTest, AModuleListAfterTheReadingLeavesNoRowWaiting)
{
    const QByteArray list = ListRecord(1, 1, 0x10) + ListRecord(1, 1, 0x13);
    // In both cases 0x10 was answered and 0x13 ended as missing. One reading ended by its
    // requests, the other by the clock.
    auto runRanOut = [&] {
        UpToResultLines(0);
        Raise(16, Item(0x10, "COM6", "OK", 0));
        for (int request = 0; request < 20 && form->SelfTestRunning(); ++request)
            form->SecondaryRequestsTimer();
    };
    auto showTimedOut = [&] {
        CVorelChannelPool::Global().GetChannel(0x41, true);
        form->m_nNavigatorMode = 1;
        form->TestUpdateBtnClick(true);
        Raise(24, list);
        Raise(16, Item(0x10, "COM6", "OK", 0));
        clock.advance(60000);
        form->RespondWaitingTimer();
    };
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a run whose requests ran out", runRanOut},
        {"a shown state that timed out", showTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        c.second();
        ASSERT_FALSE(form->SelfTestRunning());
        const QString total = form->TestTotalResult->text();
        // A list in mid-reading sets unanswered rows to waiting with text 210. After the end that
        // would leave 0x13 waiting for good, so it must keep image 2 and text 250, and 0x10 its
        // line.
        Raise(24, list);
        EXPECT_EQ(Cell(2, Row(0)), "OK");
        EXPECT_EQ(Image(Row(1)), 2);
        EXPECT_EQ(Cell(2, Row(1)), Texts.Text(250));
        EXPECT_EQ(form->TestTotalResult->text(), total);
        form->CancelAllTestsBtnClick();
        boxes.boxes.clear();
    }
}

// A navigator that sends its load or running status every second while the
// list and the state item never come: the test still ends at its time-out.
TEST_F(SelfTestTest, RecordsEverySecondDoNotHoldTheStartingTest)
{
    struct Case {
        const char* name;
        uint8_t type;
        QByteArray bytes;
    };
    // The two kinds of record a starting navigator repeats. Neither answers the request for the
    // list or the state item.
    const Case cases[] = {
        {"load records", 5, {}},
        {"running status", 240, QByteArray::fromHex("010000000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpToStateItem();
        ASSERT_EQ(form->m_nSelfTestState, 3);
        // Ten seconds leave room past the time-out of about six. The record comes right before the
        // check in each pass, so a clock restarted by records would show 0 ms and the loop would
        // run out in state 3.
        for (int second = 0; second < 10 && form->m_nSelfTestState == 3; ++second) {
            clock.advance(1000);
            Raise(c.type, c.bytes);
            form->RespondWaitingTimer();
        }
        EXPECT_EQ(form->m_nSelfTestState, 0);
        EXPECT_EQ(form->m_nSelfTestResult, 5);
        form->CancelAllTestsBtnClick();
        boxes.boxes.clear();
    }
}

// Tabs and line feeds of a module's name or text are shown as the logs show
// them, so the grid and the report keep one line and two fields per module.
TEST_F(SelfTestTest, ControlBytesOfDeviceTextsAreShownEscaped)
{
    UpToResultLines(2);
    // A lone line feed becomes <0x0A>, while a carriage return with its line feed becomes the
    // single mark <0x0D0A>.
    Raise(16, Item(0x10, "CO\tM6", "a\nb\r\n", 0));
    EXPECT_EQ(Cell(1, Row(0)), "CO<0x09>M6");
    EXPECT_EQ(Cell(2, Row(0)), "a<0x0A>b<0x0D0A>");
    // The report has one line per module with a tab between name and text. A raw tab or line feed
    // from the navigator would split the entry, and it would not be found here as one whole line.
    const QStringList report = form->CreateTestsReport().split(QLatin1Char('\n'));
    EXPECT_TRUE(report.contains(QStringLiteral("CO<0x09>M6\t- a<0x0A>b<0x0D0A>"))) << report.join('|').toStdString();
}

// At the window's default size, both grids show every column and a few rows
// on the Testing page, with and without the bench.
TEST_F(SelfTestTest, TheTestingGridsOpenWithEveryColumnAndAFewRows)
{
    // Returns a description of whatever does not fit, so an empty list is a pass and a failure
    // prints the measures.
    auto problems = [](QTableWidget* grid, const QString& lastCaption) {
        QStringList found;
        const int width = grid->viewport()->width();
        // A column fits when it has a width and its right edge, position plus width, lies inside
        // the viewport. Column 2 at 300 with a width of 120 needs 420 px.
        for (int c = 0; c < grid->columnCount(); ++c)
            if (grid->columnWidth(c) <= 0 || grid->columnViewportPosition(c) + grid->columnWidth(c) > width)
                found << QStringLiteral("%1: column %2 at %3+%4 in %5")
                             .arg(grid->objectName())
                             .arg(c)
                             .arg(grid->columnViewportPosition(c))
                             .arg(grid->columnWidth(c))
                             .arg(width);
        const int last = grid->columnCount() - 1;
        // The last column could be inside the viewport and still too narrow for its caption, so
        // the text is measured in the grid's font.
        if (grid->columnWidth(last) < grid->fontMetrics().horizontalAdvance(lastCaption))
            found << QStringLiteral("%1: \"%2\" cut").arg(grid->objectName(), lastCaption);
        // Room for the header row, which is row 0 of the grid, and three rows of the default
        // height. With 24 px each that makes 96 px.
        const int rows = grid->rowHeight(0) + 3 * grid->verticalHeader()->defaultSectionSize();
        if (grid->viewport()->height() < rows)
            found << QStringLiteral("%1: %2 px high, 3 rows need %3").arg(grid->objectName()).arg(grid->viewport()->height()).arg(rows);
        return found;
    };
    // The page has to be the current one and the pending events handled before measuring, as
    // layouts are settled through events.
    form->FuncPages->setCurrentWidget(form->TestingPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(problems(form->SelfTestResults, Texts.Text(209)).join("; ").toStdString(), "");

    // The bench grid takes its share of the page now, so the self test grid is measured a second
    // time beside it.
    form->SetupBenchRows(true, Presence(1, 0xC0000), 1);
    form->FuncPages->setCurrentWidget(form->TestingPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(problems(form->SelfTestResults, Texts.Text(209)).join("; ").toStdString(), "");
    EXPECT_EQ(problems(form->TestByBenchResults, Texts.Text(216)).join("; ").toStdString(), "");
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
    // Fields filled to the end have no zero and are read at their full 20 and 36 bytes. Other
    // names are read as Windows-1251, where C3 CF D1 are three Cyrillic letters. One byte short of
    // 64 makes the item invalid, and its fields stay empty instead of holding what could be read.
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

namespace {

QStringList BenchCaptions(TMainForm* form)
{
    // Starts at row 1, as row 0 holds the captions of the columns.
    QStringList captions;
    for (int row = 1; row < form->TestByBenchResults->rowCount(); ++row)
        captions << form->BenchCell(1, row);
    return captions;
}

TEST_F(SelfTestTest, BenchRowsFollowThePresenceRecords)
{
    struct Row {
        const char* name;
        QByteArray records;
        QStringList captions;
    };
    const QStringList all = {"COM3", "COM6", "COM8", "ADC", "DOUT", "DIN", "1Wire", "SD CARD", "CAN"};
    // Without records the nine default rows appear. A record can add a row (0xC0000) or take rows
    // away: the two with flag 0 remove COM6, COM8 and DIN between them. The unknown id 0x999
    // changes nothing. The last entry must stay last, since its layout is checked again after the
    // loop.
    const Row rows[] = {
        {"defaults", {}, all},
        {"5V supply present", Presence(1, 0xC0000), all + QStringList{"5V SUPPLY"}},
        {"no COM6 and COM8, no DIN", Presence(0, 141) + Presence(0, 0xB0000) + Presence(1, 0x999),
         {"COM3", "ADC", "DOUT", "1Wire", "SD CARD", "CAN"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cuts the grid down first, so the rows found afterwards were laid out by the call and are
        // not left from the entry before.
        form->TestByBenchResults->setRowCount(2);
        form->SetupBenchRows(true, row.records, int(row.records.size() / 6));
        EXPECT_EQ(BenchCaptions(form), row.captions);
        EXPECT_EQ(form->BenchCell(1, 0), Texts.Text(214)) << "the header row survives the new layout";
        EXPECT_EQ(form->BenchCell(3, 0), Texts.Text(216));
        // Maps a test's code to its grid row; 0, the header's row, means that the test has no row.
        EXPECT_EQ(form->BenchResultRow(1), 1);
        EXPECT_EQ(form->BenchResultRow(81), 0) << "the SD RAM line needs no bench, or /Debug";
    }
    // A channel event without records keeps the rows laid out.
    form->SetupBenchRows(true);
    EXPECT_EQ(BenchCaptions(form), rows[2].captions);
}

TEST_F(SelfTestTest, ABenchComingAndGoingMovesTheSdramLineAndThePages)
{
    ASSERT_FALSE(form->TestByBenchGroup->isVisibleTo(form->TestingPage));
    // The index is taken while the tab is visible and remains good afterwards, because hiding a
    // tab does not renumber the others.
    const int programming = form->FuncPages->indexOf(form->ProgrammingPage);
    form->SetupBenchRows(true, Presence(1, 141), 1);
    EXPECT_TRUE(form->TestByBenchGroup->isVisibleTo(form->TestingPage));
    EXPECT_EQ(form->FuncPages->currentWidget(), form->TestingPage);
    EXPECT_FALSE(form->FuncPages->isTabVisible(programming));
    // With a bench the SD RAM line leaves the self test grid, so the modules move up to row 1.
    // When the bench goes the line returns and they begin at row 2 again.
    EXPECT_EQ(form->m_nFirstSelfTestRow, 1);
    EXPECT_TRUE(form->Item("RunBenchTestsItem")->isVisible());
    EXPECT_EQ(form->BenchCell(3, 1), Texts.Text(217));
    // Rows 1 and 2 are marked as answered by hand, so that the 0 found later proves the bench's
    // going cleared them.
    form->m_dwAnsweredRows = 0x6;
    form->SetupBenchRows(false);
    EXPECT_FALSE(form->TestByBenchGroup->isVisibleTo(form->TestingPage));
    EXPECT_EQ(form->FuncPages->currentWidget(), form->ProgrammingPage);
    EXPECT_TRUE(form->FuncPages->isTabVisible(programming));
    EXPECT_EQ(form->m_nFirstSelfTestRow, 2);
    EXPECT_EQ(Cell(1, 1), "SD RAM");
    EXPECT_EQ(form->m_dwAnsweredRows, 0u) << "results cleared";
    EXPECT_FALSE(form->Item("RunBenchTestsItem")->isVisible());
}

TEST_F(SelfTestTest, AdcAndDinAnswersCollectTheirInputs)
{
    form->SetupBenchRows(true);
    // Codes 8 and 32 are the ADC and DIN tests. Their rows depend on the layout, so they are
    // looked up and checked not to be 0, the header.
    const int adc = form->BenchResultRow(8);
    const int din = form->BenchResultRow(32);
    ASSERT_GT(adc, 0);
    ASSERT_GT(din, 0);
    // The answers add up in one row instead of replacing each other. Results 8 and 10 name AInput1
    // and AInput3, the result less 7; 12 names no input and shows as the 14 in front.
    for (int8_t result : {int8_t(8), int8_t(10), int8_t(12)})
        form->ShowBenchAnswer(adc, BENCH_RESULT{8, result, 0}, 3);
    EXPECT_EQ(form->BenchCell(2, adc), "14, 8, 10");
    EXPECT_EQ(form->BenchCell(3, adc), "Errors: AInput1, AInput3");
    // For DIN the third field is the pin, and the pins are grouped by result: 3 collects pins 1
    // and 2, and 14 has pin 4.
    form->ShowBenchAnswer(din, BENCH_RESULT{32, 3, 1}, 3);
    form->ShowBenchAnswer(din, BENCH_RESULT{32, 3, 2}, 3);
    form->ShowBenchAnswer(din, BENCH_RESULT{32, 14, 4}, 3);
    EXPECT_EQ(form->BenchCell(2, din), "3: 1,2; 14: 4");
    EXPECT_EQ(form->BenchCell(3, din), "Device not respond, pins: 1, 2;  Test failed for pin 4");
    // A pin no bit can hold counts as another result.
    form->ShowBenchAnswer(din, BENCH_RESULT{32, 3, 40}, 3);
    EXPECT_EQ(form->BenchCell(2, din), "14; 3: 1,2; 14: 4");
    // Any other test shows its result as it came.
    form->ShowBenchAnswer(1, BENCH_RESULT{1, -1, 0}, 3);
    EXPECT_EQ(form->BenchCell(2, 1), "-1");
    EXPECT_EQ(form->BenchCell(3, 1), Texts.Format(229, -1));
}

TEST(BenchAnswers, RecordsTakeUpToThreeBytes)
{
    struct Row {
        QByteArray bytes;
        uint8_t code;
        int8_t result;
        uint8_t extra;
    };
    // Missing bytes fall back to code 0, result 2 and extra 0, so an empty answer does not read as
    // result 0. The result is signed, FF being -1, and a fourth byte is ignored.
    const Row rows[] = {
        {{}, 0, 2, 0},
        {QByteArray("\x08", 1), 8, 2, 0},
        {QByteArray("\x20\x0e\x04\x63", 4), 32, 14, 4},
        {QByteArray("\x01\xff", 2), 1, -1, 0},
    };
    for (const Row& row : rows) {
        // The size goes along with the pointer, since the empty record has no byte that may be
        // read.
        const BENCH_RESULT r = InitBenchResult(reinterpret_cast<const uint8_t*>(row.bytes.constData()), size_t(row.bytes.size()));
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.result, row.result);
        EXPECT_EQ(r.extra, row.extra);
    }
}

TEST_F(SelfTestTest, TheTotalLineByTable)
{
    struct Row {
        int result;
        uint8_t state;
        bool cancelled;
        uint32_t answered;
        uint32_t failed;
        short text;
        const char* debug;
    };
    // Read from the top, the table gives the precedence: fatal (result 4) beats a cancel, and a
    // cancel beats a failed bench row. Bit n of the two masks stands for grid row n, so 0x2 is row
    // 1 and 0x4 is row 2. A failed bit whose answered bit is missing, as in 0x2 with 0x8, counts
    // as a device that is absent and gives 276.
    const Row rows[] = {
        {4, 0, true, 0, 0, 268, "tsidMainTotalResult_Fatal"},
        {6, 0, false, 0, 0, 269, nullptr},
        {2, 0, true, 0x4, 0x4, 269, nullptr},
        {0, 0, false, 0, 0, 270, nullptr},
        {3, 6, false, 0, 0, 273, "tsidMainTotalResult_SelfFailed"},
        // A verdict stands with the self test idle again.
        {3, 0, false, 0, 0, 273, "tsidMainTotalResult_SelfFailed"},
        {2, 0, false, 0, 0, 277, nullptr},
        {3, 0, false, 0x4, 0x4, 272, "tsidMainTotalResult_Errors"},
        {2, 0, false, 0x4, 0x4, 274, "tsidMainTotalResult_BenchFailed"},
        // Without a bench row 1 is the SD RAM line: failed, it counts as a
        // failed row; only failed bits (not run) count as no absent device.
        {5, 0, false, 0x2, 0x2, 274, "tsidMainTotalResult_BenchFailed"},
        {2, 0, false, 0x2, 0x8, 276, "tsidMainTotalResult_DevicesAbsent"},
        {2, 6, false, 0, 0, 277, nullptr},
    };
    QPlainTextEdit* debug = program->Windows().DebugLogForm->Memo1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The log is emptied before each call, so its whole text is what this call wrote. A null
        // entry expects that nothing was written.
        debug->clear();
        // The five inputs are set directly, without a run, and all of them in each pass, so
        // nothing is left over from the entry before.
        form->m_nSelfTestResult = row.result;
        form->m_nSelfTestState = row.state;
        form->m_bCancelledByUser = row.cancelled;
        form->m_dwAnsweredRows = row.answered;
        form->m_dwFailedRows = row.failed;
        form->ShowTotalResult();
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(row.text));
        EXPECT_EQ(debug->toPlainText(), row.debug ? QString::fromLatin1(row.debug) : QString());
        EXPECT_FALSE(form->TestStateMoving->property("animated").toBool());
    }
    // Result 1 in state 5 is a run under way, the one case here in which the moving sign must be
    // animated.
    form->m_nSelfTestResult = 1;
    form->m_nSelfTestState = 5;
    form->ShowTotalResult();
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266));
    EXPECT_TRUE(form->TestStateMoving->property("animated").toBool());
}

} // namespace
