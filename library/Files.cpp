/*
 * Lists folders by wildcard mask in the manner of the Windows find calls, and saves whole files
 * with messages for the user. FindFirst reads all matching entries at once and sorts them;
 * FindNext then steps through that list, so later changes in the folder do not show. Both pass
 * their result through Filter, which skips unwanted entries and decides whether a failure is
 * shown. The saving functions differ in the fallback they allow and in who reports an error.
 */
#include "library/Files.h"

#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"

#include "platform/TextCodec.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

void CFileHandle::Reset(FileHandle h)
{
    // Closes the handle held so far before taking over h.
    if (IsValid())
        ::close(handle);
    handle = h;
}

namespace {

bool MatchFrom(const QString& name, qsizetype n, const QString& pattern, qsizetype p)
{
    while (p < pattern.size()) {
        const QChar pc = pattern[p];
        if (pc == QLatin1Char('*')) {
            while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
                ++p;
            if (p == pattern.size())
                return true;
            // Tries the rest of the pattern at each later position, as the first hit may be wrong:
            // "*b" on "abab" fails at the first b, where "ab" is left over, and succeeds at the
            // last.
            for (qsizetype k = n; k <= name.size(); ++k)
                if (MatchFrom(name, k, pattern, p))
                    return true;
            return false;
        }
        if (n >= name.size())
            return false;
        if (pc != QLatin1Char('?') && pc.toCaseFolded() != name[n].toCaseFolded())
            return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

FIND_DATA EntryData(const QString& folder, const QString& name)
{
    FIND_DATA d;
    d.cFileName = name;
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
    // stat follows links, so a link to a folder is listed as a folder. An entry that cannot be
    // examined, such as a dangling link, keeps its name only.
    if (::stat(path.constData(), &st) != 0)
        return d;
    if (S_ISDIR(st.st_mode))
        d.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        d.dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    else
        d.dwFileAttributes |= FILE_ATTRIBUTE_ARCHIVE;
    // Read-only means that this process may not write the file; folders never get the mark.
    if (::access(path.constData(), W_OK) != 0 && !(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        d.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String(".."))
        d.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        d.nFileSize = qint64(st.st_size);
    d.ftLastWriteTime = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtime));
    return d;
}

} // namespace

bool MatchesFileMask(const QString& name, const QString& pattern)
{
    // As on Windows, "*.*" also matches names without a dot.
    if (pattern == QLatin1String("*.*"))
        return true;
    return MatchFrom(name, 0, pattern, 0);
}

bool CFileFind::FindFirst(const QString& findMask)
{
    if (search)
        Close();
    mask = findMask;
    m_entries.clear();
    m_next = 0;

    qsizetype cut = std::max(findMask.lastIndexOf(QLatin1Char('/')), findMask.lastIndexOf(QLatin1Char('\\')));
    QString folder = cut >= 0 ? findMask.left(cut) : QStringLiteral(".");
    // With the only slash in front, left(0) is empty and would lose the root folder.
    if (cut == 0)
        folder = QStringLiteral("/");
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString pattern = findMask.mid(cut + 1);

    bool ok = false;
    if (pattern.isEmpty()) {
        lastError = ERROR_FILE_NOT_FOUND;
    } else if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (dirent* e = ::readdir(dir)) {
            const QString name = QFile::decodeName(e->d_name);
            if (MatchesFileMask(name, pattern))
                m_entries.append(EntryData(folder, name));
        }
        ::closedir(dir);
        // readdir promises no order, so sorting gives callers a stable one.
        std::sort(m_entries.begin(), m_entries.end(), [](const FIND_DATA& a, const FIND_DATA& b) {
            return a.cFileName.compare(b.cFileName, Qt::CaseInsensitive) < 0;
        });
        if (m_entries.isEmpty()) {
            lastError = ERROR_FILE_NOT_FOUND;
        } else {
            search = 1;
            data = m_entries[m_next++];
            lastError = 0;
            ok = true;
        }
    } else {
        lastError = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    }
    SetLastError(lastError);
    // The first entry may itself be one to skip, so it goes through Filter too.
    return Filter(ok);
}

