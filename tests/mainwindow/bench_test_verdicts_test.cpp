// Verdicts that stand once given: a module list, a navigator's restart and a
// run that stops short, on virtual time with the bench on the line.
#include "link/ui/DataDialogs.h"
#include "monitoring/ui/LogsF.h"
#include "link/LineSignals.h"
#include "tests/link/VorelTestHost.h"
#include "tests/mainwindow/BenchTestFixture.h"
#include "parameters/ui/ReestrF.h"
#include "tests/Patience.h"

#include <QFile>
#include <QGroupBox>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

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
        SelfTestHeard("no antenna", 4);
        ASSERT_FALSE(form->SelfTestRunning());
        ASSERT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    }
    // The navigator starts, tests itself and reports COM6 passing and GPS as given.
    void SelfTestHeard(const char* gps, int code)
    {
        Raise(2);
        Raise(5);
        Raise(24, modules);
        Raise(16, InfoItem(0x60000, "SELF TEST", "", 0));
        Raise(16, InfoItem(0x10, "COM6", "Ok", 0));
        Raise(16, InfoItem(0x13, "GPS", gps, code));
        Quiet();
    }
    // The two ways the user starts a bench run.
    std::vector<std::pair<const char*, std::function<void()>>> RunStarts()
    {
        return {{"run button", [this] { form->RunBenchTestsBtnClick(false); }},
                {"click on a row", [this] { form->TestByBenchResultsClick(Row(1), false); }}};
    }
    int SelfTestRow(const QString& name) const
    {
        for (int row = 1; row < form->SelfTestResults->rowCount(); ++row)
            if (form->SelfTestCell(1, row) == name)
                return row;
        return -1;
    }
    QStringList Report() const { return form->CreateTestsReport().split(QLatin1Char('\n')); }
    // The cable out: the port closes and the navigator's session ends.
    void PullCable()
    {
        data->ClosePortForTest();
        Quiet();
        PassRestoreDelay();
    }
    // A cable in again, whoever is on it now.
    void PlugCable()
    {
        ASSERT_TRUE(line->isOpen() || line->open("loop", 115200));
        data->LinkMode = LINK_BINARY;
        Raise(EV_CHANNEL_STATE);
        PassRestoreDelay();
    }
    // Writes of a log mask or a mode among the sends from the given one on.
    int SwitchesFrom(size_t from) const
    {
        int writes = 0;
        for (size_t i = from; i < sent.size(); ++i)
            writes += sent[i].type == 20 || sent[i].type == 150;
        return writes;
    }
    int BoxesWith(short text) const
    {
        int n = 0;
        for (const auto& box : boxes.boxes)
            n += box.text == Texts.Text(text);
        return n;
    }
    // The question about an ended navigator's report: it names that report.
    static bool IsReportQuestion(const QString& text)
    {
        return text.startsWith(QStringLiteral("The test results of ")) && text.contains(QStringLiteral("Save them?"));
    }
    int ReportQuestions() const
    {
        int n = 0;
        for (const auto& box : boxes.boxes)
            n += IsReportQuestion(box.text);
        return n;
    }
    // What waits for no box to be open is told.
    void AfterBoxes()
    {
        QCoreApplication::sendPostedEvents();
        Quiet();
    }
    // One read of the line: the navigator's messages (type, then data), handled in turn.
    void Hear(const std::vector<QByteArray>& messages)
    {
        QByteArray bytes;
        for (const QByteArray& m : messages)
            bytes += DevicePacket(0x41, 0xC1, ++number, 0x80, 0, 0, m);
        line->inject(bytes);
        QCoreApplication::sendPostedEvents();
        Quiet();
        PassDelay();
    }
    static QByteArray Greeting() { return QByteArray::fromHex("020100000002000000"); }
    // "Only self test" through a reset pulse that the test lets through, then the greeting.
    void ResetPulseThenGreeting(bool heardDuringPulse);
    static QByteArray Status(int run, int testMode) { return Bytes({240, run, testMode, 0, 0, 0, 0}); }

    uint16_t number = 0x100;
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

// What a run switched is put back only into the navigator it switched: once
// that navigator's session ends (the cable pulled), nothing goes to the one
// that answers next, whatever mask it keeps, and the user is told once.
TEST_F(BenchVerdictsTest, APutBackIsOwedOnlyToTheNavigatorItSwitched)
{
    struct CASE {
        const char* name;
        bool logsOff;       // the cable goes during the test, else while it restarts into test mode
        uint32_t w0, w1;    // the mask of the navigator that answers next
    } cases[] = {
        {"restarting, another mask", false, 0x11111111, 0x22222222},
        {"restarting, all logs off", false, 0, 0},
        {"during the test, another mask", true, 0x11111111, 0x22222222},
        {"during the test, all logs off", true, 0, 0},
    };
    AddBench();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        sent.clear();
        form->TestByBenchResultsClick(Row(1), false);
        AnswerMaskRead(0x01020304, 0x05060708);
        ASSERT_EQ(Last().Command(), 129);
        if (c.logsOff) {
            ASSERT_NO_FATAL_FAILURE(ModeTaken(129));
            Delivered(Last().number);
            ASSERT_EQ(Last().Command(), 1);
        } else {
            Raise(40, Bytes({129, 0}));
        }
        PullCable();
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
        const size_t pulled = sent.size();
        ASSERT_NO_FATAL_FAILURE(PlugCable());
        AnswerMaskRead(c.w0, c.w1);
        Mode(c.logsOff ? 1 : 0);
        PassRestoreDelay();
        EXPECT_EQ(SwitchesFrom(pulled), 0) << "the first navigator's put-back went to the next one";
        EXPECT_EQ(BoxesWith(204), 1) << "the user learns what was left undone";
        // The next run reads and puts back this navigator's own mask.
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        sent.clear();
        form->TestByBenchResultsClick(Row(1), false);
        AnswerMaskRead(c.w0, c.w1);
        ASSERT_NO_FATAL_FAILURE(ModeTaken(129));
        Delivered(Last().number);
        Answer(1, 0);
        ASSERT_EQ(Last().type, 20); // all off reads as a logs-off write
        EXPECT_EQ(Last().data, LogMaskRecord(c.w0, c.w1));
        Delivered(Last().number);
        ASSERT_NO_FATAL_FAILURE(ModeTaken(128));
        EXPECT_EQ(form->m_nQueueCount, 0);
        EXPECT_EQ(BoxesWith(204), 1);
    }
}

