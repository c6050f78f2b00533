/*
 * Converts a list of statuses to and from a Windows-1251 text file, holding the whole file in
 * memory in both directions.
 */
#include "loading/FirmwareStatuses.h"

#include "platform/TextCodec.h"
#include "platform/WholeFile.h"

#include <QFile>

namespace kestrin {

bool ReadStatusesFile(const QString& path, QStringList* statuses, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QString text = fromCp1251(file.readAll());
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    // Cleared only once the whole file is read, so a failed read leaves the caller's list as it
    // was.
    statuses->clear();
    QString line;
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            statuses->append(line);
            line.clear();
            open = false;
        } else {
            line += c;
            open = true;
        }
    }
    // A last line without a line end still counts: "A\r\nB" gives two statuses, "A\r\n" gives one
    // and an empty file none.
    if (open)
        statuses->append(line);
    return true;
}

bool WriteStatusesFile(const QString& path, const QStringList& statuses, QString* error)
{
    QByteArray bytes;
    for (const QString& s : statuses)
        bytes += toCp1251(s) + "\r\n";
    return SaveWholeFile(path, bytes, 0, error);
}

} // namespace kestrin
