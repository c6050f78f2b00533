#include "library/TraceLog.h"
#include "tests/Patience.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

using namespace kestrin;

namespace {

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "tracelog_buffered_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

TEST(TraceLogBuffered, LinesReachTheFileSoonAndBeforeARenameOrTheEnd)
{
    App();
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.log")), b = dir.filePath(QStringLiteral("b.log"));
    {
        CTraceLog log;
        log.SetBuffered(true);
        log.Open(true, a, QString(), true);
        log.Write(QStringLiteral("one"));
        log.WriteBytes("two");
        EXPECT_EQ(Read(a), QByteArray("<missing>")); // still waiting in memory
        // Written together by the event loop, without another line to push them.
        QDeadlineTimer deadline(kestrin::test::Patience);
        while (Read(a) == "<missing>" && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(Read(a), QByteArray("one\r\ntwo\r\n"));
        log.Write(QStringLiteral("three"));
        log.Open(true, b, QString(), true); // the old file gets its line first
        EXPECT_EQ(Read(a), QByteArray("one\r\ntwo\r\nthree\r\n"));
        log.Write(QStringLiteral("four"));
    }
    EXPECT_EQ(Read(b), QByteArray("four\r\n"));
}

TEST(TraceLogBuffered, ALargeBacklogIsWrittenAtOnceAndSwitchingOffFlushes)
{
    App();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.log"));
    CTraceLog log;
    log.SetBuffered(true);
    log.Open(true, path, QString(), true);
    const QByteArray line(1000, 'x');
    for (int i = 0; i < 70; ++i)
        log.WriteBytes(line);
    EXPECT_GE(Read(path).size(), 64 * 1024);
    log.WriteBytes("tail");
    log.SetBuffered(false);
    EXPECT_TRUE(Read(path).endsWith("tail\r\n"));
    log.Write(QStringLiteral("direct"));
    EXPECT_TRUE(Read(path).endsWith("direct\r\n"));
}

// The lines of a busy log go out together, but not later than the turn of
// the event loop that logged them: a crash just after loses nothing.
TEST(TraceLogBuffered, LinesReachTheFileInTheTurnThatLoggedThem)
{
    App();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("turn.log"));
    CTraceLog log;
    log.SetBuffered(true);
    log.Open(true, path, QString(), true);
    log.WriteBytes("one");
    log.Write(QStringLiteral("two"));
    QCoreApplication::processEvents();
    EXPECT_EQ(Read(path), QByteArray("one\r\ntwo\r\n"));
    log.WriteBytes("three");
    QCoreApplication::processEvents();
    EXPECT_EQ(Read(path), QByteArray("one\r\ntwo\r\nthree\r\n"));
}

// What waits in memory when the program dies of a signal reaches the file.
TEST(TraceLogBufferedDeathTest, AFatalSignalWritesWhatWaits)
{
    App();
    QTemporaryDir dir;
    for (const int signal : {SIGABRT, SIGSEGV, SIGTERM}) {
        SCOPED_TRACE(signal);
        const QString path = dir.filePath(QStringLiteral("signal%1.log").arg(signal));
        // Under the sanitizers their own handler ends the program after ours.
        EXPECT_EXIT(
            {
                CTraceLog log;
                log.SetBuffered(true);
                log.Open(true, path, QString(), true);
                log.Write(QStringLiteral("written"));
                QCoreApplication::processEvents();
                log.WriteBytes("the last words");
                std::raise(signal);
            },
            [](int status) { return status != 0; }, "");
        EXPECT_EQ(Read(path), QByteArray("written\r\nthe last words\r\n"));
    }
}

} // namespace
