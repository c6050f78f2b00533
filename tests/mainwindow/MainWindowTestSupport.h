#pragma once
// Helpers the main window's tests share.

#include "library/Textsu.h"

#include <csignal>
#include <sys/resource.h>

namespace kestrin::test {

// Writes past the given size fail while this lives, for root too, whom file
// permissions do not stop.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) : m_oldSignal(signal(SIGXFSZ, SIG_IGN))
    {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_oldSignal);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_oldSignal)(int);
    bool m_ok = false;
};

// The index of the language whose name ends with ". " + name, or -1.
inline int LanguageIndex(const QString& name)
{
    for (int i = 0; i < Texts.GetLanguagesCount(); ++i)
        if (Texts.GetLanguageName(i).endsWith(QStringLiteral(". ") + name))
            return i;
    return -1;
}

} // namespace kestrin::test
