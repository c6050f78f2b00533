#pragma once

// The microcontroller's ISP boot loader as an outside peer: one command line,
// from $KESTRIN_ISP_PEER when it is set, else the simulator's own. In it
// {link} becomes the path the peer makes a symbolic link to its
// pseudo-terminal, {baud} the pace and {dump} the file it writes its flash to
// when it ends on SIGTERM. Such a peer starts in the ISP, needs no line
// signals and speaks only the published protocol.

#include "tests/sim/SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

namespace kestrin::test {

class IspPeer {
public:
    IspPeer() = default;
    ~IspPeer() { stop(); }
    IspPeer(const IspPeer&) = delete;
    IspPeer& operator=(const IspPeer&) = delete;

    // True when an outside peer stands in for the simulator: tests that need
    // more than the published protocol skip then.
    static bool IsOutside() { return !qEnvironmentVariable("KESTRIN_ISP_PEER").isEmpty(); }

    static QString CommandTemplate()
    {
        const QString outside = qEnvironmentVariable("KESTRIN_ISP_PEER");
        if (!outside.isEmpty())
            return outside;
        return Quote(SimProcess::pythonPath()) + QStringLiteral(" ") + Quote(SimProcess::scriptPath())
               + QStringLiteral(" --isp --link {link} --pace {baud} --dump {dump}");
    }

    bool start(int baud, int timeoutMs = Patience)
    {
        stop();
        m_dir = std::make_unique<QTemporaryDir>();
        m_link = m_dir->filePath(QStringLiteral("tty"));
        m_dump = m_dir->filePath(QStringLiteral("flash.bin"));
        QString command = CommandTemplate();
        command.replace(QStringLiteral("{link}"), Quote(m_link));
        command.replace(QStringLiteral("{baud}"), QString::number(baud));
        command.replace(QStringLiteral("{dump}"), Quote(m_dump));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // exec: SIGTERM reaches the peer itself, not a shell around it.
        m_process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec ") + command});
        if (!m_process.waitForStarted(timeoutMs)) {
            m_error = QStringLiteral("cannot start the peer: ") + m_process.errorString();
            return false;
        }
        QDeadlineTimer deadline(timeoutMs);
        while (!QFileInfo(m_link).isSymLink()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
                m_error = QStringLiteral("the peer made no link at ") + m_link;
                stop();
                return false;
            }
            QThread::msleep(10);
        }
        return true;
    }

    QString linkPath() const { return m_link; }

    // One command line on the peer's standard input and its one reply line
    // (the simulator's control commands); empty when none comes in time, as
    // from an outside peer that reads no commands.
    QString command(const QString& line, int timeoutMs = 3000)
    {
        if (m_process.state() != QProcess::Running)
            return {};
        m_process.write(line.toUtf8() + '\n');
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            while (m_process.canReadLine()) {
                const QString reply = QString::fromUtf8(m_process.readLine()).trimmed();
                if (!reply.startsWith(QStringLiteral("PTY ")))
                    return reply;
            }
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return {};
    }
    QString lastError() const { return m_error; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Ends the peer with SIGTERM and returns the flash it wrote (empty when none).
    QByteArray stop(int timeoutMs = Patience)
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(timeoutMs)) {
                m_process.kill();
                m_process.waitForFinished(timeoutMs);
                // Killed, it left its link onto a pty the next peer may get.
                QFile::remove(m_link);
            }
        }
        QByteArray flash;
        if (m_dir) {
            QFile file(m_dump);
            if (file.open(QIODevice::ReadOnly))
                flash = file.readAll();
        }
        return flash;
    }

private:
    static QString Quote(QString text)
    {
        text.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
        return QStringLiteral("'") + text + QStringLiteral("'");
    }

    QProcess m_process;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_link;
    QString m_dump;
    QString m_error;
};

} // namespace kestrin::test
