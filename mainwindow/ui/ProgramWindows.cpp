/*
 * Builds the program's windows by walking one static table in order and storing the results in a
 * shared TProgramWindows struct, where later rows read what earlier rows left. The owner puts the
 * data module into that struct, installs the firmware database and the hosts for the texts and the
 * scripts editor, then runs the table. A row returns a window to be owned, or null when it merely
 * records one that belongs elsewhere. The destructor deletes the windows backwards and takes out
 * the links left in the data module and in the global hosts.
 */
#include "mainwindow/ui/ProgramWindows.h"

#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/Handlers.h"
#include "link/ui/LoadIndicator.h"
#include "link/ui/PortSelectionForm.h"
#include "link/ui/ProgramSettingsForm.h"
#include "loading/FirmwareDatabase.h"
#include "loading/ui/ChangeRecordForm.h"
#include "loading/ui/CreatePacketF.h"
#include "loading/ui/DBConnectionForm.h"
#include "loading/ui/FileNameF.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "loading/ui/ResourceCommanderF.h"
#include "loading/ui/ResourceEditorF.h"
#include "loading/ui/StatusListForm.h"
#include "mainwindow/ui/AboutBoxF.h"
#include "mainwindow/ui/CreateNewFirmwarePackage.h"
#include "mainwindow/ui/DebugLogF.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/PlaceholderWindows.h"
#include "mainwindow/ui/ShowTextF.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "monitoring/ui/ConsoleF.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/FindInLogF.h"
#include "monitoring/ui/LogsF.h"
#include "monitoring/ui/LogsParamsF.h"
#include "monitoring/ui/MessagesLogF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "monitoring/ui/MonitorWindows.h"
#include "monitoring/ui/ParamsLoadLogF.h"
#include "monitoring/ui/SysVarsF.h"
#include "monitoring/ui/TuneDrawParamsF.h"
#include "parameters/ui/ActiveLogListF.h"
#include "parameters/ui/ReestrF.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"
#include "scripts/ui/ScriptEditorSeams.h"
#include "scripts/ui/ScriptSmallForms.h"
#include "scripts/ui/ScriptsEditorF.h"

using namespace kestrin;
using namespace kestrin::placeholder;

namespace {

// The texts table reads and saves the language through the data module and
// tells every window when the texts were reloaded.
class CDataTextsHost : public CTextStringsHost {
public:
    // Keeps a reference, so the data module has to outlive this host; the owner takes the host out
    // of Texts before either is destroyed.
    explicit CDataTextsHost(TData& data) : m_data(data) {}
    CustomIniFile* TextsSettings() override { return m_data.Settings(); }
    bool TextsDebugMode() const override { return m_data.DebugMode; }
    void TextsReloaded() override { m_data.RaiseEvent(EV_TEXTS_CHANGED, 0, false); }

private:
    TData& m_data;
};

// The scripts editor's page caption and reference reports, handed to the
// main window and the text viewer (made after the editor, so looked up late).
class CMainWindowScriptHost final : public IScriptEditorHost {
public:
    explicit CMainWindowScriptHost(TProgramWindows& windows) : m_windows(windows) {}
    void SetCaptionPart(QWidget* key, const QString& text) override
    {
        // The widget's address serves as a key: it is turned into a number here and not
        // dereferenced. A call that comes while the main window's slot is still null does nothing.
        if (m_windows.MainForm)
            m_windows.MainForm->SetCaptionPart(reinterpret_cast<intptr_t>(key), text);
    }
    void ShowCheckReport(const QString& report, const QString& name, int errors, int files) override
    {
        if (m_windows.ShowTextForm)
            m_windows.ShowTextForm->ShowCheckReport(report, name, errors, files);
    }

private:
    TProgramWindows& m_windows;
};

// Stores the window in its slot and hands it back as the QWidget the owner will delete. T is
// deduced from both arguments, so they must agree exactly: a slot declared as plain QWidget* needs
// the static_cast seen in many rows. The slot is filled after the window's constructor has
// returned, so code run by that constructor still finds null there.
template <class T>
QWidget* Keep(T*& slot, T* window)
{
    slot = window;
    return window;
}

QWidget* Empty(QWidget*& slot, const char* name)
{
    return Keep(slot, static_cast<QWidget*>(new TEmptyWindow(QLatin1String(name))));
}

} // namespace

