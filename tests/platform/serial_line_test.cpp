/*
 * Runs QtSerialLine against a real pseudo-terminal, then the in-memory InProcessLine by itself.
 * Pty keeps the master end and the line opens the slave by its path, so what one side writes the
 * other reads through the kernel. The port's signals arrive only while events are processed, so
 * tests that expect them turn the event loop or use QSignalSpy::wait. That needs the application
 * object below, built before the tests run.
 */
#include "platform/Clock.h"
#include "platform/SerialLine.h"
#include "platform/fakes/InProcessLine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSerialPort>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace kestrin;

namespace {

// QCoreApplication keeps references to argc and argv, so they have to live as long as app does.
// Statics defined above it in the same file are set up first.
int argc = 1;
char arg0[] = "serial_line_test";
char* argv[] = {arg0, nullptr};
QCoreApplication app(argc, argv);

// The far end of a pseudo-terminal in raw mode, as a device would hold it.
struct Pty {
    // Stays -1 when no terminal was opened, and the destructor then closes nothing. slavePath is
    // empty in that case, which a test can check.
    int master = -1;
    QString slavePath;
    Pty()
    {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        // Raw mode turns off echo, line buffering and character translation. In cooked mode
        // "hello" without a newline would be held back from the reader.
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        ::close(slave);
        slavePath = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    // Polls for up to 200 turns, sleeping 5 ms in each idle one, so it gives up after about a
    // second and returns what it has. The result can be longer than want, since one read takes up
    // to 256 bytes.
    QByteArray readMaster(int want)
    {
        QByteArray out;
        for (int i = 0; i < 200 && out.size() < want; ++i) {
            char buf[256];
            // A blocking read would stop this thread, and with it the event loop that may still
            // have to push out the port's buffered bytes.
            fcntl(master, F_SETFL, O_NONBLOCK);
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                out.append(buf, n);
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10), usleep(5000);
        }
        return out;
    }
};

} // namespace

TEST(QtSerialLine, OpensPseudoTerminalAndMovesBytesBothWays)
{
    Pty pty;
    ASSERT_FALSE(pty.slavePath.isEmpty());
    QtSerialLine line;
    ASSERT_TRUE(line.open(pty.slavePath, 115200)) << line.errorString().toStdString();
    EXPECT_TRUE(line.isOpen());
    EXPECT_TRUE(line.isPseudoTerminal());

    ASSERT_TRUE(line.write(QByteArray("\xAC\xAC\x01\x02", 4)));
    EXPECT_EQ(pty.readMaster(4), QByteArray("\xAC\xAC\x01\x02", 4));

    QSignalSpy ready(&line, &SerialLine::readyRead);
    ASSERT_EQ(::write(pty.master, "hello", 5), 5);
    ASSERT_TRUE(ready.wait(5000));
    QByteArray got;
    // A serial stream has no message borders, so "hello" may come as "he" and "llo". The loop
    // joins the pieces and stops after 100 turns if some never come.
    for (int i = 0; i < 100 && got.size() < 5; ++i) {
        got += line.read(line.bytesAvailable() + 255);
        if (got.size() < 5)
            ready.wait(50);
    }
    EXPECT_EQ(got, QByteArray("hello"));

    line.close();
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(line.write("x"));
}

TEST(QtSerialLine, ModemLinesOnPseudoTerminalAreRecordedWithTheirTimes)
{
    Pty pty;
    QtSerialLine line;
    ASSERT_TRUE(line.open(pty.slavePath, 9600));
    // The clock starts at 5000 and moves only by advance, so the first change is stamped 5000 and
    // the two after advance(500) both get 5500.
    VirtualClock clock(5000);
    ScopedClock scoped(clock);
    EXPECT_TRUE(line.setDataTerminalReady(true));
    clock.advance(500);
    EXPECT_TRUE(line.setDataTerminalReady(false));
    EXPECT_TRUE(line.setRequestToSend(true));
    const QList<ModemLineChange> expected = {
        {ModemLineChange::Dtr, true, 5000},
        {ModemLineChange::Dtr, false, 5500},
        {ModemLineChange::Rts, true, 5500},
    };
    // Changes with equal times keep the order of their calls. The line was opened before these
    // three calls, and the exact match shows that opening added no entry.
    EXPECT_EQ(line.modemLineChanges(), expected);
    EXPECT_TRUE(line.setBaudRate(230400));
    EXPECT_EQ(line.baudRate(), 230400);
}

