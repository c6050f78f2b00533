/*
 * Maps the kinds of project files to extensions and folders, checks names, and moves or copies
 * files whole. The name functions work on strings alone, while the rest ask the file system.
 * CommitCopy is the last step of a save through an autosave copy: it renames by way of
 * MoveReplacing, or writes through a link by way of CopyWholeFile. The copying functions return
 * false on failure and set errno themselves where a Qt call gives no dependable value, so a caller
 * should read errno before doing anything else.
 */
#include "scripts/ScriptProjectFiles.h"

#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace kestrin {

// SFK_FOLDER has no extension and, below, no folder word; it falls to the empty string.
QString ScriptKindExtension(int kind)
{
    switch (kind) {
    case SFK_ROUTE:
        return QStringLiteral("evt");
    case SFK_WAVE:
        return QStringLiteral("wav");
    case SFK_TEXT:
        return QStringLiteral("txt");
    default:
        return QString();
    }
}

QString ScriptKindFolder(int kind)
{
    switch (kind) {
    case SFK_ROUTE:
        return QStringLiteral("routes");
    case SFK_WAVE:
        return QStringLiteral("wave");
    case SFK_TEXT:
        return QStringLiteral("txt");
    default:
        return QString();
    }
}

// Tests run in a fixed order, so a name of 13 characters gives 3 even when it also holds a
// forbidden one. Only ASCII letters, digits and '_' pass beside the one dot.
int CheckFileName83(const QString& name)
{
    if (name.isEmpty())
        return 2;
    // 8 + 1 + 3 characters at most.
    if (name.size() > 12)
        return 3;
    int dot = -1;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')
            continue;
        if (u == '.' && dot < 0) {
            // i counts the characters before the dot: "abcdefgh.evt" has it at 8 and passes, one
            // letter more gives 3.
            if (i + 1 > 9)
                return 3;
            dot = i;
            continue;
        }
        return 4;
    }
    if (dot < 0)
        return name.size() > 8 ? 3 : 0;
    return name.size() - dot - 1 > 3 ? 3 : 0;
}

short ScriptNameCodeText(int code)
{
    switch (code) {
    case 2:
        return 713;
    case 3:
        return 714;
    case 4:
        return 715;
    case 5:
        return 718;
    default:
        return 716;
    }
}

// The backward scan stops at a separator as well as at a dot, so the dot in "dir.x/name" is not
// taken for an extension and the result is "dir.x/name.~".
QString ScriptAutosaveName(const QString& fileName)
{
    int last = -1;
    for (int i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName[i];
        if (c == u'.' || c == u'/' || c == u'\\' || c == u':') {
            last = i;
            break;
        }
    }
    if (last >= 0 && fileName[last] == u'.')
        return fileName.left(last + 1) + u'~' + fileName.mid(last + 1);
    return fileName + QStringLiteral(".~");
}

QString ScriptRouteOfAutosave(const QString& copyName)
{
    const int dot = copyName.lastIndexOf(u'.');
    // The size test keeps the lookup inside the string when the name ends with its dot.
    if (dot >= 0 && dot + 1 < copyName.size() && copyName[dot + 1] == u'~')
        return copyName.left(dot + 1) + copyName.mid(dot + 2);
    return copyName;
}

bool IsFolderOfKind(const QString& folder, int kind)
{
    const QString word = ScriptKindFolder(kind);
    QString f = folder;
    // Trailing separators are dropped, but one character is always kept, so "/" stays "/".
    while (f.size() > 1 && (f.endsWith(u'/') || f.endsWith(u'\\')))
        f.chop(1);
    if (word.isEmpty() || f.size() < word.size())
        return false;
    if (f.right(word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    if (f.size() == word.size())
        return false;
    // The word must be a whole component: "p/routes/" passes, while "p/myroutes" and a bare
    // "routes" do not.
    const QChar before = f[f.size() - word.size() - 1];
    return before == u'/' || before == u'\\';
}

bool IsInProjectFolder(const QString& path, const QString& project)
{
    // Every path starts with an empty string, so without this test all of them would count as
    // inside.
    if (project.isEmpty())
        return false;
    if (path.startsWith(project, Qt::CaseInsensitive))
        return true;
    // Lets the project folder itself pass when written without its separator: "/p/proj" against
    // "/p/proj/".
    return path.size() == project.size() - 1 && project.startsWith(path, Qt::CaseInsensitive);
}

QString FindChildIgnoringCase(const QString& folder, const QString& name)
{
    QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // The exact spelling goes first, since a case-sensitive file system may hold both "routes" and
    // "Routes".
    for (const QString& e : entries)
        if (e == name)
            return dir.filePath(e);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    return dir.filePath(name);
}

bool CopyWholeFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    // readAll has no failure result of its own; without this test a read broken off halfway would
    // replace target with a shortened file.
    if (in.error() != QFileDevice::NoError) {
        errno = EIO;
        return false;
    }
    return SaveWholeFile(target, bytes, WHOLE_FILE_THROUGH_LINK);
}

bool MoveReplacing(const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (std::rename(from.constData(), to.constData()) == 0)
        return true;
    // EXDEV means the two paths lie on different file systems, where rename cannot work. Any other
    // error is final.
    if (errno != EXDEV)
        return false;
    if (!CopyWholeFile(source, target))
        return false;
    QFile::setPermissions(target, QFile::permissions(source));
    // By now target already has the new bytes, so a false from here leaves both files in place.
    if (!QFile::remove(source)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool CommitCopy(const QString& copy, const QString& route)
{
    // Renaming over a link would replace the link itself, so that case writes the bytes through it
    // instead.
    if (!IsLink(route)) {
        // The copy was made with the default mode; the route keeps its own.
        if (QFileInfo::exists(route))
            QFile::setPermissions(copy, QFile::permissions(route));
        return MoveReplacing(copy, route);
    }
    if (!CopyWholeFile(copy, route))
        return false;
    if (!QFile::remove(copy)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool IsLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace kestrin
