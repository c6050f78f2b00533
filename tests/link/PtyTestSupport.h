#pragma once
// Shared by the end-to-end tests in real time: the simulated navigator on a
// pseudo-terminal and the data module on its other end, boxes and status
// texts silenced.

#include "DataTestSupport.h"
#include "link/DataReports.h"
#include "link/VorelChannel.h"
#include "platform/SerialLine.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace ptytest {

constexpr uint8_t NAV = 0x41;

using kestrin::test::Patience;

// For tests with widgets, made before anything asks for an application.
inline void GuiApplication()
{
    static int argc = 1;
    static char arg0[] = "kestrin";
    static char* argv[] = {arg0, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

inline bool WaitUntil(const std::function<bool()>& done, int ms = Patience)
{
    return kestrin::test::WaitUntil(done, ms);
}

// The product's line with the modem lines a pseudo-terminal lacks: each
// change of DTR or RTS is handed to the simulator before the call returns,
// so it is in force before the next byte, as over a cable.
class SimLinesLine final : public kestrin::SerialLine {
public:
    explicit SimLinesLine(kestrin::test::SimProcess& sim) : m_sim(sim)
    {
        connect(&m_line, &kestrin::SerialLine::readyRead, this, &kestrin::SerialLine::readyRead);
        connect(&m_line, &kestrin::SerialLine::failed, this, &kestrin::SerialLine::failed);
    }
    bool open(const QString& portName, qint32 baudRate) override { return m_line.open(portName, baudRate); }
    void close() override { m_line.close(); }
    bool isOpen() const override { return m_line.isOpen(); }
    QString portName() const override { return m_line.portName(); }
    bool setBaudRate(qint32 baudRate) override { return m_line.setBaudRate(baudRate); }
    qint32 baudRate() const override { return m_line.baudRate(); }
    bool setDataTerminalReady(bool on) override { return change(kestrin::ModemLineChange::Dtr, on); }
    bool setRequestToSend(bool on) override { return change(kestrin::ModemLineChange::Rts, on); }
    void clearBuffers() override { m_line.clearBuffers(); }
    qint64 bytesAvailable() const override { return m_line.bytesAvailable(); }
    QByteArray read(qint64 maxBytes) override { return m_line.read(maxBytes); }
    bool write(const QByteArray& bytes) override { return m_line.write(bytes); }
    QString errorString() const override { return m_line.errorString(); }

private:
    bool change(kestrin::ModemLineChange::Line which, bool on)
    {
        const bool dtr = which == kestrin::ModemLineChange::Dtr;
        if (!(dtr ? m_line.setDataTerminalReady(on) : m_line.setRequestToSend(on)))
            return false;
        recordModemLine(which, on);
        // Not the event loop: this runs inside the data module's own calls.
        return m_sim.commandInPlace(QStringLiteral("lines %1%2").arg(dtr ? 'D' : 'R').arg(on ? 1 : 0))
            .startsWith(QStringLiteral("OK"));
    }

    kestrin::test::SimProcess& m_sim;
    kestrin::QtSerialLine m_line;
};

class PtyDataFixture : public ::testing::Test {
protected:
    // Starts the simulator (its options after --baud 115200), then a data
    // module on its line; with carryLines the line's DTR and RTS reach the
    // simulator (a reset restarts it). A test with widgets calls
    // GuiApplication() first.
    void StartLine(const QStringList& simOptions, bool carryLines = false)
    {
        TestApplication();
        ASSERT_TRUE(dir.isValid());
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        ASSERT_TRUE(sim.start(QStringList{"--baud", "115200"} + simOptions)) << sim.lastError().toStdString();
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        if (carryLines)
            data->SetSerialLine(std::make_unique<SimLinesLine>(sim));
        data->AddMessageHandler(recorder.Handler());
        ASSERT_TRUE(data->OpenPortForTest(sim.ptyPath(), 115200));
    }
    // What holds the data module goes first, in the test's own TearDown.
    void TearDown() override
    {
        data.reset();
        CVorelChannelPool::Global().Clear();
        sim.stop();
        SetDataReportHooks({});
    }

    // The navigator's channel was found and it counts as connected.
    bool NavigatorAlive() const
    {
        for (uint32_t p : recorder.Parameters(EV_CHANNEL_STATE))
            if (p == NAV)
                return data->IsNavigatorConnected();
        return false;
    }
    // The navigator greets; until the workbench has taken it in.
    void BringUp(const std::function<bool()>& ready = {})
    {
        ASSERT_TRUE(sim.ok("hello nav")) << sim.lastError().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return NavigatorAlive() && (!ready || ready()); }));
    }

    QTemporaryDir dir;
    kestrin::test::SimProcess sim;
    std::unique_ptr<TData> data;
    MessageRecorder recorder;
};

} // namespace ptytest
