/*
 * Tracks what has been received from and sent to each address on the line, and repeats, expires or
 * drops it as time passes. Incoming parts gather in a message found by GetIncome, while copies
 * given to AddOutcome wait until PartAcknowledged completes them or OnTimer gives up. Completed
 * incoming messages leave a short-lived record, so a repeat can be told from a new message that
 * reuses the number. The pool creates channels, runs their timer step and passes events to the
 * host. Handlers run inside the call that raises the event, so state is changed first and the
 * event raised afterwards.
 */
#include "link/VorelChannel.h"

#include "link/NeighbourServices.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {

// Ticks are 32 bits and wrap, so ages are taken as unsigned differences and two stamps are not
// compared directly.
uint32_t Now() { return kestrin::Clock::current().tickCount(); }

// Reuses the first empty slot, otherwise appends one. Appending may move the vector's storage, so
// references to slots do not survive this call, though the messages they point to stay where they
// are.
template <class T>
size_t FreeSlot(std::vector<std::unique_ptr<T>>& list)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i])
            return i;
    list.emplace_back();
    return list.size() - 1;
}

template <class T>
size_t Occupied(const std::vector<std::unique_ptr<T>>& list)
{
    return size_t(std::count_if(list.begin(), list.end(), [](const auto& p) { return bool(p); }));
}

QString Describe(const CVorelMessageOutcome& m)
{
    return QString::asprintf("command=%d, data=", m.Type()) + m.ToText()
        + QString::asprintf("\ndata_length=%d", int(m.Data().size()));
}

} // namespace

// ---------------------------------------------------------------- CVorelChannel

// A peer declared lost has said nothing the repeat filter still remembers.
static_assert(CVorelChannel::RepeatMemoryMs <= CVorelChannel::SilenceLimitMs);

CVorelChannel::CVorelChannel(CVorelChannelPool& pool, uint8_t address, bool newerFormat)
    : m_pool(pool),
      m_address(address),
      m_newFormat(newerFormat ? 1 : 0),
      m_old(std::make_unique<CVorelMessageOld>(pool)),
      m_new(std::make_unique<CVorelMessageNew>(pool)),
      m_lastHeard(Now())
{
}

CVorelChannel::~CVorelChannel() = default;

CVorelMessageLow* CVorelChannel::Parser()
{
    return m_newFormat ? static_cast<CVorelMessageLow*>(m_new.get()) : m_old.get();
}

// The same event announces both alive and lost, so m_alive must be set before the call for a
// handler to tell which one it is.
void CVorelChannel::RaiseAlive() { m_pool.RaiseEvent(VOREL_EVENT_ALIVE, m_address, IsBench()); }

void CVorelChannel::Touch(bool newerFormat)
{
    m_newFormat = newerFormat ? 1 : 0;
    m_lastHeard = Now();
    if (IVorelLinkHost* host = m_pool.Host())
        host->PeerHeard(m_address);
    if (!m_alive) {
        m_alive = 1;
        RaiseAlive();
        // Back after a silence (a reboot): what waited meanwhile goes now,
        // as to a channel just made.
        if (IVorelLinkHost* host = m_pool.Host())
            host->CheckWaitingMessages(3);
    }
}

// The guard keeps the unsigned subtraction from wrapping: 13 - 14 would give 4294967295 instead of
// no room. A packet of 22 leaves 8 bytes, one full unit of 8.
uint32_t CVorelChannel::PartDataSize(uint32_t packetSize)
{
    return packetSize < 14 ? 0 : uint32_t(AlignTo8(packetSize - 14, true));
}

// Finds the partial message or starts one. The pointer survives growth of the list, but not
// DeleteIncome, the age limit in OnTimer, or LimitIncomes unless it is passed there as keep.
CVorelMessageIncome* CVorelChannel::GetIncome(uint16_t number, uint8_t format, bool olderFormat)
{
    if (format == CVorelMessageNew::ServiceFormat)
        return nullptr;
    for (const auto& m : m_incomes)
        if (m && m->Number() == number && m->IsOlderFormat() == olderFormat)
            return m.get();
    const size_t slot = FreeSlot(m_incomes);
    auto message = std::make_unique<CVorelMessageIncome>();
    message->SetChannel(this);
    message->SetOlderFormat(olderFormat);
    message->Begin(number, format);
    m_incomes[slot] = std::move(message);
    return m_incomes[slot].get();
}

