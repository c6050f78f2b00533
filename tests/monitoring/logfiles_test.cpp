/*
 * Checks the text rules behind the monitoring logs as plain functions: a log's path comes from the
 * ini settings, a tab's file name from that path and the log's name, and tab positions travel as
 * hex pairs. The rewrite registry decides whether a file may be started anew, and the last tests
 * pin how device numbers, names and parameter loading events read on screen. No window is opened
 * here. Tables of rows run under SCOPED_TRACE, so a failure names the row that broke.
 */
#include "monitoring/DeviceRecords.h"
#include "monitoring/LogFiles.h"
#include "monitoring/ParamsLoadLogText.h"
#include "platform/IniFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrin;

namespace {

TEST(LogFilePath, DefaultsAndSeparators)
{
    // Declared before the ini, so it is destroyed after it and the folder outlives the object that
    // points into it.
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("k.ini")));
    int mode = 0;
    EXPECT_EQ(LogFilePath(&ini, QStringLiteral("/opt/k"), QStringLiteral("MessagesLog.log"), mode),
              "/opt/k/LOGS/MessagesLog.log");
    EXPECT_EQ(mode, 0);
    // An empty file name yields the folder itself with its closing separator, and a root that ends
    // in a slash does not get a second one.
    EXPECT_EQ(LogFilePath(&ini, QStringLiteral("/opt/k/"), QString(), mode), "/opt/k/LOGS/");

    struct Row {
        QString folder;
        QString expected;
    };
    const Row rows[] = {
        {"/var/log/k/", "/var/log/k/ConsoleLog.log"},
        {"/var/log/k", "/var/log/k/ConsoleLog.log"},
        {"C:\\Logs\\", "C:\\Logs\\ConsoleLog.log"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.folder.toStdString());
        ASSERT_TRUE(ini.WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), r.folder));
        EXPECT_EQ(LogFilePath(&ini, QStringLiteral("/opt/k"), QStringLiteral("ConsoleLog.log"), mode), r.expected);
        // A configured folder comes back exactly as written when no file name is given, so
        // /var/log/k stays without a slash, unlike the default folder above.
        EXPECT_EQ(LogFilePath(&ini, QStringLiteral("/opt/k"), QString(), mode), r.folder);
    }
    ASSERT_TRUE(ini.WriteInteger(QStringLiteral("LOG_FILES"), QStringLiteral("IniType"), 1));
    // Cleared first, so the 1 below can come from nowhere but the call, which hands IniType back
    // through its last argument.
    mode = 0;
    LogFilePath(&ini, QStringLiteral("/opt/k"), QStringLiteral("x.log"), mode);
    EXPECT_EQ(mode, 1);
}

TEST(LogFilePath, TabFileNames)
{
    struct Row {
        QString main, log, expected;
    };
    // The log's name goes in before the first dot of the file name: MessagesLog.old.log with A
    // gives MessagesLogA.old.log. Without a dot it goes at the end, and with nothing before the
    // dot, or no main file, the result is empty.
    const Row rows[] = {
        {"/k/LOGS/MessagesLog.log", "GPS", "/k/LOGS/MessagesLogGPS.log"},
        // A dotted folder keeps its name; the log goes into the file name.
        {"/home/u/.local/k/MessagesLog.log", "GSM", "/home/u/.local/k/MessagesLogGSM.log"},
        {"/k/MessagesLog.old.log", "A", "/k/MessagesLogA.old.log"},
        {"/k/MessagesLog", "A", "/k/MessagesLogA"},
        // A device's name cannot move the file or climb out of the folder.
        {"/k/MessagesLog.log", "../../etc/x", "/k/MessagesLog.._.._etc_x.log"},
        {"/k/MessagesLog.log", "a:b\\c", "/k/MessagesLoga_b_c.log"},
        {"/k/.log", "A", ""},
        {"", "A", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE((r.main + " " + r.log).toStdString());
        EXPECT_EQ(TabLogFileName(r.main, r.log), r.expected);
    }
}

TEST(TabPositions, EncodeAndDecode)
{
    // Each position takes four hex digits, two for the log id and two for the visibility: 255 and
    // 1 become FF01.
    EXPECT_EQ(EncodeTabPositions({{255, 1}, {3, 1}, {7, 0}}), "FF0103010700");
    EXPECT_EQ(EncodeTabPositions({}), "");

    struct Row {
        QString text;
        std::vector<std::pair<int, int>> pairs;
    };
    // Decoding takes whole pairs from the left, in either letter case, and ends at the first one
    // it cannot read. It does not pick up again later: in FF01 0301 the digits after the blank are
    // lost too.
    const Row rows[] = {
        {"FF0103010700", {{255, 1}, {3, 1}, {7, 0}}},
        {"ff01", {{255, 1}}},
        {"FF01030", {{255, 1}}},   // odd digit count
        {"FF0103G1", {{255, 1}}},  // invalid digit
        {"FF01 0301", {{255, 1}}}, // a blank is not a digit
        {"FF", {}},                // half a pair
        {"", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        const auto got = DecodeTabPositions(r.text);
        // Stops the test on a wrong count, as the loop below indexes the expected pairs by the
        // size of the result.
        ASSERT_EQ(got.size(), r.pairs.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].logId, r.pairs[i].first);
            EXPECT_EQ(got[i].visible, r.pairs[i].second);
        }
    }
    // More than 256 pairs: the first 256 count.
    QString longText;
    for (int i = 0; i < 300; ++i)
        longText += QStringLiteral("0101");
    EXPECT_EQ(DecodeTabPositions(longText).size(), 256u);
    std::vector<TAB_POSITION> many(300, TAB_POSITION{1, 1});
    // Encoding has the same limit: 256 pairs of 4 digits make 1024, and the other 44 positions are
    // dropped.
    EXPECT_EQ(EncodeTabPositions(many).size(), 1024);
}

