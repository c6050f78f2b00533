// Send path, waiting list and link supervision.

#include "link/DataM.h"

#include "link/BaudSearch.h"
#include "link/DataReports.h"
#include "link/LineSignals.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <cstring>
#include <utility>

namespace {

uint32_t Now()
{
    return kestrin::Clock::current().tickCount();
}

// The run's time-outs wait for a baud search only when it ends by itself: at
// a fixed rate (AutoBaud off) it probes for good.
bool RunWaitsForSearch(TData& data)
{
    if (!data.AutoBaudTimer.isActive())
        return false;
    kestrin::IniFile* settings = data.Settings();
    return !settings || settings->ReadBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoBaud"), true);
}

} // namespace

bool TData::WriteRaw(const QByteArray& bytes, uint32_t /*pipe*/)
{
    if (!IsPortOpen()) {
        ShowStatus(VorelText(419, "Port is closed! Impossible to send command to COM port!"));
        return false;
    }
    if (!m_port->write(bytes)) {
        ShowStatus(VorelText(-1, "Impossible to write data to port:") + QLatin1Char('\n') + m_port->errorString());
        // A search whose probes cannot go out ends as an unanswered one does;
        // starting it over at every failed probe would search for ever.
        if (AutoBaudTimer.isActive())
            m_baudSearch->ProbeNotSent();
        else
            LineFailed();
        return false;
    }
    return true;
}

bool TData::IsLinkReady() const
{
    return LinkMode == LINK_BINARY && !AutoBaudTimer.isActive() && IsPortOpen();
}

int TData::SendVorelMessage(CVorelMessageOutcome& message, uint32_t pipe, uint32_t flags)
{
    if (pipe == 0)
        pipe = CurrentPipe;
    message.SetBenchFlag(flags & SEND_BENCH);
    if (SendInterceptor)
        return SendInterceptor(message, pipe, flags);
    SEND_MESSAGE_TASK task;
    task.message = &message;
    task.pipe = pipe;
    task.mode = LINK_BINARY;
    task.waitKind = uint8_t((flags & SEND_WAIT_MASK) >> SEND_WAIT_SHIFT);
    task.acknowledge = (flags & SEND_ACK) ? 1 : 0;
    // A message that may wait fails silently at its first attempt.
    task.quiet = ((flags & SEND_QUIET) || task.waitKind != 0) ? 1 : 0;
    const uint32_t session = m_navigatorSession;
    const uint32_t failures = m_lineFailures;
    if (TransmitTask(task))
        return SEND_SENT;
    // A write that failed the line ended the session, this time or at an
    // earlier failure nothing was heard since: what was meant for its
    // navigator waits for no other.
    if (task.waitKind == 0 || session != m_navigatorSession || failures != m_lineFailures)
        return SEND_REFUSED;
    task.quiet = (flags & SEND_QUIET) ? 1 : 0;
    if (LinkMode == LINK_BINARY || task.waitKind == 3 || !IsPortOpen()) {
        if ((flags & SEND_OPEN) && !IsPortOpen() && !Connect(pipe, LINK_BINARY))
            return SEND_REFUSED;
        task.message = new CVorelMessageOutcome(message);
        task.queuedAt = Now();
        task.session = m_navigatorSession;
        WaitingTasks.push_back(task);
        // A link that came up long ago arms no after-ready check of its own:
        // without one a message waiting for a silent navigator waits for ever.
        if (task.waitKind == 2 || (task.waitKind == 1 && !AutoBaudTimer.isActive()))
            AfterComOpenTimer.start();
        return SEND_QUEUED;
    }
    if (!task.quiet)
        ShowStatus(VorelText(421, "Impossible to send command - Port is used at incompatible mode"));
    return SEND_REFUSED;
}

bool TData::TransmitTask(SEND_MESSAGE_TASK& task)
{
    const auto refuse = [&](int number, const char* english) {
        if (!task.quiet)
            ShowStatus(VorelText(number, english));
        return false;
    };
    if (LinkMode == LINK_CLOSED)
        return refuse(423, "Impossible to send command - Port is closed or not tuned");
    if (LinkMode == LINK_TEXT)
        return refuse(422, "Impossible to send command - Now firmware writes to Navigator");
    if (LinkMode != task.mode)
        return refuse(421, "Impossible to send command - Port is used at incompatible mode");
    const bool bench = task.message->BenchFlag() != 0;
    CVorelChannel* channel = bench ? CVorelChannelPool::Global().FindByKind(2, true) : NavigatorChannel();
    if (!channel)
        return bench ? refuse(424, "Impossible to send command - Bench not connected")
                     : refuse(425, "Impossible to send command - Navigator not connected");
    task.message->SetChannel(channel);
    return task.message->Send(task.pipe, task.acknowledge != 0);
}