void CVorelChannel::DeleteIncome(CVorelMessageIncome* message)
{
    for (auto& m : m_incomes)
        if (m.get() == message)
            m.reset();
}

// The move leaves an empty slot behind, which FreeSlot hands out again. A message that is not in
// this channel gives null.
std::unique_ptr<CVorelMessageIncome> CVorelChannel::TakeIncome(CVorelMessageIncome* message)
{
    for (auto& m : m_incomes)
        if (m.get() == message)
            return std::move(m);
    return nullptr;
}

size_t CVorelChannel::IncomeCount() const { return Occupied(m_incomes); }
size_t CVorelChannel::OutcomeCount() const { return Occupied(m_outcomes); }

void CVorelChannel::AddOutcome(const CVorelMessageOutcome& message)
{
    // The first copy under a number wins: a second message with that number is ignored while the
    // first still waits. One without parts has nothing to acknowledge and is not kept.
    if (message.PartCount() == 0 || FindOutcome(message.Number()))
        return;
    const size_t slot = FreeSlot(m_outcomes);
    m_outcomes[slot] = std::make_unique<CVorelMessageOutcome>(message);
}

const CVorelMessageOutcome* CVorelChannel::FindOutcome(uint16_t number) const
{
    for (const auto& m : m_outcomes)
        if (m && m->Number() == number)
            return m.get();
    return nullptr;
}

void CVorelChannel::PartAcknowledged(uint16_t number, uint8_t part)
{
    for (auto& m : m_outcomes) {
        if (!m || m->Number() != number)
            continue;
        m->AckPart(part);
        if (m->FirstUnackedPart(0) < 0) {
            // The flag is read and the copy removed before the event, so a handler finds the
            // number free for a new copy. The handler may also grow the list and invalidate the
            // loop's iterator, which is why the method returns straight afterwards.
            const bool bench = m->BenchFlag() != 0;
            m.reset();
            m_pool.RaiseEvent(VOREL_EVENT_ACKED, number, bench);
        }
        return;
    }
}

uint64_t ContentPrint(uint8_t type, const QByteArray& data)
{
    const uint64_t hash = uint64_t(qHash(data, size_t(type) + 1));
    // The length is mixed in from bit 40 upwards, and the final OR with 1 keeps the result from
    // being 0, the value that marks unknown content in a Completed entry.
    return (hash ^ (uint64_t(data.size()) << 40) ^ type) | 1;
}

void CVorelChannel::NoteCompleted(uint16_t number, const uint32_t* prints, size_t parts, uint64_t content)
{
    const uint32_t now = Now();
    ForgetCompleted(now);
    Completed entry{number, uint8_t(std::min<size_t>(parts, CVorelMessageIncome::MaxParts)), now, 0, {}, content};
    if (prints && entry.parts > 0) {
        entry.print0 = prints[0];
        entry.more.assign(prints + 1, prints + entry.parts);
    }
    // The serial is taken before the push, so it names the entry about to be added: with
    // m_firstSerial 10 and three entries it is 13, at index 3. If the number was already there,
    // the map moves to the new entry and the older one stays in the queue until it ages out.
    m_completedByNumber[number] = m_firstSerial + m_completed.size();
    m_completed.push_back(std::move(entry));
}

void CVorelChannel::ForgetCompleted(uint32_t now)
{
    // Also what keeps a tick count that wraps after weeks from making an old
    // number look recent again.
    while (!m_completed.empty() && now - m_completed.front().time > RepeatMemoryMs) {
        const auto it = m_completedByNumber.find(m_completed.front().number);
        // The map entry goes only if it still means this record. If number 7 was completed as
        // serial 4 and again as serial 9, dropping serial 4 must leave the map pointing at 9.
        if (it != m_completedByNumber.end() && it->second == m_firstSerial)
            m_completedByNumber.erase(it);
        m_completed.pop_front();
        ++m_firstSerial;
    }
}

