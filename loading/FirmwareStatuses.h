#pragma once
// The statuses file: one status per line in Windows-1251; CR, LF and CR LF
// read as line ends; written with CR LF after every line.

#include <QString>
#include <QStringList>

namespace kestrin {

// False with the reason in error when the file cannot be read.
bool ReadStatusesFile(const QString& path, QStringList* statuses, QString* error);
// Writes beside and renames; false with the reason in error.
bool WriteStatusesFile(const QString& path, const QStringList& statuses, QString* error);

} // namespace kestrin
