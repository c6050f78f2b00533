/*
 * Holds the messages of the link: their type and bytes, checked typed views and display text, and
 * the way they are cut into parts and put together again. An outgoing message takes its number
 * from one counter shared by the whole run; Send() has the channel's parser build and write each
 * part, then hands the message to the channel, and AckPart() marks what the peer has taken. An
 * incoming message gets its parts through LoadPart(), right after the parser's Parse(), and
 * becomes readable when Join() has set its type and data. Messages refer to their channel weakly,
 * so it can vanish under them.
 */
#include "link/Vorelmessagec.h"

#include "link/VorelChannel.h"
#include "link/VorelPacket.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>

// TypedData pointers lie directly over the message bytes, so a padding byte in one of these
// structs would shift the fields behind it.
static_assert(sizeof(VOREL_DATA1) == 8);
static_assert(sizeof(VOREL_DATA5) == 4);
static_assert(sizeof(VOREL_DATA6) == 35);
static_assert(sizeof(VOREL_DATA7) == 28);
static_assert(sizeof(VOREL_DATA8) == 80);
static_assert(sizeof(VOREL_DATA9) == 11);
static_assert(sizeof(VOREL_DATA10) == 16);
static_assert(sizeof(VOREL_DATA14) == 20);
static_assert(sizeof(VOREL_DATA24) == 6);

namespace {

constexpr uint8_t TYPE_TEXT = 4;
constexpr uint8_t TYPE_RAW = 40;

// Handed out by reference so that AssignId() can step it and SetNextNumber() can replace it. After
// 65535 it goes on at 0.
uint16_t& NumberCounter()
{
    // Differs from one run to the next, so a peer does not take a new run's
    // first messages for repeats of the last run's.
    static uint16_t counter = uint16_t(QDateTime::currentSecsSinceEpoch() & 0xFFFF);
    return counter;
}

// A whole run shares one pair of brackets: the bytes 0D 0A give <0x0D0A>.
QString ControlRun(const uint8_t* p, size_t n)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out = QStringLiteral("<0x");
    for (size_t i = 0; i < n; ++i) {
        out += QChar(hex[p[i] >> 4]);
        out += QChar(hex[p[i] & 15]);
    }
    out += QChar('>');
    return out;
}

} // namespace

// ---------------------------------------------------------------- CVorelMessage

CVorelMessage::CVorelMessage() = default;

CVorelMessage::CVorelMessage(uint8_t type, uint32_t value) : m_type(type)
{
    // Low byte first whatever the machine: 0x01020304 is stored as 04 03 02 01, and FirstDword()
    // reads it back in that order.
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    m_data = QByteArray(bytes, 4);
}

CVorelMessage::CVorelMessage(uint8_t type, const void* bytes, size_t length) : m_type(type)
{
    if (bytes && length)
        m_data = QByteArray(static_cast<const char*>(bytes), qsizetype(length));
}

CVorelMessage::~CVorelMessage() = default;

void CVorelMessage::Clear()
{
    m_type = 0;
    m_bench = 0;
}

size_t CVorelMessage::DataLength() const
{
    const size_t n = size_t(m_data.size());
    // The length as it travels, in all parts together. Text and raw messages are known by their
    // format field and need no type byte; type 12 with 10 data bytes counts 11.
    return (m_type == TYPE_TEXT || m_type == TYPE_RAW) ? n : n + 1;
}

const uint8_t* CVorelMessage::DataPtr() const
{
    // QByteArray keeps a terminating zero even when empty.
    return reinterpret_cast<const uint8_t*>(m_data.constData());
}