// What the page learned of a navigator and what a run owes it hang on that
// navigator's session: what the end's own handling writes (a run stopped
// short) lands there, and the next navigator starts with none of it. Only a
// restart the window asked for carries the run on to the next session.
TEST_F(BenchVerdictsTest, TheRunsStateGoesWithItsSession)
{
    using RUN = TMainForm::TEST_SESSION;
    const struct {
        const char* name;
        bool cable; // pulled while the navigator restarts into test mode; else that restart
    } cases[] = {{"cable pulled", true}, {"its own restart", false}};
    AddBench();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        sent.clear();
        form->TestByBenchResultsClick(Row(1), false);
        AnswerMaskRead(0x01020304, 0x05060708);
        ASSERT_EQ(Last().Command(), 129);
        Raise(40, Bytes({129, 0}));
        QPointer<TNavigatorSession> tested = &data->Session();
        if (c.cable) {
            PullCable();
        } else {
            data->EndNavigatorSession();
            Raise(2);
        }
        ASSERT_FALSE(tested.isNull());
        ASSERT_NE(&data->Session(), tested.data());
        const RUN* ended = tested->FindPart<RUN>();
        ASSERT_NE(ended, nullptr);
        const RUN* next = data->Session().FindPart<RUN>();
        if (c.cable) {
            EXPECT_TRUE(ended->asked);
            EXPECT_FALSE(ended->since.isEmpty());
            EXPECT_EQ(ended->logMask, (std::array<uint32_t, 2>{0x01020304, 0x05060708}));
            // The end's own stop (the run stopped short) noted nothing of the next.
            if (next) {
                EXPECT_FALSE(next->asked);
                EXPECT_TRUE(next->since.isEmpty());
                EXPECT_EQ(next->stoppedShort, 0);
                EXPECT_FALSE(next->logsRestoreOwed || next->modeRestoreOwed || next->logsOff || next->logMaskRead);
                EXPECT_EQ(next->logMask, (std::array<uint32_t, 2>{}));
            }
            EXPECT_NE(form->TestTotalResult->text(), Texts.Text(240)) << "the next navigator shows no stopped run";
        } else {
            EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
            ASSERT_NE(next, nullptr) << "the run goes on with the navigator's restart";
            EXPECT_TRUE(next->asked);
            EXPECT_TRUE(next->modeRestoreOwed);
            EXPECT_EQ(next->logMask, (std::array<uint32_t, 2>{0x01020304, 0x05060708}));
            EXPECT_FALSE(ended->asked || ended->modeRestoreOwed) << "nothing of it stays behind";
            form->CancelAllTestsBtnClick();
            PullCable();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(tested.isNull());
        ASSERT_NO_FATAL_FAILURE(PlugCable());
        AfterBoxes();
        boxes.boxes.clear();
    }
}

// A run or a self test that the session's end cuts ends failed, as a time-out
// does: nothing stays running and the next run asks nothing.
TEST_F(BenchVerdictsTest, WhatTheSessionsEndCutsEndsFailed)
{
    struct CASE {
        const char* name;
        bool bench;
    } cases[] = {{"bench run", true}, {"only self test", false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        if (c.bench) {
            AddBench();
            InTestMode();
            form->RunBenchTestsBtnClick(false);
            ASSERT_EQ(Last().Command(), 1);
            ASSERT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
        } else {
            form->m_nNavigatorMode = NAVIGATOR_NORMAL;
            form->TestRestartBtnClick(TMainForm::SENDER_MENU);
            Raise(2);
            Raise(5);
            Raise(16, InfoItem(0x60000, "SELF TEST", "", 1));
            ASSERT_EQ(Operation(OP_SELF_TEST), OP_ACTION_START);
        }
        PullCable();
        for (int op : {OP_SELF_TEST_UPDATE, OP_SELF_TEST, OP_BENCH_TEST})
            EXPECT_NE(Operation(op), OP_ACTION_START) << "operation " << op << " still running";
        EXPECT_FALSE(form->SelfTestRunning());
        EXPECT_EQ(form->BenchCommandInFlight(), -1);
        ASSERT_NO_FATAL_FAILURE(PlugCable());
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        if (c.bench)
            form->RunBenchTestsBtnClick(false);
        else
            form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        EXPECT_EQ(BoxesWith(203), 0) << "asked to restart tests that no longer run";
        form->CancelAllTestsBtnClick();
        PullCable();
        ASSERT_NO_FATAL_FAILURE(PlugCable());
    }
}

// A run the user asked for that the session's end cuts says why on the
// status line, whether the line closed or another navigator greeted on it.
TEST_F(BenchVerdictsTest, ARunTheSessionsEndCutsSaysWhy)
{
    struct CASE {
        const char* name;
        bool cable;
        const char* says;
    } cases[] = {{"cable pulled", true, "The line to the navigator closed"},
                 {"another navigator", false, "started anew or was replaced"}};
    CMessagesSystem& messages = MessagesSystem;
    CStatusControl* const status = messages.StatusControl();
    CHistoryControl* const history = messages.HistoryControl();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryStatus seen;
        CMemoryHistory lines;
        messages.Init(&seen, &lines);
        AddBench();
        InTestMode();
        form->RunBenchTestsBtnClick(false);
        ASSERT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
        if (c.cable) {
            PullCable();
        } else {
            data->EndNavigatorSession();
            Raise(2);
        }
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
        EXPECT_TRUE(seen.text.contains(QLatin1String(c.says))) << seen.text.toStdString();
        messages.Init(status, history);
        if (c.cable) {
            ASSERT_NO_FATAL_FAILURE(PlugCable());
        }
    }
}

// One box at a time: the session ending again while its end's box 204 is
// open (the line failed, then the search gave up) asks nothing over that box,
// and the report question still comes once, after it; so too when the cut
// was of the put-back of a run the user cancelled.
TEST_F(BenchVerdictsTest, ASessionEndingAgainUnderItsBoxOpensNoBoxOverIt)
{
    const struct {
        const char* name;
        bool cancelled; // the put-back, 254 in flight, is cut; else the test
    } cases[] = {{"a test cut", false}, {"a put-back cut", true}};
    AddBench();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PlugCable());
        ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        sent.clear();
        ASSERT_NO_FATAL_FAILURE(StartOneTest(1));
        if (c.cancelled) {
            form->CancelAllTestsBtnClick();
            PassRestoreDelay();
            ASSERT_EQ(Last().Command(), 254);
        }
        boxes.boxes.clear();
        int open = 0;
        int over = 0;
        boxes.onBox = [&](const CScriptedResponder::Box&) {
            over += open;
            ++open;
            if (boxes.boxes.size() == 1)
                data->EndNavigatorSession();
            --open;
        };
        PullCable();
        AfterBoxes();
        boxes.onBox = nullptr;
        EXPECT_EQ(over, 0) << "a box opened over another";
        ASSERT_EQ(boxes.boxes.size(), 2);
        EXPECT_EQ(boxes.boxes[0].text, Texts.Text(204));
        EXPECT_TRUE(IsReportQuestion(boxes.boxes[1].text)) << boxes.boxes[1].text.toStdString();
        EXPECT_EQ(SelfTestRow(QStringLiteral("GPS")), -1);
        EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
    }
}

