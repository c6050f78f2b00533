// The navigator's directory replies: the folder-name prefix, whole entries,
// names within their field, and the texts the commander shows.

#include "TransferTestSupport.h"
#include "loading/NavigatorListing.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// Takes the fields in a different order from DirEntry, which wants the attributes and name before
// the date and time.
QByteArray Entry(uint32_t size, uint16_t date, uint16_t time, uint8_t attr, const QByteArray& name)
{
    return transfertest::DirEntry(size, attr, name, date, time);
}

TEST(NavigatorListing, PrefixIsKeptOrDroppedByFolder)
{
    const QByteArray a = Entry(10, 0x5A21, 0x6C4F, 0x20, "A.EVT");
    const QByteArray b = Entry(0, 0x5A21, 0x6C4F, 0x10, "DAY");
    struct Case {
        const char* what;
        QByteArray reply;
        QString folder;
        bool other;
        int entries;
    } cases[] = {
        {"no prefix", QByteArray(1, '\0') + a + b, "sd:routes", false, 2},
        {"the folder's own name", QByteArray(1, '\0') + "sd:routes" + '\0' + a + b, "sd:routes", false, 2},
        {"case does not matter", QByteArray(1, '\0') + "SD:Routes" + '\0' + a, "sd:routes", false, 1},
        {"another folder", QByteArray(1, '\0') + "sd:logs" + '\0' + a, "sd:routes", true, 0},
        {"the root", QByteArray(1, '\0') + "at:" + '\0' + a, "at:", false, 1},
        {"rs: has no prefix: its bytes read as entries", QByteArray(1, '\0') + "rs:kw" + '\0' + a, "rs:kw", false, 1},
        {"a partial entry is ignored", QByteArray(1, '\0') + a + b.left(21), "sd:", false, 1},
        {"a name without whole entries after it is no prefix", QByteArray(1, '\0') + "sd:x" + '\0' + a.left(10),
         "sd:y", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DirectoryListing l = ParseDirectoryReply(c.reply, c.folder);
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.otherFolder, c.other);
        EXPECT_EQ(int(l.entries.size()), c.entries);
    }
}

TEST(NavigatorListing, EntryFieldsAndTexts)
{
    const QByteArray reply = QByteArray(1, '\0') + Entry(123456, 0x5A21, 0x6C4F, 0x21, "READ.ME")
        + Entry(7, 0, 0, 0x3F, "ABCDEFGHIJKLM");
    const DirectoryListing l = ParseDirectoryReply(reply, "sd:");
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].size, 123456u);
    EXPECT_EQ(l.entries[0].name, "READ.ME");
    // These are FAT fields. 0x5A21 splits into year 45 counted from 1980, month 1 and day 1;
    // 0x6C4F into 13 hours, 34 minutes and 15 steps of two seconds.
    EXPECT_EQ(DeviceDateTimeText(l.entries[0].date, l.entries[0].time), "01.01.2025 13:34:30");
    // The letters stand in fixed places, with a dash for a clear bit: 0x01 is r, 0x20 a, 0x02 h
    // and 0x04 s. The volume and directory bits, also set in 0x3F, add no letter.
    EXPECT_EQ(DeviceAttributesText(0x21), "ra--");
    EXPECT_EQ(DeviceAttributesText(0x3F), "rahs");
    EXPECT_EQ(l.entries[1].name, "ABCDEFGHIJKLM") << "13 bytes without a NUL";
    // A reply may end after its status byte, and the status must still come through.
    EXPECT_EQ(ParseDirectoryReply(QByteArray(1, '\x0A'), "sd:").status, 10);
}

TEST(NavigatorListing, NamesSafeForAPcFolder)
{
    // The names that mean a folder are refused only as a whole: "..A" merely starts with dots and
    // passes. Both slashes are refused because Windows takes either one as a separator.
    struct Case {
        QString name;
        bool safe;
    } cases[] = {
        {"A.EVT", true}, {"..", false}, {".", false}, {"", false}, {"A/B", false},
        {"A\\B", false}, {QString("A") + QChar(1), false}, {"..A", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeDeviceName(c.name), c.safe) << c.name.toStdString();
}

} // namespace
