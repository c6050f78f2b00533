/*
 * Starts the whole program over a temporary settings folder and an in-process serial line, then
 * checks the main window through what it shows and what it writes. The fixture builds the data
 * object and all windows, and the tests drive them with raw messages, menu actions and direct
 * handler calls. They then read back widgets, message boxes, operation states and the ini file.
 * Settings are read at start and show and written at close, so a test fills the ini before the
 * start and reads it after the close. Much state is global (texts, parameter sets, message system,
 * channel pool, dialog providers), and a test that changes it has to put it back. The last test
 * runs against a simulator process instead of the in-process line.
 */
#include "mainwindow/ui/MainF.h"

#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "link/MonitoringServices.h"
#include "link/ui/DataDialogs.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "loading/ui/ResourceCommanderF.h"
#include "mainwindow/ui/PlaceholderWindows.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "monitoring/ui/ConsoleF.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/FindInLogF.h"
#include "monitoring/ui/LogsF.h"
#include "monitoring/ui/LogsParamsF.h"
#include "monitoring/ui/MessagesLogF.h"
#include "monitoring/ui/ParamsLoadLogF.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/ui/ActiveLogListF.h"
#include "platform/IniFile.h"
#include "platform/fakes/InProcessLine.h"
#include "scripts/Script.h"
#include "scripts/ScriptBaseItem.h"
#include "scripts/ui/ScriptEditorSeams.h"
#include "scripts/ui/ScriptSmallForms.h"
#include "scripts/ui/ScriptsEditorF.h"
#include "tests/ClippedCaptions.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QAbstractButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QLineEdit>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// QApplication keeps a reference to argc and the argv pointer for its whole life, so these have
// static storage. The name is a writable array because argv is not const.
int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

// One application serves the whole test process: the first caller creates it and later callers
// find qApp set. It is not deleted between tests, since Qt allows only one instance at a time.
void EnsureApp()
{
    if (!qApp)
        new QApplication(argc, argv);
}

// A program started over a temporary settings file and an in-process line.
class MainFormTest : public ::testing::Test {
public:
    // The application has to exist before any widget is made, and the folder before any settings
    // path is built from it.
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        // While this object lives, message boxes are answered from the queue in boxes and recorded
        // there, so no test blocks waiting for a user.
        useBoxes = std::make_unique<ScopedResponder>(boxes);
    }
    void TearDown() override
    {
        // The windows go before the data object whose handler list they subscribe to, and the
        // responder goes last so that a box raised during destruction still gets an answer. The
        // channel pool is global and would otherwise carry channels into the next test.
        program.reset();
        data.reset();
        useBoxes.reset();
        CVorelChannelPool::Global().Clear();
    }
    // Opens the settings file of this test's own folder. Tests that prepare settings let their
    // object go out of scope before Start, so that the program finds the values in the file.
    IniFile Ini() { return IniFile(dir.filePath("kestrin.ini")); }
    // With show false the windows exist but the main form has not been shown: settings that are
    // read at show and subscriptions made there are still missing. A test may call this again
    // after destroying program and data, and line and form are then replaced.
    void Start(const QStringList& switches = {}, bool show = true)
    {
        line = test::StartProgramOnLine(dir, data, program, switches);
        form = program->Windows().MainForm;
        if (show) {
            ASSERT_NO_FATAL_FAILURE(test::ShowMainWindow(form));
        }
    }
    QString Caption() const { return form->windowTitle(); }
    // Builds a message from exact bytes, which lets a test send payloads of a wrong length. The
    // message lives on the stack, so it is valid only during the dispatch.
    void Raise(uint8_t type, const QByteArray& bytes)
    {
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        data->DispatchMessage(&m);
    }

    // Declared first and so destroyed last: the folder outlives everything that may still write
    // into it.
    QTemporaryDir dir;
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    // Neither this pointer nor form is owned by the fixture. Both are stale once program and data
    // are reset, until the next Start.
    InProcessLine* line = nullptr;
    TMainForm* form = nullptr;
};

TEST_F(MainFormTest, EveryWindowIsCreatedOnceInTheTablesOrder)
{
    Start({}, false);
    // The order is part of the check, not just the set of names, because the vectors are compared
    // element by element.
    const std::vector<QString> expected = {
        "TData", "TMainForm", "TStatusListForm", "TAboutBox", "TChangeRecordForm", "TDBConnectionForm", "TLoadIndicator",
        "TProgramSettingsForm", "TReestrSI", "TEditEnumeratorValuesForm", "TActiveLogListForm", "TProgrammingIndicator",
        "TPortSelectionForm", "TResourceCommanderForm", "TFileNameForm", "TResourceEditorForm", "TCreatePacketForm",
        "TScriptsEditorForm", "TScriptTextForm", "TFindInLogForm", "TLogsFormN", "TLogsFormB", "TConsoleFormN",
        "TConsoleFormB", "TLogsParamsForm", "TMessagesLogForm", "TScriptEditorTunesForm", "TParamsLoadLogForm",
        "TComPortMessagesLogForm", "TCancelOperationForm", "TShowTextForm", "TTimersForm", "TPnPForm", "TStreamIOForm",
        "TSysVarsForm", "TTasksForm", "TTuneDrawParamsForm", "TExtraPagesForm", "TCreateNewFirmwarePackageF",
        "TDebugLogForm"};
    EXPECT_EQ(program->Windows().Created, expected);
    // The list has 40 names and the window table 39 entries: the first name, TData, is the data
    // object and not a window of the table.
    EXPECT_EQ(ProgramWindowTable().size() + 1, expected.size());
    EXPECT_EQ(MainForm, form);
    // The value before any settings are read. Showing the form replaces it with ListTblOrder when
    // the ini has one, as the settings test checks with 5.
    EXPECT_EQ(form->m_nListOrder, -4);
}

// Beside the test program, the tests of this folder run side by side read
// the files each other's program kept there: a traffic monitor tunes file
// the program could not read opened an error box in all of them.
TEST_F(MainFormTest, TheProgramKeepsItsOwnFilesInTheTestsFolder)
{
    Start({}, false);
    int mode = 0;
    // A bare log name has to resolve below the temporary folder, not beside the test program.
    EXPECT_EQ(TLogsParamsForm::GetLogFilePath(QStringLiteral("ConsoleLog.log"), mode).toStdString(),
              dir.filePath("LOGS/ConsoleLog.log").toStdString());
    // The tunes file is looked for only after the windows are gone, so a file written as late as
    // their destruction counts too.
    program.reset();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("COM_Logs_Tunes.xml"))) << "the traffic monitor's tunes";
}

TEST_F(MainFormTest, ShowSubscribesThreeHandlersAndDocksTheNeighbours)
{
    Start({}, false);
    // Counted with all windows created but the form not shown, so the difference is what showing
    // adds: three handlers of the form, plus two for each of the two parameter sets, which makes
    // seven.
    const int before = data->Handlers.Count();
    form->show();
    // The window's three, and those of the two parameter sets and their data buffers.
    EXPECT_EQ(data->Handlers.Count(), before + 7);
    EXPECT_EQ(ParametersSet->TreeView(), form->ParametersTree);
    EXPECT_EQ(ConfigurationSet->TreeView(), form->ConfTree);
    // A handler is identified by its object and method together, so an event built afresh here
    // equals the one the form subscribed.
    EXPECT_TRUE(data->Handlers.Contains(TVorelMessageEvent(form, &TMainForm::OnDataEvent)));
    EXPECT_TRUE(data->Handlers.Contains(TVorelMessageEvent(form, &TMainForm::OnSelfTestMessage)));
    EXPECT_TRUE(data->Handlers.Contains(TVorelMessageEvent(form, &TMainForm::OnBenchTestMessage)));
    // The pages and panels checked below are lent to the form by the work of the AfterStart timer,
    // so the test waits until that timer has stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->AfterStart.isActive(); }, kestrin::test::Patience));
    TProgramWindows& w = program->Windows();
    EXPECT_GE(form->FuncPages->indexOf(w.ScriptsEditorForm->AutoinformerPage), 0);
    EXPECT_GE(form->FuncPages->indexOf(w.ComPortMessagesLogForm->MessagesLogPage), 0);
    // The debug page stands just before the configuration page.
    EXPECT_EQ(form->FuncPages->indexOf(w.ExtraPagesForm->Page) + 1, form->FuncPages->indexOf(form->ConfigurationPage));
    EXPECT_EQ(w.LogsFormN->LogsPool->parentWidget(), form->LogsPanel);
    EXPECT_EQ(w.ConsoleFormB->TotalPanel->parentWidget(), form->BenchConsolePanel);
    EXPECT_TRUE(form->Item("VorelMessagesLogItem")->isVisible());
    EXPECT_EQ(MessagesSystem.StatusControl() != nullptr, true);
    form->close();
    // Closing has to give back every subscription made by show. One left over would be called on a
    // closed window, and would double after the next show.
    EXPECT_EQ(data->Handlers.Count(), before);
    EXPECT_EQ(ParametersSet->TreeView(), nullptr);
    EXPECT_EQ(ConfigurationSet->TreeView(), nullptr);
}

