/*
 * Creates the monitor windows and ties them to the workspace, the load history pools and the
 * global display dialog. CMonitorWindows owns the windows and runs the install step once they all
 * exist. That step hands out plain pointers, and the release step takes back those held by the
 * pools and the global dialog pointer.
 */
#include "monitoring/ui/MonitorWindows.h"

#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "monitoring/ui/SysVarsF.h"
#include "monitoring/ui/TuneDrawParamsF.h"

CMonitorWindows::CMonitorWindows(TData& data, TExtraPagesForm& workspace)
    : PnPForm(std::make_unique<TPnPForm>(data)),
      StreamIOForm(std::make_unique<TStreamIOForm>(data)),
      SysVarsForm(std::make_unique<TSysVarsForm>(data)),
      TasksForm(std::make_unique<TTasksForm>(data)),
      TimersForm(std::make_unique<TTimersForm>(data)),
      TuneDrawParamsForm(std::make_unique<TTuneDrawParamsForm>(data))
{
    InstallMonitorWindows(data, workspace,
                          {PnPForm.get(), StreamIOForm.get(), SysVarsForm.get(), TasksForm.get(), TimersForm.get(),
                           TuneDrawParamsForm.get()});
}

CMonitorWindows::~CMonitorWindows()
{
    // Members are destroyed after this body, so the pools drop their pointer to the tasks form
    // while it is still alive.
    ReleaseMonitorWindows();
}

void InstallMonitorWindows(TData& data, TExtraPagesForm& workspace, const MONITOR_WINDOWS& w)
{
    ::TuneDrawParamsForm = w.TuneDrawParamsForm;
    workspace.FormCreate({w.PnPForm, w.StreamIOForm, w.SysVarsForm, w.TasksForm, w.TimersForm});
    // A null tasks form skips this step, while the pools are still installed with the null
    // pointer.
    if (w.TasksForm)
        w.TasksForm->SetWorkspace(&workspace);
    TLoadHistoryFormPoolPool::Install(&data, &workspace, w.TasksForm);
    workspace.SetPoolHooks([] { TLoadHistoryFormPoolPool::Load(); }, [] { TLoadHistoryFormPoolPool::Save(); });
}

void ReleaseMonitorWindows()
{
    // The history windows save their settings as they go.
    TLoadHistoryFormPoolPool::DestroyWindows();
    TLoadHistoryFormPoolPool::Install(nullptr, nullptr, nullptr);
    ::TuneDrawParamsForm = nullptr;
}
