/*
 * Checks that CEnumerator turns an ini section into a list ordered by number, finds names in it
 * and writes changed names back to the file. A test built on the fixture has its own temporary
 * folder and either writes the ini file first or leaves it absent, then opens an IniFile on the
 * path and loads a section. Results are compared in memory, in the raw bytes on disk and through a
 * second enumerator loaded afterwards.
 */
#include "library/enumerators/Enumeratorsc.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class EnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("kestrin.nms"));
    }
    void writeFile(const QByteArray& text)
    {
        // The QFile closes when the helper returns, so the bytes are on disk before the test opens
        // its IniFile.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray readFile()
    {
        QFile f(path);
        // A file that cannot be opened reads as an empty array, the same as an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(EnumeratorTest, LoadsSectionSortedWithNonNumbersAsZero)
{
    // The keys are out of order and one is no number: "abc" counts as 0, which gives the order -5,
    // 0, 3, 12.
    writeFile("[ID_DRIVER]\r\n12=Uart\r\n3=Gpio\r\nabc=Odd\r\n-5=Negative\r\n"
              "[STATE_TASK]\r\n1=Ready\r\n");
    kestrin::IniFile ini(path);
    CEnumerator e;
    e.LoadFromSection(&ini, QStringLiteral("ID_DRIVER"));
    ASSERT_EQ(e.Count(), 4);
    EXPECT_EQ(e.At(0).ID, -5);
    EXPECT_EQ(e.At(1).ID, 0);
    EXPECT_EQ(e.At(2).ID, 3);
    EXPECT_EQ(e.At(3).ID, 12);
    EXPECT_EQ(e.NameOf(12), QStringLiteral("Uart"));
    EXPECT_EQ(e.NameOf(0), QStringLiteral("Odd"));
    EXPECT_EQ(e.NameOf(300), QStringLiteral("#300"));
    // The entry searched for has an empty name, so the match rests on the ID alone.
    EXPECT_EQ(e.IndexOf({3, {}}), 2);
    EXPECT_EQ(e.IndexOf({4, {}}), -1);
}

TEST_F(EnumeratorTest, MissingSectionIsEmpty)
{
    // Nothing was written to the path, so a missing file has to load like a missing section.
    kestrin::IniFile ini(path);
    CEnumerator e;
    e.LoadFromSection(&ini, QStringLiteral("TIMER_STATE"));
    EXPECT_EQ(e.Count(), 0);
    EXPECT_EQ(e.NameOf(7), QStringLiteral("#7"));
}

TEST_F(EnumeratorTest, SetNameInsertsInOrderWritesOnceAndSurvivesReload)
{
    writeFile("[ID_TIMER]\r\n1=One\r\n9=Nine\r\n");
    kestrin::IniFile ini(path);
    CEnumerator e;
    e.LoadFromSection(&ini, QStringLiteral("ID_TIMER"));
    // 5 belongs between 1 and 9, so it must land at position 1 and not at the end.
    EXPECT_TRUE(e.SetName(5, QStringLiteral("Five")));
    ASSERT_EQ(e.Count(), 3);
    EXPECT_EQ(e.At(1).ID, 5);
    const QByteArray afterFirst = readFile();
    EXPECT_TRUE(afterFirst.contains("5=Five"));
    // Setting the name already held returns false and leaves the file's bytes as they were.
    EXPECT_FALSE(e.SetName(5, QStringLiteral("Five")));
    EXPECT_EQ(readFile(), afterFirst);
    EXPECT_TRUE(e.SetName(9, QStringLiteral("Nueve")));

    // A second IniFile has to read the names from disk, not from what the first object holds in
    // memory.
    kestrin::IniFile again(path);
    CEnumerator reloaded;
    reloaded.LoadFromSection(&again, QStringLiteral("ID_TIMER"));
    EXPECT_EQ(reloaded.NameOf(5), QStringLiteral("Five"));
    EXPECT_EQ(reloaded.NameOf(9), QStringLiteral("Nueve"));
}

TEST_F(EnumeratorTest, NamesFromTheNavigatorLoseLineBreaksAndControlCharacters)
{
    // The first row would open a section of its own if its line breaks reached the file. In the
    // controls row the literal is split before "b", since b is a hex digit and would become part
    // of the \x7F escape.
    struct Row {
        const char* name;
        QString given;
        QString stored;
    } rows[] = {
        {"line break", QStringLiteral("Uart\r\n[ID_MCU]\r\n1=Forged"), QStringLiteral("Uart[ID_MCU]1=Forged")},
        {"controls", QString::fromUtf8("a\x01\x1F\x7F" "b\tc"), QStringLiteral("abc")},
        {"unicode separator", QStringLiteral("x") + QChar(0x2028) + QStringLiteral("y"), QStringLiteral("xy")},
        {"plain Cyrillic", QString::fromUtf8("Драйвер"), QString::fromUtf8("Драйвер")},
    };
    // The rows share one file, so each takes a new number, 100 to 103, and adds an entry instead
    // of renaming one.
    int id = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kestrin::IniFile ini(path);
        CEnumerator e;
        e.LoadFromSection(&ini, QStringLiteral("ID_DRIVER"));
        EXPECT_TRUE(e.SetName(id, row.given));
        EXPECT_EQ(e.NameOf(id), row.stored);
        CEnumerator reloaded;
        reloaded.LoadFromSection(&ini, QStringLiteral("ID_DRIVER"));
        EXPECT_EQ(reloaded.NameOf(id), row.stored);
        EXPECT_FALSE(ini.SectionExists(QStringLiteral("ID_MCU")));
        ++id;
    }
}

TEST(EnumeratorSections, FourteenNamesInIndexOrder)
{
    EXPECT_EQ(EnumeratorSection(0), QStringLiteral("ID_MCU"));
    EXPECT_EQ(EnumeratorSection(11), QStringLiteral("LOG_TYPES_BENCH"));
    EXPECT_EQ(EnumeratorSection(13), QStringLiteral("PnP_DRIVER_TYPES"));
    // Valid indices run from 0 to 13; the neighbours on both sides give an empty string.
    EXPECT_TRUE(EnumeratorSection(14).isEmpty());
    EXPECT_TRUE(EnumeratorSection(-1).isEmpty());
}

} // namespace
