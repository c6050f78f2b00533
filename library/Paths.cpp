/*
 * Takes path texts apart and joins them again, and packs IPv4 addresses into 32-bit values. All of
 * it works on the text alone except FindPathIgnoringCase, which asks the disk. MakeAbsolutePath
 * and MakeRelativePath go the same way: the drives are split off and compared first, then the
 * parts without regard to case, and the result is joined with the separator the flags choose.
 * ConvertSlashes comes last, so separators copied from the input change only when the flags ask
 * for it.
 */
#include "library/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <QStringList>

namespace kestrin {

namespace {

// Unlike IsPathSeparator this counts ':' too, so the name in "C:f" is "f".
bool isNameEnd(QChar c)
{
    return c == u'\\' || c == u'/' || c == u':';
}

qsizetype lastNameEnd(const QString& s)
{
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (isNameEnd(s[i]))
            return i;
    return -1;
}

qsizetype firstSeparator(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i)
        if (IsPathSeparator(s[i]))
            return i;
    return -1;
}

qsizetype lastSeparator(QStringView s)
{
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (IsPathSeparator(s[i]))
            return i;
    return -1;
}

QChar separatorOf(int flags)
{
    return (flags & 1) ? u'/' : u'\\';
}

bool sameText(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// "X:" of a path, empty when it has no ':'.
QString driveOf(const QString& path)
{
    // The first ':' counts wherever it stands, so a longer device name such as "rs:" is taken
    // whole.
    const qsizetype colon = path.indexOf(u':');
    return colon < 0 ? QString() : path.left(colon + 1);
}

// Non-empty parts between separators (doubled and trailing separators give none).
QStringList partsOf(QStringView path)
{
    QStringList parts;
    qsizetype start = 0;
    // Runs one step past the end, so that the last part is closed like one before a separator:
    // "a//b/" gives "a" and "b".
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsPathSeparator(path[i])) {
            if (i > start)
                parts.push_back(path.mid(start, i - start).toString());
            start = i + 1;
        }
    }
    return parts;
}

QString converted(QString path, int flags)
{
    ConvertSlashes(path, flags);
    return path;
}

} // namespace

uint32_t ByteSwap32(uint32_t v)
{
    // 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint32_t ParseIPv4(QByteArrayView text)
{
    if (text.compare(QByteArrayView("localhost"), Qt::CaseInsensitive) == 0)
        return 0x7F000001u;
    uint32_t address = 0;
    uint32_t number = 0;
    int dots = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '.';
        if (c == '.') {
            if (++dots > 4)
                return 0;
            address = (address << 8) | number;
            number = 0;
        } else if (c >= '0' && c <= '9') {
            number = number * 10 + uint32_t(c - '0');
            // Tested after each digit, so number never exceeds 2559 and cannot overflow, however
            // many digits follow.
            if (number > 255)
                return 0;
        } else {
            return 0;
        }
    }
    return dots == 4 ? address : 0;
}

uint32_t ParseIPv4(const char* text)
{
    return text ? ParseIPv4(QByteArrayView(text)) : 0;
}

uint32_t ParseIPv4(const QString& text)
{
    return ParseIPv4(QByteArrayView(text.toLatin1()));
}

QString FormatIPv4(uint32_t a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

bool IsPathSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

QString FileNameOfPath(const QString& path, bool withoutExtension)
{
    QString name = path.mid(lastNameEnd(path) + 1);
    if (withoutExtension) {
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0)
            name.truncate(dot);
    }
    return name;
}

QString ExtOfFileName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in a folder name starts no extension: "dir.d/f" has its last separator after the dot
    // and gives an empty text.
    if (dot < 0 || lastNameEnd(name) > dot)
        return QString();
    return name.mid(dot + 1);
}

