// The self test against the simulated navigator over a pseudo-terminal, in
// real time: the restart nobody asked for, and the reading of a finished test.
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/IniFile.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

class SelfTestE2E : public ::testing::Test {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "selftest_e2e_test";
        static char* argv[] = {arg0, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(sim.start({"--baud", "115200", "--no-hello", "--ident", "43399,10203"})) << sim.lastError().toStdString();
        {
            IniFile ini(dir.filePath("kestrin.ini"));
            ini.WriteBool("MAIN_PARAMS", "AutoPort", false);
            ini.WriteBool("MAIN_PARAMS", "AutoComConnect", false);
            // The shortest intervals the settings allow; a long wait for the
            // answers, which a loaded machine may give late.
            ini.WriteInteger("MAIN_PARAMS", "SecondaryRequestsInterval", 2000);
            ini.WriteInteger("MAIN_PARAMS", "SecondaryLinesRequestsInterval", 2000);
            ini.WriteInteger("MAIN_PARAMS", "SelfTestRespondTimeout", 30000);
            test::KeepProgramFilesIn(dir.path(), ini);
        }
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        program = std::make_unique<TProgramWindowsOwner>(QStringList{dir.filePath("kestrin")});
        data = program->Windows().Data;
        form = program->Windows().MainForm;
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->AfterStart.isActive(); }, kestrin::test::Patience));
        ASSERT_TRUE(data->OpenPortForTest(sim.ptyPath(), 115200));
        ASSERT_TRUE(sim.ok("selftest modules 0x10:1:1,0x13:1:1,0x14:1:1")) << sim.lastError().toStdString();
    }
    void TearDown() override
    {
        if (form)
            form->close();
        program.reset();
        useBoxes.reset();
        CVorelChannelPool::Global().Clear();
        sim.stop();
    }
    QString Cell(int column, int row) const { return form->SelfTestCell(column, row); }
    int Row(int i) const { return form->m_nFirstSelfTestRow + i; }

    QTemporaryDir dir;
    test::SimProcess sim;
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    std::unique_ptr<TProgramWindowsOwner> program;
    TData* data = nullptr;
    TMainForm* form = nullptr;
};

TEST_F(SelfTestE2E, ARestartNobodyAskedForRunsTheQuietCycle)
{
    ASSERT_TRUE(sim.ok("selftest state 1,0"));
    ASSERT_TRUE(sim.ok("selftest line 0x10 0 COM6 Ok"));
    ASSERT_TRUE(sim.ok("selftest line 0x13 2 GPS no antenna"));
    ASSERT_TRUE(sim.ok("selftest line 0x14 0 GSM Ok"));
    // The navigator starts: type 2, then its status running.
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_nSelfTestResult == 1; }, kestrin::test::Patience));
    // State 5 is polled every 2 s; the second poll finds the test finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(2, Row(2)) == "Ok"; }, kestrin::test::Patience))
        << "state " << int(form->m_nSelfTestState) << " result " << form->m_nSelfTestResult;
    EXPECT_EQ(form->m_nSelfTestResult, 2) << "the state item's status 0";
    EXPECT_EQ(Cell(1, Row(0)), "COM6");
    EXPECT_EQ(form->SelfTestRowImage(Row(0)), 1);
    EXPECT_EQ(Cell(2, Row(1)), "no antenna");
    EXPECT_EQ(form->SelfTestRowImage(Row(1)), 2);
    EXPECT_EQ(form->m_nSelfTestState, 6) << "all lines in: the state stays";
    EXPECT_FALSE(form->SecondaryRequests.isActive());
    for (const CScriptedResponder::Box& box : boxes.boxes)
        EXPECT_TRUE(box.text != Texts.Text(205) && box.text != Texts.Text(206) && box.text != Texts.Text(207))
            << box.text.toStdString();
    // The quiet cycle asked for the block, the list and the state, polled it, then the lines.
    const QString asked = sim.command("selftest show");
    EXPECT_TRUE(asked.contains("asked=block,list,state,state")) << asked.toStdString();
    EXPECT_TRUE(asked.endsWith(",lines")) << asked.toStdString();
}

// Result lines that never come: the rows wait with no total standing, then
// end as missing when the requests run out, and the total says the time is out.
TEST_F(SelfTestE2E, LinesThatNeverComeEndAsMissingWithNoTotalMeanwhile)
{
    data->Settings()->WriteInteger("MAIN_PARAMS", "SecondaryLinesRequestsCount", 3);
    ASSERT_TRUE(sim.ok("selftest state 0"));
    ASSERT_TRUE(sim.ok("selftest lines silent 10"));
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_nSelfTestState == 6; }, kestrin::test::Patience));
    EXPECT_EQ(form->SelfTestRowImage(Row(0)), 0);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(262) + Texts.Text(266)) << "the rows wait";
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->SelfTestRowImage(Row(2)) != 0; }, kestrin::test::Patience));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Cell(2, Row(i)), Texts.Text(250)) << i;
        EXPECT_EQ(form->SelfTestRowImage(Row(i)), 2) << i;
    }
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(275));
    EXPECT_FALSE(form->SecondaryRequests.isActive());
}