// A run stopped while it waited for the navigator's mode leaves nothing that
// makes the next navigator's greeting look like a restart the window asked
// for: that navigator starts from "Not tested".
TEST_F(BenchVerdictsTest, ANavigatorAfterAStoppedRunStartsUntested)
{
    AddBench();
    ASSERT_NO_FATAL_FAILURE(StartFromNormalMode());
    Answer(1, 0);
    ASSERT_EQ(Last().Command(), 254);
    Delivered(Last().number);
    ASSERT_EQ(Last().Command(), 128);
    Raise(40, Bytes({128, 0})); // taken; the mode is never heard
    for (int send = 0; send < 5; ++send)
        Tick(40001);
    ASSERT_EQ(form->m_nQueueCount, 0);
    ASSERT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
    PassRestoreDelay();
    for (int send = 0; send < 5; ++send)
        Tick(40001);
    ASSERT_EQ(BoxesWith(204), 1) << "the put-back fails as well";
    ASSERT_EQ(Image(1), 1);
    // Another navigator greets.
    data->EndNavigatorSession();
    Raise(2);
    EXPECT_EQ(Image(1), 0);
    EXPECT_EQ(Text(1), Texts.Text(217));
    EXPECT_FALSE(Report().contains(QStringLiteral("COM3\t- 0\t- ") + BenchResultText(0)));
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(277));
    EXPECT_EQ(BoxesWith(204), 1) << "told twice of one put-back";
}

// The verdicts of a navigator whose session ended are not the next one's,
// also when that one is plugged in already running (no greeting); a report of
// them not yet saved is offered for saving first, and one saved is not.
// Save dialogs that run something while they are open (a nested event loop).
class CHookedDataDialogs : public CScriptedDataDialogs {
public:
    bool RunSaveDialog(SAVE_DIALOG_SETUP& setup) override
    {
        if (const std::function<void()> hook = std::exchange(onSave, nullptr))
            hook();
        return CScriptedDataDialogs::RunSaveDialog(setup);
    }
    bool RunPrintDialog(PRINT_DIALOG_SETUP& setup) override
    {
        if (const std::function<void()> hook = std::exchange(onPrint, nullptr))
            hook();
        return CScriptedDataDialogs::RunPrintDialog(setup);
    }
    std::function<void()> onSave;
    std::function<void()> onPrint;
};

class EndedSessionVerdictsTest : public BenchVerdictsTest {
public:
    struct CASE {
        const char* name;
        bool bench;
        int answer; // to the question; 0: the report was saved before
        bool lineUp = false; // the session ends with the line up: the channel lost and alive again
    };
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BenchVerdictsTest::SetUp());
        previous = SetDataDialogs(&dialogs);
    }
    void TearDown() override
    {
        SetDataDialogs(previous);
        BenchVerdictsTest::TearDown();
    }
    void Check(const CASE& c, int n)
    {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("before%1.str").arg(n));
        if (c.bench) {
            form->m_nNavigatorMode = NAVIGATOR_NORMAL;
            ASSERT_NO_FATAL_FAILURE(RunOneTest(1, 0));
            ASSERT_EQ(Image(1), 1);
        } else {
            ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
        }
        if (c.answer == 0) {
            dialogs.saveNames.push_back(path);
            form->SaveSelfTestResultsBtnClick();
        }
        const QString owed = c.bench ? QStringLiteral("COM3\t- 0\t- ") + BenchResultText(0)
                                     : QStringLiteral("GPS\t- no antenna");
        ASSERT_TRUE(Report().contains(owed));
        boxes.boxes.clear();
        if (c.answer != 0)
            boxes.Push(c.answer);
        if (c.answer == IDYES)
            dialogs.saveNames.push_back(path);
        if (c.lineUp)
            data->EndNavigatorSession();
        else
            PullCable();
        EXPECT_EQ(ReportQuestions(), c.answer == 0 ? 0 : 1) << "asked about the report of the navigator gone";
        if (c.answer != IDNO) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(QString::fromLatin1(file.readAll()).split(QLatin1Char('\n')).contains(owed));
        }
        // The next navigator, already running.
        if (c.lineUp)
            Raise(EV_CHANNEL_STATE);
        else
            ASSERT_NO_FATAL_FAILURE(PlugCable());
        Raise(5);
        Raise(240, Bytes({1}));
        EXPECT_EQ(SelfTestRow(QStringLiteral("GPS")), -1);
        if (c.bench) {
            EXPECT_EQ(Image(1), 0);
            EXPECT_EQ(Text(1), Texts.Text(217));
        }
        EXPECT_FALSE(Report().contains(owed));
        for (short verdict : {272, 273, 277})
            EXPECT_NE(form->TestTotalResult->text(), Texts.Text(verdict));
        EXPECT_EQ(ReportQuestions(), c.answer == 0 ? 0 : 1);
        dialogs.saveNames.clear();
        boxes.answers.clear();
    }

    CHookedDataDialogs dialogs;
    IDataDialogs* previous = nullptr;
};

TEST_F(EndedSessionVerdictsTest, SelfTestVerdicts)
{
    const CASE cases[] = {{"saved when asked", false, IDYES},
                          {"not saved", false, IDNO},
                          {"saved before", false, 0},
                          {"line up, not saved", false, IDNO, true}};
    int n = 0;
    for (const CASE& c : cases)
        ASSERT_NO_FATAL_FAILURE(Check(c, ++n));
}

TEST_F(EndedSessionVerdictsTest, BenchVerdicts)
{
    AddBench();
    ASSERT_NO_FATAL_FAILURE(Check({"line up, not saved", true, IDNO, true}, 1));
    ASSERT_NO_FATAL_FAILURE(Check({"saved when asked", true, IDYES}, 2));
}

