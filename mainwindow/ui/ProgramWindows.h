#pragma once
// The program's windows: created once each, in the order of one table, after
// the data module and owned until the program ends (destroyed in reverse).

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class CFirmwareDatabase;
class TAboutBox;
class TActiveLogListForm;
class TConsoleFormB;
class TConsoleFormN;
class TData;
class TDebugLogForm;
class TExtraPagesForm;
class TFindInLogForm;
class TLogsFormB;
class TLogsFormN;
class TLogsParamsForm;
class TMainForm;
class TMessagesLogForm;
class TParamsLoadLogForm;
class TPortSelectionForm;
class TShowTextForm;

namespace kestrin {
class TLoadIndicator;
class TProgramSettingsForm;
class CTextStringsHost;
class TComPortMessagesLogForm;
class TScriptsEditorForm;
class IScriptEditorHost;
} // namespace kestrin

struct TProgramWindows {
    TData* Data = nullptr;
    CFirmwareDatabase* Database = nullptr;
    TMainForm* MainForm = nullptr;
    QWidget* StatusListForm = nullptr;
    TAboutBox* AboutBox = nullptr;
    QWidget* ChangeRecordForm = nullptr;
    QWidget* DBConnectionForm = nullptr;
    kestrin::TLoadIndicator* LoadIndicator = nullptr;
    kestrin::TProgramSettingsForm* ProgramSettingsForm = nullptr;
    QWidget* ReestrSI = nullptr;
    QWidget* EditEnumeratorValuesForm = nullptr;
    TActiveLogListForm* ActiveLogListForm = nullptr;
    QWidget* ProgrammingIndicator = nullptr;
    TPortSelectionForm* PortSelectionForm = nullptr;
    QWidget* ResourceCommanderForm = nullptr;
    QWidget* FileNameForm = nullptr;
    QWidget* ResourceEditorForm = nullptr;
    QWidget* CreatePacketForm = nullptr;
    kestrin::TScriptsEditorForm* ScriptsEditorForm = nullptr;
    QWidget* ScriptTextForm = nullptr;
    TFindInLogForm* FindInLogForm = nullptr;
    TLogsFormN* LogsFormN = nullptr;
    TLogsFormB* LogsFormB = nullptr;
    TConsoleFormN* ConsoleFormN = nullptr;
    TConsoleFormB* ConsoleFormB = nullptr;
    TLogsParamsForm* LogsParamsForm = nullptr;
    TMessagesLogForm* MessagesLogForm = nullptr;
    QWidget* ScriptEditorTunesForm = nullptr;
    TParamsLoadLogForm* ParamsLoadLogForm = nullptr;
    kestrin::TComPortMessagesLogForm* ComPortMessagesLogForm = nullptr;
    QWidget* CancelOperationForm = nullptr;
    TShowTextForm* ShowTextForm = nullptr;
    // The navigator's monitor windows: the workspace hosts them.
    QWidget* TimersForm = nullptr;
    QWidget* PnPForm = nullptr;
    QWidget* StreamIOForm = nullptr;
    QWidget* SysVarsForm = nullptr;
    QWidget* TasksForm = nullptr;
    QWidget* TuneDrawParamsForm = nullptr;
    TExtraPagesForm* ExtraPagesForm = nullptr;
    QWidget* CreateNewFirmwarePackageF = nullptr;
    TDebugLogForm* DebugLogForm = nullptr;

    // Class names in the order they were created.
    std::vector<QString> Created;
};

struct WINDOW_ENTRY {
    const char* className;
    std::function<QWidget*(TProgramWindows&)> create;
};

// Every window after the data module, in creation order; TMainForm first.
const std::vector<WINDOW_ENTRY>& ProgramWindowTable();

// The data module, then each window of the table, with the texts table's
// host installed while they live.
class TProgramWindowsOwner {
public:
    explicit TProgramWindowsOwner(const QStringList& commandLine);
    // Uses a data module made by the caller (tests), which must outlive this.
    explicit TProgramWindowsOwner(TData& data);
    ~TProgramWindowsOwner();
    TProgramWindowsOwner(const TProgramWindowsOwner&) = delete;
    TProgramWindowsOwner& operator=(const TProgramWindowsOwner&) = delete;

    TProgramWindows& Windows() { return m_windows; }

private:
    void CreateAll();

    std::unique_ptr<TData> m_ownData;
    std::unique_ptr<CFirmwareDatabase> m_database;
    std::unique_ptr<kestrin::CTextStringsHost> m_textsHost;
    // scripts editor: its caption part and check reports go to the main window.
    std::unique_ptr<kestrin::IScriptEditorHost> m_scriptHost;
    TProgramWindows m_windows;
    std::vector<std::unique_ptr<QWidget>> m_owned;
};
