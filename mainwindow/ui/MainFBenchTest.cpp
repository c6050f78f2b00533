// The Testing page's bench test: a queue of one-byte commands for the bench
// and the navigator, each sent, answered, timed out and retried in turn.
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/TestingBytes.h"

#include "library/Buffers.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/NeighbourServices.h"
#include "link/Vorelmessagec.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <QScopedValueRollback>
#include <QTableWidget>

#include <algorithm>
#include <utility>

using namespace kestrin;
using kestrin::testing::LittleDword;
using kestrin::testing::Now;

namespace {

const QString kMain = QStringLiteral("MAIN_PARAMS");
constexpr uint16_t kLogMaskId = 261;
constexpr uint8_t kSelfTest = 0;
constexpr uint8_t kSdRamTest = 81;
constexpr uint8_t kNormalMode = 128;
constexpr uint8_t kTestMode = 129;
constexpr uint8_t kLogsOff = 253;
constexpr uint8_t kLogsOn = 254;
constexpr uint32_t kModeQuery = 149;

// The mode replies the navigator of a session still owes: one to each mode
// query and each mode command.
struct BENCH_MODE_REPLIES {
    int owed = 0;
};

void PutDword(QByteArray& bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes += char(v >> (8 * i));
}

// A test of the bench itself, as opposed to the self-test step, the SD RAM
// test and the navigator's commands from 128 up.
bool IsBenchTest(int code)
{
    return code > 0 && code < 128 && code != kSdRamTest;
}

uint32_t RowBit(int row)
{
    return row > 0 && row < 32 ? 1u << row : 0u;
}

} // namespace

// ---- queue ----

int TMainForm::BenchCommandInFlight() const
{
    return m_nCurrentIndex >= 0 && m_nCurrentIndex < m_nQueueCount ? m_queue[size_t(m_nCurrentIndex)] : -1;
}

bool TMainForm::BenchTestsBusy() const
{
    return BenchCommandInFlight() >= 0 || m_nSelfTestState != 0 || m_nSelfTestResult == 1;
}

// Puts the command at the index (the count: at the end); a full queue is
// left as it is and stopped.
bool TMainForm::AppendBenchCommand(int at, uint8_t command, const char* method)
{
    if (m_nQueueCount >= kBenchQueueSize) {
        ReportInternalError("%s[3]: queue full, command %u not queued", method, unsigned(command));
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        return false;
    }
    for (int i = m_nQueueCount; i > at; --i)
        m_queue[size_t(i)] = m_queue[size_t(i - 1)];
    m_queue[size_t(at)] = command;
    ++m_nQueueCount;
    return true;
}

void TMainForm::MarkBenchRow(int row, bool answered, bool failed)
{
    const uint32_t bit = RowBit(row);
    m_dwAnsweredRows = answered ? m_dwAnsweredRows | bit : m_dwAnsweredRows & ~bit;
    m_dwFailedRows = failed ? m_dwFailedRows | bit : m_dwFailedRows & ~bit;
}

void TMainForm::SetBenchNavigatorMode(uint8_t mode)
{
    m_nNavigatorMode = mode;
    SetNavigatorMode(mode);
    if (mode == NAVIGATOR_NORMAL)
        TestSession().modeRestoreOwed = false;
}

bool TMainForm::QueueBenchCommand(int command)
{
    const char* method = "TMainForm::QueueBenchCommand";
    if (command < 0 || command > 255)
        return true;
    const uint8_t c = uint8_t(command);
    if (c >= 1 && c < 128 && BenchResultRow(c) == 0)
        return true;
    if (m_nQueueCount == 0 && !m_bRestoring)
        SetStoppedShort(0);
    if (c == kNormalMode && (TestSession().logsOff || TestSession().logsRestoreOwed)) {
        if (!QueueBenchCommand(kLogsOn))
            return false;
        TestSession().logsOff = false;
    }
    if (m_nQueueCount == 0 && m_nNavigatorMode != NAVIGATOR_TEST && m_nNavigatorMode != NAVIGATOR_SDRAM_TEST && c < 128
        && c != kSdRamTest && !QueueBenchCommand(kTestMode))
        return false;
    if (c < 128)
        for (int i = 0; i < m_nQueueCount; ++i)
            if (m_queue[size_t(i)] == c)
                return true;
    if (!AppendBenchCommand(m_nQueueCount, c, method))
        return false;
    if (c == 8) {
        m_inputErrors.adc = 0;
    } else if (c == 32) {
        m_inputErrors.dinNoAck = 0;
        m_inputErrors.dinCorrupt = 0;
        m_inputErrors.dinError = 0;
    } else if (c == kTestMode) {
        const IniFile* ini = m_data.Settings();
        if (!ini || ini->ReadBool(kMain, QStringLiteral("DeactivateLogsDuringTest"), true)) {
            if (!AppendBenchCommand(m_nQueueCount, kLogsOff, method))
                return false;
            TestSession().logsOff = true;
            // The user or another program may have changed the mask since
            // the last run: the words to restore are read for this one,
            // unless the logs are still off and the words read before owed.
            if (!TestSession().logsRestoreOwed && m_nLogMaskState != 1) {
                m_nLogMaskState = 0;
                TestSession().logMaskRead = false;
            }
        }
    }
    if (const int row = BenchResultRow(c)) {
        MarkBenchRow(row, false, false);
        SetBenchCell(2, row, QString());
        SetBenchRowText(row, 217);
    }
    if (m_nCurrentIndex < 0)
        SendNextBenchCommand(0);
    return true;
}

