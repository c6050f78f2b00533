#include "ComMonitorTestSupport.h"

#include "library/MessagesSystem.h"
#include "monitoring/ComMonitorTunes.h"
#include "monitoring/ComPacketLogs.h"
#include "platform/Clock.h"
#include "tests/platform/FileSizeLimit.h"
#include "tests/platform/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace kestrin;

namespace {

class PacketLogs : public ComMonitorFolderTest {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComMonitorFolderTest::SetUp());
    }

    QByteArray file(const QString& name)
    {
        QFile f(dir.filePath(QStringLiteral("COM_logs/") + name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void acceptAll(CLogPacketVariant* v)
    {
        v->UseLength = true;
        v->FilterLength.MaxValue = 0xFFFF;
    }
    // Logs of a pool named <name>0, <name>1..., each with one variant that
    // takes every packet.
    template <size_t N>
    static void addLogs(CPacketLogPool& pool, const QString& name, CPacketLog* (&logs)[N])
    {
        for (size_t i = 0; i < N; ++i) {
            logs[i] = pool.Append();
            logs[i]->Name = name + QString::number(i);
            logs[i]->ApplyTunes(nullptr);
            acceptAll(logs[i]->Append());
        }
    }

    VirtualClock clock{5000, QDateTime(QDate(2026, 12, 14), QTime(10, 15, 31, 42))};
    ScopedClock scoped{clock};
};

// All logs together hold at most one budget of packet bytes: the log that
// holds most gives up its oldest lines, and each keeps its newest.
TEST_F(PacketLogs, OneBudgetForThePacketsOfAllLogs)
{
    ComMonitorState().MaxHeldBytes = 40000;
    {
        CPacketLog a, b;
        for (CPacketLog* log : {&a, &b}) {
            log->MaxLines = 500;
            log->ApplyTunes(nullptr);
            acceptAll(log->Append());
        }
        for (uint16_t i = 0; i < 100; ++i) {
            const PacketBytes p = MakePacket(0x47, 0xC1, i, 0, 0, 0, std::vector<uint8_t>(1000, 0xAA));
            a.AddPacket(p.packet());
            if (i % 2 == 0)
                b.AddPacket(p.packet());
            ASSERT_LE(ComMonitorHeldBytes(), 40000) << i;
        }
        for (CPacketLog* log : {&a, &b}) {
            EXPECT_TRUE(log->LostLines());
            EXPECT_GE(log->m_Ring->stored, 5) << "a share of the budget each";
            const CLoggedPacket& newest = log->m_Ring->data[log->m_Ring->lastIndex];
            ASSERT_NE(newest.Packet(), nullptr);
            EXPECT_EQ(newest.Packet()->ID(), log == &a ? 99 : 98);
        }
        EXPECT_EQ(ComMonitorHeldBytes(), a.HeldBytes() + b.HeldBytes());
        a.Clear();
        EXPECT_EQ(a.HeldBytes(), 0);
    }
    EXPECT_EQ(ComMonitorHeldBytes(), 0);
}

// Lines kept for the view, and the room they leave for the next ones once
// forgotten, count against the budget and are given up before it is passed.
TEST_F(PacketLogs, KeptLinesAndTheirRoomWithinTheBudget)
{
    ComMonitorState().MaxHeldBytes = 40000;
    {
        CPacketLog log;
        log.MaxLines = 100;
        log.ApplyTunes(nullptr);
        acceptAll(log.Append());
        const auto add = [&log](uint16_t id) {
            const PacketBytes p = MakePacket(0x47, 0xC1, id, 0, 0, 0, std::vector<uint8_t>(200, uint8_t(id)));
            log.AddPacket(p.packet());
        };
        uint16_t id = 0;
        for (; id < 100; ++id)
            add(id);
        for (int round = 0; round < 3; ++round) {
            log.KeepShown(log.m_Ring->total - 100, log.m_Ring->total);
            const int64_t first = log.m_Ring->total - 100;
            for (int i = 0; i < 60; ++i, ++id) {
                add(id);
                ASSERT_LE(ComMonitorHeldBytes(), 40000) << round << ' ' << i;
            }
            EXPECT_EQ(ComMonitorHeldBytes(), log.HeldBytes());
            // The kept lines still read as they were stored, oldest ones
            // given up first when the budget asks.
            int kept = 0;
            for (int64_t seq = first; seq < first + 60; ++seq) {
                if (const CLoggedPacket* line = log.Kept(seq)) {
                    ++kept;
                    ASSERT_NE(line->Packet(), nullptr);
                    EXPECT_EQ(line->Packet()->ID(), uint16_t(seq)) << seq;
                    EXPECT_EQ(line->Packet()->Data()[0], uint8_t(seq)) << seq;
                }
            }
            EXPECT_GT(kept, 0) << round;
            const CLoggedPacket& newest = log.m_Ring->data[log.m_Ring->lastIndex];
            ASSERT_NE(newest.Packet(), nullptr);
            EXPECT_EQ(newest.Packet()->ID(), uint16_t(id - 1));
            EXPECT_EQ(newest.Packet()->Data()[199], uint8_t(id - 1));
        }
        log.Clear();
        EXPECT_EQ(log.HeldBytes(), 0);
    }
    EXPECT_EQ(ComMonitorHeldBytes(), 0);
}

// A log out of sight keeps no line for the view, nor room for one: the
// budget goes to the lines of the logs that store.
TEST_F(PacketLogs, ALogOutOfSightHoldsOnlyItsRing)
{
    CPacketLog log;
    log.MaxLines = 100;
    log.ApplyTunes(nullptr);
    acceptAll(log.Append());
    const auto add = [&log](int n) {
        for (int i = 0; i < n; ++i)
            log.AddPacket(MakePacket(0x47, 0xC1, uint16_t(i), 0, 0, 0, std::vector<uint8_t>(300, 0x55)).packet());
    };
    const auto ringBytes = [&log] {
        int64_t bytes = 0;
        for (int i = 0; i < log.m_Ring->count; ++i)
            bytes += log.m_Ring->data[i].m_packet.capacity();
        return bytes;
    };
    add(100);
    log.KeepShown(log.m_Ring->total - 100, log.m_Ring->total);
    add(100);
    EXPECT_GT(log.HeldBytes(), ringBytes()) << "the lines in sight are kept";
    log.KeepShown(0, 0);
    EXPECT_EQ(log.HeldBytes(), ringBytes());
    EXPECT_EQ(ComMonitorHeldBytes(), log.HeldBytes());
}

TEST_F(PacketLogs, FileLinesByteForByte)
{
    CPacketLog log;
    EXPECT_EQ(log.Name, QStringLiteral("LogOfPort"));
    log.ApplyTunes(nullptr);
    auto* v = log.Append();
    EXPECT_EQ(v->m_pStyle->Prefix, QStringLiteral("TYPE0"));
    acceptAll(v);
    auto* second = log.Append();
    second->m_pStyle->Prefix.clear();
    acceptAll(second);

    const PacketBytes p = MakePacket(0x47, 0xC1, 0x0012, 0x80, 0x0001, 1, {0x0A, 0x0B, 0x0C});
    EXPECT_TRUE(log.AddPacket(p.packet()));
    EXPECT_TRUE(log.AddPacket(MakePacket(0xC1, 0x47, 1, 0x80, 0x0101, 0xFF).packet()));
    log.m_Log.Flush();
    EXPECT_EQ(file(QStringLiteral("LogOfPort.log")),
              QByteArray("TYPE0: 14.12.2026 10:15:31.042 - 47 C1 0012 80 01 01 0003  0A 0B 0C\r\n"
                         "14.12.2026 10:15:31.042 - 47 C1 0012 80 01 01 0003  0A 0B 0C\r\n"
                         "TYPE0: 14.12.2026 10:15:31.042 - C1 47 0001 80 101 FF 0000 \r\n"
                         "14.12.2026 10:15:31.042 - C1 47 0001 80 101 FF 0000 \r\n"));
    // Lengths count the real width of every field.
    const CLoggedPacket& last = log.m_Ring->data[log.m_Ring->lastIndex];
    EXPECT_EQ(last.TextLength(true), last.Format(true).size());
    EXPECT_EQ(last.TextLength(false), last.Format(false).size());
    EXPECT_EQ(last.Format(false), QStringLiteral("10:15:31.042 - C1 47 0001 80 101 FF 0000 "));
    const CLoggedPacket& first = log.m_Ring->data[0];
    EXPECT_EQ(first.TextLength(true), first.Format(true).size());
    EXPECT_EQ(log.m_Ring->total, 4);

    CLoggedPacket empty;
    EXPECT_TRUE(empty.Format(false).endsWith(QStringLiteral("Packet not allocated in memory")));
}

// The logs of a pool that take the same packet write it each with its own
// prefix; one that does not take it writes nothing, and each packet's line
// follows the clock.
TEST_F(PacketLogs, PoolLogsEachWriteTheirOwnLines)
{
    CPacketLogPool pool;
    CPacketLog* logs[3];
    addLogs(pool, QStringLiteral("P"), logs);
    for (int i = 0; i < 3; ++i)
        logs[i]->Item(0)->m_pStyle->Prefix = i == 1 ? QString() : QStringLiteral("S%1").arg(i);
    logs[2]->Item(0)->FilterLength.MaxValue = 1; // takes only the short packet
    const PacketBytes longer = MakePacket(0x47, 0xC1, 0x0012, 0x80, 0x0001, 1, {0x0A, 0x0B});
    pool.AddPacket(longer.packet());
    pool.AddPacket(MakePacket(0xC1, 0x47, 2, 0x80, 0, 3, {0x0C}).packet());
    clock.advance(7);
    pool.AddPacket(longer.packet());
    for (CPacketLog* log : logs)
        log->m_Log.Flush();
    const QByteArray first = "14.12.2026 10:15:31.042 - 47 C1 0012 80 01 01 0002  0A 0B\r\n";
    const QByteArray second = "14.12.2026 10:15:31.042 - C1 47 0002 80 00 03 0001  0C\r\n";
    const QByteArray third = "14.12.2026 10:15:31.049 - 47 C1 0012 80 01 01 0002  0A 0B\r\n";
    EXPECT_EQ(file(QStringLiteral("P0.log")), "S0: " + first + "S0: " + second + "S0: " + third);
    EXPECT_EQ(file(QStringLiteral("P1.log")), first + second + third);
    EXPECT_EQ(file(QStringLiteral("P2.log")), "S2: " + second);
}

// A packet that comes while a log's full-disk question is open (the link is
// read meanwhile) is written by every log, and so is the packet that was
// being stored when the question came, each with its own body: by the other
// logs and by the asking log's next variant.
TEST_F(PacketLogs, APacketStoredDuringAQuestionLeavesTheOthersLinesAlone)
{
    CScriptedResponder responder;
    ScopedResponder scopedResponder(responder);
    CPacketLogPool pool;
    CPacketLog* logs[3];
    addLogs(pool, QStringLiteral("Q"), logs);
    acceptAll(logs[0]->Append()); // twice the lines: the first to fill its waiting room
    const PacketBytes during = MakePacket(0xC1, 0x47, 0xBEEF, 0, 0, 0, {0x0C});
    responder.onBox = [&](const CScriptedResponder::Box&) {
        if (responder.boxes.size() == 1)
            pool.AddPacket(during.packet());
    };
    uint16_t id = 0;
    {
        test::ScopedFileSizeLimit full(1000); // the disk fills up
        ASSERT_TRUE(full.ok());
        // Ten pairs of lines wait; the first line of the longer packet makes
        // the first log write them.
        for (; id < 11; ++id)
            pool.AddPacket(MakePacket(0x47, 0xC1, id, 0, 0, 0, std::vector<uint8_t>(id < 10 ? 1000 : 2000, 0xAA)).packet());
    }
    ASSERT_EQ(responder.boxes.size(), 1);
    const QByteArray last = "47 C1 " + QByteArray::number(id - 1, 16).toUpper().rightJustified(4, '0') + " ";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        logs[i]->m_Log.Flush();
        QList<QByteArray> lines = file(QStringLiteral("Q%1.log").arg(i)).split('\n');
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines[lines.size() - 2].contains(last)) << lines[lines.size() - 2].left(60).constData();
        EXPECT_TRUE(lines[lines.size() - 3].contains("C1 47 BEEF ")) << lines[lines.size() - 3].left(60).constData();
        if (i == 0)
            continue; // its first lines were lost to the full disk
        ASSERT_EQ(lines.size(), id + 2); // and the empty rest after the last line
        for (uint16_t n = 0; n + 1 < id; ++n) {
            const QByteArray field = "47 C1 " + QByteArray::number(n, 16).toUpper().rightJustified(4, '0') + " ";
            EXPECT_TRUE(lines[n].contains(field)) << n;
        }
    }
}

