#include "ComMonitorTestSupport.h"
#include "ComMonitorTunesFixture.h"

#include "monitoring/ComMonitorTunes.h"
#include "monitoring/ComPacketLogs.h"
#include "platform/TextCodec.h"
#include "tests/platform/FileSizeLimit.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrin;

namespace {

class Tunes : public ComMonitorFolderTest {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComMonitorFolderTest::SetUp());
        path = ComMonitorTunesPath();
    }
    void write(const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    TunesLoadResult load(CPacketLogPool& pool)
    {
        error.clear();
        bad.clear();
        return LoadComMonitorTunes(pool, path, &error, &bad);
    }

    QString path, error, bad;
};

TEST_F(Tunes, SaveLoadSaveGivesIdenticalBytes)
{
    write(fullFile());
    CPacketLogPool pool;
    ASSERT_EQ(load(pool), TunesLoadResult::Loaded) << qPrintable(error);
    ASSERT_EQ(pool.Count(), 2);
    EXPECT_EQ(pool.Item(0)->Name, QStringLiteral("First"));
    EXPECT_EQ(pool.Item(0)->MaxLines, 700);
    ASSERT_TRUE(SaveComMonitorTunes(pool, path, &error));
    const QByteArray once = read(path);
    EXPECT_EQ(once, fullFile());
    CPacketLogPool again;
    ASSERT_EQ(load(again), TunesLoadResult::Loaded);
    ASSERT_TRUE(SaveComMonitorTunes(again, path, &error));
    EXPECT_EQ(read(path), once);
}

TEST_F(Tunes, LeniencyMatrix)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        int logs;
    } rows[] = {
        {"bold yes", fullFile("yes"), 2},
        {"bold true", fullFile("true"), 0},
        {"max lines abc keeps 500", fullFile("No", "abc"), 2},
        {"start byte 70000", fullFile("No", "700", "70000"), 2},
        {"max lines missing",
         QByteArray("<COM_Port_Logs><Log_0 Name='x'/></COM_Port_Logs>"), 0},
        {"other names by position",
         QByteArray("<Root><Anything Name='a' MaxLines='100'/><Else Name='b' MaxLines='100'/></Root>"), 2},
        {"no logs", QByteArray("<COM_Port_Logs/>"), 0},
        {"variant without ShowParams",
         QByteArray("<R><L Name='a' MaxLines='100'><V><Filter/></V></L></R>"), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        write(r.bytes);
        CPacketLogPool pool;
        pool.Append();
        load(pool);
        EXPECT_EQ(pool.Count(), r.logs);
    }
    write(fullFile("No", "abc"));
    CPacketLogPool pool;
    load(pool);
    EXPECT_EQ(pool.Item(0)->MaxLines, 500);
    write(fullFile("No", "700", "70000"));
    load(pool);
    EXPECT_EQ(pool.Item(0)->Item(0)->FilterData.Item(0)->StartByte, 4464);
}

