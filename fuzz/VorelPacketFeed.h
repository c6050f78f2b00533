#pragma once
// Feeds arbitrary bytes through both packet parsers as the receive path
// does: the earlier prefix takes the turn, good packets are cut away and
// their parts joined, anything else moves the search on by one byte. Shared
// by the corpus test and the libFuzzer target.

#include "link/VorelChannel.h"
#include "link/VorelPacket.h"
#include "link/Vorelmessagec.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <vector>

struct VorelDelivered {
    uint8_t type;
    uint8_t bench;
    QByteArray data;
    bool operator==(const VorelDelivered&) const = default;
};

struct VorelFeedResult {
    std::vector<VorelDelivered> delivered;
    size_t goodPackets = 0;
    size_t badPackets = 0;
    size_t skipped = 0;
};

// Always ready; writes go nowhere.
class VorelFeedHost : public IVorelLinkHost {
public:
    size_t writes = 0;
    size_t events = 0;
    bool IsLinkReady() const override { return true; }
    bool IsAutoBaudRunning() const override { return false; }
    bool WriteRaw(const QByteArray&, uint32_t) override
    {
        ++writes;
        return true;
    }
    void RaiseEvent(uint8_t, uint32_t, bool) override { ++events; }
    void CheckWaitingMessages(int) override {}
};

inline void FeedVorelBytes(CVorelChannelPool& pool, const uint8_t* data, size_t size, VorelFeedResult& out)
{
    size_t pos = 0;
    while (pos < size) {
        CVorelMessageOld oldParser(pool);
        CVorelMessageNew newParser(pool);
        const uint8_t* p = data + pos;
        const size_t left = size - pos;
        bool newer = true;
        const size_t skip = FindVorelPrefix(p, left, &newer);
        CVorelMessageLow& parser = newer ? static_cast<CVorelMessageLow&>(newParser) : oldParser;
        out.skipped += skip;
        pos += skip;
        if (pos >= size)
            break;
        const int result = parser.Parse(data + pos, size - pos);
        if (result == VOREL_SHORT)
            break;
        if (result != VOREL_OK) {
            ++out.badPackets;
            ++out.skipped;
            ++pos;
            continue;
        }
        ++out.goodPackets;
        pos += std::min(parser.PacketSize(), size - pos);
        auto* income = dynamic_cast<CVorelMessageIncome*>(parser.CurrentMessage());
        if (!income)
            continue;
        const int loaded = income->LoadPart(&parser);
        if (loaded == 0)
            out.delivered.push_back({income->Type(), income->BenchFlag(), income->Data()});
        if (loaded == 0 || loaded == 3 || loaded == 4)
            if (CVorelChannel* channel = income->Channel())
                channel->DeleteIncome(income);
    }
}

// One whole run on a fresh pool: a held three-part message (so that
// acknowledgements and limits have something to act on), the bytes, then
// a few pool steps on virtual time.
inline VorelFeedResult FeedVorelSession(const uint8_t* data, size_t size)
{
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped(clock);
    VorelFeedHost host;
    VorelFeedResult result;
    {
        CVorelChannelPool pool;
        pool.SetHost(&host);
        if (CVorelChannel* nav = pool.GetChannel(0x41, true)) {
            CVorelMessageOutcome held(12, QByteArray(250, 'h').constData(), 250);
            held.SetNumber(7);
            held.SetChannel(nav);
            held.Send(0, true);
        }
        FeedVorelBytes(pool, data, size, result);
        for (int i = 0; i < 30; ++i) {
            clock.advance(CVorelChannelPool::StepMs);
            pool.OnTimer();
        }
    }
    return result;
}
