/*
 * Turns bytes of the serial line into messages and messages into packets, for two formats that
 * share one frame: a two-byte prefix, ten header bytes, data padded to 8, and a CRC over all but
 * the prefix. On receipt FindVorelPrefix() picks the start and the format, then Parse() checks the
 * packet, takes a channel from the pool and leaves the data, part byte and incoming message in the
 * parser. On sending, SetMessagePart() must succeed before Build(), which packs what it left in
 * those same fields. One parser therefore holds one packet at a time, received or being built.
 */
#include "link/VorelPacket.h"

#include "link/NeighbourServices.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "link/VorelReports.h"

#include <array>

namespace {

// CRC-16/MODBUS (polynomial 0xA001 reflected), eight bytes a step: table k
// gives the CRC of a byte followed by k zero bytes.
struct CrcTables {
    std::array<std::array<uint16_t, 256>, 8> t{};
    CrcTables()
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            t[0][i] = uint16_t(crc);
        }
        // Each table is made from the one before, one zero byte further on, so k has to rise from
        // 1 after table 0 is complete.
        for (size_t k = 1; k < t.size(); ++k)
            for (unsigned i = 0; i < 256; ++i)
                t[k][i] = uint16_t((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};

const CrcTables& Tables()
{
    // Built on the first call and kept for the whole run; the language guarantees a single
    // initialisation.
    static const CrcTables tables;
    return tables;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(QByteArray& out, uint16_t v)
{
    out.append(char(v));
    out.append(char(v >> 8));
}
void Put32(QByteArray& out, uint32_t v)
{
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

// Pads the data to a multiple of 8 and appends the CRC over everything
// after the two prefix bytes.
void Finish(QByteArray& packet, size_t dataLength)
{
    // Expects the packet to end with exactly dataLength unpadded data bytes. For 5 bytes it adds 3
    // zeros; for 0 or 8 it adds none.
    packet.append(qsizetype(AlignTo8(dataLength) - dataLength), '\0');
    // The pointer is taken after the padding, because append may move the buffer.
    const auto* p = reinterpret_cast<const uint8_t*>(packet.constData());
    Put16(packet, Crc16Swapped(p + VOREL_PREFIX_LENGTH, size_t(packet.size()) - VOREL_PREFIX_LENGTH));
}

bool CrcMatches(const uint8_t* bytes, size_t crcOffset)
{
    // The caller must already have checked that crcOffset + 2 bytes are there. The padding is
    // covered too, so crcOffset is 12 plus the padded length.
    const uint16_t crc = Crc16Swapped(bytes + VOREL_PREFIX_LENGTH, crcOffset - VOREL_PREFIX_LENGTH);
    return Le16(bytes + crcOffset) == crc;
}

size_t FindTwoBytePrefix(const uint8_t* bytes, size_t length, uint8_t prefix)
{
    for (size_t i = 0; i + 1 < length; ++i)
        if (bytes[i] == prefix && bytes[i + 1] == prefix)
            return i;
    if (length > 0 && bytes[length - 1] == prefix)
        return length - 1;
    return length;
}

// Only reports a mismatch; Build() still returns the packet.
void ReportLength(const QByteArray& packet, size_t expected)
{
    if (size_t(packet.size()) != expected)
        VorelInternalError(QString::asprintf("%s %d!=%d", qPrintable(VorelText(621, "Incorrect buffer length")),
                                             int(packet.size()), int(expected)));
}

} // namespace

// "123456789" has the CRC 0x4B37: eight bytes go through the tables at once, the ninth through the
// tail loop. The result is 0x374B, which Put16 stores as 4B 37.
uint16_t Crc16Swapped(const uint8_t* bytes, size_t length)
{
    const auto& t = Tables().t;
    uint32_t crc = 0xFFFF;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* b = bytes + i;
        // The running CRC has 16 bits, so it touches only the first two bytes of the block. The
        // first byte has seven more after it and uses table 7, the last has none and uses table 0.
        const uint32_t x = crc ^ (uint32_t(b[0]) | uint32_t(b[1]) << 8);
        crc = uint32_t(t[7][x & 0xFF] ^ t[6][x >> 8] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]]
                       ^ t[1][b[6]] ^ t[0][b[7]]);
    }
    for (; i < length; ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF];
    // The high byte of the CRC goes first on the line.
    return uint16_t((crc >> 8) | (crc << 8));
}