// The queue and the map must be emptied together, because a serial left in the map would fall
// below m_firstSerial and give a wild index. Outgoing copies are not touched here; DropOutcomes
// handles those.
void CVorelChannel::ForgetPeerSession(const CVorelMessageIncome* keep)
{
    m_firstSerial += m_completed.size();
    m_completed.clear();
    m_completedByNumber.clear();
    for (auto& m : m_incomes)
        if (m && m.get() != keep)
            m.reset();
}

bool CVorelChannel::IsRepeatedContent(uint16_t number, uint8_t type, const QByteArray& data) const
{
    const Completed* entry = FindCompleted(number);
    return entry && entry->content != 0 && entry->content == ContentPrint(type, data);
}

const CVorelChannel::Completed* CVorelChannel::FindCompleted(uint16_t number) const
{
    const auto it = m_completedByNumber.find(number);
    if (it == m_completedByNumber.end())
        return nullptr;
    // A serial minus m_firstSerial is the position in the queue, which holds because each removal
    // from the front raises m_firstSerial by one.
    const Completed& entry = m_completed[size_t(it->second - m_firstSerial)];
    // Age is checked again because old entries are removed only when a message completes or the
    // timer steps, so an expired one may still be present.
    return Now() - entry.time <= RepeatMemoryMs ? &entry : nullptr;
}

bool CVorelChannel::RecentlyCompleted(uint16_t number) const
{
    return FindCompleted(number) != nullptr;
}

// Compares one part with the print stored at its index, the low seven bits of partByte. For a
// three-part message, byte 0x82 gives index 2 and is compared with more[1], since the first print
// is held apart in print0. After one mismatch no part under this number counts as a repeat, but
// the content print stays for IsRepeatedContent.
bool CVorelChannel::IsRepeat(uint16_t number, uint8_t partByte, uint32_t print)
{
    Completed* entry = const_cast<Completed*>(FindCompleted(number));
    if (!entry)
        return false;
    const size_t index = partByte & 0x7F;
    if (index < entry->parts && print == (index == 0 ? entry->print0 : entry->more[index - 1]))
        return true;
    // Another message under the number, or the same one cut otherwise: its
    // parts are no guide any more; its content tells once it is joined.
    entry->parts = 0;
    return false;
}

// Removes one message per pass and counts again until both limits hold. It also stops when only
// keep is left, so that message may exceed the byte limit by itself.
void CVorelChannel::LimitIncomes(const CVorelMessageIncome* keep)
{
    for (;;) {
        size_t count = 0;
        size_t bytes = 0;
        CVorelMessageIncome* oldest = nullptr;
        for (const auto& m : m_incomes) {
            if (!m)
                continue;
            ++count;
            bytes += m->BytesHeld();
            // The signed difference orders stamps across a tick wrap: 0x10 minus 0xFFFFFFF0 is 32,
            // so 0x10 is correctly the later one.
            if (m.get() != keep && (!oldest || int32_t(m->TimeStamp() - oldest->TimeStamp()) < 0))
                oldest = m.get();
        }
        if ((count <= MaxIncompleteMessages && bytes <= MaxIncompleteBytes) || !oldest)
            return;
        DeleteIncome(oldest);
    }
}

size_t CVorelChannel::IncomeBytes() const
{
    size_t bytes = 0;
    for (const auto& m : m_incomes)
        if (m)
            bytes += m->BytesHeld();
    return bytes;
}

void CVorelChannel::Tune(uint32_t maxMessageSize, uint32_t maxPacketSize)
{
    // Below 22 bytes a packet has no room for part data and a send would never end.
    const uint32_t packet = std::clamp<uint32_t>(maxPacketSize, 22, VOREL_MAX_PACKET);
    // A message can have no more than MaxParts parts, so the peer's announced message size is cut
    // to what that many parts of this packet size can carry.
    const uint32_t cap = uint32_t(CVorelMessageIncome::MaxParts) * PartDataSize(packet);
    const uint32_t message = std::min(std::max<uint32_t>(maxMessageSize, 1), cap);
    if (packet == m_maxPacket && message == m_maxMessage)
        return;
    // The new sizes must be in place before the sends below, which cut the messages by them.
    m_maxPacket = packet;
    m_maxMessage = message;
    // Held messages go again from their first part in the new sizes; the
    // send keeps a fresh copy, one that no longer fits is dropped.
    auto held = std::move(m_outcomes);
    // The list must be empty before resending, because AddOutcome refuses a number it already
    // holds and would keep the copy cut to the old sizes.
    m_outcomes.clear();
    for (auto& m : held) {
        // One whose sender would otherwise wait for its outcome for ever.
        if (m && !m->Send(0, m->NeedsAck()))
            m_pool.RaiseEvent(VOREL_EVENT_DROPPED, m->Number(), m->BenchFlag() != 0);
    }
}

