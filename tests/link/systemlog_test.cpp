/*
 * Feeds records wrapped as messages into LogSystemMessage and checks what comes out: lines in the
 * log files, raised events and samples in the load history pools. The bench flag of a message
 * picks the navigator or the bench side for all three. The virtual clock stands still, so time
 * stamps are constant and files can be compared byte for byte. Settings have to be written before
 * init(), which reads them, and the services have to point at the current logs.
 */
#include "link/LoadHistory.h"
#include "link/SystemLog.h"
#include "link/Vorelmessagec.h"

#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace kestrin;

namespace {

// The record's bytes become the payload just as they lie in memory, so T must be a plain struct
// laid out like the message.
template <class T>
CVorelMessage message(uint8_t type, const T& record, bool bench = false)
{
    CVorelMessage m(type, &record, sizeof record);
    m.SetBenchFlag(bench);
    return m;
}

class SystemLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the navigator log comes first, the bench log second. The services get
        // raw pointers and the fixture keeps ownership.
        services.logs = {navigatorLog.get(), benchLog.get()};
        services.reportedHeap = &heap;
        // Only value 3 of enumeration 4 has a name here. Other values come out as # and the
        // number, so an expected line shows which fields went through the lookup.
        services.enumeratorText = [](int e, int32_t v) {
            if (e == 4 && v == 3)
                return QStringLiteral("UART");
            return QStringLiteral("#%1").arg(v);
        };
        services.raiseEvent = [this](uint8_t code, uint32_t, bool b) { events.emplace_back(code, b); };
    }
    // A test that does not call this has no ini file, and its logs run on their defaults.
    void settings(const QByteArray& text)
    {
        QFile f(dir.filePath("Kestrin.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void init()
    {
        IniFile ini(dir.filePath("Kestrin.ini"));
        navigatorLog->Init(false, ini, dir.path());
        benchLog->Init(true, ini, dir.path());
    }
    // The old logs are destroyed here, so the pointers in services must be replaced too. The new
    // logs still need init().
    void renew()
    {
        navigatorLog = std::make_unique<CSystemLog>();
        benchLog = std::make_unique<CSystemLog>();
        services.logs = {navigatorLog.get(), benchLog.get()};
    }
    QByteArray file(const QString& name) const
    {
        QFile f(dir.filePath(name));
        // The marker tells a file that was never made from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Lines are stored in code page 1251, which matters for the Cyrillic texts, and end in CR LF.
    static QByteArray line(const QString& text) { return "[01/15/24 12:00:00]" + toCp1251(text) + "\r\n"; }

    VirtualClock clock;
    ScopedClock useClock{clock};
    QTemporaryDir dir;
    std::unique_ptr<CSystemLog> navigatorLog = std::make_unique<CSystemLog>();
    std::unique_ptr<CSystemLog> benchLog = std::make_unique<CSystemLog>();
    std::array<uint32_t, 2> heap{0, 0};
    SystemMessageServices services;
    std::vector<std::pair<int, bool>> events;
};

} // namespace

TEST_F(SystemLogTest, EachSystemMessageMakesItsLine)
{
    init();
    VOREL_DATA6 task{};
    // The name field holds bytes after the zero; the line must stop at GPS.
    std::memcpy(task.name, "GPS\0junk", 8);
    task.stackSize = 1024;
    task.stackUsed = 512;
    task.priority = 3;
    // Load is in hundredths of a percent, so 950 is printed as 9.50%.
    task.load = 950;
    task.heap = 100;
    // Printed as a signed number, which gives -1.
    task.descriptors = 0xFFFFFFFF;
    // The first field is printed as ABCDEF01, the second as two 16-bit halves, 0012 0A0B.
    const VOREL_DATA14 pnp{0x00ABCDEF01ull, 0x00120A0B, 1, 3};
    LogSystemMessage(message(2, VOREL_DATA2{5, 1}), services);
    LogSystemMessage(message(5, VOREL_DATA5{42, 1, 72}), services);
    LogSystemMessage(message(6, task), services);
    // The line does not follow the order of the record: {3, 2, 1, 0, 4} prints the first field and
    // its name, then the fourth, fifth, third and second.
    LogSystemMessage(message(9, VOREL_DATA9{3, 2, 1, 0, 4}), services);
    LogSystemMessage(message(10, VOREL_DATA10{7, 1, 1000, 5, 6}), services);
    LogSystemMessage(message(14, pnp), services);
    LogSystemMessage(message(3, VOREL_DATA5{}), services); // not a system-log type

    EXPECT_EQ(file("SystemLog.log"),
              line("<MCU>:\t#5, #1") + line("<LOAD>:\t42, 72 МГц")
                  + line("<TASK>:\tGPS, 9.50%, 3, 1024, 512, 100, -1") + line("<DRIVER>:\t3, UART, #0, #4, #1, 2")
                  + line("<TIMER>:\t7, #7, #1, 1000, 5, 6") + line("<PnP>:\tABCDEF01, 0012 0A0B, #1, UART"));
    EXPECT_EQ(file("_BENCH/SystemLog.log"), QByteArray("<missing>")) << "nothing for the bench yet";
    // Of the seven messages two raise an event, both with code 74.
    EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{74, false}, {74, false}}));
}

