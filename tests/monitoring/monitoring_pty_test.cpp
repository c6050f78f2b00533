// The log and console windows against the simulated navigator over a
// pseudo-terminal, in real time.

#include "monitoring/LogFiles.h"
#include "monitoring/ui/ConsoleF.h"
#include "monitoring/ui/LogsF.h"
#include "platform/IniFile.h"
#include "tests/link/DataTestSupport.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>

namespace {

constexpr uint8_t NAV = 0x41;

class MonitoringPty : public ::testing::TestWithParam<int> {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "kestrin";
        static char* argv[] = {arg0, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        CLogRewriteRegistry::Run().Reset();
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        ASSERT_TRUE(sim.start({"--baud", "115200", "--seed", "3", "--mask-header", QString::number(GetParam()),
                               "--log-mask", "FF00"}))
            << sim.lastError().toStdString();
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        data->Settings()->WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), dir.filePath("LOGS/"));
        data->AddMessageHandler(recorder.Handler());
        ASSERT_TRUE(data->OpenPortForTest(sim.ptyPath(), 115200));
        logs = std::make_unique<TLogsFormN>(*data);
        logs->show();
        console = std::make_unique<TConsoleFormN>(*data);
        console->show();
    }
    void TearDown() override
    {
        console.reset();
        logs.reset();
        if (data)
            data->RemoveMessageHandler(recorder.Handler());
        data.reset();
        CVorelChannelPool::Global().Clear();
        sim.stop();
        SetDataReportHooks({});
    }
    static bool WaitUntil(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    void BringUp()
    {
        ASSERT_TRUE(sim.ok("hello nav")) << sim.lastError().toStdString();
        ASSERT_TRUE(WaitUntil([&] {
            for (uint32_t p : recorder.Parameters(EV_CHANNEL_STATE))
                if (p == NAV)
                    return data->IsNavigatorConnected();
            return false;
        }, 5000));
    }
    QString Command(const QString& text)
    {
        console->Command->setText(text);
        console->SendCommand();
        return console->Command->text();
    }

    QTemporaryDir dir;
    kestrin::test::SimProcess sim;
    std::unique_ptr<TData> data;
    MessageRecorder recorder;
    std::unique_ptr<TLogsForm> logs;
    std::unique_ptr<TConsoleForm> console;
};

TEST_P(MonitoringPty, MaskLogsAndConsole)
{
    BringUp();
    // The navigator's mode-1 status makes the window read the mask.
    ASSERT_TRUE(WaitUntil([&] { return logs->MaskSaver().IsMaskKnown(); }, 5000));
    EXPECT_NE(sim.command("count 19").toStdString(), "OK 0");

    ASSERT_EQ(sim.command("log nav 3 first line").toStdString().substr(0, 3), "OK ");
    ASSERT_TRUE(WaitUntil([&] { return logs->LogsPool->count() == 2; }, 5000));
    EXPECT_TRUE(logs->ComLog->toPlainText().endsWith(QLatin1String("first line")));

    // Closing the tab clears bit 3 on the device; its next line is not sent.
    logs->HideLogItem->setData(3);
    logs->HideLogItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return sim.command("mask nav") == QLatin1String("OK F700"); }, 5000))
        << sim.command("mask nav").toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !logs->LogsPool->isTabVisible(1); }, 3000));
    EXPECT_EQ(sim.command("log nav 3 second").toStdString(), "OK dropped");

    // A console command and its answer.
    EXPECT_TRUE(Command(QStringLiteral("ver")).isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return console->ConsoleLog->toPlainText().contains(QLatin1String("<<< done ver")); }, 5000))
        << console->ConsoleLog->toPlainText().toStdString();
    EXPECT_TRUE(console->ConsoleLog->toPlainText().startsWith(QLatin1String(">>> ver")));

    // Without acknowledgements the link gives the command up.
    ASSERT_TRUE(sim.ok("noack on nav"));
    ASSERT_TRUE(sim.ok("console nav silent"));
    EXPECT_TRUE(Command(QStringLiteral("lost")).isEmpty());
    ASSERT_TRUE(WaitUntil([&] {
        return console->ConsoleLog->toPlainText().endsWith(QLatin1String("!!! Command not delivered!"));
    }, 12000)) << console->ConsoleLog->toPlainText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Headers, MonitoringPty, ::testing::Values(7, 5),
                         [](const auto& info) { return "Header" + std::to_string(info.param); });

} // namespace