uint32_t CVorelMessage::FirstDword() const
{
    uint32_t v = 0;
    const uint8_t* p = DataPtr();
    // Missing high bytes count as zero, so AB CD alone gives 0x0000CDAB.
    const size_t n = std::min<size_t>(4, size_t(m_data.size()));
    for (size_t i = 0; i < n; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

QString CVorelMessage::ToText() const
{
    const uint8_t* p = DataPtr();
    size_t begin = 0;
    size_t end = size_t(m_data.size());
    const bool line = m_type == 3 || m_type == TYPE_TEXT;
    // Type 3 has one byte ahead of its text, which is not shown; min keeps an empty message in
    // range.
    if (m_type == 3)
        begin = std::min<size_t>(1, end);
    if (line) {
        // A line ends at its first CR LF, and what follows is left out: type 4 with "Hi", CR LF,
        // "rest" shows "Hi". Other types are shown whole.
        for (size_t i = begin; i + 1 < end; ++i) {
            if (p[i] == '\r' && p[i + 1] == '\n') {
                end = i;
                break;
            }
        }
    }
    // A line's closing control bytes are not shown.
    while (line && end > begin && p[end - 1] < 0x20)
        --end;
    return ControlMarkedText(QByteArrayView(p + begin, qsizetype(end - begin)));
}

QString ControlMarkedText(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t end = size_t(bytes.size());
    QString out;
    size_t i = 0;
    while (i < end) {
        // Each round takes the longest run of one kind, at least one byte, so the loop must end.
        // Windows-1251 has one byte per character, so a cut between runs never splits one.
        const bool control = p[i] < 0x20;
        size_t j = i;
        while (j < end && (p[j] < 0x20) == control)
            ++j;
        out += control ? ControlRun(p + i, j - i) : kestrin::fromCp1251(QByteArrayView(p + i, qsizetype(j - i)));
        i = j;
    }
    return out;
}

// Lengths without the type byte. Zero means that the type has no minimum here, not that its data
// must be empty.
size_t CVorelMessage::MinDataLength(uint8_t type)
{
    switch (type) {
    case 1: case 2: return 8;
    case 3: case 11: return 1;
    case 5: case 15: case 17: return 4;
    case 6: return 35;
    case 7: return 28;
    case 8: return 80;
    case 9: return 11;
    case 10: return 16;
    case 12: case 22: case 31: return 3;
    case 13: return 12;
    case 14: return 20;
    case 16: return 61;
    case 18: return 5;
    case 19: case 21: case 28: case 30: return 2;
    case 20: case 29: case 240: return 6;
    default: return 0;
    }
}

// The codes are those of VorelParseResult and must stay in step with it. The small numbers
// LoadPart() returns have other meanings.
QString CVorelMessage::ResultText(int code)
{
    switch (code) {
    case 0: return VorelText(608, "Ok");
    case 1: return VorelText(609, "packet too short");
    case 2: return VorelText(610, "invalid packet check sum");
    case 3: return VorelText(611, "unknown packet format");
    case 4: return VorelText(612, "unknown packet type");
    case 5: return VorelText(613, "incorrect recepient address");
    case 6: return VorelText(614, "packet too long for channel");
    case 7: return VorelText(615, "packet begin not found");
    default: return VorelText(616, "unnamed packet check result");
    }
}

// A wrong type or short data is reported and gives null, so callers of TypedData have to test the
// pointer.
const uint8_t* CVorelMessage::Typed(uint8_t wanted) const
{
    if (m_type != wanted) {
        VorelInternalError(QString::asprintf("Data type in buffer is %d, needed %d", m_type, wanted));
        return nullptr;
    }
    // A locally made message may be shorter than its layout.
    const size_t need = MinDataLength(wanted);
    if (size_t(m_data.size()) < need) {
        VorelInternalError(QString::asprintf("Data length in buffer is %d, needed %d",
                                             int(m_data.size()), int(need)));
        return nullptr;
    }
    return DataPtr();
}

// The result points into m_data and is valid only until the data changes.
#define VOREL_TYPED(n, T) \
    const T* CVorelMessage::TypedData##n() const { return reinterpret_cast<const T*>(Typed(n)); }
VOREL_TYPED(1, VOREL_DATA1)
VOREL_TYPED(2, VOREL_DATA2)
VOREL_TYPED(3, VOREL_DATA3)
VOREL_TYPED(5, VOREL_DATA5)
VOREL_TYPED(6, VOREL_DATA6)
VOREL_TYPED(7, VOREL_DATA7)
VOREL_TYPED(8, VOREL_DATA8)
VOREL_TYPED(9, VOREL_DATA9)
VOREL_TYPED(10, VOREL_DATA10)
VOREL_TYPED(12, VOREL_DATA12)
VOREL_TYPED(13, uint8_t)
VOREL_TYPED(14, VOREL_DATA14)
VOREL_TYPED(16, VOREL_DATA16)
VOREL_TYPED(18, VOREL_DATA18)
VOREL_TYPED(24, VOREL_DATA24)
VOREL_TYPED(27, uint8_t)
VOREL_TYPED(240, uint8_t)
#undef VOREL_TYPED

// -------------------------------------------------------- CVorelMessageExternal

CVorelMessageExternal::CVorelMessageExternal() { Init(); }
CVorelMessageExternal::CVorelMessageExternal(uint8_t type, uint32_t value) : CVorelMessage(type, value) { Init(); }
CVorelMessageExternal::CVorelMessageExternal(uint8_t type, const void* bytes, size_t length)
    : CVorelMessage(type, bytes, length)
{
    Init();
}
CVorelMessageExternal::~CVorelMessageExternal() = default;

void CVorelMessageExternal::Init()
{
    m_channel.reset();
    m_number = 0;
    Stamp();
}

// Marks the last progress: a completed send, a newly acknowledged part or a received one.
void CVorelMessageExternal::Stamp() { m_time = kestrin::Clock::current().tickCount(); }

void CVorelMessageExternal::SetChannel(CVorelChannel* channel)
{
    if (channel) {
        // A weak reference, so a message never keeps its channel alive; whoever calls Channel()
        // later must expect null. The bench mark is a copy and outlasts the channel.
        m_channel = channel->weak_from_this();
        m_bench = channel->IsBench() ? 1 : 0;
    } else {
        m_channel.reset();
        m_bench = 0;
    }
}

// Refuses, with the same code the incoming message uses for a part it cannot take.
int CVorelMessageExternal::LoadPart(CVorelMessageLow*) { return 2; }

// --------------------------------------------------------- CVorelMessageOutcome

CVorelMessageOutcome::CVorelMessageOutcome() { AssignId(); }
CVorelMessageOutcome::CVorelMessageOutcome(uint8_t type, uint32_t value) : CVorelMessageExternal(type, value) { AssignId(); }
CVorelMessageOutcome::CVorelMessageOutcome(uint8_t type, const void* bytes, size_t length)
    : CVorelMessageExternal(type, bytes, length)
{
    AssignId();
}

CVorelMessageOutcome::CVorelMessageOutcome(uint8_t first, uint8_t second, const void* bytes, size_t length)
    : CVorelMessageExternal(12, nullptr, 0)
{
    // Both leading bytes become part of the data: first 1, second 2 and three more bytes make five
    // data bytes of type 12.
    m_data.reserve(qsizetype(length + 2));
    m_data.append(char(first));
    m_data.append(char(second));
    if (bytes && length)
        m_data.append(static_cast<const char*>(bytes), qsizetype(length));
    AssignId();
}

CVorelMessageOutcome::CVorelMessageOutcome(const QString& text, uint32_t pipe)
{
    if (pipe == 0xFFFF) {
        m_type = TYPE_TEXT;
        // The line end is added here, so callers pass the text without it; ToText() hides it
        // again.
        m_data = kestrin::toCp1251(text) + QByteArrayLiteral("\r\n");
    } else {
        // With another pipe the message stays without data, yet still uses up a number.
        VorelInternalError(VorelText(620, "This pipe was deleted!"));
    }
    AssignId();
}

CVorelMessageOutcome::~CVorelMessageOutcome() = default;

uint16_t CVorelMessageOutcome::NextNumber() { return NumberCounter(); }
void CVorelMessageOutcome::SetNextNumber(uint16_t number) { NumberCounter() = number; }

void CVorelMessageOutcome::AssignId()
{
    m_number = NumberCounter()++;
    m_ackRequest = 0;
    m_partCount = 0;
    m_acked.clear();
}

uint8_t CVorelMessageOutcome::Format() const
{
    if (m_type == TYPE_TEXT)
        return 1;
    if (m_type == TYPE_RAW)
        return 3;
    // These types travel as a lead byte of type - 41, so 42 to 50 become 1 to 9, the range Join()
    // turns back.
    if (m_type >= 42 && m_type <= 50)
        return 4;
    return 0;
}

bool CVorelMessageOutcome::NeedsAck() const
{
    // These types ask for an acknowledgement whatever the caller of Send() chose.
    switch (m_type) {
    case 4: case 12: case 19: case 20: case 21: case 28: case 29: case 30:
        return true;
    default:
        return m_ackRequest != 0;
    }
}

void CVorelMessageOutcome::ExpectAck(int part)
{
    if (part < 0 || part >= CVorelMessageIncome::MaxParts)
        return;
    if (m_partCount < part + 1) {
        m_partCount = uint8_t(part + 1);
        // Marks already set are kept when the list grows, so making a part again does not make an
        // acknowledged one awaited.
        m_acked.resize(m_partCount, false);
    }
}

void CVorelMessageOutcome::AckPart(int part)
{
    // The last-part bit may still be set: 0x82 means part 2.
    part &= 0x7F;
    // Only a part still awaited shows the peer is taking the message: an
    // acknowledgement of one never sent or already taken must not keep it
    // from its repeats and its end.
    if (part >= int(m_acked.size()) || m_acked[size_t(part)])
        return;
    m_acked[size_t(part)] = true;
    Stamp();
}

bool CVorelMessageOutcome::IsPartAcked(int part) const
{
    return part >= 0 && part < int(m_acked.size()) && m_acked[size_t(part)];
}

int CVorelMessageOutcome::FirstUnackedPart(int first) const
{
    // To walk all gaps, call again with the result plus one. A message that asked for no
    // acknowledgement has a part count of 0 and gives -1 at once.
    for (int i = std::max(first, 0); i < m_partCount; ++i)
        if (!IsPartAcked(i))
            return i;
    return -1;
}

bool CVorelMessageOutcome::Send(uint32_t pipe, bool ackRequest)
{
    CVorelChannel* channel = Channel();
    if (!channel || !channel->Pool().IsLinkReady() || DataLength() > channel->MaxMessageSize())
        return false;
    // Set before the loop, because SetMessagePart() asks NeedsAck() for every part. The old part
    // marks go too, so a message sent again starts with nothing acknowledged.
    m_ackRequest = ackRequest ? 1 : 0;
    m_partCount = 0;
    m_acked.clear();
    CVorelMessageLow* parser = channel->Parser();
    int k = 0;
    // The parser ends the loop by refusing the part after the last: 151 bytes in parts of 100 give
    // parts 0 and 1, and part 2 would start at 200.
    for (; parser->SetMessagePart(*this, k); ++k) {
        const QByteArray packet = parser->Build();
        // An empty packet would be a message reported sent that never left.
        if (packet.isEmpty() || !channel->Pool().WriteRaw(packet, pipe))
            return false;
    }
    // Data that the channel's format cannot carry at all.
    if (k == 0 && DataLength() > 0)
        return false;
    m_acked.assign(m_partCount, false);
    Stamp();
    // Reached only when every part was written. After a failure midway the earlier parts are
    // already out, but the channel does not get the message.
    channel->AddOutcome(*this);
    return true;
}

// ---------------------------------------------------------- CVorelMessageIncome

CVorelMessageIncome::CVorelMessageIncome() = default;
CVorelMessageIncome::~CVorelMessageIncome() = default;

void CVorelMessageIncome::Begin(uint16_t number, uint8_t format)
{
    // The same number and format mean another part of the message being gathered, so what is
    // stored must stay.
    if (number == m_number && format == m_format)
        return;
    m_number = number;
    m_format = format;
    ClearParts();
    m_data.clear();
    m_type = 0;
    m_joined = false;
    Stamp();
}

const QByteArray& CVorelMessageIncome::Part(int index) const
{
    static const QByteArray none;
    return index >= 0 && size_t(index) < m_parts.size() ? m_parts[size_t(index)] : none;
}

void CVorelMessageIncome::ClearParts()
{
    m_parts.clear();
    m_prints.clear();
    m_partCount = 0;
    // -1 stands for a length not yet known.
    m_fullLength = m_lastLength = -1;
    m_bytes = 0;
}

void CVorelMessageIncome::StorePart(int index, const QByteArray& data, uint32_t print)
{
    if (size_t(index) >= m_parts.size()) {
        // Slots skipped on the way stay empty, and Complete() reads an empty slot as a part still
        // to come.
        m_parts.resize(size_t(index) + 1);
        m_prints.resize(size_t(index) + 1);
    }
    QByteArray& slot = m_parts[size_t(index)];
    // A shorter replacement makes the difference wrap below zero, and the sum still comes out
    // right: 60 bytes over 100 lower the total by 40.
    m_bytes += size_t(data.size()) - size_t(slot.size());
    slot = data;
    m_prints[size_t(index)] = print;
}

// Returns 0 for a message ready to use, 1 while parts are missing, 2 for a refused part or format,
// 3 for a joined message shorter than its type requires, and 4 for content already delivered.
int CVorelMessageIncome::LoadPart(CVorelMessageLow* parser)
{
    if (!parser)
        return 2;
    CVorelChannel* channel = Channel();
    if (!channel) {
        VorelInternalError(VorelText(617, "Loading of data from unknown channel"));
        return 2;
    }
    // The parser holds only its latest packet, so the part must be loaded before the next Parse().
    if (parser->CurrentMessage() != this) {
        VorelInternalError(VorelText(618, "Loading of alien part to packet"));
        return 2;
    }
    const uint8_t partByte = parser->PartByte();
    const int index = partByte & 0x7F;
    const bool last = (partByte & 0x80) != 0;
    const qsizetype length = parser->PartData().size();
    // All parts but the last have one length, and the last is no longer.
    // A part that disagrees was cut in other sizes: the sender started the
    // message again after a limits change, and the old parts must not fill
    // the new one's gaps.
    const bool disagrees = last ? m_fullLength >= 0 && length > m_fullLength
                                : (m_fullLength >= 0 && length != m_fullLength) || length < m_lastLength;
    // With 100-byte parts held, a middle part of 60 or a last one of 120 clears them, while a last
    // one of 51 fits. If that 51 came first, a middle part of 40 clears it.
    if (disagrees)
        ClearParts();
    if (last) {
        m_lastLength = length;
        // Only the last part tells how many there are: 0x81 means two.
        m_partCount = uint8_t(index + 1);
        bool dropped = false;
        for (size_t i = m_partCount; i < m_parts.size(); ++i) {
            if (!m_parts[i].isEmpty()) {
                // The sizes have to be taken off the total before the resize below drops the
                // slots.
                m_bytes -= size_t(m_parts[i].size());
                dropped = true;
            }
        }
        if (m_parts.size() > m_partCount) {
            m_parts.resize(m_partCount);
            m_prints.resize(m_partCount);
        }
        // One box per packet, however many slots a bad peer filled.
        if (dropped)
            VorelErrorBox(VorelText(619, "Last packet part have not lagest index!"), 3);
    } else {
        m_fullLength = length;
    }
    StorePart(index, parser->PartData(), parser->PartPrint());
    Stamp();
    if (!Complete()) {
        channel->LimitIncomes(this);
        return 1;
    }
    const int joined = Join();
    if (joined == 2)
        return 2;
    // The repeat check and the record both go by message number, and the older format has none:
    // its parser asks for number 0 each time.
    if (!m_older) {
        // The sender may repeat a message in other part sizes (its limits
        // changed): the parts differ, the joined content does not.
        if (channel->IsRepeatedContent(m_number, m_type, m_data))
            return 4;
        // Noted after the check, so that a message is not compared with its own record.
        channel->NoteCompleted(m_number, m_prints.data(), m_partCount, ContentPrint(m_type, m_data));
    }
    return size_t(m_data.size()) < MinDataLength(m_type) ? 3 : 0;
}

bool CVorelMessageIncome::Complete() const
{
    // The count is 0 until the last part has come, whatever else is stored. Parts 0 and 2 of three
    // leave slot 1 empty and the message incomplete.
    if (m_partCount == 0 || m_parts.size() < m_partCount)
        return false;
    for (int i = 0; i < m_partCount; ++i)
        if (m_parts[size_t(i)].isEmpty())
            return false;
    return true;
}

int CVorelMessageIncome::Join()
{
    // Needs Complete() to have held: part 0 is then present and has at least one byte to read as
    // the lead.
    const QByteArray& first = m_parts[0];
    const auto lead = uint8_t(first[0]);
    const auto signedLead = int8_t(lead);
    switch (m_format) {
    case 0:
        m_type = lead;
        m_data = first.mid(1);
        break;
    case 1: {
        m_type = TYPE_TEXT;
        const qsizetype zero = first.indexOf('\0');
        m_data = zero < 0 ? first : first.left(zero);
        break;
    }
    case 2:
        // The lead is taken as signed and may not be positive: 0xFE, which is -2, gives type 36,
        // and 0 gives 38.
        if (signedLead > 0)
            return 2;
        m_type = uint8_t(lead + 38);
        m_data = first.mid(1);
        break;
    case 3:
        m_type = TYPE_RAW;
        m_data = first;
        break;
    case 4:
        // Undoes the shift made on sending: 1 gives 42 and 9 gives 50, while 10 and above are
        // refused.
        if (signedLead >= 10)
            return 2;
        m_type = uint8_t(lead + 41);
        m_data = first.mid(1);
        break;
    default:
        return 2;
    }
    // Only part 0 has a lead byte, so the others are added whole, in index order and not in order
    // of arrival.
    for (int i = 1; i < m_partCount; ++i)
        m_data += m_parts[size_t(i)];
    m_joined = true;
    return 0;
}

QString CVorelMessageIncome::ToText() const
{
    if (m_joined)
        return CVorelMessage::ToText();
    // Until the parts are joined there is no type to go by, so the raw bytes gathered so far are
    // shown, any lead byte included. Missing parts leave no trace, and each control byte gets its
    // own brackets: 0D 0A gives <0xd><0xa>.
    QString out;
    for (const QByteArray& part : m_parts) {
        for (char c : part) {
            const auto b = uint8_t(c);
            if (b < 0x20)
                out += QString::asprintf("<0x%x>", b);
            else
                out += kestrin::cp1251ToChar(b);
        }
    }
    return out;
}
