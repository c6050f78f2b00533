/*
 * Replaces a file's content through QSaveFile: the target is resolved, the bytes are written and
 * measured, and only then does commit() put them in place. Failures return false, with errno set
 * to a nonzero code.
 */
#include "platform/WholeFile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace kestrin {

bool SaveWholeFile(const QString& path, const QByteArray& bytes, unsigned flags, QString* error, bool* opened)
{
    QString target = path;
    const QFileInfo info(path);
    if ((flags & WHOLE_FILE_THROUGH_LINK) && info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        // canonicalFilePath() is empty for a dangling link; the link's own target is then used, so
        // the missing file is created there.
        target = resolved.isEmpty() ? info.symLinkTarget() : resolved;
    }
    QSaveFile file(target);
    if (flags & WHOLE_FILE_IN_PLACE_FALLBACK)
        file.setDirectWriteFallback(true);
    // Cleared so that a value left by an earlier call is not taken for the reason this open
    // failed.
    errno = 0;
    const bool open = file.open(QIODevice::WriteOnly);
    if (opened)
        *opened = open;
    if (!open) {
        if (errno == 0)
            errno = EACCES;
        if (error)
            *error = file.errorString();
        return false;
    }
    // The length on disk is checked before the rename: a short write shows
    // only there.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
        // Saved before cancelWriting(), whose own system calls may change errno, and put back
        // afterwards.
        const int code = errno ? errno : EIO;
        QString reason = file.errorString();
        if (reason.isEmpty() || file.error() == QFileDevice::NoError)
            reason = QString::fromLocal8Bit(strerror(code));
        file.cancelWriting();
        errno = code;
        if (error)
            *error = reason;
        return false;
    }
    if (!file.commit()) {
        const int code = errno ? errno : EIO;
        if (error)
            *error = file.errorString();
        errno = code;
        return false;
    }
    return true;
}

} // namespace kestrin
