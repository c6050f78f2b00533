#include "library/TraceLog.h"

#include "library/DateTime.h"
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>

namespace kestrin {

CTraceLog::CTraceLog(bool closeAfterWrite, const char* name)
    : mask(QString::fromLatin1(DefaultMask)), closeAfterWrite(closeAfterWrite)
{
    if (name)
        Open(true, QString::fromLocal8Bit(name), QString::fromLatin1(DefaultMask), true);
}

CTraceLog::~CTraceLog()
{
    Flush();
    CAutoCSLock guard(&lock);
    CloseFile();
}

void CTraceLog::CloseFile()
{
    file.Reset(INVALID_HANDLE_VALUE);
}

void CTraceLog::Open(bool enable, const QString& name, const QString& newMask, bool startFresh)
{
    Flush();
    CAutoCSLock guard(&lock);
    if (closeAfterWrite && !startFresh)
        Printf("%s", qUtf8Printable(LibraryText(LibText::ProtocolEnd)));
    if (name != fileName)
        CloseFile();
    fileName = name;
    enabled = enable;
    mask = newMask.isNull() ? QString() : newMask;
    fresh = startFresh;
    failed = false;
    if (closeAfterWrite && !fresh) {
        Write(QString());
        Write(LibraryText(LibText::ProtocolBegin));
    } else if (fresh) {
        // Close first: a file deleted while open here would swallow every
        // later line.
        CloseFile();
        if (!fileName.isEmpty())
            QFile::remove(fileName);
    }
}

void CTraceLog::Write(const QString& text)
{
    if (!enabled || failed)
        return;
    CAutoCSLock guard(&lock);
    if (!enabled || failed)
        return;
    if (buffered) {
        QByteArray line;
        if (!mask.isEmpty() && !text.isEmpty()) {
            const SYSTEMTIME now = NowLocalSystemTime();
            line = toCp1251(FormatTime(&now, mask));
        }
        line += toCp1251(text);
        appendPending(line);
        return;
    }
    if (!file.IsValid()) {
        const QByteArray path = QFile::encodeName(fileName);
        int fd = path.isEmpty() ? -1 : ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && !path.isEmpty())
            fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            const uint32_t error = path.isEmpty() ? ERROR_INVALID_NAME : ErrorFromErrno(errno);
            failed = true;
            SetLastError(error);
            ReportSystemError(error, {fileName});
            return;
        }
        file.Reset(fd);
    }
    QByteArray line;
    if (!mask.isEmpty() && !text.isEmpty()) {
        const SYSTEMTIME now = NowLocalSystemTime();
        line = toCp1251(FormatTime(&now, mask));
    }
    line += toCp1251(text);
    line += "\r\n";

    bool written = ::lseek(file.Get(), 0, SEEK_END) >= 0;
    if (written) {
        const ssize_t n = ::write(file.Get(), line.constData(), size_t(line.size()));
        written = n == ssize_t(line.size());
    }
    if (!written && !closeAfterWrite) {
        if (MessagesSystem.MessageBox(LibraryText(LibText::ProtocolNoWrite), LibraryText(LibText::Attention), MB_YESNO)
            == IDYES)
            BreakIntoDebugger();
    }
    if (closeAfterWrite)
        CloseFile();
}

void CTraceLog::SetBuffered(bool on)
{
    if (!on)
        Flush();
    CAutoCSLock guard(&lock);
    buffered = on;
}

void CTraceLog::WriteBytes(const QByteArray& line)
{
    if (!enabled || failed)
        return;
    if (!buffered) {
        Write(fromCp1251(line));
        return;
    }
    CAutoCSLock guard(&lock);
    appendPending(line);
}

void CTraceLog::appendPending(const QByteArray& line)
{
    pending += line;
    pending += "\r\n";
    if (pending.size() >= 64 * 1024 || !QCoreApplication::instance()) {
        Flush();
        return;
    }
    if (flushScheduled)
        return;
    if (!flushContext)
        flushContext = std::make_unique<QObject>();
    flushScheduled = true;
    // A zero timer runs in the next turn of the event loop; the context
    // object cancels it when the log goes first.
    QTimer::singleShot(0, flushContext.get(), [this] { Flush(); });
}

bool CTraceLog::openForWrite()
{
    if (file.IsValid())
        return true;
    const QByteArray path = QFile::encodeName(fileName);
    int fd = path.isEmpty() ? -1 : ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && !path.isEmpty())
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const uint32_t error = path.isEmpty() ? ERROR_INVALID_NAME : ErrorFromErrno(errno);
        failed = true;
        SetLastError(error);
        ReportSystemError(error, {fileName});
        return false;
    }
    file.Reset(fd);
    return true;
}

void CTraceLog::Flush()
{
    CAutoCSLock guard(&lock);
    flushScheduled = false;
    if (pending.isEmpty())
        return;
    const QByteArray data = std::exchange(pending, QByteArray());
    if (!enabled || failed || !openForWrite())
        return;
    bool written = ::lseek(file.Get(), 0, SEEK_END) >= 0;
    for (qsizetype done = 0; written && done < data.size();) {
        const ssize_t n = ::write(file.Get(), data.constData() + done, size_t(data.size() - done));
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    if (!written) {
        failed = true;
        ReportSystemError(ErrorFromErrno(errno), {fileName});
    }
    if (closeAfterWrite)
        CloseFile();
}

void CTraceLog::Printf(const char* format, ...)
{
    if (!enabled || failed)
        return;
    QString text;
    if (format && *format) {
        va_list args;
        va_start(args, format);
        text = QString::vasprintf(format, args);
        va_end(args);
    }
    Write(text);
}

void CTraceLog::Assign(const CTraceLog& other)
{
    if (&other == this)
        return;
    CAutoCSLock guard(&lock);
    QString name, otherMask;
    bool e, f, fr, c;
    {
        CAutoCSLock otherGuard(const_cast<CCriticalSection*>(&other.lock));
        name = other.fileName;
        otherMask = other.mask;
        e = other.enabled;
        f = other.failed;
        fr = other.fresh;
        c = other.closeAfterWrite;
    }
    if (name != fileName)
        CloseFile();
    fileName = name;
    mask = otherMask;
    enabled = e;
    failed = f;
    fresh = fr;
    closeAfterWrite = c;
}

void BreakIntoDebugger()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("TracerPid:")) {
            if (line.mid(10).trimmed().toInt() != 0)
                std::raise(SIGTRAP);
            return;
        }
    }
}

} // namespace kestrin
