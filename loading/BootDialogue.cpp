#include "loading/BootDialogue.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/LineSignals.h"
#include "link/ManualOperations.h"
#include "loading/FirmwareImage.h"
#include "loading/ProgrammingRun.h"
#include "platform/Clock.h"
#include "platform/SerialLine.h"

#include <cstring>

using kestrin::CutToken;
using kestrin::ReportInternalError;
using kestrin::Texts;

namespace {

constexpr const char* ReceiveName = "TData::ReceiveATCommand";
// Pause after the sixth data line of a page, so the ISP can consume its input.
constexpr uint32_t DataLinePauseMs = 20;
constexpr int LongestReadLine = 61;
// The stage that reads the ISP's pages back.
constexpr uint32_t IspCheckStage = 5;

uint32_t Now() { return kestrin::Clock::current().tickCount(); }

char* LineSlot(SCENARIO_CONTEXT& run, int i) { return run.command + CBootDialogue::LineSize * size_t(i); }

void SetLine(SCENARIO_CONTEXT& run, int i, const QByteArray& text)
{
    char* slot = LineSlot(run, i);
    const size_t length = qMin(size_t(text.size()), CBootDialogue::LineSize - 1);
    std::memcpy(slot, text.constData(), length);
    slot[length] = 0;
}

// Decimal number of a whole reply; nothing else around it.
bool ReadNumber(const QByteArray& reply, long long* value)
{
    if (reply.isEmpty() || reply.size() > 18)
        return false;
    for (qsizetype i = 0; i < reply.size(); ++i)
        if (!(reply[i] >= '0' && reply[i] <= '9') && !(i == 0 && reply[i] == '-' && reply.size() > 1))
            return false;
    bool ok = false;
    *value = reply.toLongLong(&ok, 10);
    return ok;
}

bool IsNumber(const QByteArray& reply, long long expected)
{
    long long value = 0;
    return ReadNumber(reply, &value) && value == expected;
}

// Page `blockIndex` of current, pageSize bytes; null when it lies outside.
const uint8_t* PageData(const SCENARIO_CONTEXT& run, uint32_t pageSize, uint32_t length)
{
    if (!run.current)
        return nullptr;
    const uint64_t at = uint64_t(run.blockIndex) * pageSize;
    if (at + length > run.current->Size())
        return nullptr;
    return reinterpret_cast<const uint8_t*>(run.current->data.data) + at;
}

QString Text(short number) { return Texts.Text(number); }

bool IsPageRead(uint8_t code) { return code == 13 || code == 23; }

// The stages whose answers are checked for being in step with their
// requests: the ISP's read back, the navigator's boot loader's copies and
// read back.
bool ChecksInStep(uint32_t stage)
{
    return stage == IspCheckStage || stage == SCENARIO_STAGE_EXTRA_WRITE || stage == SCENARIO_STAGE_EXTRA_CHECK;
}

// Something the device sent waits unread.
bool InputPending(TData& data)
{
    return !data.InputBuffer.isEmpty() || (data.Port().isOpen() && data.Port().bytesAvailable() > 0);
}

void Protocol(SCENARIO_CONTEXT& run, const QString& text) { NotifyProgress(run, PROGRESS_PROTOCOL, text); }

} // namespace

const uint8_t RamProgramUserFlash[24] = {0x0C, 0x00, 0x9F, 0xE5, 0x01, 0x10, 0xA0, 0xE3, 0x00, 0x10, 0x80, 0xE5,
                                         0x0E, 0xE0, 0x81, 0xE1, 0x1E, 0xFF, 0x2F, 0xE1, 0x40, 0xC0, 0x1F, 0xE0};
const uint8_t RamProgramBootBlock[24] = {0x0C, 0x00, 0x9F, 0xE5, 0x00, 0x10, 0xA0, 0xE3, 0x00, 0x10, 0x80, 0xE5,
                                         0x0E, 0xE0, 0x81, 0xE1, 0x1E, 0xFF, 0x2F, 0xE1, 0x40, 0xC0, 0x1F, 0xE0};

uint32_t CalcByteSum(const void* data, uint32_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += p[i];
    return sum;
}

QByteArray UuencodeLine(const uint8_t* data, uint32_t length)
{
    length = qMin<uint32_t>(length, 63);
    auto character = [](uint32_t bits) { return char(bits == 0 ? 0x60 : bits + 0x20); };
    QByteArray line;
    line.reserve(1 + int(length + 2) / 3 * 4);
    line.append(char(length + 0x20));
    for (uint32_t i = 0; i < length; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
        line.append(character(b0 >> 2));
        line.append(character((b0 << 4 | b1 >> 4) & 0x3F));
        line.append(character((b1 << 2 | b2 >> 6) & 0x3F));
        line.append(character(b2 & 0x3F));
    }
    return line;
}

