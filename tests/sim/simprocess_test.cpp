// The simulator harness as the end-to-end tests use it: start, pty path,
// commands, a probe over the pty and its record, stop.

#include "tests/sim/SimProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPort>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace {

using kestrin::test::SimProcess;

// An echo request of the workbench (number 1, to any receiver) and the
// navigator's echo reply, CRC included.
const std::vector<unsigned char> kEchoRequest = {0xAC, 0xAC, 0xC1, 0x00, 0x01, 0x00, 0x80,
                                                 0x05, 0x00, 0xFF, 0x00, 0x00, 0xC2, 0x06};
const std::vector<unsigned char> kEchoReply = {0xAC, 0xAC, 0x41, 0xC1, 0x01, 0x00, 0x80,
                                               0x06, 0x00, 0xFF, 0x00, 0x00, 0xBF, 0x18};
// A type-12 message 01 02 03 to the navigator, number 0x200, acknowledgement requested.
const std::vector<unsigned char> kSettingsBlock = {
    0xAC, 0xAC, 0xC1, 0x41, 0x00, 0x02, 0x80, 0x01, 0x00, 0x00, 0x04,
    0x00, 0x0C, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x69};

class Pty {
public:
    explicit Pty(const QString& path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (m_fd >= 0) {
            termios t{};
            ::tcgetattr(m_fd, &t);
            ::cfmakeraw(&t);
            ::cfsetspeed(&t, B115200);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~Pty()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    bool write(const std::vector<unsigned char>& bytes)
    {
        return ::write(m_fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    std::vector<unsigned char> read(size_t count, int timeoutMs)
    {
        std::vector<unsigned char> out;
        pollfd p{m_fd, POLLIN, 0};
        while (out.size() < count && ::poll(&p, 1, timeoutMs) > 0) {
            unsigned char buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int m_fd;
};

// A QCoreApplication for the length of one test.
class TestApp {
public:
    TestApp() : m_app(m_argc, m_argv) {}

private:
    int m_argc = 1;
    char m_name[16] = "simprocess_test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app;
};

void exerciseSimulator(bool withEventLoop)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--no-hello")}))
        << sim.lastError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(sim.ptyPath()));
    EXPECT_EQ(sim.command(QStringLiteral("ping")), QStringLiteral("OK pong"));
    EXPECT_FALSE(sim.ok(QStringLiteral("no-such-command")));

    Pty pty(sim.ptyPath());
    ASSERT_TRUE(pty.isOpen());
    ASSERT_TRUE(pty.write(kEchoRequest));
    EXPECT_EQ(pty.read(kEchoReply.size(), 2000), kEchoReply);
    ASSERT_TRUE(pty.write(kSettingsBlock));
    EXPECT_EQ(sim.waitFor(12, 0, 2000), QStringLiteral("12/0/010203"));
    EXPECT_EQ(sim.received(), QStringList{QStringLiteral("12/0/010203")});
    EXPECT_EQ(sim.command(QStringLiteral("services")), QStringLiteral("OK 1 echo/1"));
    bool fired = false;
    if (withEventLoop)
        QTimer::singleShot(20, [&fired] { fired = true; });
    EXPECT_TRUE(sim.waitFor(99, -1, 300).isEmpty());
    EXPECT_EQ(fired, withEventLoop);
    // A reply that comes after its command timed out is not taken for the next one's.
    EXPECT_TRUE(sim.command(QStringLiteral("wait 99 * 200"), 20).isEmpty());
    EXPECT_EQ(sim.command(QStringLiteral("ping")), QStringLiteral("OK pong"));

    sim.stop();
    EXPECT_FALSE(sim.isRunning());
    EXPECT_TRUE(sim.command(QStringLiteral("ping")).isEmpty());
}

TEST(SimProcess, WorksWithoutAnEventLoop)
{
    exerciseSimulator(false);
}

TEST(SimProcess, KeepsTheEventLoopRunningWhileItWaits)
{
    TestApp app;
    exerciseSimulator(true);
}

// The workbench's port sets the rate on the terminal; the simulator answers
// only at its own, and the port can be closed and opened again.
TEST(SimProcess, AnswersASerialPortOnlyAtItsRate)
{
    TestApp app;
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--no-hello")}))
        << sim.lastError().toStdString();
    const QByteArray request(reinterpret_cast<const char*>(kEchoRequest.data()), qsizetype(kEchoRequest.size()));
    const QByteArray reply(reinterpret_cast<const char*>(kEchoReply.data()), qsizetype(kEchoReply.size()));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QSerialPort port(sim.ptyPath());
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        ASSERT_TRUE(port.setBaudRate(460800));
        port.write(request);
        port.waitForBytesWritten(1000);
        EXPECT_FALSE(port.waitForReadyRead(300));
        EXPECT_EQ(sim.command(QStringLiteral("baud")), QStringLiteral("OK 460800 115200"));

        ASSERT_TRUE(port.setBaudRate(115200));
        port.write(request);
        port.waitForBytesWritten(1000);
        QByteArray got;
        while (got.size() < reply.size() && port.waitForReadyRead(2000))
            got += port.readAll();
        EXPECT_EQ(got, reply);
        port.close();
    }
}

}  // namespace