void TMainForm::PrepareNextBenchCommand()
{
    const int next = m_nCurrentIndex + 1;
    if (next < 0 || next >= m_nQueueCount)
        return;
    const uint8_t c = m_queue[size_t(next)];
    const char* method = "TMainForm::PrepareNextBenchCommand";
    if ((c == kTestMode && m_nNavigatorMode == NAVIGATOR_TEST) || (c == kNormalMode && m_nNavigatorMode == NAVIGATOR_NORMAL))
        ++m_nCurrentIndex;
    else if ((c == kSelfTest || c == kLogsOn) && m_nNavigatorMode != NAVIGATOR_NORMAL)
        AppendBenchCommand(next, kNormalMode, method);
    else if ((IsBenchTest(c) || c == kLogsOff) && m_nNavigatorMode != NAVIGATOR_TEST)
        AppendBenchCommand(next, kTestMode, method);
}

int TMainForm::SendBenchModeQuery()
{
    CVorelMessageOutcome query(40, kModeQuery);
    const int result = m_data.SendVorelMessage(query, 0, SEND_QUIET);
    if (result != SEND_REFUSED)
        ++m_data.Session().Part<BENCH_MODE_REPLIES>().owed;
    return result;
}

// A restart the window caused: a mode command of the queue or a self test started.
bool TMainForm::RestartAwaited() const
{
    return BenchCommandInFlight() >= 0 || ModeQueryDelay.isActive() || m_nModeWait != 0
        || m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START
        || m_data.GetOperationState(OP_BENCH_TEST) == OP_ACTION_START;
}

// ---- sending ----

void TMainForm::SendNextBenchCommand(unsigned flags)
{
    if (m_nQueueCount == 0)
        return;
    const StackAssist<bool> sending(&m_bSendingCommand, true);
    const char* method = "TMainForm::SendNextBenchCommand";
    // The log mask is read before anything is sent, so that it can be restored;
    // while this program keeps the logs off, the words it read before stand.
    if (m_nLogMaskState != 2 && TestSession().logsRestoreOwed)
        m_nLogMaskState = 2;
    if (m_nLogMaskState != 2) {
        if (!(flags & BENCH_RETRY)) {
            if (m_nLogMaskState == 1)
                return;
            m_nTBBTriesLeft = 5;
        } else if (m_nTBBTriesLeft > 0) {
            --m_nTBBTriesLeft;
        }
        if (m_nTBBTriesLeft > 0) {
            CVorelMessageOutcome read(19, uint32_t(kLogMaskId));
            m_data.SendVorelMessage(read, 0, SEND_QUIET | SEND_OPEN | SEND_ACK | (2u << SEND_WAIT_SHIFT));
            m_nLogMaskState = 1;
            m_dwLastSendTick = Now();
            TestByBenchTimer.start();
            ShowTotalResult();
            return;
        }
        // Not read: the logs are left as they are.
        m_nLogMaskState = 2;
        TestSession().logMaskRead = false;
        flags &= ~unsigned(BENCH_RETRY);
    }
    const bool selfTestEnded = flags & BENCH_SELF_TEST_ENDED;
    if ((BenchCommandInFlight() == kSelfTest) != selfTestEnded)
        return;
    if (!(flags & BENCH_RETRY)) {
        ++m_nCurrentIndex;
        m_nTBBTriesLeft = uint8_t(m_data.ReadIntSetting(kMain, QStringLiteral("BenchTestsTriesCount"), 5, 3, 10) - 1);
    } else if (m_nTBBTriesLeft == 0) {
        ReportInternalError("%s[1]: FLAGS=%u, m_nTBBTriesLeft=0", method, flags);
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        return;
    } else {
        --m_nTBBTriesLeft;
    }
    if (m_nCurrentIndex >= m_nQueueCount) {
        // A run of tests ends with the navigator back in normal mode.
        if (m_nNavigatorMode != NAVIGATOR_NORMAL && m_nQueueCount > 0 && m_queue[size_t(m_nQueueCount - 1)] < 128) {
            m_nCurrentIndex = int8_t(m_nQueueCount - 1);
            if (QueueBenchCommand(kNormalMode))
                SendNextBenchCommand(flags);
            return;
        }
        // A putting back that left something switched ends as a failed one.
        const bool restoring = m_bRestoring;
        m_bRestoring = restoring && (TestSession().logsRestoreOwed || TestSession().modeRestoreOwed);
        StopBenchTests();
        if (!restoring)
            m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_DONE);
        return;
    }
    const uint8_t c = m_queue[size_t(m_nCurrentIndex)];
    if ((c == kLogsOff || c == kLogsOn) && !TestSession().logMaskRead) {
        SendNextBenchCommand(0);
        return;
    }
    if (c == kSelfTest) {
        // Reached by a self test's end: this step waits for the next end.
        if (selfTestEnded)
            return;
        TestByBenchTimer.stop();
        if (m_data.GetOperationState(OP_BENCH_TEST) == OP_ACTION_START)
            m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_START);
        TestRestartBtnClick(0);
        return;
    }
    if (!m_data.IsLinkReady()) {
        const bool connected = m_nCurrentIndex <= 0 && m_data.Connect(0, LINK_BINARY);
        if (!connected) {
            StopBenchTests();
            m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        }
        // A new link starts the queue over once the navigator reports running.
        m_nCurrentIndex = -1;
        return;
    }
    if (IsBenchTest(c) && m_nNavigatorMode != NAVIGATOR_TEST) {
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        return;
    }
    CVorelMessageOutcome message;
    uint32_t sendFlags = m_data.GetOperationState(OP_BENCH_TEST) == OP_ACTION_START ? SEND_OPEN | (1u << SEND_WAIT_SHIFT)
                                                                                   : uint32_t(SEND_QUIET);
    if (IsBenchTest(c)) {
        const char bytes[] = {char(c), 3};
        message = CVorelMessageOutcome(40, bytes, c == 32 ? 2 : 1);
        sendFlags |= SEND_BENCH;
    } else if (c == kSdRamTest) {
        message = CVorelMessageOutcome(36, nullptr, 0);
    } else if (c == kNormalMode || c == kTestMode) {
        message = CVorelMessageOutcome(150, uint32_t(c == kTestMode ? 1 : 0));
    } else if (c == kLogsOff || c == kLogsOn) {
        const TEST_SESSION& run = TestSession();
        QByteArray record;
        record += char(kLogMaskId & 0xFF);
        record += char(kLogMaskId >> 8);
        if (run.logMaskGroup != 0xFFFF) {
            record += char(run.logMaskGroup & 0xFF);
            record += char(run.logMaskGroup >> 8);
        }
        record += char(8);
        record += char(1);
        record += char(1);
        PutDword(record, c == kLogsOn ? run.logMask[0] : 0);
        PutDword(record, c == kLogsOn ? run.logMask[1] : 0);
        message = CVorelMessageOutcome(20, record.constData(), size_t(record.size()));
    } else {
        ReportInternalError("%s[4]: unknown command %u", method, unsigned(c));
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        return;
    }
    const int result = m_data.SendVorelMessage(message, 0, sendFlags);
    if (c == kLogsOff || c == kLogsOn)
        TestSession().logMaskWrite = message.Number();
    if (result != SEND_REFUSED && result != SEND_QUEUED && result != SEND_SENT)
        ReportInternalError("%s[2]: respond=%d", method, result);
    if (result != SEND_QUEUED && result != SEND_SENT) {
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        TestSession().logMaskWrite = -1;
        return;
    }
    if (result == SEND_QUEUED)
        m_nQueuedCommand = message.Number();
    if (c == kLogsOff || c == kTestMode)
        TestSession().putBackTold = false;
    if (c == kLogsOff) {
        // The closing 254 carries what the user changed meanwhile.
        TestSession().logsRestoreOwed = true;
        TestSession().logChangeHeld = false;
    }
    else if (c == kTestMode)
        TestSession().modeRestoreOwed = true;
    if (c == kSdRamTest) {
        SetBenchNavigatorMode(NAVIGATOR_SDRAM_TEST);
        m_nSdRamPhase = 0;
    } else if (c == kNormalMode || c == kTestMode) {
        SetBenchNavigatorMode(NAVIGATOR_NONE);
        TestSession().modeAnswerTaken = false;
        if (result == SEND_SENT) {
            m_nModeWait = 2;
            ++m_data.Session().Part<BENCH_MODE_REPLIES>().owed;
        }
    }
    if (const int row = BenchResultRow(c)) {
        MarkBenchRow(row, false, false);
        SetBenchCell(2, row, QString());
        SetBenchRowText(row, result == SEND_SENT ? 237 : 236);
    }
    ShowTotalResult();
    if (result == SEND_SENT) {
        m_dwLastSendTick = Now();
        TestByBenchTimer.start();
    }
}

