// The Testing page's self test: the navigator's restart, its module list,
// the state of its self test and one result line per module.
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/TestingBytes.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/ui/ReestrF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "library/enumerators/Enumeratorsc.h"
#include "platform/Clock.h"

#include <QScopedValueRollback>
#include <QTableWidget>

#include <algorithm>
#include <cstring>

using namespace kestrin;
using kestrin::testing::LittleDword;
using kestrin::testing::Now;

namespace {

const QString kMain = QStringLiteral("MAIN_PARAMS");
constexpr uint32_t kStateItem = 0x60000;
constexpr uint32_t kResultLines = 0xAAFFAAFF;
constexpr uint32_t kStopped = 0xFFFFFFFF;
constexpr int kItemSize = 64;

// A zero-terminated text in its field; one without its zero ends at the
// field's end. Control bytes are marked, so a tab or line feed of the
// device's text cannot split the grid's cell or the report's line.
QString FieldText(const QByteArray& bytes, qsizetype at, qsizetype size)
{
    const QByteArray field = bytes.mid(at, size);
    const qsizetype zero = field.indexOf('\0');
    return ControlMarkedText(zero < 0 ? field : field.left(zero));
}

// Lines of one reading kept for a module list that comes after them; a
// device that sends more ids than this is not followed further.
constexpr size_t kMaxKeptLines = 256;

} // namespace

SYSTEM_INFO_ITEM ReadSystemInfoItem(const QByteArray& bytes)
{
    SYSTEM_INFO_ITEM item;
    // A shorter item has no status: it is passed over.
    if (bytes.size() < kItemSize)
        return item;
    item.valid = true;
    item.id = LittleDword(bytes, 0);
    item.name = FieldText(bytes, 4, 20);
    item.text = FieldText(bytes, 24, 36);
    item.status = LittleDword(bytes, 60);
    return item;
}

// ---- grid ----

int TMainForm::SelfTestRowImage(int row) const
{
    const QTableWidgetItem* cell = SelfTestResults->item(row, 0);
    return cell ? cell->data(Qt::UserRole).toInt() : 0;
}

void TMainForm::SetSelfTestRow(int row, const QString& name, const QString& text, int image)
{
    if (row >= SelfTestResults->rowCount())
        SelfTestResults->setRowCount(row + 1);
    for (int c = 0; c < 3; ++c)
        if (!SelfTestResults->item(row, c))
            SelfTestResults->setItem(row, c, new QTableWidgetItem);
    SelfTestResults->item(row, 0)->setData(Qt::UserRole, image);
    SelfTestResults->item(row, 1)->setText(name);
    SelfTestResults->item(row, 2)->setText(text);
    static const QColor colours[] = {QColor(), QColor(0, 128, 0), QColor(255, 0, 0), QColor(150, 150, 0)};
    const QColor colour = image >= 1 && image <= 3 ? colours[image] : QColor();
    SelfTestResults->item(row, 2)->setForeground(colour.isValid() ? QBrush(colour) : QBrush());
}

QString TMainForm::SelfTestCell(int column, int row) const
{
    const QTableWidgetItem* cell = SelfTestResults->item(row, column);
    return cell ? cell->text() : QString();
}

void TMainForm::ClearSelfTestResults(bool keepModules)
{
    m_data.ClearDeviceTableRows(SelfTestResults, m_nFirstSelfTestRow);
    m_data.StretchLastColumn(SelfTestResults, 2);
    if (!keepModules) {
        m_devices.clear();
        m_bModulesKnown = false;
        m_resultLines.clear();
        // The system information view beside the grid forgets the items with them.
        if (m_windows)
            if (auto* view = qobject_cast<TReestrForm*>(m_windows->ReestrSI))
                view->ResetSections();
    }
}

void TMainForm::ShowDeviceList()
{
    m_data.ClearDeviceTableRows(SelfTestResults, m_nFirstSelfTestRow + int(m_devices.size()));
    int row = m_nFirstSelfTestRow;
    for (const DEVICE_EXISTING& d : m_devices) {
        QString name = m_data.GetEnumeratorText(ENUM_ID_DRIVER, int32_t(d.id));
        if (name == QStringLiteral("#%1").arg(int32_t(d.id)))
            name = QString::number(d.id);
        SetSelfTestRow(row++, name, Texts.Text(210), 0);
    }
    m_data.StretchLastColumn(SelfTestResults, 2);
}