// The question about an ended navigator's report waits for the user while
// the next navigator goes on: the self test it ends meanwhile keeps its
// verdict, and the report saved is the previous navigator's alone.
TEST_F(EndedSessionVerdictsTest, WhatTheNextNavigatorSaysUnderTheQuestionStands)
{
    ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
    const QString path = dir.filePath(QStringLiteral("previous.str"));
    dialogs.saveNames.push_back(path);
    boxes.boxes.clear();
    boxes.Push(IDYES);
    bool asked = false;
    boxes.onBox = [&](const CScriptedResponder::Box& box) {
        if (!IsReportQuestion(box.text) || std::exchange(asked, true))
            return;
        // The next navigator starts and tests itself, GPS passing.
        SelfTestHeard("Ok", 0);
    };
    data->EndNavigatorSession();
    boxes.onBox = nullptr;
    ASSERT_TRUE(asked);
    EXPECT_EQ(ReportQuestions(), 1);
    const int gps = SelfTestRow(QStringLiteral("GPS"));
    ASSERT_NE(gps, -1) << "the next navigator's verdict was cleared by the answer";
    EXPECT_EQ(form->SelfTestCell(2, gps), QStringLiteral("Ok"));
    EXPECT_TRUE(Report().contains(QStringLiteral("GPS\t- Ok")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList saved = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    EXPECT_TRUE(saved.contains(QStringLiteral("GPS\t- no antenna")));
    EXPECT_FALSE(saved.contains(QStringLiteral("GPS\t- Ok")));
}

// The user's own save dialog is open when the navigator's session ends and
// the next one tests itself: no question comes over the dialog, the report
// it saves is asked about no more, one it did not save is asked about after
// it, and the next navigator's verdicts are not taken as saved by it.
TEST_F(EndedSessionVerdictsTest, ASessionEndingUnderTheUsersSaveDialog)
{
    const struct {
        const char* name;
        bool saved;
    } cases[] = {{"saved", true}, {"cancelled", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
        const QString path = dir.filePath(QStringLiteral("mine%1.str").arg(++n));
        dialogs.saveNames.push_back(c.saved ? path : QString());
        boxes.boxes.clear();
        bool inDialog = false;
        int over = 0;
        boxes.onBox = [&](const CScriptedResponder::Box&) { over += inDialog; };
        dialogs.onSave = [&] {
            inDialog = true;
            data->EndNavigatorSession();
            // The user tests the next navigator meanwhile.
            form->m_nNavigatorMode = NAVIGATOR_NORMAL;
            form->TestRestartBtnClick(TMainForm::SENDER_MENU);
            SelfTestHeard("Ok", 0);
            inDialog = false;
        };
        form->SaveSelfTestResultsBtnClick();
        EXPECT_EQ(over, 0) << "a box over the save dialog";
        EXPECT_EQ(ReportQuestions(), c.saved ? 0 : 1);
        if (c.saved) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(QString::fromLatin1(file.readAll()).split(QLatin1Char('\n')).contains(QStringLiteral("GPS\t- no antenna")));
        }
        const int gps = SelfTestRow(QStringLiteral("GPS"));
        ASSERT_NE(gps, -1);
        EXPECT_EQ(form->SelfTestCell(2, gps), QStringLiteral("Ok"));
        boxes.boxes.clear();
        data->EndNavigatorSession();
        boxes.onBox = nullptr;
        EXPECT_EQ(ReportQuestions(), 1) << "the next navigator's report was taken as saved";
        Raise(2);
        Quiet();
    }
}

// A log the user switches off in the logs window during a run stays off
// after it, and nothing switches on a log the run keeps off meanwhile.
TEST_F(BenchVerdictsTest, TheUsersLogChangeDuringARunIsTheSettingAfterIt)
{
    AddBench();
    CLogActivityMaskSaver& saver = program->Windows().LogsFormN->MaskSaver();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    sent.clear();
    ASSERT_NO_FATAL_FAILURE(StartOneTest(1, 0xFFFFFFFF, 0xFFFFFFFF));
    ASSERT_TRUE(saver.IsMaskKnown());
    if (saver.IsTimerActive())
        saver.OnTimer();
    const size_t from = sent.size();
    ASSERT_TRUE(saver.HideLog(3));
    for (size_t i = from; i < sent.size(); ++i)
        EXPECT_FALSE(sent[i].type == 20 && sent[i].data.right(8) != QByteArray(8, '\0'))
            << "logs switched on mid-run: " << sent[i].data.toHex().toStdString();
    Answer(1, 0);
    ASSERT_EQ(Last().Command(), 254);
    EXPECT_EQ(Last().data.right(8), Dword(0xFFFFFFF7) + Dword(0xFFFFFFFF)) << "the closing write turns log 3 on";
    ASSERT_NO_FATAL_FAILURE(EndRun());
    // The window's own record of the mask holds the user's change as well.
    const size_t after = sent.size();
    saver.SetLogActive(5, false);
    ASSERT_TRUE(saver.Commit());
    ASSERT_GT(sent.size(), after);
    EXPECT_EQ(sent.back().data.right(8), Dword(0xFFFFFFD7) + Dword(0xFFFFFFFF));
}

// A run stopped before it switched the logs off leaves nothing to put back:
// a log the user switches off after it is written to the navigator at once.
TEST_F(BenchVerdictsTest, ARunStoppedBeforeTheLogsWentOffHoldsNoLogChange)
{
    AddBench();
    CLogActivityMaskSaver& saver = program->Windows().LogsFormN->MaskSaver();
    form->RunAllTestsItemClick(false);
    AnswerMaskRead(0xFFFFFFFF, 0xFFFFFFFF);
    ASSERT_EQ(Last().Command(), 128);
    form->CancelAllTestsBtnClick();
    PassRestoreDelay();
    ASSERT_TRUE(saver.IsMaskKnown());
    if (saver.IsTimerActive())
        saver.OnTimer();
    const size_t from = sent.size();
    ASSERT_TRUE(saver.HideLog(3));
    ASSERT_GT(sent.size(), from) << "the user's change is held for a put-back nobody owes";
    EXPECT_EQ(sent.back().type, 20);
    EXPECT_EQ(sent.back().data.right(8), Dword(0xFFFFFFF7) + Dword(0xFFFFFFFF));
}

// A second "Cancel tests" while a stopped run's logs and mode are being put
// back leaves the put-back going; nothing is told when normal mode is reached.
TEST_F(BenchVerdictsTest, ASecondCancelLeavesThePutBackGoing)
{
    struct CASE {
        const char* name;
        bool modeTaken; // the second click comes after 128 was taken, else with 254 in flight
    } cases[] = {{"logs write in flight", false}, {"normal mode taken", true}};
    AddBench();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        ASSERT_NO_FATAL_FAILURE(StartFromNormalMode());
        form->CancelAllTestsBtnClick();
        PassRestoreDelay();
        ASSERT_EQ(Last().Command(), 254);
        const int write = Last().number;
        if (c.modeTaken) {
            Delivered(write);
            ASSERT_EQ(Last().Command(), 128);
            Raise(40, Bytes({128, 0}));
        }
        form->CancelAllTestsBtnClick();
        EXPECT_TRUE(boxes.boxes.isEmpty());
        if (!c.modeTaken) {
            Delivered(write);
            ASSERT_EQ(Last().Command(), 128);
            Raise(40, Bytes({128, 0}));
        }
        Mode(0);
        EXPECT_EQ(form->m_nNavigatorMode, NAVIGATOR_NORMAL);
        EXPECT_EQ(form->m_nQueueCount, 0);
        EXPECT_FALSE(form->TestSession().logsRestoreOwed) << "the logs stay off";
        EXPECT_TRUE(boxes.boxes.isEmpty()) << (boxes.boxes.isEmpty() ? "" : boxes.boxes[0].text.toStdString());
        PassRestoreDelay();
    }
}

// A mask answer moves the queue only when the queue waits for that read:
// one asked by a channel event while normal mode is awaited leaves the wait.
TEST_F(BenchVerdictsTest, AMaskAnswerMovesTheQueueOnlyWhenItWaitsForIt)
{
    AddBench();
    form->m_nLogMaskState = 2; // read when the navigator came
    Raise(EV_PROGRAMMING_STEP_DONE, Dword(1));
    ASSERT_EQ(Last().Command(), 128);
    Raise(40, Bytes({128, 0}));
    ASSERT_EQ(Last().Command(), kModeQuery);
    // The restart brings a channel event, and its mask read is answered.
    Raise(EV_CHANNEL_STATE);
    AnswerMaskRead(0x11111111, 0x22222222);
    EXPECT_EQ(form->BenchCommandInFlight(), 128) << "moved on before normal mode was reported";
    EXPECT_EQ(BoxesWith(204), 0);
    Mode(0);
    EXPECT_EQ(form->BenchCommandInFlight(), 0);
    EXPECT_EQ(form->m_nSelfTestState, 1) << "the self test was not started";
    EXPECT_EQ(BoxesWith(204), 0);
}

// A run started while the window follows a self test nobody asked for (the
// navigator has just greeted) stops following it: the run's own answers make
// the total, and nothing is left running.
TEST_F(BenchVerdictsTest, ARunOverAFollowedSelfTestGivesItsOwnVerdict)
{
    AddBench();
    for (const auto& [name, start] : RunStarts()) {
        SCOPED_TRACE(name);
        boxes.boxes.clear();
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        Raise(2);
        Raise(5);
        ASSERT_TRUE(form->SelfTestRunning());
        sent.clear();
        start();
        AnswerMaskRead(0x11111111, 0x22222222);
        ASSERT_NO_FATAL_FAILURE(ModeTaken(129));
        Delivered(Last().number);
        ASSERT_EQ(Last().Command(), 1);
        Answer(1, 4);
        for (int tests = 0; Last().Command() < 128 && tests < 20; ++tests)
            Answer(Last().Command(), 0);
        ASSERT_NO_FATAL_FAILURE(EndRun());
        EXPECT_FALSE(form->SelfTestRunning());
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(274));
        form->TestRestartBtnClick(TMainForm::SENDER_MENU);
        EXPECT_EQ(BoxesWith(203), 0) << "asked to restart a self test nobody runs";
        form->CancelAllTestsBtnClick();
        PassRestoreDelay();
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
    for (const auto& [name, start] : RunStarts()) {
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

// What the navigator said before the window reset it for the self test, read
// from the line before the reset and handled after it, is no sign of its
// restart: the restart's greeting carries the run on to the bench tests.
TEST_F(BenchVerdictsTest, WhatWasHeardBeforeTheWindowsResetDoesNotCutTheRun)
{
    AddBench();
    form->RunAllTestsItemClick(false);
    AnswerMaskRead(0x11111111, 0x22222222);
    ASSERT_EQ(Last().Command(), 128);
    Raise(40, Bytes({128, 0}));
    ASSERT_EQ(Last().Command(), kModeQuery);
    // The mode report and a status in one read: the first starts the self
    // test's reset, the second was sent before it.
    Hear({Bytes({150, 0}), Status(1, 0)});
    ASSERT_EQ(form->BenchCommandInFlight(), 0);
    Hear({Greeting()});
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
    EXPECT_EQ(Operation(OP_SELF_TEST), OP_ACTION_START);
    ASSERT_EQ(form->BenchCommandInFlight(), 0);
    Hear({Status(1, 0)});
    Raise(16, InfoItem(0x60000, "SELF TEST", "", 0));
    Raise(24, Presence(1, 0x10));
    Raise(16, InfoItem(0x10, "COM6", "Ok", 0));
    EXPECT_EQ(Last().Command(), 129) << "the bench tests never ran";
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
    EXPECT_EQ(BoxesWith(204), 0);
}

// The window's own reset pulse seeks the link again on the same port: the
// session the pulse ends, while the rate is sought, is the self test's own
// restart, and the test the user asked for goes on after the greeting.
TEST_F(BenchVerdictsTest, TheWindowsResetPulseDoesNotCutTheSelfTest)
{
    struct CASE {
        const char* name;
        bool heardDuringPulse; // a status the navigator sent as DTR went up, read once the pulse is through
    } cases[] = {{"nothing heard meanwhile", false}, {"a status heard meanwhile", true}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ResetPulseThenGreeting(c.heardDuringPulse));
    }
}

void BenchVerdictsTest::ResetPulseThenGreeting(bool heardDuringPulse)
{
    std::vector<std::function<void()>> holds;
    data->LineSignals().SetHoldFunction([&](uint32_t, std::function<void()> next) { holds.push_back(std::move(next)); });
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    ASSERT_EQ(holds.size(), 1u);
    ASSERT_EQ(Operation(OP_SELF_TEST), OP_ACTION_START);
    ASSERT_TRUE(data->AutoBaudTimer.isActive());
    if (heardDuringPulse)
        line->inject(DevicePacket(0x41, 0xC1, ++number, 0x80, 0, 0, Status(1, 0)));
    holds[0]();
    data->LineSignals().SetHoldFunction(nullptr);
    QCoreApplication::sendPostedEvents();
    Quiet();
    EXPECT_EQ(Operation(OP_SELF_TEST), OP_ACTION_START) << "the user's self test was cut by its own reset";
    // The rate is found again and the navigator greets.
    data->AutoBaudTimer.stop();
    data->LinkMode = LINK_BINARY;
    Hear({Greeting()});
    EXPECT_EQ(Operation(OP_SELF_TEST), OP_ACTION_START) << "the user's self test was cut by its own restart";
    Hear({Status(1, 0)});
    Raise(16, InfoItem(0x60000, "SELF TEST", "", 0));
    Raise(24, Presence(1, 0x10));
    Raise(16, InfoItem(0x10, "COM6", "Ok", 0));
    EXPECT_EQ(Operation(OP_SELF_TEST), OP_ACTION_DONE);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(277));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// The mode the previous navigator reported, handled after the next one's
// greeting, is not the next one's: its restart is followed and its tests go
// with test mode first.
TEST_F(BenchVerdictsTest, ThePreviousNavigatorsModeIsNotTheNextOnes)
{
    AddBench();
    Hear({Status(1, 1)});
    ASSERT_EQ(form->m_nNavigatorMode, NAVIGATOR_TEST);
    Hear({Status(1, 1), Greeting()});
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(265)) << "the next navigator's start unfollowed";
    EXPECT_TRUE(form->TestUpdateBtn->isEnabled());
    sent.clear();
    form->TestByBenchResultsClick(Row(1), false);
    AnswerMaskRead(0x11111111, 0x22222222);
    EXPECT_EQ(Last().Command(), 129) << "a bench test sent to a navigator not in test mode";
}

// A reading of a finished self test shows the navigator it was read from:
// the next navigator's module list, asked when that one comes, shows no
// verdict for its modules, which were never read.
TEST_F(BenchVerdictsTest, AReadingShownForANavigatorIsNoneOfTheNextOnes)
{
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    form->TestUpdateBtnClick(true);
    Raise(24, modules);
    Raise(16, InfoItem(0x10, "COM6", "Ok", 0));
    Raise(16, InfoItem(0x13, "GPS", "no antenna", 4));
    ASSERT_EQ(Operation(OP_SELF_TEST_UPDATE), OP_ACTION_DONE);
    boxes.Push(IDNO); // the report of the navigator gone is not saved
    PullCable();
    ASSERT_NO_FATAL_FAILURE(PlugCable());
    const std::vector<int> asked = Commands();
    ASSERT_NE(std::find(asked.begin(), asked.end(), int(kModuleList)), asked.end());
    Raise(24, Presence(1, 0x10) + Presence(1, 0x14));
    for (int row = 1; row < form->SelfTestResults->rowCount(); ++row)
        EXPECT_EQ(form->SelfTestRowImage(row), 0)
            << "row " << row << ": " << form->SelfTestCell(1, row).toStdString() << " - "
            << form->SelfTestCell(2, row).toStdString();
    EXPECT_FALSE(Report().join(QLatin1Char('|')).contains(Texts.Text(250)));
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(273));
}