TEST_F(SystemLogTest, RepeatsOfADriverOrDeviceAreSuppressed)
{
    init();
    // Seven calls give five lines. The second message equals the first and is suppressed; the
    // third differs in one field and is written. Write on context 3 logs its last text with a
    // suffix and forgets it, so the same message after it is written again. Context 99 has no text
    // to log.
    LogSystemMessage(message(9, VOREL_DATA9{3, 2, 1, 0, 4}), services);
    LogSystemMessage(message(9, VOREL_DATA9{3, 2, 1, 0, 4}), services);
    LogSystemMessage(message(9, VOREL_DATA9{3, 5, 1, 0, 4}), services);
    LogSystemMessage(message(9, VOREL_DATA9{4, 5, 1, 0, 4}), services);
    navigatorLog->Write(CSystemLog::DRIVER, "3");
    navigatorLog->Write(CSystemLog::DRIVER, "99"); // no such context
    LogSystemMessage(message(9, VOREL_DATA9{3, 5, 1, 0, 4}), services);
    EXPECT_EQ(file("SystemLog.log"),
              line("<DRIVER>:\t3, UART, #0, #4, #1, 2") + line("<DRIVER>:\t3, UART, #0, #4, #1, 5")
                  + line("<DRIVER>:\t4, #4, #0, #4, #1, 5") + line("<DRIVER>:\t3, UART, #0, #4, #1, 5 - отключился")
                  + line("<DRIVER>:\t3, UART, #0, #4, #1, 5"));
}

TEST_F(SystemLogTest, RepeatContextsAreBoundedLeastRecentlyWrittenFirst)
{
    // A peer that names a fresh driver in every message must not grow the log's memory.
    init();
    const auto text = [](int id) { return QStringLiteral("<DRIVER>:\t%1").arg(id); };
    navigatorLog->AddMessage(CSystemLog::DRIVER, text(0), "0");
    navigatorLog->AddMessage(CSystemLog::DRIVER, text(1), "1");
    // With 0 and 1 already added, this fills the log to exactly MaxContexts contexts.
    for (int id = 2; id < int(CSystemLog::MaxContexts); ++id)
        navigatorLog->AddMessage(CSystemLog::DRIVER, text(id), QString::number(id));
    navigatorLog->AddMessage(CSystemLog::DRIVER, text(1), "1"); // a repeat: suppressed, and now recent
    navigatorLog->AddMessage(CSystemLog::DRIVER, text(-1), "-1"); // one more: "0" goes
    EXPECT_EQ(navigatorLog->ContextCount(), CSystemLog::MaxContexts);
    const qsizetype before = file("SystemLog.log").count("\r\n");
    // One line for each of the MaxContexts first texts and one for "-1"; the repeat of "1" added
    // none.
    EXPECT_EQ(before, qsizetype(CSystemLog::MaxContexts) + 1);
    navigatorLog->AddMessage(CSystemLog::DRIVER, text(1), "1");
    EXPECT_EQ(file("SystemLog.log").count("\r\n"), before) << "kept: still suppressed";
    navigatorLog->Write(CSystemLog::DRIVER, "0");
    EXPECT_EQ(file("SystemLog.log").count("\r\n"), before) << "dropped: nothing to mark as gone";
    navigatorLog->AddMessage(CSystemLog::DRIVER, text(0), "0");
    EXPECT_EQ(file("SystemLog.log").count("\r\n"), before + 1) << "dropped: written like a new one";
}