bool UudecodeLine(const QByteArray& line, uint8_t* out, uint32_t outSize, uint32_t* length)
{
    if (line.isEmpty())
        return false;
    const uint32_t n = uint32_t(uint8_t(line[0]) - 0x20) & 0x3F;
    *length = n;
    if (n > outSize || uint32_t(line.size()) < 1 + (n + 2) / 3 * 4)
        return false;
    auto bits = [&](uint32_t at) { return uint32_t(uint8_t(line[qsizetype(at)]) - 0x20) & 0x3F; };
    for (uint32_t i = 0, at = 1; i < n; i += 3, at += 4) {
        const uint32_t group = bits(at) << 18 | bits(at + 1) << 12 | bits(at + 2) << 6 | bits(at + 3);
        for (uint32_t k = 0; k < 3 && i + k < n; ++k)
            out[i + k] = uint8_t(group >> (16 - 8 * k));
    }
    return true;
}

QString BootErrorText(const QByteArray& reply)
{
    long long code = -1;
    if (!ReadNumber(reply, &code))
        code = -1;
    if (code >= 0 && code <= 19)
        return Text(short(546 + code));
    if (code >= 20 && code <= 23)
        return Text(short(567 + code - 20));
    return Texts.Format(566, reply.left(255));
}

const char* CBootDialogue::Line(const SCENARIO_CONTEXT& run, int i) { return run.command + LineSize * size_t(i); }

uint32_t CBootDialogue::ExternalPageLength(const SCENARIO_CONTEXT& run)
{
    if (!run.current)
        return 0;
    const uint64_t at = uint64_t(run.blockIndex) * ExternalPage;
    if (at >= run.current->end)
        return 0;
    return uint32_t(qMin<uint64_t>(run.current->end - at, ExternalPage));
}

void CBootDialogue::Begin()
{
    m_awaiting = false;
    m_pageProven = false;
    m_pageInDoubt = false;
    m_stepFinished = false;
    m_heard = false;
    m_endChecked = false;
    m_refused = false;
    m_unsure = false;
    m_inStepAsked = false;
    m_addressMap.clear();
    m_quieting = false;
    m_redo = false;
    m_resyncs = 0;
    m_blockOwed = false;
    m_owed = 0;
    m_settling = false;
    m_owedLines = -1;
    m_resends = 0;
}

void CBootDialogue::StepDone(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    m_awaiting = false;
    m_pageProven = IsPageRead(run.StepCode());
    m_pageInDoubt = false;
    m_stepFinished = true;
    if (m_pageProven && m_owed > 0) {
        // The answers to the read's other sends come behind the one taken:
        // nothing later is asked before they are dropped or given up.
        // An answer as slow as the one taken is waited for, and a time-out more.
        m_settling = true;
        m_owedLines = -1;
        run.responseTimeout = uint32_t(Now() - m_firstSend) + m_run.RespondTimeout();
        run.lastCommandTime = Now();
        return;
    }
    m_owed = 0;
    data.PostProgrammingStep();
}

void CBootDialogue::EndSettling(TData& data)
{
    m_settling = false;
    m_owed = 0;
    m_owedLines = -1;
    data.m_contextEPROM.expectedLength = 0;
    data.PostProgrammingStep();
}

void CBootDialogue::DropOwedLine(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    // Each line of an owed answer gives the rest of it another time-out.
    run.lastCommandTime = Now();
    if (m_owedLines < 0) {
        long long code = -1;
        if (!ReadNumber(reply, &code))
            return; // an echo, or what is left of a line cut short
        if (code == 0) {
            if (run.StepCode() == 23) {
                run.expectedLength = ExternalPageLength(run) + 2;
                m_owedLines = 1;
            } else {
                m_owedLines = PageLines + 1; // the data lines and the sum
            }
            return;
        }
    } else if (--m_owedLines > 0) {
        return;
    }
    m_owedLines = -1;
    if (--m_owed == 0)
        EndSettling(data);
}

bool CBootDialogue::CheckInStepBeforeBlockEnd(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (!ChecksInStep(run.stage))
        return false;
    // The part number's answer is a number behind the return code, the
    // address map the map the boot loader gave before; an answer left over
    // (a return code, a read's data) shows in front of either.
    m_inStepRequest = run.stage == IspCheckStage ? "J" : "F";
    m_inStepAsked = true;
    m_inStepLines = 0;
    run.responseTimeout = m_run.RespondTimeout();
    run.lastCommandTime = Now();
    if (!WriteLine(data, m_inStepRequest))
        StopWriteFailed(data);
    return true;
}

