#pragma once
// One packet of the newer line format as the link hands it to the traffic
// monitor: from the sender byte on, little-endian, Flags at the odd offset 5.

#include <cstddef>
#include <cstdint>

namespace kestrin {

struct COM_PACKET {
    static constexpr size_t HeaderSize = 10;

    uint8_t bytes[HeaderSize];

    uint8_t From() const { return bytes[0]; }
    uint8_t To() const { return bytes[1]; }
    uint16_t ID() const { return uint16_t(bytes[2] | bytes[3] << 8); }
    uint8_t Num() const { return bytes[4]; }
    uint16_t Flags() const { return uint16_t(bytes[5] | bytes[6] << 8); }
    uint8_t Pipe() const { return bytes[7]; }
    uint16_t Length() const { return uint16_t(bytes[8] | bytes[9] << 8); }
    // The Length data bytes follow the header in the caller's buffer.
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + HeaderSize; }
    size_t RecordSize() const { return HeaderSize + Length(); }

    // The record at the bytes when they hold its header and all its data;
    // null otherwise, so nothing reads past the caller's buffer.
    static const COM_PACKET* FromBytes(const uint8_t* data, size_t length)
    {
        if (!data || length < HeaderSize)
            return nullptr;
        const auto* p = reinterpret_cast<const COM_PACKET*>(data);
        return p->RecordSize() <= length ? p : nullptr;
    }
};
static_assert(sizeof(COM_PACKET) == COM_PACKET::HeaderSize);

} // namespace kestrin