size_t AlignTo8(size_t length, bool down)
{
    // 13 gives 16 upwards and 8 downwards; 0 and multiples of 8 stay as they are.
    return down ? (length & ~size_t(7)) : ((length + 7) & ~size_t(7));
}

size_t FindVorelPrefix(const uint8_t* bytes, size_t length, bool* newer)
{
    for (size_t i = 0; i + 1 < length; ++i) {
        if (bytes[i] == bytes[i + 1] && (bytes[i] == 0xAC || bytes[i] == 0x7E)) {
            *newer = bytes[i] == 0xAC;
            return i;
        }
    }
    // A lone prefix byte at the very end is kept, since its twin may come with the next read.
    // Without any prefix the result is length, and all the bytes can be skipped.
    if (length > 0 && (bytes[length - 1] == 0xAC || bytes[length - 1] == 0x7E)) {
        *newer = bytes[length - 1] == 0xAC;
        return length - 1;
    }
    *newer = true;
    return length;
}

// ------------------------------------------------------------- CVorelMessageLow

CVorelMessageLow::CVorelMessageLow(CVorelChannelPool& pool) : m_pool(pool) {}
CVorelMessageLow::~CVorelMessageLow() = default;

size_t CVorelMessageLow::PacketSize() const
{
    // The 14 bytes of HeaderSize() include the CRC at the end: 5 data bytes make 14 + 8 = 22. The
    // figure follows m_data, so after a failed Parse() it still describes an earlier packet.
    return HeaderSize() + AlignTo8(size_t(m_data.size()));
}

// ------------------------------------------------------------- CVorelMessageOld

size_t CVorelMessageOld::FindPrefix(const uint8_t* bytes, size_t length) const
{
    return FindTwoBytePrefix(bytes, length, 0x7E);
}

int CVorelMessageOld::Parse(const uint8_t* bytes, size_t length)
{
    if (length < 14)
        return VOREL_SHORT;
    const uint32_t recipient = Le32(bytes + 6);
    if (recipient != OwnAddress)
        return recipient == 0x00FFFFF0 ? VOREL_ADDRESS : VOREL_FORMAT;
    const size_t n = Le16(bytes + 10);
    // Checked before the wait for more bytes, so that a damaged length field cannot keep the
    // receiver waiting for up to 64 KB.
    if (n > VOREL_OLD_MAX_DATA)
        return VOREL_FORMAT;
    const size_t p = AlignTo8(n);
    if (length < 14 + p)
        return VOREL_SHORT;
    if (!CrcMatches(bytes, 12 + p))
        return VOREL_CRC;
    const uint8_t type = n > 0 ? bytes[12] : 0;
    if (type == 0 || type > 36)
        return VOREL_TYPE;
    // n counts the type byte and MinDataLength() does not, so type 8 with its 80 bytes needs n of
    // at least 81.
    if (CVorelMessage::MinDataLength(type) >= n)
        return VOREL_FORMAT;

    const uint8_t address = Le32(bytes + 2) == BenchAddress ? VOREL_OLD_BENCH : VOREL_OLD_NAVIGATOR;
    CVorelChannel* channel = m_pool.GetChannel(address, true, false);
    m_data = QByteArray(reinterpret_cast<const char*>(bytes + 12), qsizetype(n));
    m_message = channel->GetIncome(0, 0, true);
    channel->Touch(false);
    // Index 0 with the last-part bit: LoadPart() then takes the message as complete at once.
    m_part = 0x80;
    return VOREL_OK;
}