void TData::RemoveWaiting(size_t index, bool raise, uint8_t code)
{
    SEND_MESSAGE_TASK task = WaitingTasks[index];
    WaitingTasks.erase(WaitingTasks.begin() + qsizetype(index));
    // Out of the list before the event: a handler may send (and queue) again.
    if (raise)
        RaiseEvent(code, WaitingEventParameter(task), false);
    delete task.message;
}

uint32_t TData::WaitingEventParameter(const SEND_MESSAGE_TASK& task)
{
    const uint16_t number = task.message ? task.message->Number() : 0;
    return uint32_t(number) | uint32_t(task.quiet) << 16 | uint32_t(task.acknowledge) << 24;
}

std::vector<SEND_MESSAGE_TASK> TData::TakeWaitingOfSession(uint32_t session)
{
    std::vector<SEND_MESSAGE_TASK> taken;
    for (size_t i = 0; i < WaitingTasks.size();) {
        const SEND_MESSAGE_TASK& task = WaitingTasks[i];
        // The bench is not the navigator: what waits for it outlives the navigator's session.
        if (task.session == session && task.message && task.message->BenchFlag() == 0) {
            taken.push_back(task);
            WaitingTasks.erase(WaitingTasks.begin() + qsizetype(i));
            continue;
        }
        ++i;
    }
    return taken;
}

void TData::ReleaseHeldWaiting()
{
    m_waitingHeld = false;
    if (std::exchange(m_waitingOwed, false))
        CheckWaitingMessages(WAIT_NEW_CHANNEL);
}

bool TData::DropWaitingMessage(uint16_t number)
{
    for (size_t i = 0; i < WaitingTasks.size(); ++i) {
        if (WaitingTasks[i].message && WaitingTasks[i].message->Number() == number) {
            RemoveWaiting(i, false, 0);
            return true;
        }
    }
    return false;
}

void TData::CheckWaitingMessages(int reason)
{
    if (reason == WAIT_LINK_READY) {
        LinkReadyTime = Now();
        AfterComOpenTimer.start();
    }
    if ((reason == WAIT_LINK_READY || reason == WAIT_NEW_CHANNEL) && m_waitingHeld) {
        m_waitingOwed = true;
        return;
    }
    for (size_t i = 0; i < WaitingTasks.size();) {
        SEND_MESSAGE_TASK& task = WaitingTasks[i];
        if (!task.message || task.waitKind == 0)
            VorelInternalError(QStringLiteral("%1: %2").arg(QStringLiteral("TData::CheckWaitingMessages"),
                                                            VorelText(426, "Incorrect sending task")));
        switch (reason) {
        case WAIT_LINK_READY:
        case WAIT_NEW_CHANNEL: {
            if (AutoBaudTimer.isActive() || !task.message)
                break;
            const uint8_t quiet = task.quiet;
            const uint8_t ack = task.acknowledge;
            task.quiet = 1;
            task.acknowledge = 1;
            if (TransmitTask(task)) {
                task.quiet = quiet;
                RemoveWaiting(i, true, EV_WAITING_SENT);
                continue;
            }
            task.quiet = quiet;
            task.acknowledge = ack;
            break;
        }
        case WAIT_BAUD_FAILED:
        case WAIT_DISCONNECT:
            if (task.waitKind != 3) {
                RemoveWaiting(i, true, EV_WAITING_DROPPED);
                continue;
            }
            break;
        case WAIT_AFTER_READY:
            // Each waits its own 5 s too: it may have come long after the link.
            if (task.waitKind == 1 && uint32_t(Now() - task.queuedAt) >= 5000) {
                RemoveWaiting(i, true, EV_WAITING_DROPPED);
                continue;
            }
            break;
        case WAIT_DESTRUCTION:
            RemoveWaiting(i, false, 0);
            continue;
        default:
            break;
        }
        ++i;
    }
}

void TData::AfterComOpenTimerTimer()
{
    if (uint32_t(Now() - LinkReadyTime) >= 5000) {
        AfterComOpenTimer.stop();
        CheckWaitingMessages(WAIT_AFTER_READY);
        for (const SEND_MESSAGE_TASK& task : WaitingTasks)
            if (task.waitKind == 1) {
                AfterComOpenTimer.start();
                break;
            }
    }
}