// ---- states ----

void TMainForm::SetTestState(uint8_t state)
{
    m_nSelfTestState = state;
    m_dwStateTick = Now();
    switch (state) {
    case 0:
        return;
    case 1:
    case 2:
        m_dwStateTimeout = uint32_t(m_data.ReadIntSetting(kMain, QStringLiteral("ResetTimeout"), 40000, 8000, 2400000));
        break;
    case 5:
        SecondaryRequests.setInterval(
            m_data.ReadIntSetting(kMain, QStringLiteral("SecondaryRequestsInterval"), 3000, 2000, 20000));
        m_dwStateTimeout = uint32_t(m_data.ReadIntSetting(kMain, QStringLiteral("MaxSelfTestTime"), 120000, 60000, 600000));
        m_nStateRequests = 0;
        SecondaryRequests.start();
        break;
    case 6:
        m_bLinesAwaited = true;
        m_nLinesLeft = m_data.ReadIntSetting(kMain, QStringLiteral("SecondaryLinesRequestsCount"), 5, 3, 10);
        SecondaryRequests.setInterval(
            m_data.ReadIntSetting(kMain, QStringLiteral("SecondaryLinesRequestsInterval"), 3000, 2000, 17000));
        SecondaryRequests.start();
        break;
    default:
        m_dwStateTimeout =
            uint32_t(m_data.ReadIntSetting(kMain, QStringLiteral("SelfTestRespondTimeout"), 6000, 3000, 200000));
        break;
    }
    RespondWaiting.start();
}

void TMainForm::StopSelfTest()
{
    RespondWaiting.stop();
    SecondaryRequests.stop();
    m_dwStateTimeout = kStopped;
    m_nSelfTestState = 0;
    m_dwStateTick = Now();
    m_bLinesAwaited = false;
}

bool TMainForm::SelfTestRunning() const
{
    return m_nSelfTestResult == 1 || m_bLinesAwaited;
}

void TMainForm::CancelSelfTest()
{
    const bool running = SelfTestRunning();
    StopSelfTest();
    if (running)
        m_nSelfTestResult = 6;
}

void TMainForm::BeginSelfTest()
{
    m_nSelfTestResult = 1;
    m_bShowOnly = false;
    ClearSelfTestResults(false);
    SetTestState(1);
    ShowTotalResult();
}

int TMainForm::SendSelfTestRequest(uint8_t type, bool withValue, uint32_t value, uint32_t flags)
{
    CVorelMessageOutcome message = withValue ? CVorelMessageOutcome(type, value) : CVorelMessageOutcome(type, nullptr, 0);
    const int result = m_data.SendVorelMessage(message, 0, flags);
    if (result == SEND_QUEUED)
        m_nLastQueuedRequest = message.Number();
    return result;
}

uint32_t TMainForm::QuietUnlessAsked() const
{
    const bool asked = m_data.GetOperationState(OP_SELF_TEST_UPDATE) == OP_ACTION_START
        || m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START;
    return asked ? 0u : uint32_t(SEND_QUIET);
}

void TMainForm::SelfTestRestarted()
{
    StopSelfTest();
    m_nSelfTestResult = 1;
    m_bShowOnly = false;
    ClearSelfTestResults(false);
    SetTestState(2);
    ShowTotalResult();
}

// ---- commands ----

