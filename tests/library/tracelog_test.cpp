/*
 * Drives CTraceLog against real files in a temporary directory and compares what lands there byte
 * for byte. The clock is virtual, so time stamps are exact and move only when a test advances it.
 * A scripted responder takes the place of message boxes and keeps each one, which lets the tests
 * count the questions and read their text. Failing writes come from /dev/full or from a limit on
 * file size, failing opens from a folder that does not exist. The thread tests share one log
 * between writers, and the last test covers the lock guards on their own.
 */
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/TraceLog.h"
#include "platform/Clock.h"
#include "tests/platform/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace kestrin;

namespace {

// 2024-03-05 was a Tuesday.
const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 25, 39, 42));
// The default mask applied to kStart: date, weekday in brackets, time with milliseconds after a
// comma, then a colon and a space.
const QByteArray kStamp = "05.03.2024(TU) 14:25:39,042: ";

// Member order matters here: each scope refers to the object declared just before it, so the scope
// is built after that object and destroyed ahead of it.
class TraceLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetLibraryTextsEnglish();
    }
    void TearDown() override { ResetLibraryTexts(); }

    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // A file that cannot be opened reads as "<missing>", which keeps an absent file apart from an
    // empty one in the comparisons.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Opening with WriteOnly truncates, so old contents never survive. The fatal assertion leaves
    // only this helper, not the test that called it.
    static void Put(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir;
    VirtualClock clock{1000, kStart};
    ScopedClock clockScope{clock};
    CScriptedResponder responder;
    ScopedResponder responderScope{responder};
};

} // namespace

TEST_F(TraceLogTest, NamedLogStartsWithNoFile)
{
    const QString path = Path("trace.log");
    // Old contents are put there first so that the deletion by the constructor can be seen.
    Put(path, "old contents\r\n");
    CTraceLog log(false, QFile::encodeName(path).constData());
    EXPECT_TRUE(log.IsEnabled());
    EXPECT_TRUE(log.IsFresh());
    EXPECT_FALSE(QFile::exists(path)) << "the constructor deletes the file";
    log.Write(QStringLiteral("first"));
    // 1001 ms moves both the seconds and the milliseconds: 14:25:39,042 becomes 14:25:40,043.
    clock.advance(1001);
    log.Printf("%s %d", "second", 2);
    EXPECT_EQ(Read(path), kStamp + "first\r\n" + "05.03.2024(TU) 14:25:40,043: second 2\r\n");
    EXPECT_TRUE(responder.boxes.isEmpty());
}

// An empty mask gives the bare text and the default mask puts the stamp in front. A null string
// and a null format each give an empty line with no stamp, even under the default mask.
TEST_F(TraceLogTest, LineShapes)
{
    const QString path = Path("shapes.log");
    CTraceLog log;
    EXPECT_FALSE(log.IsEnabled());
    log.Write(QStringLiteral("dropped: not enabled"));
    EXPECT_FALSE(QFile::exists(path));

    log.Open(true, path, QString(), false);
    log.Write(QStringLiteral("bare"));
    log.Open(true, path, QString::fromLatin1(CTraceLog::DefaultMask), false);
    log.Write(QString());
    log.Printf(nullptr);
    log.Write(QStringLiteral("Привет"));
    log.Write(QStringLiteral("two\nlines"));
    // Text is stored in Windows-1251, one byte per Cyrillic letter. A line feed inside the text
    // stays a lone "\n"; just the end of the line gets "\r\n".
    EXPECT_EQ(Read(path), "bare\r\n\r\n\r\n" + kStamp + "\xcf\xf0\xe8\xe2\xe5\xf2\r\n" + kStamp + "two\nlines\r\n");
}