void CVorelChannel::DropOutcomes()
{
    // All out before anyone hears: a handler of event 63 may send again, and
    // that copy is for whoever is on the line now.
    std::vector<std::pair<uint16_t, bool>> dropped;
    for (auto& m : m_outcomes) {
        if (!m)
            continue;
        dropped.emplace_back(m->Number(), m->BenchFlag() != 0);
        m.reset();
    }
    for (const auto& [number, bench] : dropped)
        m_pool.RaiseEvent(VOREL_EVENT_DROPPED, number, bench);
}

// The slot must be occupied. Number and flag are read first because the reset destroys the
// message, and afterwards a handler may already have refilled the slot.
void CVorelChannel::DropOutcome(size_t slot)
{
    const uint16_t number = m_outcomes[slot]->Number();
    const bool bench = m_outcomes[slot]->BenchFlag() != 0;
    m_outcomes[slot].reset();
    m_pool.RaiseEvent(VOREL_EVENT_DROPPED, number, bench);
}

// One step: notice silence, expire partial messages and completion records, then repeat or drop
// outgoing copies. Silence is not judged during the SDRAM test.
void CVorelChannel::OnTimer()
{
    const uint32_t now = Now();
    if (m_alive && now - m_lastHeard > SilenceLimitMs && NavigatorMode() != NAVIGATOR_SDRAM_TEST) {
        m_alive = 0;
        // Whoever speaks next at this address may have started again, or be
        // another device; what it said before is older than the repeats
        // remembered, and its partial messages age out by themselves.
        RaiseAlive();
        if (IVorelLinkHost* host = m_pool.Host())
            host->PeerLost(m_address);
    }

    for (auto& m : m_incomes)
        if (m && now - m->TimeStamp() >= IncomeLifeMs)
            m.reset();

    ForgetCompleted(now);

    // By index: a handler of event 63 may send and so add copies.
    for (size_t i = 0; i < m_outcomes.size(); ++i) {
        CVorelMessageOutcome* m = m_outcomes[i].get();
        if (!m)
            continue;
        // With the link down the copies are discarded without event 63, unlike the drops further
        // on.
        if (!m_pool.IsLinkReady()) {
            m_outcomes[i].reset();
            continue;
        }
        const uint32_t age = now - m->TimeStamp();
        // A copy younger than 2000 ms is left alone, from 2000 to 5000 ms its unacknowledged parts
        // are sent at each step, and past 5000 ms it is dropped.
        if (age < RepeatFromMs)
            continue;
        if (age > DropAfterMs) {
            DropOutcome(i);
            continue;
        }
        // The time stamp stays, so the parts go again at every step until
        // acknowledged or dropped.
        for (int k = m->FirstUnackedPart(0); k >= 0; k = m->FirstUnackedPart(k + 1)) {
            // Repeats are built with the newer-format parser, whatever format the channel
            // currently uses.
            if (!m_new->SetMessagePart(*m, k)) {
                // The text is composed before the drop because it reads the message, which
                // DropOutcome destroys.
                const QString text = QString::asprintf(
                    "%s i=%d, Num=%d, ptr=%X:\n%s, MaxSizeHigh=%d, MaxSizeLow=%d",
                    qPrintable(VorelText(623, "Impossible to send follow message")), int(i), k,
                    unsigned(reinterpret_cast<uintptr_t>(m_new.get())), qPrintable(Describe(*m)),
                    int(m_maxMessage), int(m_maxPacket));
                DropOutcome(i);
                VorelInternalError(text);
                break;
            }
            const QByteArray packet = m_new->Build();
            // A failed write ends the attempts for this message at once. The break is needed
            // because m no longer exists after the drop.
            if (packet.isEmpty() || !m_pool.WriteRaw(packet, 0)) {
                DropOutcome(i);
                break;
            }
        }
    }
}