// A run whose self-test step gets no answer ends failed, as a bench test
// without an answer does: nothing is left running.
TEST_F(BenchVerdictsTest, ARunWhoseSelfTestGetsNoAnswerEndsFailed)
{
    struct CASE {
        const char* name;
        std::function<void()> silence;
    } cases[] = {
        {"no restart after the reset",
         [&] {
             clock.advance(40001);
             form->RespondWaitingTimer();
         }},
        {"five polls unanswered",
         [&] {
             Raise(2);
             Raise(5);
             Raise(16, InfoItem(0x60000, "SELF TEST", "", 1));
             for (int poll = 0; poll < 6; ++poll) {
                 clock.advance(3000);
                 form->SecondaryRequestsTimer();
             }
         }},
    };
    AddBench();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        form->RunAllTestsItemClick(false);
        AnswerMaskRead(0x11111111, 0x22222222);
        ASSERT_EQ(Last().Command(), 128);
        Raise(40, Bytes({128, 0}));
        Mode(0);
        AnswerMaskRead(0x11111111, 0x22222222);
        ASSERT_EQ(form->BenchCommandInFlight(), 0);
        ASSERT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
        c.silence();
        Quiet();
        EXPECT_EQ(form->BenchCommandInFlight(), -1);
        for (int op : {OP_SELF_TEST_UPDATE, OP_SELF_TEST, OP_BENCH_TEST})
            EXPECT_NE(Operation(op), OP_ACTION_START) << "operation " << op << " left running";
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(275));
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

