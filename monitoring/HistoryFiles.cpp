/*
 * Hands the lines to the library's Windows-1251 writer and returns its result.
 */
#include "monitoring/HistoryFiles.h"

#include "library/Files.h"

bool SaveHistoryLines(const QString& path, const QStringList& lines, QString* error)
{
    return kestrin::SaveCp1251Lines(path, lines, error);
}
