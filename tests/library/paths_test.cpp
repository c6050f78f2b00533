/*
 * Checks the conversion of IPv4 addresses and the handling of paths in Windows, Unix and mixed
 * form, mostly with tables of inputs and expected results. The absolute and relative tests share
 * one row type and one checking function, because both functions take a path, a base and flags and
 * return an optional string. A trace names the row at fault, and the remaining rows still run
 * after a failure.
 */
#include "library/Paths.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kestrin;

namespace {

TEST(Values, ByteSwapAndAddresses)
{
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(ByteSwap32(0xFF000001u), 0x010000FFu);

    struct Row {
        const char* text;
        uint32_t address;
    };
    const Row rows[] = {
        {"192.168.0.1", 0xC0A80001u}, {"1..2.3", 0x01000203u}, {"...", 0},
        {"255.255.255.255", 0xFFFFFFFFu}, {"256.1.1.1", 0}, {"1.2.3", 0},
        {"1.2.3.4.", 0}, {"1.2.3.4.5", 0}, {" 1.2.3.4", 0}, {"1.2.3.x", 0},
        {"0001.2.3.4", 0x01020304u}, {"99999999999.1.1.1", 0},
        {"LOCALHOST", 0x7F000001u}, {"localhost", 0x7F000001u}, {"", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(ParseIPv4(r.text), r.address);
        EXPECT_EQ(ParseIPv4(QString::fromLatin1(r.text)), r.address);
    }
    EXPECT_EQ(ParseIPv4(static_cast<const char*>(nullptr)), 0u);
    // The last character is a digit in Unicode but not in ASCII, and must be refused.
    EXPECT_EQ(ParseIPv4(QStringLiteral("1.2.3.٤")), 0u);
    EXPECT_EQ(FormatIPv4(0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
}

// The extension starts after the last dot of the name, so the dot in dir.d does not count. The
// folder loses its final separator except at a root: C:\file gives C:\. A drive may be longer than
// one letter, so rs:kw/ptree.qlz without its drive lies in kw.
TEST(Paths, NamesExtensionsAndFolders)
{
    struct Row {
        QString path;
        QString name, nameNoExt, ext, folder, folderNoDrive;
    };
    const Row rows[] = {
        {"C:\\dir\\name.tar.gz", "name.tar.gz", "name.tar", "gz", "C:\\dir", "\\dir"},
        {"C:\\dir.d\\name", "name", "name", "", "C:\\dir.d", "\\dir.d"},
        {"C:name", "name", "name", "", "C:", ""},
        {"C:\\file", "file", "file", "", "C:\\", "\\"},
        {"\\file", "file", "file", "", "\\", "\\"},
        {"/home/u/Log.TXT", "Log.TXT", "Log", "TXT", "/home/u", "/home/u"},
        {"/file", "file", "file", "", "/", "/"},
        {"rs:kw/ptree.qlz", "ptree.qlz", "ptree", "qlz", "rs:kw", "kw"},
        {"plain.ini", "plain.ini", "plain", "ini", "", ""},
        {"a/b\\c", "c", "c", "", "a/b", "a/b"},
        {"dir/", "", "", "", "dir", "dir"},
        {".hidden", ".hidden", "", "hidden", "", ""},
        {"", "", "", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        EXPECT_EQ(FileNameOfPath(r.path), r.name);
        EXPECT_EQ(FileNameOfPath(r.path, true), r.nameNoExt);
        EXPECT_EQ(ExtOfFileName(r.path), r.ext);
        EXPECT_EQ(FolderOfPath(r.path), r.folder);
        EXPECT_EQ(FolderOfPath(r.path, true), r.folderNoDrive);
    }
}

TEST(Paths, SlashesAndParts)
{
    // The same string goes through all three calls: flags 0 leave it mixed, PathFlagsSlash makes
    // every separator /, and PathFlagsConvert alone makes them \.
    QString p = "a\\b/c";
    EXPECT_TRUE(ConvertSlashes(p, 0));
    EXPECT_EQ(p, "a\\b/c");
    ConvertSlashes(p, PathFlagsSlash);
    EXPECT_EQ(p, "a/b/c");
    ConvertSlashes(p, PathFlagsConvert);
    EXPECT_EQ(p, "a\\b\\c");
    EXPECT_EQ(ToSlashes("C:\\Users\\Log.txt"), "C:/Users/Log.txt");

    // CutPathPart returns the first or last part and shortens the path in place, dropping the
    // separator between them. Without a separator the whole path is the part; a leading separator
    // gives an empty first part.
    struct Row {
        QString path;
        bool last;
        QString part, rest;
    };
    const Row rows[] = {
        {"a\\b/c", false, "a", "b/c"}, {"a\\b/c", true, "c", "a\\b"},
        {"single", false, "single", ""}, {"single", true, "single", ""},
        {"\\root", false, "", "root"}, {"dir/", true, "", "dir"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path.toStdString() + (r.last ? " last" : " first"));
        QString path = r.path;
        EXPECT_EQ(CutPathPart(path, r.last), r.part);
        EXPECT_EQ(path, r.rest);
    }
}

// In expected, nullopt means the function must refuse. An empty string is a real result, such as a
// path relative to itself.
struct ResolveRow {
    const char* path;
    const char* base;
    int flags;
    std::optional<QString> expected;
};

template <size_t N>
void checkResolve(const ResolveRow (&rows)[N], std::optional<QString> (*resolve)(const QString&, const QString&, int))
{
    for (const ResolveRow& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " @ " + r.base);
        EXPECT_EQ(resolve(r.path, r.base, r.flags), r.expected);
    }
}

// Each .. takes one part off the base: ..\..\x from C:\a\b gives C:\x, and a third .. finds
// nothing left and is refused. An absolute path is accepted only within the base, ignoring case,
// and takes over the base's spelling: c:\A\b\f.txt against C:\a becomes C:\a\b\f.txt.
TEST(Paths, AbsoluteAgainstABase)
{
    const ResolveRow rows[] = {
        {"..\\x", "C:\\a\\b", 0, "C:\\a\\x"},
        {"..\\x", "C:\\a\\b\\", 0, "C:\\a\\x"},
        {"..\\..\\x", "C:\\a\\b", 0, "C:\\x"},
        {"..\\..\\..\\x", "C:\\a\\b", 0, std::nullopt}, // above the top
        {"..", "C:\\a\\b", 0, "C:\\a"},
        {"x\\y", "C:\\a", 0, "C:\\a\\x\\y"},
        {"x\\y", "C:\\a", PathFlagsSlash, "C:/a/x/y"},
        {"routes\\r1.evt", "/home/u/proj", PathFlagsSlash, "/home/u/proj/routes/r1.evt"},
        {"../wave/a.wav", "/home/u/proj/routes", PathFlagsSlash, "/home/u/proj/wave/a.wav"},
        {"x", "rel\\dir", 0, "rel\\dir\\x"},
        {"..\\x", "rel", 0, "x"},
        {"..\\..\\x", "rel", 0, std::nullopt},
        {"x", "", PathFlagsSlash, "x"},
        {"", "C:\\a", 0, "C:\\a"},
        {"C:", "c:\\a", 0, "c:\\a"},
        {"D:\\a", "C:\\a", 0, std::nullopt},
        {"\\x", "rel", 0, std::nullopt},           // absolute against relative
        {"c:\\A\\b\\f.txt", "C:\\a", 0, "C:\\a\\b\\f.txt"},
        {"C:\\a", "C:\\a", 0, "C:\\a"},
        {"C:\\other\\f", "C:\\a", 0, std::nullopt}, // outside the base
        {"C:\\a", "C:\\a\\b", 0, std::nullopt},
        {"/home/u/p/f", "/home/u", PathFlagsSlash, "/home/u/p/f"},
        {"C:\\x", "C:\\", 0, "C:\\x"},
        {"kw/ptree.qlz", "rs:", PathFlagsSlash, "rs:kw/ptree.qlz"},
        {"x", "C:a", 0, "C:a\\x"},
        {"..\\x", "C:a", 0, "C:x"},
    };
    checkResolve(rows, MakeAbsolutePath);
}

TEST(Paths, RelativeToABase)
{
    const ResolveRow rows[] = {
        {"a\\b\\c", "a\\x\\y", 0, "..\\..\\b\\c"},
        {"a\\b\\c", "a\\b", 0, "c"},
        {"a\\b", "a\\b\\c", 0, "..\\"},
        {"A\\B\\c", "a\\b\\", 0, "c"},
        {"a\\b", "a\\b", 0, ""},
        {"C:\\p\\routes\\r.evt", "c:\\P", PathFlagsSlash, "routes/r.evt"},
        {"/home/u/p/wave/a.wav", "/home/u/p/routes", PathFlagsSlash, "../wave/a.wav"},
        {"D:\\x", "C:\\x", 0, std::nullopt},
        {"\\x", "x", 0, std::nullopt},
        {"", "C:\\a", 0, ""},
        {"a\\b", "", PathFlagsSlash, "a/b"},
    };
    checkResolve(rows, MakeRelativePath);
}

// Only the last extension counts, and the wanted one may come with or without its dot. An empty
// one matches a name that has none.
TEST(Paths, ExtensionsIgnoreCase)
{
    EXPECT_TRUE(SameExt("Bootloader.HEX", "hex"));
    EXPECT_TRUE(SameExt("a.Val", ".val"));
    EXPECT_FALSE(SameExt("a.val.bak", "val"));
    EXPECT_TRUE(SameExt("noext", ""));
}

} // namespace