TEST_F(MainFormTest, TheNeighboursWindowsAreWiredAtStart)
{
    // Shown by the helper here, so the wiring between the windows can be checked directly.
    Start();
    TProgramWindows& w = program->Windows();
    // The history of the message system is the messages window's view.
    MessagesSystem.AddHistory(QStringLiteral("history line"));
    // The line was added through the message system and not through the window, so finding it here
    // proves that the two are connected.
    EXPECT_TRUE(w.MessagesLogForm->Log->toPlainText().contains("history line"));
    // The parameter-load entries reach their window.
    ParamsLoadLogAddLine(0, 1, QStringLiteral("tree detail"));
    EXPECT_TRUE(w.ParamsLoadLogForm->ParamsLog->toPlainText().contains("tree detail"));
    EXPECT_EQ(TActiveLogListForm::Instance(), w.ActiveLogListForm);
    EXPECT_EQ(TFindInLogForm::Instance(), w.FindInLogForm);
    // The commander's copies and moves run in the progress window.
    EXPECT_EQ(static_cast<QWidget*>(static_cast<TResourceCommanderForm*>(w.ResourceCommanderForm)->ProgressWindow()),
              w.ProgrammingIndicator);
    // Lent pages take their windows' captions.
    EXPECT_EQ(form->FuncPages->tabText(form->FuncPages->indexOf(w.ComPortMessagesLogForm->MessagesLogPage)),
              Texts.Text(818));
    EXPECT_EQ(form->FuncPages->tabText(form->FuncPages->indexOf(w.ExtraPagesForm->Page)), Texts.Text(842));

    // Every log and console view shows the shared menu, tagged with its own window.
    QAction* find = form->LogOperationsMenu->findChild<QAction*>(QStringLiteral("LOFindTextItem"));
    ASSERT_NE(find, nullptr);
    const std::pair<QTextEdit*, QWidget*> views[] = {
        {w.LogsFormN->ComLog, w.LogsFormN}, {w.LogsFormB->ComLog, w.LogsFormB},
        {w.ConsoleFormN->ConsoleLog, w.ConsoleFormN}, {w.ConsoleFormB->ConsoleLog, w.ConsoleFormB}};
    // For each view the menu has to carry that view's window. One that kept the tag of the
    // previous view would open the search on the wrong log.
    for (auto [view, window] : views) {
        SCOPED_TRACE(window->objectName().toStdString());
        EXPECT_EQ(ViewPopupMenu(view), form->LogOperationsMenu);
        // A context menu event sent straight to the view takes the same path as a right click.
        // sendEvent returns after delivery, so the tag can be read on the next line.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), view->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(view, &click);
        EXPECT_EQ(find->data().value<QObject*>(), window);
        // The popup is closed first, and the item is then triggered by hand: the tag has to
        // survive the hiding, since the search reads its target from it.
        form->LogOperationsMenu->hide();
        find->trigger();
        EXPECT_EQ(w.FindInLogForm->Target(), window);
        // Hidden again so that the next view starts with a closed search window.
        w.FindInLogForm->hide();
    }
    form->close();
}

TEST_F(MainFormTest, TreesLoadFromTheLocalDescriptionsAndKeepTheirSelection)
{
    // Writes a small description whose nesting comes from GroupID: 0 has group -1 and is the root,
    // 5 has group 0 and hangs below it, 6 has group 5 and hangs below that. The version goes into
    // the %1 of FileVersion.
    auto write = [&](int version) {
        QFile f(dir.filePath("Params_Tree.dscr"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[MAIN]\r\nPARAM_DESCRIPTION_VERSION=2\r\nDescriptionName=Q80 test\r\nFileVersion=%1\r\n"
                               "[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n"
                               "[PARAMETER_5]\r\nName=P5\r\nGroupID=0\r\n"
                               "[PARAMETER_6]\r\nName=P6\r\nGroupID=5\r\n")
                    .arg(version)
                    .toLatin1());
    };
    write(7);
    // Both sets are globals, so the folder has to be set before Start and cleared when the test
    // body ends, also when an assertion leaves it early. Otherwise later tests would load this
    // test's description.
    struct Folder {
        explicit Folder(const QString& path)
        {
            for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
                set->SetDescriptionFolder(path);
        }
        ~Folder()
        {
            for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
                set->SetDescriptionFolder(QString());
        }
    } folder(dir.path());
    Start();
    QTreeWidgetItem* root = form->ParametersTree->topLevelItem(0);
    // Only P5 stands directly below the root, because P6 names 5 as its group. That is why the
    // next step goes two levels down.
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* p6 = root->child(0)->child(0);
    ASSERT_NE(p6, nullptr);
    EXPECT_EQ(form->ParamSetNameEdit->text(), "Q80 test");
    // The same 7 that was written as FileVersion, once inside the formatted text 166 and once at
    // the end of the summary below.
    EXPECT_EQ(form->ParamSetFileVersion->text(), Texts.Format(166, 7));
    EXPECT_EQ(form->ParamsInfoROLabel->text(), "Q80 test, " + Texts.Text(152) + " 7");
    EXPECT_EQ(form->ParamsInfoROIcon->toolTip(), Texts.Text(150));
    // With no parameter chosen the answer is -1, which cannot be mistaken for a parameter since 0
    // is a valid id.
    EXPECT_EQ(form->SelectedParameterId(form->ParametersTree), -1);
    form->ParametersTree->setCurrentItem(p6);
    EXPECT_EQ(form->SelectedParameterId(form->ParametersTree), 6);
    // The configuration tree has no description: its root alone, no selection.
    EXPECT_EQ(form->SelectedParameterId(form->ConfTree), -1);

    // The rebuild makes new nodes and selects the same parameter again.
    form->RebuildTreeView();
    ASSERT_EQ(form->ParametersTree->topLevelItem(0)->childCount(), 1);
    ASSERT_NE(form->ParametersTree->currentItem(), nullptr);
    EXPECT_EQ(form->SelectedParameterId(form->ParametersTree), 6);
    EXPECT_EQ(form->ParametersTree->currentItem()->text(0), "P6");
    form->close();
}