bool CVorelMessageOld::SetMessagePart(CVorelMessageOutcome& message, int part)
{
    // The type byte leads the data whatever the message's newer-format
    // layout: a peer of this format reads a raw command as well.
    if (part != 0 || !message.Channel())
        return false;
    // The length field is 16-bit and receivers take at most 1024 bytes.
    if (size_t(message.Data().size()) + 1 > VOREL_OLD_MAX_DATA)
        return false;
    // Only the pointer is kept, so the message must live until Build() has run.
    m_message = &message;
    m_data.clear();
    m_data.reserve(message.Data().size() + 1);
    m_data.append(char(message.Type()));
    m_data.append(message.Data());
    m_part = 0x80;
    return true;
}

QByteArray CVorelMessageOld::Build()
{
    CVorelChannel* channel = m_message ? m_message->Channel() : nullptr;
    if (!channel)
        return {};
    uint32_t recipient;
    // A channel of another kind has no address in this format. The empty result makes Send() fail.
    if (channel->Kind() == 2)
        recipient = BenchAddress;
    else if (channel->Kind() == 1)
        recipient = NavigatorAddress;
    else
        return {};
    const size_t n = size_t(m_data.size());
    QByteArray packet;
    packet.reserve(qsizetype(14 + AlignTo8(n)));
    packet.append("\x7E\x7E", 2);
    Put32(packet, OwnAddress);
    Put32(packet, recipient);
    Put16(packet, uint16_t(n));
    packet.append(m_data);
    Finish(packet, n);
    ReportLength(packet, PacketSize());
    return packet;
}

// ------------------------------------------------------------- CVorelMessageNew

size_t CVorelMessageNew::FindPrefix(const uint8_t* bytes, size_t length) const
{
    return FindTwoBytePrefix(bytes, length, 0xAC);
}