QString FolderOfPath(const QString& path, bool withoutDrive)
{
    const qsizetype last = lastNameEnd(path);
    if (last < 0)
        return QString();
    // For "C:f" the drive is the whole folder part, so nothing is left once the drive is dropped.
    if (path[last] == u':')
        return withoutDrive ? QString() : path.left(last + 1);
    QString folder = path.left(last);
    // The root keeps its separator: "C:\" of "C:\f", "/" of "/f".
    if (folder.isEmpty() || folder.endsWith(u':'))
        folder += path[last];
    if (withoutDrive) {
        const qsizetype colon = folder.indexOf(u':');
        if (colon >= 0)
            folder = folder.mid(colon + 1);
    }
    return folder;
}

bool ConvertSlashes(QString& path, int flags)
{
    if (flags & 2) {
        if (flags & 1)
            path.replace(u'\\', u'/');
        else
            path.replace(u'/', u'\\');
    }
    return true;
}

QString ToSlashes(QString path)
{
    return path.replace(u'\\', u'/');
}

QString CutPathPart(QString& path, bool last)
{
    QString part;
    if (!last) {
        // "a/b/c" gives "a" and leaves "b/c"; a leading separator gives an empty part, so "/a"
        // leaves "a".
        const qsizetype sep = firstSeparator(path);
        if (sep < 0) {
            part = path;
            path.clear();
        } else {
            part = path.left(sep);
            path = path.mid(sep + 1);
        }
    } else {
        const qsizetype sep = lastSeparator(path);
        // Without a separator sep is -1 and mid(0) takes the whole text. "a/b/" gives an empty
        // part and leaves "a/b".
        part = path.mid(sep + 1);
        path = sep < 0 ? QString() : path.left(sep);
    }
    return part;
}

std::optional<QString> MakeAbsolutePath(const QString& pathIn, const QString& baseIn, int flags)
{
    if (baseIn.isEmpty())
        return converted(pathIn, flags);
    if (pathIn.isEmpty())
        return converted(baseIn, flags);

    QString path = pathIn;
    QString base = baseIn;
    const QString pathDrive = driveOf(path);
    const QString baseDrive = driveOf(base);
    if (!pathDrive.isEmpty()) {
        // A path with a drive needs a base with the same one; "c:" matches "C:", but a base
        // without a drive is refused.
        if (pathDrive.size() != baseDrive.size() || !sameText(pathDrive, baseDrive))
            return std::nullopt;
        // A drive alone names the base itself.
        if (path.size() == pathDrive.size())
            return converted(baseIn, flags);
        path = path.mid(pathDrive.size());
    }
    QString result = baseDrive;
    base = base.mid(baseDrive.size());

    // A drive makes the path absolute even when no separator follows it: "C:a" is matched against
    // the base from its top.
    const bool pathAbsolute = !pathDrive.isEmpty() || (!path.isEmpty() && IsPathSeparator(path[0]));
    const bool baseRooted = !base.isEmpty() && IsPathSeparator(base[0]);
    const bool baseAbsolute = !baseDrive.isEmpty() || baseRooted;
    if (pathAbsolute && !baseAbsolute)
        return std::nullopt;

    const QChar sep = separatorOf(flags);
    if (!pathAbsolute) {
        // A trailing separator of the base names no part.
        while (base.size() > 1 && IsPathSeparator(base.back()))
            base.chop(1);
        // Length of the start that ".." may not cut away. With base "C:/a/b" it is 3, for "C:/".
        // Path "../c" then cuts the result to "C:/a" and ends as "C:/a/c"; a third ".." finds
        // nothing beyond those 3 characters and fails.
        const qsizetype top = result.size() + (baseRooted ? 1 : 0);
        result += base;
        for (;;) {
            QString rest = path;
            const QString first = CutPathPart(rest, false);
            if (first != u"..")
                break;
            if (result.size() <= top)
                return std::nullopt; // above the base's top
            path = rest;
            const qsizetype cut = lastSeparator(QStringView(result).mid(top));
            result.truncate(cut < 0 ? top : top + cut);
        }
        if (!path.isEmpty()) {
            QString rest = path;
            const QString first = CutPathPart(rest, false);
            // At the top the result already ends in its separator, or is empty for a relative
            // base, so adding another would double it or make the path rooted.
            if (result.size() > top)
                result += sep;
            result += first;
            if (!rest.isEmpty())
                result += sep + rest;
        }
    } else {
        const QStringList baseParts = partsOf(base);
        // Dropped so that the first CutPathPart below gives a name and not an empty part.
        if (!path.isEmpty() && IsPathSeparator(path[0]))
            path = path.mid(1);
        if (baseRooted)
            result += sep;
        for (qsizetype i = 0; i < baseParts.size(); ++i) {
            const QString part = CutPathPart(path, false);
            // Each base part must come next in the path; a path that ends too early gives an empty
            // part and fails. The result keeps the base's spelling: base "C:/Data" and path
            // "c:/data/f" give "C:/Data/f".
            if (!sameText(part, baseParts[i]))
                return std::nullopt;
            result += baseParts[i];
            if (!path.isEmpty())
                result += sep;
        }
        result += path;
    }
    ConvertSlashes(result, flags);
    return result;
}

