/*
 * Exercises CQuickZipPacket and compares its container byte by byte with images built by
 * containerImage, so layout and content are checked together. Tests in memory add, search,
 * describe and load directly; those on the QuickZipPacketFile fixture work in a temporary folder
 * that goes away with the test. A failed call is judged by its return value, by errorCode (with
 * systemError for file operations) and by what is left in the container. Hand-made damage relies
 * on the image layout: a 12-byte header, the entry data, then 64-byte directory records.
 */
#include "library/Quickzippacket.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "QzpImages.h"
#include "tests/platform/Unprivileged.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <unistd.h>

using namespace kestrin;
using qzptest::containerImage;
using qzptest::Entry;
using qzptest::packed;

namespace {

// A deep copy, so a snapshot stays as it was when a later call changes the container or moves its
// memory.
QByteArray bytesOf(const CQuickZipPacket& p)
{
    return QByteArray(p.data, p.count);
}

QByteArray emptyContainer()
{
    return containerImage({});
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that cares
// has to check existence as well.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Steps of 7 modulo 13 run through 13 values before repeating: seed 'a' gives 'a', 'h', 'b' and so
// on, within 'a' to 'm'. Data shifted by fewer than 13 bytes therefore compares unequal.
QByteArray entryBytes(int n, char seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + (i * 7) % 13);
    return b;
}

class QuickZipPacketFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST(QuickZipPacket, StartsAsTheEmptyContainer)
{
    CQuickZipPacket p;
    EXPECT_EQ(bytesOf(p), emptyContainer());
    EXPECT_EQ(p.errorCode, QZP_OK);
    EXPECT_EQ(p.EntryCount(), 0);
    EXPECT_TRUE(p.Validate());
}

TEST(QuickZipPacket, AddsEntriesInOrder)
{
    CQuickZipPacket p;
    const QByteArray a = entryBytes(100, 'a'), b = entryBytes(3, 'b');
    ASSERT_TRUE(p.AddFile(a.constData(), uint32_t(a.size()), "Firmware.HEX"));
    // A null pointer is accepted with size 0, and a name added twice gives two entries instead of
    // a replacement.
    ASSERT_TRUE(p.AddFile(nullptr, 0, "empty.par"));
    ASSERT_TRUE(p.AddFile(b.constData(), uint32_t(b.size()), "Firmware.HEX"));
    EXPECT_EQ(bytesOf(p), containerImage({{"Firmware.HEX", a}, {"empty.par", {}}, {"Firmware.HEX", b}}));
    EXPECT_TRUE(p.Validate());

    PACKET_FILE_INFO info;
    ASSERT_TRUE(p.GetFileInfo(2, InitFileInfo(&info)));
    EXPECT_STREQ(info.name, "Firmware.HEX");
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.index, 2);
    EXPECT_EQ(info.type, PACKET_FILE_FIRMWARE);
    EXPECT_EQ(info.flag, 0);
    EXPECT_FALSE(p.GetFileInfo(3, &info));
    EXPECT_FALSE(p.GetFileInfo(-1, &info));

    char out[100];
    ASSERT_TRUE(p.ExtractToBuffer(0, out, sizeof out));
    EXPECT_EQ(QByteArray(out, 100), a);
}

TEST(QuickZipPacket, AddsDataAndNamesThatLieInsideItself)
{
    CQuickZipPacket p;
    const QByteArray a = entryBytes(1000, 'a');
    ASSERT_TRUE(p.AddFile(a.constData(), uint32_t(a.size()), "first.bin"));
    const QByteArray before = bytesOf(p);

    // The whole container, directory included, under a name read from its own directory.
    const char* ownName = p.data + p.count - PACKET_RECORD_SIZE;
    ASSERT_STREQ(ownName, "first.bin");
    // Both pointers lead into the buffer that AddFile has to enlarge. If it moved or rewrote that
    // memory before taking the data and the name, the new entry would hold freed or changed bytes.
    ASSERT_TRUE(p.AddFile(p.data, uint32_t(p.count), ownName));
    EXPECT_TRUE(p.Validate());
    EXPECT_EQ(bytesOf(p), containerImage({{"first.bin", a}, {"first.bin", before}}));

    // Part of the first entry again: its data sits where the directory goes.
    const char* inside = p.data + PACKET_HEADER_SIZE + 10;
    // The pointer was computed after the previous add, which may have moved the buffer. Entry data
    // starts right behind the header, so these 20 bytes are a[10] to a[29].
    ASSERT_TRUE(p.AddFile(inside, 20, "third.bin"));
    char out[20];
    ASSERT_TRUE(p.ExtractToBuffer(2, out, sizeof out));
    EXPECT_EQ(QByteArray(out, 20), a.mid(10, 20));
}