int CVorelMessageNew::Parse(const uint8_t* bytes, size_t length)
{
    if (length < 14)
        return VOREL_SHORT;
    const uint8_t sender = bytes[2];
    const uint8_t recipient = bytes[3];
    if (VorelAddressKind(recipient) != 3 && recipient != VOREL_ANY_RECEIVER)
        return VOREL_ADDRESS;
    const size_t n = Le16(bytes + 10);
    const size_t p = AlignTo8(n);
    // The largest data that passes is 4080 bytes; 4081 would be padded to 4088 and make a packet
    // of 4102.
    if (14 + p > VOREL_MAX_PACKET)
        return VOREL_TOO_LONG;
    if (length < 14 + p)
        return VOREL_SHORT;
    if (!CrcMatches(bytes, 12 + p))
        return VOREL_CRC;

    // Only now, with a good CRC, may the sender get a channel: line noise
    // must not make phantom peers.
    CVorelChannel* channel = m_pool.GetChannel(sender, true);
    ComMonitorAddPacket(bytes + VOREL_PREFIX_LENGTH, 10 + p);
    channel->Touch(true);

    const uint16_t number = Le16(bytes + 4);
    const uint8_t part = bytes[6];
    const uint8_t flags = bytes[7];
    const uint8_t format = bytes[9];
    // The low two bits are 1 for a request to acknowledge and 2 for an acknowledgement; the next
    // two mark an echo.
    const int ack = flags & 3;
    const int echo = (flags >> 2) & 3;
    if (echo > 1 || (echo == 0 && ack == 3))
        return VOREL_TYPE;

    // Every good packet leaves its data and header in the parser, so that
    // PacketSize() tells the receive path how much to cut away.
    m_data = QByteArray(reinterpret_cast<const char*>(bytes + 12), qsizetype(n));
    m_flags = uint16_t(flags | (bytes[8] << 8));
    m_part = part;

    if (echo == 1) {
        // A request has flags 5 and is answered with 6. The answer arrives here with ack 2 and
        // gets no reply, so two ends cannot echo each other for ever.
        if (ack == 1)
            SendService(SERVICE_ECHO, sender, true, number);
        m_message = nullptr;
        return VOREL_OK;
    }
    // Sent before the repeat check: a peer whose acknowledgement was lost sends the part again and
    // must get another one.
    if (ack == 1)
        m_pool.WriteRaw(BuildAck(sender, number, part, format), 0);
    if (ack == 2 && format != ServiceFormat) {
        // Service replies carry the service counter's number, which may
        // equal a held data message's: they acknowledge nothing.
        channel->PartAcknowledged(number, part);
        // An acknowledgement may carry data as well; only an empty one ends here.
        if (n == 0) {
            m_message = nullptr;
            return VOREL_OK;
        }
    }
    if (format == ServiceFormat) {
        // Nine bytes are the sub-command and two 32-bit limits. BuildService() puts the packet
        // limit first, at byte 13, and the message limit at 17; Tune() is given them the other way
        // round.
        if (n >= 9 && bytes[12] == SERVICE_LIMITS)
            channel->Tune(Le32(bytes + 17), Le32(bytes + 13));
        m_message = nullptr;
        return VOREL_OK;
    }
    // A repeat of a message joined lately: acknowledged above, not again
    // delivered. A peer that started again may reuse the number for another
    // message, which differs in content.
    m_print = uint32_t(Le16(bytes + 12 + p)) << 16 | uint32_t(n);
    // A start message is never taken for a repeat: a navigator that started
    // again numbers from the same start and may say just what it said. What
    // it said before is then no guide to repeats any more.
    if (format == 0 && (part & 0x7F) == 0 && n > 0 && bytes[12] == VOREL_START_TYPE) {
        CVorelMessageIncome* start = channel->GetIncome(number, format);
        channel->ForgetPeerSession(start);
        m_message = start;
        return VOREL_OK;
    }
    if (channel->IsRepeat(number, part, m_print)) {
        m_message = nullptr;
        return VOREL_OK;
    }
    m_message = channel->GetIncome(number, format);
    return VOREL_OK;
}

bool CVorelMessageNew::SetMessagePart(CVorelMessageOutcome& message, int part)
{
    CVorelChannel* channel = message.Channel();
    if (!channel || part < 0 || part >= CVorelMessageIncome::MaxParts)
        return false;
    const size_t size = channel->CurrentPartDataSize();
    const size_t total = message.DataLength();
    const size_t offset = size_t(part) * size;
    // An offset past the end is how the loop in Send() learns that the last part has been made.
    if (size == 0 || offset >= total)
        return false;

    const uint8_t format = message.Format();
    bool hasLead = true;
    uint8_t lead = message.Type();
    if (format == 1 || format == 3)
        hasLead = false;
    else if (format == 2)
        lead = uint8_t(message.Type() - 38);
    else if (format == 4)
        lead = uint8_t(message.Type() - 41);

    // DataLength() counts the lead byte but Data() lacks it, hence the shift by one after part 0.
    // With 100-byte parts and 150 data bytes of type 12 the total is 151: part 0 holds the lead
    // and bytes 0 to 98, part 1 holds bytes 99 to 149 and gets 0x81.
    const size_t count = std::min(size, total - offset);
    const QByteArray& data = message.Data();
    m_data.clear();
    m_data.reserve(qsizetype(count));
    size_t from = offset;
    if (hasLead) {
        if (offset == 0)
            m_data.append(char(lead));
        else
            from = offset - 1;
    }
    m_data.append(data.constData() + from, qsizetype(count - size_t(m_data.size())));

    m_message = &message;
    m_part = uint8_t(part | ((size_t(part) + 1) * size >= total ? 0x80 : 0));
    m_flags = 0;
    if (message.NeedsAck()) {
        m_flags = 1;
        // Has to precede the write, so that the part is already awaited when its acknowledgement
        // comes.
        message.ExpectAck(part);
    }
    return true;
}

