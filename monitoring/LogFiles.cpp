/*
 * Builds log file paths, turns the tab order into hex text and back, and remembers for the process
 * which paths were already handled. The path functions only join strings and create nothing on
 * disk. The two Take methods share takeFirst but keep separate sets, so a path taken in one is
 * still new to the other.
 */
#include "monitoring/LogFiles.h"

#include "library/Conversions.h"
#include "library/SafeNames.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFileInfo>

using namespace kestrin;

QString LogFilePath(const CustomIniFile* ini, const QString& programFolder, const QString& fileName, int& startMode)
{
    QString base = programFolder;
    // An empty program folder stays empty: the default is then the relative LOGS/, not /LOGS/ at
    // the root.
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('/');
    const QString def = base + QStringLiteral("LOGS/");
    QString folder = ini ? ini->ReadString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), def) : def;
    // Without an ini startMode keeps the caller's value, so it must be set before the call.
    if (ini)
        startMode = ini->ReadInteger(QStringLiteral("LOG_FILES"), QStringLiteral("IniType"), startMode);
    if (fileName.isEmpty())
        return folder;
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return folder + fileName;
}

QString TabLogFileName(const QString& mainPath, const QString& logName)
{
    qsizetype nameStart = 0;
    for (qsizetype i = mainPath.size() - 1; i >= 0; --i) {
        const QChar c = mainPath[i];
        if (c == u'/' || c == u'\\') {
            nameStart = i + 1;
            break;
        }
    }
    // Searching from nameStart skips dots in folders: logs.d/main.a.txt is cut right after main,
    // and a name without a dot gets the log's name at its end.
    const qsizetype dot = mainPath.indexOf(QLatin1Char('.'), nameStart);
    const qsizetype cut = dot < 0 ? mainPath.size() : dot;
    if (cut == nameStart)
        return QString();
    return mainPath.left(cut) + SafeFileNamePart(logName) + mainPath.mid(cut);
}

QString EncodeTabPositions(const std::vector<TAB_POSITION>& pairs)
{
    QString out;
    const size_t n = std::min<size_t>(pairs.size(), MaxTabPositions);
    out.reserve(qsizetype(n * 4));
    // The pair {255, 1} becomes FF01.
    for (size_t i = 0; i < n; ++i)
        out += QStringLiteral("%1%2").arg(pairs[i].logId, 2, 16, QLatin1Char('0')).arg(pairs[i].visible, 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

std::vector<TAB_POSITION> DecodeTabPositions(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    unsigned char bytes[MaxTabPositions * 2];
    const int n = HexToBytes(bytes, int(sizeof bytes), latin.constData(), int(latin.size()), nullptr);
    std::vector<TAB_POSITION> out;
    for (int i = 0; i + 1 < n; i += 2)
        out.push_back({bytes[i], bytes[i + 1]});
    return out;
}

CLogRewriteRegistry& CLogRewriteRegistry::Run()
{
    static CLogRewriteRegistry registry;
    return registry;
}

namespace {

// True when the path was not yet in the set; it is then.
bool takeFirst(QSet<QString>& taken, const QString& path)
{
    // Made absolute and cleaned, a/../b.txt and b.txt give one key; names that differ in letter
    // case still give two.
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (taken.contains(key))
        return false;
    taken.insert(key);
    return true;
}

} // namespace

bool CLogRewriteRegistry::TakeRewrite(const QString& path)
{
    return takeFirst(m_started, path);
}

bool CLogRewriteRegistry::TakeFolderReport(const QString& folder)
{
    return takeFirst(m_toldFolders, folder);
}