TEST_F(MainFormTest, CaptionWithPagePartsAndOverride)
{
    Start();
    EXPECT_EQ(Caption(), "Kestrin 1.0.0.0 - Programming");
    // A page's part is filed under the page's address taken as an integer. Addresses differ from
    // run to run, so the test cannot expect a fixed order of the three pages.
    const auto key = [](QWidget* page) { return reinterpret_cast<intptr_t>(page); };
    // Parts in any order stay sorted and each is found again by its page.
    form->SetCaptionPart(key(form->TestingPage), "t");
    form->SetCaptionPart(key(form->ProgrammingPage), "p");
    form->SetCaptionPart(key(form->NewParametersPage), "n");
    // Strictly rising keys mean both sorted and without duplicates, whichever page happened to get
    // the lowest address.
    for (int i = 1; i < form->m_bufCaptionParts.count; ++i)
        EXPECT_LT(form->m_bufCaptionParts.data[i - 1].key, form->m_bufCaptionParts.data[i].key);
    EXPECT_EQ(Caption(), "Kestrin 1.0.0.0 - Programming - p");
    // Setting a part for a known key replaces its text in place: the count stays at three and the
    // caption shows the new text.
    form->SetCaptionPart(key(form->ProgrammingPage), "p2");
    EXPECT_EQ(form->m_bufCaptionParts.count, 3);
    EXPECT_EQ(Caption(), "Kestrin 1.0.0.0 - Programming - p2");
    // The caption always follows the current page. The parts of the other pages are kept but not
    // shown, and the logs page, which has none, ends the caption without a further dash.
    form->FuncPages->setCurrentWidget(form->TestingPage);
    EXPECT_EQ(Caption(), "Kestrin 1.0.0.0 - Testing - t");
    form->FuncPages->setCurrentWidget(form->LogsPage);
    EXPECT_EQ(Caption(), "Kestrin 1.0.0.0 - Console and Logs");
    // A Caption in the settings replaces the program name and version, while the page name is
    // still appended. The setting is read again by UpdateCaption, so no restart is needed.
    data->Settings()->WriteString("MainForm", "Caption", "Bench PC");
    form->UpdateCaption();
    EXPECT_EQ(Caption(), "Bench PC - Console and Logs");
}

// The platform appends the application's display name, once one is set, to
// every window's title: the caption must never become it, or each dialog and
// box reads "Complete! — Kestrin 1.0.0.0 - Programming".
TEST_F(MainFormTest, DialogsKeepTheirOwnTitle)
{
    const QString before = QGuiApplication::applicationDisplayName();
    Start();
    // Every switch of page updates the caption, which gives it several chances to leak into the
    // application's display name.
    for (QWidget* page : {form->TestingPage, form->LogsPage, form->ProgrammingPage})
        form->FuncPages->setCurrentWidget(page);
    data->Settings()->WriteString("MainForm", "Caption", "Bench PC");
    form->UpdateCaption();
    EXPECT_EQ(Caption(), "Bench PC - Programming");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), before);
    // Qt returns the application name as the display name as long as none was set, so this
    // equality shows that nothing has set one.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

TEST_F(MainFormTest, ShowReadsTheFixtureAndCloseWritesEveryKey)
{
    {
        IniFile ini = Ini();
        // Masks are separated by tabs. They are appended to the six built-in ones, so *.abc gets
        // index 6 and *.def index 7, which is the one that ActiveMask selects.
        ini.WriteString("MainForm", "FileMasks", "*.abc\t*.def\t");
        ini.WriteInteger("MainForm", "ActiveMask", 7);
        // A device type and not a tab index. No page has type 8, so the current navigator is -1
        // and that is what the close writes back.
        ini.WriteInteger("MainForm", "DefaultNavigator", 8);
        ini.WriteString("MainForm", "DirectoryName", "/tmp/fw");
        ini.WriteInteger("MainForm", "ListTblOrder", 5);
        ini.WriteBool("MainForm", "ShowBenchLogsAndConsole", true);
        ini.WriteBool("MainForm", "ShowStatusBar", false);
        ini.WriteInteger("MainForm", "PropType", 1);
        // Keeps the automatic opening of the port out of a test that is only about settings.
        ini.WriteBool("MAIN_PARAMS", "AutoComConnect", false);
    }
    Start({"/ShowConfiguration"});
    EXPECT_EQ(form->FilesMaskCombo->count(), 8);
    EXPECT_EQ(form->FilesMaskCombo->itemText(6), "*.abc");
    EXPECT_EQ(form->FilesMaskCombo->itemText(7), "*.def");
    EXPECT_EQ(form->FilesMaskCombo->currentIndex(), 7);
    EXPECT_EQ(form->DirectoryName->text(), "/tmp/fw");
    EXPECT_EQ(form->m_nListOrder, 5);
    EXPECT_EQ(form->PropTypeTab->currentIndex(), 1);
    // No page of type 8: the first tab stays selected.
    EXPECT_EQ(form->NavigatorTab->currentIndex(), 0);
    EXPECT_EQ(form->CurrentNavigatorIndex(), -1);
    EXPECT_TRUE(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->ConfigurationPage)));
    EXPECT_TRUE(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->LogsPage)));
    EXPECT_TRUE(form->Item("GetConfigTreeItem")->isVisible());
    EXPECT_FALSE(form->statusBar()->isVisible());
    // The scan status is hidden together with the status bar.
    EXPECT_FALSE(form->ScanDirectoryStatus->isVisible());

    // setChecked changes only the mark and does not trigger the item. That is enough here, because
    // what the close writes has to follow the marks.
    form->Item("StandLogsAndConsoleItem")->setChecked(false);
    form->Item("NavigatorLogsAndConsoleItem")->setChecked(true);
    form->Item("ShowStatusBarItem")->setChecked(true);
    form->DirectoryName->setText("/data/fw");
    form->m_nListOrder = -1;
    form->close();
    // The file is opened anew after the close, so the values come from what was written and not
    // from an object made before.
    IniFile ini = Ini();
    // Each default passed to the reads below differs from the value expected, so a key the close
    // did not write fails the check instead of passing by its default.
    EXPECT_EQ(ini.ReadString("MainForm", "DirectoryName", ""), "/data/fw");
    EXPECT_EQ(ini.ReadInteger("MainForm", "PropType", -9), 1);
    EXPECT_EQ(ini.ReadInteger("MainForm", "DefaultNavigator", -9), -1);
    EXPECT_EQ(ini.ReadInteger("MainForm", "ListTblOrder", 0), -1);
    EXPECT_TRUE(ini.ReadBool("MainForm", "ShowNavLogsAndConsole", false));
    EXPECT_FALSE(ini.ReadBool("MainForm", "ShowBenchLogsAndConsole", true));
    EXPECT_FALSE(ini.ReadBool("MainForm", "ShowVorelMessagesLog", true));
    EXPECT_FALSE(ini.ReadBool("MainForm", "ShowDebugInformation", true));
    EXPECT_TRUE(ini.ReadBool("MainForm", "ShowStatusBar", false));
    EXPECT_TRUE(ini.ValueExists("MainForm", "PropTypeTabHeight"));
    EXPECT_TRUE(ini.ValueExists("MainForm", "ConsolePanelHeight"));
    // The position and size depend on the screen and the window system, so only the presence of
    // the keys is checked.
    for (const char* key : {"Left", "Top", "Width", "Height"})
        EXPECT_TRUE(ini.ValueExists("MainForm", key)) << key;
    EXPECT_EQ(MessagesSystem.StatusControl(), nullptr);
}

TEST_F(MainFormTest, ShowWithoutConfigurationSwitchHidesItsTabAndItem)
{
    // This switch alone does not bring the configuration page. The item for the parameters tree
    // then stands without its configuration twin and shows text 72.
    Start({"/EditConfTree"});
    EXPECT_FALSE(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->ConfigurationPage)));
    EXPECT_FALSE(form->Item("GetConfigTreeItem")->isVisible());
    EXPECT_EQ(form->Item("GetParamsTreeItem")->text(), Texts.Text(72));
    EXPECT_FALSE(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->LogsPage)));
}