// Tests (codes below 128) wait in the queue after the given index.
bool TMainForm::TestsQueuedAfter(int index) const
{
    for (int i = std::max(index + 1, 0); i < m_nQueueCount; ++i)
        if (m_queue[size_t(i)] < 128)
            return true;
    return false;
}

// ---- the watchdog, stop and cancel ----

void TMainForm::TestByBenchTimerTimer()
{
    // The end about to be told decides what becomes of the run.
    if (EndNotHandled())
        return;
    if (m_data.AutoBaudTimer.isActive()) {
        m_dwLastSendTick = Now();
        return;
    }
    if (!m_data.IsLinkReady()) {
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        return;
    }
    const int inFlight = BenchCommandInFlight();
    int timeout = 0;
    if (m_nNavigatorMode == NAVIGATOR_SDRAM_TEST)
        timeout = m_nSdRamPhase == 2 ? m_data.ReadIntSetting(kMain, QStringLiteral("SDRAMTestTimeout"), 120000, 90000, 300000)
                                     : m_data.ReadIntSetting(kMain, QStringLiteral("ResetTimeout"), 40000, 8000, 2400000);
    else if (inFlight == kNormalMode || inFlight == kTestMode)
        timeout = m_data.ReadIntSetting(kMain, QStringLiteral("ResetTimeout"), 40000, 8000, 2400000);
    else
        timeout = m_data.ReadIntSetting(kMain, QStringLiteral("Bench1TestTimeout"), 7000, 5000, 30000);
    if (uint32_t(Now() - m_dwLastSendTick) <= uint32_t(timeout))
        return;
    if (m_nTBBTriesLeft > 0) {
        SendNextBenchCommand(BENCH_RETRY);
        return;
    }
    const bool running = m_data.GetOperationState(OP_BENCH_TEST) == OP_ACTION_START;
    const bool sdram = m_nNavigatorMode == NAVIGATOR_SDRAM_TEST;
    StopBenchTests();
    if (running) {
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        MessagesSystem.Show(Texts.Text(sdram ? 213 : 212));
    }
}

void TMainForm::RestoreDelayTimer()
{
    // What is owed is the ended navigator's: its end tells the user.
    if (EndNotHandled())
        return;
    if (m_nQueueCount > 0 || !(TestSession().logsRestoreOwed || TestSession().modeRestoreOwed) || !m_data.IsLinkReady())
        return;
    m_bRestoring = true;
    if (!QueueBenchCommand(TestSession().modeRestoreOwed ? kNormalMode : kLogsOn))
        m_bRestoring = false;
}

void TMainForm::EndRestoreRun()
{
    if (!m_bRestoring)
        return;
    m_bRestoring = false;
    StopBenchTests();
}