// A navigator that sends its module list only after the result lines (and
// no module table): the restart's cycle and "Show self test state" still
// read every line.
TEST_F(SelfTestE2E, AModuleListThatComesLastStillShowsEveryLine)
{
    ASSERT_TRUE(sim.ok("selftest state 0"));
    ASSERT_TRUE(sim.ok("selftest list last"));
    ASSERT_TRUE(sim.ok("selftest block off"));
    ASSERT_TRUE(sim.ok("selftest line 0x10 0 COM6 Ok"));
    ASSERT_TRUE(sim.ok("selftest line 0x13 2 GPS no antenna"));
    ASSERT_TRUE(sim.ok("selftest line 0x14 0 GSM Ok"));
    auto read = [&] {
        for (int i = 0; i < 3; ++i)
            if (form->SelfTestRowImage(Row(i)) == 0)
                return false;
        return data->GetOperationState(OP_SELF_TEST_UPDATE) != OP_ACTION_START && !form->m_bLinesAwaited;
    };
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_nSelfTestState == 6 && read(); }, kestrin::test::Patience))
        << "state " << int(form->m_nSelfTestState) << " result " << form->m_nSelfTestResult;
    EXPECT_EQ(Cell(2, Row(1)), "no antenna");
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));

    ASSERT_TRUE(sim.ok("selftest result 0x13 0 Ok"));
    form->TestUpdateBtnClick(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(2, Row(1)) == "Ok" && read(); }, kestrin::test::Patience));
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST_UPDATE), OP_ACTION_DONE);
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(277));
}

TEST_F(SelfTestE2E, ShowingTheStateReadsTheLinesAndPassesOverAShortOne)
{
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return data->IsNavigatorConnected(); }, kestrin::test::Patience));
    // Let the restart that the greeting starts run out first.
    ASSERT_TRUE(sim.ok("selftest state 0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_nSelfTestState == 0 || form->m_nSelfTestState == 6; }, kestrin::test::Patience));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_nSelfTestState == 0 || !form->SecondaryRequests.isActive(); }, kestrin::test::Patience));
    form->StopSelfTest();
    ASSERT_TRUE(sim.ok("selftest lines clear"));
    // A name and a text filling their fields have no zero: they end at the field's end.
    ASSERT_TRUE(sim.ok("selftest line 0x10 0 ABCDEFGHIJKLMNOPQRSTUVWXYZ " + QString(40, QLatin1Char('t'))));
    ASSERT_TRUE(sim.ok("selftest line 0x13 1 GPS lost size=63"));
    ASSERT_TRUE(sim.ok("selftest line 0x14 1 GSM no SIM"));
    boxes.boxes.clear();
    form->TestUpdateBtnClick(true);
    EXPECT_TRUE(form->m_bShowOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(2, Row(2)) == "no SIM"; }, kestrin::test::Patience));
    EXPECT_EQ(Cell(1, Row(0)), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Cell(2, Row(0)), QString(36, QLatin1Char('t')));
    EXPECT_EQ(form->SelfTestRowImage(Row(2)), 2);
    // The item of 63 bytes has no status: its row still waits, the reading is not done.
    EXPECT_EQ(Cell(2, Row(1)), Texts.Text(210));
    EXPECT_EQ(form->SelfTestRowImage(Row(1)), 0);
    EXPECT_EQ(data->GetOperationState(OP_SELF_TEST_UPDATE), OP_ACTION_START);
}

// A state item the navigator sends after the user cancelled the test (the
// answer of a poll given up) neither revives the test nor gives it a verdict.
TEST_F(SelfTestE2E, AStateItemAfterACancelChangesNothing)
{
    ASSERT_TRUE(sim.ok("selftest state 1"));
    ASSERT_TRUE(sim.ok("selftest line 0x10 0 COM6 Ok"));
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_nSelfTestState == 5; }, kestrin::test::Patience));
    form->CancelAllTestsBtnClick();
    ASSERT_EQ(form->m_nSelfTestResult, 6);
    const QString total = form->TestTotalResult->text();
    QByteArray item(64, '\0');
    item[2] = 0x06;
    item.replace(4, 9, "SELF TEST");
    const uint32_t before = form->m_dwLastMessageTick;
    ASSERT_TRUE(sim.ok("send nav 16 " + QString::fromLatin1(item.toHex())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_dwLastMessageTick != before; }, kestrin::test::Patience));
    EXPECT_EQ(form->m_nSelfTestResult, 6);
    EXPECT_EQ(form->m_nSelfTestState, 0);
    EXPECT_FALSE(form->SelfTestRunning());
    EXPECT_EQ(form->TestTotalResult->text(), total);
}

} // namespace