// Row order matters, because a row may read slots filled earlier: the programming indicator comes
// before the commander and the resource editor, the scripts editor before its two borrowed
// windows, the monitor windows before the workspace. A row moved above one it reads would see
// null. The list is built at the first call and holds recipes, not windows.
const std::vector<WINDOW_ENTRY>& ProgramWindowTable()
{
    using W = TProgramWindows;
    static const std::vector<WINDOW_ENTRY> table = {
        {"TMainForm", [](W& w) { return Keep(w.MainForm, new TMainForm(*w.Data, &w)); }},
        {"TStatusListForm", [](W& w) { return Keep(w.StatusListForm, static_cast<QWidget*>(new TStatusListForm(*w.Data))); }},
        {"TAboutBox", [](W& w) { return Keep(w.AboutBox, new TAboutBox(*w.Data)); }},
        {"TChangeRecordForm",
         [](W& w) { return Keep(w.ChangeRecordForm, static_cast<QWidget*>(new TChangeRecordForm(*w.Data))); }},
        {"TDBConnectionForm",
         [](W& w) {
             auto* form = new TDBConnectionForm(*w.Data);
             if (w.Database)
                 w.Database->SetDialog(form);
             return Keep(w.DBConnectionForm, static_cast<QWidget*>(form));
         }},
        {"TLoadIndicator", [](W& w) { return Keep(w.LoadIndicator, new TLoadIndicator); }},
        {"TProgramSettingsForm",
         [](W& w) {
             // The callback captures a copy of the data pointer and not w. It looks at the port
             // when it is called, and gives an empty string while the port is closed.
             TData* data = w.Data;
             return Keep(w.ProgramSettingsForm, new TProgramSettingsForm(*data->Settings(), w.LoadIndicator, [data] {
                             return data->Port().isOpen() ? data->Port().portName() : QString();
                         }));
         }},
        {"TReestrSI",
         [](W& w) {
             auto* view = new TReestrSI(*w.Data);
             if (w.MainForm)
                 view->DockInto(w.MainForm->TestsProfPage);
             return Keep(w.ReestrSI, static_cast<QWidget*>(view));
         }},
        {"TEditEnumeratorValuesForm", [](W& w) { return Empty(w.EditEnumeratorValuesForm, "EditEnumeratorValuesForm"); }},
        {"TActiveLogListForm", [](W& w) { return Keep(w.ActiveLogListForm, new TActiveLogListForm(*w.Data)); }},
        {"TProgrammingIndicator",
         [](W& w) { return Keep(w.ProgrammingIndicator, static_cast<QWidget*>(new TProgrammingIndicator(*w.Data))); }},
        {"TPortSelectionForm",
         [](W& w) {
             auto* form = new TPortSelectionForm(w.Data->Settings());
             w.Data->SetPortChooser(form);
             return Keep(w.PortSelectionForm, form);
         }},
        {"TResourceCommanderForm",
         [](W& w) {
             // The commander asks its names in the file name dialog, made here already.
             if (!w.FileNameForm)
                 w.FileNameForm = new TFileNameForm;
             // The dialog made above sits in its slot unowned until the TFileNameForm row, which
             // returns it instead of making a second one. The casts back from QWidget* hold
             // because the rows fill these slots with exactly those types.
             return Keep(w.ResourceCommanderForm,
                         static_cast<QWidget*>(new TResourceCommanderForm(
                             *w.Data, *static_cast<TFileNameForm*>(w.FileNameForm),
                             static_cast<TProgrammingIndicator*>(w.ProgrammingIndicator))));
         }},
        {"TFileNameForm",
         [](W& w) { return w.FileNameForm ? w.FileNameForm : Keep(w.FileNameForm, static_cast<QWidget*>(new TFileNameForm)); }},
        {"TResourceEditorForm",
         [](W& w) {
             // The commander is made before the editor and cannot get it in its constructor, so
             // the opening of navigator files is wired here by a callback.
             auto* editor = new TResourceEditorForm(*w.Data, static_cast<TProgrammingIndicator*>(w.ProgrammingIndicator));
             if (auto* commander = static_cast<TResourceCommanderForm*>(w.ResourceCommanderForm))
                 commander->openNavigatorFile = [editor](const QString& name, bool edit) { editor->OpenNavigatorFile(name, edit); };
             return Keep(w.ResourceEditorForm, static_cast<QWidget*>(editor));
         }},
        {"TCreatePacketForm",
         [](W& w) { return Keep(w.CreatePacketForm, static_cast<QWidget*>(new TCreatePacketForm(*w.Data->Settings()))); }},
        {"TScriptsEditorForm", [](W& w) { return Keep(w.ScriptsEditorForm, new TScriptsEditorForm); }},
        // The editor owns its text and cancel windows; the table only names them.
        {"TScriptTextForm",
         [](W& w) -> QWidget* {
             // The owner deletes what a row returns. This window already belongs to the scripts
             // editor, so returning it would delete it twice.
             w.ScriptTextForm = w.ScriptsEditorForm ? w.ScriptsEditorForm->ScriptTextForm() : nullptr;
             return nullptr;
         }},
        {"TFindInLogForm", [](W& w) { return Keep(w.FindInLogForm, new TFindInLogForm(*w.Data)); }},
        {"TLogsFormN", [](W& w) { return Keep(w.LogsFormN, new TLogsFormN(*w.Data)); }},
        {"TLogsFormB", [](W& w) { return Keep(w.LogsFormB, new TLogsFormB(*w.Data)); }},
        {"TConsoleFormN", [](W& w) { return Keep(w.ConsoleFormN, new TConsoleFormN(*w.Data)); }},
        {"TConsoleFormB", [](W& w) { return Keep(w.ConsoleFormB, new TConsoleFormB(*w.Data)); }},
        {"TLogsParamsForm", [](W& w) { return Keep(w.LogsParamsForm, new TLogsParamsForm(*w.Data)); }},
        {"TMessagesLogForm", [](W& w) { return Keep(w.MessagesLogForm, new TMessagesLogForm(*w.Data)); }},
        {"TScriptEditorTunesForm",
         [](W& w) { return Keep(w.ScriptEditorTunesForm, static_cast<QWidget*>(new TScriptEditorTunesForm)); }},
        // Installs itself as the link's and the parameters' load log.
        {"TParamsLoadLogForm", [](W& w) { return Keep(w.ParamsLoadLogForm, new TParamsLoadLogForm(*w.Data)); }},
        // Installs itself as the link's packet sink.
        {"TComPortMessagesLogForm", [](W& w) { return Keep(w.ComPortMessagesLogForm, new TComPortMessagesLogForm); }},
        {"TCancelOperationForm",
         [](W& w) -> QWidget* {
             w.CancelOperationForm = w.ScriptsEditorForm ? w.ScriptsEditorForm->CancelOperationForm() : nullptr;
             return nullptr;
         }},
        {"TShowTextForm", [](W& w) { return Keep(w.ShowTextForm, new TShowTextForm(*w.Data)); }},
        // The navigator's monitor windows; the workspace below registers them.
        {"TTimersForm", [](W& w) { return Keep(w.TimersForm, static_cast<QWidget*>(new TTimersForm(*w.Data))); }},
        {"TPnPForm", [](W& w) { return Keep(w.PnPForm, static_cast<QWidget*>(new TPnPForm(*w.Data))); }},
        {"TStreamIOForm", [](W& w) { return Keep(w.StreamIOForm, static_cast<QWidget*>(new TStreamIOForm(*w.Data))); }},
        {"TSysVarsForm", [](W& w) { return Keep(w.SysVarsForm, static_cast<QWidget*>(new TSysVarsForm(*w.Data))); }},
        {"TTasksForm", [](W& w) { return Keep(w.TasksForm, static_cast<QWidget*>(new TTasksForm(*w.Data))); }},
        {"TTuneDrawParamsForm", [](W& w) { return Keep(w.TuneDrawParamsForm, static_cast<QWidget*>(new TTuneDrawParamsForm(*w.Data))); }},
        {"TExtraPagesForm",
         [](W& w) {
             auto* form = new TExtraPagesForm(*w.Data);
             InstallMonitorWindows(*w.Data, *form,
                                   {static_cast<TPnPForm*>(w.PnPForm), static_cast<TStreamIOForm*>(w.StreamIOForm),
                                    static_cast<TSysVarsForm*>(w.SysVarsForm), static_cast<TTasksForm*>(w.TasksForm),
                                    static_cast<TTimersForm*>(w.TimersForm),
                                    static_cast<TTuneDrawParamsForm*>(w.TuneDrawParamsForm)});
             return Keep(w.ExtraPagesForm, form);
         }},
        {"TCreateNewFirmwarePackageF",
         [](W& w) {
             return Keep(w.CreateNewFirmwarePackageF, static_cast<QWidget*>(new TCreateNewFirmwarePackageF));
         }},
        {"TDebugLogForm", [](W& w) { return Keep(w.DebugLogForm, new TDebugLogForm); }},
    };
    return table;
}