bool TMainForm::OwnRestartAwaited() const
{
    const int inFlight = BenchCommandInFlight();
    return m_bResetSending || m_nSelfTestState == 1 || m_nSelfTestState == 2 || inFlight == kNormalMode || inFlight == kTestMode
        || inFlight == kSdRamTest;
}

// The navigator's session ended: what the window holds of it is not the next
// navigator's. Only a restart the window asked for, on a line still up,
// carries the run on.
void TMainForm::NavigatorSessionEnded(uint32_t ended)
{
    // A reset the window sent seeks the link again on the same port: the line is still up.
    const bool lineUp = m_data.IsLinkReady() || (m_data.Port().isOpen() && m_data.AutoBaudTimer.isActive());
    if (lineUp && OwnRestartAwaited()) {
        // The test goes on with the navigator's restart: its verdicts and
        // what it owes with it.
        if (TEST_SESSION* run = TestedSession().FindPart<TEST_SESSION>())
            m_data.Session().Part<TEST_SESSION>() = std::exchange(*run, {});
        m_nEndHandled = std::max(m_nEndHandled, ended);
        return;
    }
    TEST_SESSION& run = TestSession();
    const bool owed = run.logsRestoreOwed || run.modeRestoreOwed;
    // A run the user asked for ends failed here: the status line says why.
    const bool cut = m_data.GetOperationState(OP_BENCH_TEST) == OP_ACTION_START
        || m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START;
    // A putting back cut short says so itself, once.
    const bool told = m_bRestoring || run.putBackTold;
    // Nothing is put back into the ended navigator any more: the user is told.
    run.logsRestoreOwed = run.modeRestoreOwed = false;
    run.logsOff = run.logChangeHeld = run.logMaskRead = false;
    run.logMaskWrite = -1;
    m_nQueuedCommand = -1;
    RestoreDelay.stop();
    {
        // What the end has to tell is told once it is over, in order.
        const QScopedValueRollback ending(m_bSessionEnding, true);
        StopSelfTest();
        StopBenchTests();
        SetBenchNavigatorMode(NAVIGATOR_NONE);
        for (int operation : {OP_SELF_TEST_UPDATE, OP_SELF_TEST, OP_BENCH_TEST})
            m_data.SetOperationState(operation, OP_ACTION_FAILED);
        ForgetSessionVerdicts();
        m_bPutBackCutUntold |= owed && !told;
    }
    m_nEndHandled = std::max(m_nEndHandled, ended);
    if (cut)
        MessagesSystem.Show(lineUp ? QStringLiteral("The navigator on the line started anew or was replaced: the tests stopped.")
                                   : QStringLiteral("The line to the navigator closed: the tests stopped."));
    TellEndedSessions();
}

bool TMainForm::LineCommandRunning() const
{
    return m_bLineCommand || m_data.GetOperationState(OP_NAV_PROGRAM) == OP_ACTION_START
        || m_data.GetOperationState(OP_SEND_DATA_FILE) == OP_ACTION_START;
}

