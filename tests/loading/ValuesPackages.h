#pragma once
// Packages for the parameter-values commands: a firmware image, the model's
// resources member (a package holding the parameters tree as one QuickLZ
// block) and, when asked, the model's values member.

#include "library/Quickzippacket.h"
#include "library/quicklz/quicklz.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace kestrin::test {

using MEMBERS = std::vector<std::pair<QByteArray, QByteArray>>;

inline QByteArray QlzBlock(const QByteArray& text)
{
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    QByteArray out(text.size() + int(QLZ_COMPRESS_OVERHEAD), '\0');
    out.resize(int(qlz_compress(text.constData(), out.data(), size_t(text.size()), scratch.data())));
    return out;
}

// The bytes of the package file holding the members in order.
inline QByteArray PackageBytes(const MEMBERS& members)
{
    CQuickZipPacket package;
    for (const auto& [name, bytes] : members)
        package.AddFile(bytes.constData(), uint32_t(bytes.size()), name.constData());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.vzq"));
    if (!package.SaveToFile(path))
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray TreeText(int version)
{
    QByteArray text = "[MAIN]\r\nName=Test set\r\n";
    if (version >= 0)
        text += "FileVersion=" + QByteArray::number(version) + "\r\n";
    return text;
}

// A Q82 package: image, resources with the tree of the version (-1: no key),
// and the values member when values is not empty.
inline QByteArray ModelPackage(int version, const QByteArray& values = {}, const QByteArray& treeBlock = {})
{
    const QByteArray resources =
        PackageBytes({{"kw/ptree.qlz", treeBlock.isEmpty() ? QlzBlock(TreeText(version)) : treeBlock}, {"fonts.bin", "F"}});
    MEMBERS members = {{"fw.bin", QByteArray(64, 'x')}, {"resQ82.qlz", resources}};
    if (!values.isEmpty())
        members.push_back({"parQ82.par", values});
    return PackageBytes(members);
}

inline std::vector<QByteArray> MemberNames(const QString& path)
{
    std::vector<QByteArray> names;
    CQuickZipPacket package;
    if (!package.LoadFromFile(path))
        return names;
    PACKET_FILE_INFO info;
    for (int i = package.FindFirst(2047, &info); i >= 0; i = package.FindNext(&info))
        names.push_back(QByteArray(info.name));
    return names;
}

} // namespace kestrin::test
