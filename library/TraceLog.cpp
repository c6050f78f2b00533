#include "library/TraceLog.h"

#include "library/DateTime.h"
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "platform/TextCodec.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QPointer>
#include <QFile>
#include <QObject>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

namespace kestrin {

namespace {

struct ChangingGuard {
    explicit ChangingGuard(std::atomic<bool>& flag) : flag(flag) { flag = true; }
    ~ChangingGuard() { flag = false; }
    std::atomic<bool>& flag;
};

// Signals whose default action ends the program; a crash's last lines are
// the ones wanted. The first six are taken over any handler, the others
// only where their default still stands.
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT,
                                SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                SIGSYS, SIGTRAP, SIGPOLL, SIGSTKFLT, SIGPWR};
constexpr size_t chainedSignals = 6;
struct sigaction previousActions[std::size(fatalSignals)];
bool installed[std::size(fatalSignals)];

// The buffered logs alive; slots are taken and given back with atomics only.
constexpr int MaxSignalLogs = 1024;
std::atomic<CTraceLog*> signalLogs[MaxSignalLogs];

void onFatalSignal(int signal, siginfo_t*, void*);

} // namespace

// Only async-signal-safe calls once the signal came: open, lseek, write.
struct TraceLogSignalFlush {
    static void Remember(CTraceLog* log)
    {
        static std::once_flag handlers;
        std::call_once(handlers, [] {
            struct sigaction action {};
            action.sa_sigaction = onFatalSignal;
            // On the alternate stack where one is set: a stack overflow still
            // reaches a sanitizer's handler. The other fatal signals wait
            // until the lines are written.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            for (const int other : fatalSignals)
                sigaddset(&action.sa_mask, other);
            for (size_t i = 0; i < std::size(fatalSignals); ++i) {
                if (::sigaction(fatalSignals[i], nullptr, &previousActions[i]) != 0)
                    continue;
                // A signal the program ignores stays ignored; one it handles
                // does not end it.
                const bool plain = !(previousActions[i].sa_flags & SA_SIGINFO);
                if (plain && previousActions[i].sa_handler == SIG_IGN)
                    continue;
                if (i >= chainedSignals && !(plain && previousActions[i].sa_handler == SIG_DFL))
                    continue;
                installed[i] = ::sigaction(fatalSignals[i], &action, nullptr) == 0;
            }
        });
        for (auto& slot : signalLogs) {
            if (slot.load() == log)
                return;
        }
        for (auto& slot : signalLogs) {
            CTraceLog* empty = nullptr;
            if (slot.compare_exchange_strong(empty, log))
                return;
        }
    }
    static void Forget(CTraceLog* log)
    {
        for (auto& slot : signalLogs) {
            CTraceLog* expected = log;
            slot.compare_exchange_strong(expected, nullptr);
        }
    }
    static void WriteAll()
    {
        for (auto& slot : signalLogs) {
            CTraceLog* log = slot.load();
            if (!log || log->changing || !log->enabled || log->failed)
                continue;
            const qsizetype whole = log->pendingWhole;
            if (whole <= 0)
                continue;
            int fd = log->file.IsValid() ? log->file.Get() : -1;
            if (fd < 0 && !log->nativeName.isEmpty())
                fd = ::open(log->nativeName.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0)
                continue;
            ::lseek(fd, 0, SEEK_END); // opened for appending, or not by us
            const char* bytes = log->pending.constData();
            size_t left = size_t(whole);
            while (left > 0) {
                const ssize_t n = ::write(fd, bytes, left);
                if (n <= 0)
                    break;
                bytes += n;
                left -= size_t(n);
            }
        }
    }
};

namespace {

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    // Once: a second signal (another thread's crash, or one raised by the
    // handler taking over) would write the same lines again.
    static std::atomic<bool> written{false};
    if (!written.exchange(true))
        TraceLogSignalFlush::WriteAll();
    // The program dies as it would have: the previous handler (a sanitizer's,
    // or the default) takes the signal again once this one returns.
    for (size_t i = 0; i < std::size(fatalSignals); ++i)
        if (fatalSignals[i] == signal && installed[i])
            ::sigaction(signal, &previousActions[i], nullptr);
    errno = saved;
    // A fault comes again as its instruction runs again, with its own address
    // and context for that handler; a sent or raised signal is sent again.
    const bool faulting = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
    const bool fault = faulting && info && info->si_code > 0 && !(signal == SIGBUS && info->si_code == BUS_MCEERR_AO);
    if (!fault)
        ::raise(signal);
}

} // namespace