// The module made here is the first member, so it is destroyed after the database and the hosts
// that refer to it.
TProgramWindowsOwner::TProgramWindowsOwner(const QStringList& commandLine)
    : m_ownData(std::make_unique<TData>(commandLine))
{
    m_windows.Data = m_ownData.get();
    m_windows.Created.push_back(QStringLiteral("TData"));
    CreateAll();
}

// m_ownData stays null, so the caller's module is not deleted here.
TProgramWindowsOwner::TProgramWindowsOwner(TData& data)
{
    m_windows.Data = &data;
    m_windows.Created.push_back(QStringLiteral("TData"));
    CreateAll();
}

void TProgramWindowsOwner::CreateAll()
{
    // The database belongs to the data module; it is installed before any window.
    m_database = std::make_unique<CFirmwareDatabase>(*m_windows.Data);
    m_windows.Database = m_database.get();
    m_windows.Data->SetFirmwareDatabase(m_database.get());
    m_textsHost = std::make_unique<CDataTextsHost>(*m_windows.Data);
    Texts.SetHost(m_textsHost.get());
    m_scriptHost = std::make_unique<CMainWindowScriptHost>(m_windows);
    SetScriptEditorHost(m_scriptHost.get());
    // A result is owned at once. A null one still adds an empty entry and its class name, so
    // Created is one longer than m_owned: "TData", then one name per row.
    for (const WINDOW_ENTRY& entry : ProgramWindowTable()) {
        m_owned.emplace_back(entry.create(m_windows));
        m_windows.Created.push_back(QLatin1String(entry.className));
    }
}

// The explicit steps matter most with a borrowed data module, which lives on and must not keep
// pointers to the chooser or the database.
TProgramWindowsOwner::~TProgramWindowsOwner()
{
    if (m_windows.Data)
        m_windows.Data->SetPortChooser(nullptr);
    // The load history windows save and go while the workspace still exists.
    ReleaseMonitorWindows();
    // Popped by hand, because the order in which a vector destroys its elements is not laid down.
    // A window can thus still use one owned by an earlier row.
    while (!m_owned.empty())
        m_owned.pop_back();
    // Another host may have been installed since, so this one is taken out only while it is still
    // in place. The texts host below gets the same check.
    if (&ScriptEditorHost() == m_scriptHost.get())
        SetScriptEditorHost(nullptr);
    if (m_windows.Data)
        m_windows.Data->SetFirmwareDatabase(nullptr);
    if (m_database)
        m_database->SetDialog(nullptr);
    m_database.reset();
    if (Texts.Host() == m_textsHost.get())
        Texts.SetHost(nullptr);
}