// Every log costs a ring, every variant a style; a damaged file must not
// make them before it is found wrong, nor make them without bound.
TEST_F(Tunes, ADamagedFileCostsAtMostOneItemBeforeItsFault)
{
    const int tabs = CPacketLogPool::MaxItems;
    struct Row {
        const char* name;
        int logs;
        int variants; // of the first log
        const char* log;
        int loaded;
        uint32_t logsMade, stylesMade; // at most
    } rows[] = {
        {"the first log without MaxLines", 200, 0, "<L Name='x'/>", 0, 1, 0},
        {"more logs than tabs", tabs + 1, 0, "<L Name='x' MaxLines='100'/>", 0, 0, 0},
        {"as many logs as tabs", tabs, 0, "<L Name='x' MaxLines='100'/>", tabs, uint32_t(tabs), 0},
        {"the first variant without ShowParams", 1, 200, nullptr, 0, 1, 1},
        {"more variants than tabs", 1, tabs + 1, nullptr, 0, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray bytes = "<COM_Port_Logs>";
        if (r.log) {
            for (int i = 0; i < r.logs; ++i)
                bytes += r.log;
        } else {
            bytes += "<L Name='x' MaxLines='100'>";
            for (int i = 0; i < r.variants; ++i)
                bytes += "<V><Filter/></V>";
            bytes += "</L>";
        }
        bytes += "</COM_Port_Logs>";
        write(bytes);
        CPacketLogPool pool;
        const ComMonitorProcessState before = ComMonitorState();
        load(pool);
        EXPECT_EQ(pool.Count(), r.loaded);
        EXPECT_LE(ComMonitorState().LogCounter - before.LogCounter, r.logsMade);
        EXPECT_LE(ComMonitorState().StyleCounter - before.StyleCounter, r.stylesMade);
    }
}

TEST_F(Tunes, MaxLinesIsClampedToTheEditorRange)
{
    for (auto [text, expected] : {std::pair{"0", 100}, std::pair{"-5", 100}, std::pair{"2000000000", 10000}}) {
        write(fullFile("No", text));
        CPacketLogPool pool;
        ASSERT_EQ(load(pool), TunesLoadResult::Loaded);
        EXPECT_EQ(pool.Item(0)->MaxLines, expected) << text;
    }
}

TEST_F(Tunes, FailedLoadsKeepABadCopy)
{
    CPacketLogPool pool;
    EXPECT_EQ(load(pool), TunesLoadResult::Missing);
    EXPECT_TRUE(bad.isEmpty());

    write("<COM_Port_Logs><Log_0");
    pool.Append();
    EXPECT_EQ(load(pool), TunesLoadResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(bad, path + QStringLiteral(".bad"));
    EXPECT_EQ(read(bad), QByteArray("<COM_Port_Logs><Log_0"));
    EXPECT_EQ(pool.Count(), 1); // a file that does not parse leaves the logs

    write(fullFile("true")); // structural: the older copy is replaced
    EXPECT_EQ(load(pool), TunesLoadResult::Failed);
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(read(bad), fullFile("true"));

    write("<?xml version='1.0' encoding='KOI8-R'?><R/>");
    EXPECT_EQ(load(pool), TunesLoadResult::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("koi8-r"))) << qPrintable(error);
}

TEST_F(Tunes, Windows1251FileWithCyrillicNames)
{
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><COM_Port_Logs><Log_0 Name=\"Порт\" MaxLines=\"100\">"
        "<Variant_0><Filter/><ShowParams Prefix=\"Приём\" FontName=\"Courier New\" Color=\"0\" FontSize=\"10\" "
        "Bold=\"No\" Italic=\"No\" Underline=\"No\"/></Variant_0></Log_0></COM_Port_Logs>");
    write(toCp1251(text));
    CPacketLogPool pool;
    ASSERT_EQ(load(pool), TunesLoadResult::Loaded) << qPrintable(error);
    EXPECT_EQ(pool.Item(0)->Name, QStringLiteral("Порт"));
    EXPECT_EQ(pool.Item(0)->Item(0)->Caption(), QStringLiteral("Приём"));
}

TEST_F(Tunes, ReloadKeepsStoredLinesOfLogsThatKeepTheirPlaces)
{
    write(fullFile());
    CPacketLogPool pool;
    ASSERT_EQ(load(pool), TunesLoadResult::Loaded);
    CPacketLog* first = pool.Item(0);
    first->Item(0)->UseFrom = false;
    first->Item(0)->UseLength = true;
    first->Item(0)->FilterLength.ValueType = ValueType_Unsigned;
    first->Item(0)->FilterLength.VarCheck = VarCheck_InRange;
    first->Item(0)->FilterLength.MinValue = 0;
    first->Item(0)->FilterLength.MaxValue = 100;
    first->Item(0)->UseData = first->Item(0)->UseFlags = first->Item(0)->UseID = first->Item(0)->UsePipe = false;
    ASSERT_TRUE(first->AddPacket(MakePacket(1, 2, 3, 0, 0, 0).packet()));
    ASSERT_EQ(load(pool), TunesLoadResult::Loaded);
    EXPECT_EQ(pool.Item(0), first);
    EXPECT_EQ(first->m_Ring->total, 1);
}

TEST_F(Tunes, NothingIsWrittenWhenTheTreeFails)
{
    write("keep me");
    CPacketLogPool pool;
    XmlOutElement* none = nullptr;
    EXPECT_FALSE(pool.SaveToXml(none));
    ASSERT_TRUE(SaveComMonitorTunes(pool, path, &error));
    EXPECT_EQ(read(path), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<COM_Port_Logs/>\n"));
    EXPECT_FALSE(SaveComMonitorTunes(pool, dir.filePath(QStringLiteral("missing/folder/x.xml")), &error));
    EXPECT_FALSE(error.isEmpty());
}

// A settings file cut short by a full disk is refused and the old one kept.
TEST_F(Tunes, AShortWriteFailsAndKeepsTheOldFile)
{
    CPacketLogPool pool;
    write("old");
    bool saved = true;
    {
        kestrin::test::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        saved = SaveComMonitorTunes(pool, path, &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(read(path), "old");
}

} // namespace
