/*
 * Supplies the steps for making a changed copy of a package: an unused file name, the version
 * number inside its parameters tree, and the transfer of its members. The tree lies several layers
 * deep: one member of the package is itself a packet, opened from memory, and an entry of that
 * packet is a QuickLZ block of INI text. Reading it and copying members are independent passes
 * over the source, each starting its own search.
 */
#include "loading/FirmwareValuesPackage.h"

#include "library/Quickzippacket.h"
#include "library/quicklz/quicklz.h"

#include <algorithm>
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

using namespace kestrin;

QString NextFreePackageName(const QString& path, const QString& listName)
{
    const QString suffix = QFileInfo(listName).suffix();
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    // Only the length of the extension is cut, so path must end in the same extension as listName.
    const QString stem = path.left(path.size() - ext.size());
    for (unsigned n = 2;; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + ext;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

PACKAGE_TREE_VERSION ReadPackageTreeVersion(CQuickZipPacket& source, const QString& resourcesMember)
{
    PACKAGE_TREE_VERSION result;
    PACKET_FILE_INFO info;
    for (int i = source.FindFirst(4, &info); i >= 0; i = source.FindNext(&info)) {
        if (QString::fromLatin1(info.name) != resourcesMember)
            continue;
        std::vector<char> inner(info.size);
        CQuickZipPacket resources;
        if (!source.ExtractToBuffer(i, inner.data(), info.size) || !resources.LoadFromMemory(inner.data(), info.size)) {
            result.errorText = 872;
            return result;
        }
        PACKET_FILE_INFO tree;
        const int t = resources.FindFirst(256, &tree);
        // A missing tree is no refusal: errorText stays 0 and only found tells the caller that
        // nothing was read.
        if (t < 0)
            return result;
        std::vector<char> block(size_t(tree.size) + 1, '\0');
        if (!resources.ExtractToBuffer(t, block.data(), tree.size)) {
            result.errorText = 873;
            return result;
        }
        // The header is outside data: check it against the entry before setting memory aside.
        std::size_t size = 0;
        if (qlz_check_header(block.data(), tree.size, MAX_PACKAGE_TREE, &size) != QLZ_OK || size < 1) {
            result.errorText = 873;
            result.errorSuffix = QStringLiteral(" (decompress)");
            return result;
        }
        std::vector<char> text(size);
        std::size_t got = 0;
        if (qlz_decompress_safe(block.data(), tree.size, text.data(), size, &got) != QLZ_OK) {
            result.errorText = 873;
            result.errorSuffix = QStringLiteral(" (decompress)");
            return result;
        }
        MemIniFile ini{QString()};
        // The pair "\r\n" stands first in the pattern so that it splits once; otherwise each CR LF
        // would add an empty line.
        ini.SetStrings(QString::fromLocal8Bit(text.data(), qsizetype(got)).split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))));
        result.version = ini.ReadInteger(QStringLiteral("MAIN"), QStringLiteral("FileVersion"), -1);
        result.found = true;
        return result;
    }
    return result;
}

bool CopyPackageMembers(CQuickZipPacket& source, CQuickZipPacket& target, const QString& dropMember)
{
    PACKET_FILE_INFO info;
    for (int i = source.FindFirst(2047, &info); i >= 0; i = source.FindNext(&info)) {
        if (!dropMember.isEmpty() && QString::fromLatin1(info.name) == dropMember)
            continue;
        // At least one byte is set aside so that an empty member still has a real buffer; it is
        // added with its true size of 0.
        std::vector<char> bytes(std::max<uint32_t>(info.size, 1));
        // The first failure ends the copy, and members already added are not taken back out of
        // target.
        if (!source.ExtractToBuffer(i, bytes.data(), info.size) || !target.AddFile(bytes.data(), info.size, info.name))
            return false;
    }
    return true;
}
