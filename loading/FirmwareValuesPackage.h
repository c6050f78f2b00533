#pragma once
// Rebuilding a firmware package with other parameter values: the name of a
// new package beside the old one, the description version of the package's
// own parameters tree, and the copy of its members.

#include <QString>

namespace kestrin {
class CQuickZipPacket;
}

// "P.vzq" -> "P (2).vzq", or the first of " (3)", " (4)"... that does not exist.
// The extension is the list name's.
QString NextFreePackageName(const QString& path, const QString& listName);

// Largest parameters tree a package may carry, decompressed.
constexpr unsigned MAX_PACKAGE_TREE = 10000000;

struct PACKAGE_TREE_VERSION {
    // 0 when read (or nothing to read); else the text of the refusal (872, 873).
    short errorText = 0;
    QString errorSuffix;
    // FileVersion of section "MAIN"; 0 when no resources member or tree was
    // found, -1 when the key is missing.
    int version = 0;
    bool found = false;
};

// Reads the tree of the first resources member named resourcesMember.
PACKAGE_TREE_VERSION ReadPackageTreeVersion(kestrin::CQuickZipPacket& source, const QString& resourcesMember);

// Adds every member of source to target in order, but those named dropMember
// (any type) when it is not empty. False (target's or source's error set) on failure.
bool CopyPackageMembers(kestrin::CQuickZipPacket& source, kestrin::CQuickZipPacket& target, const QString& dropMember);
