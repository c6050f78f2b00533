#pragma once
// Runs a call that must not wait in a named pipe's open. Should it wait,
// writers open the pipe after the bound until the call has ended, and the
// call is reported as held.

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace kestrin::test {

// A refusal takes microseconds: only a call waiting for a writer meets this.
constexpr int PipeHoldMs = 30000;

// True when the call was held in the pipe until a writer came.
inline bool HeldByPipe(const QString& fifo, const std::function<void()>& call)
{
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool held = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (ended.wait_for(guard, std::chrono::milliseconds(PipeHoldMs), [&] { return done; }))
            return;
        held = true;
        while (!done) {
            guard.unlock();
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            guard.lock();
        }
    });
    call();
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    return held;
}

} // namespace kestrin::test