void TMainForm::TestRestartBtnClick(int sender)
{
    const bool fromMenu = sender == SENDER_MENU;
    if (fromMenu && NavigatorAbsent(true))
        m_data.Disconnect(false);
    const bool running = BenchCommandInFlight() >= 0 || SelfTestRunning();
    if (fromMenu && running) {
        // The question is about the run of the navigator now on the line.
        if (MessagesSystem.MessageBox(Texts.Format(203), Texts.Text(3), MB_YESNO | MB_ICONQUESTION,
                                      CBoxBond(&m_data.Session()))
            != IDYES)
            return;
        CancelAllTestsBtnClick();
    } else if (sender == 1 && running) {
        CancelAllTestsBtnClick();
    }
    StopSelfTest();
    TestByBenchTimer.stop();
    for (CNavigatorDataBuffer* buffer : {ParametersDataBuffer, ConfigurationDataBuffer})
        if (buffer)
            buffer->Cancel();
    m_bCancelledByUser = false;
    SetStoppedShort(0);
    if (fromMenu)
        TestsAsked();
    if (fromMenu || (sender == 1 && m_data.IsLinkReady())) {
        StopBenchTests();
        if (fromMenu)
            m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_START);
        if (!(fromMenu && m_nNavigatorMode == 1)) {
            if (m_data.IsBenchConnected(true)) {
                if (QueueBenchCommand(128))
                    QueueBenchCommand(0);
                return;
            }
            if (SendSelfTestRequest(150, true, 0, SEND_OPEN | (1u << SEND_WAIT_SHIFT)) == SEND_REFUSED) {
                m_nSelfTestResult = 3;
                m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
                ShowTotalResult();
                Texts.MessageBox(204, 6, MB_ICONERROR);
            } else {
                BeginSelfTest();
            }
            return;
        }
    }
    if (m_nNavigatorMode != 1) {
        m_nSelfTestResult = 3;
        StopSelfTest();
        StopBenchTests();
        m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        ShowTotalResult();
        Texts.MessageBox(204, 6, MB_ICONERROR);
        return;
    }
    bool reset = false;
    {
        const QScopedValueRollback sending(m_bResetSending, true);
        reset = m_data.SendResetCommand(0);
    }
    if (reset) {
        BeginSelfTest();
    } else if (sender != 0) {
        m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
    } else {
        // The queue's self-test step ends here, failed; the queue would wait for it for good.
        m_nSelfTestResult = 3;
        m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
        StopBenchTests();
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
        ShowTotalResult();
    }
}

void TMainForm::TestUpdateBtnClick(bool withSender)
{
    // A self test the window follows reads its own lines once its state item
    // says it finished: lines read before that are no verdict.
    if (m_nSelfTestResult == 1 && m_nSelfTestState != 0 && !m_bShowOnly)
        return;
    if (withSender) {
        if (NavigatorAbsent(false))
            return;
        m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_START);
        m_bShowOnly = true;
        TestsAsked();
    }
    m_bModuleListSeen = false;
    m_bCancelledByUser = false;
    // The list is asked anew: the lines wait for it.
    m_bModulesKnown = false;
    m_resultLines.clear();
    const uint32_t flags = SEND_OPEN | (1u << SEND_WAIT_SHIFT) | (withSender ? 0u : uint32_t(SEND_QUIET));
    const int list = SendSelfTestRequest(23, false, 0, flags);
    if (list == SEND_REFUSED) {
        if (withSender)
            m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
        return;
    }
    if (list == SEND_QUEUED)
        m_nWaitingRequest = m_nLastQueuedRequest;
    const int lines = SendSelfTestRequest(15, true, kResultLines, flags);
    if (lines == SEND_REFUSED) {
        if (withSender)
            m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
        return;
    }
    m_bLinesAwaited = true;
    if (lines == SEND_SENT)
        SetTestState(4);
    ShowTotalResult();
}

void TMainForm::SelfTestViewTabsChange()
{
    const bool professional = SelfTestViewTabs->currentIndex() == 1;
    TestsProfPage->setVisible(professional);
    TestingResultsPanel->setVisible(!professional);
}

// ---- the handler ----