void TMainForm::TellEndedSessions()
{
    if (!m_bPutBackCutUntold && m_unsavedReports.isEmpty())
        return;
    // One box at a time, and none over a command of the user that works on
    // the navigator: the page's own box or dialog, or that command, tells
    // after it.
    if (m_bSessionEnding || LineCommandRunning())
        return;
    // A box someone else opened: told once its opener acted on its answer.
    if (MessagesSystem.IsBoxOpen()) {
        if (!std::exchange(m_bTellQueued, true))
            MessagesSystem.WhenNoBoxOpen(this, [this] {
                m_bTellQueued = false;
                TellEndedSessions();
            });
        return;
    }
    const QScopedValueRollback ending(m_bSessionEnding, true);
    while (m_bPutBackCutUntold || !m_unsavedReports.isEmpty()) {
        if (std::exchange(m_bPutBackCutUntold, false)) {
            Texts.MessageBox(204, 6, MB_ICONERROR);
            continue;
        }
        const UNSAVED_REPORT unsaved = m_unsavedReports.takeFirst();
        const QString question = QStringLiteral("The test results of %1 (tested since %2) were not saved. Save them?")
                                     .arg(unsaved.navigator, unsaved.since);
        if (MessagesSystem.MessageBox(question, Texts.Text(3), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
            SaveTestsReport(unsaved.report);
    }
}

void TMainForm::QueueTelling()
{
    if (std::exchange(m_bTellQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bTellQueued = false;
            TellEndedSessions();
        },
        Qt::QueuedConnection);
}

bool TMainForm::HoldLogMaskChange(const QByteArray& on, const QByteArray& off)
{
    TEST_SESSION& run = TestSession();
    if (!(run.logsOff || run.logsRestoreOwed) || !run.logMaskRead)
        return false;
    if (!run.logsRestoreOwed)
        run.logChangeHeld = true;
    for (int i = 0; i < 64 && i / 8 < on.size() && i / 8 < off.size(); ++i) {
        const uint32_t bit = 1u << (i % 32);
        if (uint8_t(on[i / 8]) >> (i % 8) & 1)
            run.logMask[size_t(i / 32)] |= bit;
        if (uint8_t(off[i / 8]) >> (i % 8) & 1)
            run.logMask[size_t(i / 32)] &= ~bit;
    }
    return true;
}

void TMainForm::ForgetSessionVerdicts()
{
    // Closing the window leaves the grids with it; nothing is asked then.
    // The report is taken and the grids cleared before anything is asked:
    // what the next navigator says meanwhile is none of that report's.
    const bool underSave = std::exchange(m_bReportSaving, false);
    // Only a report the user asked for is worth a question.
    const TEST_SESSION* run = TestedSession().FindPart<TEST_SESSION>();
    if (!m_closed && run && run->asked && VerdictsUnsaved()) {
        if (underSave)
            m_nReportUnderSave = m_unsavedReports.size();
        // Copied first: the report may ask something.
        const QString navigator = run->navigator;
        const QString since = run->since;
        m_unsavedReports.append({CreateTestsReport(), navigator, since});
    }
    ResetBenchResults();
    m_bCancelledByUser = false;
    ClearSelfTestResults(false);
    if (m_nFirstSelfTestRow == 2)
        SetSelfTestRow(1, QStringLiteral("SD RAM"), QString(), 0);
    SelfTestResults->viewport()->update();
    m_nSelfTestResult = 0;
    // The reading shown was of that navigator: a list of the next one is no reading.
    m_bShowOnly = false;
    ShowTotalResult();
}

void TMainForm::StopBenchTests()
{
    TestByBenchTimer.stop();
    ModeQueryDelay.stop();
    // A stopped run awaits no mode and no restart.
    m_nModeWait = 0;
    TestSession().modeAnswerTaken = false;
    const int inFlight = BenchCommandInFlight();
    const bool testMode = m_nNavigatorMode == NAVIGATOR_TEST || m_nNavigatorMode == NAVIGATOR_SDRAM_TEST;
    // A run stopped short of the test mode, or at a command of the navigator's
    // before its tests answered, says so in the total.
    if (!m_bCancelledByUser && (inFlight == kTestMode || (IsBenchTest(inFlight) && !testMode)))
        SetStoppedShort(240);
    else if (!m_bCancelledByUser && !m_bRestoring && inFlight >= 128 && TestsQueuedAfter(m_nCurrentIndex))
        SetStoppedShort(211);
    if (const int row = inFlight >= 0 ? BenchResultRow(inFlight) : 0) {
        SetBenchCell(2, row, QString());
        if (m_bCancelledByUser) {
            SetBenchRowText(row, 241);
        } else if (m_nNavigatorMode == NAVIGATOR_TEST) {
            MarkBenchRow(row, true, true);
            SetBenchRowText(row, 239);
        } else if (m_nNavigatorMode == NAVIGATOR_SDRAM_TEST) {
            MarkBenchRow(row, true, true);
            SetBenchRowText(row, 238);
        } else {
            MarkBenchRow(row, false, true);
            SetBenchRowText(row, 240);
        }
    }
    if (m_nNavigatorMode == NAVIGATOR_SDRAM_TEST)
        SetBenchNavigatorMode(NAVIGATOR_TEST);
    const bool restoring = m_bRestoring;
    m_bRestoring = false;
    // A logs-off command that never went out switched nothing off; a change
    // of the user's held for the put-back it would have brought is owed now.
    if (!TestSession().logsRestoreOwed) {
        TestSession().logsOff = false;
        if (std::exchange(TestSession().logChangeHeld, false))
            TestSession().logsRestoreOwed = true;
    }
    m_nQueueCount = 0;
    m_nCurrentIndex = -1;
    m_nTBBTriesLeft = 0;
    TestByBenchResults->viewport()->update();
    ShowTotalResult();
    if (m_nLogMaskState == 1)
        m_nLogMaskState = 0;
    if (restoring) {
        // Told once; the next run puts them back on its way to normal mode.
        TestSession().putBackTold = true;
        m_bPutBackCutUntold = true;
        TellEndedSessions();
    } else if (TestSession().logsRestoreOwed || TestSession().modeRestoreOwed) {
        RestoreDelay.start();
    }
}

void TMainForm::CancelAllTestsBtnClick()
{
    // Putting back what a stopped run left switched is no test to cancel:
    // cut, it would leave the navigator in test mode with its logs off.
    const bool restoring = m_bRestoring && m_nQueueCount > 0;
    if (SelfTestRunning())
        m_nSelfTestResult = 6;
    else if (BenchCommandInFlight() >= 0 && !restoring)
        m_bCancelledByUser = true;
    if (!restoring)
        StopBenchTests();
    StopSelfTest();
    m_nStateRequests = 0;
    for (int operation : {OP_SELF_TEST_UPDATE, OP_SELF_TEST, OP_BENCH_TEST})
        m_data.SetOperationState(operation, OP_ACTION_FAILED);
    ShowTotalResult();
}

// ---- starting ----

// A self test the window follows on its own (nobody asked for it) is left
// when a run takes the navigator: no longer followed, it is not running, and
// the run's verdict is no cancelled one.
void TMainForm::LeaveFollowedSelfTest()
{
    if (!SelfTestRunning() && m_nSelfTestState == 0)
        return;
    if (m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START
        || m_data.GetOperationState(OP_SELF_TEST_UPDATE) == OP_ACTION_START)
        return;
    StopSelfTest();
    m_nStateRequests = 0;
    if (m_nSelfTestResult == 1)
        m_nSelfTestResult = 0;
}

// The checks before a run is queued; false when the user keeps the running tests.
bool TMainForm::PrepareBenchRun(bool withSender, bool keepPortName, bool askAlways)
{
    EndRestoreRun();
    LeaveFollowedSelfTest();
    if (withSender && NavigatorAbsent(true))
        m_data.Disconnect(keepPortName);
    if (!BenchTestsBusy())
        return true;
    const bool running = m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START
        || m_data.GetOperationState(OP_BENCH_TEST) == OP_ACTION_START;
    // About the run of the navigator now on the line.
    if (running && (askAlways || withSender)
        && MessagesSystem.MessageBox(Texts.Format(203), Texts.Text(3), MB_YESNO | MB_ICONQUESTION,
                                     CBoxBond(&m_data.Session()))
            != IDYES)
        return false;
    CancelAllTestsBtnClick();
    return true;
}

void TMainForm::RunBenchTestsBtnClick(bool withSender)
{
    if (!PrepareBenchRun(withSender, false, true))
        return;
    TestsAsked();
    m_bCancelledByUser = false;
    for (int code : {1, 2, 5, 8, 16, 32, 64, 80, 82, 83})
        if (!QueueBenchCommand(code))
            return;
    m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
}

void TMainForm::RunAllTestsItemClick(bool withSender)
{
    if (!PrepareBenchRun(withSender, true, false))
        return;
    // Without a sender the window runs it on its own, after programming.
    if (withSender)
        TestsAsked();
    m_bCancelledByUser = false;
    ClearSelfTestResults(false);
    std::vector<int> codes = {kSdRamTest, kNormalMode, kSelfTest};
    if (m_data.IsBenchConnected(true))
        codes.insert(codes.end(), {kTestMode, 1, 2, 5, 8, 16, 32, 64, 80, 82, 83});
    for (int code : codes)
        if (!QueueBenchCommand(code))
            return;
    m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
}

void TMainForm::RunSDRAMTestItemClick(bool withSender)
{
    if (!PrepareBenchRun(withSender, false, true))
        return;
    TestsAsked();
    m_bCancelledByUser = false;
    if (QueueBenchCommand(kSdRamTest))
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
}

void TMainForm::TestByBenchResultsClick(int row, bool withSender)
{
    if (withSender && NavigatorAbsent(true))
        m_data.Disconnect(false);
    if (row < 1 || row >= int(m_testOfRow.size()) || m_testOfRow[size_t(row)] < 0)
        return;
    EndRestoreRun();
    LeaveFollowedSelfTest();
    TestsAsked();
    if (!QueueBenchCommand(m_testOfRow[size_t(row)]))
        return;
    m_bCancelledByUser = false;
    m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_START);
}

void TMainForm::RunAllTestsBtnClick(bool withSender)
{
    if (m_data.IsBenchConnected(true))
        RunBenchTestsBtnClick(withSender);
    else
        RunAllTestsItemClick(withSender);
}

// ---- the handler ----

void TMainForm::OnBenchTestMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        if (HandleBenchTestMessage(*message))
            ShowTotalResult();
    });
}