TEST_F(MainFormTest, DataEventsByTable)
{
    Start();
    // With the port closed no table row depends on what the automatic opening did at start.
    line->close();
    // One event and the pane it should change. The mode goes into the form before the event, pane
    // is the widget's object name, and text is the expected ending of the pane's text, so a port
    // name may stand before it.
    struct Row {
        const char* what;
        uint8_t type;
        QByteArray data;
        uint8_t mode;
        const char* pane;
        int image;
        const char* text;
    };
    const QByteArray none;
    // In the rows of type 66 the first byte selects the operation's name and the second its
    // action. Bytes 2 and 4 give "Navigator programming" with image 0, while bytes 9 and 1 give
    // "Self test execution" with image 1. A payload of a single byte is too short and leaves the
    // pane alone. The lengths are given explicitly because the payload is binary.
    const Row rows[] = {
        {"53 in the SD RAM test changes nothing", 53, QByteArray(4, 0), 3, "ComConnectStatus", 3, "before"},
        {"53 shows the device state", 53, QByteArray(4, 0), 0, "ComConnectStatus", 4, ": NO DEVICE"},
        {"54 port closed", 54, none, 0, "ComConnectStatus", 3, "No COM"},
        {"55 reason 2 changes nothing", 55, QByteArray(1, 2), 0, "ComConnectStatus", 3, "before"},
        {"55 reason 1 fails the opening", 55, QByteArray(1, 1), 0, "ComConnectStatus", 3, "before"},
        {"58 not in use", 58, QByteArray(4, 0), 0, "DBConnectionStatus", 0, "DB not in use"},
        {"59 connected", 59, QByteArray("user@Firmwares"), 0, "DBConnectionStatus", 2, "user@Firmwares"},
        {"60 closed", 60, QByteArray(4, 0), 0, "DBConnectionStatus", 1, "DB not connected"},
        {"66 bench test without a bench", 66, QByteArray("\x09\x01", 2), 0, "LastManualOperationStatus", 1,
         "Self test execution"},
        {"66 action 4", 66, QByteArray("\x02\x04", 2), 0, "LastManualOperationStatus", 0, "Navigator programming"},
        {"66 too short", 66, QByteArray(1, 2), 0, "LastManualOperationStatus", 0, "before"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto* pane = form->findChild<CStatusPane*>(row.pane);
        ASSERT_NE(pane, nullptr);
        // Known text and image are put in first, so that "before" in a row means that the handler
        // did not touch the pane.
        pane->setText("before");
        // The rows of 53 and 55 start from image 3, the others from 0. The untouched rows of 53
        // and 55 then expect 3, and a row such as 54 has to change the image from 0 to 3 itself.
        pane->SetImageIndex(row.type == 55 || row.type == 53 ? 3 : 0);
        form->m_nNavigatorMode = row.mode;
        Raise(row.type, row.data);
        EXPECT_EQ(pane->ImageIndex(), row.image);
        EXPECT_TRUE(pane->text().endsWith(QString::fromLatin1(row.text))) << pane->text().toStdString();
    }
    // The table leaves the mode of its last row behind. The events below need mode 0, since in
    // mode 3 event 53 changes nothing.
    form->m_nNavigatorMode = 0;
    // 55 by reason: 1 and 3 fail operation 10, 2 does not.
    for (auto [reason, failed] : {std::pair{1, true}, std::pair{2, false}, std::pair{3, true}}) {
        SCOPED_TRACE(reason);
        // Set again for each reason, otherwise the failure from reason 1 would still be there when
        // reason 2 is checked.
        data->SetOperationState(OP_OPEN_COM, OP_ACTION_START);
        Raise(55, QByteArray(1, char(reason)));
        EXPECT_EQ(data->GetOperationState(OP_OPEN_COM), failed ? OP_ACTION_FAILED : OP_ACTION_START);
    }
    // 53 completes the opening.
    data->SetOperationState(OP_OPEN_COM, OP_ACTION_START);
    // Raised with a number instead of bytes, the other way an event enters the data object.
    data->RaiseEvent(53, 0, false);
    EXPECT_EQ(data->GetOperationState(OP_OPEN_COM), OP_ACTION_DONE);
    // 61 adds a page; 60 leaves only the placeholder.
    data->RaiseEvent(61, 7, false);
    data->RaiseEvent(61, 8, false);
    // Two navigators give two tabs and not three: the placeholder with data -1 does not stay
    // beside real pages. It comes back alone once event 60 has removed them.
    EXPECT_EQ(form->NavigatorTab->count(), 2);
    EXPECT_EQ(form->NavigatorTab->tabData(0).toInt(), 7);
    data->RaiseEvent(60, 0, false);
    EXPECT_EQ(form->NavigatorTab->count(), 1);
    EXPECT_EQ(form->NavigatorTab->tabData(0).toInt(), -1);
    // 56 names the opened port.
    line->open("loopX", 115200);
    Raise(56, QByteArray(4, 0));
    EXPECT_EQ(form->ComConnectStatus->text(), "loopX...");
}

TEST_F(MainFormTest, ComPaneTextAndNavigatorAbsence)
{
    Start();
    // The automatic opening may or may not have opened the line by now, so both cases are
    // accepted. The text below takes the name from the port for the same reason.
    ASSERT_TRUE(line->isOpen() || line->open("loop", 115200));
    EXPECT_EQ(form->DeviceStateText(), line->portName() + ": NO DEVICE");
    // No binary link: a navigator cannot be missing yet.
    EXPECT_FALSE(form->NavigatorAbsent(false));
    // The question must be answered silently: a box about a missing navigator would be wrong while
    // the link is not up.
    EXPECT_TRUE(boxes.boxes.empty());
}

// The panes draw their state's image before the text: the last operation
// reads differently running, done and failed, and so do the port's states.
TEST_F(MainFormTest, StatusPanesDrawTheImageOfTheirState)
{
    Start();
    form->show();
    QCoreApplication::processEvents();
    struct Row {
        const char* what;
        CStatusPane* pane;
        uint8_t type;
        QByteArray data;
        int image;
    };
    // Several rows share a pane and follow each other, so each state is drawn over the one before
    // it. For type 66 the second byte 1, 2 or 3 gives the image of the same number.
    const Row rows[] = {
        {"operation running", form->LastManualOperationStatus, 66, QByteArray("\x02\x01", 2), 1},
        {"operation done", form->LastManualOperationStatus, 66, QByteArray("\x02\x02", 2), 2},
        {"operation failed", form->LastManualOperationStatus, 66, QByteArray("\x02\x03", 2), 3},
        {"port closed", form->ComConnectStatus, 54, {}, 3},
        {"link up", form->ComConnectStatus, 53, QByteArray(4, 0), 4},
        {"database not in use", form->DBConnectionStatus, 58, QByteArray(4, 0), 0},
        {"database connected", form->DBConnectionStatus, 59, QByteArray("user@Firmwares"), 2},
    };
    // Drawings are collected for each pane on its own, because only the states of the same pane
    // have to differ from each other.
    std::map<CStatusPane*, std::vector<QImage>> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Raise(row.type, row.data);
        // Lets the layout and the repaint caused by the event happen before the pane is measured
        // and grabbed.
        QCoreApplication::processEvents();
        ASSERT_EQ(row.pane->ImageIndex(), row.image);
        const QPixmap image = row.pane->ShownImage();
        ASSERT_FALSE(image.isNull());
        // The text stands behind the image, and the pane is wide enough for both.
        EXPECT_GE(row.pane->contentsRect().left(), image.width());
        // ShownText is what remains after cutting, so equality with the full text means that
        // nothing was cut.
        EXPECT_EQ(row.pane->ShownText(), row.pane->text());
        // What is drawn at the image's place is the image, for each state another.
        const QImage drawn = row.pane->grab(QRect(0, 0, row.pane->contentsRect().left(), row.pane->height())).toImage();
        std::map<QRgb, int> colours;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                ++colours[drawn.pixel(x, y)];
        // The most frequent colour is taken as the background and the other pixels as the drawing.
        // In a strip of 20 by 20 pixels with 370 of one colour, 30 are left, which is above the
        // limit of 20.
        int background = 0;
        for (const auto& c : colours)
            background = std::max(background, c.second);
        EXPECT_GT(drawn.width() * drawn.height() - background, 20) << "nothing drawn but the background";
        // Compared with every earlier state of this pane. For the first one the map has just made
        // an empty list, and nothing is compared.
        for (const QImage& other : seen[row.pane])
            EXPECT_NE(drawn, other);
        seen[row.pane].push_back(drawn);
    }
    EXPECT_FALSE(form->Item("ConnectComItem")->icon().isNull());
    EXPECT_FALSE(form->Item("DisconnectDBItem2")->icon().isNull());
}

