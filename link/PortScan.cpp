/*
 * Lists the serial ports to offer, leaving out those that another running process has locked.
 * ScanSerialPorts sorts the names Qt reports, puts the caller's own port in front when Qt does not
 * report it, and passes the others through IsPortHeldByOtherProgram, which looks for a lock file
 * and then for its owner under /proc.
 */
#include "link/PortScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace kestrin {

namespace {

QStringList defaultLockDirs()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
}

} // namespace

bool IsPortHeldByOtherProgram(const QString& portName, const QStringList& lockDirs)
{
    const QString base = QFileInfo(portName).fileName();
    for (const QString& dir : lockDirs.isEmpty() ? defaultLockDirs() : lockDirs) {
        QFile lock(dir + QStringLiteral("/LCK..") + base);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        // Text that is no number reads as 0 and, like a pid whose process is gone, does not count
        // as a holder.
        const qint64 pid = QString::fromLatin1(lock.readLine()).trimmed().toLongLong();
        if (pid > 0 && pid != QCoreApplication::applicationPid() && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            return true;
    }
    return false;
}

QStringList ScanSerialPorts(const QString& heldOpenPort, const std::function<void(int)>& progress)
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    std::sort(names.begin(), names.end());
    if (!heldOpenPort.isEmpty() && !names.contains(heldOpenPort))
        names.prepend(heldOpenPort);

    QStringList ports;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Four ports report 1, 33, 66 and 99. The divisor is at least 1, so a single port reports
        // 1 instead of dividing by zero.
        if (progress)
            progress(int(1 + i * 98 / std::max<qsizetype>(names.size() - 1, 1)));
        // Our own port cannot be opened twice, so it is listed without a look.
        if (names[i] == heldOpenPort || !IsPortHeldByOtherProgram(names[i]))
            ports << names[i];
    }
    return ports;
}

} // namespace kestrin
