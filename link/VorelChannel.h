#pragma once
// Per-peer channels and the pool that holds them.
//
// A channel is the state for one address on the line: parsers for both
// formats (used for building; receiving uses short-lived ones), incoming
// messages being joined, copies of outgoing messages awaiting
// acknowledgement, the peer's limits and whether it is alive.
//
// How things leave the pool: everything the channels need of the data
// module goes through IVorelLinkHost, which the data module installs with
// CVorelChannelPool::SetHost. Internal events (53 alive/lost, 57 created,
// 62 acknowledged, 63 dropped) are raised through IVorelLinkHost::RaiseEvent
// at once, on the caller's path. Completed incoming messages are not
// delivered by the pool: the receive path loads each parsed packet into
// the parser's current message (CVorelMessageIncome::LoadPart) and, on
// result 0, posts it and calls CVorelChannel::DeleteIncome.
//
// Time is kestrin::Clock::current().tickCount(). OnTimer() is the 200 ms
// step; a QTimer calls it when a Qt application exists, tests call it.

#include "link/VorelPacket.h"
#include "link/Vorelmessagec.h"

#include <QByteArray>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QTimer>

// Internal event codes raised by the link core.
enum VorelEvent : uint8_t {
    VOREL_EVENT_ALIVE = 53,       // channel alive or lost; parameter the address
    VOREL_EVENT_LINK_ERROR = 55,
    VOREL_EVENT_CREATED = 57,     // channel created; parameter the address
    VOREL_EVENT_ACKED = 62,       // message fully acknowledged; parameter its number
    VOREL_EVENT_DROPPED = 63,     // message dropped unacknowledged; parameter its number
};

// What the link core needs of the data module. Without a host the link is
// not ready, writes fail and events go nowhere.
class IVorelLinkHost {
public:
    virtual ~IVorelLinkHost() = default;
    virtual bool IsLinkReady() const = 0;
    // The baud-rate search is running (AutoBaudTimer enabled).
    virtual bool IsAutoBaudRunning() const = 0;
    virtual bool WriteRaw(const QByteArray& bytes, uint32_t pipe) = 0;
    virtual void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) = 0;
    // Serve the waiting list (reason 3: a channel was created).
    virtual void CheckWaitingMessages(int reason) = 0;
    // The device monitor's state word sent in the state service packet.
    virtual uint32_t MonitorStateWord() const { return 0; }
    // A peer fell silent and was declared lost (after event 53).
    virtual void PeerLost(uint8_t /*address*/) {}
    // A good packet came from a peer.
    virtual void PeerHeard(uint8_t /*address*/) {}
};

// A digest of a joined message, never 0.
uint64_t ContentPrint(uint8_t type, const QByteArray& data);

class CVorelChannel : public std::enable_shared_from_this<CVorelChannel> {
public:
    static constexpr uint32_t FreshPacketSize = 128;
    static constexpr uint32_t FreshMessageSize = 512;
    static constexpr uint32_t SilenceLimitMs = 5000;
    static constexpr uint32_t RepeatFromMs = 2000;
    static constexpr uint32_t DropAfterMs = 5000;
    static constexpr uint32_t RepeatMemoryMs = 5000;
    // A partial incoming message is kept for as long as its sender may still
    // repeat the parts that were lost (its acknowledged parts never come
    // again), and one pool step more.
    static constexpr uint32_t IncomeLifeMs = DropAfterMs + 200;

    CVorelChannel(CVorelChannelPool& pool, uint8_t address, bool newerFormat = true);
    ~CVorelChannel();
    CVorelChannel(const CVorelChannel&) = delete;
    CVorelChannel& operator=(const CVorelChannel&) = delete;

    uint8_t Address() const { return m_address; }
    uint8_t Kind() const { return VorelAddressKind(m_address); }
    bool IsBench() const { return Kind() == 2; }
    bool IsNewFormat() const { return m_newFormat != 0; }
    bool IsAlive() const { return m_alive != 0; }
    uint32_t MaxPacketSize() const { return m_maxPacket; }
    uint32_t MaxMessageSize() const { return m_maxMessage; }
    uint32_t LastHeard() const { return m_lastHeard; }
    CVorelChannelPool& Pool() const { return m_pool; }

    // The parser of the channel's current format.
    CVorelMessageLow* Parser();
    CVorelMessageOld* OldParser() { return m_old.get(); }
    CVorelMessageNew* NewParser() { return m_new.get(); }

    // A good packet was heard in the given format.
    void Touch(bool newerFormat);

    static uint32_t PartDataSize(uint32_t packetSize);
    uint32_t CurrentPartDataSize() const { return PartDataSize(m_maxPacket); }

    // Null for the service format 0xFF. Older-format messages are kept apart
    // from newer-format ones of the same number.
    CVorelMessageIncome* GetIncome(uint16_t number, uint8_t format, bool olderFormat = false);
    void DeleteIncome(CVorelMessageIncome* message);
    // The message leaves the channel and is the caller's.
    std::unique_ptr<CVorelMessageIncome> TakeIncome(CVorelMessageIncome* message);
    size_t IncomeCount() const;

    void AddOutcome(const CVorelMessageOutcome& message);
    const CVorelMessageOutcome* FindOutcome(uint16_t number) const;
    size_t OutcomeCount() const;
    void PartAcknowledged(uint16_t number, uint8_t part);
    // Every copy awaiting acknowledgement goes unsent again, each with event
    // 63: the peer they were sent to may be gone.
    void DropOutcomes();

