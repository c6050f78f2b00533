// Status bar panes, the COM port and database commands, texts, views and layout.
#include "mainwindow/ui/MainF.h"
#include "library/ui/BoundDialog.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/ControlHelpers.h"
#include "library/ui/LanguageMenu.h"
#include "library/ui/TextControls.h"
#include "link/DataM.h"
#include "link/ui/ProgramSettingsForm.h"
#include "mainwindow/ui/CreateNewFirmwarePackage.h"
#include "mainwindow/ui/PlaceholderWindows.h"
#include "mainwindow/ui/AboutBoxF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/FindInLogF.h"
#include "monitoring/ui/LogsF.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <tuple>

#include <QScopedValueRollback>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QToolButton>

using namespace kestrin;

namespace {
const QString kDbSection = QStringLiteral("DB_CONNECTION");
const QString kSection = QStringLiteral("MainForm");

// A null pointer and a window that is no QDialog both make qobject_cast return null, so a command
// whose window was not created does nothing.
void ExecIfDialog(QWidget* window)
{
    if (auto* dialog = qobject_cast<QDialog*>(window))
        kestrin::ExecBound(*dialog);
}
} // namespace

// With no value stored the answer is true, so a fresh settings file starts in folder mode. The
// setting is read at each call and kept nowhere else, so a change made in the settings takes
// effect at the next question.
bool TMainForm::DontUseDB() const
{
    return m_data.Settings()->ReadBool(kDbSection, QStringLiteral("DontUseDB"), true);
}

bool TMainForm::IsDatabaseOpen() const
{
    return m_data.IsDatabaseConnected();
}

// ---- port ----

void TMainForm::OpenPortOnRequest()
{
    // The started state goes up before Connect because AutoComConnectTimer returns while it
    // stands, so the timer does not open the port over a user's request. Here the state is moved
    // on only for a failed connect.
    m_data.SetOperationState(OP_OPEN_COM, OP_ACTION_START);
    // A request to open lifts the hold that DisconnectComItemClick put on automatic connecting.
    m_bComClosedByUser = false;
    if (!m_data.Connect(0, 1))
        m_data.SetOperationState(OP_OPEN_COM, OP_ACTION_FAILED);
}

void TMainForm::ComConnectStatusDblClick()
{
    if (m_data.Port().isOpen())
        m_data.ShowErrorStatistics();
    else
        OpenPortOnRequest();
}

void TMainForm::ConnectComItemClick()
{
    if (m_data.Port().isOpen()) {
        // An open line is given up only on a Yes; any other answer leaves it as it was. With the
        // port closed there is no question and the open is tried at once.
        if (Texts.MessageBox(31, 3, 0x124) != IDYES)
            return;
        m_data.Disconnect(false);
    }
    OpenPortOnRequest();
}

void TMainForm::DisconnectComItemClick()
{
    // The flag is set before the port closes, so a timer tick that comes during or after
    // Disconnect already sees that the user wanted it closed and does not reopen it. It holds
    // until OpenPortOnRequest clears it.
    m_bComClosedByUser = true;
    m_data.Disconnect(false);
}

// Unlike ConnectComItemClick this asks nothing: the command itself already says that the open line
// is to be dropped.
void TMainForm::ReconnectComItemClick()
{
    m_data.Disconnect(false);
    OpenPortOnRequest();
}

void TMainForm::ComParamsItemClick()
{
    if (!m_windows || !m_windows->ProgramSettingsForm)
        return;
    kestrin::ExecBound(*m_windows->ProgramSettingsForm);
    // The question is put after the dialog has closed, and the line is set up again only when its
    // settings differ. This connect bypasses OpenPortOnRequest, so neither the operation state nor
    // m_bComClosedByUser changes.
    if (m_windows->ProgramSettingsForm->PortSettingsChanged())
        m_data.Connect(0, 1);
}

void TMainForm::StatisticsComItemClick()
{
    m_data.ShowErrorStatistics();
}

