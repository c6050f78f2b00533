#pragma once
// An owning file handle and a directory search with a filter and its own
// error box.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace kestrin {

using FileHandle = int;
constexpr FileHandle INVALID_HANDLE_VALUE = -1;

class CFileHandle {
public:
    FileHandle handle = INVALID_HANDLE_VALUE;

    CFileHandle() = default;
    explicit CFileHandle(FileHandle h) : handle(h) {}
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    ~CFileHandle() { Reset(INVALID_HANDLE_VALUE); }

    FileHandle Get() const { return handle; }
    operator FileHandle() const { return handle; }
    // Closes the present handle when valid and owns h. Passing the handle
    // already owned would close it: pass a new one or -1.
    void Reset(FileHandle h);
    FileHandle operator=(FileHandle h)
    {
        Reset(h);
        return h;
    }
    bool IsValid() const { return handle != 0 && handle != INVALID_HANDLE_VALUE; }
};

enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_HIDDEN = 0x2,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_DEVICE = 0x40,
    FILE_ATTRIBUTE_NORMAL = 0x80,
};

// One directory entry.
struct FIND_DATA {
    uint32_t dwFileAttributes = 0;
    QString cFileName;
    qint64 nFileSize = 0;
    QDateTime ftLastWriteTime;
};

enum : unsigned {
    FIND_QUIET = 0x1,      // no error box
    FIND_SKIP_DOTS = 0x2,  // skip ".", ".." and device entries
};

// Directory search. The mask is a folder and a pattern with "*" and "?"
// (names compared without regard to case; "\" or "/" separate).
class CFileFind {
public:
    explicit CFileFind(unsigned flags = 0) : flags(flags) {}
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;
    ~CFileFind() { Close(); }

    bool FindFirst(const QString& mask);
    bool FindNext();
    bool Close();
    const FIND_DATA& GetData() const { return data; }

    uint32_t lastError = uint32_t(-1);
    unsigned flags;
    QString mask;
    int search = 0;
    FIND_DATA data;

private:
    bool Filter(bool ok);

    QList<FIND_DATA> m_entries;
    int m_next = 0;
};

// Windows-style wildcard match, case-insensitive ("*.*" matches every name).
bool MatchesFileMask(const QString& name, const QString& pattern);

// A text file of lines for the user: each line in Windows-1251 followed by
// CR LF, written through a temporary file (the target's permissions kept; a
// symbolic link keeps pointing at the file it names). False with the
// system's reason in error.
bool SaveCp1251Lines(const QString& path, const QStringList& lines, QString* error);

// A user's file written whole: beside it and renamed over, so a failed save
// keeps the old file; a writable file in a folder we cannot write is written
// in place. A symbolic link keeps pointing at the file it names.
enum class SAVE_RESULT { Saved, OpenFailed, WriteFailed };
SAVE_RESULT SaveFileWhole(const QString& path, const QByteArray& bytes, QString* error);
// The same, a failure shown with text 17 (open) or 18 (write) and the reason,
// under caption 6. False when the file was not saved.
bool SaveUserFile(const QString& path, const QByteArray& bytes);

} // namespace kestrin
