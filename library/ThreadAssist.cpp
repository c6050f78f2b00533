/*
 * Runs a callback on its own thread, one period after another, until told to stop. Start copies
 * the callback and argument into a new Worker, which owner and thread hold jointly, and Run
 * alternates timed waits with calls. Only the period stays shared with the owner, so it can change
 * while the thread runs. Stop takes the Worker out of the owner, raises its flag and joins the
 * thread.
 */
#include "library/ThreadAssist.h"

#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace kestrin {

struct CThreadAssist::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false; // the stop event
    std::atomic<bool> finished{false};
    Callback callback = nullptr;
    void* argument = nullptr;
    std::shared_ptr<std::atomic<uint32_t>> period;
    std::thread thread;
};

CThreadAssist::CThreadAssist(uint32_t stackSize)
    : m_stackSize(stackSize), m_period(std::make_shared<std::atomic<uint32_t>>(INFINITE))
{
}

CThreadAssist::~CThreadAssist()
{
    Stop();
}

void CThreadAssist::Run(std::shared_ptr<Worker> w)
{
    std::unique_lock lock(w->mutex);
    for (;;) {
        // Read afresh each pass, and counted from the end of the last call: with 100 ms and a
        // callback taking 30 ms, calls start about 130 ms apart. A period of 0 calls back to back.
        const uint32_t period = w->period->load();
        if (period == INFINITE)
            w->wake.wait(lock, [&] { return w->stop; });
        else
            w->wake.wait_for(lock, std::chrono::milliseconds(period), [&] { return w->stop; });
        if (w->stop)
            break;
        // Released for the call, because a callback that calls Stop locks this same non-recursive
        // mutex.
        lock.unlock();
        if (w->callback)
            w->callback(w->argument);
        lock.lock();
    }
    w->finished = true;
}

void CThreadAssist::SetCallback(Callback callback, void* argument)
{
    const bool wasRunning = IsRunning();
    Stop();
    m_callback = callback;
    m_argument = argument;
    if (wasRunning)
        Start();
}

void CThreadAssist::Start()
{
    if (IsRunning())
        return;
    if (!m_callback || m_period->load() == INFINITE)
        ReportInternalError("%s[1]: %s", "CThreadAssist::Start", qUtf8Printable(LibraryText(LibText::InvalidContext)));
    auto w = std::make_shared<Worker>();
    w->callback = m_callback;
    w->argument = m_argument;
    w->period = m_period;
    // The worker takes this lock first, so it sees itself stored before its
    // first call (a callback may stop its own worker).
    std::unique_lock gate(w->mutex);
    try {
        // The thread gets its own reference, which keeps the Worker alive after a detach.
        w->thread = std::thread(&CThreadAssist::Run, w);
    } catch (const std::system_error& e) {
        gate.unlock();
        ReportInternalError("%s[2]: %s%d", "CThreadAssist::Start",
                            qUtf8Printable(LibraryText(LibText::ImpossibleToCreateThread)), e.code().value());
        // Nothing was stored, so IsRunning stays false and a later Start can try again.
        return;
    }
    std::lock_guard guard(m_workerMutex);
    m_worker = w;
}

void CThreadAssist::Stop()
{
    std::shared_ptr<Worker> w;
    {
        // Only one of several stops takes the worker; the others find none.
        std::lock_guard guard(m_workerMutex);
        w = std::move(m_worker);
    }
    if (!w)
        return;
    {
        std::lock_guard lock(w->mutex);
        // Set under the mutex so the wake-up cannot fall between the worker's check and its sleep.
        w->stop = true;
    }
    w->wake.notify_all();
    if (w->thread.get_id() == std::this_thread::get_id())
        w->thread.detach(); // the callback stopped its own worker: it ends after the call
    else
        w->thread.join();
}

void CThreadAssist::SetPeriod(uint32_t ms)
{
    m_period->store(ms);
}

bool CThreadAssist::IsFinished() const
{
    std::lock_guard guard(m_workerMutex);
    return !m_worker || m_worker->finished;
}

bool CThreadAssist::IsRunning() const
{
    std::lock_guard guard(m_workerMutex);
    return bool(m_worker);
}

} // namespace kestrin
