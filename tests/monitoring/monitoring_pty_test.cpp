// The log and console windows against the simulated navigator over a
// pseudo-terminal, in real time.

#include "monitoring/LogFiles.h"
#include "monitoring/ui/ConsoleF.h"
#include "monitoring/ui/LogsF.h"
#include "platform/IniFile.h"
#include "tests/link/PtyTestSupport.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>

namespace {

using ptytest::WaitUntil;

// Runs one scenario per simulator header: GetParam() goes into --mask-header, and both windows are
// built on the same data object as the link, so what they show has crossed the pseudo-terminal.
class MonitoringPty : public ptytest::PtyDataFixture, public ::testing::WithParamInterface<int> {
public:
    void SetUp() override
    {
        // Qt widgets need an application object before the first of them is built.
        ptytest::GuiApplication();
        CLogRewriteRegistry::Run().Reset();
        StartLine({"--seed", "3", "--mask-header", QString::number(GetParam()), "--log-mask", "FF00"});
        // A failed assertion inside StartLine returns from StartLine alone, so SetUp has to stop
        // itself before it builds windows on a missing line.
        if (HasFatalFailure())
            return;
        // Set before the log window exists, so that the window starts with a folder inside the
        // test's own directory.
        data->Settings()->WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), dir.filePath("LOGS/"));
        logs = std::make_unique<TLogsFormN>(*data);
        logs->show();
        console = std::make_unique<TConsoleFormN>(*data);
        console->show();
    }
    void TearDown() override
    {
        // Both windows were built on *data and must go before the base fixture takes the line
        // down. After an early return from SetUp they are null, and reset does nothing.
        console.reset();
        logs.reset();
        PtyDataFixture::TearDown();
    }
    // Returns what is left in the input box: empty text means the window took the command.
    QString Command(const QString& text)
    {
        console->Command->setText(text);
        console->SendCommand();
        return console->Command->text();
    }

    std::unique_ptr<TLogsForm> logs;
    std::unique_ptr<TConsoleForm> console;
};

TEST_P(MonitoringPty, MaskLogsAndConsole)
{
    BringUp();
    // The navigator's mode-1 status makes the window read the mask.
    ASSERT_TRUE(WaitUntil([&] { return logs->MaskSaver().IsMaskKnown(); }));
    EXPECT_NE(sim.command("count 19").toStdString(), "OK 0");

    ASSERT_EQ(sim.command("log nav 3 first line").toStdString().substr(0, 3), "OK ");
    // The second tab is the one opened for log 3.
    ASSERT_TRUE(WaitUntil([&] { return logs->LogsPool->count() == 2; }));
    EXPECT_TRUE(logs->ComLog->toPlainText().endsWith(QLatin1String("first line")));

    // Closing the tab clears bit 3 on the device; its next line is not sent.
    logs->HideLogItem->setData(3);
    // In FF00 log 3 is the bit 0x0800, bit 3 of the high byte, so clearing it leaves F700.
    logs->HideLogItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return sim.command("mask nav") == QLatin1String("OK F700"); }))
        << sim.command("mask nav").toStdString();
    // The tab is hidden, not removed, so index 1 still refers to it.
    ASSERT_TRUE(WaitUntil([&] { return !logs->LogsPool->isTabVisible(1); }));
    EXPECT_EQ(sim.command("log nav 3 second").toStdString(), "OK dropped");

    // A console command and its answer.
    EXPECT_TRUE(Command(QStringLiteral("ver")).isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return console->ConsoleLog->toPlainText().contains(QLatin1String("<<< done ver")); }))
        << console->ConsoleLog->toPlainText().toStdString();
    EXPECT_TRUE(console->ConsoleLog->toPlainText().startsWith(QLatin1String(">>> ver")));

    // Without acknowledgements the link gives the command up.
    ASSERT_TRUE(sim.ok("noack on nav"));
    // With the console silent as well, no answer can stand in for the missing acknowledgement.
    ASSERT_TRUE(sim.ok("console nav silent"));
    EXPECT_TRUE(Command(QStringLiteral("lost")).isEmpty());
    ASSERT_TRUE(WaitUntil([&] {
        return console->ConsoleLog->toPlainText().endsWith(QLatin1String("!!! Command not delivered!"));
    })) << console->ConsoleLog->toPlainText().toStdString();
}

// The parameter becomes part of the test name: Header7 and Header5.
INSTANTIATE_TEST_SUITE_P(Headers, MonitoringPty, ::testing::Values(7, 5),
                         [](const auto& info) { return "Header" + std::to_string(info.param); });

} // namespace