// A seeded stream of packets (empty and long ones, several in one
// millisecond, a day's jump) through the logs of a pool and a log of its own:
// each file holds what a formatter of this test's makes from the packet, the
// clock and the log's variants, byte for byte. Among them a log that is off,
// one that takes no packet, two variants in one log, a Cyrillic prefix and a
// log written line by line.
TEST_F(PacketLogs, ASeededStreamIsWrittenByteForByte)
{
    struct Variant {
        QString prefix;
        QByteArray prefixBytes; // as the file holds it, made by hand
        uint16_t maxLength;
        uint16_t maxId;
    };
    struct Log {
        const char* name;
        bool inPool, enabled, buffered;
        std::vector<Variant> variants;
    };
    const Log table[] = {
        {"Off", true, false, true, {{QStringLiteral("X"), "X: ", 0xFFFF, 0xFFFF}}},
        {"None", true, true, true, {{QStringLiteral("N"), "N: ", 0xFFFF, 0}}},
        {"Two", true, true, true,
         {{QStringLiteral("S0"), "S0: ", 0xFFFF, 0xFFFF}, {QString(), "", 0xFFFF, 0x7FFF}}},
        {"Short", true, true, true, {{QStringLiteral("Канал"), "\xCA\xE0\xED\xE0\xEB: ", 10, 0xFFFF}}},
        {"Lines", true, true, false, {{QStringLiteral("Ж"), "\xC6: ", 0xFFFF, 0xFFFF}}},
        {"Own", false, true, true,
         {{QString(), "", 0xFFFF, 0xFFFF}, {QStringLiteral("O"), "O: ", 3, 0xFFFF}}},
    };
    CPacketLogPool pool;
    CPacketLog own;
    std::vector<CPacketLog*> logs;
    for (const Log& row : table) {
        CPacketLog* log = row.inPool ? pool.Append() : &own;
        log->Name = row.enabled ? QString::fromLatin1(row.name) : QString();
        log->ApplyTunes(nullptr);
        log->m_Log.SetBuffered(row.buffered);
        for (const Variant& v : row.variants) {
            CLogPacketVariant* variant = log->Append();
            variant->m_pStyle->Prefix = v.prefix;
            variant->UseLength = variant->UseID = true;
            variant->FilterLength.MaxValue = v.maxLength;
            variant->FilterID.MinValue = v.maxId == 0 ? 0xFFFF : 0;
            variant->FilterID.MaxValue = v.maxId == 0 ? 0xFFFF : v.maxId;
        }
        logs.push_back(log);
    }

    std::mt19937 random(20261214);
    const uint32_t steps[] = {0, 0, 0, 1, 7, 999, 1000, 86400000};
    std::vector<QByteArray> expected(std::size(table));
    for (int i = 0; i < 400; ++i) {
        clock.advance(steps[random() % std::size(steps)]);
        const int length = random() % 50 == 0 ? 30000 : random() % 4 == 0 ? 0 : int(random() % 40);
        std::vector<uint8_t> data(static_cast<size_t>(length));
        for (uint8_t& b : data)
            b = uint8_t(random());
        const uint16_t flags = uint16_t(random() >> (random() % 16));
        const PacketBytes p = MakePacket(uint8_t(random()), uint8_t(random()), uint16_t(random() % 0xFFFF),
                                         uint8_t(random()), flags, uint8_t(random()), data);
        const bool toOwn = random() % 4 == 0;
        if (toOwn)
            own.AddPacket(p.packet());
        else
            pool.AddPacket(p.packet());

        const QByteArray stamp = clock.now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz - ")).toLatin1();
        const int flagsDigits = flags > 0xFFF ? 4 : flags > 0xFF ? 3 : 2;
        QByteArray body = stamp
                          + QString::asprintf("%02X %02X %04X %02X %0*X %02X %04X ", p.bytes[0], p.bytes[1],
                                              unsigned(p.bytes[2] | p.bytes[3] << 8), p.bytes[4], flagsDigits,
                                              unsigned(flags), p.bytes[7], unsigned(length))
                                .toLatin1();
        for (const uint8_t b : data)
            body += QString::asprintf(" %02X", b).toLatin1();
        for (size_t l = 0; l < std::size(table); ++l) {
            if (!table[l].enabled || table[l].inPool == toOwn)
                continue;
            const uint16_t id = uint16_t(p.bytes[2] | p.bytes[3] << 8);
            for (const Variant& v : table[l].variants) {
                const bool takes = v.maxId == 0 ? id == 0xFFFF : id <= v.maxId && length <= v.maxLength;
                if (takes)
                    expected[l] += v.prefixBytes + body + "\r\n";
            }
        }
        if (random() % 8 == 0)
            QCoreApplication::processEvents();
    }
    for (CPacketLog* log : logs)
        log->m_Log.Flush();
    for (size_t l = 0; l < std::size(table); ++l) {
        SCOPED_TRACE(table[l].name);
        const QByteArray written = file(QString::fromLatin1(table[l].name) + QStringLiteral(".log"));
        if (!table[l].enabled || expected[l].isEmpty()) {
            EXPECT_TRUE(written.isEmpty());
            continue;
        }
        EXPECT_GT(expected[l].count('\n'), 20);
        // The first line that differs, rather than two files of megabytes.
        const QList<QByteArray> want = expected[l].split('\n'), got = written.split('\n');
        for (qsizetype n = 0; n < std::max(want.size(), got.size()); ++n) {
            const QByteArray w = n < want.size() ? want[n] : "<none>", g = n < got.size() ? got[n] : "<none>";
            if (w != g) {
                ADD_FAILURE() << "line " << n << "\n want " << w.left(120).constData() << "\n got  "
                              << g.left(120).constData();
                break;
            }
        }
    }
}

