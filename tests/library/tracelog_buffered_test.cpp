#include "library/TraceLog.h"
#include "tests/Patience.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrin;

namespace {

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A folder the parent and its re-run children write and read: the parent's
// temporary one, named to the children in the environment.
QDir SharedWithChildren(const char* variable, const QTemporaryDir& temporary)
{
    const QByteArray inherited = qgetenv(variable);
    const QDir dir(inherited.isEmpty() ? temporary.path() : QString::fromLocal8Bit(inherited));
    qputenv(variable, QFile::encodeName(dir.path()));
    return dir;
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

// A line handed over as a prefix and a shared text is one line of the file,
// buffered or not; an empty prefix adds nothing.
TEST(TraceLogBuffered, ALineInTwoPartsIsOneLine)
{
    App();
    for (const bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "buffered" : "line by line");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("parts.log"));
        CTraceLog log;
        log.SetBuffered(buffered);
        log.Open(true, path, QString(), true);
        const QByteArray shared("12:00 - 01 02");
        log.WriteBytes("TYPE1: ", shared);
        log.WriteBytes(QByteArrayView(), shared);
        log.WriteBytes("TYPE2: ", QByteArrayView());
        log.Flush();
        EXPECT_EQ(Read(path), QByteArray("TYPE1: 12:00 - 01 02\r\n12:00 - 01 02\r\nTYPE2: \r\n"));
    }
}

// What waits in memory when the program dies of a signal reaches the file.
// In the child: one line written to the file, one waiting in the buffer, then the signal.
void WriteALineAndLeaveOneWaiting(const QString& path, int signal)
{
    CTraceLog log;
    log.SetBuffered(true);
    log.Open(true, path, QString(), true);
    log.Write(QStringLiteral("written"));
    QCoreApplication::processEvents();
    log.WriteBytes("the last words");
    std::raise(signal);
}

TEST(TraceLogBufferedDeathTest, AFatalSignalWritesWhatWaits)
{
    App();
    QTemporaryDir dir;
    for (const int signal : {SIGABRT, SIGSEGV, SIGTERM}) {
        SCOPED_TRACE(signal);
        const QString path = dir.filePath(QStringLiteral("signal%1.log").arg(signal));
        // Under the sanitizers their own handler ends the program after ours.
        EXPECT_EXIT(WriteALineAndLeaveOneWaiting(path, signal), [](int status) { return status != 0; }, "");
        EXPECT_EQ(Read(path), QByteArray("written\r\nthe last words\r\n"));
    }
}

// Ctrl+C, a closed terminal, Ctrl+\ and the other signals whose default
// action ends the program write what waits, and the program still dies of them.
TEST(TraceLogBufferedDeathTest, EverySignalThatEndsTheProgramWritesWhatWaits)
{
    // A fresh process with the default actions, as a program started from a terminal has.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App();
    QTemporaryDir temporary;
    const QDir dir = SharedWithChildren("TRACELOG_SIGNALS_DIR", temporary);
    const int ending[] = {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGTRAP};
    for (const int signal : ending) {
        SCOPED_TRACE(signal);
        const QString path = dir.filePath(QStringLiteral("ended%1.log").arg(signal));
        EXPECT_EXIT(
            {
                for (const int s : ending)
                    std::signal(s, SIG_DFL);
                WriteALineAndLeaveOneWaiting(path, signal);
                _exit(0);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_EQ(Read(path), QByteArray("written\r\nthe last words\r\n"));
    }
    qunsetenv("TRACELOG_SIGNALS_DIR");
}

// A fault while a line is copied in (its text read through a pointer gone
// bad) still writes the lines that waited before it.
TEST(TraceLogBufferedDeathTest, AFaultInTheMiddleOfALineWritesTheLinesBefore)
{
    App();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copying.log"));
    EXPECT_EXIT(
        {
            CTraceLog log;
            log.SetBuffered(true);
            log.Open(true, path, QString(), true);
            log.WriteBytes("one");
            log.WriteBytes("two");
            const long page = ::sysconf(_SC_PAGESIZE);
            void* gone = ::mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (gone == MAP_FAILED)
                _exit(0);
            log.WriteBytes("three: ", QByteArrayView(static_cast<const char*>(gone), 16));
            _exit(0);
        },
        [](int status) { return status != 0; }, "");
    EXPECT_EQ(Read(path), QByteArray("one\r\ntwo\r\n"));
}

} // namespace

// The handler that was there first (a sanitizer's, a crash reporter's) gets the
// fault as it came, also on its own alternate stack after a stack overflow,
// and a signal that handler raises writes no line twice.
namespace chained {

char* g_fault = nullptr;
int g_depth = 0;

void ExitWithWhatCame(int signal, siginfo_t* info, void*)
{
    if (signal == SIGABRT)
        std::raise(SIGTERM);
    _exit(info->si_code > 0 && (g_fault == nullptr || info->si_addr == g_fault) ? 42 : 43);
}

[[gnu::noinline]] int Recurse(int n)
{
    volatile char room[4096];
    room[0] = char(n);
    ++g_depth;
    return n == 0 ? room[0] : Recurse(n - 1) + room[0];
}

} // namespace chained

TEST(TraceLogBufferedDeathTest, AHandlerInstalledBeforeTakesTheSignalAsItCame)
{
    // A fresh process, so that ours comes after the handler the test installs;
    // it writes where the first one reads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App();
    QTemporaryDir temporary;
    const QDir dir = SharedWithChildren("TRACELOG_CHAINED_DIR", temporary);
    enum Kind { PageFault, StackOverflow, RaisesAnother };
    const struct {
        Kind kind;
        const char* name;
    } cases[] = {
        {PageFault, "a write to a page not there"},
        {StackOverflow, "a stack overflow"},
        {RaisesAnother, "an abort whose handler raises another signal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("chained%1.log").arg(int(c.kind)));
        const auto exited = [&](int status) {
            return c.kind == RaisesAnother ? !WIFEXITED(status) || WEXITSTATUS(status) != 0
                                           : WIFEXITED(status) && WEXITSTATUS(status) == 42;
        };
        EXPECT_EXIT(
            {
                static char altStack[256 * 1024];
                stack_t stack{};
                stack.ss_sp = altStack;
                stack.ss_size = sizeof altStack;
                ::sigaltstack(&stack, nullptr);
                struct sigaction first {};
                first.sa_sigaction = chained::ExitWithWhatCame;
                first.sa_flags = SA_SIGINFO | SA_ONSTACK;
                for (const int s : {SIGSEGV, SIGABRT})
                    ::sigaction(s, &first, nullptr);
                CTraceLog log;
                log.SetBuffered(true);
                log.Open(true, path, QString(), true);
                log.WriteBytes("the last words");
                if (c.kind == PageFault) {
                    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    chained::g_fault = static_cast<char*>(page);
                    *static_cast<volatile char*>(page) = 1;
                } else if (c.kind == StackOverflow) {
                    chained::Recurse(1 << 30);
                } else {
                    std::abort();
                }
            },
            exited, "");
        EXPECT_EQ(Read(path), QByteArray("the last words\r\n"));
    }
    qunsetenv("TRACELOG_CHAINED_DIR");
}
