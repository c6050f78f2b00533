/*
 * Checks what BuildFirmwareProps reads out of a firmware file or package, and how
 * RichTextToPlainText turns rich text into plain text. The fixture's tests go one way:
 * PlatformRecord builds a valid record, Image plants it in random bytes, Entry stores the result
 * in the test's folder with a matching directory entry, and Build runs the function into a
 * FIRMWARE_INFO. Package cases use the global ZipPacket instead of Entry, and it has to be cleared
 * before each package is put together. The rich text cases need no files and run from a plain
 * table.
 */
#include "LoadingTestSupport.h"

#include "library/Files.h"
#include "library/Textsu.h"
#include "loading/FirmwareProps.h"
#include "loading/RichText.h"
#include "platform/TextCodec.h"

using namespace loadingtest;
using kestrin::Texts;

namespace {

// Two equal signatures enclose the data: 15 + 4 + 10 + 12 + 15 = 56 bytes, with Word giving the 4.
// The size check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
QByteArray PlatformRecord(uint32_t type, const QByteArray& cards, const char* date)
{
    // Length 15 takes in the terminating zero after the 14 characters.
    QByteArray r("Platform Vorel", 15);
    r += Word(type);
    // Short card lists are filled up with zero bytes and long ones cut to 10, so {} means ten
    // zeros and the date keeps its offset.
    r += cards.leftJustified(10, '\0', true);
    r += QByteArray(date).leftJustified(11, ' ', true) + QByteArray(1, '\0');
    r += QByteArray("Platform Vorel", 15);
    EXPECT_EQ(r.size(), PLATFORM_RECORD_SIZE);
    return r;
}

class FirmwarePropsTest : public LoadingFixture {
protected:
    kestrin::FIND_DATA Entry(const QString& name, const QByteArray& bytes)
    {
        Write(name, bytes);
        kestrin::FIND_DATA e;
        e.cFileName = name;
        e.nFileSize = bytes.size();
        e.dwFileAttributes = kestrin::FILE_ATTRIBUTE_ARCHIVE;
        return e;
    }
    bool Build(const kestrin::FIND_DATA& e, FIRMWARE_INFO& info)
    {
        // Only type 0x82 has a name here, so the tests that check the description text use it.
        return BuildFirmwareProps(run, dir.path(), e, info, [](int type) {
            return type == 0x82 ? QStringLiteral("Q82") : QString();
        });
    }
    // The record overwrites as many bytes as it has, so the image keeps its size as long as at +
    // record.size() does not pass the end.
    static QByteArray Image(const QByteArray& record, int at = 0x300, int size = 0x400)
    {
        QByteArray bytes = RandomBytes(size, 51);
        bytes.replace(at, record.size(), record);
        return bytes;
    }
};

TEST_F(FirmwarePropsTest, RecordInTheMainBlock)
{
    FIRMWARE_INFO info;
    const QByteArray cards = QByteArray::fromHex("00000500070000000000");
    ASSERT_TRUE(Build(Entry("fw.bin", Image(PlatformRecord(0x82, cards, "Mar  5 2010"))), info));
    EXPECT_EQ(info.nNavIdx, 0x82u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.aInfo), 10), cards);
    // The date is packed as year * 10000 + month * 100 + day: 2010, 3 and 5 give 20100305.
    EXPECT_EQ(info.nDate, 20100305u);
    EXPECT_EQ(info.sDescription, "Firmware for device Q82 built at 5.03.2010\n" + Texts.Text(815));
    EXPECT_EQ(info.sRemarks, "File has bin format");
}