bool CBootDialogue::TakeBlockEndChecked()
{
    const bool checked = m_endChecked;
    m_endChecked = false;
    return checked;
}

void CBootDialogue::InStepAnswer(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const int line = m_inStepLines++ - (run.echoOn ? 1 : 0);
    long long number = 0;
    const bool expected = line < 0 ? reply == m_inStepRequest
        : line == 0                ? IsNumber(reply, 0)
        : run.stage == IspCheckStage ? ReadNumber(reply, &number)
                                     : reply == m_addressMap;
    if (!expected) {
        m_inStepAsked = false;
        m_signPage = run.blockIndex;
        OutOfStep(data, 478);
        return;
    }
    if (line < 1)
        return;
    m_inStepAsked = false;
    m_unsure = false;
    m_endChecked = true;
    data.PostProgrammingStep();
}

void CBootDialogue::OutOfStep(TData& data, short text)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (++m_resyncs > run.maxTries) {
        data.StopProgramming(Text(text), PROGRESS_ERROR);
        return;
    }
    if (run.stage == SCENARIO_STAGE_EXTRA_WRITE && m_blockOwed) {
        // A "W" the loader may have taken makes it read whatever comes next
        // as its block, commands too: only its restart is sure to end that.
        m_run.StartExternalBootLoaderOver(data, Text(text), Text(text));
        return;
    }
    AwaitQuiet(data, text);
    m_redo = true;
}

void CBootDialogue::AwaitQuiet(TData& data, short text)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    m_signText = text;
    Protocol(run, Text(text));
    m_awaiting = false;
    m_pageProven = false;
    m_pageInDoubt = false;
    m_settling = false;
    m_owed = 0;
    m_owedLines = -1;
    m_endChecked = false;
    m_inStepAsked = false;
    m_redo = false;
    run.phase = 0;
    run.command[0] = 0;
    run.expectedLength = 0;
    // A step posted before the sign would go on as if nothing happened.
    data.DropPostedProgrammingSteps();
    m_quieting = true;
    m_quietStart = Now();
    run.responseTimeout = m_run.RespondTimeout();
    run.lastCommandTime = m_quietStart;
}

void CBootDialogue::RedoFromInStep(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    m_quieting = false;
    m_redo = false;
    uint32_t first = run.current ? run.current->start / uint32_t(run.GetPageSize()) : 0;
    if (run.stage == IspCheckStage)
        first = qMax<uint32_t>(1, first); // page 0 is stage 4's
    uint32_t from = m_unsure ? qMin(m_unsureFrom, m_signPage) : m_signPage;
    if (from == m_signPage && from > first)
        --from;
    m_unsure = false;
    run.blockIndex = qMax(from, first);
    run.step = 0;
    run.phase = 0;
    run.tries = 0;
    NotifyProgress(run, run.GetProgressPercent(), QString());
    m_run.ExecuteStep(data, run.StepCode());
}

bool CBootDialogue::ReplyOverdue(TData& data)
{
    if (!data.m_contextEPROM.IsActive())
        return false;
    if (m_quieting) {
        if (!m_redo) {
            // In step again: the step goes out anew as after any time-out.
            m_quieting = false;
            return RestartIfBlockAwaited(data);
        }
        RedoFromInStep(data);
        return true;
    }
    if (m_inStepAsked) {
        // Not even the part number came back.
        m_inStepAsked = false;
        m_signPage = data.m_contextEPROM.blockIndex;
        OutOfStep(data, 478);
        return true;
    }
    if (RestartIfBlockAwaited(data))
        return true;
    if (!m_settling || !data.m_contextEPROM.IsActive())
        return false;
    // What is still owed was lost on the line.
    EndSettling(data);
    return true;
}

bool CBootDialogue::RestartIfBlockAwaited(TData& data)
{
    const SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (run.stage != SCENARIO_STAGE_EXTRA_WRITE || run.StepCode() != 22 || !m_awaiting || !m_blockOwed || m_refused)
        return false;
    // Nothing came back for the block, or not even for the "W": the loader
    // may be reading a block, and a "W" sent again would be taken as bytes
    // of it. Only its restart is sure to end that.
    m_run.StartExternalBootLoaderOver(data, Text(432), Text(432));
    return true;
}

void CBootDialogue::Drain(TData& data)
{
    data.InputBuffer.clear();
    kestrin::SerialLine& line = data.Port();
    while (line.isOpen() && line.bytesAvailable() > 0)
        if (line.read(line.bytesAvailable()).isEmpty())
            break;
}