QString TData::ErrorStatisticsText() const
{
    struct Row {
        int result;
        uint32_t count;
    };
    const Row rows[] = {
        {VOREL_FORMAT, FormatErrors}, {VOREL_ADDRESS, AddressErrors}, {VOREL_CRC, CrcErrors},
        {VOREL_TYPE, TypeErrors},     {VOREL_NO_PREFIX, NoPrefixErrors}, {VOREL_SHORT, ShortErrors},
        {VOREL_TOO_LONG, TooLongErrors},
    };
    uint32_t total = 0;
    for (const Row& row : rows)
        total += row.count;
    QString text;
    if (total != 0) {
        text = VorelText(427, "Total count of incorrect packets - %d.\nIncluding:").replace(QLatin1String("%d"), QString::number(total));
        for (const Row& row : rows)
            if (row.count)
                text += QStringLiteral("\n\t%1 - %2").arg(CVorelMessage::ResultText(row.result)).arg(row.count);
    }
    QString totals = VorelText(428, "Total bytes was skipped - %d\nTotal receive %d bytes in %d packets");
    for (uint32_t value : {SkippedBytes, GoodBytes, GoodPackets})
        totals.replace(totals.indexOf(QLatin1String("%d")), 2, QString::number(value));
    return text + totals;
}

void TData::ShowErrorStatistics()
{
    DataMessageBox(ErrorStatisticsText(), m_port->portName() + VorelText(429, " - data receive"), BOX_FLAG_OK);
}

bool TData::SendResetCommand(uint32_t pipe)
{
    const bool keepRate = std::exchange(ResetKeepsRate, false);
    if (IsBenchConnected(false)) {
        const uint8_t reset[4] = {0x82, 0, 0, 0};
        CVorelMessageOutcome message(40, reset, sizeof reset);
        const int result = SendVorelMessage(message, pipe, pipe == 0 ? 0x03 : 0x01);
        if (result == SEND_QUEUED || result == SEND_SENT) {
            NavigatorWasReset();
            return true;
        }
        // The cable's DTR line ends at the bench: a pulse would not reach
        // the navigator behind it.
        ShowResetFailure();
        return false;
    }
    const SCENARIO_CONTEXT& run = m_contextEPROM;
    const bool textMode = (run.stage < 6 && run.mainImage.end > run.mainImage.start)
        || (run.stage >= 6 && run.stage <= 9 && run.mainImage.next != nullptr);
    const uint8_t mode = textMode ? LINK_TEXT : LINK_BINARY;
    if (keepRate && mode == LINK_BINARY && IsLinkReady()) {
        // The link stays as it is.
    } else if (IsPortOpen()) {
        // The baud-rate search again, in the mode the run needs. The rate
        // the navigator was heard at is kept for the pulse and probed first:
        // a navigator that reports its start once does so at the rate it
        // talked at, whichever rate the ISP took since; else at the rate the
        // link found last.
        const bool rateFound = LinkMode != LINK_CLOSED && !AutoBaudTimer.isActive();
        const qint32 rate = m_baudSearch->RateHeard() ? m_baudSearch->RateHeard() : rateFound ? m_port->baudRate() : 0;
        const bool started = rate && mode == LINK_BINARY ? m_baudSearch->RestartLinkAtRate(mode, rate)
                                                         : StartLink(mode);
        if (IsPortOpen())
            m_lastBaudRate = m_port->baudRate();
        if (!started)
            Disconnect(true);
    } else if (!Connect(pipe, mode)) {
        ShowResetFailure();
        return false;
    }
    // DTR goes up inside the sequence, so that one that gives it up or
    // replaces it lowers it again.
    using Step = CLineSignals::Step;
    CLineSignals& lines = LineSignals();
    const uint32_t ticket = lines.Start({{Step::Dtr, true, 500}, {Step::Dtr, false, 0}}, [this](bool applied) {
        if (applied) {
            // What came in during the pulse was said before the reset: it is
            // read as the ending session's.
            if (IsPortOpen() && m_port->bytesAvailable() > 0)
                PortRxChar();
            NavigatorWasReset();
        } else {
            ShowResetFailure();
        }
    });
    if (lines.Applied())
        return true;
    // DTR never went up: there is no pulse to hold.
    if (lines.Running()) {
        lines.Cancel(ticket);
        ShowResetFailure();
    }
    return false;
}

void TData::ShowResetFailure()
{
    ShowStatus(VorelText(430, "Impossible to reset Navigator:") + QLatin1Char('\n') + m_port->errorString());
}

