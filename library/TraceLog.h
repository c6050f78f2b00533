#pragma once
// Append-only text file of time-stamped lines, guarded by a lock; any
// thread may write. Lines are written as Windows-1251 bytes ending in CR LF.

#include "library/Files.h"
#include "library/Sync.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

namespace kestrin {

class CTraceLog {
public:
    static constexpr const char* DefaultMask = "d.m.Y(w) H:M:S,s: ";

    // With a file name the log is enabled and its file deleted, so the first
    // line starts a new one. A close-after-write log closes the file after
    // every line and marks every re-opening with protocol markers.
    explicit CTraceLog(bool closeAfterWrite = false, const char* fileName = nullptr);
    CTraceLog(const CTraceLog&) = delete;
    CTraceLog& operator=(const CTraceLog&) = delete;
    ~CTraceLog();

    void Open(bool enabled, const QString& fileName, const QString& mask = QString::fromLatin1(DefaultMask),
              bool fresh = false);
    // One line: the stamp (when the mask and the text are not empty), the
    // text and CR LF.
    void Write(const QString& text);
    void Printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // Copies the name, the mask and the flags, not the open file.
    void Assign(const CTraceLog& other);

    bool IsEnabled() const { return enabled; }
    bool IsFailed() const { return failed; }
    bool IsFresh() const { return fresh; }
    bool IsCloseAfterWrite() const { return closeAfterWrite; }
    const QString& FileName() const { return fileName; }
    const QString& Mask() const { return mask; }

    // Buffered mode (main thread): the lines of one event-loop turn collect
    // in memory and reach the file together as the loop starts its next,
    // before a rename, a close or the log's end, or once 64 KiB wait; a fatal
    // signal writes what waits. A failed write asks as a line does, and the
    // next flush tries again. Switching it off flushes.
    void SetBuffered(bool on);
    bool IsBuffered() const { return buffered; }
    void Flush();
    // One line already in Windows-1251, without a stamp; CR LF is added.
    void WriteBytes(const QByteArray& line) { WriteBytes(line, QByteArrayView()); }
    // The same for a line given in two parts (a prefix and a text shared
    // with other logs), joined where it waits.
    void WriteBytes(QByteArrayView head, QByteArrayView tail);

    // Who tells the user that the file could not be opened (the error and the
    // file's name), instead of a box of its own; called without the lock.
    using OpenFailure = std::function<void(uint32_t error, const QString& fileName)>;
    void SetOpenFailureReport(OpenFailure report) { openFailure = std::move(report); }

private:
    void reportOpenFailure(uint32_t error, const QString& name);
    friend struct TraceLogSignalFlush;
    friend struct TurnFlusher;
    void CloseFile();

    CCriticalSection lock;
    CFileHandle file;
    QString fileName;
    QString mask;
    // Read without the lock on every line; written under it.
    std::atomic<bool> enabled{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> fresh{false};
    std::atomic<bool> closeAfterWrite;

    void appendPending(QByteArrayView head, QByteArrayView tail = QByteArrayView());
    uint32_t openForWrite();
    bool appendWhole(const QByteArray& lines, bool byLine);
    // A write failed and no line has reached the file since: the user was told.
    std::atomic<bool> failing{false};
    bool buffered = false;
    bool flushScheduled = false;
    QByteArray pending;
    // How much of pending is whole lines, for a signal handler.
    std::atomic<qsizetype> pendingWhole{0};
    // Set while pending's room moves or the file changes: a signal then
    // leaves the log alone.
    std::atomic<bool> changing{false};
    // The file name as the system takes it, for a signal handler.
    QByteArray nativeName;
    OpenFailure openFailure;
};

// True the first time a folder's logs could not be opened in this run: the
// user is told once per folder, however many logs it holds.
bool TakeLogFolderReport(const QString& folder);

// The program-wide trace log: close-after-write, never opened, so what is
// written to it is dropped; error reports reach the user through boxes.
// Inline so that it is built before any global of a unit that includes this.
inline CTraceLog Log{true, nullptr};

// Called when the user answers Yes to "start debug?": breaks into an
// attached debugger, does nothing otherwise.
void BreakIntoDebugger();

} // namespace kestrin