TEST(QuickZipPacket, NameLengthLimit)
{
    CQuickZipPacket p;
    // The name field has 56 bytes including the closing zero, so 55 characters is the longest
    // name; the 56-character one below leaves no room for the zero.
    const std::string name55(55, 'n');
    EXPECT_TRUE(p.AddFile("x", 1, name55.c_str()));
    PACKET_FILE_INFO info;
    ASSERT_TRUE(p.GetFileInfo(0, &info));
    EXPECT_EQ(std::string(info.name), name55);

    const QByteArray before = bytesOf(p);
    const std::string name56(56, 'n');
    EXPECT_FALSE(p.AddFile("x", 1, name56.c_str()));
    EXPECT_EQ(p.errorCode, QZP_NAME_TOO_LONG);
    EXPECT_EQ(bytesOf(p), before);
}

TEST(QuickZipPacket, TypesFromNames)
{
    struct Row {
        const char* name;
        uint16_t type;
        int flag; // -1: not written
    };
    // Names compare without regard to case. Some types need the complete name: "bootloader.hex" is
    // the bootloader, but "fw/bootloader.hex" is judged by its extension and counts as firmware. A
    // dot in a folder part is no extension, so "folder.hex/file" stays unknown. Where the flag is
    // written, it is 0 for .hex and 1 for .bin, .bfi and .qlz.
    const Row rows[] = {
        {"bootloader.hex", PACKET_FILE_BOOTLOADER, -1},
        {"BOOTLOADER.HEX", PACKET_FILE_BOOTLOADER, -1},
        {"fw/bootloader.hex", PACKET_FILE_FIRMWARE, 0},
        {"main.hex", PACKET_FILE_FIRMWARE, 0},
        {"MAIN.BIN", PACKET_FILE_FIRMWARE, 1},
        {"image.bfi", PACKET_FILE_FIRMWARE, 1},
        {"res.qlz", PACKET_FILE_RESOURCES, 1},
        {"kw/ptree.qlz", PACKET_FILE_PACKED_PARAMS_TREE, -1},
        {"VW/PTREE.QLZ", PACKET_FILE_PACKED_CONF_TREE, -1},
        {"ptree.dscr", PACKET_FILE_TREE, -1},
        {"values.par", PACKET_FILE_PARAMETERS, -1},
        {"values.Conf", PACKET_FILE_CONFIGURATION, -1},
        {"Params_Tree.dscr", PACKET_FILE_PARAMS_TREE, -1},
        {"@params_tree.dscr", PACKET_FILE_PARAMS_TREE, -1},
        {"conf_tree.dscr", PACKET_FILE_CONF_TREE, -1},
        {"@Conf_Tree.dscr", PACKET_FILE_CONF_TREE, -1},
        {"Description.txt", PACKET_FILE_DESCRIPTION, -1},
        {"readme.txt", PACKET_FILE_UNKNOWN, -1},
        {"folder.hex/file", PACKET_FILE_UNKNOWN, -1},
        {"noext", PACKET_FILE_UNKNOWN, -1},
        {"", PACKET_FILE_UNKNOWN, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        bool flag = false;
        EXPECT_EQ(CQuickZipPacket::GetFileType(r.name, &flag), r.type);
        EXPECT_EQ(CQuickZipPacket::GetFileType(r.name), r.type);
        if (r.flag >= 0) {
            EXPECT_EQ(int(flag), r.flag);
        } else {
            // Names of other types leave the caller's flag alone.
            bool preset = true;
            // Starting from true, a write of false would show; the first call started from false
            // and could not tell that from no write.
            CQuickZipPacket::GetFileType(r.name, &preset);
            EXPECT_TRUE(preset);
        }
    }
}

TEST(QuickZipPacket, SearchByTypeMask)
{
    CQuickZipPacket p;
    for (const char* name : {"a.hex", "x.par", "b.qlz", "y.conf"})
        ASSERT_TRUE(p.AddFile("d", 1, name));
    PACKET_FILE_INFO info;
    InitFileInfo(&info);
    // The combined mask, 24, stays in the record together with the index, and FindNext goes on
    // from there: past "b.qlz" at 2 to "y.conf" at 3. A search that finds nothing leaves the last
    // hit in place.
    EXPECT_EQ(p.FindFirst(PACKET_FILE_PARAMETERS | PACKET_FILE_CONFIGURATION, &info), 1);
    EXPECT_STREQ(info.name, "x.par");
    EXPECT_EQ(info.typeMask, 24u);
    EXPECT_EQ(p.FindNext(&info), 3);
    EXPECT_STREQ(info.name, "y.conf");
    EXPECT_EQ(p.FindNext(&info), -1);
    EXPECT_STREQ(info.name, "y.conf");

    EXPECT_EQ(p.FindFirst(PACKET_FILE_BOOTLOADER, &info), -1);
    EXPECT_EQ(p.FindIndex(-1, 0xFFFF), -1);
    // The search goes forward from the given index and does not wrap: the one firmware entry is at
    // 0.
    EXPECT_EQ(p.FindIndex(1, PACKET_FILE_FIRMWARE), -1);
    EXPECT_EQ(p.FindNext(nullptr), -1);
    // A record that no FindFirst has filled finds nothing.
    PACKET_FILE_INFO none;
    EXPECT_EQ(p.FindNext(InitFileInfo(&none)), -1);
}

TEST(QuickZipPacket, ExtractToBufferErrors)
{
    CQuickZipPacket p;
    ASSERT_TRUE(p.AddFile("abcd", 4, "e.bin"));
    ASSERT_TRUE(p.AddFile(nullptr, 0, "empty.bin"));
    char buf[4];
    struct Row {
        const char* name;
        int index;
        void* buffer;
        uint32_t size;
        uint8_t code;
    };
    // The buffer may be exactly as large as the entry. A null buffer counts as no room even for
    // the empty entry, where nothing would be copied, so callers have to pass some address.
    const Row rows[] = {
        {"exact", 0, buf, 4, QZP_OK},
        {"one byte short", 0, buf, 3, QZP_NO_ROOM},
        {"no buffer", 0, nullptr, 4, QZP_NO_ROOM},
        {"empty entry without buffer", 1, nullptr, 0, QZP_NO_ROOM},
        {"index -1", -1, buf, 4, QZP_NOT_FOUND},
        {"index past the end", 2, buf, 4, QZP_NOT_FOUND},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(p.ExtractToBuffer(r.index, r.buffer, r.size), r.code == QZP_OK);
        EXPECT_EQ(p.errorCode, r.code);
    }
}

TEST(QuickZipPacket, Describe)
{
    struct Row {
        QList<const char*> names;
        const char* text;
    };
    // Trees and descriptions add nothing to the text, and with nothing to list the opening words
    // are left out too. The last row adds resources first but names them second, so the order of
    // entries does not decide the order in the text.
    const Row rows[] = {
        {{}, ""},
        {{"params_tree.dscr", "conf_tree.dscr", "description.txt"}, ""},
        {{"res.qlz", "main.hex"}, "Package includes:  firmware, resources"},
    };
    for (const auto& r : rows) {
        CQuickZipPacket p;
        for (const char* n : r.names)
            ASSERT_TRUE(p.AddFile("d", 1, n));
        // Old content must be replaced, also where the new text is empty.
        QString text = QStringLiteral("old");
        EXPECT_TRUE(p.Describe(&text));
        EXPECT_EQ(text, QString::fromLatin1(r.text));
    }
}

TEST(QuickZipPacket, TextsOfCodesAndTypes)
{
    EXPECT_EQ(CQuickZipPacket::ErrorText(0), QString());
    EXPECT_EQ(CQuickZipPacket::ErrorText(1), QStringLiteral("Error during file open"));
    EXPECT_EQ(CQuickZipPacket::ErrorText(12), QStringLiteral("Incorrect values in file header record"));
    EXPECT_EQ(CQuickZipPacket::ErrorText(13), QString());
    EXPECT_EQ(CQuickZipPacket::ErrorText(-1), QString());
    EXPECT_EQ(CQuickZipPacket::FileTypeName(PACKET_FILE_FIRMWARE), QStringLiteral("firmware"));
    EXPECT_EQ(CQuickZipPacket::FileTypeName(PACKET_FILE_RESOURCES), QStringLiteral("resources"));
    EXPECT_EQ(CQuickZipPacket::FileTypeName(PACKET_FILE_PACKED_PARAMS_TREE), QString());
    EXPECT_EQ(CQuickZipPacket::FileTypeName(3), QString());
}

TEST(QuickZipPacket, LoadFromMemoryErrors)
{
    const QByteArray good = containerImage({{"a.hex", "0123456789"}, {"b.par", "xyz"}});
    // Layout of good: header at 0 to 11, ten bytes of a.hex at 12, three of b.par at 22, records
    // at 25 and 89, 153 bytes in total. Within a record the name takes 56 bytes, then come the
    // offset at 56 and the size at 60.
    QByteArray badMagic = good;
    badMagic[0] = 'Q';
    QByteArray dirSize100 = good;
    // 100 is neither a whole number of 64-byte records nor the count of 2 that the older variant
    // would store.
    qzptest::putU32(dirSize100, 8, 100);
    QByteArray gap = good;
    // The first entry ends at 22, but the second now claims to start at 23.
    qzptest::putU32(gap, 12 + 13 + 64 + 56, 12 + 11); // second record's offset
    QByteArray unterminated = good;
    std::memset(unterminated.data() + 12 + 13, 'n', 56);
    QByteArray pastDirectory = good;
    // 22 + 4 = 26, one byte past the directory's start at 25.
    qzptest::putU32(pastDirectory, 12 + 13 + 64 + 60, 4); // second size runs into the directory
    QByteArray wrapping = good;
    // Adding the directory size of 128 in 32 bits gives 112, which lies inside the 153-byte image,
    // so a bounds check done with a wrapping sum would accept this offset.
    qzptest::putU32(wrapping, 4, 0xFFFFFFF0u);
    QByteArray wrongCompressedSize = packed(good);
    wrongCompressedSize.append('\0');
    QByteArray damagedBody = packed(good);
    // The short header keeps the compressed size in byte 1. The reduced size is written back there
    // so that the size check passes and the failure comes from the body; with another header form
    // that write would hit a different field.
    ASSERT_EQ(damagedBody[0] & 2, 0) << "short header expected";
    damagedBody.chop(1);
    damagedBody[1] = char(damagedBody.size());

    struct Row {
        const char* name;
        QByteArray image;
        uint8_t code;
        bool keepsPrevious;
    };
    const Row rows[] = {
        {"8 bytes", QByteArray(8, 'x'), QZP_NO_HEADER, true},
        {"compressed size differs", wrongCompressedSize, QZP_DECOMPRESS_ERROR, false},
        {"decompressed below 12", packed("PACK1234567"), QZP_NO_HEADER, true},
        {"damaged body", damagedBody, QZP_DECOMPRESS_ERROR, false},
        {"not a block", QByteArray("\x4f\x14\0\0\0\xff\xff\xff\x7f", 9) + QByteArray(11, 'z'),
         QZP_DECOMPRESS_ERROR, false},
        {"magic", packed(badMagic), QZP_NO_PREFIX, false},
        {"directory size 100", packed(dirSize100), QZP_BAD_HEADER, false},
        {"directory offset wraps", packed(wrapping), QZP_BAD_HEADER, false},
        {"gap between records", packed(gap), QZP_BAD_RECORD, false},
        {"name not terminated", packed(unterminated), QZP_BAD_RECORD, false},
        {"size runs into the directory", packed(pastDirectory), QZP_BAD_RECORD, false},
    };
    // The starting container is not empty, or keeping the old content and resetting it would look
    // the same. The two QZP_NO_HEADER rows keep it, the other rows lose it.
    const QByteArray previous = containerImage({{"keep.bin", "k"}});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CQuickZipPacket p;
        ASSERT_TRUE(p.LoadFromMemory(packed(previous).constData(), uint32_t(packed(previous).size())));
        EXPECT_FALSE(p.LoadFromMemory(r.image.constData(), uint32_t(r.image.size())));
        EXPECT_EQ(p.errorCode, r.code);
        EXPECT_EQ(bytesOf(p), r.keepsPrevious ? previous : emptyContainer());
    }
}

