#pragma once
// Vorel messages: the value exchanged with the navigator and the test bench,
// and the carrier of the data module's internal events. The outgoing and
// incoming kinds add numbering, parts and acknowledgements.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CVorelChannel;
class CVorelMessageLow;

#pragma pack(push, 1)
// Layouts of the message types that windows read (little-endian, no gaps).
struct VOREL_DATA1 { uint32_t protocolId; uint32_t version; };
struct VOREL_DATA2 { uint32_t processorId; uint32_t resetSource; };
struct VOREL_DATA3 { uint8_t logId; char text[1]; };
struct VOREL_DATA5 { uint8_t load; uint8_t clockSource; uint16_t busClockMHz; };
struct VOREL_DATA6 {
    char name[16]; uint32_t stackSize; uint32_t stackUsed; uint8_t priority;
    uint16_t load; uint32_t heap; uint32_t descriptors;
};
struct VOREL_DATA7 {
    uint32_t heapSize; uint32_t heapUsed; uint32_t descriptors; uint32_t streamTable;
    uint32_t timerTable; uint32_t streamsUsed; uint32_t timersUsed;
};
struct VOREL_DATA8 { char platform[20]; char rtos[20]; char gsm[20]; char fourth[20]; };
struct VOREL_DATA9 { uint32_t driverId; uint32_t opens; uint8_t state; uint8_t workMode; uint8_t openMode; };
struct VOREL_DATA10 { uint16_t timerId; uint16_t state; uint32_t timeout; uint32_t counted; uint32_t firings; };
struct VOREL_DATA12 { uint8_t block; uint8_t kind; uint8_t bytes[1]; };
struct VOREL_DATA14 { uint64_t deviceId; uint32_t groupId; uint32_t state; uint32_t driverId; };
struct VOREL_DATA16 { uint32_t itemId; uint8_t bytes[1]; };
struct VOREL_DATA18 { uint32_t logId; char name[1]; };
struct VOREL_DATA24 { uint8_t present; uint8_t flag; uint32_t id; };
#pragma pack(pop)

// Windows-1251 text with each run of control bytes shown as "<0x0D0A>", as
// the logs show a device's texts: a tab or line feed never splits a line or field.
QString ControlMarkedText(QByteArrayView bytes);

class CVorelMessage {
public:
    CVorelMessage();
    // Four little-endian data bytes: internal events, one-argument requests.
    CVorelMessage(uint8_t type, uint32_t value);
    CVorelMessage(uint8_t type, const void* bytes, size_t length);
    virtual ~CVorelMessage();
    CVorelMessage(const CVorelMessage&) = default;
    CVorelMessage& operator=(const CVorelMessage&) = default;

    virtual QString ToText() const;

    // Type and bench flag to 0; the data stay.
    void Clear();
    QByteArray& Data() { return m_data; }
    const QByteArray& Data() const { return m_data; }
    uint8_t Type() const { return m_type; }
    void SetType(uint8_t type) { m_type = type; }
    uint8_t BenchFlag() const { return m_bench; }
    void SetBenchFlag(bool bench) { m_bench = bench ? 1 : 0; }
    // The navigator session the message was received or raised in (0: not
    // stamped); see TData::NavigatorSession.
    uint32_t Session() const { return m_session; }
    void SetSession(uint32_t session) { m_session = session; }

    // Bytes the message takes in a packet: data plus the type byte, except
    // for text (4) and raw (40), which travel without one.
    size_t DataLength() const;
    // Never null: an empty zero-terminated text when there are no data.
    const uint8_t* DataPtr() const;
    // Only on messages with at least four data bytes (internal events).
    uint32_t FirstDword() const;

    // Typed access: the data when the type matches (and the data are at least
    // the type's minimum), else an internal error report and null.
    const uint8_t* RawData() const { return DataPtr(); }
    const VOREL_DATA1* TypedData1() const;
    const VOREL_DATA2* TypedData2() const;
    const VOREL_DATA3* TypedData3() const;
    const VOREL_DATA5* TypedData5() const;
    const VOREL_DATA6* TypedData6() const;
    const VOREL_DATA7* TypedData7() const;
    const VOREL_DATA8* TypedData8() const;
    const VOREL_DATA9* TypedData9() const;
    const VOREL_DATA10* TypedData10() const;
    const VOREL_DATA12* TypedData12() const;
    const uint8_t* TypedData13() const;
    const VOREL_DATA14* TypedData14() const;
    const VOREL_DATA16* TypedData16() const;
    const VOREL_DATA18* TypedData18() const;
    const VOREL_DATA24* TypedData24() const;
    const uint8_t* TypedData27() const;
    const uint8_t* TypedData240() const;

