#include "monitoring/LogActivityMask.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"

using namespace kestrin;

namespace {

uint16_t Le16(const char* p)
{
    return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
}

// One record's size at p, or 0 when it does not fit into the rest.
int RecordSizeAt(const char* p, int rest, int header)
{
    if (rest < header)
        return 0;
    const int sizeAt = header == 7 ? 4 : 2;
    const int size = header + int(uint8_t(p[sizeAt])) * int(uint8_t(p[sizeAt + 1]));
    return size <= rest ? size : 0;
}

bool WhollyRecords(const char* bytes, int length, int header)
{
    if (length <= 0)
        return false;
    int at = 0;
    while (at < length) {
        const int size = RecordSizeAt(bytes + at, length - at, header);
        if (size == 0)
            return false;
        at += size;
    }
    return true;
}

} // namespace

int ValidateMaskRecords(const char* bytes, int length)
{
    if (WhollyRecords(bytes, length, 7))
        return 2;
    if (WhollyRecords(bytes, length, 5))
        return 1;
    return 0;
}

CLogActivityMaskSaver::CLogActivityMaskSaver(TData& data, ILogTabsVisibility* logs, const int* bench)
    : m_data(data), m_pTimer(std::make_unique<QTimer>()), m_pLogs(logs), m_pBench(bench)
{
    m_data.AddMessageHandler(TVorelMessageEvent(this, &CLogActivityMaskSaver::OnDataMessage));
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
}

void CLogActivityMaskSaver::ClearWanted()
{
    m_WantOn.Resize(0, false);
    m_WantOff.Resize(0, false);
}

bool CLogActivityMaskSaver::Commit()
{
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
    return Commit();
}

bool CLogActivityMaskSaver::RequestMask()
{
    if (m_bRequestPending)
        return true;
    const uint32_t flags = SEND_QUIET | SEND_ACK;
    if (!m_bMaskKnown) {
        CVorelMessageOutcome all(17, 0xFFFFFFFFu);
        if (m_data.SendVorelMessage(all, 0, flags) != SEND_SENT)
            return false;
    }
    const uint8_t ids[4] = {uint8_t(LogMaskParameterId & 0xFF), uint8_t(LogMaskParameterId >> 8), 0, 0};
    CVorelMessageOutcome request(19, ids, sizeof ids);
    if (m_data.SendVorelMessage(request, 0, flags) != SEND_SENT)
        return false;
    m_nRequestNumber = request.Number();
    m_bRequestPending = true;
    return true;
}

bool CLogActivityMaskSaver::ParseRecord(const QByteArray& record, int header, Layout& out)
{
    if ((header != 5 && header != 7) || ValidateMaskRecords(record.constData(), int(record.size())) == 0)
        return false;
    const int size = RecordSizeAt(record.constData(), int(record.size()), header);
    if (size == 0)
        return false;
    const int countAt = header == 7 ? 5 : 3;
    if (Le16(record.constData()) != LogMaskParameterId || uint8_t(record[countAt]) != 1)
        return false;
    out.header = header;
    out.size = size - header;
    return true;
}

void CLogActivityMaskSaver::TakeRecords(const QByteArray& data)
{
    const int kind = ValidateMaskRecords(data.constData(), int(data.size()));
    if (kind == 0)
        return;
    const int header = kind == 2 ? 7 : 5;
    const int countAt = header == 7 ? 5 : 3;
    int at = 0;
    while (at < data.size()) {
        const char* p = data.constData() + at;
        const int size = RecordSizeAt(p, int(data.size()) - at, header);
        if (size == 0)
            return;
        if (Le16(p) == LogMaskParameterId && uint8_t(p[countAt]) == 1) {
            m_Record = QByteArray(p, size);
            m_nHeader = header;
            m_bMaskKnown = true;
            m_bRequestPending = false;
            if (m_bApplying)
                m_bRecordArrived = true;
            else
                m_pTimer->start();
            return;
        }
        at += size;
    }
}

void CLogActivityMaskSaver::OnDataMessage(CVorelMessage* message)
{
    if (!message)
        return;
    try {
        const uint8_t type = message->Type();
        const bool device = type == 20 || type == 240;
        if (device && (message->BenchFlag() != 0) != (m_pBench && *m_pBench != 0))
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
        case EV_NAVIGATOR_STATUS:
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
    } catch (const std::exception& e) {
        Texts.InternalError(48, message->ToText(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Texts.InternalError(49, message->ToText());
    }
}

void CLogActivityMaskSaver::OnTimer()
{
    m_pTimer->stop();
    Apply();
}

bool CLogActivityMaskSaver::Apply()
{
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
    ClearWanted();
    if (m_bShowList) {
        m_bShowList = false;
        if (m_editBits) {
            CBitBuffer copy(bits);
            m_bApplying = true;
            const bool confirmed = m_editBits(copy);
            m_bApplying = false;
            if (confirmed)
                bits.Resize(layout.size * 8, false);
            if (confirmed)
                for (int i = 0; i < layout.size * 8; ++i)
                    bits.SetBit(i, copy.GetBit(i));
        }
    }
    if (m_pLogs)
        m_pLogs->ApplyVisibility(bits);
    if (bits.CompareBytes(bytes, layout.size) == 0)
        return true;
    bits.ToBytes(bytes, layout.size);
    if (!m_bRecordArrived)
        m_Record = record;
    CVorelMessageOutcome write(20, record.constData(), size_t(record.size()));
    return m_data.SendVorelMessage(write, 0, SEND_ACK) == SEND_SENT;
}