CTraceLog::CTraceLog(bool closeAfterWrite, const char* name)
    : mask(QString::fromLatin1(DefaultMask)), closeAfterWrite(closeAfterWrite)
{
    if (name)
        Open(true, QString::fromLocal8Bit(name), QString::fromLatin1(DefaultMask), true);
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
    if (name != fileName) {
        const ChangingGuard changes(changing);
        CloseFile();
        nativeName = QFile::encodeName(name);
    }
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

namespace {

// Captured while globals are built, on the thread that runs main.
const std::thread::id programThread = std::this_thread::get_id();

bool onGuiThread()
{
    if (const QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == programThread;
}

// Lines written while the question is open (the system logs are written from
// the receive path) must not open a second one inside it.
std::atomic<bool> asking{false};

// One question per spell of failures of a log (told): a full disk fails
// every line until space is freed.
void askAfterFailedWrite(std::atomic<bool>& told)
{
    int answer = MessageBoxDefaultButton(MB_YESNO);
    if (onGuiThread()) {
        if (asking.exchange(true))
            return;
        if (told.exchange(true)) {
            asking = false;
            return;
        }
        answer = MessagesSystem.MessageBox(LibraryText(LibText::ProtocolNoWrite), LibraryText(LibText::Attention),
                                           MB_YESNO);
        asking = false;
    }
    if (answer == IDYES)
        BreakIntoDebugger();
}

} // namespace

// The buffered logs with lines waiting, written at the start of each pass of
// the main thread's event loop (before it waits or takes the next events):
// no event posted, no wake-up of the loop per log and turn.
struct TurnFlusher {
    static std::vector<CTraceLog*>& Waiting()
    {
        static std::vector<CTraceLog*> logs;
        return logs;
    }
    // False without an event dispatcher to follow.
    static bool Wait(CTraceLog* log)
    {
        static QPointer<QAbstractEventDispatcher> followed;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return false;
        if (followed != dispatcher) {
            followed = dispatcher;
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, &TurnFlusher::FlushAll);
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, &TurnFlusher::FlushAll);
        }
        Waiting().push_back(log);
        return true;
    }
    static void Forget(CTraceLog* log)
    {
        std::vector<CTraceLog*>& logs = Waiting();
        logs.erase(std::remove(logs.begin(), logs.end(), log), logs.end());
    }
    static void FlushAll()
    {
        // Taken off before its flush: a question asked there runs the loop.
        std::vector<CTraceLog*>& logs = Waiting();
        while (!logs.empty()) {
            CTraceLog* log = logs.back();
            logs.pop_back();
            log->Flush();
        }
    }
};

CTraceLog::~CTraceLog()
{
    Flush();
    TurnFlusher::Forget(this);
    TraceLogSignalFlush::Forget(this);
    CAutoCSLock guard(&lock);
    CloseFile();
}

void CTraceLog::Write(const QString& text)
{
    if (!enabled || failed)
        return;
    // Boxes wait until the lock is left, so other threads' lines go on meanwhile.
    uint32_t openError = 0;
    QString failedName;
    bool writeFailed = false;
    {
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
        openError = openForWrite();
        if (openError)
            failedName = fileName;
        if (!openError) {
            QByteArray line;
            if (!mask.isEmpty() && !text.isEmpty()) {
                const SYSTEMTIME now = NowLocalSystemTime();
                line = toCp1251(FormatTime(&now, mask));
            }
            line += toCp1251(text);
            line += "\r\n";

            const bool written = appendWhole(line, false);
            writeFailed = !written && !closeAfterWrite;
            // A line that reaches the file ends a spell of failures.
            if (written)
                failing = false;
            if (closeAfterWrite)
                CloseFile();
        }
    }
    if (openError) {
        reportOpenFailure(openError, failedName);
    } else if (writeFailed) {
        askAfterFailedWrite(failing);
    }
}

void CTraceLog::SetBuffered(bool on)
{
    if (!on)
        Flush();
    if (on)
        TraceLogSignalFlush::Remember(this);
    else
        TraceLogSignalFlush::Forget(this);
    CAutoCSLock guard(&lock);
    buffered = on;
}

void CTraceLog::WriteBytes(QByteArrayView head, QByteArrayView tail)
{
    if (!enabled || failed)
        return;
    if (!buffered) {
        Write(fromCp1251(head.toByteArray().append(tail)));
        return;
    }
    CAutoCSLock guard(&lock);
    appendPending(head, tail);
}

