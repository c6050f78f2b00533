// A bench run end to end: the main window on a pseudo-terminal against the
// simulated navigator and bench.
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "monitoring/LogActivityMask.h"
#include "monitoring/ui/LogsF.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

int argc = 1;
char arg0[] = "bench_test_pty_test";
char* argv[] = {arg0, nullptr};

// The messages the simulator recorded, as "TYPE/FLAG/HEX", of the given types.
QStringList Received(test::SimProcess& sim, const QStringList& types)
{
    QStringList out;
    for (const QString& entry : sim.received())
        if (types.contains(entry.section(QLatin1Char('/'), 0, 0)))
            out << entry;
    return out;
}

class BenchTestPty : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (program)
            program->Windows().MainForm->close();
        program.reset();
        CVorelChannelPool::Global().Clear();
    }
    // The simulator with the given options and the program on its port.
    void Start(const QStringList& options)
    {
        ASSERT_TRUE(sim.start(QStringList{"--baud", "115200", "--log-mask", "0102030405060708"} + options))
            << sim.lastError().toStdString();
        {
            IniFile ini(dir.filePath("kestrin.ini"));
            ini.WriteBool("MAIN_PARAMS", "AutoPort", false);
            ini.WriteString("MAIN_PARAMS", "ComPort", sim.ptyPath());
            ini.WriteBool("MAIN_PARAMS", "AutoBaud", false);
            ini.WriteInteger("MAIN_PARAMS", "BaudRate", 115200);
            test::KeepProgramFilesIn(dir.path(), ini);
        }
        ASSERT_TRUE(sim.ok("benchtest answer 8 8/1 10/3 14"));
        ASSERT_TRUE(sim.ok("benchtest answer 32 3/1 3/2 14/4 14"));
        program = std::make_unique<TProgramWindowsOwner>(QStringList{dir.filePath("kestrin")});
        form = program->Windows().MainForm;
        data = program->Windows().Data;
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return data->Port().isOpen(); }, kestrin::test::Patience));
    }
    // Both on the line, the navigator's mode and log mask known, and the quiet
    // self test that followed the navigator's greeting over (unanswered here).
    bool Ready() const
    {
        return data->IsBenchConnected(true) && form->m_nNavigatorMode == 1 && form->m_nLogMaskState == 2
            && form->TestByBenchGroup->isVisibleTo(form->TestingPage) && !form->SelfTestRunning();
    }
    // "Run tests by bench" to its end: the messages of the run, every test
    // answered as scripted and the run reported passed.
    void RunAndCheck()
    {
        EXPECT_EQ(form->TestSession().logMaskGroup, 0);
        EXPECT_EQ(form->TestSession().logMask, (std::array<uint32_t, 2>{0x04030201, 0x08070605}));
        ASSERT_TRUE(sim.ok("received clear"));

        form->RunBenchTestsBtnClick(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return data->GetOperationState(OP_BENCH_TEST) != OP_ACTION_START; },
                                    kestrin::test::Patience));
        EXPECT_EQ(data->GetOperationState(OP_BENCH_TEST), OP_ACTION_DONE) << form->MessageStringPanel->text().toStdString();
        // Test mode, logs off, the tests, logs restored, normal mode.
        QStringList expected = {"150/0/01000000", "20/0/0501000008010100000000" "00000000"};
        for (int code : {1, 2, 5, 8, 16})
            expected << QStringLiteral("40/1/%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        expected << "40/1/2003";
        for (int code : {64, 80, 82})
            expected << QStringLiteral("40/1/%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        expected << "20/0/050100000801010102030405060708"
                 << "150/0/00000000";
        QStringList got = Received(sim, {"150", "20", "40"});
        got.removeAll(QStringLiteral("40/0/95000000")); // the mode queries
        // A mode report still on its way when the run began makes the test mode
        // command go out again; that repeat is allowed.
        for (qsizetype i = 1; i < got.size();)
            got[i] == got[i - 1] && got[i] == QStringLiteral("150/0/01000000") ? void(got.removeAt(i)) : void(++i);
        EXPECT_EQ(got, expected) << got.join(' ').toStdString() << "\n" << sim.received().join(' ').toStdString();
        EXPECT_EQ(sim.command("mask nav"), "OK 0102030405060708");

        auto cell = [&](int column, int code) { return form->BenchCell(column, form->BenchResultRow(code)); };
        EXPECT_EQ(cell(2, 8), "14, 8, 10");
        EXPECT_EQ(cell(3, 8), "Errors: AInput1, AInput3");
        EXPECT_EQ(cell(2, 32), "14; 3: 1,2; 14: 4");
        EXPECT_EQ(cell(3, 1), Texts.Text(243));
        EXPECT_EQ(form->BenchRowImage(form->BenchResultRow(1)), 1);
        EXPECT_EQ(form->BenchRowImage(form->BenchResultRow(32)), 2);
        EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(274));
    }

    // The demo navigator (its disks, trees and self test) whose own self test
    // the window followed to its end.
    void StartDemo(const QStringList& options = {})
    {
        QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
        if (root.isEmpty())
            root = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../..");
        ASSERT_NO_FATAL_FAILURE(Start(QStringList{"--monitor", "--setup", root + "/tests/sim/demo/device.cmds"} + options));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return data->IsNavigatorConnected() && form->m_nNavigatorMode == 1 && form->m_nLogMaskState == 2
                    && form->m_nSelfTestResult > 1 && !form->SelfTestRunning();
            },
            kestrin::test::Patience));
    }
    // The bench switched on and greeting.
    void BenchOn()
    {
        ASSERT_TRUE(sim.ok("bench on"));
        ASSERT_TRUE(sim.ok("hello bench"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(); }, kestrin::test::Patience));
    }
    int SelfTestRow(const QString& name) const
    {
        for (int row = 1; row < form->SelfTestResults->rowCount(); ++row)
            if (form->SelfTestCell(1, row) == name)
                return row;
        return -1;
    }

    QTemporaryDir dir;
    test::SimProcess sim;
    CScriptedResponder boxes;
    ScopedResponder useBoxes{boxes};
    std::unique_ptr<TProgramWindowsOwner> program;
    TMainForm* form = nullptr;
    TData* data = nullptr;
};

