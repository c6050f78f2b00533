#pragma once
// File permissions bind root only after it gives up its file-system rights:
// while an Unprivileged lives, this thread opens files as user "nobody".

#include <QFile>
#include <QString>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::testing {

class Unprivileged {
public:
    Unprivileged()
    {
        if (::geteuid() == 0)
            m_previous = ::setfsuid(65534);
    }
    ~Unprivileged()
    {
        if (m_previous >= 0)
            ::setfsuid(uid_t(m_previous));
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    int m_previous = -1;
};

// Sets the mode of a file or folder; the bits for others are what "nobody" gets.
inline bool SetMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace kestrin::testing