// The bench coming onto the line or leaving it moves the SD RAM line between
// the grids and nothing else: the self test's rows, its verdict and its report
// stand until a restart sign or a new start.
class BenchComesOrGoesTest : public BenchVerdictsTest {
public:
    void CheckVerdictStands(int rowShift, bool benchNow)
    {
        const int gps = SelfTestRow(QStringLiteral("GPS"));
        ASSERT_NE(gps, -1) << "the self test's rows were cleared";
        EXPECT_EQ(gps, gpsBefore + rowShift);
        EXPECT_EQ(form->SelfTestCell(2, gps), QStringLiteral("no antenna"));
        EXPECT_EQ(form->SelfTestRowImage(gps), 2);
        EXPECT_EQ(form->SelfTestCell(2, SelfTestRow(QStringLiteral("COM6"))), QStringLiteral("Ok"));
        EXPECT_EQ(SelfTestRow(QStringLiteral("SD RAM")), benchNow ? -1 : 1);
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
        EXPECT_TRUE(Report().contains(QStringLiteral("GPS\t- no antenna"))) << Report().join('|').toStdString();
    }
    int gpsBefore = -1;
};

TEST_F(BenchComesOrGoesTest, TheBenchSwitchedOn)
{
    ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
    gpsBefore = SelfTestRow(QStringLiteral("GPS"));
    AddBench();
    ASSERT_TRUE(form->TestByBenchGroup->isVisibleTo(form->TestingPage));
    CheckVerdictStands(-1, true);
}

TEST_F(BenchComesOrGoesTest, TheBenchSwitchedOffAfterASelfTestWithIt)
{
    AddBench();
    ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
    gpsBefore = SelfTestRow(QStringLiteral("GPS"));
    form->SetupBenchRows(false);
    ASSERT_FALSE(form->TestByBenchGroup->isVisibleTo(form->TestingPage));
    CheckVerdictStands(1, false);
}

// A run stopped by its watchdog before its tests answered (the navigator took
// test mode, then acknowledged nothing) says so in red, not with the "Ok" of
// the self test before it.
TEST_F(BenchVerdictsTest, ARunStoppedBeforeItsTestsAnsweredIsNoPass)
{
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    SelfTestHeard("Ok", 0);
    ASSERT_EQ(form->TestTotalResult->text(), Texts.Text(277));
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    sent.clear();
    form->RunBenchTestsBtnClick(false);
    AnswerMaskRead(0xFFFFFFF7, 0xFFFFFFFF);
    ASSERT_NO_FATAL_FAILURE(ModeTaken(129));
    ASSERT_EQ(Last().Command(), 253);
    // The logs-off write is never acknowledged.
    for (int tick = 0; tick < 10 && form->m_nQueueCount > 0; ++tick)
        Tick(7001);
    ASSERT_EQ(form->m_nQueueCount, 0);
    EXPECT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_FAILED);
    EXPECT_EQ(Text(1), Texts.Text(217));
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(277));
    EXPECT_TRUE(form->TestTotalResult->styleSheet().contains(QStringLiteral("#ff0000")))
        << form->TestTotalResult->text().toStdString();
}

// A log the user switches off while a run waits for test mode, held for the
// run's closing write, is written when the run stops before its logs-off
// command went out: the navigator keeps the user's choice.
TEST_F(BenchVerdictsTest, ALogChangeHeldForARunThatStopsShortIsWritten)
{
    const struct {
        const char* name;
        bool cancel; // else no test mode is ever reported
    } cases[] = {{"Cancel tests", true}, {"no test mode reported", false}};
    AddBench();
    CLogActivityMaskSaver& saver = program->Windows().LogsFormN->MaskSaver();
    const QByteArray wanted = Dword(0xFFFFFFF7) + Dword(0xFFFFFFFF);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        sent.clear();
        form->TestByBenchResultsClick(Row(1), false);
        AnswerMaskRead(0xFFFFFFFF, 0xFFFFFFFF);
        ASSERT_EQ(Last().Command(), 129);
        ASSERT_TRUE(saver.IsMaskKnown());
        if (saver.IsTimerActive())
            saver.OnTimer();
        const size_t from = sent.size();
        ASSERT_TRUE(saver.HideLog(3));
        if (c.cancel) {
            form->CancelAllTestsBtnClick();
        } else {
            for (int tick = 0; tick < 10 && form->m_nQueueCount > 0; ++tick)
                Tick(40001);
        }
        ASSERT_EQ(form->m_nQueueCount, 0);
        PassRestoreDelay();
        bool written = false;
        for (size_t i = from; i < sent.size(); ++i)
            written = written || (sent[i].type == 20 && sent[i].data.right(8) == wanted);
        EXPECT_TRUE(written) << "log 3 stays on in the navigator";
        // The put-back goes on to normal mode.
        if (Last().Command() == 254)
            Delivered(Last().number);
        if (Last().Command() == 128) {
            ASSERT_NO_FATAL_FAILURE(ModeTaken(128));
        }
        EXPECT_EQ(form->m_nQueueCount, 0);
        EXPECT_FALSE(form->TestSession().logsRestoreOwed);
    }
}