TEST(QtSerialLine, ClosedFromItsOwnReadyRead)
{
    // A receive handler that gives up the link closes the line from inside
    // the port's own signal.
    Pty pty;
    QtSerialLine line;
    ASSERT_TRUE(line.open(pty.slavePath, 115200));
    // The port is a child of the line, and QPointer turns null when it is destroyed, so the test
    // can watch its lifetime without owning it.
    QPointer<QSerialPort> port = line.findChild<QSerialPort*>();
    ASSERT_TRUE(port);
    int calls = 0;
    bool portLivedOn = false;
    QObject::connect(&line, &SerialLine::readyRead, [&] {
        ++calls;
        line.close();
        // The port still has to return from emitting this signal.
        portLivedOn = !port.isNull();
    });
    ASSERT_EQ(::write(pty.master, "abc", 3), 3);
    for (int i = 0; i < 200 && calls == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(portLivedOn);
    EXPECT_FALSE(line.isOpen());
    // processEvents called outside a running event loop leaves deferred deletes waiting, so they
    // are sent by hand here. Only after this may the port be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(port.isNull());
    EXPECT_TRUE(line.open(pty.slavePath, 115200));
    EXPECT_TRUE(line.write("ok"));
}

TEST(QtSerialLine, HangUpClosesTheLine)
{
    // The far end goes away, as a pulled cable or a closed pseudo-terminal.
    struct Row {
        const char* name;
        bool writeFirst;
    };
    for (const Row row : {Row{"noticed by reading", false}, Row{"noticed by writing", true}}) {
        SCOPED_TRACE(row.name);
        // Held by pointer so that reset() can close the master while the line is still open on the
        // slave.
        auto pty = std::make_unique<Pty>();
        QtSerialLine line;
        ASSERT_TRUE(line.open(pty->slavePath, 115200));
        QSignalSpy failed(&line, &SerialLine::failed);
        pty.reset();
        // No events run between the hang-up and this write, so the write is the first to notice it
        // and its false result is the only report. In the other row the event loop notices, and
        // failed is emitted once.
        if (row.writeFirst) {
            EXPECT_FALSE(line.write("abc")) << "a failed write is not a success";
            EXPECT_FALSE(line.isOpen());
            EXPECT_EQ(failed.count(), 0) << "the caller hears it from write";
        } else {
            EXPECT_TRUE(failed.wait(2000));
            EXPECT_FALSE(line.isOpen());
            EXPECT_EQ(failed.count(), 1);
        }
        EXPECT_FALSE(line.errorString().isEmpty());
        // Nothing spins on the dead descriptor.
        QSignalSpy ready(&line, &SerialLine::readyRead);
        // A hung-up descriptor keeps polling as readable, so a notifier left on it would fire in
        // each of these turns.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(ready.count(), 0);
        EXPECT_LE(failed.count(), 1);
        EXPECT_FALSE(line.write("x"));
    }
}

TEST(QtSerialLine, MissingDeviceFailsWithText)
{
    QtSerialLine line;
    EXPECT_FALSE(line.open(QStringLiteral("/dev/kestrin-no-such-port"), 9600));
    EXPECT_FALSE(line.errorString().isEmpty());
    EXPECT_FALSE(line.isOpen());
    // A refused change on a closed line is not recorded either, so the list stays empty.
    EXPECT_FALSE(line.setDataTerminalReady(true));
    EXPECT_TRUE(line.modemLineChanges().isEmpty());
}

TEST(InProcessLine, InjectReadWriteAndFailures)
{
    InProcessLine line;
    EXPECT_FALSE(line.write("x"));
    ASSERT_TRUE(line.open(QStringLiteral("loop"), 9600));
    int ready = 0;
    QObject::connect(&line, &SerialLine::readyRead, [&] { ++ready; });
    line.inject("abcdef");
    // With false as second argument the bytes are queued without readyRead, so ready stays at 1
    // while 6 + 2 = 8 bytes wait.
    line.inject("gh", false);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(line.bytesAvailable(), 8);
    EXPECT_EQ(line.read(3), QByteArray("abc"));
    EXPECT_EQ(line.read(100), QByteArray("defgh"));
    EXPECT_EQ(line.bytesAvailable(), 0);

    EXPECT_TRUE(line.write("12"));
    EXPECT_TRUE(line.write("3"));
    // takeWritten joins the writes since the last call, "12" and "3", and empties the store, so
    // the next call returns nothing.
    EXPECT_EQ(line.takeWritten(), QByteArray("123"));
    EXPECT_TRUE(line.takeWritten().isEmpty());

    QByteArray hooked;
    line.setWriteHook([&](const QByteArray& b) { hooked += b; });
    EXPECT_TRUE(line.write("zz"));
    EXPECT_EQ(hooked, QByteArray("zz"));

    line.setWriteFails(true);
    EXPECT_FALSE(line.write("q"));
    EXPECT_FALSE(line.errorString().isEmpty());
    line.setReadFails(true);
    line.inject("r", false);
    EXPECT_TRUE(line.read(10).isEmpty());

    // Closed first, so that the refusal below comes from the switch on a line that is not open.
    line.close();
    line.setOpenFails(true);
    EXPECT_FALSE(line.open(QStringLiteral("loop"), 9600));
}
