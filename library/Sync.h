#pragma once
// A lock and its scope guard. The lock is recursive, as a Windows critical
// section is: a trace log re-enters its own lock while it reports a failure.

#include <mutex>

namespace kestrin {

class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    bool TryEnter() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a lock for a scope; a null lock is allowed and does nothing.
class CAutoCSLock {
public:
    explicit CAutoCSLock(CCriticalSection* lock) : cs(lock)
    {
        if (cs)
            cs->Enter();
    }
    explicit CAutoCSLock(CCriticalSection& lock) : CAutoCSLock(&lock) {}
    CAutoCSLock(const CAutoCSLock&) = delete;
    CAutoCSLock& operator=(const CAutoCSLock&) = delete;
    ~CAutoCSLock()
    {
        if (cs)
            cs->Leave();
    }

    CCriticalSection* cs;
};

} // namespace kestrin