// "Only self test" asked during a run: the session ending under its question
// opens nothing over it; once it is answered the user hears that the put-back
// was cut, then the question about the report, and the answer about the
// ended run starts nothing on the next navigator.
TEST_F(BenchVerdictsTest, ASessionEndingUnderTheRestartQuestionIsToldAfterIt)
{
    AddBench();
    ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
    ASSERT_NO_FATAL_FAILURE(StartFromNormalMode());
    boxes.boxes.clear();
    boxes.Push(IDYES);
    int open = 0;
    int over = 0;
    boxes.onBox = [&](const CScriptedResponder::Box& box) {
        over += open;
        ++open;
        if (box.text == Texts.Text(203)) {
            PullCable();
            ASSERT_NO_FATAL_FAILURE(PlugCable());
        }
        --open;
    };
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    AfterBoxes();
    boxes.onBox = nullptr;
    EXPECT_EQ(over, 0) << "a box opened over another";
    ASSERT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(203));
    EXPECT_EQ(boxes.boxes[1].text, Texts.Text(204)) << "the navigator left in test mode, untold";
    EXPECT_TRUE(IsReportQuestion(boxes.boxes[2].text)) << boxes.boxes[2].text.toStdString();
    EXPECT_FALSE(form->SelfTestRunning());
    EXPECT_NE(Operation(OP_SELF_TEST), OP_ACTION_START);
}

// When the window forgets a navigator's self-test results, the system
// information view beside the grid forgets that navigator's items with them:
// the next navigator's reading shows its own items alone.
TEST_F(BenchVerdictsTest, TheSystemInformationViewForgetsTheEndedNavigatorsItems)
{
    auto* view = qobject_cast<TReestrForm*>(program->Windows().ReestrSI);
    ASSERT_NE(view, nullptr);
    const struct {
        const char* name;
        bool cablePulled; // else the session ends on the open port
    } cases[] = {{"cable put on the next navigator", true}, {"session ended on an open port", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
        ASSERT_NE(view->FindSectionNode(view->Root, 0x13, 0), nullptr) << "the view shows the GPS item";
        if (c.cablePulled) {
            PullCable();
            ASSERT_NO_FATAL_FAILURE(PlugCable());
        } else {
            data->EndNavigatorSession();
            Raise(EV_CHANNEL_STATE);
        }
        Raise(5);
        Raise(240, Bytes({1}));
        EXPECT_EQ(view->Root->childCount(), 0) << "the ended navigator's items";
        // The next navigator's lines read without a restart: it has no GPS.
        form->m_nNavigatorMode = NAVIGATOR_NORMAL;
        form->TestUpdateBtnClick(true);
        Raise(24, Presence(1, 0x10));
        Raise(16, InfoItem(0x10, "COM6", "Ok", 0));
        EXPECT_EQ(view->FindSectionNode(view->Root, 0x13, 0), nullptr) << "the ended navigator's GPS";
        EXPECT_NE(view->FindSectionNode(view->Root, 0x10, 0), nullptr);
        AfterBoxes();
        Raise(2);
    }
}

// The report printed is the one shown when the user asked, and nothing opens
// over the print dialog while the navigator leaves under it; a report printed
// is the user's (no question about it), one not printed is asked about after
// the dialog.
TEST_F(EndedSessionVerdictsTest, APrintDialogOutlivesTheSessionItShows)
{
    const struct {
        const char* name;
        bool printed;
    } cases[] = {{"printed", true}, {"cancelled", false}};
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    DataPrinter().setOutputFormat(QPrinter::PdfFormat);
    DataPrinter().setOutputFileName(pdf);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pdf);
        ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
        boxes.boxes.clear();
        bool inDialog = false;
        int over = 0;
        boxes.onBox = [&](const CScriptedResponder::Box&) { over += inDialog; };
        if (c.printed)
            dialogs.printRanges.push_back(0);
        dialogs.onPrint = [&] {
            inDialog = true;
            PullCable();
            inDialog = false;
        };
        form->ShowPrintDialogItemClick();
        AfterBoxes();
        boxes.onBox = nullptr;
        EXPECT_EQ(over, 0) << "a box over the print dialog";
        EXPECT_EQ(ReportQuestions(), c.printed ? 0 : 1);
        if (c.printed) {
            QProcess text;
            text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
            ASSERT_TRUE(text.waitForFinished(Patience));
            const QString printed = QString::fromUtf8(text.readAllStandardOutput());
            EXPECT_TRUE(printed.contains(QStringLiteral("no antenna"))) << printed.toStdString();
            EXPECT_TRUE(printed.contains(Texts.Text(200))) << printed.toStdString();
        } else {
            EXPECT_FALSE(QFile::exists(pdf));
        }
        ASSERT_NO_FATAL_FAILURE(PlugCable());
    }
    DataPrinter().setOutputFileName(QString());
}

// File > Reset Navigator waits under no question about the test report: the
// self test the window followed by itself makes no report to ask about, nor
// does one printed; one the user asked for and did not keep is asked about
// after the reset, by a question that names it.
TEST_F(EndedSessionVerdictsTest, ResetNavigatorWaitsUnderNoQuestion)
{
    const struct {
        const char* name;
        bool asked;
        bool printed;
        int questions;
    } cases[] = {{"followed by the window", false, false, 0}, {"asked, not kept", true, false, 1}, {"asked, printed", true, true, 0}};
    AddBench();
    DataPrinter().setOutputFormat(QPrinter::PdfFormat);
    DataPrinter().setOutputFileName(dir.filePath(QStringLiteral("reset.pdf")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asked) {
            ASSERT_NO_FATAL_FAILURE(SelfTestWithGpsFailed());
        } else {
            SelfTestHeard("no antenna", 4);
            ASSERT_EQ(form->TestTotalResult->text(), Texts.Text(273));
        }
        if (c.printed)
            form->PrintByDefaultsItemClick();
        const QString navigator = data->GetDeviceTypeName(data->GetNavigatorAddress());
        boxes.boxes.clear();
        const size_t from = sent.size();
        form->ResetNavigatorItemClick();
        EXPECT_TRUE(boxes.boxes.isEmpty()) << "the reset waited under " << boxes.boxes[0].text.toStdString();
        bool reset = false;
        for (size_t i = from; i < sent.size(); ++i)
            reset = reset || (sent[i].type == 40 && sent[i].data.startsWith('\x82'));
        EXPECT_TRUE(reset);
        AfterBoxes();
        ASSERT_EQ(ReportQuestions(), c.questions) << (boxes.boxes.isEmpty() ? "" : boxes.boxes[0].text.toStdString());
        EXPECT_EQ(boxes.boxes.size(), c.questions);
        if (c.questions) {
            EXPECT_TRUE(boxes.boxes[0].text.contains(navigator)) << boxes.boxes[0].text.toStdString();
        }
        Raise(2);
    }
    DataPrinter().setOutputFileName(QString());
}

} // namespace