bool TMainForm::HeardInEndedSession(const CVorelMessage& message) const
{
    return !IsLinkEventType(message.Type()) && message.BenchFlag() == 0 && message.Session() != 0
        && !m_data.IsCurrentSession(message.Session());
}

bool TMainForm::HandleBenchTestMessage(CVorelMessage& message)
{
    if (HeardInEndedSession(message))
        return false;
    const uint8_t type = message.Type();
    const bool bench = message.BenchFlag() != 0;
    const QByteArray& bytes = message.Data();
    const int inFlight = BenchCommandInFlight();
    switch (type) {
    case EV_CHANNEL_STATE: {
        if (m_nNavigatorMode == NAVIGATOR_SDRAM_TEST)
            return false;
        const bool navigator = m_data.GetNavigatorAddress() > 0;
        const bool benchAlive = m_data.IsBenchConnected(true);
        if (navigator && m_nNavigatorMode == NAVIGATOR_NONE)
            SendBenchModeQuery();
        if (!benchAlive || !navigator)
            SetBenchNavigatorMode(NAVIGATOR_NONE);
        SetupBenchRows(benchAlive);
        if (benchAlive) {
            m_bModuleListSeen = false;
            CVorelMessageOutcome list(23, nullptr, 0);
            m_data.SendVorelMessage(list, 0, SEND_QUIET);
        }
        // A navigator reached again gets back what a stopped run left switched.
        if (navigator && m_nQueueCount == 0 && (TestSession().logsRestoreOwed || TestSession().modeRestoreOwed))
            RestoreDelay.start();
        if (m_nLogMaskState == 0) {
            CVorelMessageOutcome read(19, uint32_t(kLogMaskId));
            m_data.SendVorelMessage(read, 0, SEND_QUIET | SEND_ACK | (2u << SEND_WAIT_SHIFT));
        }
        return true;
    }
    case EV_NAVIGATOR_SESSION_ENDED:
        NavigatorSessionEnded(message.FirstDword());
        return true;
    case EV_OPERATION_STATE:
        // A command of the user on the line ended: what sessions ended under it is told now.
        if ((m_bPutBackCutUntold || !m_unsavedReports.isEmpty()) && !LineCommandRunning())
            QueueTelling();
        return false;
    case EV_PORT_CLOSED:
        if (!m_bSendingCommand) {
            SetBenchNavigatorMode(NAVIGATOR_NONE);
            StopBenchTests();
            m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
            SetupBenchRows(false);
        }
        return true;
    case 2:
        if (bench) {
            SetBenchNavigatorMode(NAVIGATOR_NONE);
        } else if (m_nNavigatorMode == NAVIGATOR_SDRAM_TEST || !m_data.IsBenchConnected(true)) {
            return false;
        } else if (!RestartAwaited()) {
            // Another navigator on the bench, or this one started over: the
            // verdicts of the one tested are not its own.
            ResetBenchResults();
            m_bCancelledByUser = false;
        }
        // Started over, it answers nothing asked before.
        m_data.Session().Part<BENCH_MODE_REPLIES>().owed = 0;
        SendBenchModeQuery();
        return true;
    case 24:
        if (bench)
            return false;
        SetupBenchRows(m_data.IsBenchConnected(true), bytes, int(bytes.size() / 6));
        return true;
    case 20: {
        if (bench || bytes.size() < 2 || (uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8) != kLogMaskId)
            return false;
        // A late answer, or one while the logs are off, is not the mask to restore.
        if (m_nLogMaskState == 2 || TestSession().logsRestoreOwed)
            return true;
        std::array<uint32_t, 2> words;
        uint16_t group = 0xFFFF;
        if (bytes.size() == 13) {
            words = {LittleDword(bytes, 5), LittleDword(bytes, 9)};
        } else if (bytes.size() == 15) {
            words = {LittleDword(bytes, 7), LittleDword(bytes, 11)};
            group = uint16_t(uint8_t(bytes[2]) | uint8_t(bytes[3]) << 8);
        } else {
            return false;
        }
        TEST_SESSION& run = TestSession();
        run.logMask = words;
        run.logMaskGroup = group;
        run.logMaskRead = true;
        // Only the queue's own read holds it up; one a channel event asked
        // for leaves the command in flight waiting for its own answer.
        const bool awaited = m_nLogMaskState == 1;
        m_nLogMaskState = 2;
        if (awaited)
            SendNextBenchCommand(0);
        return true;
    }
    case EV_MESSAGE_DELIVERED:
        if (bytes.size() >= 4 && TestSession().logMaskWrite >= 0 && message.FirstDword() == uint32_t(TestSession().logMaskWrite)) {
            TestSession().logMaskWrite = -1;
            if (inFlight == kLogsOn)
                TestSession().logsRestoreOwed = false;
            if (inFlight == kLogsOff || inFlight == kLogsOn)
                SendNextBenchCommand(0);
        }
        return true;
    case EV_WAITING_SENT:
        if (bytes.size() >= 4 && m_nQueuedCommand >= 0 && (message.FirstDword() & 0xFFFF) == uint32_t(m_nQueuedCommand)) {
            m_dwLastSendTick = Now();
            if (inFlight >= 0)
                SetBenchRowText(BenchResultRow(inFlight), 237);
            if (inFlight == kNormalMode || inFlight == kTestMode) {
                m_nModeWait = 2;
                ++m_data.Session().Part<BENCH_MODE_REPLIES>().owed;
            }
            TestByBenchTimer.start();
        }
        return true;
    case EV_WAITING_DROPPED:
        if (bytes.size() >= 4) {
            const uint32_t number = message.FirstDword() & 0xFFFF;
            if (TestSession().logMaskWrite >= 0 && number == uint32_t(TestSession().logMaskWrite))
                TestSession().logMaskWrite = -1;
            if (m_nQueuedCommand >= 0 && number == uint32_t(m_nQueuedCommand)) {
                m_nQueuedCommand = -1;
                m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
                StopBenchTests();
            }
        }
        return true;
    case 149:
    case 150: {
        // The navigator restarts into the new mode and its mode is not asked
        // yet: a reply now answers an earlier query.
        if (bytes.isEmpty() || ModeQueryDelay.isActive())
            return false;
        // Only a reply still owed tells the mode: a late or doubled one says
        // a mode the navigator may have left. The one awaited answers the
        // last request; what was asked before it is given up.
        int& owed = m_data.Session().Part<BENCH_MODE_REPLIES>().owed;
        if (owed == 0)
            return false;
        owed = m_nModeWait ? 0 : owed - 1;
        unsigned retry = 0;
        if (uint8_t(bytes[0]) == 0) {
            SetBenchNavigatorMode(NAVIGATOR_NORMAL);
            if (inFlight == kTestMode && m_nTBBTriesLeft > 0)
                retry = BENCH_RETRY;
        } else if (uint8_t(bytes[0]) == 1) {
            SetBenchNavigatorMode(NAVIGATOR_TEST);
            if (inFlight == kNormalMode && m_nTBBTriesLeft > 0)
                retry = BENCH_RETRY;
        }
        if (m_nModeWait) {
            m_nModeWait = 0;
            SendNextBenchCommand(retry);
        }
        return true;
    }
    case 240:
        if (bench || bytes.isEmpty())
            return false;
        if (bytes.size() >= 6) {
            const uint8_t run = uint8_t(bytes[0]);
            if (m_nNavigatorMode != NAVIGATOR_SDRAM_TEST)
                SetBenchNavigatorMode(bytes[1] != 0 ? NAVIGATOR_TEST : NAVIGATOR_NORMAL);
            if (m_nModeWait) {
                if (run != 1) {
                    m_nModeWait = 1;
                } else if (m_nModeWait == 1) {
                    m_nModeWait = 0;
                    const bool wrongMode = (inFlight == kTestMode && m_nNavigatorMode != NAVIGATOR_TEST)
                        || (inFlight == kNormalMode && m_nNavigatorMode != NAVIGATOR_NORMAL);
                    SendNextBenchCommand(wrongMode && m_nTBBTriesLeft > 0 ? BENCH_RETRY : 0);
                }
            } else if (run == 1 && m_nQueueCount > 0 && m_nCurrentIndex == -1) {
                PrepareNextBenchCommand();
                SendNextBenchCommand(0);
                return false;
            }
        }
        if (m_nNavigatorMode != NAVIGATOR_SDRAM_TEST)
            return false;
        return HandleSdRamProgress(bytes);
    case 36:
        if (bench || bytes.isEmpty() || bytes[0] != 0)
            return false;
        if (inFlight == kSdRamTest)
            SetBenchRowText(BenchResultRow(kSdRamTest), 245);
        return true;
    case 40:
        return HandleBenchAnswer(bytes);
    case EV_PROGRAMMING_STEP_DONE:
        if (bytes.size() < 4)
            return false;
        if (message.FirstDword() == 0) {
            if (const int row = BenchResultRow(kSdRamTest)) {
                MarkBenchRow(row, false, false);
                SetBenchCell(2, row, QString());
                SetBenchRowText(row, 217);
            }
            TestRestartBtnClick(1);
        } else if (message.FirstDword() == 1) {
            RunAllTestsItemClick(false);
        }
        return true;
    default:
        return false;
    }
}