TEST(QuickZipPacket, OlderVariantCountsRecords)
{
    QByteArray image = containerImage({{"a.hex", "one"}, {"b.qlz", "two!"}});
    // The older variant has the record count in the header field at 8, where the current one has
    // the directory size, 2 * 64 = 128. Loading rewrites the field, so the bytes end up equal to a
    // current image.
    qzptest::putU32(image, 8, 2);
    CQuickZipPacket p;
    ASSERT_TRUE(p.LoadFromMemory(packed(image).constData(), uint32_t(packed(image).size())));
    EXPECT_EQ(p.EntryCount(), 2);
    EXPECT_EQ(bytesOf(p), containerImage({{"a.hex", "one"}, {"b.qlz", "two!"}}));
}

TEST_F(QuickZipPacketFile, SaveAndLoadRoundTrip)
{
    CQuickZipPacket p;
    ASSERT_TRUE(p.SaveToFile(path("empty.vzq")));
    CQuickZipPacket q;
    ASSERT_TRUE(q.AddFile("junk", 4, "junk.bin"));
    ASSERT_TRUE(q.LoadFromFile(path("empty.vzq")));
    EXPECT_EQ(bytesOf(q), emptyContainer());
    EXPECT_EQ(q.errorCode, QZP_OK);

    QByteArray big(300000, '\0');
    // Unsigned, because i * i leaves the range of int well before 300000, and unsigned wrapping is
    // defined.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((unsigned(i) * unsigned(i)) >> 7);
    ASSERT_TRUE(p.AddFile(big.constData(), uint32_t(big.size()), "main.bin"));
    ASSERT_TRUE(p.AddFile("Texts", 5, "Description.txt"));
    ASSERT_TRUE(p.AddFile(nullptr, 0, "empty.par"));
    ASSERT_TRUE(p.SaveToFile(path("pkg.vzq")));
    // The file is the packed container and nothing more, the same block that LoadFromMemory takes.
    EXPECT_EQ(readFile(path("pkg.vzq")), packed(bytesOf(p)));
    ASSERT_TRUE(q.LoadFromFile(path("pkg.vzq")));
    EXPECT_EQ(bytesOf(q), bytesOf(p));
    // Saving over an existing package replaces it and leaves no stray file.
    ASSERT_TRUE(q.Clear());
    ASSERT_TRUE(q.SaveToFile(path("pkg.vzq")));
    EXPECT_EQ(readFile(path("pkg.vzq")), packed(emptyContainer()));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(QuickZipPacketFile, OlderVariantIsSavedInTheCurrentOne)
{
    QByteArray image = containerImage({{"a.hex", "one"}, {"b.qlz", "two!"}});
    qzptest::putU32(image, 8, 2);
    ASSERT_TRUE(writeFile(path("old.vzq"), packed(image)));
    CQuickZipPacket p;
    ASSERT_TRUE(p.LoadFromFile(path("old.vzq")));
    ASSERT_TRUE(p.SaveToFile(path("new.vzq")));
    CQuickZipPacket q;
    ASSERT_TRUE(q.LoadFromFile(path("new.vzq")));
    // Low byte of the directory size: 128 for two records, where the old file had 2. Plain char
    // may be signed, hence the cast.
    EXPECT_EQ(uint8_t(q.data[8]), 128);
}

TEST_F(QuickZipPacketFile, FileErrors)
{
    ASSERT_TRUE(writeFile(path("short.vzq"), QByteArray(8, 'x')));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.vzq"));
    struct Row {
        const char* name;
        QString file;
        uint8_t code;
        bool systemError;
    };
    // A failing open brings a system error along; a file that opens but is too short is a matter
    // of content and leaves systemError at 0.
    const Row rows[] = {
        {"missing", path("missing.vzq"), QZP_OPEN_ERROR, true},
        {"a folder", path("folder.vzq"), QZP_OPEN_ERROR, true},
        {"8 bytes", path("short.vzq"), QZP_NO_HEADER, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CQuickZipPacket p;
        EXPECT_FALSE(p.LoadFromFile(r.file));
        EXPECT_EQ(p.errorCode, r.code);
        EXPECT_EQ(p.systemError != 0, r.systemError);
        EXPECT_EQ(bytesOf(p), emptyContainer());
    }
    CQuickZipPacket p;
    EXPECT_FALSE(p.LoadFromFile(path("missing.vzq")));
    EXPECT_EQ(p.systemError, uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(p.SaveToFile(path("no/such/folder/x.vzq")));
    EXPECT_EQ(p.errorCode, QZP_OPEN_ERROR);
    EXPECT_NE(p.systemError, 0u);
}

TEST_F(QuickZipPacketFile, SavesInPlaceWhereTheFolderCannotBeWritten)
{
    const QString folder = path("program");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/package.vzq");
    ASSERT_TRUE(writeFile(target, "old"));
    // QTemporaryDir gives access to its owner alone, so another user could not even reach the
    // target. At 0555 the folder takes no temporary file next to the target, while the target
    // itself can still be written.
    ASSERT_TRUE(kestrin::testing::SetMode(dir.path(), 0755));
    ASSERT_TRUE(kestrin::testing::SetMode(folder, 0555));
    ASSERT_TRUE(kestrin::testing::SetMode(target, 0666));
    CQuickZipPacket p;
    ASSERT_TRUE(p.AddFile("data", 4, "a.bin"));
    {
        // Mode bits do not stop root, so the writing happens while this object is in scope; the
        // modes are set before it and the files are checked after it.
        kestrin::testing::Unprivileged nobody;
        EXPECT_TRUE(p.SaveToFile(target)) << int(p.errorCode);
        // The entry overwrites the package just saved and is shorter. An in-place write that did
        // not cut the file would leave a tail, which the comparison with "data" would show.
        EXPECT_TRUE(p.ExtractToFile(0, target)) << int(p.errorCode);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"package.vzq"}));
    QFile extracted(target);
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), QByteArray("data"));
    extracted.close();

    ASSERT_TRUE(kestrin::testing::SetMode(target, 0644)); // now nobody may write it either
    {
        kestrin::testing::Unprivileged nobody;
        EXPECT_FALSE(p.SaveToFile(target));
        EXPECT_EQ(p.errorCode, QZP_OPEN_ERROR);
    }
    // The folder has to be writable again, or QTemporaryDir cannot remove the file in it.
    kestrin::testing::SetMode(folder, 0755);
}