TEST_F(FirmwarePropsTest, DatesAndRecordBounds)
{
    // A record of 56 bytes at 0x400 - 56 ends exactly with the image and is found. For the next
    // case the image is first made 0x401 long so that the record fits whole, then cut back, which
    // takes off just its last byte. left(41) keeps 15 + 4 + 10 + 12 bytes, all but the second
    // signature.
    struct Row {
        const char* name;
        QByteArray image;
        bool firmware;
        uint32_t date;
    } rows[] = {
        {"month in mixed case", Image(PlatformRecord(1, {}, "fEb 28 2011")), true, 20110228},
        {"two-digit day", Image(PlatformRecord(1, {}, "Dec 31 1999")), true, 19991231},
        {"unknown month", Image(PlatformRecord(1, {}, "Xyz 12 2011")), true, 0},
        {"record at the very end", Image(PlatformRecord(1, {}, "Jan  1 2012"), 0x400 - 56), true, 20120101},
        {"record one past the end", Image(PlatformRecord(1, {}, "Jan  1 2012"), 0x400 - 55, 0x400 + 1).left(0x400),
         false, 0},
        {"second signature missing", Image(PlatformRecord(1, {}, "Jan  1 2012").left(41)), false, 0},
        {"no record", RandomBytes(0x400, 52), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FIRMWARE_INFO info;
        EXPECT_EQ(Build(Entry("fw.bin", row.image), info), row.firmware);
        // An unknown month does not reject the record: it still counts as firmware, with date 0.
        if (row.firmware) {
            EXPECT_EQ(info.nDate, row.date);
        }
    }
    FIRMWARE_INFO info;
    ASSERT_TRUE(Build(Entry("fw.bin", Image(PlatformRecord(1, {}, "Xyz 12 2011"))), info));
    EXPECT_TRUE(info.sDescription.isEmpty());
    EXPECT_EQ(info.sRemarks, "File has bin format") << "as loaded";
}

TEST_F(FirmwarePropsTest, RecordInAChainedBlock)
{
    QByteArray inner = RandomBytes(0x100, 53);
    SetImageWord(inner.data() + 0x20, 0x3AD0C4F2u);
    SetImageWord(inner.data() + 0x28, 0x80);
    // One outer record of 120 bytes holding the whole platform record.
    const QByteArray outer = UpperRecord(0xA000) + HexRecord(0, 0x40, Image(PlatformRecord(7, "\x01", "Apr 10 2020"), 0x10, 120))
        + EndRecord();
    // The inner image's own end record is cut off and the one that closes outer takes its place,
    // so the outer block does not come after an end mark.
    QByteArray hex = HexImage(inner);
    hex = hex.left(hex.size() - EndRecord().size()) + outer;
    FIRMWARE_INFO info;
    ASSERT_TRUE(Build(Entry("fw.hex", hex), info));
    EXPECT_EQ(info.nNavIdx, 7u);
    EXPECT_EQ(info.aInfo[0], 1);
    EXPECT_EQ(info.nDate, 20200410u);
}

TEST_F(FirmwarePropsTest, EntriesThatAreNoFirmware)
{
    // The first two entries have a valid record on disk, so only the attribute or the size can
    // cause the refusal.
    FIRMWARE_INFO info;
    kestrin::FIND_DATA folder = Entry("x.bin", Image(PlatformRecord(1, {}, "Jan  1 2012")));
    folder.dwFileAttributes = kestrin::FILE_ATTRIBUTE_DIRECTORY;
    EXPECT_FALSE(Build(folder, info));
    kestrin::FIND_DATA huge = Entry("x.bin", Image(PlatformRecord(1, {}, "Jan  1 2012")));
    // The cast comes before the shift, as a 32-bit int cannot be shifted by 32. The file itself
    // keeps its 0x400 bytes.
    huge.nFileSize = qint64(1) << 32;
    EXPECT_FALSE(Build(huge, info));
    kestrin::FIND_DATA missing;
    missing.cFileName = "missing.bin";
    EXPECT_FALSE(Build(missing, info));
}

TEST_F(FirmwarePropsTest, PackageRemarks)
{
    const QByteArray image = Image(PlatformRecord(0x82, {}, "May  1 2015"));
    struct Row {
        const char* name;
        QByteArray remark; // absent when null
        QString shown;
    } rows[] = {
        {"plain", "Plain remark", "Plain remark"},
        {"rich text", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 First\\par Second}", "First\nSecond"},
        {"not quite rich", "{\\RTF1 x}", "{\\RTF1 x}"},
        {"empty", QByteArray(), Texts.Text(120)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ZipPacket outlives the loop body, so a Description.txt left from the row before would
        // turn up in the last one, which adds none.
        kestrin::ZipPacket.Clear();
        if (!row.remark.isNull()) {
            ASSERT_TRUE(kestrin::ZipPacket.AddFile(row.remark.constData(), uint32_t(row.remark.size()), "Description.txt"));
        }
        ASSERT_TRUE(kestrin::ZipPacket.AddFile(image.constData(), uint32_t(image.size()), "fw.bin"));
        ASSERT_TRUE(kestrin::ZipPacket.SaveToFile(Path("p.vzq")));
        kestrin::FIND_DATA e;
        e.cFileName = "p.vzq";
        FIRMWARE_INFO info;
        ASSERT_TRUE(Build(e, info));
        EXPECT_EQ(info.sRemarks, row.shown);
        EXPECT_TRUE(info.sDescription.startsWith("Firmware for device Q82 built at 1.05.2015\n"));
    }
}

TEST(RichText, PlainTextAsARichEditShowsIt)
{
    // A unicode control word drops the fallback characters after it, one by default and two after
    // uc2, where a hex escape counts as one. Negative values wrap at 16 bits: -4064 + 65536 =
    // 0xF020. A number too large gives U+FFFD, and its fallback is dropped all the same.
    const struct {
        const char* name;
        const char* rtf;
        // After bin4 the next four braces are data and the fifth closes the picture, which is why
        // the b behind it shows.
        QString plain;
    } rows[] = {
        {"not rich text", "plain {text}", "plain {text}"},
        {"paragraphs and lines", "{\\rtf1 one\\par two\\line three\\tab four}", "one\ntwo\nthree\tfour"},
        {"raw line ends ignored", "{\\rtf1 a\r\nb\\\nc}", "ab\nc"},
        {"escaped symbols", "{\\rtf1 \\{x\\} \\\\ y}", "{x} \\ y"},
        {"Windows-1251 bytes", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет"},
        {"unicode with fallback", "{\\rtf1 \\u1055?\\u1088?x}", "Прx"},
        {"fallback of two", "{\\rtf1\\uc2 \\u1055\\'3f\\'3fx}", "Пx"},
        {"negative unicode", "{\\rtf1 \\u-4064?}", QString(QChar(0xF020))},
        {"control word delimiter", "{\\rtf1\\b bold\\b0  normal}", "bold normal"},
        {"font and colour tables dropped",
         "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\cf1 Text}", "Text"},
        {"ignorable destination", "{\\rtf1{\\*\\generator Riched20;}{\\*\\unknown stuff}Shown}", "Shown"},
        {"picture dropped", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", "ab"},
        {"binary data skipped", "{\\rtf1 a{\\pict\\bin4 }}}}}b}", "ab"},
        {"unbalanced groups", "{\\rtf1 a}}}b", "ab"},
        {"cut short", "{\\rtf1 a\\'4", "a"},
        {"huge parameter", "{\\rtf1 \\u99999999999999999999?x}", QString(QChar(0xFFFD)) + "x"},
        {"bytes follow the code page", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", "caf\u00e9"},
        {"and the font's character set",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 Arial;}}"
         "\\f0 caf\\'e9 \\f1\\'c4\\'e0}",
         "caf\u00e9 \u0414\u0430"},
        {"the font ends with its group",
         "{\\rtf1\\ansicpg1252{\\fonttbl{\\f1\\fcharset204 A;}}{\\f1\\'c4}\\'c4}", "\u0414\u00c4"},
        {"a double-byte code page", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0.}", "\u3042."},
        {"no code page given: Windows-1251", "{\\rtf1\\ansi \\'c4}", "\u0414"},
    };
    // Hex escapes are decoded by the font's character set, else by the document's code page, else
    // as Windows-1251: c4 gives U+0414 under character set 204 and U+00C4 under code page 1252.
    // Under 932 the escapes 82 and a0 have to be joined before decoding, as together they make one
    // character.
    for (const auto& row : rows)
        EXPECT_EQ(RichTextToPlainText(QString::fromUtf8(row.rtf)), row.plain) << row.name;
}

} // namespace