// What a dialog shows of itself at the size it opens at: captions cut,
// fields without a label, where it stands against the main window.
struct DialogLook {
    QString name;
    QSize size;
    QSize hint;
    // Centre of the dialog minus centre of the main window, both with their frames, so (0, 0) is
    // exactly centred.
    QPoint offCentre;
    QRect frame;
    QStringList clipped;
    QStringList unlabelled;
    // Names of line edits narrower than 40 average characters, which is 280 px with a font of 7
    // px. The edits inside spin boxes and combo boxes are left out, as they are short by nature.
    QStringList narrowEdits;
    // True from the start, so that a dialog without a folder tree passes. Only a tree that does
    // not bring its folder into view can make it false.
    bool folderInView = true;
};

// Has to run while the dialog is open, since it asks for frames and visibility. Everything is
// copied into values, so the result can be checked after the dialog is closed or destroyed.
DialogLook LookAt(QWidget* dialog, QWidget* over)
{
    DialogLook look;
    look.name = dialog->objectName();
    look.size = dialog->size();
    look.hint = dialog->sizeHint();
    look.offCentre = dialog->frameGeometry().center() - over->frameGeometry().center();
    look.frame = dialog->frameGeometry();
    look.clipped = kestrin::test::ClippedCaptions(dialog);
    // A path field shows more than its last few letters.
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        if (edit->isVisibleTo(dialog) && !edit->parentWidget()->inherits("QAbstractSpinBox")
            && !edit->parentWidget()->inherits("QComboBox") && edit->width() < edit->fontMetrics().averageCharWidth() * 40)
            look.narrowEdits << edit->objectName();
    // A folder tree opens at the chosen folder, in view.
    if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("FolderTree")))
        look.folderInView = QTest::qWaitFor(
            [tree] {
                // The tree can get its current folder and scroll to it some turns after the dialog
                // has opened, so this is polled. The centre of the row has to lie inside the
                // viewport, so a row that only touches its edge does not count.
                const QModelIndex current = tree->currentIndex();
                return current.isValid() && tree->viewport()->rect().contains(tree->visualRect(current).center());
            },
            kestrin::test::Patience);
    for (QFormLayout* form : dialog->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            // A row may have no field, or a nested layout instead of a widget, and a field may be
            // hidden at the moment. None of these needs a label.
            QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
            if (!field || !field->widget() || !field->widget()->isVisibleTo(dialog))
                continue;
            // The label is looked up through the layout, so a text that merely stands nearby does
            // not count as the field's label.
            auto* label = qobject_cast<QLabel*>(form->labelForField(field->widget()));
            if (qobject_cast<QAbstractButton*>(field->widget()) || qobject_cast<QGroupBox*>(field->widget()))
                continue; // captioned by itself
            if (!label || label->text().isEmpty() || !label->isVisibleTo(dialog))
                look.unlabelled << field->widget()->objectName();
        }
    }
    return look;
}

// Seen at the first start: Navigator connection at Qt's 640x480 with cut
// captions and two fields without labels, the record dialog at 640x480
// beside the window, the package dialog 206 px wide, the logs options
// 302x318 with the folder tree at the file system's root. Each opens at its
// layout's size over the main window, every field labelled.
TEST_F(MainFormTest, DialogsOpenAtTheirLayoutsSizeOverTheWindow)
{
    // The folder has to exist, otherwise the tree could not select it and the check of the folder
    // in view would fail for another reason.
    ASSERT_TRUE(QDir(dir.path()).mkpath("logs/here"));
    {
        IniFile ini = Ini();
        ini.WriteString("LOG_FILES", "LogsFolder", dir.filePath("logs/here") + "/");
        // Written out at once, and a failure stops the test before the program starts with other
        // settings.
        ASSERT_TRUE(ini.UpdateFile());
    }
    Start();
    // Away from the screen's centre, so that a dialog centred on the screen shows.
    form->setGeometry(0, 0, 620, 460);
    QCoreApplication::processEvents();
    TProgramWindows& w = program->Windows();
    // Two dialogs are opened through their menu items and two directly. Each call returns only
    // when its dialog is closed, so the looking has to be done from a timer.
    const std::pair<const char*, std::function<void()>> dialogs[] = {
        {"ProgramSettingsForm", [&] { form->Item("ComParamsItem")->trigger(); }},
        {"LogsParamsForm", [&] { form->Item("LogsAndConsoleItem")->trigger(); }},
        {"ChangeRecordForm", [&] { qobject_cast<QDialog*>(w.ChangeRecordForm)->exec(); }},
        {"CreateNewFirmwarePackageF", [&] { qobject_cast<QDialog*>(w.CreateNewFirmwarePackageF)->exec(); }},
    };
    for (const auto& [name, open] : dialogs) {
        SCOPED_TRACE(name);
        DialogLook look;
        QWidget* shown = nullptr;
        // Polled: a dialog may turn events over while it opens, before it is modal.
        QTimer poll;
        poll.setInterval(10);
        // Runs inside the dialog's own event loop. The first tick that finds a modal widget takes
        // the look and closes the dialog.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (shown || !QApplication::activeModalWidget())
                return;
            // Set before the events are processed: that call can fire this timer again, and the
            // nested run has to return at once.
            shown = QApplication::activeModalWidget();
            QCoreApplication::processEvents();
            look = LookAt(shown, form);
            // Ends the modal loop, which lets open() return. Rejecting also means that nothing in
            // the dialog is accepted or applied.
            qobject_cast<QDialog*>(shown)->reject();
        });
        poll.start();
        open();
        poll.stop();
        // Still null when open() came back without any modal dialog. The pointer is only compared
        // with null here, and the checks below use the copied values.
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(look.name, name);
        EXPECT_GE(look.size.width(), look.hint.width());
        EXPECT_GE(look.size.height(), look.hint.height());
        // Centred over the window; one larger than the window stays on the screen.
        if (look.size.width() < form->width() && look.size.height() < form->height())
            EXPECT_LE(look.offCentre.manhattanLength(), 60) << look.offCentre.x() << "," << look.offCentre.y();
        else
            EXPECT_TRUE(form->screen()->availableGeometry().contains(look.frame)) << look.name.toStdString();
        // The findings are joined into the failure message, so one run names every cut caption or
        // field and not just the first.
        EXPECT_TRUE(look.clipped.isEmpty()) << qPrintable(look.clipped.join('\n'));
        EXPECT_TRUE(look.unlabelled.isEmpty()) << qPrintable(look.unlabelled.join('\n'));
        EXPECT_TRUE(look.narrowEdits.isEmpty()) << qPrintable(look.narrowEdits.join('\n'));
        EXPECT_TRUE(look.folderInView);
    }
}

// A squeezed pane cuts its text with an ellipsis and its tool tip tells the rest.
TEST_F(MainFormTest, StatusPanesCutVisiblyAndTellTheWholeText)
{
    Start();
    // The 200 extra letters make the text wider than the pane at the window width set below.
    const QString longText = QStringLiteral("Impossible to receive parameters tree file - ") + QString(200, QLatin1Char('x'));
    for (CStatusPane* pane : {form->ComConnectStatus, static_cast<CStatusPane*>(form->MessageStringPanel)}) {
        SCOPED_TRACE(pane->objectName().toStdString());
        // The pane's own tool tip is kept here, because the tip for a cut text has to begin with
        // the whole text and still end with this hint.
        const QString hint = pane->toolTip();
        pane->setText(longText);
        form->resize(600, form->height());
        QCoreApplication::processEvents();
        // Checks the premise first: if the text did fit, the ellipsis check would say nothing.
        EXPECT_LT(pane->width(), pane->fontMetrics().horizontalAdvance(longText));
        EXPECT_TRUE(pane->ShownText().endsWith(QChar(0x2026))) << qPrintable(pane->ShownText());
        EXPECT_TRUE(pane->ToolTipText().startsWith(longText));
        EXPECT_TRUE(pane->ToolTipText().endsWith(hint));
        pane->setText(QStringLiteral("Ok"));
        // Once the text fits again, neither the ellipsis nor the copy of the text in the tool tip
        // may remain.
        EXPECT_EQ(pane->ShownText(), QStringLiteral("Ok"));
        EXPECT_EQ(pane->ToolTipText(), hint);
    }
}

