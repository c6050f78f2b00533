// Receive path: bytes from the line become packets, parts and messages
// (binary mode) or reply lines of the programming dialogue (text mode).

#include "link/DataM.h"
#include "link/BaudSearch.h"
#include "link/DataReports.h"
#include "link/LineSignals.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"
#include "platform/SerialLine.h"
#include "platform/TextCodec.h"

#include <utility>

namespace {

uint32_t Now()
{
    return kestrin::Clock::current().tickCount();
}

// Both formats keep the data length at offset 10.
size_t PacketLength(const uint8_t* packet)
{
    const size_t n = size_t(packet[10]) | size_t(packet[11]) << 8;
    return 14 + AlignTo8(n);
}

} // namespace

void TData::ResetReceiveCounters()
{
    GoodPackets = GoodBytes = SkippedBytes = 0;
    CrcErrors = FormatErrors = TypeErrors = AddressErrors = 0;
    NoPrefixErrors = ShortErrors = TooLongErrors = 0;
}

uint32_t& TData::ErrorCounter(int result)
{
    switch (result) {
    case VOREL_SHORT: return ShortErrors;
    case VOREL_CRC: return CrcErrors;
    case VOREL_FORMAT: return FormatErrors;
    case VOREL_TYPE: return TypeErrors;
    case VOREL_ADDRESS: return AddressErrors;
    case VOREL_TOO_LONG: return TooLongErrors;
    default: return NoPrefixErrors;
    }
}

void TData::PortRxChar()
{
    // A box opened below us runs a nested event loop that would call us
    // again mid-parse; the bytes wait in the port and are read after.
    if (m_receiving) {
        m_receiveAgain = true;
        return;
    }
    // What answers a line-signal sequence is read once it is through.
    if (LineSignals().Running())
        return;
    m_receiving = true;
    do {
        m_receiveAgain = false;
        if (!IsPortOpen())
            break;
        const qint64 waiting = m_port->bytesAvailable();
        if (waiting <= 0)
            break;
        const QByteArray bytes = m_port->read(waiting + 255);
        if (bytes.isEmpty()) {
            ShowStatus(VorelText(433, "Impossible to read data from port:") + QLatin1Char('\n')
                       + m_port->errorString());
            LineFailed();
            break;
        }
        InputBuffer.append(bytes);
        m_inputTime = kestrin::Clock::current().tickCount();
        ReceiveAll();
    } while (m_receiveAgain || (IsPortOpen() && m_port->bytesAvailable() > 0));
    m_receiving = false;
}

void TData::ReceiveAll()
{
    if (LinkMode == LINK_BINARY)
        ReceiveVorelMessages();
    else if (LinkMode == LINK_TEXT)
        ReceiveMessagesAsAT();
}

void TData::AddGarbage(const char* bytes, qsizetype count)
{
    if (GarbageBytes.isEmpty())
        GarbageTime = Now();
    GarbageBytes.append(bytes, count);
}

bool TData::ReceiveVorelMessages()
{
    ++m_eventHold;
    const bool consumedAll = ReceivePass();
    --m_eventHold;
    return consumedAll;
}

