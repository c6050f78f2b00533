#pragma once
// A file's whole new content written beside it and renamed over it, so a
// failed write leaves the old file as it was.

#include <QByteArray>
#include <QString>

namespace kestrin {

enum : unsigned {
    // Where the folder refuses new files but the file is writable, it is
    // written in place (a settings file in a program folder).
    WHOLE_FILE_IN_PLACE_FALLBACK = 0x1,
    // A symbolic link is written through, so it stays a link.
    WHOLE_FILE_THROUGH_LINK = 0x2,
};

// False with the system's reason in error (errno kept for callers that map
// it) and, in opened, whether the file could be opened at all. A write cut
// short (disk full, a file-size limit) fails: a buffered QSaveFile would
// commit the short file as a success.
bool SaveWholeFile(const QString& path, const QByteArray& bytes, unsigned flags = 0, QString* error = nullptr,
                   bool* opened = nullptr);

} // namespace kestrin
