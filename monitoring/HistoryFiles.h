#pragma once
// Saving a history view's lines to a file the user chose.

#include <QString>
#include <QStringList>

// Each line in Windows-1251 followed by CR LF, written through a temporary
// file (the target's permissions kept; a symbolic link keeps pointing at the
// file it names). False with the system's reason in error.
bool SaveHistoryLines(const QString& path, const QStringList& lines, QString* error);
