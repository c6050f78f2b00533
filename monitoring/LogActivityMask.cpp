/*
 * Wanted switches gather in m_WantOn and m_WantOff until a mask record is there to merge them
 * into. Commit applies them at once when the record is known and otherwise requests it; the answer
 * comes through OnDataMessage to TakeRecords, which stores it and starts a timer whose tick runs
 * Apply. ApplyRecord then merges, optionally lets the user edit the result, updates the tabs and
 * sends a changed mask. Events about the navigator forget the known mask, so it has to be read
 * again before the next write.
 */
#include "monitoring/LogActivityMask.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "parameters/ParamRecords.h"

using namespace kestrin;

CLogActivityMaskSaver::CLogActivityMaskSaver(TData& data, ILogTabsVisibility* logs, const int* bench)
    : m_data(data), m_pTimer(std::make_unique<QTimer>()), m_pLogs(logs), m_pBench(bench)
{
    m_data.AddMessageHandler(TVorelMessageEvent(this, &CLogActivityMaskSaver::OnDataMessage));
    // Each record taken restarts this delay, so records arriving less than 100 ms apart are
    // applied once, with the last one stored.
    m_pTimer->setInterval(100);
    QObject::connect(m_pTimer.get(), &QTimer::timeout, [this] { OnTimer(); });
}

CLogActivityMaskSaver::~CLogActivityMaskSaver()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &CLogActivityMaskSaver::OnDataMessage));
}

void CLogActivityMaskSaver::SetLogActive(int logId, bool on)
{
    if (logId < 0)
        return;
    (on ? m_WantOn : m_WantOff).SetBit(logId, true);
    NoteAskedFor();
}

void CLogActivityMaskSaver::ClearWanted()
{
    m_WantOn.Resize(0, false);
    m_WantOff.Resize(0, false);
    m_nAskedSession = 0;
}

void CLogActivityMaskSaver::NoteAskedFor()
{
    // Asked with no navigator on the line (the saved tabs at start-up), the
    // change waits for the first one that comes.
    if (!(m_pBench && *m_pBench) && m_data.NavigatorChannel())
        m_nAskedSession = m_data.NavigatorSession();
}

bool CLogActivityMaskSaver::Commit()
{
    // With the mask unknown, true means only that a request is under way; the wanted bits stay
    // until the record arrives.
    return m_bMaskKnown ? Apply() : RequestMask();
}

bool CLogActivityMaskSaver::HideLog(int logId)
{
    SetLogActive(logId, false);
    return Commit();
}

bool CLogActivityMaskSaver::ShowLogList()
{
    m_bShowList = true;
    NoteAskedFor();
    return Commit();
}

bool CLogActivityMaskSaver::RequestMask()
{
    if (m_bRequestPending)
        return true;
    const uint32_t flags = SEND_QUIET | SEND_ACK;
    // If this first message is not sent, the pending flag stays clear and a later call can try
    // again.
    if (!m_bMaskKnown) {
        CVorelMessageOutcome all(17, 0xFFFFFFFFu);
        if (m_data.SendVorelMessage(all, 0, flags) != SEND_SENT)
            return false;
    }
    // The id goes low byte first: 261 is 0x0105, sent as 05 01 00 00.
    const uint8_t ids[4] = {uint8_t(LogMaskParameterId & 0xFF), uint8_t(LogMaskParameterId >> 8), 0, 0};
    CVorelMessageOutcome request(19, ids, sizeof ids);
    if (m_data.SendVorelMessage(request, 0, flags) != SEND_SENT)
        return false;
    // Kept to recognise the delivered or dropped event of this very request, which clears the
    // pending flag.
    m_nRequestNumber = request.Number();
    m_bRequestPending = true;
    return true;
}

bool CLogActivityMaskSaver::ParseRecord(const QByteArray& record, int header, Layout& out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData());
    const uint8_t layout = ValidateParamRecords(bytes, uint32_t(record.size()));
    if ((header != 5 && header != 7) || layout == PRL_NONE || record.isEmpty())
        return false;
    // The header length selects the cursor's layout, 7 for the long one and 5 for the short one,
    // so it must be the length stored with the record.
    const ParamRecordCursor c(bytes, uint32_t(record.size()), header == 7 ? 1 : 0);
    if (!c.Fits() || ParamRecord::Id(c) != LogMaskParameterId || ParamRecord::Count(c) != 1)
        return false;
    out.header = header;
    // The data size follows from the record: 40 bytes with a header of 7 leave 33 bytes, or 264
    // log bits.
    out.size = int(c.RecordSize()) - header;
    return true;
}

void CLogActivityMaskSaver::TakeRecords(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const uint8_t layout = ValidateParamRecords(bytes, uint32_t(data.size()));
    if (layout == PRL_NONE)
        return;
    for (ParamRecordCursor c(bytes, uint32_t(data.size()), layout == PRL_LONG ? 1 : 0); c.remaining && c.Fits(); c.Next()) {
        if (ParamRecord::Id(c) != LogMaskParameterId || ParamRecord::Count(c) != 1)
            continue;
        // The first matching record is copied with its header, since ApplyRecord edits the data in
        // place and sends the whole record back.
        m_Record = QByteArray(reinterpret_cast<const char*>(c.record), qsizetype(c.RecordSize()));
        m_nHeader = int(c.HeaderSize());
        m_bMaskKnown = true;
        m_bRequestPending = false;
        // Apply refuses to run while the checklist is open, so the record is only flagged and the
        // loop in Apply picks it up afterwards.
        if (m_bApplying)
            m_bRecordArrived = true;
        else
            m_pTimer->start();
        return;
    }
}