void TMainForm::StoreDevices(const QByteArray& bytes, qsizetype from, int recordSize, bool presentFirst)
{
    // A finished test keeps its rows and verdict: only a restart or a new
    // start clears them.
    if (!SelfTestRunning() && m_nSelfTestResult != 0)
        return;
    m_devices.clear();
    for (qsizetype at = from; at + recordSize <= bytes.size(); at += recordSize) {
        DEVICE_EXISTING d;
        if (presentFirst) {
            if (bytes[at] == 0 || bytes[at + 1] == 0)
                continue;
            d.id = LittleDword(bytes, at + 2);
            d.exists = uint8_t(bytes[at + 1]);
        } else {
            d.id = LittleDword(bytes, at);
            d.exists = uint8_t(bytes[at + 4]);
            if (d.exists == 0)
                continue;
        }
        m_devices.push_back(d);
    }
    m_bModulesKnown = true;
    // Rows stand while lines are read or were read; the lines that came
    // before this list are shown on it.
    if (m_bShowOnly || m_bLinesAwaited || m_nSelfTestState == 6) {
        ShowDeviceList();
        for (const SYSTEM_INFO_ITEM& line : m_resultLines)
            ApplyResultLine(line);
        FinishLinesWhenIn();
        // After the reading, nobody asks for a row's line any more.
        if (!m_bLinesAwaited)
            MarkMissingResultLines();
    } else {
        ClearSelfTestResults(true);
    }
}

void TMainForm::OnSelfTestMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        if (HandleSelfTestMessage(*message))
            ShowTotalResult();
    });
}

bool TMainForm::HandleSelfTestMessage(CVorelMessage& message)
{
    m_dwLastMessageTick = Now();
    if (HeardInEndedSession(message))
        return false;
    if (m_nNavigatorMode == 2 || m_nNavigatorMode == 3)
        return false;
    const int inFlight = BenchCommandInFlight();
    if (inFlight >= 0 && inFlight != 0)
        return false;
    const uint8_t type = message.Type();
    const bool bench = message.BenchFlag() != 0;
    const QByteArray& bytes = message.Data();
    if (m_nSelfTestState == 1 && !bench)
        SelfTestRestarted();
    if (bench && type != EV_WAITING_SENT && type != EV_WAITING_DROPPED)
        return true;
    switch (type) {
    case 2:
    case EV_NAVIGATOR_STATUS:
        if (m_nSelfTestState != 2)
            SelfTestRestarted();
        return true;
    case 240:
        if (bytes.isEmpty() || uint8_t(bytes[0]) != 1)
            return false;
        [[fallthrough]];
    case 5: {
        // Once asked, the state item is awaited on a running clock: a
        // navigator's load or status every second must not ask again for good.
        if (m_nSelfTestState != 2)
            return true;
        StopSelfTest();
        m_nSelfTestResult = 1;
        const uint32_t flags = QuietUnlessAsked();
        if (SendSelfTestRequest(11, true, 17, flags) == SEND_REFUSED)
            return false;
        m_bModuleListSeen = false;
        if (SendSelfTestRequest(23, false, 0, flags) == SEND_REFUSED)
            return false;
        if (SendSelfTestRequest(15, true, kStateItem, flags) == SEND_REFUSED)
            return false;
        SetTestState(3);
        return true;
    }
    // A module list updates the list whenever it comes; the test and its
    // clock go on.
    case 24:
        StoreDevices(bytes, 0, 6, true);
        m_bModuleListSeen = true;
        return true;
    case 12:
        if (bytes.isEmpty() || uint8_t(bytes[0]) != 17 || m_bModuleListSeen)
            return true;
        StoreDevices(bytes, 2, 5, false);
        return true;
    case 16:
        return HandleSystemInfoItem(ReadSystemInfoItem(bytes));
    case EV_WAITING_SENT:
    case EV_WAITING_DROPPED:
        if (bytes.size() >= 4 && m_nWaitingRequest >= 0 && (message.FirstDword() & 0xFFFF) == uint32_t(m_nWaitingRequest)) {
            m_nWaitingRequest = -1;
            if (type == EV_WAITING_SENT) {
                SetTestState(4);
            } else {
                m_bLinesAwaited = false;
                m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
            }
        }
        return true;
    default:
        return false;
    }
}