bool CBootDialogue::RereadDoubtedPage(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const bool doubt = m_pageProven && (m_pageInDoubt || InputPending(data));
    m_pageProven = false;
    m_pageInDoubt = false;
    m_stepFinished = false;
    if (!doubt)
        return false;
    // The answer the page was compared with may have been a late or doubled
    // one of the page before: the page is read again, at the cost of a try.
    Protocol(run, Text(478));
    if (run.tries >= run.maxTries) {
        data.StopProgramming(Text(478), PROGRESS_ERROR);
        return true;
    }
    ++run.tries;
    run.phase = 0;
    m_run.ExecuteStep(data, run.StepCode());
    return true;
}

bool CBootDialogue::CountResend(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const ResendKey key{run.stage, run.step, run.blockIndex, run.current};
    if (key != m_resendKey) {
        m_resendKey = key;
        m_resends = 0;
    }
    if (++m_resends <= run.maxTries)
        return true;
    data.StopProgramming(Text(484), PROGRESS_ERROR);
    return false;
}

void CBootDialogue::InternalError(int number)
{
    ReportInternalError("%s[%d]: %s", ReceiveName, number, qUtf8Printable(Text(51)));
}

// ---- commands ----

void CBootDialogue::PrepareATCommand(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    run.lastCommandTime = Now();
    run.command[0] = 0;
    m_refused = false;
    if (run.stage >= SCENARIO_STAGE_NONE)
        return;
    const uint8_t code = run.StepCode();
    if (run.phase == 0) {
        // A command goes out: what answers it is awaited, and a read takes
        // only what comes after it. Sent again before anything came for
        // it, the command owes one answer more.
        if (!m_awaiting) {
            m_owed = 0;
            m_firstSend = Now();
            if (IsPageRead(code))
                Drain(data);
            if (ChecksInStep(run.stage) && run.step == 0 && !m_unsure) {
                m_unsure = true;
                m_unsureFrom = run.blockIndex;
            }
        } else if (!m_heard) {
            ++m_owed;
        }
        m_blockOwed = code == 22;
        m_awaiting = true;
        m_heard = false;
        QByteArray line;
        switch (code) {
        case 1:
        case 2:
            line = "Synchronized";
            break;
        case 3:
            line = QByteArray::number(RunIntSetting(data, "QuartzFrequency", 12000, INT_MIN, INT_MAX));
            break;
        case 4:
            // The published ISP unlock: erase, copy and go are locked until it.
            line = "U 23130";
            break;
        case 5:
            line = "P 0 27";
            break;
        case 6:
            line = QByteArray("E ") + QByteArray::number(run.current ? GetFlashSector(run.current->start) : 0)
                + " 27";
            break;
        case 7:
        case 8: {
            // Stage 7 erases only the inner sectors the chained blocks write
            // again; stage 8 prepares for its copies as ever.
            SectorRun sectors{4, 27};
            if (run.stage == 7)
                sectors = m_run.EraseRange(run);
            line = (code == 7 ? "P " : "E ") + QByteArray::number(sectors.first) + ' '
                + QByteArray::number(sectors.last);
            break;
        }
        case 9:
            line = "W " + QByteArray::number(run.ramAddress) + " 512";
            break;
        case 10:
            if (run.current)
                line = "C " + QByteArray::number(run.current->address + run.blockIndex * IspPage) + ' '
                    + QByteArray::number(run.ramAddress) + " 512";
            break;
        case 11:
            line = "K";
            break;
        case 12:
            line = "J";
            break;
        case 13:
            if (run.current)
                line = "R " + QByteArray::number(run.current->address + run.blockIndex * IspPage) + " 512";
            break;
        case 14:
            line = "W " + QByteArray::number(run.ramAddress) + " 24";
            break;
        case 15:
            line = "G " + QByteArray::number(run.ramAddress) + " A";
            break;
        case 18:
            line = "R 32 12";
            break;
        case 21:
            line = "A 0";
            break;
        case 22:
            if (run.current)
                line = "W " + QByteArray::number(run.ramAddress) + ' ' + QByteArray::number(ExternalPageLength(run));
            break;
        case 23:
            if (run.current)
                line = "R " + QByteArray::number(run.current->address + run.blockIndex * ExternalPage) + ' '
                    + QByteArray::number(ExternalPageLength(run));
            break;
        case 24:
            if (run.current)
                line = "C " + QByteArray::number(run.current->address + run.blockIndex * ExternalPage) + ' '
                    + QByteArray::number(run.ramAddress) + " 4096";
            break;
        case 25:
            line = "A 1";
            break;
        case 26:
            line = "F";
            break;
        case 27:
            line = "G";
            break;
        default:
            ReportInternalError("%s: %s", "TData::PrepareATCommand", qUtf8Printable(Text(50)));
            return;
        }
        SetLine(run, 0, line);
        return;
    }
    // The data that follows a write's return code.
    switch (code) {
    case 9: {
        const uint8_t* page = PageData(run, IspPage, IspPage);
        if (!page) {
            ReportInternalError("%s: %s", "TData::PrepareATCommand", qUtf8Printable(Text(50)));
            return;
        }
        for (int i = 0; i < PageLines - 1; ++i)
            SetLine(run, i, UuencodeLine(page + 45 * i, 45));
        SetLine(run, PageLines - 1, UuencodeLine(page + 45 * (PageLines - 1), IspPage - 45 * (PageLines - 1)));
        SetLine(run, PageLines, QByteArray::number(CalcByteSum(page, IspPage)));
        break;
    }
    case 14: {
        const bool userFlash = run.step == 0;
        const uint8_t* program = userFlash ? RamProgramUserFlash : RamProgramBootBlock;
        QByteArray line = UuencodeLine(program, 24);
        if (!userFlash)
            line += ' ';
        SetLine(run, 0, line);
        SetLine(run, 1, QByteArray::number(CalcByteSum(program, 24)));
        break;
    }
    case 22: {
        const uint32_t length = ExternalPageLength(run);
        const uint8_t* page = PageData(run, ExternalPage, length);
        if (!page)
            return;
        std::memcpy(run.command, page, length);
        const uint16_t crc = CalcCrc16(page, length);
        run.command[length] = char(crc & 0xFF);
        run.command[length + 1] = char(crc >> 8);
        break;
    }
    default:
        ReportInternalError("%s: %s", "TData::PrepareATCommand", qUtf8Printable(Text(50)));
        break;
    }
}

