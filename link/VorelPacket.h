#pragma once
// The two packet formats of the serial line and the link CRC.
//
// Older format ("~~", 32-bit addresses): a whole message in one packet.
// Newer format (AC AC, one-byte addresses): up to 128 numbered parts,
// acknowledgements, echo and service packets.
//
// Parsers never consume bytes: Parse() checks the packet at the start of the
// given bytes and the caller (the receive path) cuts PacketSize() bytes away
// after a good result (that holds for packets without message data too). A parser's
// current message after a good Parse() is the channel's incoming message
// the packet belongs to (load it with CVorelMessageIncome::LoadPart), or
// null for packets that carry no message data.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

class CVorelChannelPool;
class CVorelMessageExternal;
class CVorelMessageOutcome;

// Packet check results.
enum VorelParseResult : int {
    VOREL_OK = 0,
    VOREL_SHORT = 1,       // wait for more bytes
    VOREL_CRC = 2,
    VOREL_FORMAT = 3,
    VOREL_TYPE = 4,
    VOREL_ADDRESS = 5,
    VOREL_TOO_LONG = 6,
    VOREL_NO_PREFIX = 7,
};

// Fixed addresses of the newer format (bits 7-6 kind: 1 navigator, 2 bench,
// 3 the workbench, 0 any receiver).
constexpr uint8_t VOREL_OWN_ADDRESS = 0xC1;
constexpr uint8_t VOREL_OLD_NAVIGATOR = 0x47;
constexpr uint8_t VOREL_OLD_BENCH = 0x81;
constexpr uint8_t VOREL_ANY_RECEIVER = 0x00;
// The type of the start message, with which a navigator begins a session.
constexpr uint8_t VOREL_START_TYPE = 2;
constexpr uint32_t VOREL_MAX_PACKET = 4096;
constexpr uint32_t VOREL_OLD_MAX_DATA = 1024;
constexpr int VOREL_PREFIX_LENGTH = 2;

inline uint8_t VorelAddressKind(uint8_t address) { return uint8_t(address >> 6); }

// CRC-16/MODBUS, returned so that storing it little-endian puts the CRC's
// high byte first (the order the packets use).
uint16_t Crc16Swapped(const uint8_t* bytes, size_t length);
size_t AlignTo8(size_t length, bool down = false);

// Both formats' prefix search in one pass: the position the earlier of the
// two FindPrefix() results gives, and whether the newer format takes the
// turn (it does on a tie). Linear in the bytes skipped, where calling both
// FindPrefix() would scan to the end for a format that is not in use.
size_t FindVorelPrefix(const uint8_t* bytes, size_t length, bool* newer);

class CVorelMessageLow {
public:
    explicit CVorelMessageLow(CVorelChannelPool& pool);
    virtual ~CVorelMessageLow();
    CVorelMessageLow(const CVorelMessageLow&) = delete;
    CVorelMessageLow& operator=(const CVorelMessageLow&) = delete;

    virtual size_t HeaderSize() const = 0;
    virtual size_t PacketSize() const;
    // Bytes before the first complete prefix; when a prefix may be arriving
    // (last byte is its first byte) the bytes before that last one.
    virtual size_t FindPrefix(const uint8_t* bytes, size_t length) const = 0;
    virtual int Parse(const uint8_t* bytes, size_t length) = 0;
    virtual bool SetMessagePart(CVorelMessageOutcome& message, int part) = 0;
    // Bytes of the packet of the current part; empty when it cannot be made.
    virtual QByteArray Build() = 0;

    size_t FindPrefix(const QByteArray& bytes) const {
        return FindPrefix(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
    int Parse(const QByteArray& bytes) {
        return Parse(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }

    static uint16_t Crc(const uint8_t* bytes, size_t length) { return Crc16Swapped(bytes, length); }

    CVorelMessageExternal* CurrentMessage() const { return m_message; }
    uint8_t PartByte() const { return m_part; }
    const QByteArray& PartData() const { return m_data; }
    // The current packet's CRC and data length: what tells a repeated part
    // from a new one under the same number and index.
    uint32_t PartPrint() const { return m_print; }
    CVorelChannelPool& Pool() const { return m_pool; }

protected:
    CVorelChannelPool& m_pool;
    CVorelMessageExternal* m_message = nullptr;
    uint8_t m_part = 0;
    uint32_t m_print = 0;
    QByteArray m_data;
};

class CVorelMessageOld final : public CVorelMessageLow {
public:
    static constexpr uint32_t OwnAddress = 0xFFFFFFF0;
    static constexpr uint32_t BenchAddress = 0xEEEEEEE0;
    static constexpr uint32_t NavigatorAddress = 0x0000000A;

    explicit CVorelMessageOld(CVorelChannelPool& pool) : CVorelMessageLow(pool) {}
    size_t HeaderSize() const override { return 14; }
    size_t FindPrefix(const uint8_t* bytes, size_t length) const override;
    int Parse(const uint8_t* bytes, size_t length) override;
    bool SetMessagePart(CVorelMessageOutcome& message, int part) override;
    QByteArray Build() override;
    using CVorelMessageLow::FindPrefix;
    using CVorelMessageLow::Parse;
};

class CVorelMessageNew final : public CVorelMessageLow {
public:
    enum SubCommand : uint8_t { SERVICE_ECHO = 0, SERVICE_LIMITS = 1, SERVICE_STATE = 2 };
    static constexpr uint8_t ServiceFormat = 0xFF;

    explicit CVorelMessageNew(CVorelChannelPool& pool) : CVorelMessageLow(pool) {}
    size_t HeaderSize() const override { return 14; }
    size_t FindPrefix(const uint8_t* bytes, size_t length) const override;
    int Parse(const uint8_t* bytes, size_t length) override;
    bool SetMessagePart(CVorelMessageOutcome& message, int part) override;
    QByteArray Build() override;
    using CVorelMessageLow::FindPrefix;
    using CVorelMessageLow::Parse;

    // Header bytes 7 (low) and 8 (high) of the current packet.
    uint16_t Flags() const { return m_flags; }

    // Builds a service packet, shows it to the COM monitor and writes it.
    // A request takes the next service number, a reply the given one.
    bool SendService(uint8_t subCommand, uint8_t peer, bool reply, uint16_t number = 0);

    // Packet bytes without writing them; empty for an unknown sub-command.
    static QByteArray BuildService(uint8_t subCommand, uint8_t peer, bool reply, uint16_t number,
                                   uint32_t stateWord = 0);
    static QByteArray BuildAck(uint8_t recipient, uint16_t number, uint8_t part, uint8_t format);

private:
    uint16_t m_flags = 0;
};
