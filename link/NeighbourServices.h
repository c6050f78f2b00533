#pragma once
// What the link hands to, or reads of, windows that themselves depend on
// the link (the COM traffic monitor, the main window). The link holds only
// these seams; the windows install or write the real thing.

#include <cstddef>
#include <cstdint>

// The COM traffic monitor (TComPortMessagesLogForm::AddPacket): receives
// every good received newer-format packet and every data and service packet
// built, from the sender byte on: 10 header bytes, then data and padding.
class IComPacketSink {
public:
    virtual ~IComPacketSink() = default;
    virtual void AddPacket(const uint8_t* packet, size_t length) = 0;
};

// Not owned; null (the default) drops packets.
void SetComPacketSink(IComPacketSink* sink);
IComPacketSink* ComPacketSink();
// Hands a packet to the installed sink, if any.
void ComMonitorAddPacket(const uint8_t* packet, size_t length);

// TMainForm::NavigatorMode, written by the main window's bench-test handlers.
enum NavigatorModeValue : uint8_t {
    NAVIGATOR_NONE = 0,
    NAVIGATOR_NORMAL = 1,
    NAVIGATOR_TEST = 2,
    NAVIGATOR_SDRAM_TEST = 3, // silent peers are not declared lost meanwhile
};

uint8_t NavigatorMode();
void SetNavigatorMode(uint8_t mode);