    static size_t MinDataLength(uint8_t type);
    // Text of a packet check result (0..7, see VorelPacket.h).
    static QString ResultText(int code);

protected:
    const uint8_t* Typed(uint8_t wanted) const;

    uint8_t m_bench = 0;
    uint8_t m_type = 0;
    uint32_t m_session = 0;
    QByteArray m_data;
};

// A message that crosses the line: bound to a channel, numbered, time-stamped.
class CVorelMessageExternal : public CVorelMessage {
public:
    CVorelMessageExternal();
    CVorelMessageExternal(uint8_t type, uint32_t value);
    CVorelMessageExternal(uint8_t type, const void* bytes, size_t length);
    ~CVorelMessageExternal() override;
    CVorelMessageExternal(const CVorelMessageExternal&) = default;
    CVorelMessageExternal& operator=(const CVorelMessageExternal&) = default;

    // Data format byte of the newer packet format.
    virtual uint8_t Format() const = 0;
    // 0 complete, 1 more parts needed, 2 error, 3 complete but too short,
    // 4 complete but a repeat of the message last joined under its number.
    virtual int LoadPart(CVorelMessageLow* parser);

    // Bench flag follows the channel's kind (2 = bench).
    void SetChannel(CVorelChannel* channel);
    // Null when unbound or when the channel has gone since.
    CVorelChannel* Channel() const { return m_channel.lock().get(); }
    uint16_t Number() const { return m_number; }
    void SetNumber(uint16_t number) { m_number = number; }
    uint32_t TimeStamp() const { return m_time; }
    void Stamp();

protected:
    void Init();

    std::weak_ptr<CVorelChannel> m_channel;
    uint16_t m_number = 0;
    uint32_t m_time = 0;
};

// What every sender builds and hands to TData::SendVorelMessage.
class CVorelMessageOutcome : public CVorelMessageExternal {
public:
    CVorelMessageOutcome();
    CVorelMessageOutcome(uint8_t type, uint32_t value);
    CVorelMessageOutcome(uint8_t type, const void* bytes, size_t length);
    // Type 12 with two bytes ahead of the given ones (settings block write).
    CVorelMessageOutcome(uint8_t first, uint8_t second, const void* bytes, size_t length);
    // A console line (type 4, text plus CR LF); only pipe 0xFFFF is accepted.
    CVorelMessageOutcome(const QString& text, uint32_t pipe);
    ~CVorelMessageOutcome() override;
    CVorelMessageOutcome(const CVorelMessageOutcome&) = default;
    CVorelMessageOutcome& operator=(const CVorelMessageOutcome&) = default;

    uint8_t Format() const override;
    bool NeedsAck() const;
    uint8_t AckRequest() const { return m_ackRequest; }
    uint8_t PartCount() const { return m_partCount; }
    void ExpectAck(int part);
    void AckPart(int part);
    bool IsPartAcked(int part) const;
    int FirstUnackedPart(int first) const;
    // Writes every part on the bound channel; true when all were written.
    bool Send(uint32_t pipe, bool ackRequest);

    // The next number an outgoing message takes (tests set it).
    static uint16_t NextNumber();
    static void SetNextNumber(uint16_t number);

private:
    void AssignId();

    uint8_t m_ackRequest = 0;
    uint8_t m_partCount = 0;
    std::vector<bool> m_acked;
};

// A message being assembled from received parts; owned by its channel.
class CVorelMessageIncome : public CVorelMessageExternal {
public:
    static constexpr int MaxParts = 128;

    CVorelMessageIncome();
    ~CVorelMessageIncome() override;

    QString ToText() const override;
    uint8_t Format() const override { return m_format; }
    int LoadPart(CVorelMessageLow* parser) override;

    void Begin(uint16_t number, uint8_t format);
    uint8_t PartCount() const { return m_partCount; }
    const QByteArray& Part(int index) const;
    // Assembled from the older format (no numbers, no repeat tracking).
    bool IsOlderFormat() const { return m_older; }
    void SetOlderFormat(bool older) { m_older = older; }
    // Bytes of the parts held so far.
    size_t BytesHeld() const { return m_bytes; }

private:
    int Join();
    bool Complete() const;
    void ClearParts();
    void StorePart(int index, const QByteArray& data, uint32_t print);

    uint8_t m_format = 0;
    uint8_t m_partCount = 0;
    bool m_joined = false;
    bool m_older = false;
    // Lengths of the non-last parts and of the last part, -1 before one came.
    qsizetype m_fullLength = -1;
    qsizetype m_lastLength = -1;
    size_t m_bytes = 0;
    // Slots up to the highest part index heard; most messages have one part.
    std::vector<QByteArray> m_parts;
    std::vector<uint32_t> m_prints;
};