TEST_F(QuickZipPacketFile, AddFileFromDisk)
{
    ASSERT_TRUE(writeFile(path("Main.BIN"), "firmware bytes"));
    CQuickZipPacket p;
    ASSERT_TRUE(p.AddFileFromDisk(path("Main.BIN")));
    PACKET_FILE_INFO info;
    ASSERT_EQ(p.FindFirst(PACKET_FILE_FIRMWARE, &info), 0);
    // The entry takes the file's name without its folder and keeps the case.
    EXPECT_STREQ(info.name, "Main.BIN");
    EXPECT_EQ(info.flag, 1);
    EXPECT_EQ(info.size, 14u);

    // Just over the limit; sparse, so nothing is really written.
    {
        QFile big(path("big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(PACKET_MAX_DISK_FILE) + 1));
    }
    EXPECT_FALSE(p.AddFileFromDisk(path("big.bin")));
    EXPECT_EQ(p.errorCode, QZP_TOO_LARGE);
    EXPECT_FALSE(p.AddFileFromDisk(path("absent.bin")));
    EXPECT_EQ(p.errorCode, QZP_OPEN_ERROR);
    // 60 characters: fine for the file system, but over the 55 that an entry name can have.
    const std::string longName = std::string(56, 'l') + ".bin";
    ASSERT_TRUE(writeFile(path(longName.c_str()), "x"));
    EXPECT_FALSE(p.AddFileFromDisk(path(longName.c_str())));
    EXPECT_EQ(p.errorCode, QZP_NAME_TOO_LONG);
    EXPECT_EQ(p.EntryCount(), 1);
}

TEST_F(QuickZipPacketFile, ExtractToFile)
{
    CQuickZipPacket p;
    ASSERT_TRUE(p.AddFile("payload", 7, "../../outside.bin"));
    ASSERT_TRUE(p.AddFile(nullptr, 0, "empty.par"));
    ASSERT_TRUE(p.AddFile("x", 1, ".."));

    ASSERT_TRUE(p.ExtractToFile(0, path("given.bin")));
    EXPECT_EQ(readFile(path("given.bin")), QByteArray("payload"));
    ASSERT_TRUE(p.ExtractToFile(1, path("empty.par")));
    EXPECT_TRUE(QFile::exists(path("empty.par")));
    EXPECT_EQ(QFile(path("empty.par")).size(), 0);
    EXPECT_FALSE(p.ExtractToFile(3, path("none")));
    EXPECT_EQ(p.errorCode, QZP_NOT_FOUND);

    // Without a path the entry's own name is used, kept inside the current folder.
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process. The checks up to its restoring use EXPECT,
    // because a failing ASSERT would return and leave later tests in a folder that is about to be
    // deleted.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_TRUE(p.ExtractToFile(0));
    // The name ".." leaves no file to write, which ends as an open error.
    EXPECT_FALSE(p.ExtractToFile(2));
    EXPECT_EQ(p.errorCode, QZP_OPEN_ERROR);
    QDir::setCurrent(previous);
    EXPECT_EQ(readFile(path("outside.bin")), QByteArray("payload"));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).absoluteFilePath("../../outside.bin")));
}