TEST_F(PacketLogs, StoringTimesFollowTheClock)
{
    CPacketLog log;
    acceptAll(log.Append());
    const PacketBytes p = MakePacket(1, 2, 3, 0, 0, 0);
    const uint32_t steps[] = {0, 250, 999, 1, 86400000};
    const char* expected[] = {"10:15:31.042", "10:15:31.292", "10:15:32.291", "10:15:32.292", "10:15:32.292"};
    for (int i = 0; i < 5; ++i) {
        clock.advance(steps[i]);
        log.AddPacket(p.packet());
        EXPECT_TRUE(log.m_Ring->data[log.m_Ring->lastIndex].Format(false).startsWith(QLatin1String(expected[i])))
            << expected[i];
    }
    // A day later the date moves on too.
    EXPECT_TRUE(log.m_Ring->data[log.m_Ring->lastIndex].Format(true).contains(QStringLiteral("15.12.2026")));
}

TEST_F(PacketLogs, NoVariantOrNoMatchStoresNothing)
{
    CPacketLog log;
    const PacketBytes p = MakePacket(0x47, 0xC1, 1, 0, 0, 0);
    EXPECT_FALSE(log.AddPacket(p.packet()));
    log.Append(); // no part in effect
    EXPECT_FALSE(log.AddPacket(p.packet()));
    EXPECT_EQ(log.m_Ring->total, 0);
}