bool CFileFind::FindNext()
{
    bool ok = false;
    if (!search) {
        lastError = ERROR_INVALID_HANDLE;
    } else if (m_next >= m_entries.size()) {
        // Reaching the end leaves the search open until Close or the next FindFirst.
        lastError = ERROR_NO_MORE_FILES;
    } else {
        data = m_entries[m_next++];
        lastError = 0;
        ok = true;
    }
    SetLastError(lastError);
    return Filter(ok);
}

bool CFileFind::Close()
{
    if (search) {
        search = 0;
        m_entries.clear();
        m_next = 0;
        lastError = 0;
    }
    // With search at 0 Filter returns true at once, so closing twice does no harm.
    return Filter(true);
}

bool CFileFind::Filter(bool ok)
{
    // Loop rather than recurse: a folder of many devices must not deepen the stack.
    for (;;) {
        if (ok) {
            // FIND_SKIP_DOTS drops device entries as well as "." and "..".
            if (!search || !(flags & FIND_SKIP_DOTS))
                return true;
            const bool dots = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                && (data.cFileName == QLatin1String(".") || data.cFileName == QLatin1String(".."));
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) && !dots)
                return true;
            if (m_next >= m_entries.size()) {
                lastError = ERROR_NO_MORE_FILES;
                ok = false;
            } else {
                data = m_entries[m_next++];
                lastError = 0;
            }
            SetLastError(lastError);
            continue;
        }
        // Finding nothing and running out of entries are normal ends and stay silent; FIND_QUIET
        // silences the other errors too.
        if (lastError == ERROR_NO_MORE_FILES || lastError == ERROR_FILE_NOT_FOUND || (flags & FIND_QUIET))
            return false;
        QString text = LibraryText(LibText::FindFilesIn) + QStringLiteral(" '") + mask + QLatin1Char('\'');
        if (lastError != 0) {
            QString system;
            GetSystemErrorText(&system, lastError);
            text += QLatin1Char('\n') + system;
        }
        MessagesSystem.MessageBox(text, LibraryText(LibText::SystemError), MB_ICONINFORMATION);
        return false;
    }
}

SAVE_RESULT SaveFileWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    bool opened = false;
    if (SaveWholeFile(path, bytes, WHOLE_FILE_IN_PLACE_FALLBACK | WHOLE_FILE_THROUGH_LINK, error, &opened))
        return SAVE_RESULT::Saved;
    // opened tells a file that could not be opened from one that failed while being written.
    return opened ? SAVE_RESULT::WriteFailed : SAVE_RESULT::OpenFailed;
}

bool SaveUserFile(const QString& path, const QByteArray& bytes)
{
    QString reason;
    const SAVE_RESULT result = SaveFileWhole(path, bytes, &reason);
    if (result == SAVE_RESULT::Saved)
        return true;
    const short text = result == SAVE_RESULT::OpenFailed ? 17 : 18;
    // The user has been told by the time this returns false, so callers need no message of their
    // own.
    MessagesSystem.MessageBox(Texts.Format(text, path) + QLatin1Char('\n') + reason, Texts.Text(6), MB_ICONERROR);
    return false;
}

bool SaveCp1251Lines(const QString& path, const QStringList& lines, QString* error)
{
    QByteArray bytes;
    // Each line gets a CR LF, the last one included; an empty list gives an empty file.
    for (const QString& line : lines)
        bytes += toCp1251(line) + "\r\n";
    // Unlike SaveFileWhole, this does not ask for the in-place fallback.
    return SaveWholeFile(path, bytes, WHOLE_FILE_THROUGH_LINK, error);
}

} // namespace kestrin