// Byte 0 of the navigator's status during the SD RAM test is its progress.
bool TMainForm::HandleSdRamProgress(const QByteArray& bytes)
{
    m_dwLastSendTick = Now();
    const uint8_t code = uint8_t(bytes[0]);
    const int row = BenchResultRow(kSdRamTest);
    if (code == 1 && m_nSdRamPhase == 0)
        return true;
    if (code >= 1 && code <= 6 && row)
        SetBenchCell(2, row, QStringLiteral("F0:%1").arg(code));
    switch (code) {
    case 1: {
        const bool full = m_nSdRamPhase == 2;
        m_nSdRamPhase = 0;
        SetBenchNavigatorMode(bytes.size() >= 2 && bytes[1] == 0 ? NAVIGATOR_NORMAL : NAVIGATOR_TEST);
        MarkBenchRow(row, full, false);
        SetBenchRowText(row, full ? 230 : 217);
        if (BenchCommandInFlight() == kSdRamTest) {
            PrepareNextBenchCommand();
            SendNextBenchCommand(0);
        }
        break;
    }
    case 5:
    case 11:
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_DONE);
        AddDebugLine(QStringLiteral("test %1 got result %2").arg(row).arg(code));
        MarkBenchRow(row, true, true);
        SetBenchRowText(row, code == 5 ? 235 : 233);
        break;
    case 2:
    case 4:
        if (m_nSdRamPhase == 0)
            m_nSdRamPhase = 1;
        SetBenchRowText(row, code == 2 ? 231 : 234);
        break;
    case 3:
        m_nSdRamPhase = 2;
        SetBenchRowText(row, 232);
        break;
    case 6:
        if (m_nSdRamPhase == 2)
            SetBenchRowText(row, 242);
        if (m_nSdRamPhase == 0)
            m_nSdRamPhase = 1;
        break;
    default:
        break;
    }
    return true;
}