// ------------------------------------------------------------ CVorelChannelPool

CVorelChannelPool::CVorelChannelPool() : m_lastKeepAlive(Now()) {}

CVorelChannelPool::~CVorelChannelPool()
{
    // The pointer clears itself if the application has already destroyed the timer, so the delete
    // then does nothing.
    delete m_timer.data();
}

CVorelChannelPool& CVorelChannelPool::Global()
{
    static CVorelChannelPool pool;
    return pool;
}

void CVorelChannelPool::EnableTimer(bool enable)
{
    // The flag is set even when no Qt application exists and no timer can be made, so that OnTimer
    // still works when called by hand.
    m_timerEnabled = enable;
    if (!m_timer && enable && QCoreApplication::instance()) {
        // Owned by the application, which may go before the program's one pool.
        m_timer = new QTimer(QCoreApplication::instance());
        m_timer->setInterval(StepMs);
        m_timer->callOnTimeout([this] { OnTimer(); });
    }
    if (m_timer) {
        if (enable && !m_timer->isActive())
            m_timer->start();
        else if (!enable)
            m_timer->stop();
    }
}

// An existing channel is returned as it is; newerFormat counts only for a new one. The channel is
// listed before any event goes out, so a handler asking for the same address finds it instead of
// making a second. Event 53 is withheld while the baud-rate search runs.
CVorelChannel* CVorelChannelPool::GetChannel(uint8_t address, bool create, bool newerFormat)
{
    for (const auto& c : m_channels)
        if (c->Address() == address)
            return c.get();
    if (!create)
        return nullptr;
    m_cleared.clear();
    auto channel = std::make_shared<CVorelChannel>(*this, address, newerFormat);
    m_channels.push_back(channel);
    EnableTimer(true);
    const bool bench = channel->IsBench();
    RaiseEvent(VOREL_EVENT_CREATED, address, bench);
    if (m_host)
        m_host->CheckWaitingMessages(3);
    if (!(m_host && m_host->IsAutoBaudRunning()))
        RaiseEvent(VOREL_EVENT_ALIVE, address, bench);
    return channel.get();
}

CVorelChannel* CVorelChannelPool::FindByKind(uint8_t kind, bool aliveOnly) const
{
    for (const auto& c : m_channels)
        if (c->Kind() == kind && (!aliveOnly || c->IsAlive()))
            return c.get();
    return nullptr;
}

// Channels are set aside rather than destroyed, and no events are raised. The timer stays off
// until GetChannel creates a channel again.
void CVorelChannelPool::Clear()
{
    EnableTimer(false);
    for (auto& c : m_channels)
        m_cleared.push_back(std::move(c));
    m_channels.clear();
}

void CVorelChannelPool::OnTimer()
{
    if (!m_timerEnabled)
        return;
    m_cleared.clear();
    // By index: an event handler may clear the pool meanwhile.
    for (size_t i = 0; i < m_channels.size(); ++i) {
        // The shared pointer holds the channel through its step even if a handler clears the pool
        // and the set-aside list is emptied; the loop then ends because m_channels is empty.
        std::shared_ptr<CVorelChannel> keep = m_channels[i];
        keep->OnTimer();
    }
    if (IsLinkReady()) {
        const uint32_t now = Now();
        if (now - m_lastKeepAlive >= KeepAliveMs) {
            m_lastKeepAlive = now;
            if (IsLinkReady()) {
                CVorelMessageNew parser(*this);
                parser.SendService(CVorelMessageNew::SERVICE_ECHO, VOREL_ANY_RECEIVER, false);
                parser.SendService(CVorelMessageNew::SERVICE_LIMITS, VOREL_ANY_RECEIVER, false);
                parser.SendService(CVorelMessageNew::SERVICE_STATE, VOREL_ANY_RECEIVER, false);
            }
        }
    } else {
        // A link that is not ready discards every channel, so peers start with fresh limits and a
        // new event 57 when they are next created.
        Clear();
    }
}