bool TMainForm::HandleSystemInfoItem(const SYSTEM_INFO_ITEM& item)
{
    if (!item.valid)
        return false;
    // Only a reading in flight takes lines: one that comes after a cancel
    // would otherwise leave the test running with nothing to end it.
    const bool showing = m_bShowOnly && m_bLinesAwaited;
    if (showing && m_nSelfTestResult == 6 && item.id != kStateItem)
        m_nSelfTestResult = 1;
    if (item.id == kStateItem) {
        // Asked for in states 3 and 5 only: a late answer of a run given up,
        // or of the run before a restart, is not this run's verdict.
        if (m_nSelfTestState != 3 && m_nSelfTestState != 5)
            return true;
        m_nStateRequests = 0;
        if (item.status == 1) {
            if (m_nSelfTestState != 5) {
                StopSelfTest();
                SetTestState(5);
                m_nSelfTestResult = 1;
                ShowTotalResult();
            }
            return true;
        }
        StopSelfTest();
        if (m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START) {
            m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_DONE);
            m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_START);
        }
        if (item.status == 0) {
            m_nSelfTestResult = 2;
        } else if (item.status == 3) {
            m_nSelfTestResult = 4;
            ClearSelfTestResults(true);
            m_bShowOnly = false;
        } else {
            m_nSelfTestResult = 3;
        }
        ShowDeviceList();
        if (SendSelfTestRequest(15, true, kResultLines, QuietUnlessAsked()) != SEND_REFUSED) {
            SetTestState(6);
            ShowTotalResult();
        }
        return true;
    }
    // A line after the reading ended (a row already marked missing) is a
    // late answer of a request given up.
    if (!m_bLinesAwaited && m_nSelfTestResult != 4)
        return true;
    auto kept = std::find_if(m_resultLines.begin(), m_resultLines.end(),
                             [&](const SYSTEM_INFO_ITEM& line) { return line.id == item.id; });
    if (kept != m_resultLines.end())
        *kept = item;
    else if (m_resultLines.size() < kMaxKeptLines)
        m_resultLines.push_back(item);
    ApplyResultLine(item);
    FinishLinesWhenIn();
    return true;
}

void TMainForm::ApplyResultLine(const SYSTEM_INFO_ITEM& item)
{
    const int image = item.status == 0 ? 1 : 2;
    bool found = false;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].id == item.id) {
            SetSelfTestRow(m_nFirstSelfTestRow + int(i), item.name, item.text, image);
            found = true;
        }
    }
    if (!found && m_nSelfTestResult == 4) {
        int row = m_nFirstSelfTestRow;
        while (row < SelfTestResults->rowCount() && !SelfTestCell(1, row).isEmpty() && SelfTestCell(1, row) != item.name)
            ++row;
        SetSelfTestRow(row, item.name, item.text, image);
        m_data.StretchLastColumn(SelfTestResults, 2);
    }
}

bool TMainForm::ModuleRowsWait() const
{
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (SelfTestRowImage(m_nFirstSelfTestRow + int(i)) == 0)
            return true;
    return false;
}

bool TMainForm::ModuleRowFailed() const
{
    for (int row = m_nFirstSelfTestRow; row < SelfTestResults->rowCount(); ++row)
        if (SelfTestRowImage(row) == 2 && !SelfTestCell(1, row).isEmpty())
            return true;
    return false;
}

void TMainForm::EndLinesReading()
{
    RespondWaiting.stop();
    SecondaryRequests.stop();
    m_dwStateTimeout = kStopped;
    m_bLinesAwaited = false;
}

// The reading is done once the list is known and no row of it waits.
void TMainForm::FinishLinesWhenIn()
{
    if (!m_bLinesAwaited || !m_bModulesKnown || ModuleRowsWait())
        return;
    m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_DONE);
    EndLinesReading();
    // A cancelled result read again by "Show self test state" is a result again.
    if (m_bShowOnly && m_nSelfTestResult == 1)
        m_nSelfTestResult = 2;
    if (m_nSelfTestState == 6)
        SendNextBenchCommand(1);
}

// ---- timers ----