TEST_F(BenchTestPty, ARunWithTheBench)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--bench", "--no-hello"}));
    ASSERT_TRUE(sim.ok("hello all"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(); }, kestrin::test::Patience));
    RunAndCheck();
}

// The bench plugged in after the program started: the navigator's session
// runs (greetings on, its self test answered) when the bench is switched on
// and greets; the run starts at once, while the bench is still new.
TEST_F(BenchTestPty, ARunWithABenchSwitchedOnLater)
{
    QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    if (root.isEmpty())
        root = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../..");
    // The demo navigator's set-up: its disks, trees and self test.
    ASSERT_NO_FATAL_FAILURE(Start({"--monitor", "--setup", root + "/tests/sim/demo/device.cmds"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return data->IsNavigatorConnected() && form->m_nNavigatorMode == 1 && form->m_nLogMaskState == 2
                && form->m_nSelfTestResult > 1;
        },
        kestrin::test::Patience));
    EXPECT_FALSE(data->IsBenchConnected(false));
    ASSERT_TRUE(sim.ok("bench on"));
    ASSERT_TRUE(sim.ok("hello bench"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(); }, kestrin::test::Patience));
    RunAndCheck();
}

// The simulator ended while the bench works on DOUT: the run ends failed with
// the navigator's session, and nothing of it stays running.
TEST_F(BenchTestPty, ARunCutByThePulledCableEndsFailed)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--bench", "--no-hello"}));
    ASSERT_TRUE(sim.ok("hello all"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(); }, kestrin::test::Patience));
    ASSERT_TRUE(sim.ok("benchtest answer 16 none"));
    form->RunBenchTestsBtnClick(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->BenchCommandInFlight() == 16; }, kestrin::test::Patience));
    sim.kill();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !data->Port().isOpen(); }, kestrin::test::Patience));
    EXPECT_TRUE(QTest::qWaitFor([&] { return data->GetOperationState(OP_BENCH_TEST) != OP_ACTION_START; },
                                kestrin::test::Patience))
        << "\"Bench test execution\" stays running";
    EXPECT_EQ(data->GetOperationState(OP_BENCH_TEST), OP_ACTION_FAILED);
    EXPECT_EQ(form->BenchCommandInFlight(), -1);
    EXPECT_FALSE(form->TestTotalResult->text().endsWith(Texts.Text(266)));
    // Told that the navigator was left in test mode with its logs off.
    bool told = false;
    for (const auto& box : boxes.boxes)
        told = told || box.text == Texts.Text(204);
    EXPECT_TRUE(told);
}