// The self-test grid stands over the bench grid at the page's whole width;
// the bench grid's height the user drags is the one of the next start.
TEST_F(MainFormTest, TestingGridsOpenUsableAndKeepTheUsersSplitter)
{
    // A start with the bench, the Testing page shown at a fixed size.
    const auto startWithBench = [&] {
        // Used for both starts, so that the window size, the page and the bench rows are the same
        // and the two heights can be compared.
        Start();
        form->resize(1000, 700);
        form->FuncPages->setCurrentWidget(form->TestingPage);
        QCoreApplication::processEvents();
        // Shows the bench rows directly, as if a bench had been found, since the in-process line
        // has none.
        form->SetupBenchRows(true);
        QCoreApplication::processEvents();
    };
    startWithBench();
    EXPECT_EQ(form->SelfTestGroup->width(), form->TestingSplitter->width());
    EXPECT_GT(form->SelfTestGroup->height(), 100);
    EXPECT_GT(form->TestByBenchGroup->height(), 50);
    const int first = form->TestByBenchGroup->height();
    // Smaller: the self-test grid keeps room for a few rows.
    form->TestingSplitter->setSizes({form->TestingSplitter->height() - first + 30, first - 30});
    // setSizes does not emit this signal, which comes when a handle is moved, so it is emitted by
    // hand to stand for the user's drag.
    emit form->TestingSplitter->splitterMoved(form->TestingSplitter->height() - first + 30, 1);
    // Read back instead of computed, because the splitter may round the wished sizes or hold them
    // at a minimum.
    const int dragged = form->TestByBenchGroup->height();
    EXPECT_NE(dragged, first);
    form->close();
    // The same order as in TearDown, done here so that a second program can start over the same
    // settings file. form and line are stale until then.
    program.reset();
    data.reset();
    CVorelChannelPool::Global().Clear();

    startWithBench();
    EXPECT_EQ(form->TestByBenchGroup->height(), dragged);
    EXPECT_EQ(form->SelfTestGroup->width(), form->TestingSplitter->width());
}

TEST_F(MainFormTest, AutomaticReopening)
{
    {
        IniFile ini = Ini();
        // With the port search off the program opens the port named by ComPort, which the
        // in-process line accepts.
        ini.WriteBool("MAIN_PARAMS", "AutoPort", false);
        ini.WriteString("MAIN_PARAMS", "ComPort", "loop");
    }
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->isOpen(); }, kestrin::test::Patience));
    // Besides closing the line this marks it as closed by the user, and the mark keeps the timer
    // from opening it again.
    form->DisconnectComItemClick();
    EXPECT_FALSE(line->isOpen());
    // The timer's handler is called directly, so the result does not depend on its interval.
    form->AutoComConnectTimer();
    EXPECT_FALSE(line->isOpen()) << "closed by the user";
    // From here one obstacle is lifted and the next one put up: first the user's mark, then a
    // running opening, then the switch in the settings. Each check therefore has a single reason
    // for the line to stay closed.
    form->m_bComClosedByUser = false;
    data->SetOperationState(OP_OPEN_COM, OP_ACTION_START);
    form->AutoComConnectTimer();
    EXPECT_FALSE(line->isOpen()) << "an opening runs";
    // A failed opening is no obstacle, so only the setting written on the next line holds the
    // timer back.
    data->SetOperationState(OP_OPEN_COM, OP_ACTION_FAILED);
    data->Settings()->WriteBool("MAIN_PARAMS", "AutoComConnect", false);
    form->AutoComConnectTimer();
    EXPECT_FALSE(line->isOpen()) << "switched off";
    data->Settings()->WriteBool("MAIN_PARAMS", "AutoComConnect", true);
    form->AutoComConnectTimer();
    EXPECT_TRUE(line->isOpen());
    // Reconnect turns the automatic opening on again.
    form->DisconnectComItemClick();
    // Reconnecting by hand both opens the line and clears the user's mark, without which the
    // automatic opening would stay off for good.
    form->ReconnectComItemClick();
    EXPECT_TRUE(line->isOpen());
    EXPECT_FALSE(form->m_bComClosedByUser);
}

TEST_F(MainFormTest, MenuItemsFollowPortAndDatabaseState)
{
    Start();
    line->close();
    // The visibility is worked out when a menu is about to open, so both menus are refreshed by
    // hand after each change of the port.
    form->COMPortGroupClick();
    form->ComPortMenuPopup();
    for (const char* item : {"ConnectComItem", "ConnectComItem2"})
        EXPECT_TRUE(form->Item(item)->isVisible()) << item;
    for (const char* item : {"DisconnectComItem", "ReconnectComItem2"})
        EXPECT_FALSE(form->Item(item)->isVisible()) << item;
    line->open("loop", 115200);
    form->COMPortGroupClick();
    form->ComPortMenuPopup();
    EXPECT_FALSE(form->Item("ConnectComItem")->isVisible());
    EXPECT_TRUE(form->Item("DisconnectComItem2")->isVisible());
    EXPECT_TRUE(form->Item("StatisticsComItem")->isVisible());
    // "DontUseDB" by default: only Tune and Delete all.
    form->DBGroupClick();
    form->DatabaseMenuPopup();
    for (const char* item : {"ConnectDBItem", "DisconnectDBItem", "ReconnectDBItem", "ConnectDBItem2", "ReconnectDBItem2"})
        EXPECT_FALSE(form->Item(item)->isVisible()) << item;
    EXPECT_TRUE(form->Item("TuneDBItem")->isVisible());
    // With the database allowed but not connected, connecting is offered and disconnecting is not.
    data->Settings()->WriteBool("DB_CONNECTION", "DontUseDB", false);
    form->DBGroupClick();
    EXPECT_TRUE(form->Item("ConnectDBItem2")->isVisible());
    EXPECT_FALSE(form->Item("DisconnectDBItem2")->isVisible());
}

TEST_F(MainFormTest, ViewCommandsShowAndHidePages)
{
    Start();
    QAction* nav = form->Item("NavigatorLogsAndConsoleItem");
    QAction* bench = form->Item("StandLogsAndConsoleItem");
    const int logs = form->FuncPages->indexOf(form->LogsPage);
    // The handler reads the marks of both items and does not flip them, so the mark has to be set
    // before the call, as a real click would do.
    nav->setChecked(true);
    form->ShowLogsAndConsoleItemClick(nav);
    EXPECT_EQ(form->FuncPages->currentIndex(), logs);
    // isVisibleTo asks whether the panel would be visible if its page were, so the answer does not
    // depend on which tab is in front.
    EXPECT_FALSE(form->BenchLogConPanel->isVisibleTo(form->LogsPage));
    bench->setChecked(true);
    form->ShowLogsAndConsoleItemClick(bench);
    EXPECT_TRUE(form->BenchLogConPanel->isVisibleTo(form->LogsPage));
    nav->setChecked(false);
    bench->setChecked(false);
    // With both marks off nothing is left to show on the page: its tab is hidden, and the one just
    // before it becomes current.
    form->ShowLogsAndConsoleItemClick(bench);
    EXPECT_EQ(form->FuncPages->currentIndex(), logs - 1);
    EXPECT_FALSE(form->FuncPages->isTabVisible(logs));

    QAction* debug = form->Item("DebugInformationItem");
    debug->setChecked(true);
    form->DebugInformationItemClick();
    EXPECT_EQ(form->FuncPages->currentWidget(), program->Windows().ExtraPagesForm->Page);
    // The item also switches device monitor flags 0 and 1 on, and both have to be off again when
    // it is unchecked.
    EXPECT_TRUE(data->DeviceMonitor.TestFlag(0) && data->DeviceMonitor.TestFlag(1));
    debug->setChecked(false);
    form->DebugInformationItemClick();
    EXPECT_FALSE(data->DeviceMonitor.TestFlag(0) || data->DeviceMonitor.TestFlag(1));
    EXPECT_NE(form->FuncPages->currentWidget(), program->Windows().ExtraPagesForm->Page);
}