TEST_F(TraceLogTest, ReopeningACloseAfterWriteLogWritesMarkers)
{
    const QString first = Path("first.log");
    const QString second = Path("second.log");
    // The first argument turns on close-after-write, the mode in which opening again writes the
    // end and begin markers.
    CTraceLog log(true, QFile::encodeName(first).constData());
    log.Write(QStringLiteral("line"));
    clock.advance(1000);
    log.Open(true, second, QString::fromLatin1(CTraceLog::DefaultMask), false);
    const QByteArray later = "05.03.2024(TU) 14:25:40,042: ";
    EXPECT_EQ(Read(first), kStamp + "line\r\n" + later + "End of protocol\r\n");
    // The begin marker is preceded by an empty line, even in a file that was just created.
    EXPECT_EQ(Read(second), "\r\n" + later + "Begin of protocol\r\n");

    // Re-opening the same file, not fresh, appends both markers to it.
    log.Open(true, second, QString::fromLatin1(CTraceLog::DefaultMask), false);
    EXPECT_EQ(Read(second), "\r\n" + later + "Begin of protocol\r\n" + later + "End of protocol\r\n\r\n" + later
                                + "Begin of protocol\r\n");

    // A disabled log neither ends the old file nor begins the new one.
    log.Open(false, first, QString::fromLatin1(CTraceLog::DefaultMask), false);
    // Taken after the disabled open, so the comparison below shows what the enabling open adds: an
    // empty line and the begin marker, with no end marker before them.
    const QByteArray firstBefore = Read(first);
    log.Open(true, first, QString::fromLatin1(CTraceLog::DefaultMask), false);
    EXPECT_EQ(Read(first), firstBefore + "\r\n" + later + "Begin of protocol\r\n");
}

TEST_F(TraceLogTest, FreshOpenOfTheOpenFileStartsItAnew)
{
    const QString path = Path("kept.log");
    CTraceLog log;
    log.Open(true, path, QString(), false);
    log.Write(QStringLiteral("before"));
    // This log does not close after each write, so it may still hold the file. On a POSIX system,
    // writes through such a handle succeed after the deletion and their text is lost.
    log.Open(true, path, QString(), true);
    EXPECT_FALSE(QFile::exists(path));
    log.Write(QStringLiteral("after"));
    EXPECT_EQ(Read(path), "after\r\n") << "the line must not go to the deleted file";
}

TEST_F(TraceLogTest, FailedOpenIsReportedOnceAndDropsLinesUntilReopened)
{
    const QString folder = Path("later");
    const QString path = folder + QStringLiteral("/x.log");
    CTraceLog log;
    log.Open(true, path, QString(), false);
    log.Write(QStringLiteral("one"));
    EXPECT_TRUE(log.IsFailed());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("System error!"));
    // The box names the folder rather than the file, with native separators, below the system's
    // error number and text.
    EXPECT_EQ(responder.boxes[0].text,
              QStringLiteral("Error 2: The system cannot find the file specified.\r\n") + QDir::toNativeSeparators(folder));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONINFORMATION));

    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder exists by now, so this write could succeed if the log tried again. The failed
    // state holds until the next Open.
    log.Write(QStringLiteral("two"));
    EXPECT_FALSE(QFile::exists(path)) << "a failed log stays silent";
    EXPECT_EQ(responder.boxes.size(), 1);

    log.Open(true, path, QString(), false);
    EXPECT_FALSE(log.IsFailed());
    log.Write(QStringLiteral("three"));
    EXPECT_EQ(Read(path), "three\r\n");
}

TEST_F(TraceLogTest, ShortWriteAsksUnlessCloseAfterWrite)
{
    // /dev/full opens like an ordinary file but refuses each write for lack of space, which
    // separates a failed write from a failed open.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    CTraceLog log;
    log.Open(true, QStringLiteral("/dev/full"), QString(), false);
    // The answer is queued before the write, because the question is asked inside Write.
    responder.Push(IDNO);
    log.Write(QStringLiteral("lost"));
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("Impossible to write protocol. Start debug?"));
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("Attention!"));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_YESNO));
    // A failed write does not put the log in the failed state; that state belongs to a failed
    // open, and here later lines are still tried.
    EXPECT_FALSE(log.IsFailed());
    log.Write(QStringLiteral("lost again")); // the same spell of failures: not asked again
    EXPECT_EQ(responder.boxes.size(), 1);

    CTraceLog quiet(true);
    quiet.Open(true, QStringLiteral("/dev/full"), QString(), false);
    // The responder still holds the box from the first log, so the check is against this count and
    // not against zero.
    const qsizetype before = responder.boxes.size();
    quiet.Write(QStringLiteral("ignored"));
    EXPECT_EQ(responder.boxes.size(), before);
}