// ---- repeats and stops ----

void CBootDialogue::RetryOrStop(TData& data, const QString& text, int code)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (run.tries < run.maxTries && code == PROGRESS_ERROR) {
        // Nothing goes out now: the supervision sends the step again when
        // its time-out has run out.
        run.phase = 0;
        run.command[0] = 0;
        m_refused = true;
        Protocol(run, text);
        return;
    }
    data.StopProgramming(text, code);
}

void CBootDialogue::RefuseEcho(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const bool extraStage = run.stage == SCENARIO_STAGE_EXTRA_WRITE || run.stage == SCENARIO_STAGE_EXTRA_CHECK;
    if (!extraStage || run.tries >= run.maxTries) {
        RetryOrStop(data, Text(463), PROGRESS_ERROR);
        return;
    }
    // The rest of the answer still comes and is no answer beyond the
    // requests: it is dropped, the step repeated once the line is quiet.
    AwaitQuiet(data, 463);
}

void CBootDialogue::RetryOnErrorReply(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (run.tries < run.maxTries && !IsNumber(reply, 0))
        RetryOrStop(data, QString::fromLatin1(reply), PROGRESS_ERROR);
    else
        StopOnBootError(data, reply);
}

void CBootDialogue::StopOnBootError(TData& data, const QByteArray& reply)
{
    data.StopProgramming(BootErrorText(reply), PROGRESS_ERROR);
}

bool CBootDialogue::WriteLine(TData& data, const QByteArray& line)
{
    return data.WriteRaw(line + "\r\n", data.m_contextEPROM.pipe);
}

void CBootDialogue::StopWriteFailed(TData& data)
{
    data.StopProgramming(Text(431), PROGRESS_ERROR);
}

// ---- replies ----