// Seen: beside "Save to file" a blank button with a tiny arrow, and on the
// Testing page a print arrow with no "Print" of its own. Each drop-down
// names what it holds, whole, at the default size.
TEST_F(MainFormTest, DropDownButtonsSayWhatTheyHold)
{
    Start();
    const std::pair<QWidget*, QAbstractButton*> rows[] = {
        {form->NewParametersPage, form->ParamsFileWriteExBtn},
        {form->ConfigurationPage, form->ConfFileWriteExBtn},
        {form->TestingPage, form->PrintTestResultsExBtn},
    };
    for (const auto& [page, button] : rows) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The configuration page is hidden without its start switch, and a hidden page is not laid
        // out, so each tab is made visible first.
        form->FuncPages->setTabVisible(form->FuncPages->indexOf(page), true);
        form->FuncPages->setCurrentWidget(page);
        QCoreApplication::processEvents();
        EXPECT_FALSE(button->text().isEmpty());
        // The button has to be at least as wide as its text drawn in its own font, which means
        // that no letter is cut.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
    }
    EXPECT_EQ(form->ParamsFileWriteExBtn->text(), Texts.Text(149));
    EXPECT_EQ(form->PrintTestResultsExBtn->text(), Texts.Text(188));
}

// Seen with the bench: View -> Console and Logs -> Stand gave the bench's
// log and console a pane about 120 px wide, its Cmd field a few letters.
// Both panes open usable, also the first time the page is shown.
TEST_F(MainFormTest, TheBenchsLogsAndConsoleOpenAtAUsableWidth)
{
    Start();
    form->resize(1200, 800);
    QCoreApplication::processEvents();
    QAction* nav = form->Item("NavigatorLogsAndConsoleItem");
    QAction* bench = form->Item("StandLogsAndConsoleItem");
    nav->setChecked(true);
    form->ShowLogsAndConsoleItemClick(nav);
    bench->setChecked(true);
    // The bench pane joins a page that already shows the navigator's pane, so the width has to be
    // shared out again.
    form->ShowLogsAndConsoleItemClick(bench);
    QCoreApplication::processEvents();
    for (QWidget* pane : {static_cast<QWidget*>(form->NavLogConPanel), static_cast<QWidget*>(form->BenchLogConPanel)}) {
        SCOPED_TRACE(pane->objectName().toStdString());
        // The size hint alone could be small, so a fixed lower limit of 280 px is checked as well.
        EXPECT_GE(pane->width(), pane->minimumSizeHint().width());
        EXPECT_GE(pane->width(), 280);
        for (QLineEdit* edit : pane->findChildren<QLineEdit*>()) {
            if (edit->isVisibleTo(pane)) {
                // Twenty average characters is the least a field has to show, for example 140 px
                // with a font of 7 px. Hidden edits are skipped, as their width means nothing.
                EXPECT_GE(edit->width(), edit->fontMetrics().averageCharWidth() * 20) << edit->objectName().toStdString();
            }
        }
    }
}

TEST_F(MainFormTest, LanguageSwitchReappliesEveryCaption)
{
    Start();
    ASSERT_GE(Texts.GetLanguagesCount(), 2) << "test language file beside the test program";
    // Names of device types are kept under a key made of # and the type in two digits, so type 7
    // is found under #07.
    data->Settings()->WriteString("DEVICE_TYPES", "#07", "Q82");
    form->AddNewNav(7);
    // The name before :: is looked up among namespaces and types only, so the variable test does
    // not hide the namespace of the same name.
    const int test = test::LanguageIndex("Test");
    const int english = test::LanguageIndex("English");
    ASSERT_GE(test, 0);
    ASSERT_GE(english, 0);
    // Changed after the tab was made. The tab can show the new name only if the language switch
    // reads it again.
    data->Settings()->WriteString("DEVICE_TYPES", "#07", "Q82 new");
    ASSERT_TRUE(Texts.SelectLanguage(test));
    EXPECT_EQ(form->FuncPages->tabText(0), "Proga");
    EXPECT_EQ(Caption(), "Kestrin 1.0.0.0 - Proga");
    EXPECT_EQ(form->FileGroup->title(), "Fail");
    EXPECT_EQ(form->ReadDirBtn->text(), "Skan");
    EXPECT_EQ(form->PropTypeTab->tabText(0), "Info");
    EXPECT_EQ(form->NavigatorTab->tabText(0), "Q82 new");
    // No description is loaded in this test, so the version is 0, and the text has to be formatted
    // again and not just translated.
    EXPECT_EQ(form->ParamSetFileVersion->text(), "Versia 0");
    EXPECT_EQ(program->Windows().CreateNewFirmwarePackageF->windowTitle(), "Novyi paket");
    EXPECT_EQ(form->DBConnectionStatus->text(), "Bez bazy");
    // Checks the way back, and also leaves the global texts in English for the tests that follow.
    ASSERT_TRUE(Texts.SelectLanguage(english));
    EXPECT_EQ(form->FuncPages->tabText(0), "Programming");
    EXPECT_EQ(data->Settings()->ReadString("MAIN_PARAMS", "Language", ""), "English");
}

TEST_F(MainFormTest, TheScriptsEditorIsDockedShownAndAskedOnClose)
{
    // The first show asks for a project: an empty one beside the settings.
    CScriptedDataDialogs dialogs;
    // The routes folder exists but is empty, which makes it a valid project without any route.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("proj/routes")));
    dialogs.folders.push_back(dir.filePath("proj"));
    // A project without routes offers a first one: its name is not given.
    CScriptedNameDialog names;
    SetScriptNameDialog(&names);
    // Declared after both scripted dialogs and so destroyed before them: the global pointers never
    // refer to a dialog that is already gone.
    struct Restore {
        IDataDialogs* previous;
        ~Restore()
        {
            SetDataDialogs(previous);
            SetScriptNameDialog(nullptr);
        }
    } restore{SetDataDialogs(&dialogs)};
    Start();
    TProgramWindows& w = program->Windows();
    kestrin::TScriptsEditorForm* editor = w.ScriptsEditorForm;
    ASSERT_NE(editor, nullptr);
    // The editor owns these two windows, and the program's table only refers to them. A second
    // instance made by the table would fail here.
    EXPECT_EQ(w.ScriptTextForm, editor->ScriptTextForm());
    EXPECT_EQ(w.CancelOperationForm, editor->CancelOperationForm());
    EXPECT_NE(qobject_cast<TScriptEditorTunesForm*>(w.ScriptEditorTunesForm), nullptr);
    const int page = form->FuncPages->indexOf(editor->AutoinformerPage);
    ASSERT_GE(page, 0);
    EXPECT_EQ(form->FuncPages->tabText(page), Texts.Text(674));

    // The page's first show asks for a project; later shows do not.
    form->FuncPages->setCurrentIndex(page);
    EXPECT_EQ(dialogs.folderSetups.size(), 1);
    // Goes through the editor's host interface, which has to end in the caption parts of the main
    // window.
    ScriptEditorHost().SetCaptionPart(editor->AutoinformerPage, QStringLiteral("r.evt"));
    EXPECT_TRUE(Caption().endsWith(QStringLiteral(" - ") + Texts.Text(674) + QStringLiteral(" - r.evt"))) << Caption().toStdString();
    // Leaving the page is what stores the width of the file tree, so the key is already there
    // before the program closes.
    form->FuncPages->setCurrentWidget(form->ProgrammingPage);
    EXPECT_TRUE(data->Settings()->ValueExists(QStringLiteral("ScriptsEditorForm"), QStringLiteral("FilesTreeWidth")));
    form->FuncPages->setCurrentIndex(page);
    EXPECT_EQ(dialogs.folderSetups.size(), 1);

    // A check report reaches the text viewer.
    ScriptEditorHost().ShowCheckReport(QStringLiteral("report"), QStringLiteral("p"), 0, 3);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(767));

    // An autosave copy left in the project: closing asks; Cancel keeps the window.
    EXPECT_EQ(editor->GetProjectPath(false, false), dir.filePath("proj"));
    const QString copy = dir.filePath("proj/routes/a.~evt");
    QFile(copy).open(QIODevice::WriteOnly);
    // The answers are queued before the close, because the box is opened and answered inside that
    // call.
    boxes.Push(IDCANCEL);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(722));
    // No means closing without the autosaved text: the window closes and the copy is deleted, so
    // the next start does not ask about it again.
    boxes.Push(IDNO);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(QFile::exists(copy));
}