TEST_F(TraceLogTest, FailedWritesAskOneQuestionAtATime)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    CTraceLog log;
    log.Open(true, QStringLiteral("/dev/full"), QString(), false);
    int nested = 0;
    // Runs inside the first Write, while its question is still open. If a nested write asked too,
    // this handler would be entered again, and so on without end.
    responder.onBox = [&](const CScriptedResponder::Box&) {
        // Lines written while the question is open fail too, and are dropped.
        for (int i = 0; i < 3; ++i, ++nested)
            log.Write(QStringLiteral("written during the box"));
    };
    log.Write(QStringLiteral("lost"));
    // Exactly three nested writes means that the handler ran once.
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(responder.boxes.size(), 1);
    // Cleared so that a box opened by mistake below would only be counted, without running the
    // handler again.
    responder.onBox = nullptr;
    log.Write(QStringLiteral("lost again")); // the question is over, the spell is not
    EXPECT_EQ(responder.boxes.size(), 1);
}

// A full disk: a line cut short is taken back, one question per spell of
// failures, and a line written in between starts a new spell. A buffered log
// fails and asks as a line-by-line one does, and writes again after the spell.
TEST_F(TraceLogTest, AFullDiskLeavesWholeLinesAndAsksOncePerSpell)
{
    const QString path = Path("full.log");
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "line by line");
        // Both rounds use the same path and responder, so the file and the boxes of the first
        // round have to go.
        QFile::remove(path);
        responder.boxes.clear();
        CTraceLog log;
        log.SetBuffered(buffered);
        log.Open(true, path, QString(), false);
        // A buffered log is flushed after each line, so the file can be checked at once in both
        // modes.
        const auto put = [&](const char* text) {
            log.Write(QString::fromLatin1(text));
            if (buffered)
                log.Flush();
        };
        put("first");
        ASSERT_EQ(Read(path), "first\r\n");
        {
            // "first\r\n" takes 7 bytes, which leaves 5 of the 12. A 23-byte line does not fit,
            // and whatever part of it reached the file has to be removed again.
            test::ScopedFileSizeLimit limit(12);
            ASSERT_TRUE(limit.ok());
            if (buffered) {
                // "abc\r\n" is 5 bytes and fills the file to exactly 12. The flush must keep this
                // whole line though the line after it in the same buffer fails.
                log.Write(QStringLiteral("abc"));
                log.Write(QStringLiteral("a line past the limit"));
                log.Flush();
                EXPECT_EQ(Read(path), "first\r\nabc\r\n");
            }
            // Fifty failures in a row belong to one spell, so they bring no further box.
            for (int i = 0; i < 50; ++i)
                put("a line past the limit");
            ASSERT_EQ(responder.boxes.size(), 1);
            EXPECT_EQ(responder.boxes[0].text, QStringLiteral("Impossible to write protocol. Start debug?"));
            EXPECT_FALSE(log.IsFailed());
        }
        const QByteArray kept = buffered ? "first\r\nabc\r\n" : "first\r\n";
        EXPECT_EQ(Read(path), kept);
        put("room again");
        EXPECT_EQ(Read(path), kept + "room again\r\n");
        {
            // The file now holds 19 bytes line by line and 24 buffered, so the 16-byte line does
            // not fit in either mode.
            test::ScopedFileSizeLimit limit(20);
            put("full once more");
        }
        EXPECT_EQ(responder.boxes.size(), 2) << "a new spell asks again";
        EXPECT_EQ(Read(path), kept + "room again\r\n");
    }
}