bool CBootDialogue::ReceiveATCommand(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (run.stage > 12)
        return true;
    // Awaited, the greeting may come behind noise the boot loader's start
    // made at a rate the search has left since.
    const bool awaited = run.StepCode() == STEP_RESET_AND_WAIT && !m_stepFinished;
    if (run.stage >= 6 && run.stage <= 9 && (reply == "Hello" || (awaited && reply.endsWith("Hello")))) {
        if (awaited && (data.ResetNavigatorTimer.isActive() || data.LineSignals().Running())) {
            // From before the reset still to go out (or the restart pulse
            // still holding), which restarts the boot loader again: only the
            // greeting after it ends the wait.
            return true;
        }
        if (!awaited) {
            // Not awaited after a reset: the boot loader restarted by
            // itself, and what it was asked is gone with its state.
            m_run.RestartExternalBootLoader(data, reply);
            return true;
        }
        // The external boot loader has started.
        if (data.AutoBaudTimer.isActive()) {
            data.AutoBaudTimer.stop();
            data.RaiseEvent(EV_CHANNEL_STATE, 0, false);
            data.CheckWaitingMessages(WAIT_LINK_READY);
        }
        if (run.mainImage.next) {
            Protocol(run, QString());
            Protocol(run, Texts.Format(462, uint32_t(data.Port().baudRate())));
            run.echoOn = false;
            run.bufferIndex = 1;
            run.current = run.GetBuffer(1);
        }
        if (run.bootState == 3)
            run.bootState = 4;
        StepDone(data);
        return true;
    }
    if (m_quieting) {
        // Dropped until the line is quiet, though not for ever.
        run.lastCommandTime = Now();
        if (uint32_t(run.lastCommandTime - m_quietStart) > run.maxTries * m_run.RespondTimeout())
            data.StopProgramming(Text(m_signText), PROGRESS_ERROR);
        return true;
    }
    if (m_inStepAsked) {
        InStepAnswer(data, reply);
        return true;
    }
    const bool extraStage = run.stage == SCENARIO_STAGE_EXTRA_WRITE || run.stage == SCENARIO_STAGE_EXTRA_CHECK;
    if (m_refused && extraStage && m_owed == 0) {
        // One answer more than was asked (for a refused step before its
        // repeat went out, none owed to an earlier send): some step took
        // another's answer.
        m_signPage = run.blockIndex;
        OutOfStep(data, 478);
        return true;
    }
    if (m_settling) {
        DropOwedLine(data, reply);
        return true;
    }
    if (!m_awaiting) {
        // Nothing was asked since the step ended: a late or doubled answer.
        if (m_pageProven) {
            m_pageInDoubt = true;
        } else if (run.stage == SCENARIO_STAGE_EXTRA_WRITE) {
            // It may be the last copy's own answer, a refusal.
            m_signPage = run.blockIndex;
            OutOfStep(data, 478);
        }
        return true;
    }
    m_heard = true;
    if (run.phase == 0) {
        if (!run.echoOn) {
            run.phase = 1;
            ReturnCode(data, reply);
        } else {
            Echo(data, reply);
        }
        return true;
    }
    if (run.phase == 1)
        ReturnCode(data, reply);
    else
        DataReply(data, reply);
    return true;
}

void CBootDialogue::Echo(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (reply != QByteArray(Line(run, 0))) {
        RefuseEcho(data);
        return;
    }
    if (run.StepCode() == STEP_BOOT_SYNC) {
        // "Synchronized" answers "?": the rate is found.
        data.AutoBaudTimer.stop();
        data.RaiseEvent(EV_CHANNEL_STATE, 0, false);
        data.CheckWaitingMessages(WAIT_LINK_READY);
        StepDone(data);
        return;
    }
    run.phase = 1;
}

void CBootDialogue::WriteLines(TData& data, int count)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    PrepareATCommand(data);
    for (int i = 0; i < count; ++i) {
        if (!WriteLine(data, QByteArray(Line(run, i)))) {
            StopWriteFailed(data);
            return;
        }
        if (i == 5)
            data.LinkWait(DataLinePauseMs);
    }
    run.phase = 2;
}

void CBootDialogue::ReturnCode(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const uint8_t code = run.StepCode();
    const bool zero = IsNumber(reply, 0);
    switch (code) {
    case 2:
    case 3:
        if (reply == "OK")
            StepDone(data);
        else
            RetryOrStop(data, Text(464), PROGRESS_ERROR);
        return;
    case 9:
    case 14:
        if (zero)
            WriteLines(data, code == 9 ? PageLines + 1 : 2);
        else
            RetryOnErrorReply(data, reply);
        return;
    case 11:
    case 12:
    case 13:
    case 18:
    case 26:
        if (zero)
            run.phase = 3;
        else
            RetryOnErrorReply(data, reply);
        return;
    case 21:
    case 25:
        if (zero)
            run.echoOn = code == 25;
        else
            Protocol(run, QStringLiteral("%1 %2").arg(Text(code == 25 ? 465 : 466), BootErrorText(reply)));
        StepDone(data);
        return;
    case 22:
        if (zero) {
            const uint32_t length = ExternalPageLength(run);
            PrepareATCommand(data);
            if (!data.WriteRaw(QByteArray(run.command, qsizetype(length) + 2), run.pipe)) {
                StopWriteFailed(data);
                return;
            }
            if (run.echoOn)
                run.expectedLength = length + 2;
            run.phase = 2;
        } else {
            RetryOnErrorReply(data, reply);
        }
        return;
    case 23:
        if (zero) {
            if (run.current) {
                run.expectedLength = ExternalPageLength(run) + 2;
                run.phase = 3;
            }
        } else {
            RetryOnErrorReply(data, reply);
        }
        return;
    case 27:
        if (zero)
            StartFormat(data);
        else if (IsNumber(reply, 23))
            data.StopProgramming(Text(469), PROGRESS_ERROR);
        else
            RetryOnErrorReply(data, reply);
        return;
    default:
        if (zero)
            StepDone(data);
        else if (IsNumber(reply, 5) && run.stage >= 6 && run.stage <= 9)
            m_run.RestartExternalBootLoader(data, reply);
        else
            RetryOnErrorReply(data, reply);
        return;
    }
}

