#pragma once
// Millisecond tick and wall clock behind one seam, so that time rules
// (repeats, time-outs, ageing) are tested on virtual time instead of sleeping.

#include <QDateTime>
#include <cstdint>

namespace kestrin {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; wraps like a 32-bit tick count.
    virtual uint32_t tickCount() const = 0;
    // Local wall-clock time.
    virtual QDateTime now() const = 0;

    // The clock all code reads; the system clock unless a test installs another.
    static Clock& current();
    // Installs a clock (nullptr restores the system clock). Not owned.
    static void install(Clock* clock);
};

class SystemClock final : public Clock {
public:
    uint32_t tickCount() const override;
    QDateTime now() const override;
};

// Test clock: time moves only when told to.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint32_t startTick = 1000,
                          QDateTime start = QDateTime(QDate(2024, 1, 15), QTime(12, 0)))
        : m_tick(startTick), m_start(start), m_startTick(startTick) {}
    uint32_t tickCount() const override { return m_tick; }
    QDateTime now() const override { return m_start.addMSecs(qint64(uint32_t(m_tick - m_startTick))); }
    void advance(uint32_t ms) { m_tick += ms; }
    void setTick(uint32_t tick) { m_tick = tick; }

private:
    uint32_t m_tick;
    QDateTime m_start;
    uint32_t m_startTick;
};

// Installs a clock for a scope, restoring the previous one after.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : m_prev(&Clock::current()) { Clock::install(&clock); }
    ~ScopedClock() { Clock::install(m_prev); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_prev;
};

} // namespace kestrin