TEST_F(TraceLogTest, FailedWriteOffTheMainThreadAsksNothing)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    CTraceLog log;
    log.Open(true, QStringLiteral("/dev/full"), QString(), false);
    // The failing write runs off the main thread: its line is lost without a question. The join
    // comes before the responder is read.
    std::thread worker([&] { log.Write(QStringLiteral("from a worker")); });
    worker.join();
    EXPECT_TRUE(responder.boxes.isEmpty());
    EXPECT_FALSE(log.IsFailed());
}

// The writer and the reopening loop touch the log's settings at the same time. Lines written while
// the log is disabled are dropped, so the file's contents are not checked.
TEST_F(TraceLogTest, FlagsReadWhileAnotherThreadReopens)
{
    const QString path = Path("reopened.log");
    CTraceLog log;
    log.Open(true, path, QString(), true);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i)
            log.Write(QStringLiteral("line"));
        done = true;
    });
    for (int i = 0; !done; ++i) {
        log.Open(i % 2 == 0, path, QString(), false);
        EXPECT_FALSE(log.IsFailed());
    }
    writer.join();
}

TEST_F(TraceLogTest, ProgramLogHasNoFile)
{
    Log.Write(QStringLiteral("dropped"));
    Log.Printf("%d", 1);
    EXPECT_FALSE(Log.IsEnabled());
    EXPECT_TRUE(Log.IsCloseAfterWrite());
    EXPECT_TRUE(Log.FileName().isEmpty());
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(TraceLogTest, AssignCopiesSettingsNotTheFile)
{
    const QString path = Path("assigned.log");
    CTraceLog source(true);
    // Settings that differ from those of a plain CTraceLog, so that each value found in the copy
    // must come from Assign.
    source.Open(true, path, QStringLiteral("H:M "), true);
    CTraceLog copy;
    copy.Assign(source);
    EXPECT_EQ(copy.FileName(), path);
    EXPECT_EQ(copy.Mask(), QStringLiteral("H:M "));
    EXPECT_TRUE(copy.IsEnabled());
    EXPECT_TRUE(copy.IsFresh());
    EXPECT_TRUE(copy.IsCloseAfterWrite());
    copy.Write(QStringLiteral("x"));
    // The mask "H:M " becomes "14:25 ". The copy opened the file itself from the settings it was
    // given.
    EXPECT_EQ(Read(path), "14:25 x\r\n");
}

TEST_F(TraceLogTest, LinesFromSeveralThreadsNeverMix)
{
    const QString path = Path("threads.log");
    CTraceLog log(false, QFile::encodeName(path).constData());
    // Opening with an empty mask takes the stamps away, so a line is just its 40 letters and the
    // line end.
    log.Open(true, path, QString(), true);
    auto writer = [&log](char tag) {
        for (int i = 0; i < 300; ++i)
            log.Write(QString(40, QLatin1Char(tag)));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const QList<QByteArray> lines = Read(path).split('\n');
    // Two writers of 300 lines give 600, and the split adds an empty piece after the last line
    // feed.
    ASSERT_EQ(lines.size(), 601);
    for (int i = 0; i < 600; ++i) {
        const QByteArray& l = lines[i];
        ASSERT_EQ(l.size(), 41);
        // Forty copies of the first letter in 41 bytes leave room just for "\r", so the line came
        // whole from one writer.
        EXPECT_EQ(l.count(l[0]), 40) << i;
        EXPECT_TRUE(l.endsWith('\r'));
    }
}

TEST(Locks, ScopeGuardIsRecursiveAndAcceptsNull)
{
    CCriticalSection cs;
    {
        CAutoCSLock outer(&cs);
        CAutoCSLock inner(cs);  // the owner may re-enter its own lock
        CAutoCSLock none(nullptr);
        bool taken = true;
        // The attempt is made on another thread, because the owner would get in again. The flag
        // starts as true, so false can only come from TryEnter.
        std::thread other([&] { taken = cs.TryEnter(); });
        other.join();
        EXPECT_FALSE(taken);
    }
    bool taken = false;
    std::thread other([&] {
        // The thread that took the lock must also leave it, before it ends.
        taken = cs.TryEnter();
        if (taken)
            cs.Leave();
    });
    other.join();
    EXPECT_TRUE(taken) << "both guards left the lock";
}