void CBootDialogue::StartFormat(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    // The run waits in the reset step of stage 6 while the navigator formats.
    run.step = 0;
    m_run.StartNavigatorWait(data, CProgrammingRun::ResetTimeout(data));
    Protocol(run, Text(512) + QLatin1Char(' ') + CProgrammingRun::WaitText(run.responseTimeout));
    if (data.Port().isOpen()) {
        if (!data.StartLink(LINK_BINARY))
            data.Disconnect(true);
    } else if (!data.Connect(run.pipe, LINK_BINARY)) {
        return;
    }
    run.bootState = 1;
}

void CBootDialogue::DataReply(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const uint8_t code = run.StepCode();
    switch (code) {
    case 9:
    case 14: {
        const uint32_t last = run.echoOn ? (code == 9 ? 15 : 4) : 2;
        if (run.phase < 2 || run.phase > last) {
            InternalError(8);
            return;
        }
        if (run.phase < last) {
            if (reply != QByteArray(Line(run, int(run.phase - 2)))) {
                RetryOrStop(data, Text(463), PROGRESS_ERROR);
                return;
            }
            ++run.phase;
            return;
        }
        if (reply == "RESEND") {
            if (!CountResend(data))
                return;
            run.phase = 1;
            run.lastCommandTime = Now();
            ReceiveATCommand(data, "0");
        } else if (reply == "OK") {
            StepDone(data);
        } else {
            RetryOrStop(data, Text(485), PROGRESS_ERROR);
        }
        return;
    }
    case 11:
        if (run.phase == 3) {
            const qsizetype length = qMin<qsizetype>(reply.size(), SCENARIO_CONTEXT::ReplySize - 1);
            std::memcpy(run.reply, reply.constData(), size_t(length));
            run.reply[length] = 0;
            run.phase = 4;
        } else if (run.phase == 4) {
            Protocol(run, QStringLiteral("%1 %2.%3")
                              .arg(Text(467), QString::fromLatin1(reinterpret_cast<const char*>(run.reply)),
                                   QString::fromLatin1(reply)));
            StepDone(data);
        } else {
            InternalError(1);
        }
        return;
    case 12:
        if (run.phase != 3)
            InternalError(2);
        if (reply != PartId)
            Protocol(run, Text(468));
        StepDone(data);
        return;
    case 26:
        if (run.phase != 3)
            InternalError(3);
        AddressMap(data, reply);
        return;
    case 13:
    case 18:
        UuencodedRead(data, reply, code);
        return;
    case 22: {
        // Something came back for the block: the loader has stopped reading it.
        m_blockOwed = false;
        const uint32_t last = run.echoOn ? 3 : 2;
        if (run.phase < 2 || run.phase > last) {
            InternalError(9);
            return;
        }
        if (run.phase < last) {
            const uint32_t length = ExternalPageLength(run) + 2;
            if (reply != QByteArray(run.command, qsizetype(length))) {
                RefuseEcho(data);
                return;
            }
            ++run.phase;
            return;
        }
        if (IsNumber(reply, 0))
            StepDone(data);
        else
            RetryOnErrorReply(data, reply);
        return;
    }
    case 23: {
        if (run.phase != 3)
            InternalError(5);
        const uint32_t length = ExternalPageLength(run);
        if (uint32_t(reply.size()) < length) {
            RetryOrStop(data, Text(483), PROGRESS_ERROR);
            return;
        }
        if (uint32_t(reply.size()) == length + 2) {
            const uint16_t crc = uint16_t(uint8_t(reply[qsizetype(length)]) | uint8_t(reply[qsizetype(length) + 1]) << 8);
            if (crc != CalcCrc16(reply.constData(), length)) {
                RetryOrStop(data, Text(484), PROGRESS_ERROR);
                return;
            }
        }
        const uint8_t* page = PageData(run, ExternalPage, length);
        if (!page || std::memcmp(page, reply.constData(), length) != 0) {
            // The answer may have been another read's, the page before
            // proven by one in its turn.
            m_signPage = run.blockIndex;
            OutOfStep(data, 481);
            return;
        }
        StepDone(data);
        return;
    }
    default:
        InternalError(10);
        return;
    }
}

