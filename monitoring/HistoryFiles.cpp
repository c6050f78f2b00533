#include "monitoring/HistoryFiles.h"

#include "platform/TextCodec.h"

#include <QFileInfo>
#include <QSaveFile>

bool SaveHistoryLines(const QString& path, const QStringList& lines, QString* error)
{
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        target = resolved.isEmpty() ? info.symLinkTarget() : resolved;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += kestrin::toCp1251(line) + "\r\n";
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
