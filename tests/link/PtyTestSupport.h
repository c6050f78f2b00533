#pragma once
// Shared by the end-to-end tests in real time: the simulated navigator on a
// pseudo-terminal and the data module on its other end, boxes and status
// texts silenced.

#include "DataTestSupport.h"
#include "link/DataReports.h"
#include "link/VorelChannel.h"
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

class PtyDataFixture : public ::testing::Test {
protected:
    // Starts the simulator (its options after --baud 115200), then a data
    // module on its line. A test with widgets calls GuiApplication() first.
    void StartLine(const QStringList& simOptions)
    {
        TestApplication();
        ASSERT_TRUE(dir.isValid());
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        ASSERT_TRUE(sim.start(QStringList{"--baud", "115200"} + simOptions)) << sim.lastError().toStdString();
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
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