void TMainForm::AutoComConnectTimer()
{
    // A tick tries to connect only when nothing speaks against it: the user did not close the
    // port, it is not open yet, the setting allows it and no request to open is under way. A
    // failed try is simply repeated by a later tick.
    if (m_bComClosedByUser || m_data.Port().isOpen())
        return;
    // A missing value counts as allowed. It is read at every tick that gets this far, so switching
    // it off works without a restart.
    if (!m_data.Settings()->ReadBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoComConnect"), true))
        return;
    if (m_data.GetOperationState(OP_OPEN_COM) == OP_ACTION_START)
        return;
    m_data.Connect(0, 1);
}

void TMainForm::ComPortMenuPopup()
{
    // An open port offers disconnect and reconnect, a closed one offers connect. Item's result is
    // used unchecked, so these names must stay those of existing actions.
    const bool open = m_data.Port().isOpen();
    Item("DisconnectComItem")->setVisible(open);
    Item("ReconnectComItem")->setVisible(open);
    Item("ConnectComItem")->setVisible(!open);
}

void TMainForm::COMPortGroupClick()
{
    // The same rule as in ComPortMenuPopup for the second set of actions, whose names end in 2; a
    // change to one belongs in the other too.
    const bool open = m_data.Port().isOpen();
    Item("DisconnectComItem2")->setVisible(open);
    Item("ReconnectComItem2")->setVisible(open);
    Item("ConnectComItem2")->setVisible(!open);
}

// ---- database ----

void TMainForm::DBTuneItemClick(QObject* sender)
{
    // The navigator type is noted before the connection and the tabs are touched, so the same page
    // can be selected again afterwards.
    const int tag = CurrentNavigatorIndex();
    // ConnectDBItemClick and ReconnectDBItemClick call with a null sender, which makes the second
    // argument true; a call that names a sender passes false.
    m_data.ConnectDatabase(false, sender == nullptr, this);
    ApplyDatabaseUsage();
    {
        const StackAssist<bool> guard(&m_bUpdating, true);
        // Page 0 is the fallback: it stays selected if SelectNavigatorTag selects nothing. The
        // block ends before the refresh, so m_bUpdating covers just the moves of the selection.
        NavigatorTab->setCurrentIndex(0);
        SelectNavigatorTag(tag);
    }
    RefreshFirmwareList();
}

void TMainForm::ConnectDBItemClick()
{
    if (IsDatabaseOpen()) {
        if (Texts.MessageBox(32, 3, 0x124) != IDYES)
            return;
        // The old connection is closed first, and DBTuneItemClick then connects, restores the page
        // and fills the list again.
        m_data.CloseDatabase();
    }
    DBTuneItemClick(nullptr);
}

void TMainForm::DisconnectDBItemClick()
{
    m_data.CloseDatabase();
}

void TMainForm::ReconnectDBItemClick()
{
    m_data.CloseDatabase();
    DBTuneItemClick(nullptr);
}

void TMainForm::DatabaseMenuPopup()
{
    // With the database switched off all three items are hidden. Switched on, an open database
    // shows disconnect and reconnect, and a closed one shows connect alone.
    const bool use = !DontUseDB();
    const bool open = IsDatabaseOpen();
    Item("DisconnectDBItem")->setVisible(use && open);
    Item("ReconnectDBItem")->setVisible(use && open);
    Item("ConnectDBItem")->setVisible(use && !open);
}

void TMainForm::DBGroupClick()
{
    const bool use = !DontUseDB();
    const bool open = IsDatabaseOpen();
    Item("DisconnectDBItem2")->setVisible(use && open);
    Item("ReconnectDBItem2")->setVisible(use && open);
    Item("ConnectDBItem2")->setVisible(use && !open);
}

// ---- other commands ----

void TMainForm::ResetNavigatorItemClick()
{
    // Both kinds of tests are ended before the reset goes to the navigator, in the same order as
    // before programming.
    CancelSelfTest();
    StopBenchTests();
    {
        // The reset waits for no question: what its session's end tells comes after it.
        const QScopedValueRollback command(m_bLineCommand, true);
        m_data.SendResetCommand(0);
    }
    // This runs after the block has put m_bLineCommand back to its former value; called inside the
    // block it would still find the flag raised.
    QueueTelling();
}

void TMainForm::ResourcesFilesItemClick()
{
    if (m_windows)
        ExecIfDialog(m_windows->ResourceCommanderForm);
}

void TMainForm::ExitItemClick()
{
    close();
}

void TMainForm::StatusesListItemClick()
{
    if (m_windows)
        ExecIfDialog(m_windows->StatusListForm);
}

void TMainForm::AboutItemClick()
{
    if (m_windows)
        ExecIfDialog(m_windows->AboutBox);
}

// ---- texts ----

void TMainForm::ApplyHostedPageTexts()
{
    // A lent page keeps the caption its window gives it, which its window
    // can no longer set once the page sits here.
    if (!m_windows)
        return;
    // The page is looked up by its pointer because its position depends on which pages were added
    // before it.
    if (m_windows->ComPortMessagesLogForm)
        FuncPages->setTabText(FuncPages->indexOf(m_windows->ComPortMessagesLogForm->MessagesLogPage), Texts.Text(818));
    if (m_windows->ExtraPagesForm)
        FuncPages->setTabText(FuncPages->indexOf(m_windows->ExtraPagesForm->Page), Texts.Text(842));
}

void TMainForm::ApplyTexts()
{
    // The parameters page has three captions: 140 in normal use, 142 when the parameters tree is
    // edited and 143 when the configuration tree is edited.
    const bool editing = m_data.EditParamsTree;
    FuncPages->setTabText(FuncPages->indexOf(ProgrammingPage), Texts.Text(109));
    FuncPages->setTabText(FuncPages->indexOf(NewParametersPage),
                          editing ? Texts.Text(m_data.EditConfTree ? 143 : 142) : Texts.Text(140));
    FuncPages->setTabText(FuncPages->indexOf(TestingPage), Texts.Text(179));
    FuncPages->setTabText(FuncPages->indexOf(LogsPage), Texts.Text(278));
    FuncPages->setTabText(FuncPages->indexOf(ConfigurationPage), Texts.Text(141));
    ApplyHostedPageTexts();
    UpdateCaption();

    DBConnectionStatus->setToolTip(Texts.Text(63));
    ComConnectStatus->setToolTip(Texts.Text(64));
    ScanDirectoryStatus->setToolTip(Texts.Text(65));
    LastManualOperationStatus->setToolTip(Texts.Text(66));
    // Only the two states without a connection get their text here: 57 for a database not in use,
    // 58 for one in use but closed. With an open database the pane keeps the text it has.
    if (DontUseDB())
        DBConnectionStatus->setText(Texts.Text(57));
    else if (!IsDatabaseOpen())
        DBConnectionStatus->setText(Texts.Text(58));
    ComConnectStatus->setText(m_data.Port().isOpen() ? DeviceStateText() : Texts.Text(62));
    LastManualOperationStatus->setText(ManualOperationText(m_data.LastOperation));

    struct Caption {
        const char* name;
        short text;
    };
    // Each entry ties an action's name to a text number. Menu twins such as ConnectDBItem and
    // ConnectDBItem2 are listed separately with the same number, so a new twin needs a line of its
    // own.
    static const Caption items[] = {
        {"ResetNavigatorItem", 68}, {"LoadResourcesItem", 69}, {"ResourcesFilesItem", 70}, {"GetConfigTreeItem", 72},
        {"CreatePacketItem", 73}, {"PackParamsTreeItem", 74}, {"PackConfigTreeItem", 75}, {"ExitItem", 76},
        {"NavigatorLogsAndConsoleItem", 82}, {"StandLogsAndConsoleItem", 83}, {"VorelMessagesLogItem", 79},
        {"DebugInformationItem", 842}, {"ShowStatusBarItem", 80}, {"ConnectDBItem2", 86}, {"DisconnectDBItem2", 87},
        {"ReconnectDBItem2", 88}, {"TuneDBItem2", 89}, {"DeleteAllItem", 90}, {"ConnectComItem2", 92},
        {"DisconnectComItem2", 93}, {"ReconnectComItem2", 94}, {"TuneComItem2", 95}, {"StatisticsComItem2", 96},
        {"ProgrammingLogItem", 98}, {"MessagesLogItem", 99}, {"ParametersSendItem", 100}, {"DBTuneItem", 103},
        {"ComParamsItem", 104}, {"StatusesListItem", 105}, {"LogsAndConsoleItem", 106}, {"AutoinformerTunesItem", 107},
        {"AboutItem", 108}, {"ConnectDBItem", 86}, {"DisconnectDBItem", 87}, {"ReconnectDBItem", 88}, {"TuneDBItem", 89},
        {"ConnectComItem", 92}, {"DisconnectComItem", 93}, {"ReconnectComItem", 94}, {"TuneComItem", 95},
        {"StatisticsComItem", 96}, {"RewriteFileItem", 148}, {"ConfRewriteFileItem", 148}, {"SaveAsItem", 149},
        {"ConfSaveAsItem", 149}, {"AddParameterBeforeItem", 167}, {"AddParameterAfterItem", 168},
        {"AddSubParameterItem", 169}, {"DeleteParameterItem", 170}, {"AddAllUnusedIDsItem", 171},
        {"AddAllUnusedCIDsItem", 172}, {"CollapseAllSubItem", 173}, {"ExpandAllSubItem", 174}, {"STMLocalTreeItem", 175},
        {"STMDeviceTreeItem", 176}, {"STMAutoLoadTreeItem", 177}, {"STMLoadTreeNowItem", 178}, {"RunSDRAMTestItem", 192},
        {"RunSelfTestItem", 193}, {"RunBenchTestsItem", 194}, {"PrintByDefaultsItem", 195}, {"ShowPrintDialogItem", 196},
        {"TunePrinterItem", 197}, {"LOFindTextItem", 279}, {"LOToLeftItem", 280}, {"LOToRightItem", 281},
        {"LOToTopItem", 282}, {"LOToBottomItem", 283}, {"PAddCurrent", 857}, {"PAddFile", 858},
        {"PReplaceCurrent", 859}, {"PReplaceFile", 860}, {"PDeleteParams", 861},
    };
    // A name without an action is skipped, so the table may list more than the window has. The
    // items set by name outside this loop have no such check.
    for (const Caption& c : items)
        if (QAction* a = Item(c.name))
            a->setText(Texts.Text(c.text));
    // This item is kept out of the table because its text depends on the mode: 72 while the
    // configuration tree is edited, otherwise 71.
    Item("GetParamsTreeItem")->setText(Texts.Text(m_data.EditConfTree ? 72 : 71));
    const std::pair<QMenu*, short> groups[] = {{FileGroup, 67},     {ViewGroup, 77},     {DBGroup, 85},
                                               {COMPortGroup, 91},  {LogsGroup, 97},     {SettingsGroup, 102},
                                               {ShowLogsAndConsoleItem, 78}, {LanguageGroup, 81}};
    for (const auto& [menu, text] : groups)
        menu->setTitle(Texts.Text(text));

    // Programming page.
    m_pszColumnCaptions = {Texts.Text(111), Texts.Text(112), Texts.Text(113)};
    // The plain captions stay in m_pszColumnCaptions and the sort mark is added on the way to the
    // header, so a later change of order can build the header anew without stripping an old mark.
    // Caption 0 belongs to column 1, as column 0 holds the parameters mark.
    for (int c = 0; c < 3; ++c)
        ListTbl->horizontalHeaderItem(c + 1)->setText(ListCaptionWithMark(c + 1, m_pszColumnCaptions[size_t(c)]));
    // Without the database column 3 holds a file's packed details in place of a status, so its
    // caption is replaced after the loop has set the usual one.
    if (DontUseDB())
        ListTbl->horizontalHeaderItem(3)->setText(Texts.Text(114));
    PropTypeTab->setTabText(0, Texts.Text(131));
    PropTypeTab->setTabText(1, Texts.Text(132));
    DyrectoryNameCaption->setText(Texts.Text(133));
    FileMaskCaption->setText(Texts.Text(134));
    // A tab carries its navigator type as data, and the name is looked up from that type, not from
    // the tab's position.
    for (int i = NavigatorTab->count() - 1; i >= 0; --i)
        NavigatorTab->setTabText(i, m_data.GetDeviceTypeName(NavigatorTab->tabData(i).toInt()));
    const std::pair<QPushButton*, short> buttons[] = {
        {ReadDirBtn, 135}, {ChangePropsBtn, 136}, {DeleteBtn, 137}, {ProgramBtn, 138}, {LoadResourcesBtn, 139}};
    // Widths are compared after the new captions are set, then every button gets the widest plus
    // 24 and the panel 16 more. With a widest button of 100 the buttons become 124 wide and the
    // panel 140.
    int widest = 0;
    for (const auto& [button, text] : buttons) {
        SetButtonCaption(button, 1, text);
        widest = std::max(widest, button->width());
    }
    for (const auto& b : buttons)
        b.first->setFixedWidth(widest + 24);
    ButtonsPanel->setFixedWidth(widest + 24 + 16);

    UpdateTreeSourceInfo();

    const std::pair<QPushButton*, short> treeButtons[] = {
        {NavigatorReadBtn, 144}, {NavigatorSaveBtn, 145}, {ParamsFileReadBtn, 146}, {ParamsFileWriteBtn, 147},
        {ConfNavigatorReadBtn, 144}, {ConfNavigatorSaveBtn, 145}, {ConfFileReadBtn, 146}, {ConfFileWriteBtn, 147}};
    for (const auto& [button, text] : treeButtons)
        SetButtonCaption(button, 0, text);
    for (QPushButton* button : {ParamsFileWriteExBtn, ConfFileWriteExBtn})
        SetButtonCaption(button, 0, 149);
    SetButtonCaption(LoadNamesBtn, 0, 164);
    ParamSetNameCaption->setText(Texts.Text(165));
    // Without a parameter set the version is shown as 0.
    ParamSetFileVersion->setText(Texts.Format(166, ParametersSet ? ParametersSet->FileVersion : 0));

    SelfTestGroup->setTitle(Texts.Text(180));
    TestByBenchGroup->setTitle(Texts.Text(181));
    // isVisibleTo asks whether the group would show if its page did, so the answer is right even
    // while another page is in front.
    ApplyTestingTexts(TestByBenchGroup->isVisibleTo(TestingPage));
    SelfTestViewTabs->setTabText(0, Texts.Text(182));
    SelfTestViewTabs->setTabText(1, Texts.Text(183));
    const std::pair<QTableWidget*, std::vector<std::pair<int, short>>> headers[] = {
        {SelfTestResults, {{1, 208}, {2, 209}}}, {TestByBenchResults, {{1, 214}, {2, 215}, {3, 216}}}};
    // Row 0 is the grids' header row (their own header is hidden).
    for (const auto& [grid, cells] : headers)
        for (const auto& [column, text] : cells) {
            // The header and the cell each need an item of their own, because the table owns what
            // it is given and deletes the item it replaces. That also lets this run again at each
            // change of language.
            grid->setHorizontalHeaderItem(column, new QTableWidgetItem(Texts.Text(text)));
            if (grid->rowCount() > 0)
                grid->setItem(0, column, new QTableWidgetItem(Texts.Text(text)));
        }

    if (m_windows)
        if (auto* dialog = qobject_cast<TCreateNewFirmwarePackageF*>(m_windows->CreateNewFirmwarePackageF))
            dialog->ApplyTexts();
    // The two size adjustments come last, since the heights they work out can depend on the
    // captions just set.
    TestingToolsPanelResize();
    TestModeSelectorPanelResize();
}

void TMainForm::ApplyTestingTexts(bool benchShown)
{
    SetButtonCaption(TestUpdateBtn, 0, 184);
    // The button and its menu item follow what is in view: 185 and 190 with the bench tests shown,
    // 186 and 191 otherwise. Whoever switches the view must call this again.
    SetButtonCaption(RunAllTestsBtn, 0, benchShown ? 185 : 186);
    SetButtonCaption(SaveSelfTestResultsBtn, 0, 187);
    SetButtonCaption(PrintTestResultsBtn, 0, 188);
    // The print button itself stays hidden: its drop-down is the one way to print.
    PrintTestResultsExBtn->setText(Texts.Text(188));
    SetButtonCaption(CancelAllTestsBtn, 0, 189);
    Item("RunAllTestsItem")->setText(Texts.Text(benchShown ? 190 : 191));
}

void TMainForm::UpdateTreeSourceInfo()
{
    const std::tuple<CNavigatorParameters*, QLabel*, QLabel*> sets[] = {
        {ParametersSet, ParamsInfoROIcon, ParamsInfoROLabel}, {ConfigurationSet, ConfInfoROIcon, ConfInfoROLabel}};
    for (const auto& [set, icon, label] : sets) {
        // A set that does not exist is shown like one not read from the device, with an empty name
        // and version 0, so the labels can be filled before the sets are created.
        const bool fromDevice = set && set->LoadedFromDevice();
        icon->setProperty("imageIndex", fromDevice ? 1 : 0);
        icon->setToolTip(Texts.Text(fromDevice ? 151 : 150));
        QString version;
        label->setText((set ? set->DescriptionName : QString()) + QStringLiteral(", ") + Texts.Text(152) +
                       QStringLiteral(" ") + IntToStrWrapper(set ? set->FileVersion : 0, version));
    }
}

// ---- views ----

void TMainForm::SaveLogPanelSizes()
{
    IniFile* ini = m_data.Settings();
    // With the navigator panel hidden the bench panel fills the splitter, and its width says
    // nothing about how the user divided the two. The width is therefore stored only when both are
    // shown.
    const bool fills = !NavLogConPanel->isVisibleTo(LogsPage);
    if (BenchLogConPanel->isVisibleTo(LogsPage) && !fills)
        ini->WriteInteger(kSection, QStringLiteral("BenchLogConPanelWidth"), BenchLogConPanel->width());
    // A hidden panel's height is not stored, so the value from when it was last shown stays.
    // isVisibleTo makes this work while another page is in front.
    if (NavLogConPanel->isVisibleTo(LogsPage))
        ini->WriteInteger(kSection, QStringLiteral("ConsolePanelHeight"), ConsolePanel->height());
    if (BenchLogConPanel->isVisibleTo(LogsPage))
        ini->WriteInteger(kSection, QStringLiteral("BenchConsolePanelHeight"), BenchConsolePanel->height());
    ini->UpdateFile();
}

void TMainForm::ShowLogsAndConsoleItemClick(QObject* sender)
{
    const bool nav = Item("NavigatorLogsAndConsoleItem")->isChecked();
    const bool bench = Item("StandLogsAndConsoleItem")->isChecked();
    // The sizes are taken before the panels are shown or hidden below; afterwards they would
    // describe the new layout.
    SaveLogPanelSizes();
    const int logsIndex = FuncPages->indexOf(LogsPage);
    if (sender) {
        // When both logs go while their page is in front, the page before it is selected first.
        // The limit of 0 keeps the index valid if the logs page is the first one. A null sender
        // skips this whole part and leaves the pages alone.
        if (!nav && !bench && FuncPages->currentWidget() == LogsPage)
            FuncPages->setCurrentIndex(std::max(0, logsIndex - 1));
        FuncPages->setTabVisible(logsIndex, nav || bench);
        if (nav || bench)
            FuncPages->setCurrentIndex(logsIndex);
    }
    NavLogConPanel->setVisible(nav);
    if (m_windows && m_windows->LogsFormN)
        m_windows->LogsFormN->LogsPool->setVisible(nav);
    if (m_windows && m_windows->LogsFormB)
        m_windows->LogsFormB->LogsPool->setVisible(bench);
    BenchLogConPanel->setVisible(bench);
    if (nav && bench) {
        // A page not laid out yet has a splitter of no width of its own: the
        // pages' width is what it gets. Each pane keeps room for its log and
        // its command line, whatever width was saved.
        const int total = NavigatorBenchSplitter->isVisible() ? NavigatorBenchSplitter->width() : FuncPages->width();
        // The lower limit must not exceed the upper one for std::clamp. A total of 1000 gives 300
        // to 700, so a saved 409 stays and the navigator gets 591; a total of 500 gives 250 for
        // both limits, and the two share it evenly.
        const int least = std::min(300, total / 2);
        const int width = std::clamp(
            m_data.Settings()->ReadInteger(kSection, QStringLiteral("BenchLogConPanelWidth"), 409), least, total - least);
        NavigatorBenchSplitter->setSizes({total - width, width});
    } else if (bench && NavLogConPanel->isVisibleTo(LogsPage)) {
        m_data.Settings()->WriteInteger(kSection, QStringLiteral("BenchLogConPanelWidth"), BenchLogConPanel->width());
    }
}

// A checked item shows its page and selects it; unchecked, the page leaves
// the view (the previous page is selected when it was the active one).
void TMainForm::ShowPageByItem(QWidget* page, bool checked)
{
    const int index = FuncPages->indexOf(page);
    // indexOf gives -1 for a page that is not hosted here, and nothing is done then.
    if (index < 0)
        return;
    // The selection moves off the page before its tab is hidden: page 3 gives way to page 2, while
    // page 0 stays at 0.
    if (!checked && FuncPages->currentIndex() == index)
        FuncPages->setCurrentIndex(std::max(0, index - 1));
    FuncPages->setTabVisible(index, checked);
    if (checked)
        FuncPages->setCurrentIndex(index);
}

void TMainForm::VorelMessagesLogItemClick()
{
    if (m_windows && m_windows->ComPortMessagesLogForm)
        ShowPageByItem(m_windows->ComPortMessagesLogForm->MessagesLogPage, Item("VorelMessagesLogItem")->isChecked());
}

void TMainForm::DebugInformationItemClick()
{
    if (!m_windows || !m_windows->ExtraPagesForm)
        return;
    const bool checked = Item("DebugInformationItem")->isChecked();
    ShowPageByItem(m_windows->ExtraPagesForm->Page, checked);
    m_windows->ExtraPagesForm->SetScreensShowed(checked);
}

void TMainForm::ShowStatusBarItemClick()
{
    statusBar()->setVisible(Item("ShowStatusBarItem")->isChecked());
}

void TMainForm::LOFindTextItemClick(QAction* item)
{
    // The action carries the log to search as a QObject pointer in its data. Missing data or an
    // object that is no widget gives null, and the search keeps its former target.
    auto* target = qobject_cast<QWidget*>(item->data().value<QObject*>());
    if (m_windows && m_windows->FindInLogForm && target)
        m_windows->FindInLogForm->SetTarget(target);
}

bool TMainForm::FuncPagesChanging(int newIndex)
{
    // A false result asks the caller to keep the present page. Leaving a tree page passes null as
    // the next item, so the tree can hold back an unfinished edit; entering one passes its current
    // item. A negative newIndex checks the leaving alone.
    QWidget* active = FuncPages->currentWidget();
    if (active == NewParametersPage && !ParametersTreeChanging(ParametersTree, nullptr))
        return false;
    if (active == ConfigurationPage && !ParametersTreeChanging(ConfTree, nullptr))
        return false;
    if (newIndex >= 0) {
        if (newIndex == FuncPages->indexOf(NewParametersPage))
            return ParametersTreeChanging(ParametersTree, ParametersTree->currentItem());
        if (newIndex == FuncPages->indexOf(ConfigurationPage))
            return ParametersTreeChanging(ConfTree, ConfTree->currentItem());
    }
    return true;
}

void TMainForm::FuncPagesChange()
{
    UpdateCaption();
    ScriptsPageChange();
}

void TMainForm::TestingToolsPanelResize()
{
    PrintTestResultsBtn->hide();
    // The top margin of the first button is taken off twice, for above and below. A panel 40 high
    // with the button at 5 gives 30; a panel of 8 would give -2, and the limit makes it 1.
    const int height = std::max(1, TestingToolsPanel->height() - 2 * TestUpdateBtn->y());
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{TestUpdateBtn, RunAllTestsBtn, RunAllTestsExBtn,
                                                                      SaveSelfTestResultsBtn, PrintTestResultsBtn,
                                                                      PrintTestResultsExBtn, CancelAllTestsBtn})
        b->setFixedHeight(height);
}

void TMainForm::TestModeSelectorPanelResize()
{
    TestModeSelectorPanel->setFixedHeight(std::max(SelfTestViewTabs->sizeHint().height(), TestStateMoving->sizeHint().height()));
}

void TMainForm::ListPanelResize()
{
    m_data.StretchLastColumn(ListTbl, 1);
}
