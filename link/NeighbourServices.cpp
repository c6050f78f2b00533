/*
 * Keeps the packet sink and navigator mode as plain globals without locking; the sink must be
 * reset to null before it is destroyed.
 */
#include "link/NeighbourServices.h"

namespace {
IComPacketSink* g_sink = nullptr;
uint8_t g_navigatorMode = NAVIGATOR_NONE;
} // namespace

void SetComPacketSink(IComPacketSink* sink) { g_sink = sink; }
IComPacketSink* ComPacketSink() { return g_sink; }

void ComMonitorAddPacket(const uint8_t* packet, size_t length)
{
    if (g_sink)
        g_sink->AddPacket(packet, length);
}

uint8_t NavigatorMode() { return g_navigatorMode; }
void SetNavigatorMode(uint8_t mode) { g_navigatorMode = mode; }
