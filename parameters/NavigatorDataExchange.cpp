// The request and answer exchange of a data buffer with the navigator.

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/ParamRecords.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

using namespace kestrin;

namespace {
// The count is 32-bit and wraps round, so two readings are compared by their unsigned difference,
// never by which is larger.
uint32_t Now() { return Clock::current().tickCount(); }

// Reads the low byte first: 78 56 34 12 gives 0x12345678. The caller must have checked that four
// bytes are there.
uint32_t Get32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Writes the low byte first: 0x0102 goes out as 02 01.
void Put16(QByteArray& out, uint16_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// The low half goes first, so the four bytes are in the order Get32 reads: 0x12345678 becomes 78
// 56 34 12.
QByteArray Dword(uint32_t v)
{
    QByteArray out;
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
    return out;
}

// 0 stands for no session known, and SessionGone takes an exchange begun with 0 as never cut off
// by a session change.
uint32_t CurrentSession()
{
    const TData* data = TData::Instance();
    return data ? data->NavigatorSession() : 0;
}

// Without the module no operation counts as running, so ReportText and SendMessage then treat the
// exchange as unattended.
bool OperationRuns(int op)
{
    const TData* data = TData::Instance();
    return data && data->GetOperationState(op) == OP_ACTION_START;
}

const unsigned char* Bytes(const CVorelMessage& m) { return reinterpret_cast<const unsigned char*>(m.Data().constData()); }
uint32_t Length(const CVorelMessage& m) { return uint32_t(m.Data().size()); }

// Removes every entry of the ID from the wanted list (sorted by ID, so the
// entries are found by bisection; an unsorted list is walked).
bool TakeRecordId(CDynamicBuffer<unsigned int>& list, uint16_t id)
{
    // Finds the first entry not below the ID. Only the low 16 bits of an entry are compared. With
    // 3, 5, 5, 9 and ID 5, lo ends at 1 and end at 3; the 9 moves to index 1 and the count drops
    // from 4 to 2.
    int lo = 0, hi = list.count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (uint16_t(list.data[mid]) < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    int end = lo;
    while (end < list.count && uint16_t(list.data[end]) == id)
        ++end;
    if (end > lo) {
        // The erase moves the tail once.
        std::copy(list.data + end, list.data + list.count, list.data + lo);
        list.SetCount(list.count - (end - lo));
        return true;
    }
    // Reached when bisection met no entry: either the ID is not wanted or the list is unsorted.
    // The walk goes downwards so that a deletion shifts only entries already looked at.
    bool found = false;
    for (int i = list.count - 1; i >= 0; --i)
        if (uint16_t(list.data[i]) == id) {
            list.Delete(i);
            found = true;
        }
    return found;
}

// How much of a block one message may carry (its length field is 16-bit).
constexpr uint32_t MAX_BLOCK_BYTES = 0xFFFF;

// The request of a names load that is in flight, by its order 21, 30, 19,
// 28; 0 when none is left.
uint8_t NamesRequest(uint32_t flags)
{
    // The order matters beyond sending: OnRecords and OnNames compare an incoming type with this
    // result to tell whether it answers the request now in flight.
    if (flags & RQ_SENT_21)
        return 21;
    if (flags & RQ_SENT_30)
        return 30;
    if (flags & RQ_SENT_19)
        return 19;
    if (flags & RQ_SENT_28)
        return 28;
    return 0;
}
} // namespace

// Counts one more answer to come for this place and ID; place 0 is a block, 1 a system info item,
// 2 a record. It is called for repeats too, because a navigator that was only slow answers the
// first request and the repeat.
void CNavigatorDataBuffer::Owe(uint8_t place, uint32_t id)
{
    Owed& o = m_owed[BlockKey(place, id)];
    ++o.count;
    o.askedNow = true;
}

void CNavigatorDataBuffer::StartOwed()
{
    // However late, an answer owed is never this exchange's: only a new
    // session or a closed port ends what is owed.
    for (auto it = m_owed.begin(); it != m_owed.end();) {
        // What is left over from before becomes "earlier" and will be skipped first. Say a block
        // was asked twice and answered once: count is 1, so earlier is 1. The new request makes
        // count 2; the first copy to come is dropped and the second is taken.
        Owed& o = it.value();
        if (o.count <= 0) {
            it = m_owed.erase(it);
            continue;
        }
        o.earlier = o.count;
        o.askedNow = o.answeredNow = false;
        ++it;
    }
}

void CNavigatorDataBuffer::EndOwed()
{
    // What this exchange asked and never had answered is not coming: a
    // navigator that does not hold it stays silent.
    for (auto it = m_owed.begin(); it != m_owed.end();) {
        // An entry answered at least once stays, as the answer to its repeat may still be on the
        // way. So does one with earlier answers outstanding, which proves that the navigator was
        // asked before this exchange.
        if (it->askedNow && !it->answeredNow && it->earlier == 0)
            it = m_owed.erase(it);
        else
            ++it;
    }
}

// Books one incoming answer and tells whether it belongs to an earlier exchange. Answers are taken
// in the order of the requests, so the earlier ones are used up first. It changes the counts, so
// it must be called exactly once per answer received.
bool CNavigatorDataBuffer::AnswersEarlier(uint8_t place, uint32_t id)
{
    const auto it = m_owed.find(BlockKey(place, id));
    // Nobody here asked for it, for instance a copy that another window requested; the caller
    // decides by its mode and wanted list.
    if (it == m_owed.end())
        return false;
    it->answeredNow = true;
    if (it->count > 0)
        --it->count;
    if (it->earlier > 0) {
        --it->earlier;
        return true;
    }
    return false;
}

bool CNavigatorDataBuffer::SessionGone() const
{
    // Without the module, or with a session of 0, nothing can be compared and the exchange goes on
    // until its timeout.
    const TData* data = TData::Instance();
    return m_session != 0 && data && !data->IsCurrentSession(m_session);
}

void CNavigatorDataBuffer::EndCutRead()
{
    // Emptied first: what came of it is not a whole read of any navigator.
    Clear();
    Finish(DC_SILENT);
}

void CNavigatorDataBuffer::Attach()
{
    // The handler is known by the pair of object and method, and Detach passes the same pair to
    // remove it. Without the module nothing is registered and m_attached keeps its value.
    if (TData* data = TData::Instance()) {
        data->AddMessageHandler(TVorelMessageEvent(this, &CNavigatorDataBuffer::OnDeviceMessage));
        m_attached = true;
    }
}

void CNavigatorDataBuffer::Detach()
{
    if (TData* data = TData::Instance())
        data->RemoveMessageHandler(TVorelMessageEvent(this, &CNavigatorDataBuffer::OnDeviceMessage));
    m_attached = false;
    // Comes after the handler is removed. A waiting callback is told of the failure here, since no
    // later answer would reach this buffer to end the exchange.
    Finish(DC_FAILED);
}

void CNavigatorDataBuffer::Cancel() { Finish(DC_FAILED); }

// Always returns false, so a caller can report and refuse in a single return statement. The text
// is handed to errorText even when no flag asks for it to be shown.
bool CNavigatorDataBuffer::ReportText(short textNumber, QString* errorText, unsigned flags)
{
    const QString text = Texts.Text(textNumber);
    if (errorText)
        *errorText = text;
    if (flags & RT_SHOW) {
        // A message box is used only if the operation named by the flags is running. Otherwise the
        // text goes to the message list, so a background exchange does not stop the program with a
        // box.
        const bool unattended = ((flags & RT_LOAD) && !OperationRuns(OP_PARAMS_LOAD))
            || ((flags & RT_SAVE) && !OperationRuns(OP_PARAMS_SAVE))
            || ((flags & RT_NAMES) && !OperationRuns(OP_NAMES_LOAD));
        if (unattended)
            MessagesSystem.Show(text);
        else
            Texts.MessageBoxText(text, 5, MB_ICONWARNING);
    }
    if (flags & RT_INTERNAL)
        Texts.InternalError(textNumber);
    return false;
}

int CNavigatorDataBuffer::Send(CVorelMessageOutcome& message, uint32_t flags)
{
    // A function set here takes the place of the module's send and must return the same result
    // codes, since SendMessage and SendNextBlock act on them.
    if (SendFunction)
        return SendFunction(message, flags);
    TData* module = TData::Instance();
    return module ? module->SendVorelMessage(message, 0, flags) : SEND_REFUSED;
}

uint32_t CNavigatorDataBuffer::LargestMessage() const
{
    // 0 means the size is unknown. Callers must then use their own default: 242 for a request of
    // records, 240 bytes of room for a write.
    if (LargestMessageForTest)
        return LargestMessageForTest;
    const TData* data = TData::Instance();
    const CVorelChannel* channel = data ? data->NavigatorChannel() : CVorelChannelPool::Global().FindByKind(1, true);
    return channel ? channel->MaxMessageSize() : 0;
}

bool CNavigatorDataBuffer::BeginLoad(uint32_t mask, CBitBuffer* blocks, CDynamicBuffer<unsigned int>* systemInfoIds,
                                     CDynamicBuffer<unsigned int>* recordIds, Completion completion, QString* errorText)
{
    // Bits outside the four kinds are dropped first, because the shift below would otherwise turn
    // them into requests. The checks that follow come before any member is changed, so a refused
    // call leaves a running exchange as it was.
    mask &= RQ_BLOCKS | RQ_SYSINFO | RQ_RECORDS_LOW | RQ_RECORDS_HIGH;
    if (!mask)
        return ReportText(355, errorText, RT_INTERNAL | RT_LOAD);
    if ((mask & RQ_BLOCKS) && !blocks)
        return ReportText(356, errorText, RT_INTERNAL | RT_LOAD);
    if ((mask & RQ_SYSINFO) && !systemInfoIds)
        return ReportText(357, errorText, RT_INTERNAL | RT_LOAD);
    if ((mask & (RQ_RECORDS_LOW | RQ_RECORDS_HIGH)) && !recordIds)
        return ReportText(358, errorText, RT_INTERNAL | RT_LOAD);
    // Told like the other refusals: the user's press is not lost in silence.
    if (m_mode == DBM_READ)
        return ReportText(361, errorText, RT_SHOW | RT_LOAD);
    if (m_mode == DBM_WRITE)
        return ReportText(352, errorText, RT_SHOW | RT_LOAD);
    if (m_mode == DBM_NAMES)
        return ReportText(353, errorText, RT_SHOW | RT_LOAD);
    // The low bits say what is still wanted, and the same bits moved up by 6 say which requests
    // have yet to be answered. The read ends when both groups are empty.
    m_requestFlags = mask | (mask << 6);
    m_session = CurrentSession();
    // The three lists stay the caller's and are only pointed to until Finish. They must live that
    // long, and entries are taken out of them as the answers come.
    m_blocksWanted = blocks;
    m_sysInfoIds = systemInfoIds;
    m_recordIds = recordIds;
    // Left empty while the first request goes out: if that is refused, Finish runs inside
    // SendNextRequest and the caller learns of it from the result, not from the callback as well.
    m_completion = {};
    m_mode = DBM_READ;
    m_clearedDuringRead = false;
    m_readAnswered = false;
    // Own copies of what was asked. The wanted lists shrink during the read, but a repeated
    // request asks again for everything and must be booked as owed in full.
    m_blocksAsked.clear();
    m_itemsAsked.clear();
    if (mask & RQ_BLOCKS)
        for (int n = 0; n < blocks->bitCount; ++n)
            if (blocks->GetBit(n))
                m_blocksAsked.append(uint32_t(n));
    if (mask & RQ_SYSINFO)
        for (unsigned int id : *systemInfoIds)
            m_itemsAsked.append(id);
    // Must come before the first request: it marks the answers still outstanding as earlier ones,
    // and a request booked before it would be counted among them.
    StartOwed();
    if (SendNextRequest()) {
        DropWantedBlocks();
        m_completion = std::move(completion);
        return true;
    }
    return ReportText(359, errorText, RT_LOAD);
}

bool CNavigatorDataBuffer::BeginSave(Completion completion, QString* errorText)
{
    if (m_mode == DBM_READ)
        return ReportText(354, errorText, RT_SHOW | RT_SAVE);
    if (m_mode == DBM_WRITE)
        return ReportText(362, errorText, RT_SHOW | RT_SAVE);
    if (m_mode == DBM_NAMES)
        return ReportText(353, errorText, RT_SHOW | RT_SAVE);
    // Only blocks (place 0) and records (place 2) can be written; a changed system info item sets
    // no flag. Records are split by HIGH_RECORD_ID because each range has its own message type.
    uint32_t flags = 0;
    for (const NAVIGATOR_DATA& b : m_blocks) {
        if (!b.changed)
            continue;
        if (b.place == 0)
            flags |= RQ_BLOCKS;
        else if (b.place == 2)
            flags |= b.ID < HIGH_RECORD_ID ? RQ_RECORDS_LOW : RQ_RECORDS_HIGH;
    }
    if (!flags)
        return ReportText(347, errorText, RT_INTERNAL | RT_SAVE);
    m_requestFlags = flags;
    m_session = CurrentSession();
    m_blocksWanted = nullptr;
    m_sysInfoIds = nullptr;
    m_recordIds = nullptr;
    // As for a read, the callback is held back while the write starts: a
    // write that ends inside its start is told by the result alone.
    m_completion = {};
    m_mode = DBM_WRITE;
    // The blocks tried and the record bytes sent belong to one save. Kept from the last one, they
    // would hold a block back or clear the mark of a record not written now.
    m_blocksTried.clear();
    m_recordsSent.clear();
    m_blockInFlight = -1;
    StartOwed();
    // The mode is tested as well, because SendNextParam can return true after a refused send has
    // already ended the write.
    if (SendNextParam() && m_mode == DBM_WRITE) {
        m_completion = std::move(completion);
        return true;
    }
    // Still in write mode after a failed start means that nothing has called Finish yet; without
    // it the buffer would refuse each later exchange as busy.
    if (m_mode == DBM_WRITE)
        Finish(DC_FAILED);
    return ReportText(360, errorText, RT_SHOW | RT_SAVE);
}

bool CNavigatorDataBuffer::LoadNames(Completion completion)
{
    // A running read or write keeps its callback: the names wait.
    if (m_mode == DBM_READ || m_mode == DBM_WRITE) {
        ReportText(m_mode == DBM_READ ? 354 : 352, nullptr, RT_SHOW | RT_NAMES);
        // The timer brings OnNamesTimer back later, which tries the load again if the list is
        // still empty.
        if (AutoNames)
            NamesTimer.start();
        if (completion)
            completion(DC_FAILED);
        return false;
    }
    m_mode = DBM_NAMES;
    // Wants 0x3C and the same four bits moved up by 6: 0x3C | 0xF00 = 0xF3C. Those are the names
    // and the records of both ranges; the records are needed for their layouts.
    m_requestFlags = 0x0F3C;
    m_session = CurrentSession();
    m_completion = std::move(completion);
    // The old names go before the request is sent, so a load that fails leaves the list empty or
    // partly filled, not with the former names.
    m_names.Clear();
    m_namesCursor = -1;
    return SendNextRequest();
}

void CNavigatorDataBuffer::OnNamesTimer()
{
    // Stopped first so that one start gives one attempt; LoadNames starts it again if a read or
    // write is in the way.
    NamesTimer.stop();
    // A load already running (the user's, still waiting for its first
    // answer) keeps its callback.
    if (m_names.count == 0 && m_mode != DBM_NAMES)
        LoadNames([this](uint8_t code) { OnNamesLoaded(code); });
}

// Sends the first request still unanswered, one at a time: in a read the records, then blocks,
// then system info. The timer calls it again for a repeat, and the answer handlers call it after
// they clear a request's flag. False means that nothing was sent, not always that something
// failed.
bool CNavigatorDataBuffer::SendNextRequest()
{
    if (!m_requestFlags) {
        Finish(DC_DONE);
        return false;
    }
    m_lastActivity = Now();
    bool sent = false;
    if (m_mode == DBM_READ) {
        if (m_requestFlags & (RQ_SENT_19 | RQ_SENT_28)) {
            const bool low = m_requestFlags & RQ_SENT_19;
            const uint32_t largest = LargestMessage() ? LargestMessage() : 242;
            // One byte for the type, two for the closing zero, two for each ID: 242 gives (242 -
            // 3) / 2 = 119. A list of 118 IDs is sent by name, while 119 or more become the
            // request for all.
            const uint32_t n = largest >= 3 ? (largest - 3) / 2 : 0;
            // This range's wanted records, each once.
            QList<uint16_t> wanted;
            if (m_recordIds) {
                // -1 equals no 16-bit ID, so the first entry is taken. Only neighbours are
                // compared, so duplicates are dropped when the list is sorted: 5, 5, 9 gives 5, 9.
                int previous = -1;
                for (unsigned int entry : *m_recordIds) {
                    const uint16_t id = uint16_t(entry);
                    if ((id < HIGH_RECORD_ID) == low && int(id) != previous)
                        wanted.append(uint16_t(previous = id));
                }
            }
            // More than one request names, or none: the request for all.
            const QList<uint16_t> ids
                = wanted.isEmpty() || uint32_t(wanted.size()) >= n ? QList<uint16_t>{0xFFFF} : wanted;
            // The IDs are followed by a zero that closes the list: the IDs 5 and 9 go out as 05 00
            // 09 00 00 00.
            QByteArray data;
            for (uint16_t id : ids)
                Put16(data, id);
            Put16(data, 0);
            sent = SendMessage(low ? 19 : 28, data);
            // The request for all owes each wanted record of its range too.
            if (sent)
                for (uint16_t id : wanted)
                    Owe(2, id);
        } else if (m_requestFlags & RQ_SENT_11) {
            // The request names no single block, so a copy of each block noted at the start of the
            // read is booked as owed.
            sent = SendMessage(11, Dword(0xFFFFFFFFu));
            if (sent)
                for (uint32_t n : m_blocksAsked)
                    Owe(0, n);
        } else if (m_requestFlags & RQ_SENT_15) {
            sent = SendMessage(15, Dword(0xAAFFAAFFu));
            if (sent)
                for (uint32_t id : m_itemsAsked)
                    Owe(1, id);
        } else {
            // Each request has had its answer but something is still wanted. Nothing is sent; the
            // read waits for further answers, or for the timer to run out of attempts.
            return false;
        }
    } else if (m_mode == DBM_NAMES) {
        const uint8_t type = NamesRequest(m_requestFlags);
        if (!type)
            return false;
        sent = SendMessage(type, QByteArray("\xFF\xFF\x00\x00", 4));
        // A load without a callback still needs its end told, so OnNamesLoaded is used. It is set
        // only after a send that succeeded, as a refused one has already finished the exchange.
        if (sent && !m_completion)
            m_completion = [this](uint8_t code) { OnNamesLoaded(code); };
    } else {
        return false;
    }
    if (!sent)
        return false;
    // Replaces the 13 that SendMessage has just set: a request is repeated up to four times and
    // then the exchange ends as silent.
    m_retries = 4;
    return true;
}

// Common way out for requests and record writes. On a refusal it calls Finish itself, so after
// false the caller must not count on the mode, the flags or the callback still being there.
bool CNavigatorDataBuffer::SendMessage(uint8_t type, const QByteArray& data)
{
    if (data.isEmpty())
        return true;
    m_lastActivity = Now();
    m_retries = 13;
    CVorelMessageOutcome message(type, data.constData(), size_t(data.size()));
    // A message that belongs to an operation the user started may open the port and wait; any
    // other is sent quietly.
    const bool manual = ((type == 19 || type == 28) && OperationRuns(OP_PARAMS_LOAD))
        || ((type == 20 || type == 29) && OperationRuns(OP_PARAMS_SAVE))
        || ((type == 21 || type == 30) && OperationRuns(OP_NAMES_LOAD));
    const uint32_t flags = manual ? (SEND_OPEN | (1u << SEND_WAIT_SHIFT)) : SEND_QUIET;
    const int result = Send(message, flags);
    if (result == SEND_REFUSED) {
        Finish(DC_FAILED);
        return false;
    }
    // A queued message is not on the line yet, so its timeout does not start here. Its number is
    // kept, and the timer starts when EV_WAITING_SENT reports that number.
    if (result == SEND_QUEUED)
        m_queuedNumber = message.Number();
    else
        TimeoutTimer.start();
    // OnDelivery looks these numbers up: the record part of a write is over once each has been
    // reported as delivered.
    if (type == 20 || type == 29)
        m_pending.Append(message.Number());
    return true;
}

// Sends the records first, packed into as few messages as the order allows, and turns to the
// blocks only when no record flag is left. With records on the way it returns true, and OnDelivery
// calls it again for the blocks.
bool CNavigatorDataBuffer::SendNextParam()
{
    if (m_requestFlags & (RQ_RECORDS_LOW | RQ_RECORDS_HIGH)) {
        // The layout of a record header is learnt from the records received. Until an answer has
        // shown it, a record cannot be written in a form the navigator would read.
        if (m_versionNewParams == 0) {
            Finish(DC_FAILED);
            ReportInternalError("%s[1]: m_versionNewParams=%d", "CNavigatorDataBuffer::SendNextParam", 0);
            return false;
        }
        const uint32_t largest = LargestMessage();
        // The header takes 7 bytes in the long layout and 5 in the short one. With a largest
        // message of 242 the room is 241, so a long record may hold up to 234 bytes of data.
        const uint32_t room = largest ? largest - 1 : 240;
        const uint32_t header = m_versionNewParams == PRL_LONG ? 7 : 5;
        // One buffer and cursor for each range, since low records travel in type 20 and high ones
        // in type 29. Both fill side by side during a single walk over the blocks.
        QByteArray out[2] = {QByteArray(int(room), '\0'), QByteArray(int(room), '\0')};
        ParamRecordCursor cursors[2] = {
            ParamRecordCursor(reinterpret_cast<unsigned char*>(out[0].data()), room, header == 7),
            ParamRecordCursor(reinterpret_cast<unsigned char*>(out[1].data()), room, header == 7)};
        bool sentAny[2] = {false, false};
        const uint32_t rangeFlag[2] = {RQ_RECORDS_LOW, RQ_RECORDS_HIGH};
        auto flush = [&](int i) {
            // An empty buffer is no failure, but it leaves sentAny false, and by that the range is
            // recognised below as having nothing to send.
            if (!cursors[i].consumed)
                return true;
            const bool ok = SendMessage(i ? 29 : 20, out[i].left(int(cursors[i].consumed)));
            sentAny[i] = sentAny[i] || ok;
            cursors[i].Rewind();
            return ok;
        };
        for (NAVIGATOR_DATA& b : m_blocks) {
            if (!b.changed || b.place != 2)
                continue;
            const int i = b.ID >= HIGH_RECORD_ID ? 1 : 0;
            if (!(m_requestFlags & rangeFlag[i]))
                continue;
            const uint32_t n = std::min<uint32_t>(b.DataLength(), uint32_t(b.data.size()));
            // A record that cannot travel in one message stays changed.
            if (header + n > room)
                continue;
            // Sends the full buffer to make room for this record. If that is refused, SendMessage
            // has already ended the write, and true only tells the caller that nothing more is to
            // be done here.
            if (!cursors[i].HasRoomFor(n) && !flush(i)) {
                m_requestFlags &= ~rangeFlag[i];
                return true;
            }
            ParamRecord::SetId(cursors[i], uint16_t(b.ID));
            ParamRecord::SetGroup(cursors[i], b.group);
            ParamRecord::SetElementSize(cursors[i], uint8_t(b.elementSize));
            ParamRecord::SetCount(cursors[i], b.count);
            ParamRecord::SetKind(cursors[i], b.kind);
            if (n)
                std::memcpy(ParamRecord::Data(cursors[i]), b.data.constData(), n);
            cursors[i].Next();
            // Keeps the bytes as they went out. OnDelivery compares them with the record's present
            // bytes before it clears the changed mark.
            m_recordsSent.insert(b.ID, b.data.left(int(n)));
        }
        // A refused send has ended the write: nothing more goes out of it.
        for (int i = 0; i < 2 && m_mode == DBM_WRITE; ++i)
            if (!flush(i))
                m_requestFlags &= ~rangeFlag[i];
        if (m_mode != DBM_WRITE)
            return true;
        // A range left with nothing to send is done at once.
        for (int i = 0; i < 2; ++i)
            if (!sentAny[i])
                m_requestFlags &= ~rangeFlag[i];
        if (m_requestFlags & (RQ_RECORDS_LOW | RQ_RECORDS_HIGH))
            return true;
        if (!(m_requestFlags & RQ_BLOCKS)) {
            Finish(DC_DONE);
            return true;
        }
    }
    return SendNextBlock();
}

// Blocks go one at a time; the next one follows when the navigator's copy has answered this one. A
// refused block stays changed, so m_blocksTried is what keeps it from being sent again and again
// in the same save. False with the write mode still on means that no block is left.
bool CNavigatorDataBuffer::SendNextBlock()
{
    NAVIGATOR_DATA* next = nullptr;
    for (NAVIGATOR_DATA& b : m_blocks)
        if (b.changed && b.place == 0 && !m_blocksTried.contains(b.ID)) {
            next = &b;
            break;
        }
    m_blockInFlight = -1;
    if (!next)
        return false;
    // Received data is stored with an extra zero byte at its end, so it is cut to the block's own
    // length before it goes out.
    const QByteArray bytes = next->data.left(int(next->DataLength()));
    CVorelMessageOutcome message(uint8_t(next->ID), next->kind, bytes.constData(), size_t(bytes.size()));
    m_blocksTried.append(next->ID);
    m_blockInFlight = int32_t(next->ID);
    m_blockAskedAgain = false;
    m_bytesInFlight = bytes;
    m_lastActivity = Now();
    m_retries = 13;
    const int result = Send(message, SEND_OPEN | (1u << SEND_WAIT_SHIFT));
    if (result == SEND_REFUSED) {
        Finish(DC_FAILED);
        return false;
    }
    if (result == SEND_QUEUED)
        m_queuedNumber = message.Number();
    else
        TimeoutTimer.start();
    // The navigator answers a written block with its copy, so one is owed here just as for a
    // request.
    Owe(0, next->ID);
    return true;
}

void CNavigatorDataBuffer::Finish(uint8_t code)
{
    TimeoutTimer.stop();
    // Needs the mode as it was: an idle buffer asked nothing, and its Finish must not remove what
    // is owed.
    if (m_mode != DBM_IDLE)
        EndOwed();
    // A read marks the buffer as loaded only if it ran to its end and the data was not cleared on
    // the way; data cleared in between makes it not loaded, whatever the code.
    if (m_mode == DBM_READ && code == DC_DONE && !m_clearedDuringRead)
        m_loaded = 1;
    if (m_mode == DBM_READ && m_clearedDuringRead)
        m_loaded = 0;
    m_mode = DBM_IDLE;
    m_requestFlags = 0;
    m_pending.Clear();
    m_blockInFlight = -1;
    m_clearedDuringRead = false;
    // The callback may start the next exchange: this one is over first.
    Completion completion = std::move(m_completion);
    m_completion = {};
    m_blocksWanted = nullptr;
    m_sysInfoIds = nullptr;
    m_recordIds = nullptr;
    m_lastActivity = 0;
    m_retries = 0;
    if (completion)
        completion(code);
}

void CNavigatorDataBuffer::OnTimer()
{
    if (!m_requestFlags)
        m_mode = DBM_IDLE;
    if (m_mode == DBM_IDLE) {
        TimeoutTimer.stop();
        return;
    }
    // Its session ended before the end was told here: no repeat goes to the next navigator.
    if (SessionGone()) {
        if (m_mode == DBM_READ)
            EndCutRead();
        else
            Finish(m_mode == DBM_NAMES ? DC_FAILED : DC_SILENT);
        return;
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // it is 0x200, or 512.
    if (uint32_t(Now() - m_lastActivity) < m_timeout)
        return;
    if (m_retries == 0) {
        Finish(DC_SILENT);
        return;
    }
    // Kept aside because SendNextRequest sets the count back to 4; without putting the lower value
    // back, the repeats would never run out.
    const uint32_t retries = m_retries - 1;
    // A longer wait, such as the 7000 set by EV_WAITING_SENT, holds for the first attempt only;
    // repeats follow at 500.
    m_timeout = 500;
    m_lastActivity = Now();
    if (m_mode == DBM_READ || m_mode == DBM_NAMES) {
        if (SendNextRequest())
            m_retries = retries;
        else
            m_retries = retries;
        return;
    }
    m_retries = retries;
    if (m_requestFlags & (RQ_RECORDS_LOW | RQ_RECORDS_HIGH))
        return; // waiting for events 62 and 63
    if (m_blockInFlight < 0) {
        Finish(DC_DONE);
        return;
    }
    // Ask for the navigator's copy of the block in flight: the copy that
    // answers it tells a refusal.
    m_blockAskedAgain = true;
    CVorelMessageOutcome ask(11, Dword(uint32_t(m_blockInFlight)).constData(), 4);
    if (Send(ask, 0) == SEND_REFUSED)
        Finish(DC_FAILED);
    else
        Owe(0, uint32_t(m_blockInFlight));
}

void CNavigatorDataBuffer::OnDeviceMessage(CVorelMessage* message)
{
    if (!message)
        return;
    const uint8_t type = message->Type();
    // These types are the program's own events, not answers from the line, so the bench flag does
    // not keep them out.
    const bool event = type >= 53 && type <= 74;
    if (!event && message->BenchFlag())
        return;
    // Still queued when its navigator's session ended: not the one on the line.
    if (const TData* data = TData::Instance())
        if (message->Session() && !data->IsCurrentSession(message->Session()) && type != EV_NAVIGATOR_SESSION_ENDED)
            return;
    GuardHandler(message, [&] {
        switch (type) {
        case 2:
            // A new session: a write in progress is lost, and said so first;
            // a read is over.
            if (m_mode == DBM_WRITE)
                Finish(DC_SILENT);
            if (m_mode == DBM_READ)
                EndCutRead();
            Clear();
            if (AutoNames) {
                const TData* data = TData::Instance();
                if (data && data->EditParamsTree) {
                    // Stopping and starting again begins the delay anew, so several session starts
                    // in a row lead to one names load.
                    NamesTimer.stop();
                    NamesTimer.start();
                }
            }
            break;
        case 12:
            OnBlock(*message);
            break;
        case 16:
            OnSystemInfo(*message);
            break;
        case 20:
        case 29:
            OnRecords(*message);
            break;
        case 22:
        case 31:
            OnNames(*message);
            break;
        case EV_PORT_CLOSED:
        case EV_NAVIGATOR_SESSION_ENDED:
            // The running exchange is ended before the data is cleared, so its callback is told of
            // the loss first and the buffer is idle when Clear runs for the last time.
            if (m_mode == DBM_WRITE)
                Finish(DC_SILENT);
            if (m_mode == DBM_READ)
                EndCutRead();
            // What this navigator named is not the next one's, and a names
            // load it was answering is not finished by the next one.
            if (m_mode == DBM_NAMES)
                Finish(DC_FAILED);
            m_names.Clear();
            m_namesCursor = -1;
            Clear();
            break;
        case EV_MESSAGE_DELIVERED:
        case EV_MESSAGE_DROPPED:
            if (message->Data().size() >= 4)
                OnDelivery(type, message->FirstDword());
            break;
        case EV_WAITING_SENT:
            if (message->Data().size() >= 4) {
                // The low 16 bits hold the message number and the top byte tells of a longer wait:
                // 0x0100002A is message 42 with the timeout raised to 7000.
                const uint32_t value = message->FirstDword();
                if ((value & 0xFFFF) == m_queuedNumber) {
                    m_lastActivity = Now();
                    if (value >> 24)
                        m_timeout = 7000;
                    TimeoutTimer.start();
                }
            }
            break;
        case EV_WAITING_DROPPED:
            if (message->Data().size() >= 4 && (message->FirstDword() & 0xFFFF) == m_queuedNumber) {
                // No 16-bit number equals this value, so a second report for the same message
                // finds no match.
                m_queuedNumber = 0xFFFFFFFFu;
                // Worked out before Finish, which sets the mode to idle and would leave no trace
                // of which operation failed.
                const int op = m_mode == DBM_READ ? OP_PARAMS_LOAD : m_mode == DBM_WRITE ? OP_PARAMS_SAVE : OP_NAMES_LOAD;
                if (m_mode != DBM_IDLE)
                    if (TData* data = TData::Instance())
                        data->SetOperationState(op, OP_ACTION_FAILED);
                Finish(DC_FAILED);
            }
            break;
        default:
            break;
        }
    }, WhatUtf8);
}

void CNavigatorDataBuffer::OnBlock(const CVorelMessage& m)
{
    const uint32_t len = Length(m);
    // One byte of block number and one of kind come before the data. The upper limit keeps the
    // length within the 16-bit elementSize.
    if (len < 2 || len - 2 > MAX_BLOCK_BYTES)
        return;
    const unsigned char* d = Bytes(m);
    const uint32_t number = d[0];
    // Comes before the test of the mode, so that copies which arrive while the buffer is idle are
    // still taken off what is owed.
    if (AnswersEarlier(0, number))
        return;
    if (m_mode == DBM_READ) {
        // The first copy shows that request 11 was heard, so the timer does not repeat it; the
        // other blocks are still awaited through RQ_BLOCKS.
        m_requestFlags &= ~RQ_SENT_11;
        if (m_blocksWanted && (int(number) >= m_blocksWanted->bitCount || !m_blocksWanted->GetBit(int(number))))
            return;
    } else if (m_mode != DBM_WRITE) {
        return;
    }
    NAVIGATOR_DATA block;
    block.ID = number;
    block.place = 0;
    block.elementSize = uint16_t(len - 2);
    block.count = 1;
    block.kind = d[1];
    block.received = QByteArray(reinterpret_cast<const char*>(d + 2), int(len - 2));
    block.data = block.received;
    block.data.append('\0');

    if (m_mode == DBM_WRITE) {
        NAVIGATOR_DATA* old = FindData(0, number);
        // The changed bytes of a block wait to be written; storing another copy over them would
        // lose the user's edit.
        if (int32_t(number) != m_blockInFlight) {
            // Another block's copy confirms nothing and spares a changed block.
            if (!old || !old->changed)
                StoreBlock(block);
            return;
        }
        // The copy confirms the write when it holds the written bytes
        // wherever the write changed the navigator's last copy.
        bool confirmed = uint32_t(block.received.size()) == uint32_t(m_bytesInFlight.size());
        const QByteArray last = old ? old->received : QByteArray();
        for (int i = 0; confirmed && i < m_bytesInFlight.size(); ++i) {
            const bool changedHere = i >= last.size() || last[i] != m_bytesInFlight[i];
            if (changedHere && block.received[i] != m_bytesInFlight[i])
                confirmed = false;
        }
        if (!confirmed && old && !m_blockAskedAgain) {
            // Every buffer sees every copy: this one may answer another
            // tree's read sent before the write. Only the navigator's copy
            // asked after it tells a refusal.
            m_blockAskedAgain = true;
            m_lastActivity = Now();
            CVorelMessageOutcome ask(11, Dword(number).constData(), 4);
            if (Send(ask, 0) == SEND_REFUSED)
                Finish(DC_FAILED);
            else
                Owe(0, number);
            return;
        }
        if (confirmed || !old) {
            StoreBlock(block);
        } else {
            // Refused: the bytes sent stay, still changed; the navigator's
            // copy is what it now holds.
            old->received = block.received;
        }
        // The next block goes out before the progress is told. When none is left the flag is
        // cleared, and the write ends below, after the callback has heard of this block.
        if (!SendNextParam())
            m_requestFlags &= ~RQ_BLOCKS;
        if (m_completion)
            m_completion(DC_BLOCK);
        if (!m_requestFlags && m_mode == DBM_WRITE)
            Finish(DC_DONE);
        return;
    }

    StoreBlock(block);
    m_readAnswered = true;
    if (m_blocksWanted) {
        if (int(number) < m_blocksWanted->bitCount && m_blocksWanted->GetBit(int(number))) {
            m_loaded = 1;
            m_blocksWanted->SetBit(int(number), false);
        }
        // The bits are cleared as blocks arrive, so a search from 0 that finds no set bit means
        // the last wanted block is in.
        const int left = m_blocksWanted->Find(0, true);
        if (left < 0 || left >= m_blocksWanted->bitCount)
            m_requestFlags &= ~RQ_BLOCKS;
    }
    Answered(DC_BLOCK);
}

void CNavigatorDataBuffer::OnSystemInfo(const CVorelMessage& m)
{
    const uint32_t len = Length(m);
    if (len < 4 || len > MAX_BLOCK_BYTES)
        return;
    // The first four bytes are the item's ID, and they also stay part of the stored data.
    const uint32_t id = Get32(Bytes(m));
    // AnswersEarlier stands first on purpose: in the other order an answer outside a read would
    // not be booked.
    if (AnswersEarlier(1, id) || m_mode != DBM_READ)
        return;
    m_requestFlags &= ~RQ_SENT_15;
    int at = -1;
    if (m_sysInfoIds) {
        for (int i = 0; i < m_sysInfoIds->count; ++i)
            if (m_sysInfoIds->data[i] == id) {
                at = i;
                break;
            }
        if (at < 0)
            return;
    }
    NAVIGATOR_DATA block;
    block.ID = id;
    block.place = 1;
    block.elementSize = uint16_t(len);
    block.count = 1;
    block.data = m.Data();
    block.data.append('\0');
    StoreBlock(block);
    m_loaded = 1;
    m_readAnswered = true;
    if (m_sysInfoIds) {
        // The ID may be listed more than once; one answer serves all its entries. Going downwards
        // keeps the remaining indexes valid.
        for (int i = m_sysInfoIds->count - 1; i >= 0; --i)
            if (m_sysInfoIds->data[i] == id)
                m_sysInfoIds->Delete(i);
        if (m_sysInfoIds->count == 0)
            m_requestFlags &= ~RQ_SYSINFO;
        Answered(DC_SYSINFO);
    }
}

// Keeps the order of a read step: next request, progress, end. The mode is tested last because the
// request or the callback may already have ended the read.
void CNavigatorDataBuffer::Answered(uint8_t progress)
{
    if (m_requestFlags)
        SendNextRequest();
    if (m_completion)
        m_completion(progress);
    if (!m_requestFlags && m_mode == DBM_READ)
        Finish(DC_DONE);
}

void CNavigatorDataBuffer::OnRecords(const CVorelMessage& m)
{
    const uint8_t type = m.Type();
    const uint32_t len = Length(m);
    // An answer that parses both ways keeps a layout that an unambiguous
    // answer has shown; the 7-byte preference is only for an unknown one.
    const uint8_t layouts = ParamRecordLayouts(Bytes(m), len);
    // The two headers differ in length, so an answer may fit one layout, both or neither. If both
    // fit and short is known, short stays; if nothing is known, long is taken; if only one fits,
    // that one is used even against the known one. 0 means that neither fits.
    const uint8_t layout = layouts != (PRL_SHORT | PRL_LONG) || m_versionNewParams == PRL_NONE
        ? ((layouts & PRL_LONG) ? uint8_t(PRL_LONG) : layouts)
        : m_versionNewParams;
    // Records owed to an earlier exchange's request are not this one's.
    QSet<int> earlier;
    int records = 0;
    if (layout) {
        // Books each record of the answer once and remembers the positions, not the IDs, of those
        // owed to earlier requests: the same ID may come twice, once for the earlier request and
        // once for this one.
        for (ParamRecordCursor c(Bytes(m), len, layout == PRL_LONG); c.remaining && c.Fits(); c.Next(), ++records)
            if (AnswersEarlier(2, ParamRecord::Id(c)))
                earlier.insert(records);
        // The whole answer belongs to the past, so the request in flight stays unanswered and may
        // be repeated.
        if (records > 0 && earlier.size() == records)
            return;
    }
    if (m_mode != DBM_READ && m_mode != DBM_NAMES) {
        // Nothing marks an answer's last part: the parts after the one that
        // ended a names load, or another read's records, come now and still
        // belong in the names list once it holds names.
        if (layout && m_names.count > 0)
            StoreNameLayouts(Bytes(m), len, layout);
        return;
    }
    // Kept beyond this read, because SendNextParam takes the header size for its records from it.
    m_versionNewParams = layout;
    if (!m_versionNewParams)
        return;
    const bool mode1 = m_mode == DBM_READ;
    // The protocol tags no answer: records that come while another request
    // of the names load is in flight (another window's read of one record,
    // a further part of an answer already taken) bring their layouts, but
    // answer nothing of this load.
    if (!mode1 && NamesRequest(m_requestFlags) != (type == 20 ? 19 : 28)) {
        StoreNameLayouts(Bytes(m), len, m_versionNewParams);
        return;
    }
    if (mode1) {
        ParamRecordCursor c(Bytes(m), len, m_versionNewParams == PRL_LONG);
        // Walks the records in the same order as above, so "at" matches the positions noted in
        // "earlier".
        for (int at = 0; c.remaining && c.Fits(); ++at) {
            if (earlier.contains(at)) {
                c.Next();
                continue;
            }
            const uint16_t id = ParamRecord::Id(c);
            bool wanted = true;
            if (m_recordIds)
                wanted = TakeRecordId(*m_recordIds, id);
            if (wanted) {
                NAVIGATOR_DATA block;
                block.ID = id;
                block.group = ParamRecord::Group(c);
                block.place = 2;
                block.elementSize = ParamRecord::ElementSize(c);
                block.count = ParamRecord::Count(c);
                block.kind = ParamRecord::Kind(c);
                block.data = QByteArray(reinterpret_cast<const char*>(ParamRecord::Data(c)), int(block.DataLength()));
                block.data.append('\0');
                StoreBlock(block);
                m_loaded = 1;
                m_readAnswered = true;
                // With no list of IDs, the first record taken settles both ranges, as there is
                // nothing to tell which ones are still to come.
                if (!m_recordIds)
                    m_requestFlags &= ~(RQ_RECORDS_LOW | RQ_RECORDS_HIGH);
            }
            c.Next();
        }
    } else {
        StoreNameLayouts(Bytes(m), len, m_versionNewParams);
    }
    m_requestFlags &= type == 20 ? ~RQ_SENT_19 : ~RQ_SENT_28;
    // Records are still wanted: this goes on to the other range or kind if its request is
    // unanswered, and otherwise waits for more parts of the answer.
    if (mode1 && m_recordIds && m_recordIds->count > 0) {
        SendNextRequest();
    } else {
        // In a read both ranges are done once the wanted list is empty. In a names load each
        // answer settles only its own range, type 20 the low and 29 the high.
        if (mode1 || type == 20)
            m_requestFlags &= ~RQ_RECORDS_LOW;
        if (mode1 || type == 29)
            m_requestFlags &= ~RQ_RECORDS_HIGH;
        if (m_requestFlags)
            SendNextRequest();
    }
    if (m_completion)
        m_completion(DC_RECORDS);
    // The callback may have ended the exchange, so the mode is tested again.
    if (!m_requestFlags && m_mode != DBM_IDLE)
        Finish(DC_DONE);
}

void CNavigatorDataBuffer::OnNames(const CVorelMessage& m)
{
    StoreNames(Bytes(m), Length(m));
    // Names are kept whenever they come; only the awaited answer moves a
    // names load on.
    if (m_mode != DBM_NAMES || NamesRequest(m_requestFlags) != (m.Type() == 22 ? 21 : 30))
        return;
    // Takes off the request and the want together, so the load goes on to the next request in its
    // order: 30 after 21, then 19 and 28.
    m_requestFlags &= m.Type() == 22 ? ~(RQ_SENT_21 | RQ_NAMES_LOW) : ~(RQ_SENT_30 | RQ_NAMES_HIGH);
    if (!m_requestFlags)
        Finish(DC_DONE);
    else
        SendNextRequest();
}

void CNavigatorDataBuffer::OnDelivery(uint8_t event, uint32_t number)
{
    if (m_mode != DBM_WRITE || !(m_requestFlags & (RQ_RECORDS_LOW | RQ_RECORDS_HIGH)))
        return;
    int at = -1;
    for (int i = 0; i < m_pending.count; ++i)
        if (m_pending.data[i] == uint16_t(number)) {
            // An event for a message that is not in the list takes nothing off; while others are
            // pending it has no effect.
            at = i;
            break;
        }
    if (at >= 0) {
        // One lost message ends the whole write; the records keep their changed marks and go out
        // again with the next save.
        if (event == EV_MESSAGE_DROPPED) {
            Finish(DC_SILENT);
            return;
        }
        m_pending.Delete(at);
    }
    if (m_pending.count > 0)
        return;
    m_requestFlags &= ~(RQ_RECORDS_LOW | RQ_RECORDS_HIGH);
    // A record changed again since it went out still holds bytes to write.
    for (NAVIGATOR_DATA& b : m_blocks) {
        if (b.place != 2)
            continue;
        const auto sent = m_recordsSent.constFind(b.ID);
        // Compares only the length sent, as the stored data may have a zero byte after it. If 01
        // 02 went out and the record now holds 01 03, it stays changed and the next save writes
        // it.
        if (sent != m_recordsSent.constEnd() && b.data.left(int(sent->size())) == *sent)
            b.changed = 0;
    }
    if (!m_requestFlags) {
        Finish(DC_DONE);
        return;
    }
    // The records are through, so the blocks begin. If none can be sent, the flag is cleared and
    // the write ends below, unless a refused send has already ended it.
    if (!SendNextParam())
        m_requestFlags &= ~RQ_BLOCKS;
    if (!m_requestFlags && m_mode == DBM_WRITE)
        Finish(DC_DONE);
}