bool TData::ReceivePass()
{
    CVorelChannelPool& pool = CVorelChannelPool::Global();
    CVorelMessageOld oldParser(pool);
    CVorelMessageNew newParser(pool);
    // Consumed bytes are cut from the front once at the end. The pass reads
    // its own reference to the bytes: whatever it calls may empty the buffer.
    QByteArray input = InputBuffer;
    const bool headWaited = std::exchange(m_headWaiting, false);
    const auto* base = reinterpret_cast<const uint8_t*>(input.constData());
    const qsizetype size = input.size();
    qsizetype pos = 0;
    bool consumedAll = true;
    while (pos < size) {
        // Both prefixes in one scan that stops at the first: a format not in
        // use is not searched to the end of the bytes at every packet.
        bool newer = true;
        const qsizetype skip = qsizetype(FindVorelPrefix(base + pos, size_t(size - pos), &newer));
        if (skip > 0) {
            SkippedBytes += uint32_t(skip);
            AddGarbage(input.constData() + pos, skip);
            pos += skip;
            if (SkippedBytes > 256)
                RaiseEvent(EV_LINK_ERROR, 2, false);
            if (LastParseResult == VOREL_OK || LastParseResult == VOREL_SHORT)
                LastParseResult = VOREL_NO_PREFIX;
        }
        if (pos >= size) {
            consumedAll = false;
            break;
        }
        CVorelMessageLow& parser = newer ? static_cast<CVorelMessageLow&>(newParser) : oldParser;
        const uint8_t* packet = base + pos;
        // The packet that makes a channel alive is delivered before what
        // waited for one goes out.
        struct WaitingHold {
            TData& data;
            explicit WaitingHold(TData& d) : data(d) { data.m_waitingHeld = true; }
            ~WaitingHold() { data.ReleaseHeldWaiting(); }
        } hold(*this);
        const int result = parser.Parse(packet, size_t(size - pos));
        if (result != VOREL_SHORT)
            FlushGarbage();
        if (result == VOREL_OK) {
            if (AutoBaudTimer.isActive()) {
                AutoBaudTimer.stop();
                RaiseEvent(EV_CHANNEL_STATE, 0, false);
                CheckWaitingMessages(WAIT_LINK_READY);
            }
            m_baudSearch->NoteRateHeard();
            const size_t length = PacketLength(packet);
            ++GoodPackets;
            GoodBytes += uint32_t(length);
            pos += qsizetype(length);
            DeliverPart(parser);
        } else if (result == VOREL_SHORT
                   && (m_inputStale || CannotBeComing(packet, size_t(size - pos), pos == 0 && headWaited))) {
            // Nothing more came, or not what it claims: this packet cannot
            // complete. It goes as one too short, and the bytes behind its
            // prefix are searched again.
            bool unused = true;
            const qsizetype next = pos + 1 + qsizetype(FindVorelPrefix(packet + 1, size_t(size - pos - 1), &unused));
            FlushGarbage();
            AddGarbage(input.constData() + pos, next - pos);
            SkippedBytes += uint32_t(next - pos);
            ++ShortErrors;
            LastParseResult = VOREL_SHORT;
            FlushGarbage();
            RaiseEvent(EV_LINK_ERROR, 2, false);
            pos = next;
        } else if (result == VOREL_SHORT) {
            // The rest is awaited from when this packet became the first.
            if (pos != 0 || !headWaited)
                m_headWaitSince = Now();
            m_headWaiting = true;
            consumedAll = false;
            break;
        } else {
            BadPacket(result);
            AddGarbage(input.constData() + pos, 1);
            ++pos;
        }
        // The link was closed meanwhile: its bytes have gone with it.
        if (InputBuffer.constData() != input.constData()) {
            m_headWaiting = false;
            return false;
        }
    }
    if (InputBuffer.constData() != input.constData()) {
        m_headWaiting = false;
        return false;
    }
    // Unshared again, so that the cut copies nothing.
    input = QByteArray();
    const bool rest = pos < size;
    InputBuffer.remove(0, pos);
    return consumedAll && !rest;
}

bool TData::CannotBeComing(const uint8_t* packet, size_t available, bool waited) const
{
    // Its bytes have not come in the time the line needs for them at its
    // rate. A packet's data may hold anything, whole packets too: only the
    // time tells a damaged length from a long packet still arriving. Before
    // its length is here there is nothing to judge.
    if (!waited || available < 12)
        return false;
    const qint32 rate = m_port && m_port->baudRate() > 0 ? m_port->baudRate() : 9600;
    const uint64_t needMs = uint64_t(PacketLength(packet)) * 10 * 1000 / uint64_t(rate) + 1;
    return uint64_t(Now() - m_headWaitSince) > needMs + StaleInputMs;
}

void TData::BadPacket(int result)
{
    if (result < VOREL_CRC || result > VOREL_NO_PREFIX) {
        VorelInternalError(QStringLiteral("%1 result=%2").arg(QStringLiteral("TData::ReceiveVorelMessages")).arg(result));
        result = VOREL_FORMAT;
    }
    ++SkippedBytes;
    if (LastParseResult == VOREL_OK || LastParseResult == VOREL_SHORT || LastParseResult == VOREL_NO_PREFIX)
        LastParseResult = uint8_t(result);
    ++ErrorCounter(result);
    if (AddressErrors > 1 || CrcErrors + FormatErrors + TypeErrors + TooLongErrors + NoPrefixErrors > 0)
        RaiseEvent(EV_LINK_ERROR, 2, false);
}

