#include "link/LineSignals.h"

#include "platform/Clock.h"
#include "platform/SerialLine.h"

CLineSignals::CLineSignals(std::function<kestrin::SerialLine&()> line, const std::function<void(uint32_t)>& wait)
    : m_line(std::move(line)), m_wait(wait)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Advance(); });
}

CLineSignals::~CLineSignals() = default;

uint32_t CLineSignals::Start(std::vector<Step> steps, Done done)
{
    if (m_running)
        GiveUp();
    m_steps = std::move(steps);
    m_next = 0;
    m_done = std::move(done);
    // A line an earlier sequence left raised stays known: giving this one up
    // lowers it too.
    m_applied = true;
    m_running = true;
    const uint32_t ticket = ++m_ticket;
    Advance();
    return ticket;
}

void CLineSignals::Advance()
{
    kestrin::SerialLine& line = m_line();
    while (m_next < m_steps.size()) {
        const Step step = m_steps[m_next++];
        if (step.signal == Step::Dtr) {
            m_applied = line.setDataTerminalReady(step.level) && m_applied;
            m_dtrRaised = step.level;
        } else if (step.signal == Step::Rts) {
            m_applied = line.setRequestToSend(step.level) && m_applied;
            m_rtsRaised = step.level;
        }
        // A hold at the end still passes before the sequence is done.
        if (step.holdMs != 0) {
            HoldThen(step.holdMs);
            return;
        }
    }
    m_running = false;
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(m_applied);
    if (!m_running && m_idle)
        m_idle();
}

void CLineSignals::HoldThen(uint32_t ms)
{
    const uint32_t ticket = m_ticket;
    if (m_hold) {
        std::weak_ptr<char> alive = m_alive;
        m_hold(ms, [this, alive, ticket] {
            if (!alive.expired() && m_running && m_ticket == ticket)
                Advance();
        });
        return;
    }
    if (dynamic_cast<kestrin::VirtualClock*>(&kestrin::Clock::current())) {
        // On virtual time the link's wait moves the clock at once.
        m_wait(ms);
        if (m_running && m_ticket == ticket)
            Advance();
        return;
    }
    m_timer.start(int(ms));
}

void CLineSignals::Cancel(uint32_t ticket)
{
    if (ticket != 0 && ticket != m_ticket)
        return;
    if (!m_running) {
        // Through, but what it left up for a next sequence goes down.
        Lower();
        return;
    }
    GiveUp();
    // A new ticket, so that a hold still pending for this one finds it gone.
    ++m_ticket;
    if (m_idle)
        m_idle();
}

void CLineSignals::GiveUp()
{
    m_timer.stop();
    m_running = false;
    m_done = nullptr;
    m_steps.clear();
    Lower();
}

void CLineSignals::Lower()
{
    kestrin::SerialLine& line = m_line();
    if (m_dtrRaised)
        line.setDataTerminalReady(false);
    if (m_rtsRaised)
        line.setRequestToSend(false);
    m_dtrRaised = false;
    m_rtsRaised = false;
}
