#pragma once
// The navigator's monitor windows, made once at start-up after the data
// module and the workspace: they register with the workspace (plug-and-play,
// stream drivers, system variables, tasks, timers), the load history pools
// are loaded and saved with its layout, and the display settings dialog is
// the run's one instance. Destroyed before the workspace and the data module.

#include <memory>

class TData;
class TExtraPagesForm;
class TPnPForm;
class TStreamIOForm;
class TSysVarsForm;
class TTasksForm;
class TTimersForm;
class TTuneDrawParamsForm;

struct MONITOR_WINDOWS {
    TPnPForm* PnPForm = nullptr;
    TStreamIOForm* StreamIOForm = nullptr;
    TSysVarsForm* SysVarsForm = nullptr;
    TTasksForm* TasksForm = nullptr;
    TTimersForm* TimersForm = nullptr;
    TTuneDrawParamsForm* TuneDrawParamsForm = nullptr;
};

// For windows made elsewhere (each has a plain (TData&, parent) constructor),
// once the workspace exists: registers them in the workspace's order, hooks
// the load history pools to its layout and makes the dialog the run's one.
void InstallMonitorWindows(TData& data, TExtraPagesForm& workspace, const MONITOR_WINDOWS& windows);
// At exit, before the workspace and the data module go: the load history
// windows save their settings and are destroyed.
void ReleaseMonitorWindows();

// Makes the windows itself and installs them.
class CMonitorWindows {
public:
    CMonitorWindows(TData& data, TExtraPagesForm& workspace);
    ~CMonitorWindows();
    CMonitorWindows(const CMonitorWindows&) = delete;
    CMonitorWindows& operator=(const CMonitorWindows&) = delete;

    std::unique_ptr<TPnPForm> PnPForm;
    std::unique_ptr<TStreamIOForm> StreamIOForm;
    std::unique_ptr<TSysVarsForm> SysVarsForm;
    std::unique_ptr<TTasksForm> TasksForm;
    std::unique_ptr<TTimersForm> TimersForm;
    std::unique_ptr<TTuneDrawParamsForm> TuneDrawParamsForm;
};