void CBootDialogue::UuencodedRead(TData& data, const QByteArray& reply, uint8_t code)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (code == 18 && run.phase == 4)
        run.phase = 15;
    if (run.phase < 2 || run.phase > 16) {
        InternalError(4);
        return;
    }
    if (reply.size() > LongestReadLine) {
        RetryOrStop(data, Text(477), PROGRESS_ERROR);
        return;
    }
    const uint32_t total = code == 18 ? 12 : IspPage;
    if (run.phase == 2) {
        if (reply != QByteArray(Line(run, 0))) {
            RetryOrStop(data, Text(463), PROGRESS_ERROR);
            return;
        }
        run.phase = 3;
        return;
    }
    if (run.phase <= 14) {
        if (run.phase == 3)
            std::memset(run.reply, 0, sizeof run.reply);
        const uint32_t lineNo = run.phase - 3;
        const uint32_t at = 45 * lineNo;
        // A line may carry 45 bytes or what is left of the page, never more.
        const uint32_t room = (code == 18 ? uint32_t(SCENARIO_CONTEXT::ReplySize) : IspPage) - at;
        uint32_t n = 0;
        const bool decoded = UudecodeLine(reply, run.reply + at, room, &n);
        if (!decoded || (code != 18 && n != 45 && n != room)) {
            RetryOrStop(data, Text(482), PROGRESS_ERROR);
            return;
        }
        ++run.phase;
        return;
    }
    if (run.phase == 15) {
        long long sum = -1;
        const bool good = ReadNumber(reply, &sum) && sum == static_cast<long long>(CalcByteSum(run.reply, total));
        const QByteArray answer = good ? "OK" : "RESEND";
        if (!good) {
            if (!CountResend(data))
                return;
            run.phase = 1;
        }
        if (!WriteLine(data, answer)) {
            StopWriteFailed(data);
            return;
        }
        SetLine(run, 0, answer);
        ++run.phase;
        run.lastCommandTime = Now();
        if (!run.echoOn)
            ReceiveATCommand(data, answer);
        return;
    }
    // Phase 16: the echo of "OK", then the data itself.
    if (reply != QByteArray(Line(run, 0))) {
        RetryOrStop(data, Text(478), PROGRESS_ERROR);
        return;
    }
    if (code == 18) {
        if (ImageWord(run.reply) != BootSignature) {
            data.StopProgramming(Text(479), PROGRESS_ERROR);
            return;
        }
        if (!run.current || ImageWord(run.reply + 8) != run.current->start) {
            data.StopProgramming(Text(480), PROGRESS_ERROR);
            return;
        }
    } else {
        const uint8_t* page = PageData(run, IspPage, IspPage);
        if (!page || std::memcmp(page, run.reply, IspPage) != 0) {
            if (run.stage == IspCheckStage) {
                // The answer may have been another read's, the page before
                // proven by one in its turn.
                m_signPage = run.blockIndex;
                OutOfStep(data, 481);
            } else {
                RetryOrStop(data, Text(481), PROGRESS_ERROR);
            }
            return;
        }
    }
    StepDone(data);
}

void CBootDialogue::AddressMap(TData& data, const QByteArray& reply)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    run.ramAddress = 0xFFFFFFFFu;
    QString list = QString::fromLatin1(reply);
    while (!list.trimmed().isEmpty()) {
        QString item = CutToken(list, QStringLiteral(" "), true);
        if (item.isEmpty())
            continue;
        const QString tag = CutToken(item, QStringLiteral(":"), true);
        const QString firstText = CutToken(item, QStringLiteral("-"), true);
        const QString lastText = item.trimmed();
        bool firstOk = false;
        bool lastOk = false;
        const uint32_t first = firstText.toUInt(&firstOk, 10);
        const uint32_t last = lastText.toUInt(&lastOk, 10);
        if (!firstOk || !lastOk) {
            RetryOnErrorReply(data, (Texts.Format(470, tag) + QLatin1Char(' ') + QString::fromLatin1(reply)).toLatin1());
            return;
        }
        if (tag == QLatin1String("AT45") || tag == QLatin1String("EXT")) {
            const uint32_t used = run.current ? run.current->end : 0;
            if (last < first || last - first < used) {
                data.StopProgramming(Text(471), PROGRESS_ERROR);
                return;
            }
            const uint32_t size = run.current ? run.current->end - run.current->start : 0;
            Protocol(run, QStringLiteral("%1 %2; %3 %4")
                              .arg(Text(473), FormatSizeText(size), Text(475), FormatSizeText(last - first)));
        } else if (tag == QLatin1String("RAM")) {
            run.ramAddress = first;
        }
    }
    if (run.ramAddress == 0xFFFFFFFFu) {
        run.ramAddress = DefaultMapRam;
        Protocol(run, QString::asprintf("%s %u (0x%X)", qUtf8Printable(Text(476)), run.ramAddress, run.ramAddress));
    }
    // Asked again at a block's end, the same map proves the line in step.
    m_addressMap = reply;
    StepDone(data);
}