void CLogActivityMaskSaver::OnDataMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        const uint8_t type = message->Type();
        const bool device = type == 20 || type == 240;
        // Device messages count only when their bench flag matches the current mode; a null
        // m_pBench means no bench.
        if (device && (message->BenchFlag() != 0) != (m_pBench && *m_pBench != 0))
            return;
        // Heard before the navigator's session ended: another navigator's mask.
        if (device && !message->BenchFlag() && message->Session() != 0 && !m_data.IsCurrentSession(message->Session()))
            return;
        const QByteArray& data = message->Data();
        switch (type) {
        case 20:
            TakeRecords(data);
            break;
        case EV_MESSAGE_DELIVERED:
        case EV_MESSAGE_DROPPED:
            if (data.size() >= 4 && message->FirstDword() == m_nRequestNumber)
                m_bRequestPending = false;
            break;
        case EV_NAVIGATOR_SESSION_ENDED:
            // The mask read is that navigator's: the next one's is read before
            // anything is written. What the user asked for that navigator
            // goes with it; a choice made before any navigator came stands.
            m_bMaskKnown = false;
            m_bRequestPending = false;
            if (m_nAskedSession != 0 && message->FirstDword() == m_nAskedSession) {
                ClearWanted();
                m_bShowList = false;
            }
            break;
        case EV_NAVIGATOR_STATUS:
            // Unlike the end of a session, this also drops choices made before any navigator was
            // on the line.
            ClearWanted();
            m_bMaskKnown = false;
            m_bRequestPending = false;
            m_bShowList = false;
            break;
        case 240:
            if (!m_bMaskKnown && !m_bRequestPending && !data.isEmpty() && uint8_t(data[0]) == 1)
                RequestMask();
            break;
        default:
            break;
        }
    });
}

void CLogActivityMaskSaver::OnTimer()
{
    // QTimer repeats until stopped, and Apply may stay in the checklist for long, so the stop
    // comes first.
    m_pTimer->stop();
    Apply();
}

bool CLogActivityMaskSaver::Apply()
{
    // Bits wanted while the checklist is open are not lost: they stay gathered for the next
    // ApplyRecord.
    if (m_bApplying)
        return false;
    if (!m_bMaskKnown)
        return false;
    bool result = ApplyRecord(m_Record, m_nHeader);
    // A record that came in under the checklist is applied after it.
    while (m_bRecordArrived) {
        m_bRecordArrived = false;
        result = ApplyRecord(m_Record, m_nHeader);
    }
    return result;
}

// The record is taken by value because its bytes are changed here while TakeRecords may replace
// m_Record under the checklist.
bool CLogActivityMaskSaver::ApplyRecord(QByteArray record, int header)
{
    Layout layout;
    if (!ParseRecord(record, header, layout))
        return false;
    auto* bytes = reinterpret_cast<unsigned char*>(record.data()) + layout.header;
    CBitBuffer bits(layout.size * 8, false, bytes, layout.size);
    for (int i = 0; i < m_WantOn.bitCount; ++i)
        if (m_WantOn.GetBit(i))
            bits.SetBit(i, true);
    for (int i = 0; i < m_WantOff.bitCount; ++i)
        if (m_WantOff.GetBit(i))
            bits.SetBit(i, false);
    // Cleared before the checklist opens, so that choices made during it are kept for the next
    // pass.
    ClearWanted();
    if (m_bShowList) {
        m_bShowList = false;
        if (m_editBits) {
            // The list starts from the mask with the wanted changes merged in; cancelling it
            // discards only the edits made in the copy.
            CBitBuffer copy(bits);
            // The mask shown is this navigator's: another one on the line
            // once the list closes gets nothing of it.
            const CBoxBond session(&m_data.Session());
            m_bApplying = true;
            const bool confirmed = m_editBits(copy, session);
            m_bApplying = false;
            if (session.IsBroken())
                return false;
            if (confirmed)
                bits.Resize(layout.size * 8, false);
            if (confirmed)
                for (int i = 0; i < layout.size * 8; ++i)
                    bits.SetBit(i, copy.GetBit(i));
        }
    }
    if (m_pLogs)
        m_pLogs->ApplyVisibility(bits);
    // bytes still hold the mask as it was received, so equality means there is nothing to send,
    // though the tabs have been updated.
    if (bits.CompareBytes(bytes, layout.size) == 0)
        return true;
    QByteArray on(layout.size, '\0');
    QByteArray off(layout.size, '\0');
    for (int i = 0; i < layout.size * 8; ++i) {
        const bool was = bytes[i / 8] >> (i % 8) & 1;
        // Sorts changed bits by direction: old byte 0x06 and new 0x03 give on 0x01 and off 0x04,
        // while bit 1, set in both, goes to neither.
        if (bits.GetBit(i) != was)
            (was ? off : on)[i / 8] = char(uint8_t((was ? off : on)[i / 8]) | 1u << (i % 8));
    }
    bits.ToBytes(bytes, layout.size);
    // A record that arrived under the checklist already sits in m_Record and must survive for the
    // next round of Apply.
    if (!m_bRecordArrived)
        m_Record = record;
    // A run keeping the logs off puts this back after it: written now, it
    // would switch on what the run keeps off.
    if (m_data.HoldLogMaskChange && m_data.HoldLogMaskChange(on, off))
        return true;
    CVorelMessageOutcome write(20, record.constData(), size_t(record.size()));
    return m_data.SendVorelMessage(write, 0, SEND_ACK) == SEND_SENT;
}