void TMainForm::RespondWaitingTimer()
{
    if (m_data.AutoBaudTimer.isActive()) {
        m_dwStateTick = Now();
        return;
    }
    if (!m_data.IsLinkReady()) {
        StopSelfTest();
        m_nSelfTestResult = 5;
        ClearSelfTestResults(false);
        m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
        m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
        StopBenchTests();
        ShowTotalResult();
        return;
    }
    if (m_nSelfTestState == 0) {
        StopSelfTest();
        ShowTotalResult();
        return;
    }
    if (uint32_t(Now() - m_dwStateTick) <= m_dwStateTimeout)
        return;
    if (m_nSelfTestState != 6 && !m_bShowOnly)
        ClearSelfTestResults(false);
    if (m_nSelfTestState == 5) {
        StopSelfTest();
        m_nSelfTestResult = 5;
        if (m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START) {
            m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
            Texts.MessageBox(205, 3, MB_ICONERROR);
        }
        if (SendSelfTestRequest(15, true, kResultLines, SEND_QUIET) != SEND_REFUSED)
            SetTestState(6);
        ShowTotalResult();
        return;
    }
    EndSelfTestNoAnswer();
}

void TMainForm::SecondaryRequestsTimer()
{
    if (m_nSelfTestState == 5) {
        if (m_nStateRequests > 4) {
            EndSelfTestNoAnswer();
            return;
        }
        if (SendSelfTestRequest(15, true, kStateItem, QuietUnlessAsked()) == SEND_REFUSED) {
            m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
            m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
            EndSelfTestNoAnswer();
            return;
        }
        ++m_nStateRequests;
    } else if (m_nSelfTestState == 6) {
        if (m_nLinesLeft == 0) {
            // The requests ran out: lines still missing were not read. Like
            // a complete reading, the state stays, so the total tells it.
            if (MarkMissingResultLines()) {
                m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
                EndLinesReading();
                if (m_nSelfTestResult == 2)
                    m_nSelfTestResult = 5;
                SendNextBenchCommand(1);
                ShowTotalResult();
                return;
            }
            m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_DONE);
            StopSelfTest();
            SendNextBenchCommand(1);
            ShowTotalResult();
            return;
        }
        const int32_t left = m_nLinesLeft;
        if (SendSelfTestRequest(15, true, kResultLines, QuietUnlessAsked()) == SEND_REFUSED) {
            m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
            m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
            EndSelfTestNoAnswer();
            return;
        }
        SetTestState(6);
        m_nLinesLeft = left - 1;
    }
}

// Rows still waiting for their result line show that it never came.
bool TMainForm::MarkMissingResultLines()
{
    bool missing = false;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        const int row = m_nFirstSelfTestRow + int(i);
        if (SelfTestRowImage(row) != 0)
            continue;
        SetSelfTestRow(row, SelfTestCell(1, row), Texts.Text(250), 2);
        missing = true;
    }
    return missing;
}

void TMainForm::EndSelfTestNoAnswer()
{
    const uint8_t state = m_nSelfTestState;
    // The self-test step of a run: the run ends with it, failed.
    const bool runStep = BenchCommandInFlight() == 0;
    StopSelfTest();
    // Rows that stay and were never answered show it.
    if (state != 6 && !m_bShowOnly)
        ClearSelfTestResults(false);
    else
        MarkMissingResultLines();
    m_nStateRequests = 0;
    m_nSelfTestResult = 5;
    StopBenchTests();
    ShowTotalResult();
    const bool asked = m_data.GetOperationState(OP_SELF_TEST_UPDATE) == OP_ACTION_START
        || m_data.GetOperationState(OP_SELF_TEST) == OP_ACTION_START;
    // Taken first: marking the operations raises events that renew the tick.
    const uint32_t silence = Now() - m_dwLastMessageTick;
    if (runStep)
        m_data.SetOperationState(OP_BENCH_TEST, OP_ACTION_FAILED);
    if (!asked)
        return;
    m_data.SetOperationState(OP_SELF_TEST_UPDATE, OP_ACTION_FAILED);
    m_data.SetOperationState(OP_SELF_TEST, OP_ACTION_FAILED);
    if (silence <= 3000)
        Texts.MessageBox(206, 11, MB_ICONERROR);
    else
        Texts.MessageBox(207, 12, MB_ICONERROR);
}