// Yes to the question at close with a large route changed: the window stays
// while the route is read back over the next turns, then closes with the
// route saved.
TEST_F(MainFormTest, CloseSavesALargeRouteOverTurnsThenCloses)
{
    CScriptedDataDialogs dialogs;
    // Adds items until the text passes 400000 bytes. An item with a five-digit number takes 23
    // bytes, so this comes to almost 18000 items, too many to be read back in one turn.
    QByteArray route = "<eventlist name=main>\r\n";
    for (int i = 0; route.size() < 400000; ++i)
        route += "\t<odd at=" + QByteArray::number(i) + "></odd>\r\n";
    route += "</eventlist>\r\n";
    ASSERT_TRUE(QDir().mkpath(dir.filePath("proj/routes")));
    {
        QFile f(dir.filePath("proj/routes/a.evt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(route);
    }
    dialogs.folders.push_back(dir.filePath("proj"));
    struct Restore {
        IDataDialogs* previous;
        ~Restore() { SetDataDialogs(previous); }
    } restore{SetDataDialogs(&dialogs)};
    Start();
    kestrin::TScriptsEditorForm* editor = program->Windows().ScriptsEditorForm;
    form->FuncPages->setCurrentIndex(form->FuncPages->indexOf(editor->AutoinformerPage));
    // The project's only route was opened without a question, so no name dialog is needed here.
    // The test goes no further if another file is open.
    ASSERT_EQ(editor->CurrentRouteFile(), dir.filePath("proj/routes/a.evt"));
    kestrin::CScriptBaseItem* list = editor->Document()->GetFirstChild();
    ASSERT_TRUE(list);
    // One changed attribute is enough to make the route count as changed. It stands in the first
    // line of the file, where the saved text is easy to check.
    list->SetAttribute("name", "edited");
    boxes.Push(IDYES);
    // The first close is refused even though the answer was Yes, since the saving has only begun.
    // The window closes itself later, without a second call.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, kestrin::test::Patience));
    QFile f(dir.filePath("proj/routes/a.evt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read only after the window has gone, so the save has to be complete before the close.
    EXPECT_TRUE(f.readAll().startsWith("<eventlist name=edited>"));
    EXPECT_FALSE(QFile::exists(dir.filePath("proj/routes/a.~evt")));
}

TEST_F(MainFormTest, AnExceptionInAHandlerIsReportedAndDispatchGoesOn)
{
    Start();
    // A handler subscribed after the window still hears the message.
    int seen = 0;
    // Subscribed after the window's handlers, so it hears a message only if the dispatch goes on
    // past the one that failed.
    struct After {
        int* seen;
        void Handle(CVorelMessage*) { ++*seen; }
    } after{&seen};
    data->AddMessageHandler(TVorelMessageEvent(&after, &After::Handle));
    // One answer for each of the two exceptions raised below.
    boxes.Push(IDOK);
    boxes.Push(IDOK);
    form->SetFirmwarePropsReader([](const QString&, const FIND_DATA&, FIRMWARE_INFO&) -> bool { throw std::runtime_error("boom"); });
    // A texts change refreshes the list, whose reader throws.
    form->DirectoryName->setText(dir.path());
    // The reader is called for files found in the folder, so there has to be at least one for it
    // to throw.
    QFile(dir.filePath("a.hex")).open(QIODevice::WriteOnly);
    data->RaiseEvent(EV_TEXTS_CHANGED, 0, false);
    EXPECT_EQ(seen, 1);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_TRUE(boxes.boxes.back().text.contains("boom")) << boxes.boxes.back().text.toStdString();
    // An int is not a std::exception and has no message, so the box can only say that the event
    // was not processed.
    form->SetFirmwarePropsReader([](const QString&, const FIND_DATA&, FIRMWARE_INFO&) -> bool { throw 5; });
    data->RaiseEvent(EV_TEXTS_CHANGED, 0, false);
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(boxes.boxes.back().text.contains("not processed")) << boxes.boxes.back().text.toStdString();
    // The handler is a local object while data lives until TearDown, so it has to be unsubscribed
    // before the test returns.
    data->RemoveMessageHandler(TVorelMessageEvent(&after, &After::Handle));
}

TEST(MainFormHelpers, FirmwareDateAndIntegerTexts)
{
    // The number holds year, month and day as decimal digits: 20240315 is split into 2024, 03 and
    // 15.
    EXPECT_EQ(FormatFirmwareDate(20240315), "15.03.2024");
    // Day 99 has to give the same first three characters, "31.", as day 31, so a day that is too
    // large is held at 31. The month 13 lies outside the compared part.
    EXPECT_EQ(FormatFirmwareDate(20241399).left(3), FormatFirmwareDate(20241231).left(3));
    QString out;
    // The text is returned and also written to the argument, and both have to agree.
    EXPECT_EQ(IntToStrWrapper(-5, out), "-5");
    EXPECT_EQ(out, "-5");
}

TEST(MainFormSim, StartAgainstTheSimulatorShowsTheNavigator)
{
    EnsureApp();
    QTemporaryDir dir;
    test::SimProcess sim;
    // The simulator starts before the settings are written, because the name of its port is known
    // only once it runs.
    ASSERT_TRUE(sim.start({"--baud", "115200"})) << sim.lastError().toStdString();
    {
        IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteBool("MAIN_PARAMS", "AutoPort", false);
        ini.WriteString("MAIN_PARAMS", "ComPort", sim.ptyPath());
        test::KeepProgramFilesIn(dir.path(), ini);
    }
    CScriptedResponder boxes;
    ScopedResponder useBoxes(boxes);
    {
        // The inner block destroys the program while the simulator, the folder and the responder
        // still exist, and before the pool is cleared. The path given as the program's name lies
        // beside the kestrin.ini written above.
        TProgramWindowsOwner program(QStringList{dir.filePath("kestrin")});
        TMainForm* form = program.Windows().MainForm;
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.Windows().Data->Port().isOpen(); }, kestrin::test::Patience));
        // The simulated device is announced only after the port is open, so the program finds it
        // on a live link.
        ASSERT_TRUE(sim.ok("hello nav")) << sim.lastError().toStdString();
        // The baud search walks down from the top rate: slow on a loaded machine.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->ComConnectStatus->ImageIndex() == 4; }, kestrin::test::Patience));
        const QString pane = form->ComConnectStatus->text();
        // Image 4 alone does not prove that a navigator answered, since event 53 shows it with NO
        // DEVICE too. The text after the port name therefore has to name something else.
        EXPECT_TRUE(pane.contains(": ") && !pane.endsWith("NO DEVICE")) << pane.toStdString();
        EXPECT_EQ(form->DBConnectionStatus->text(), "DB not in use");
        form->close();
    }
    CVorelChannelPool::Global().Clear();
}

} // namespace
