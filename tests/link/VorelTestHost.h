#pragma once
// A link host for the protocol tests: records every write and event, and
// lets a test say whether the link is ready or the baud-rate search runs.

#include "link/VorelChannel.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

struct VorelEventRecord {
    uint8_t code;
    uint32_t parameter;
    bool bench;
    bool operator==(const VorelEventRecord&) const = default;
};

class VorelTestHost : public IVorelLinkHost {
public:
    bool ready = true;
    bool autoBaud = false;
    bool writesFail = false;
    uint32_t stateWord = 0;
    std::vector<QByteArray> writes;
    std::vector<VorelEventRecord> events;
    std::vector<int> waitingReasons;

    bool IsLinkReady() const override { return ready; }
    bool IsAutoBaudRunning() const override { return autoBaud; }
    bool WriteRaw(const QByteArray& bytes, uint32_t) override
    {
        if (writesFail)
            return false;
        writes.push_back(bytes);
        return true;
    }
    void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) override
    {
        events.push_back({code, parameter, bench});
    }
    void CheckWaitingMessages(int reason) override { waitingReasons.push_back(reason); }
    uint32_t MonitorStateWord() const override { return stateWord; }

    size_t CountEvents(uint8_t code) const
    {
        size_t n = 0;
        for (const auto& e : events)
            n += e.code == code;
        return n;
    }
    void Reset()
    {
        writes.clear();
        events.clear();
        waitingReasons.clear();
    }
};

// A packet's header completed: the data padded to eight bytes, and the CRC of
// all after the two prefix bytes.
inline QByteArray WithDataAndCrc(QByteArray p, const QByteArray& data)
{
    p.append(data);
    p.append(qsizetype(AlignTo8(size_t(data.size())) - size_t(data.size())), '\0');
    const uint16_t crc = Crc16Swapped(reinterpret_cast<const uint8_t*>(p.constData()) + 2, size_t(p.size()) - 2);
    p.append(char(crc));
    p.append(char(crc >> 8));
    return p;
}

// Newer-format packet as the device sends it, CRC from the product's table
// code (the check values pin that code separately).
inline QByteArray DevicePacket(uint8_t sender, uint8_t recipient, uint16_t number, uint8_t part,
                               uint8_t flags, uint8_t format, const QByteArray& data)
{
    QByteArray p("\xAC\xAC", 2);
    p.append(char(sender));
    p.append(char(recipient));
    p.append(char(number));
    p.append(char(number >> 8));
    p.append(char(part));
    p.append(char(flags));
    p.append('\0');
    p.append(char(format));
    p.append(char(data.size()));
    p.append(char(data.size() >> 8));
    return WithDataAndCrc(p, data);
}

// Older-format packet as the device sends it; a length field other than the
// data's own can be given.
inline QByteArray OldDevicePacket(uint32_t sender, uint32_t recipient, const QByteArray& data, int lengthField = -1)
{
    QByteArray p("~~");
    for (uint32_t v : {sender, recipient})
        for (int i = 0; i < 4; ++i)
            p.append(char(v >> (8 * i)));
    const int n = lengthField < 0 ? int(data.size()) : lengthField;
    p.append(char(n));
    p.append(char(n >> 8));
    return WithDataAndCrc(p, data);
}

inline QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }
