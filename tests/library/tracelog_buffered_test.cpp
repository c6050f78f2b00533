#include "library/TraceLog.h"
#include "tests/Patience.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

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

} // namespace