QByteArray CVorelMessageNew::Build()
{
    // The channel is asked for again, as it may have gone since SetMessagePart(). Number and
    // format come from the message, part byte and flags from the parser.
    CVorelChannel* channel = m_message ? m_message->Channel() : nullptr;
    if (!channel)
        return {};
    const size_t n = size_t(m_data.size());
    QByteArray packet;
    packet.reserve(qsizetype(14 + AlignTo8(n)));
    packet.append("\xAC\xAC", 2);
    packet.append(char(VOREL_OWN_ADDRESS));
    packet.append(char(channel->Address()));
    Put16(packet, m_message->Number());
    packet.append(char(m_part));
    Put16(packet, m_flags);
    packet.append(char(m_message->Format()));
    Put16(packet, uint16_t(n));
    packet.append(m_data);
    Finish(packet, n);
    ReportLength(packet, PacketSize());
    ComMonitorAddPacket(reinterpret_cast<const uint8_t*>(packet.constData()) + VOREL_PREFIX_LENGTH,
                        10 + AlignTo8(n));
    return packet;
}

QByteArray CVorelMessageNew::BuildService(uint8_t subCommand, uint8_t peer, bool reply, uint16_t number,
                                          uint32_t stateWord)
{
    QByteArray data;
    switch (subCommand) {
    // An echo is known by its flag bits alone and carries no data, not even a sub-command byte.
    case SERVICE_ECHO:
        break;
    case SERVICE_LIMITS:
        data.append(char(SERVICE_LIMITS));
        Put32(data, CVorelChannelPool::OwnMaxPacket);
        Put32(data, CVorelChannelPool::OwnMaxMessage);
        break;
    case SERVICE_STATE:
        data.append(char(SERVICE_STATE));
        Put32(data, stateWord);
        break;
    default:
        return {};
    }
    QByteArray packet;
    packet.append("\xAC\xAC", 2);
    packet.append(char(VOREL_OWN_ADDRESS));
    packet.append(char(peer));
    Put16(packet, number);
    packet.append(char(0x80));
    const uint8_t flags = uint8_t((reply ? 2 : 1) | (subCommand == SERVICE_ECHO ? 1 << 2 : 0));
    packet.append(char(flags));
    packet.append('\0');
    packet.append(char(ServiceFormat));
    Put16(packet, uint16_t(data.size()));
    packet.append(data);
    Finish(packet, size_t(data.size()));
    return packet;
}

bool CVorelMessageNew::SendService(uint8_t subCommand, uint8_t peer, bool reply, uint16_t number)
{
    if (subCommand > SERVICE_STATE)
        return false;
    // Requests number themselves from the pool's service counter; a reply keeps the number it
    // answers.
    if (!reply)
        number = m_pool.NextServiceNumber();
    const QByteArray packet = BuildService(subCommand, peer, reply, number, m_pool.MonitorStateWord());
    ComMonitorAddPacket(reinterpret_cast<const uint8_t*>(packet.constData()) + VOREL_PREFIX_LENGTH,
                        size_t(packet.size()) - VOREL_PREFIX_LENGTH - 2);
    return m_pool.WriteRaw(packet, 0);
}

QByteArray CVorelMessageNew::BuildAck(uint8_t recipient, uint16_t number, uint8_t part, uint8_t format)
{
    QByteArray packet;
    packet.reserve(14);
    packet.append("\xAC\xAC", 2);
    packet.append(char(VOREL_OWN_ADDRESS));
    packet.append(char(recipient));
    Put16(packet, number);
    // Number, part and format are sent back so the peer can find the part. The added top bit is
    // masked off again by AckPart().
    packet.append(char(part | 0x80));
    packet.append(char(2));
    packet.append('\0');
    packet.append(char(format));
    Put16(packet, 0);
    Finish(packet, 0);
    return packet;
}