std::optional<QString> MakeRelativePath(const QString& pathIn, const QString& baseIn, int flags)
{
    if (baseIn.isEmpty())
        return converted(pathIn, flags);
    if (pathIn.isEmpty())
        return QString();

    const QString pathDrive = driveOf(pathIn);
    const QString baseDrive = driveOf(baseIn);
    if (pathDrive.size() != baseDrive.size() || !sameText(pathDrive, baseDrive))
        return std::nullopt;
    QStringView path = QStringView(pathIn).mid(pathDrive.size());
    QStringView base = QStringView(baseIn).mid(baseDrive.size());
    const bool pathRooted = !path.isEmpty() && IsPathSeparator(path[0]);
    const bool baseRooted = !base.isEmpty() && IsPathSeparator(base[0]);
    if (pathRooted != baseRooted)
        return std::nullopt;

    const QStringList pathParts = partsOf(path);
    const QStringList baseParts = partsOf(base);
    qsizetype same = 0;
    // Counts the leading parts both share. Base "/a/b" and path "/a/c/d" share one, so one ".."
    // leads out of "b" and the result is "../c/d". Equal paths give an empty text.
    while (same < baseParts.size() && same < pathParts.size() && sameText(baseParts[same], pathParts[same]))
        ++same;
    const QChar sep = separatorOf(flags);
    QString result;
    for (qsizetype i = same; i < baseParts.size(); ++i)
        result += QStringLiteral("..") + sep;
    result += pathParts.mid(same).join(sep);
    ConvertSlashes(result, flags);
    return result;
}

QString FindPathIgnoringCase(const QString& base, const QString& relative)
{
    QString current = base;
    // The size test keeps the root "/" from becoming empty.
    while (current.size() > 1 && current.endsWith(u'/'))
        current.chop(1);
    const QStringList parts = ToSlashes(relative).split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QString exact = current + u'/' + part;
        // An exact match wins over one in other case and saves listing the folder.
        if (QFileInfo::exists(exact)) {
            current = exact;
            continue;
        }
        QString match;
        const QStringList entries = QDir(current).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // When several entries differ only in case, the first one listed is taken.
        for (const QString& entry : entries) {
            if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                match = entry;
                break;
            }
        }
        if (match.isEmpty())
            return QString();
        current += u'/' + match;
    }
    // Needed when relative has no parts: the loop then never ran and base itself is still
    // unchecked.
    return QFileInfo::exists(current) ? current : QString();
}

bool SameExt(const QString& name, const QString& ext)
{
    // One leading dot is optional: ".hex" and "hex" mean the same.
    QStringView e(ext);
    if (e.startsWith(u'.'))
        e = e.mid(1);
    return sameText(ExtOfFileName(name), e);
}

} // namespace kestrin
