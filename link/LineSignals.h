#pragma once
// The modem-line sequences (the boot-loader entry, the reset pulses) with
// their holds timed by a single-shot timer: the main thread never sleeps
// through them, and a sequence can be given up between two steps.

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrin {
class SerialLine;
} // namespace kestrin

class CLineSignals {
public:
    struct Step {
        enum Signal : uint8_t { Hold, Dtr, Rts };
        Signal signal;
        bool level;
        // How long the line stays so before the next step.
        uint32_t holdMs;
    };
    // Whether every line change of the sequence was applied.
    using Done = std::function<void(bool applied)>;
    // Tests time the holds themselves: `next` goes on with the sequence.
    using HoldFunction = std::function<void(uint32_t ms, std::function<void()> next)>;

    // `line` gives the line of the moment (it may be replaced); `wait` is the
    // link's blocking wait, used only when the clock is virtual.
    CLineSignals(std::function<kestrin::SerialLine&()> line, const std::function<void(uint32_t)>& wait);
    ~CLineSignals();
    CLineSignals(const CLineSignals&) = delete;
    CLineSignals& operator=(const CLineSignals&) = delete;

    void SetHoldFunction(HoldFunction hold) { m_hold = std::move(hold); }
    // Called whenever a sequence has ended or was given up.
    void SetIdleHandler(std::function<void()> idle) { m_idle = std::move(idle); }

    // Runs the steps; a sequence still running is given up first. The ticket
    // names this sequence for Cancel; NextTicket is the one the next Start
    // returns, for a caller that may cancel from inside the first steps.
    uint32_t Start(std::vector<Step> steps, Done done);
    uint32_t NextTicket() const { return m_ticket + 1; }
    // Gives up the sequence of the ticket (0: whichever runs): no later step
    // and no done runs, and the lines it (or a sequence before it that left
    // them up) raised are lowered again. The latest one, through already,
    // still lowers what it left up.
    void Cancel(uint32_t ticket = 0);
    bool Running() const { return m_running; }
    // Whether the line changes of the latest sequence so far were applied.
    bool Applied() const { return m_applied; }

private:
    void Advance();
    void HoldThen(uint32_t ms);
    void GiveUp();
    void Lower();

    std::function<kestrin::SerialLine&()> m_line;
    const std::function<void(uint32_t)>& m_wait;
    HoldFunction m_hold;
    std::function<void()> m_idle;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    Done m_done;
    uint32_t m_ticket = 0;
    bool m_running = false;
    bool m_applied = true;
    bool m_dtrRaised = false;
    bool m_rtsRaised = false;
    QTimer m_timer;
    // A hold that a test keeps past our end finds this gone.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