void TData::CheckErrorsTimerTimer()
{
    // Never under a parse that a nested event loop interrupted, nor while
    // the line signals hold the navigator in a reset.
    if (m_receiving || LineSignals().Running())
        return;
    const uint32_t now = Now();
    if (LinkMode == LINK_TEXT) {
        SCENARIO_CONTEXT& run = m_contextEPROM;
        if (run.responseTimeout == 0 || RunWaitsForSearch(*this))
            return;
        if (!InputBuffer.isEmpty() && uint32_t(now - run.lastReceiveTime) > 150) {
            if (run.expectedLength != 0) {
                run.expectedLength = uint32_t(InputBuffer.size());
                ReceiveMessagesAsAT();
            } else {
                AddGarbage(InputBuffer.constData(), InputBuffer.size());
                SkippedBytes += uint32_t(InputBuffer.size());
                InputBuffer.clear();
                LastParseResult = VOREL_SHORT;
                ++ShortErrors;
                FlushGarbage();
                RaiseEvent(EV_LINK_ERROR, 2, false);
            }
        }
        if (uint32_t(now - run.lastCommandTime) < run.responseTimeout)
            return;
        if (m_engine && m_engine->ReplyOverdue(*this))
            return;
        if (run.tries >= run.maxTries) {
            StopProgramming(VorelText(432, "Navigator not respond. My be, connection was broken"), PROGRESS_ERROR);
            return;
        }
        run.phase = 0;
        while (run.step > 0 && run.step <= SCENARIO_CONTEXT::StepsPerStage) {
            const uint8_t before = StepCodeAt(run.stage, run.step - 1);
            if (before != 4 && before != 5 && before != 7)
                break;
            --run.step;
        }
        PrepareATCommand();
        // The ISP drops a partial line at ESC and does not echo it, so it goes
        // out in front of the line and the line stays what the echo must be.
        QByteArray out;
        if (run.stage < 6 || run.stage > 9)
            out += '\x1B';
        out += QByteArray(run.command, qsizetype(strnlen(run.command, 64))) + "\r\n";
        run.lastCommandTime = now;
        ++run.tries;
        if (!WriteRaw(out, CurrentPipe)) {
            StopProgramming(VorelText(432, "Navigator not respond. My be, connection was broken"), PROGRESS_ERROR);
            return;
        }
        QString line = VorelText(604, "Repeated sending:") + QLatin1Char(' ')
            + kestrin::Clock::current().now().toString(QStringLiteral("hh:mm:ss"));
        if (run.stage == 3 || run.stage == 5 || run.stage == 8 || run.stage == 9)
            line += VorelText(605, ", block #%d (%d%%)")
                        .replace(QLatin1String("%d%%"), QString::number(run.GetProgressPercent()) + QLatin1Char('%'))
                        .replace(QLatin1String("%d"), QString::number(run.blockIndex));
        NotifyProgress(run, PROGRESS_PROTOCOL, line);
        return;
    }
    if (LinkMode != LINK_BINARY)
        return;

    // An incomplete packet that no more bytes followed is dropped as too
    // short; whole packets behind it are still heard.
    if (!InputBuffer.isEmpty() && uint32_t(now - m_inputTime) > StaleInputMs) {
        m_receiving = m_inputStale = true;
        ReceiveVorelMessages();
        m_receiving = m_inputStale = false;
        // Bytes the line reported meanwhile (a box's event loop) wait unread.
        if (m_receiveAgain)
            PortRxChar();
    }
    if (!GarbageBytes.isEmpty() && uint32_t(now - GarbageTime) > 500) {
        if (LastParseResult == VOREL_OK)
            LastParseResult = VOREL_SHORT;
        if (LastParseResult == VOREL_SHORT)
            ++ShortErrors;
        FlushGarbage();
        RaiseEvent(EV_LINK_ERROR, 2, false);
    }
    SCENARIO_CONTEXT& run = m_contextEPROM;
    if (AutoBaudTimer.isActive() && (run.responseTimeout == 0 || RunWaitsForSearch(*this)))
        return;
    if (run.responseTimeout == 0) {
        FILE_SEND_CONTEXT& fs = m_contextFS;
        if (fs.replyTimeout != 0 && fs.queuedRequest == -1 && uint32_t(now - fs.lastRequestTime) > fs.replyTimeout) {
            bool sent = false;
            if (fs.tries < fs.maxTries)
                sent = (fs.stage == FILE_STAGE_FAST_MODE || fs.stage == FILE_STAGE_RESTORE_MODE) ? BeginEndFileSend()
                                                                                                 : SendNextFileBlock();
            if (!sent) {
                SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
                StopProgramming(VorelText(432, "Navigator not respond. My be, connection was broken"), PROGRESS_ERROR);
            }
        }
        return;
    }
    if (uint32_t(now - run.lastCommandTime) <= run.responseTimeout)
        return;
    if (m_engine && m_engine->ReplyOverdue(*this))
        return;
    if (run.stage == SCENARIO_STAGE_RESOURCES_CHECK && run.tries < run.maxTries) {
        CVorelMessageOutcome request(26, nullptr, 0);
        if (SendVorelMessage(request, run.pipe, 0x02) != SEND_SENT) {
            StopProgramming(VorelText(431, "Error during send command to COM port. UART part is invalid or connection with Navigator off"),
                            PROGRESS_ERROR);
            return;
        }
        run.lastCommandTime = now;
        ++run.tries;
        return;
    }
    StopProgramming(VorelText(432, "Navigator not respond. My be, connection was broken"), PROGRESS_ERROR);
}