void TData::DeliverPart(CVorelMessageLow& parser)
{
    auto* message = dynamic_cast<CVorelMessageIncome*>(parser.CurrentMessage());
    if (!message)
        return;
    CVorelChannel* channel = message->Channel();
    switch (message->LoadPart(&parser)) {
    case 0: {
        // Out of the channel first: nothing the writer or a box does can free it.
        const std::unique_ptr<CVorelMessageIncome> complete = channel ? channel->TakeIncome(message) : nullptr;
        // The types of the link's own events: a peer's message of one of them
        // would end waits and report results the link never saw.
        if (IsLinkEventType(message->Type())) {
            ++TypeErrors;
            LogGarbage(QByteArray(1, char(message->Type())) + message->Data(), CVorelMessage::ResultText(VOREL_TYPE));
            RaiseEvent(EV_LINK_ERROR, 2, false);
            break;
        }
        // A start message opens a new session: whatever restarted there may
        // be another navigator.
        if (message->Type() == 2 && !message->BenchFlag())
            EndNavigatorSession(channel ? channel->Address() : 0);
        // Heard on a line that failed: the reconnection ends this session too.
        m_failureEndedSession = false;
        LogSystemMessage(*message, m_systemServices);
        PostMessageToMainThread(*message);
        break;
    }
    case 2:
        LogGarbage(parser.PartData(), VorelText(407, "message can't be received"));
        break;
    case 4:
        // Heard and acknowledged before, in other part sizes.
        if (channel)
            channel->DeleteIncome(message);
        break;
    case 3:
        if (m_garbageObserver) {
            const QString line = QStringLiteral("%1 ID=%2, Pipe=%3, Type=%4, From=0x%5\r\n%6\r\n%7")
                                     .arg(VorelText(408, "Packet deleting:"))
                                     .arg(message->Number())
                                     .arg(message->Format())
                                     .arg(message->Type())
                                     .arg(QString::number(channel ? channel->Address() : 0, 16).toUpper(),
                                          message->ToText(), VorelText(409, "Invalid packet format"));
            m_garbageObserver(line);
        }
        if (channel)
            channel->DeleteIncome(message);
        break;
    default:
        break;
    }
}

void TData::FlushGarbage()
{
    if (!GarbageBytes.isEmpty()) {
        LogGarbage(GarbageBytes, CVorelMessage::ResultText(LastParseResult));
        GarbageBytes.clear();
    }
    LastParseResult = VOREL_OK;
}

void TData::LogGarbage(const QByteArray& bytes, const QString& reason)
{
    // The garbage log keeps no file: only build the line when someone reads it.
    if (bytes.isEmpty() || !m_garbageObserver)
        return;
    QString hex;
    hex.reserve(bytes.size() * 3);
    QByteArray printable = bytes;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i)
            hex += QLatin1Char(' ');
        hex += QStringLiteral("%1").arg(uint8_t(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
        if (uint8_t(printable[i]) < 0x20)
            printable[i] = '.';
    }
    m_garbageObserver(QStringLiteral("%1\r\n%2\r\n%3").arg(hex, kestrin::fromCp1251(printable), reason));
}

bool TData::ReceiveMessagesAsAT()
{
    m_contextEPROM.lastReceiveTime = Now();
    while (!InputBuffer.isEmpty()) {
        QByteArray line;
        if (m_contextEPROM.expectedLength != 0) {
            const qsizetype want = qsizetype(m_contextEPROM.expectedLength);
            if (InputBuffer.size() < want)
                return false;
            line = InputBuffer.left(want);
            InputBuffer.remove(0, want);
            m_contextEPROM.expectedLength = 0;
        } else {
            const qsizetype end = InputBuffer.indexOf("\r\n");
            if (end < 0)
                return false;
            line = InputBuffer.left(end);
            InputBuffer.remove(0, end + 2);
        }
        ReceiveATCommand(line);
    }
    return true;
}
