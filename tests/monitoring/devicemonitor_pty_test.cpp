// The monitor tables, the system variables page and the load histories
// against the simulated navigator over a pseudo-terminal, in real time.

#include "link/LoadHistory.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "monitoring/ui/MonitorWindows.h"
#include "monitoring/ui/SysVarsF.h"
#include "platform/IniFile.h"
#include "tests/link/PtyTestSupport.h"

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QTableWidget>

namespace {

using ptytest::WaitUntil;

// Each test gets a simulator with a fixed seed and fixed tasks, drivers and timers, so the
// expected rows and texts below are known beforehand.
class DeviceMonitorPty : public ptytest::PtyDataFixture {
public:
    void SetUp() override
    {
        // Qt needs the application object before the first widget is built.
        ptytest::GuiApplication();
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        StartLine({"--seed", "5", "--monitor", "--ident", "43399,10203", "--tasks", "IDLE,GPS", "--drivers", "1,2,3",
                   "--timers", "7"});
        // A fatal failure inside StartLine returns only from StartLine, so it is looked for here.
        // The forms then stay null, which TearDown allows for.
        if (HasFatalFailure())
            return;
        workspace = std::make_unique<TExtraPagesForm>(*data);
        windows = std::make_unique<CMonitorWindows>(*data, *workspace);
        // Without a parent the page is a window of its own, and no Qt parent deletes it: TearDown
        // does.
        workspace->Page->setParent(nullptr);
        workspace->Page->resize(1000, 700);
    }
    void TearDown() override
    {
        // The windows were built on the workspace, so they go first, then the page, then the form
        // that made it.
        windows.reset();
        if (workspace)
            delete workspace->Page;
        workspace.reset();
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        PtyDataFixture::TearDown();
    }
    // The first three characters of the reply are skipped and the rest is read as hexadecimal.
    uint32_t StateWord() { return sim.command("stateword").mid(3).toUInt(nullptr, 16); }
    static int FilledRows(const TDeviceTableForm& f)
    {
        // Only rows with text in their first cell count, so a blank row in an empty table is not
        // taken for a record.
        int n = 0;
        for (int r = 0; r < f.Grid()->rowCount(); ++r)
            n += !kestrin::CellText(f.Grid(), r, 0).isEmpty();
        return n;
    }

    std::unique_ptr<TExtraPagesForm> workspace;
    std::unique_ptr<CMonitorWindows> windows;
};

TEST_F(DeviceMonitorPty, ShownScreensAskForRecordsThatFillThem)
{
    BringUp();
    workspace->SetScreensShowed(true);
    workspace->Page->show();
    // The seven low bits of the state word are the sign here: all set while the screens show, all
    // clear after they are hidden.
    ASSERT_TRUE(WaitUntil([&] { return (StateWord() & 0x7F) == 0x7F; })) << StateWord();

    // Records come in their own time, so all conditions share one wait. The counts follow the
    // command line: two tasks, three drivers, one timer.
    ASSERT_TRUE(WaitUntil([&] {
        return FilledRows(*windows->TasksForm) == 2 && FilledRows(*windows->StreamIOForm) == 3
               && FilledRows(*windows->TimersForm) == 1 && FilledRows(*windows->PnPForm) == 1
               && windows->SysVarsForm->Value("VorelVersion")->text() == "V1.2.3"
               // task heap shares come after the first type-7 record
               && CLoadMCUHistoryPoolPool::Get(false).Get(LH_TASK_HEAP, "GPS", 0);
    }));
    // 43399 from the --ident argument is 0xA987 in hexadecimal.
    EXPECT_EQ(windows->SysVarsForm->Value("ProtocolID")->text(), "0xA987");
    EXPECT_EQ(windows->SysVarsForm->Value("VorelAddress")->text(), "10");
    EXPECT_EQ(kestrin::CellText(windows->PnPForm->Grid(), 0, 0), "12AB");
    EXPECT_EQ(windows->StreamIOForm->StreamAllocated2()->text(), "3");

    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
    ASSERT_NE(pool.Get(LH_TOTAL_LOAD, QString(), 0), nullptr);
    ASSERT_NE(pool.Get(LH_TASK_LOAD, "GPS", 0), nullptr);
    TLoadHistoryForm* load = TLoadHistoryFormPoolPool::Get(false).FindByID(1);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Showed(), 1);
    EXPECT_FALSE(load->HistoryMCUPicture->chart()->series().isEmpty());

    workspace->SetScreensShowed(false);
    // Hiding must also stop the requests, so the same seven bits have to fall back to zero.
    ASSERT_TRUE(WaitUntil([&] { return (StateWord() & 0x7F) == 0; })) << StateWord();
}

} // namespace