TEST(QuickZipPacket, ShowError)
{
    int argc = 1;
    char name[] = "quickzippacket_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv); // the message channel runs a timer
    CScriptedResponder responder;
    ScopedResponder scoped(responder);
    CMemoryStatus status;
    MessagesSystem.Init(&status, nullptr);

    CQuickZipPacket p;
    p.ShowError(true);
    EXPECT_TRUE(responder.boxes.isEmpty());

    p.SetError(QZP_NOT_FOUND);
    p.ShowError(true);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("File not found in package"));
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("Operation impossible!"));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONERROR));

    // A failed open also carries a system error, so the message has to be longer than the bare
    // error text. With false it goes to the status line and the box count stays at 1.
    EXPECT_FALSE(p.LoadFromFile(QStringLiteral("/nonexistent/folder/p.vzq")));
    p.ShowError(false);
    EXPECT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(status.text.startsWith(QStringLiteral("Error during file open:"))) << qPrintable(status.text);
    EXPECT_GT(status.text.size(), QStringLiteral("Error during file open:").size());
    // The message system is global and status is local, so it is detached before the test returns.
    MessagesSystem.Init(nullptr, nullptr);
}

TEST(QuickZipPacket, SetErrorResetsOnlyForContentCodes)
{
    for (uint8_t code = 0; code <= QZP_BAD_RECORD; ++code) {
        SCOPED_TRACE(int(code));
        CQuickZipPacket p;
        ASSERT_TRUE(p.AddFile("d", 1, "a.bin"));
        // Set anew for each code: SetError takes it over for the open, read and write codes and
        // stores 0 for the others.
        SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_EQ(p.SetError(code), code == QZP_OK);
        // QZP_BAD_RECORD does not reset here, although a load that ends with it leaves an empty
        // container, so SetError alone does not account for that clearing.
        const bool resets = code == QZP_DECOMPRESS_ERROR || code == QZP_NO_PREFIX || code == QZP_BAD_HEADER;
        EXPECT_EQ(p.EntryCount(), resets ? 0 : 1);
        const bool system = code == QZP_OPEN_ERROR || code == QZP_READ_ERROR || code == QZP_WRITE_ERROR;
        EXPECT_EQ(p.systemError, system ? uint32_t(ERROR_ACCESS_DENIED) : 0u);
    }
}