// The demo navigator's self test finds its GPS without an antenna; the bench
// switched on then moves the SD RAM line and nothing else: the verdict stands.
TEST_F(BenchTestPty, TheBenchSwitchedOnKeepsTheSelfTestsVerdict)
{
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_TRUE(sim.ok("selftest result 0x13 2 no antenna"));
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int gps = SelfTestRow(QStringLiteral("GPS"));
            return gps > 0 && form->SelfTestRowImage(gps) == 2 && !form->SelfTestRunning();
        },
        kestrin::test::Patience));
    ASSERT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    ASSERT_NO_FATAL_FAILURE(BenchOn());
    QTest::qWait(500);
    const int gps = SelfTestRow(QStringLiteral("GPS"));
    ASSERT_GT(gps, 0) << "the self test's rows were cleared";
    EXPECT_EQ(form->SelfTestCell(2, gps), QStringLiteral("no antenna"));
    EXPECT_EQ(form->SelfTestRowImage(gps), 2);
    EXPECT_EQ(SelfTestRow(QStringLiteral("SD RAM")), -1);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));
    EXPECT_TRUE(form->CreateTestsReport().contains(QStringLiteral("GPS\t- no antenna")));
}

// After a passed self test, a bench run whose navigator takes test mode and
// then acknowledges nothing ends by its watchdog before any test answered:
// it says so in red, not with the self test's "Ok".
TEST_F(BenchTestPty, ARunStoppedBeforeItsTestsAnsweredIsNoPass)
{
    {
        IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteInteger("MAIN_PARAMS", "BenchTestsTriesCount", 3);
        ini.WriteInteger("MAIN_PARAMS", "Bench1TestTimeout", 5000);
        ini.WriteInteger("MAIN_PARAMS", "ResetTimeout", 8000);
    }
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    ASSERT_NO_FATAL_FAILURE(BenchOn());
    ASSERT_EQ(form->TestTotalResult->text(), Texts.Text(277));
    ASSERT_TRUE(sim.ok("noack on nav"));
    form->RunBenchTestsBtnClick(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return data->GetOperationState(OP_BENCH_TEST) != OP_ACTION_START; },
                                kestrin::test::Patience));
    EXPECT_EQ(data->GetOperationState(OP_BENCH_TEST), OP_ACTION_FAILED);
    EXPECT_EQ(form->BenchRowImage(form->BenchResultRow(2)), 0) << "a test answered";
    EXPECT_NE(form->TestTotalResult->text(), Texts.Text(277));
    EXPECT_TRUE(form->TestTotalResult->styleSheet().contains(QStringLiteral("#ff0000")))
        << form->TestTotalResult->text().toStdString();
}

// A log the user switches off while a run waits for test mode is written to
// the navigator when the run is cancelled before its logs-off command.
TEST_F(BenchTestPty, ALogSwitchedOffWhileTheRunWaitsForTestModeIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--bench", "--no-hello", "--log-mask", "FFFFFFFFFFFFFFFF"}));
    ASSERT_TRUE(sim.ok("hello all"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(); }, kestrin::test::Patience));
    ASSERT_EQ(sim.command("mask nav"), "OK FFFFFFFFFFFFFFFF");
    ASSERT_TRUE(sim.ok("benchtest mode150 silent"));
    CLogActivityMaskSaver& saver = program->Windows().LogsFormN->MaskSaver();
    form->TestByBenchResultsClick(form->BenchResultRow(1), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->BenchCommandInFlight() == 129 && form->m_nModeWait != 0; },
                                kestrin::test::Patience));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.IsMaskKnown() && !saver.IsTimerActive(); }, kestrin::test::Patience));
    ASSERT_TRUE(saver.HideLog(3));
    form->CancelAllTestsBtnClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim.command("mask nav") == "OK F7FFFFFFFFFFFFFF"; }, kestrin::test::Patience))
        << sim.command("mask nav").toStdString();
}

} // namespace
