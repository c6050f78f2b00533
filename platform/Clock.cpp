#include "platform/Clock.h"

#include <QElapsedTimer>

namespace kestrin {

namespace {
SystemClock g_systemClock;
Clock* g_current = nullptr;
}

Clock& Clock::current()
{
    return g_current ? *g_current : g_systemClock;
}

void Clock::install(Clock* clock)
{
    g_current = clock;
}

uint32_t SystemClock::tickCount() const
{
    static QElapsedTimer started = [] { QElapsedTimer t; t.start(); return t; }();
    // Start well away from zero so that "tick 0 means never" checks hold.
    return uint32_t(started.elapsed()) + 100000u;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

} // namespace kestrin
