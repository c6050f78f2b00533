/*
 * Carries the settings of all packet logs between the pool and one XML document on disk. Saving
 * builds an element tree, turns it into bytes and hands them to the disk as a whole. Loading goes
 * from bytes to a DOM document to the pool. A file that can't be opened, parsed or taken by the
 * pool ends in one common path, which keeps a copy and passes on the reason.
 */
#include "monitoring/ComMonitorTunes.h"

#include "library/Textsu.h"
#include "monitoring/ComMonitorXml.h"
#include "monitoring/ComPacketLogs.h"
#include "platform/WholeFile.h"

#include <QDomDocument>
#include <QFile>

namespace kestrin {

QString ComMonitorTunesPath()
{
    const ComMonitorProcessState& s = ComMonitorState();
    QString base = s.ProgramFolderOverride.isEmpty() ? ProgramFolder() : s.ProgramFolderOverride;
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    return base + QStringLiteral("COM_Logs_Tunes.xml");
}

bool SaveComMonitorTunes(const CPacketLogPool& pool, const QString& path, QString* error)
{
    XmlOutElement root(QStringLiteral("COM_Port_Logs"));
    if (!pool.SaveToXml(&root)) {
        if (error)
            *error = QStringLiteral("the settings tree could not be built");
        return false;
    }
    return kestrin::SaveWholeFile(path, WriteXmlDocument(root), 0, error);
}

namespace {

// The previous copy is removed first because QFile::copy doesn't overwrite. An empty result means
// no copy could be made.
QString keepBadCopy(const QString& path)
{
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    return QFile::copy(path, bad) ? bad : QString();
}

} // namespace

TunesLoadResult LoadComMonitorTunes(CPacketLogPool& pool, const QString& path, QString* error, QString* badCopy)
{
    QFile file(path);
    if (!file.exists()) {
        if (error)
            *error = QStringLiteral("File '%1' not found").arg(path);
        return TunesLoadResult::Missing;
    }
    QString reason;
    bool parsed = false;
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        parsed = ParseXmlDocument(bytes, document, &reason);
        // The pool is reached only after a good parse; otherwise reason already holds the parser's
        // message.
        if (parsed && !pool.ReloadFromXml(document.documentElement()))
            reason = QStringLiteral("the file's logs do not have the expected structure");
        else if (parsed)
            return TunesLoadResult::Loaded;
    }
    const QString copy = keepBadCopy(path);
    if (badCopy)
        *badCopy = copy;
    if (error)
        *error = reason;
    return TunesLoadResult::Failed;
}

} // namespace kestrin