// An answer record of type 40 from the bench or the navigator.
bool TMainForm::HandleBenchAnswer(const QByteArray& bytes)
{
    const BENCH_RESULT answer = InitBenchResult(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    m_dwLastSendTick = Now();
    // Only the answer of the command in flight changes anything: a late,
    // doubled or unasked one is dropped.
    const int inFlightCode = BenchCommandInFlight();
    if (answer.result == 0 && (answer.code == kNormalMode || answer.code == kTestMode)) {
        if (answer.code != inFlightCode || TestSession().modeAnswerTaken)
            return false;
        TestSession().modeAnswerTaken = true;
        if (answer.code == kTestMode)
            StopSelfTest();
        // The navigator restarts into the new mode; it is asked once it is
        // back, and answers nothing asked before.
        m_data.Session().Part<BENCH_MODE_REPLIES>().owed = 0;
        ModeQueryDelay.start();
        return false;
    }
    if (answer.code == kSdRamTest && answer.result != 0 && inFlightCode == kSdRamTest) {
        if (answer.result == 2) {
            SetBenchNavigatorMode(NAVIGATOR_SDRAM_TEST);
            m_nSdRamPhase = 0;
        } else {
            SetBenchNavigatorMode(NAVIGATOR_TEST);
        }
    }
    const int row = BenchResultRow(answer.code);
    // A late or stray answer would write a verdict for a test that is not
    // running, or never ran.
    const bool inFlight = answer.code == inFlightCode;
    if (inFlight && answer.result != 2) {
        if (answer.result != 13)
            m_dwAnsweredRows |= RowBit(row);
        if (answer.result != 0)
            m_dwFailedRows |= RowBit(row);
        if (answer.result != 0)
            AddDebugLine(QStringLiteral("test %1 failed").arg(row));
        const bool retry = (answer.result == 3 || answer.result == 5) && m_nTBBTriesLeft > 0;
        bool advance = true;
        if (answer.code == 8)
            advance = answer.result == 0 || answer.result == 14;
        else if (answer.code == 32)
            advance = bytes.size() == 2 && (answer.result == 0 || answer.result == 14);
        if (advance)
            SendNextBenchCommand(retry ? BENCH_RETRY : 0);
    }
    if (row && inFlight) {
        ShowBenchAnswer(row, answer, size_t(bytes.size()));
        TestByBenchResults->viewport()->update();
    }
    return true;
}

void TMainForm::ModeQueryDelayTimer()
{
    const int inFlight = BenchCommandInFlight();
    if (inFlight != kNormalMode && inFlight != kTestMode)
        return;
    if (SendBenchModeQuery() != SEND_REFUSED)
        m_nModeWait = 2;
}

// The total line while the queue runs; false when nothing of the queue is shown.
bool TMainForm::ShowBenchProgress()
{
    const int inFlight = BenchCommandInFlight();
    if (inFlight < 0 && !(m_nLogMaskState == 1 && m_nQueueCount > 0))
        return false;
    for (int i = m_nCurrentIndex < 0 ? 0 : m_nCurrentIndex; i < m_nQueueCount; ++i) {
        const uint8_t c = m_queue[size_t(i)];
        if (c >= 128)
            continue;
        if (c == kSelfTest)
            ShowTestInProgress(PROGRESS_SELF_TEST, true);
        else if (c == kSdRamTest)
            ShowTestInProgress(PROGRESS_SDRAM, m_nSdRamPhase != 2);
        else
            ShowTestInProgress(PROGRESS_BENCH, i != m_nCurrentIndex);
        return true;
    }
    ShowTestInProgress(PROGRESS_FINISHING, false);
    return true;
}
