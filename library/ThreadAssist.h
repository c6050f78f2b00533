#pragma once
// A worker thread that calls a callback every period until it is stopped.
// The owner starts and stops it from its own thread; the callback runs on
// the worker and may stop the worker itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrin {

class CThreadAssist {
public:
    using Callback = void (*)(void* argument);
    static constexpr uint32_t INFINITE = 0xFFFFFFFFu;

    // The stack size is kept for the worker; sizes below the system's
    // default leave the default (a Windows stack size is only what is
    // committed at first).
    explicit CThreadAssist(uint32_t stackSize = 0);
    ~CThreadAssist();
    CThreadAssist(const CThreadAssist&) = delete;
    CThreadAssist& operator=(const CThreadAssist&) = delete;

    // Stops a running worker, stores the callback and restarts the worker
    // when it had been running.
    void SetCallback(Callback callback, void* argument);
    // Nothing while a worker runs. A missing callback or an INFINITE period
    // is reported, and the worker starts all the same (it then waits).
    void Start();
    // Ends the worker; waits for it unless called by the worker itself.
    void Stop();

    // Milliseconds between calls; a running worker takes a change at its
    // next wait (a wait without end stays one until the stop).
    void SetPeriod(uint32_t ms);
    uint32_t Period() const { return m_period->load(); }
    uint32_t StackSize() const { return m_stackSize; }
    // True when no worker runs.
    bool IsFinished() const;
    bool IsRunning() const;

private:
    struct Worker;
    static void Run(std::shared_ptr<Worker> worker);

    uint32_t m_stackSize;
    Callback m_callback = nullptr;
    void* m_argument = nullptr;
    // Shared with the workers, so a worker left behind by a stop from inside
    // its callback never reaches into a destroyed owner.
    std::shared_ptr<std::atomic<uint32_t>> m_period;
    // The owner and a callback may stop the worker at the same time.
    mutable std::mutex m_workerMutex;
    std::shared_ptr<Worker> m_worker;
};

} // namespace kestrin