TEST_F(PacketLogs, RingLosesLinesWhileTheFileKeepsAll)
{
    CPacketLog log;
    log.MaxLines = 100;
    log.ApplyTunes(nullptr);
    acceptAll(log.Append());
    for (int i = 0; i < 101; ++i)
        log.AddPacket(MakePacket(0x47, 0xC1, uint16_t(i), 0, 0, 0, {uint8_t(i)}).packet());
    EXPECT_EQ(log.m_Ring->count, 100);
    EXPECT_EQ(log.m_Ring->stored, 100);
    EXPECT_TRUE(log.LostLines());
    log.m_Log.Flush();
    EXPECT_EQ(file(QStringLiteral("LogOfPort.log")).count("\r\n"), 101);
}

TEST_F(PacketLogs, RenameAndResizeAfterTheEditPause)
{
    clock.setTick(0xFFFFF000u); // the pause is measured across the wrap
    CPacketLog log;
    log.ApplyTunes(nullptr);
    acceptAll(log.Append());
    const PacketBytes p = MakePacket(0x47, 0xC1, 1, 0, 0, 0);
    log.AddPacket(p.packet());
    log.OnNameChange(QStringLiteral("Renamed"));
    log.OnMaxLinesChange(200);
    QObject timer;
    clock.advance(5999);
    log.ApplyTunes(&timer);
    EXPECT_EQ(log.m_Ring->count, 500);
    log.AddPacket(p.packet());
    clock.advance(1);
    log.ApplyTunes(&timer);
    EXPECT_EQ(log.m_Ring->count, 200);
    EXPECT_EQ(log.m_Ring->total, 0); // a new ring is empty
    log.AddPacket(p.packet());
    log.m_Log.Flush();
    EXPECT_EQ(file(QStringLiteral("LogOfPort.log")).count("\r\n"), 2);
    EXPECT_EQ(file(QStringLiteral("Renamed.log")).count("\r\n"), 1);
}

