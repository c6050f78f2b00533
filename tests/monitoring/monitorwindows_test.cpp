/*
 * Checks that the real monitor windows register with the workspace form and fill its default
 * layout. The fixture builds the workspace first and hands it to CMonitorWindows, so the windows
 * have somewhere to register. The test then shows the page, switches the screens on and off and
 * saves, watching the results through shared state: the device monitor's mask, the settings and
 * the history pool.
 */
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "monitoring/ui/MonitorWindows.h"
#include "tests/monitoring/MonitoringTestSupport.h"

namespace {

class MonitorWindows : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        // The pool is reached through a static Get and outlives the fixture, so it is emptied
        // before and after the test to keep history forms from carrying over.
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        workspace = std::make_unique<TExtraPagesForm>(*data);
        windows = std::make_unique<CMonitorWindows>(*data, *workspace);
    }
    void TearDown() override
    {
        // Released in the reverse of the order they were made in, because the windows were built
        // on a reference to the workspace.
        windows.reset();
        workspace.reset();
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        MonitoringFixture::TearDown();
    }
    QStringList Classes(QWidget* stripe) const
    {
        QStringList out;
        for (QWidget* s : workspace->ScreensOf(stripe)) {
            QWidget* w = workspace->HostedWindow(s);
            out << (w ? QString::fromLatin1(w->metaObject()->className()) : QStringLiteral("-"));
        }
        return out;
    }

    std::unique_ptr<TExtraPagesForm> workspace;
    std::unique_ptr<CMonitorWindows> windows;
};

TEST_F(MonitorWindows, RegisterInOrderAndFillTheDefaultLayout)
{
    QStringList registered;
    for (const SCREEN_DESCR& d : workspace->Screens())
        registered << QString::fromLatin1(d.Form->metaObject()->className());
    EXPECT_EQ(registered, (QStringList{"TPnPForm", "TStreamIOForm", "TSysVarsForm", "TTasksForm", "TTimersForm"}));

    workspace->Page->setParent(nullptr);
    workspace->Page->resize(900, 600);
    workspace->SetScreensShowed(true);
    workspace->Page->show();
    ASSERT_TRUE(workspace->IsLayoutLoaded());
    const QList<QWidget*> stripes = workspace->Stripes();
    ASSERT_EQ(stripes.size(), 2);
    EXPECT_EQ(Classes(stripes[0]), (QStringList{"TStreamIOForm", "TPnPForm", "TTimersForm", "TSysVarsForm"}));
    EXPECT_EQ(Classes(stripes[1]), (QStringList{"TTasksForm", "TLoadHistoryForm", "TLoadHistoryForm"}));
    // 0x7F covers bits 0 to 6; the same bits must all be clear again once the screens are switched
    // off.
    EXPECT_EQ(data->DeviceMonitor.monitorMask & 0x7F, 0x7Fu) << "every shown screen asks for its records";
    EXPECT_EQ(windows->TasksForm->Showed(), 1);
    EXPECT_EQ(TLoadHistoryFormPoolPool::Get(false).FindByID(2)->Showed(), 1);

    workspace->SetScreensShowed(false);
    EXPECT_EQ(data->DeviceMonitor.monitorMask & 0x7F, 0u);
    workspace->SaveLayout();
    EXPECT_EQ(data->Settings()->ReadInteger("LoadHistoryFormsPool", "Count", 0), 2);
    workspace->Page->hide();
    delete workspace->Page;
}

} // namespace