// The next navigator's greeting ends the session in a read of the line, and
// the page hears of the end only from the event loop after it. A timer of
// the page that fires in between (the pause before a put-back, the watchdog
// of a logs-off command not yet acknowledged) acts for the navigator that
// went: nothing of its run is written into the one that greeted, and the
// user is told once that what it owed was not put back.
TEST_F(BenchVerdictsTest, ATimerBetweenTheEndAndItsTellingWritesNothingIntoTheNextNavigator)
{
    const struct {
        const char* name;
        std::function<void(BenchVerdictsTest&)> owe;  // the run on the first navigator
        std::function<void(BenchVerdictsTest&)> fire; // the page's timer, before the end is told
    } cases[] = {
        {"the put-back's pause ends",
         [](BenchVerdictsTest& t) {
             ASSERT_NO_FATAL_FAILURE(t.StartFromNormalMode());
             t.form->CancelAllTestsBtnClick();
             ASSERT_TRUE(t.form->RestoreDelay.isActive());
         },
         [](BenchVerdictsTest& t) { t.form->RestoreDelayTimer(); }},
        {"the logs-off command is sent again",
         [](BenchVerdictsTest& t) {
             t.form->m_nNavigatorMode = NAVIGATOR_NORMAL;
             t.sent.clear();
             t.form->TestByBenchResultsClick(t.Row(1), false);
             t.AnswerMaskRead(0x11111111, 0x22222222);
             ASSERT_NO_FATAL_FAILURE(t.ModeTaken(129));
             ASSERT_EQ(t.Last().Command(), 253);
         },
         [](BenchVerdictsTest& t) {
             t.clock.advance(7001);
             t.form->TestByBenchTimerTimer();
         }},
    };
    AddBench();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        ASSERT_NO_FATAL_FAILURE(c.owe(*this));
        const size_t ended = sent.size();
        const uint32_t first = data->NavigatorSession();
        line->inject(DevicePacket(0x41, 0xC1, ++number, 0x80, 0, 0, Greeting()));
        ASSERT_NE(data->NavigatorSession(), first) << "the greeting ends the session";
        c.fire(*this);
        AfterBoxes();
        PassDelay();
        PassRestoreDelay();
        EXPECT_EQ(SwitchesFrom(ended), 0) << "the first navigator's run switched the next one";
        EXPECT_EQ(BoxesWith(204), 1) << "the user learns what was left undone";
        EXPECT_NE(Operation(OP_BENCH_TEST), OP_ACTION_START);
        form->CancelAllTestsBtnClick();
        PullCable();
        ASSERT_NO_FATAL_FAILURE(PlugCable());
        AfterBoxes();
    }
}

// A run goes on with the restart the window asked for while another window
// asks its question about the ended navigator. What the run switches in the
// restarted navigator under that question (its logs off) is still owed to it
// once the question is answered: a cancel puts it back.
TEST_F(BenchVerdictsTest, ARunCarriedOnUnderAnotherWindowsQuestionOwesWhatItSwitches)
{
    struct Asker {
        void On(CVorelMessage* m)
        {
            if (m->Type() == EV_NAVIGATOR_SESSION_ENDED)
                MessagesSystem.MessageBox(QStringLiteral("Keep the values?"), QStringLiteral("Values"), MB_YESNO);
        }
    } asker;
    AddBench();
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    sent.clear();
    form->TestByBenchResultsClick(Row(1), false);
    AnswerMaskRead(0x11111111, 0x22222222);
    ASSERT_EQ(Last().Command(), 129);
    Raise(40, Bytes({129, 0}));
    data->AddMessageHandler(TVorelMessageEvent(&asker, &Asker::On));
    boxes.boxes.clear();
    boxes.Push(IDNO);
    bool under = false;
    bool logsOff = false;
    boxes.onBox = [&](const CScriptedResponder::Box&) {
        if (std::exchange(under, true))
            return;
        // The navigator is back in test mode; the run switches its logs off.
        Raise(2);
        Mode(1);
        logsOff = Last().Command() == 253;
        if (logsOff)
            Delivered(Last().number);
    };
    data->EndNavigatorSession();
    boxes.onBox = nullptr;
    data->RemoveMessageHandler(TVorelMessageEvent(&asker, &Asker::On));
    ASSERT_TRUE(under);
    EXPECT_TRUE(logsOff) << "the test ran with the logs it was to switch off";
    EXPECT_EQ(Last().Command(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Operation(OP_BENCH_TEST), OP_ACTION_START);
    const size_t cancelled = sent.size();
    form->CancelAllTestsBtnClick();
    PassRestoreDelay();
    bool logsOn = false;
    for (size_t i = cancelled; i < sent.size(); ++i)
        logsOn = logsOn || (sent[i].Command() == 254 && sent[i].data == LogMaskRecord(0x11111111, 0x22222222));
    EXPECT_TRUE(logsOn) << "the logs the run switched off are left off";
}

// The report saved is the one shown when the user asked to save it: a
// verdict the navigator gives while the save dialog is open is not in that
// file, so it is asked about at the session's end.
TEST_F(EndedSessionVerdictsTest, AVerdictThatCameUnderTheSaveDialogIsNotTakenAsSaved)
{
    form->m_nNavigatorMode = NAVIGATOR_NORMAL;
    form->TestRestartBtnClick(TMainForm::SENDER_MENU);
    Raise(2);
    Raise(5);
    Raise(24, modules);
    Raise(16, InfoItem(0x60000, "SELF TEST", "", 0));
    Raise(16, InfoItem(0x10, "COM6", "Ok", 0));
    Quiet();
    const QString path = dir.filePath(QStringLiteral("early.str"));
    dialogs.saveNames.push_back(path);
    dialogs.onSave = [&] { Raise(16, InfoItem(0x13, "GPS", "no antenna", 4)); };
    form->SaveSelfTestResultsBtnClick();
    dialogs.onSave = nullptr;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_FALSE(QString::fromLatin1(file.readAll()).contains(QStringLiteral("no antenna")));
    ASSERT_TRUE(Report().contains(QStringLiteral("GPS\t- no antenna")));
    boxes.boxes.clear();
    boxes.Push(IDNO);
    data->EndNavigatorSession();
    AfterBoxes();
    EXPECT_EQ(ReportQuestions(), 1) << "the GPS verdict was never saved, nor asked about";
}