TEST_F(PacketLogs, NamesPrefixesAndSafeFileNames)
{
    CPacketLog a, b, c;
    EXPECT_EQ(a.Name, QStringLiteral("LogOfPort"));
    EXPECT_EQ(b.Name, QStringLiteral("Log2"));
    EXPECT_EQ(c.Name, QStringLiteral("Log3"));
    EXPECT_EQ(a.Append()->Caption(), QStringLiteral("TYPE0"));
    EXPECT_EQ(b.Append()->Caption(), QStringLiteral("TYPE1"));
    // A name is only a file-name part: it cannot leave the logs folder.
    EXPECT_EQ(CPacketLog::FilePath(QStringLiteral("../x")), dir.path() + QStringLiteral("/COM_logs/.._x.log"));
}

TEST_F(PacketLogs, AFileSharedByTwoLogsIsNeverDeleted)
{
    CPacketLog a, b;
    acceptAll(a.Append());
    acceptAll(b.Append());
    a.Name = b.Name = QStringLiteral("Same");
    a.ApplyTunes(nullptr);
    a.AddPacket(MakePacket(1, 2, 3, 0, 0, 0).packet());
    a.m_Log.Flush();
    b.ApplyTunes(nullptr);
    b.AddPacket(MakePacket(1, 2, 3, 0, 0, 0).packet());
    b.m_Log.Flush();
    EXPECT_EQ(file(QStringLiteral("Same.log")).count("\r\n"), 2);
}