TEST_F(SystemLogTest, MaskSelectsKindsAndPnpFollowsDrivers)
{
    struct Row {
        const char* mask;
        int lines;
    };
    // Three messages are sent per row. Mask 8 lets two through, 32 none and -1 all three; $1 must
    // be understood as a number too and lets one through.
    const Row rows[] = {{"8", 2}, {"32", 0}, {"-1", 3}, {"$1", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        settings(QByteArray("[SYSTEM_LOG]\r\nMessagesMask=") + row.mask + "\r\n");
        // New logs for each row. Under the default IniType a log does not carry on the old file,
        // so the 32 row finds none of the two lines left by the row before.
        renew();
        init();
        LogSystemMessage(message(2, VOREL_DATA2{5, 1}), services);
        LogSystemMessage(message(9, VOREL_DATA9{3, 2, 1, 0, 4}), services);
        LogSystemMessage(message(14, VOREL_DATA14{1, 2, 3, 4}), services);
        EXPECT_EQ(file("SystemLog.log").count("\r\n"), row.lines);
    }
}

TEST_F(SystemLogTest, FileNamesOfEachIniType)
{
    QFile old(dir.filePath("SystemLog.log"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier run\r\n");
    // Closed before the log opens the file, so that the text is really on disk.
    old.close();

    // IniType 1 appends to the existing file, 0 starts it anew, and 2 names the file after the
    // clock's current time. The bench log reads its own section and writes under _BENCH.
    settings("[SYSTEM_LOG]\r\nIniType=1\r\n");
    init();
    LogSystemMessage(message(2, VOREL_DATA2{5, 1}), services);
    EXPECT_EQ(file("SystemLog.log"), "earlier run\r\n" + line("<MCU>:\t#5, #1"));

    renew();
    settings("[SYSTEM_LOG]\r\nIniType=0\r\n");
    init();
    LogSystemMessage(message(2, VOREL_DATA2{6, 1}), services);
    EXPECT_EQ(file("SystemLog.log"), line("<MCU>:\t#6, #1"));

    renew();
    settings("[SYSTEM_LOG]\r\nIniType=2\r\n[SYSTEM_LOG_BENCH]\r\nIniType=2\r\n");
    init();
    LogSystemMessage(message(2, VOREL_DATA2{7, 1}), services);
    LogSystemMessage(message(2, VOREL_DATA2{8, 1}, true), services);
    EXPECT_EQ(file("SYS20240115120000.log"), line("<MCU>:\t#7, #1"));
    EXPECT_EQ(file("_BENCH/SYS20240115120000.log"), line("<MCU>:\t#8, #1"));
}

TEST_F(SystemLogTest, BenchMessagesGoToTheBenchLogAndPool)
{
    init();
    // The pools outlive a single test, so the check is on growth, not on an absolute count.
    const size_t resets = CLoadMCUHistoryPoolPool::Get(true).Resets().size();
    LogSystemMessage(message(2, VOREL_DATA2{5, 1}, true), services);
    EXPECT_EQ(file("_BENCH/SystemLog.log"), line("<MCU>:\t#5, #1"));
    EXPECT_EQ(file("SystemLog.log"), QByteArray("<missing>")) << "a fresh log is made by its first line";
    EXPECT_EQ(CLoadMCUHistoryPoolPool::Get(true).Resets().size(), resets + 1);
    EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{74, true}}));
}

TEST_F(SystemLogTest, HeapSharesNeedAReportedHeap)
{
    init();
    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
    VOREL_DATA6 task{};
    std::memcpy(task.name, "IDLE", 4);
    task.load = 1234;
    task.heap = 3000000000u; // the share must not overflow 32 bits
    // No heap has been reported yet, so heap[0] is 0 and there is nothing to divide by: the load
    // sample is stored, the heap share is not.
    LogSystemMessage(message(6, task), services);
    EXPECT_EQ(pool.Get(LH_TASK_HEAP, "IDLE", LH_ANY), nullptr);
    ASSERT_NE(pool.Get(LH_TASK_LOAD, "IDLE", LH_ANY), nullptr);
    // The upper 16 bits of a point hold the value.
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, "IDLE", LH_ANY)->GetLastPoint() >> 16, 1234);

    VOREL_DATA7 heapRecord{};
    // A used heap far above its size gives a share too big for a sample, of which the low 15 bits
    // are kept. The + 1 in the expected value is half the size, 3 / 2, for rounding.
    heapRecord.heapSize = 3;
    heapRecord.heapUsed = 4000000000u;
    LogSystemMessage(message(7, heapRecord), services);
    EXPECT_EQ(heap[0], 4000000000u);
    EXPECT_EQ(pool.Get(LH_TOTAL_HEAP, "", LH_ANY)->GetLastPoint() >> 16,
              uint16_t((4000000000ull * 10000 + 1) / 3 & 0x7FFF));
    LogSystemMessage(message(6, task), services);
    ASSERT_NE(pool.Get(LH_TASK_HEAP, "IDLE", LH_ANY), nullptr);
    // 3000000000 * 10000 / 4000000000 is 7500, three quarters in hundredths of a percent. The
    // product needs 64 bits.
    EXPECT_EQ(pool.Get(LH_TASK_HEAP, "IDLE", LH_ANY)->GetLastPoint() >> 16, uint16_t(7500 & 0x7FFF));
}

TEST(SystemLogHeapShare, TotalHeapSampleIsTheRoundedShare)
{
    const struct {
        uint32_t size, used;
        int added; // -1: no sample
    } rows[] = {{2048, 512, 2500}, {3, 1, 3333}, {3, 2, 6667}, {100, 100, 10000}, {0, 5, -1}};
    std::array<uint32_t, 2> heap{};
    SystemMessageServices services;
    services.reportedHeap = &heap;
    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
    for (const auto& r : rows) {
        // The pool is shared with other tests, so it is cleared before a row, to see that row's
        // sample alone, and once more at the end.
        pool.Clear();
        VOREL_DATA7 d{};
        d.heapSize = r.size;
        d.heapUsed = r.used;
        LogSystemMessage(message(7, d), services);
        EXPECT_EQ(heap[0], r.used);
        CLoadMCUHistory* h = pool.Get(LH_TOTAL_HEAP, QString(), LH_ANY);
        if (r.added < 0) {
            EXPECT_EQ(h, nullptr) << r.size;
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->m_bAlive) << "the feed touches what it adds to";
        EXPECT_EQ(CLoadMCUHistory::ValueOf(h->GetLastPoint()), r.added) << r.used << " of " << r.size;
    }
    pool.Clear();
}
