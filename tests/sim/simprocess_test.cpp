// The simulator harness as the end-to-end tests use it: start, pty path,
// commands, a probe over the pty and its record, stop.

#include "tests/sim/IspPeer.h"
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

using kestrin::test::Patience;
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
    EXPECT_EQ(pty.read(kEchoReply.size(), Patience), kEchoReply);
    ASSERT_TRUE(pty.write(kSettingsBlock));
    EXPECT_EQ(sim.waitFor(12, 0), QStringLiteral("12/0/010203"));
    EXPECT_EQ(sim.received(), QStringList{QStringLiteral("12/0/010203")});
    EXPECT_EQ(sim.command(QStringLiteral("services")), QStringLiteral("OK 1 echo/1"));
    bool fired = false;
    if (withEventLoop)
        QTimer::singleShot(20, [&fired] { fired = true; });
    EXPECT_TRUE(sim.waitFor(99, -1, 300).isEmpty());
    EXPECT_EQ(fired, withEventLoop);
    // A reply that comes after its command timed out is not taken for the next one's.
    EXPECT_TRUE(sim.command(QStringLiteral("wait 99 * 2000"), 20).isEmpty());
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
        port.waitForBytesWritten(Patience);
        QByteArray got;
        while (got.size() < reply.size() && port.waitForReadyRead(Patience))
            got += port.readAll();
        EXPECT_EQ(got, reply);
        port.close();
    }
}

// The ISP seam as the end-to-end tests start it: reached through its link,
// it synchronises, takes a page through RAM into flash, and leaves its flash
// in the dump when it ends. Only the published protocol is spoken, so an
// outside peer passes too.
TEST(IspPeer, WritesAPageAndDumpsItsFlash)
{
    TestApp app;
    kestrin::test::IspPeer peer;
    ASSERT_TRUE(peer.start(115200)) << peer.lastError().toStdString();
    QSerialPort port(peer.linkPath());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    ASSERT_TRUE(port.setBaudRate(115200));
    QByteArray input;
    auto line = [&](int timeoutMs = Patience) {
        QDeadlineTimer deadline(timeoutMs);
        while (!input.contains("\r\n") && !deadline.hasExpired())
            if (port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                input += port.readAll();
        const qsizetype end = input.indexOf("\r\n");
        if (end < 0)
            return QByteArray("<none>");
        const QByteArray text = input.left(end);
        input.remove(0, end + 2);
        return text;
    };
    auto send = [&](const QByteArray& text) {
        port.write(text);
        port.waitForBytesWritten(Patience);
    };
    send("?");
    ASSERT_EQ(line(), "Synchronized");
    send("Synchronized\r\n");
    EXPECT_EQ(line(), "Synchronized");
    EXPECT_EQ(line(), "OK");
    send("12000\r\n");
    EXPECT_EQ(line(), "12000");
    EXPECT_EQ(line(), "OK");
    send("A 0\r\n");
    EXPECT_EQ(line(), "A 0");
    EXPECT_EQ(line(), "0");

    // 256 bytes 0..255 as uuencoded lines (45 bytes each), then their sum.
    QByteArray page(256, '\0');
    for (int i = 0; i < 256; ++i)
        page[i] = char(i);
    send("W 1073742336 256\r\n");
    EXPECT_EQ(line(), "0");
    for (int at = 0; at < 256; at += 45) {
        const QByteArray chunk = page.mid(at, 45);
        QByteArray text(1, char(0x20 + chunk.size()));
        const QByteArray padded = chunk + QByteArray((3 - chunk.size() % 3) % 3, '\0');
        for (int k = 0; k < padded.size(); k += 3) {
            const uint32_t v = (uint8_t(padded[k]) << 16) | (uint8_t(padded[k + 1]) << 8) | uint8_t(padded[k + 2]);
            for (int shift = 18; shift >= 0; shift -= 6) {
                const int c = (v >> shift) & 63;
                text += char(c == 0 ? 0x60 : c + 0x20);
            }
        }
        send(text + "\r\n");
    }
    send(QByteArray::number(255 * 256 / 2) + "\r\n");
    EXPECT_EQ(line(), "OK");
    for (const char* command : {"U 23130", "P 1 1", "C 4096 1073742336 256"}) {
        send(QByteArray(command) + "\r\n");
        EXPECT_EQ(line(), "0") << command;
    }
    port.close();
    const QByteArray flash = peer.stop();
    ASSERT_EQ(flash.size(), 0x7E000);
    EXPECT_EQ(flash.mid(4096, 256), page);
    EXPECT_EQ(flash.mid(4352, 4), QByteArray(4, '\xff'));
}

}  // namespace
