#pragma once

// Runs the simulated navigator (tests/sim/navsim.py) for end-to-end tests: starts
// it, reads the pseudo-terminal path it prints, sends control commands on its
// stdin and waits for the one reply line of each, and stops it. While it waits
// it keeps the calling thread's event loop running (when a QCoreApplication
// exists), so a serial port opened on the same thread goes on reading.

#include "tests/Patience.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include <unistd.h>

namespace kestrin::test {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // navsim.py from $KESTRIN_SOURCE_DIR (set by ctest), else next to this header.
    static QString scriptPath()
    {
        const QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
        if (!root.isEmpty()) {
            const QString path = root + QStringLiteral("/tests/sim/navsim.py");
            if (QFileInfo::exists(path))
                return path;
        }
        return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/navsim.py");
    }

    static QString pythonPath()
    {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
        return found.isEmpty() ? QStringLiteral("/usr/bin/python3") : found;
    }

    // Starts the simulator with command-line options (e.g. {"--baud", "115200"}).
    // The control channel must stay on stdin: do not pass --control.
    bool start(const QStringList& options = {}, int timeoutMs = Patience)
    {
        stop();
        m_buffer.clear();
        m_pty.clear();
        m_error.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(pythonPath(), QStringList{scriptPath()} + options);
        if (!m_process.waitForStarted(timeoutMs)) {
            m_error = QStringLiteral("cannot start simulator: ") + m_process.errorString();
            return false;
        }
        QString line;
        if (!readLine(&line, timeoutMs) || !line.startsWith(QStringLiteral("PTY "))) {
            m_error = QStringLiteral("simulator printed no pty path: ") + line
                      + (isRunning() ? QStringLiteral(" (still running)") : QStringLiteral(" (ended)"));
            stop();
            return false;
        }
        m_pty = line.mid(4).trimmed();
        const qsizetype link = options.indexOf(QStringLiteral("--link"));
        m_link = link >= 0 && link + 1 < options.size() ? options[link + 1] : QString();
        return true;
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString ptyPath() const { return m_pty; }
    QString lastError() const { return m_error; }

    // Sends one command and returns its reply line ("OK ..." or "ERR ..."),
    // or an empty text when the simulator is not running or did not answer in time.
    QString command(const QString& line, int timeoutMs = Patience) { return exchange(line, timeoutMs, true); }

    // As command, without running the event loop: for calls from inside the
    // product's own code (a modem-line change), which the loop could re-enter.
    QString commandInPlace(const QString& line, int timeoutMs = Patience) { return exchange(line, timeoutMs, false); }

    // Sends a command without waiting for its reply (it is dropped when the
    // next command reads); safe inside code that must not run the event loop.
    void post(const QString& line)
    {
        if (!isRunning())
            return;
        m_process.write(line.toUtf8() + '\n');
        // Handed over now: the caller may go on writing to the line at once.
        m_process.waitForBytesWritten(Patience);
    }

    // True when the reply to the command begins with "OK".
    bool ok(const QString& line, int timeoutMs = Patience)
    {
        const QString reply = command(line, timeoutMs);
        if (reply == QStringLiteral("OK") || reply.startsWith(QStringLiteral("OK ")))
            return true;
        if (!reply.isEmpty())
            m_error = reply;
        return false;
    }

    // The messages the simulator received, as "TYPE/FLAG/HEX" entries.
    QStringList received(int timeoutMs = Patience)
    {
        QStringList words = command(QStringLiteral("received"), timeoutMs).split(QLatin1Char(' '));
        if (words.size() < 2 || words.first() != QStringLiteral("OK"))
            return {};
        return words.mid(2);
    }

    // Waits until a message of the type (and bench flag, -1 for any) has been
    // received; returns its "TYPE/FLAG/HEX" entry, or an empty text on time-out.
    QString waitFor(int type, int flag = -1, int timeoutMs = Patience)
    {
        const QString line = QStringLiteral("wait %1 %2 %3")
                                 .arg(type)
                                 .arg(flag < 0 ? QStringLiteral("*") : QString::number(flag))
                                 .arg(timeoutMs);
        const QString reply = command(line, timeoutMs + 5000);
        return reply.startsWith(QStringLiteral("OK ")) ? reply.mid(3) : QString();
    }

    // Gone at once, as a device that loses power: no goodbye, the --link
    // symbolic link left dangling.
    void kill(int timeoutMs = Patience)
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(timeoutMs);
        UnplugLink();
    }

    void stop(int timeoutMs = 3000)
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(timeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(Patience);
            UnplugLink();
        }
    }

private:
    // A killed simulator leaves its link dangling, but onto a name nobody
    // gets: its freed pty goes to the next one started on the machine, and a
    // workbench reopening the link would take over that other test's line.
    void UnplugLink()
    {
        if (m_link.isEmpty() || !QFileInfo(m_link).isSymLink())
            return;
        const QByteArray link = QFile::encodeName(m_link);
        ::unlink(link.constData());
        [[maybe_unused]] const int made = ::symlink(QByteArray(link + ".unplugged").constData(), link.constData());
    }

    bool takeLine(QString* line)
    {
        m_buffer += m_process.readAllStandardOutput();
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0)
            return false;
        *line = QString::fromUtf8(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
        return true;
    }

    QString exchange(const QString& line, int timeoutMs, bool loop)
    {
        if (!isRunning()) {
            m_error = QStringLiteral("simulator not running");
            return {};
        }
        // Tagged, so that a late reply to an earlier command is never taken
        // for this one's.
        const QByteArray tag = "#" + QByteArray::number(++m_sequence) + ' ';
        m_process.write(tag + line.toUtf8() + '\n');
        QDeadlineTimer deadline(timeoutMs);
        QString reply;
        while (readLine(&reply, int(qMax<qint64>(0, deadline.remainingTime())), loop)) {
            if (reply.toUtf8().startsWith(tag))
                return reply.mid(tag.size());
        }
        m_error = QStringLiteral("no reply to: ") + line;
        return {};
    }

    bool readLine(QString* line, int timeoutMs, bool loop = true)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!takeLine(line)) {
            if (m_process.state() != QProcess::Running || deadline.hasExpired())
                return false;
            const int left = int(qMax<qint64>(1, deadline.remainingTime()));
            if (!loop || QCoreApplication::instance() == nullptr) {
                m_process.waitForReadyRead(left);
                continue;
            }
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
            QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
            timer.start(left);
            loop.exec();
        }
        return true;
    }

    QProcess m_process;
    QByteArray m_buffer;
    QString m_pty;
    QString m_link;
    QString m_error;
    quint64 m_sequence = 0;
};

// Runs the calling thread's event loop until done() holds or ms pass.
inline bool WaitUntil(const std::function<bool()>& done, int ms = Patience)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace kestrin::test