TEST_F(PacketLogs, LogsFolderThatCannotBeMadeFallsBackOnce)
{
    ComMonitorState() = ComMonitorProcessState{};
    QFile blocker(dir.filePath(QStringLiteral("COM_logs")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    ComMonitorState().ProgramFolderOverride = dir.path();
    CScriptedResponder responder;
    ScopedResponder scoped(responder);
    CPacketLog a, b;
    ASSERT_EQ(responder.boxes.size(), 1u);
    EXPECT_TRUE(responder.boxes[0].text.contains(QStringLiteral("COM_logs")));
    EXPECT_EQ(CPacketLog::FilePath(QStringLiteral("x")), dir.path() + QStringLiteral("/x.log"));
}

// A logs folder that takes no file, or cannot be made where the program
// folder takes none either: one word, naming the folder, for all the logs;
// the logs go on storing their lines.
TEST_F(PacketLogs, AFolderThatTakesNoFileIsToldOnce)
{
    struct CASE {
        const char* name;
        bool makeable; // COM_logs is there but read-only, else it cannot be made
    } cases[] = {{"read-only logs folder", true}, {"logs folder that cannot be made", false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString logs = base.filePath(QStringLiteral("COM_logs"));
        if (c.makeable) {
            ASSERT_TRUE(QDir().mkpath(logs));
        }
        ASSERT_TRUE(kestrin::testing::SetMode(base.path(), c.makeable ? 0755 : 0555));
        if (c.makeable) {
            ASSERT_TRUE(kestrin::testing::SetMode(logs, 0555));
        }
        ComMonitorState() = ComMonitorProcessState{};
        ComMonitorState().ProgramFolderOverride = base.path();
        CScriptedResponder responder;
        ScopedResponder scoped(responder);
        {
            kestrin::testing::Unprivileged nobody;
            CPacketLog logs3[3];
            for (int i = 0; i < 3; ++i) {
                logs3[i].Name = QStringLiteral("Log") + QString::number(i);
                logs3[i].ApplyTunes(nullptr);
                acceptAll(logs3[i].Append());
                logs3[i].AddPacket(MakePacket(1, 2, 3, 0, 0, 0).packet());
                logs3[i].m_Log.Flush();
            }
            for (const CPacketLog& log : logs3)
                EXPECT_EQ(log.m_Ring->stored, 1) << "the log stopped storing";
        }
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.contains(QDir::toNativeSeparators(logs))) << responder.boxes[0].text.toStdString();
        ASSERT_TRUE(kestrin::testing::SetMode(base.path(), 0755));
    }
    ComMonitorState() = ComMonitorProcessState{};
}

TEST_F(PacketLogs, ConsecutiveVariantsInTheirOrder)
{
    CPacketLog log;
    log.ApplyTunes(nullptr);
    auto* v1 = log.Append();
    auto* v2 = log.Append();
    acceptAll(v1);
    acceptAll(v2);
    v2->m_pStyle->Bold = true;
    log.AddPacket(MakePacket(1, 2, 3, 0, 0, 0).packet());
    EXPECT_EQ(log.m_Ring->data[0].m_pStyle.get(), v1->m_pStyle.get());
    EXPECT_EQ(log.m_Ring->data[1].m_pStyle.get(), v2->m_pStyle.get());
}

TEST_F(PacketLogs, ShortRecordsAreRefused)
{
    const PacketBytes p = MakePacket(1, 2, 3, 0, 0, 0, {1, 2, 3});
    EXPECT_EQ(COM_PACKET::FromBytes(p.bytes.data(), 9), nullptr);
    EXPECT_EQ(COM_PACKET::FromBytes(p.bytes.data(), 12), nullptr);
    EXPECT_NE(COM_PACKET::FromBytes(p.bytes.data(), 13), nullptr);
}

} // namespace