TEST(LogRewriteRegistry, EachFileOncePerRun)
{
    CLogRewriteRegistry registry;
    EXPECT_TRUE(registry.TakeRewrite(QStringLiteral("/tmp/k/LOGS/ConsoleLog.log")));
    EXPECT_FALSE(registry.TakeRewrite(QStringLiteral("/tmp/k/LOGS/ConsoleLog.log")));
    // Paths are compared after the .. step is resolved, so another spelling of the same file
    // cannot win a second rewrite and wipe what this run has written.
    EXPECT_FALSE(registry.TakeRewrite(QStringLiteral("/tmp/k/LOGS/../LOGS/ConsoleLog.log")));
    EXPECT_TRUE(registry.TakeRewrite(QStringLiteral("/tmp/k/LOGS/MessagesLog.log")));
    registry.Reset();
    EXPECT_TRUE(registry.TakeRewrite(QStringLiteral("/tmp/k/LOGS/ConsoleLog.log")));
}

TEST(DeviceRecords, DisplayRules)
{
    // Two decimal digits per part, counted from the right: 10203 splits into 1, 02 and 03. The
    // first part is not padded, so 5 gives 0.00.05.
    EXPECT_EQ(ProtocolVersionText(10203), "1.02.03");
    EXPECT_EQ(ProtocolVersionText(5), "0.00.05");
    EXPECT_EQ(ProtocolVersionText(123456), "12.34.56");
    EXPECT_EQ(ProtocolIdText(0xA987), "0xA987");
    EXPECT_EQ(ProtocolIdText(0x12), "0x0012");
    EXPECT_EQ(DeviceIdText(0x12AB), "12AB");
    EXPECT_EQ(DeviceIdText(0), "0");
    EXPECT_EQ(DeviceIdText(0xFEDCBA9876543210ull), "FEDCBA9876543210");
    // The upper 16 bits are the Bid and the lower 16 the Tid, each shown as four hex digits.
    EXPECT_EQ(GroupBidText(0x00120034), "0012");
    EXPECT_EQ(GroupTidText(0x00120034), "0034");

    // A full 16-character name without a zero takes nothing of what follows.
    struct {
        char name[16];
        char after[4];
    } task = {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}, {'x', 'y', 'z', 0}};
    EXPECT_EQ(TaskNameText(task.name), "ABCDEFGHIJKLMNOP");
    const char empty[16] = {};
    EXPECT_EQ(TaskNameText(empty), "<Без имени>");
    // Six letters in a field of 20: the text ends at the first zero, so the unused rest adds
    // nothing.
    const char cyr[20] = "\xCF\xF0\xE8\xE2\xE5\xF2"; // "Привет" in Windows-1251
    EXPECT_EQ(RecordTextField(cyr, 20), "Привет");
}

TEST(ParamsLoadLogEntry, Kinds)
{
    const QString stamp = QStringLiteral("12/14/2026 02:51:13.000");
    struct Row {
        int kind;
        QString detail;
        bool manual;
        QStringList lines;
    };
    // Kind 1 depends on the detail: empty means loaded, otherwise it is the error text and stays a
    // single entry even with a line break, whereas kind 7 splits its detail into lines. The manual
    // flag shows in the stamp for kinds 2 and 5, but not for kind 6.
    const Row rows[] = {
        {1, "", false, {stamp, "Parameters tree loaded"}},
        {1, "no file\nsecond", false, {stamp, "Try to load parameters tree", "no file\nsecond"}},
        {2, "", true, {stamp + " - manual operation", "Try to load parameters", "No parameters for load - tree is empty"}},
        {5, "", false, {stamp + " - automatic operation", "Start of parameters loading"}},
        {6, "", true, {stamp, "Start of parameters saving"}},
        {7, "P1\nP2", false, {stamp, "Operation complete successfully", "Next parameters was not operated:", "P1", "P2"}},
        {8, "", false, {stamp, "Time is out"}},
        {9, "", false, {stamp, "Operation cancelled"}},
        {0, "", false, {stamp, "Unknown operation"}},
        {42, "", false, {stamp, "Unknown operation"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        EXPECT_EQ(ParamsLoadLogEntry(r.kind, r.detail, stamp, r.manual), r.lines);
    }
}

} // namespace