    // A newer-format message of this number was joined lately: a repeat of
    // it (its sender missed our acknowledgement) is acknowledged, not
    // delivered. The prints (CVorelMessageLow::PartPrint) of its parts tell
    // a repeat from a new message that reuses the number.
    void NoteCompleted(uint16_t number, const uint32_t* prints = nullptr, size_t parts = 0, uint64_t content = 0);
    bool RecentlyCompleted(uint16_t number) const;
    bool IsRepeat(uint16_t number, uint8_t partByte, uint32_t print);
    // The message joined lately under this number had this type and data.
    bool IsRepeatedContent(uint16_t number, uint8_t type, const QByteArray& data) const;
    size_t CompletedCount() const { return m_completedByNumber.size(); }
    // The peer started again (or may have): what it said before is no guide
    // to repeats, and its partial messages will never be completed. keep is
    // the message being received now.
    void ForgetPeerSession(const CVorelMessageIncome* keep = nullptr);

    // Partial messages are bounded: past either limit the oldest go.
    static constexpr size_t MaxIncompleteMessages = 64;
    static constexpr size_t MaxIncompleteBytes = size_t(4) << 20;
    void LimitIncomes(const CVorelMessageIncome* keep);
    size_t IncomeBytes() const;

    void Tune(uint32_t maxMessageSize, uint32_t maxPacketSize);
    void OnTimer();

private:
    void RaiseAlive();
    void DropOutcome(size_t slot);

    CVorelChannelPool& m_pool;
    uint8_t m_address;
    uint8_t m_newFormat = 1;
    uint8_t m_alive = 1;
    std::unique_ptr<CVorelMessageOld> m_old;
    std::unique_ptr<CVorelMessageNew> m_new;
    uint32_t m_maxPacket = FreshPacketSize;
    uint32_t m_maxMessage = FreshMessageSize;
    uint32_t m_lastHeard = 0;
    // Slots may be empty and are reused.
    std::vector<std::unique_ptr<CVorelMessageIncome>> m_incomes;
    std::vector<std::unique_ptr<CVorelMessageOutcome>> m_outcomes;
    // Messages completed in the last RepeatMemoryMs, oldest first; the map
    // finds the latest one of a number by its serial.
    struct Completed {
        uint16_t number;
        uint8_t parts;
        uint32_t time;
        uint32_t print0;
        std::vector<uint32_t> more;
        uint64_t content; // ContentPrint of the joined message, 0 when not known
    };
    void ForgetCompleted(uint32_t now);
    const Completed* FindCompleted(uint16_t number) const;
    std::deque<Completed> m_completed;
    uint64_t m_firstSerial = 0;
    std::unordered_map<uint16_t, uint64_t> m_completedByNumber;
};

class CVorelChannelPool {
public:
    static constexpr int StepMs = 200;
    static constexpr uint32_t KeepAliveMs = 2000;
    // Limits the workbench announces.
    static constexpr uint32_t OwnMaxPacket = 4096;
    static constexpr uint32_t OwnMaxMessage = 0xFFFFFFFF;

    CVorelChannelPool();
    ~CVorelChannelPool();
    CVorelChannelPool(const CVorelChannelPool&) = delete;
    CVorelChannelPool& operator=(const CVorelChannelPool&) = delete;

    // The program's one pool.
    static CVorelChannelPool& Global();

    void SetHost(IVorelLinkHost* host) { m_host = host; }
    IVorelLinkHost* Host() const { return m_host; }

    // A channel made here takes the format of the packet that made it
    // before anything is sent on it.
    CVorelChannel* GetChannel(uint8_t address, bool create, bool newerFormat = true);
    CVorelChannel* FindByKind(uint8_t kind, bool aliveOnly) const;
    size_t ChannelCount() const { return m_channels.size(); }
    CVorelChannel* ChannelAt(size_t index) const { return m_channels[index].get(); }
    void Clear();
    void OnTimer();
    bool IsTimerEnabled() const { return m_timerEnabled; }

    uint16_t NextServiceNumber() { return m_serviceNumber++; }
    void SetNextServiceNumber(uint16_t number) { m_serviceNumber = number; }

    // Host services, safe without a host.
    bool IsLinkReady() const { return m_host && m_host->IsLinkReady(); }
    bool WriteRaw(const QByteArray& bytes, uint32_t pipe) { return m_host && m_host->WriteRaw(bytes, pipe); }
    void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) {
        if (m_host) m_host->RaiseEvent(code, parameter, bench);
    }
    uint32_t MonitorStateWord() const { return m_host ? m_host->MonitorStateWord() : 0; }

private:
    void EnableTimer(bool enable);

    IVorelLinkHost* m_host = nullptr;
    std::vector<std::shared_ptr<CVorelChannel>> m_channels;
    // Cleared channels live on until the next step or channel creation, so
    // a Clear() from an event handler never pulls a channel (or the message
    // a parser just handed out) from under the code that raised the event.
    std::vector<std::shared_ptr<CVorelChannel>> m_cleared;
    QPointer<QTimer> m_timer;
    bool m_timerEnabled = false;
    uint32_t m_lastKeepAlive = 0;
    uint16_t m_serviceNumber = 1;
};