void CTraceLog::appendPending(QByteArrayView head, QByteArrayView tail)
{
    const qsizetype at = pending.size();
    {
        // The room may move: a signal meanwhile leaves the log alone.
        const ChangingGuard changes(changing);
        // One step for the line and its CR LF; the room grows geometrically.
        pending.resize(at + head.size() + tail.size() + 2);
    }
    // A signal while the line is copied (a fault reading a part of it, too)
    // writes the lines before it.
    char* w = pending.data() + at;
    if (!head.isEmpty())
        std::memcpy(w, head.data(), size_t(head.size()));
    w += head.size();
    if (!tail.isEmpty())
        std::memcpy(w, tail.data(), size_t(tail.size()));
    std::memcpy(w + tail.size(), "\r\n", 2);
    pendingWhole = pending.size();
    if (pending.size() >= 64 * 1024 || !QCoreApplication::instance()) {
        Flush();
        return;
    }
    if (flushScheduled)
        return;
    // The lines of a busy turn go out in one write when the event loop
    // starts its next turn; off the main thread nothing would start it.
    if (!onGuiThread() || !TurnFlusher::Wait(this)) {
        Flush();
        return;
    }
    flushScheduled = true;
}

// Under the lock. A write cut short (a full disk) is taken back, so the
// file never ends in a fragment that the next line would be glued to: to
// where it began, or with byLine to the last whole line it reached.
bool CTraceLog::appendWhole(const QByteArray& lines, bool byLine)
{
    // The file is opened for appending: no seek on the way of every flush.
    const int fd = file.Get();
    qsizetype done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd, lines.constData() + done, size_t(lines.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    if (done == lines.size())
        return true;
    const int saved = errno;
    const off_t start = ::lseek(fd, 0, SEEK_END) - off_t(done);
    const qsizetype end = byLine && done >= 2 ? lines.lastIndexOf("\r\n", done - 2) : -1;
    const qsizetype kept = end < 0 ? 0 : end + 2;
    if (start >= 0 && ::ftruncate(fd, start + off_t(kept)) != 0) {
        // The write's error is the one reported.
    }
    errno = saved;
    return false;
}

// Under the lock; the caller reports a failure once the lock is left.
uint32_t CTraceLog::openForWrite()
{
    if (file.IsValid())
        return 0;
    const QByteArray path = QFile::encodeName(fileName);
    int fd = path.isEmpty() ? -1 : ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && !path.isEmpty())
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        failed = true;
        return path.isEmpty() ? ERROR_INVALID_NAME : ErrorFromErrno(errno);
    }
    file.Reset(fd);
    return 0;
}

bool TakeLogFolderReport(const QString& folder)
{
    static std::mutex guard;
    static std::vector<QString> told;
    const std::lock_guard<std::mutex> lock(guard);
    if (std::find(told.begin(), told.end(), folder) != told.end())
        return false;
    told.push_back(folder);
    return true;
}

void CTraceLog::reportOpenFailure(uint32_t error, const QString& name)
{
    SetLastError(error);
    if (openFailure) {
        openFailure(error, name);
        return;
    }
    // Logs that share a folder taking no file would each say only the
    // system's reason: the user hears it once, with the folder's name.
    const QString folder = QDir::toNativeSeparators(QFileInfo(name).absolutePath());
    if (!TakeLogFolderReport(folder))
        return;
    QString text = FormatSystemError(error, {name});
    if (!text.endsWith(u'\n'))
        text += QStringLiteral("\r\n");
    text += folder;
    Log.Write(text);
    MessagesSystem.MessageBox(text, LibraryText(LibText::SystemError), MB_ICONINFORMATION);
}

void CTraceLog::Flush()
{
    uint32_t error = 0;
    QString failedName;
    bool writeFailed = false;
    {
        CAutoCSLock guard(&lock);
        flushScheduled = false;
        if (pending.isEmpty())
            return;
        const ChangingGuard changes(changing);
        if (enabled && !failed) {
            error = openForWrite();
            if (error) {
                failedName = fileName;
            } else {
                // As a line by line log: a full disk loses these lines and
                // asks once per spell; the next flush tries again.
                const bool written = appendWhole(pending, true);
                writeFailed = !written && !closeAfterWrite;
                if (written)
                    failing = false;
                if (closeAfterWrite)
                    CloseFile();
            }
        }
        // Emptied, not freed: a busy log fills the same room again.
        pending.resize(0);
        pendingWhole = 0;
    }
    if (error) {
        reportOpenFailure(error, failedName);
    } else if (writeFailed) {
        askAfterFailedWrite(failing);
    }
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
    if (name != fileName) {
        const ChangingGuard changes(changing);
        CloseFile();
        nativeName = QFile::encodeName(name);
    }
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
