#pragma once
// The workbench's main window: its pages, status panes, menus and timers; the
// first show, the start step 50 ms later, the close query and the close; the
// caption with its per-page parts; the handler of the data module's events.

#include "library/BoxBond.h"
#include "library/Buffers.h"
#include "link/MainWindowServices.h"
#include "loading/FirmwareProps.h"
#include "mainwindow/ui/ParamTreeDelegate.h"

#include <QStringList>
#include <QLabel>
#include <QPersistentModelIndex>
#include <QMenu>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CPropertyPanel;
class CImageAnimation;
class CVorelMessage;
class QAction;
class QListWidget;
class QComboBox;
class QDialog;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QSplitter;
class QTabBar;
class QTableWidget;
class QTextEdit;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TData;
class TNavigatorSession;
class CNavigatorParameters;
struct TProgramWindows;
class CNavigatorParameters;
class CParamTreeDelegate;
struct NODE_LOOK;

namespace kestrin {
class CLabelStatus;
class TLanguageMenu;
} // namespace kestrin

// One caption part: shown after the page's caption while that page is active.
struct PAGE_DESCR {
    intptr_t key = 0; // the page's identity
    QString text;
};
int ComparePageDescr(const void* key, const PAGE_DESCR* item);

// A status-bar pane with an image index and a caption.
// One module of the navigator that its self test names.
struct DEVICE_EXISTING {
    uint32_t id = 0;
    uint8_t exists = 0;
};

// A system-information item (type 16) as read at its fixed places.
struct SYSTEM_INFO_ITEM {
    bool valid = false; // shorter than 64 bytes: no status, passed over
    uint32_t id = 0;
    QString name;
    QString text;
    uint32_t status = 0;
};
SYSTEM_INFO_ITEM ReadSystemInfoItem(const QByteArray& bytes);

class CStatusPane : public QLabel {
    Q_OBJECT
public:
    explicit CStatusPane(const QString& name, QWidget* parent = nullptr);
    void SetImageIndex(int index);
    int ImageIndex() const { return m_image; }
    // The list the image index picks from (not owned; none: text only).
    void SetImages(const QVector<QPixmap>* images);
    // The image drawn before the text; null without one.
    QPixmap ShownImage() const;
    // The pane's popup menu, shown on a right click (not owned).
    void SetPopupMenu(QMenu* menu) { m_popup = menu; }
    QMenu* PopupMenu() const { return m_popup; }
    // The text as the pane draws it: cut with an ellipsis to its width.
    QString ShownText() const;
    // What the pane's tool tip shows: the whole text when it is cut, then the hint.
    QString ToolTipText() const;
    QSize minimumSizeHint() const override;

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int m_image = 0;
    const QVector<QPixmap>* m_images = nullptr;
    QPointer<QMenu> m_popup;
};

// "yyyymmdd" as "dd.mm.yyyy", each part clamped into its range.
QString FormatFirmwareDate(uint32_t date);
QString IntToStrWrapper(int value, QString& out);

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // windows: the program's other windows (null: none, as in tests of the frame alone).
    explicit TMainForm(TData& data, TProgramWindows* windows = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- frame ----
    void SetCaptionPart(intptr_t key, const QString& text);
    void UpdateCaption();
    void OnDataEvent(CVorelMessage* message);
    bool NavigatorAbsent(bool quiet);
    QString DeviceStateText() const;
    void FormShow();
    void AfterStartTimer();
    bool FormCloseQuery();
    void FormClose();
    void FormResize();

    // ---- status bar, port and database commands ----
    void ComConnectStatusDblClick();
    void ComPortMenuPopup();
    void COMPortGroupClick();
    void ConnectComItemClick();
    void DisconnectComItemClick();
    void ReconnectComItemClick();
    void ComParamsItemClick();
    void StatisticsComItemClick();
    void AutoComConnectTimer();
    void DBGroupClick();
    void DatabaseMenuPopup();
    void ConnectDBItemClick();
    void DisconnectDBItemClick();
    void ReconnectDBItemClick();
    void DBTuneItemClick(QObject* sender);
    void ResetNavigatorItemClick();
    void ResourcesFilesItemClick();
    void ExitItemClick();
    void StatusesListItemClick();
    void AboutItemClick();

    // ---- texts, views, layout ----
    void ApplyTexts();
    // The tabs of the pages other windows lend to FuncPages.
    void ApplyHostedPageTexts();
    void ApplyTestingTexts(bool benchShown);
    void UpdateTreeSourceInfo();
    void SaveLogPanelSizes();
    void ShowLogsAndConsoleItemClick(QObject* sender);
    void VorelMessagesLogItemClick();
    void DebugInformationItemClick();
    void ShowStatusBarItemClick();
    bool FuncPagesChanging(int newIndex);
    void FuncPagesChange();
    void TestingToolsPanelResize();
    void TestModeSelectorPanelResize();
    void ListPanelResize();
    void LOFindTextItemClick(QAction* item);

    // ---- neighbours' parts (their Parts fill these in) ----
    void ClearSelfTestResults(bool keepModules);
    // records: module presence records of 6 bytes, count of them.
    void SetupBenchRows(bool bench = false, const QByteArray& records = {}, int count = 0);
    void StopSelfTest();
    void StopBenchTests();
    void ShowTotalResult();
    void RebuildTreeView();
    // Loads one set's tree (null: both from the local file) with no editor
    // or panel left on the nodes the load removes; the selection is kept.
    // Every load of a bound set goes this way, also those the set starts.
    // errorText as CNavigatorParameters::LoadTree; false: a load failed.
    bool ReloadTreeView(CNavigatorParameters* only, bool fromDevice, QString* errorText = nullptr);
    // The trees' and the property panel's texts in the current language.
    void ApplyTreeTexts();
    // The ID of the parameter of the tree's selected node or of its nearest
    // ancestor that has one; -1 when there is none.
    int64_t SelectedParameterId(QTreeWidget* tree) const;
    void UnbindParameterSets();
    bool ParametersTreeChanging(QTreeWidget* tree, QTreeWidgetItem* node);
    bool EditorDiffersFromNode(QTreeWidgetItem* node);
    void ApplyEditorToNode(QTreeWidgetItem* node);
    void OnSelfTestMessage(CVorelMessage* message);
    void OnBenchTestMessage(CVorelMessage* message);

    // value mode of the trees
    QPointer<QWidget> m_pValueEditor;
    // The node the editor was made for (invalid once that node is gone).
    QPersistentModelIndex m_valueEditorNode;
    QLabel* EVUnitLabel = nullptr;
    QMenu* SaveToFileMenu = nullptr;
    QMenu* ConfSaveToFileMenu = nullptr;
    CParamTreeDelegate* ParamsTreeDelegate = nullptr;
    CParamTreeDelegate* ConfTreeDelegate = nullptr;
    void BuildTreeValueMode();
    void BuildTreeValueCommands();
    bool IsNodeValueEditable(const QTreeWidgetItem* node) const;
    void PlaceValueEditor(QTreeWidgetItem* node);
    void RefreshSubtree(QTreeWidgetItem* node, bool onlyWhenDisabling);
    // pos: in the tree viewport's coordinates.
    void ParametersTreeClick(QTreeWidget* tree, const QPoint& pos);
    void ParametersTreeCollapsed(QTreeWidgetItem* node);
    void ParametersTreeExpanded(QTreeWidgetItem* node);
    void ParametersTreeAdvancedCustomDraw();
    void ConfTreeAdvancedCustomDraw();
    void OnTreeAdvancedCustomDrawItem(const QTreeWidgetItem* node, bool selected, NODE_LOOK& look) const;
    void RepaintTimerTimer();
    QRect NodeTextRect(const QTreeWidgetItem* node) const;
    QTreeWidgetItem* ValueEditorNode() const;
    void DropValueEditor();
    void NavigatorReadBtnClick();
    void ConfNavigatorReadBtnClick();
    void NavigatorSaveBtnClick();
    void ConfNavigatorSaveBtnClick();
    void ParamsFileReadBtnClick();
    void ConfFileReadBtnClick();
    void ParamsFileWriteBtnClick();
    void ConfFileWriteBtnClick();
    void SaveAsItemClick();
    void ConfSaveAsItemClick();
    void LoadTreeFromNavigator(QObject* sender, CNavigatorParameters* set);
    void SaveTreeToNavigator(QObject* sender, CNavigatorParameters* set);
    bool ConfirmValuesForWrite(CNavigatorParameters* set);
    void ChooseValuesFile(CNavigatorParameters* set, const QString& extension);
    void SaveValuesFile(CNavigatorParameters* set, const QString& fileName, const QString& extension);
    void AutoParamsLoadTimer();
    bool OnAfterParamsLoadingFromNavigator(CNavigatorParameters* set, uint8_t success);
    bool OnAfterParamsSavingToNavigator(CNavigatorParameters* set, uint8_t success);
    void RefreshValueEditor(QTreeWidget* tree);
    void LoadNamesBtnClick(QObject* sender);
    void OnParamNamesLoaded(uint8_t result);
    void GetParamsTreeItemClick();
    void GetConfigTreeItemClick();

    // ---- self test ----
    // Who starts the self test: the bench test (0, 1) or the menu.
    enum { SENDER_MENU = 2 };
    void TestRestartBtnClick(int sender);
    void TestUpdateBtnClick(bool withSender);
    void SelfTestViewTabsChange();
    void SetTestState(uint8_t state);
    void BeginSelfTest();
    void EndSelfTestNoAnswer();
    bool MarkMissingResultLines();
    // The self test runs, or its result lines are still read.
    bool SelfTestRunning() const;
    // Stops the self test; one that was running ends as cancelled.
    void CancelSelfTest();
    void ShowDeviceList();
    void RespondWaitingTimer();
    void SecondaryRequestsTimer();
    int SelfTestRowImage(int row) const;
    QString SelfTestCell(int column, int row) const;

    // ---- results display ----
    // Kinds of ShowTestInProgress.
    enum { PROGRESS_SDRAM = 0, PROGRESS_SELF_TEST = 1, PROGRESS_BENCH = 2, PROGRESS_FINISHING = 3 };
    void ResetBenchResults();
    int BenchResultRow(int code) const;
    void SetBenchRowText(int row, short textNumber);
    void ShowBenchAnswer(int row, const BENCH_RESULT& answer, size_t length);
    void ShowTestInProgress(int kind, bool starting);
    // 0 not tested, 1 passed, 2 failed, 3 absent or not possible.
    int BenchRowImage(int row) const;
    QString BenchCell(int column, int row) const;

    std::array<int, 256> m_rowOfTest{};
    std::vector<int> m_testOfRow;
    // The bench group's height for its rows, when no other is saved.
    int m_nBenchGroupHeight = 85;
    uint32_t m_dwAnsweredRows = 0;
    uint32_t m_dwFailedRows = 0;
    BENCH_INPUT_ERRORS m_inputErrors;

    uint8_t m_nSelfTestState = 0;
    uint8_t m_nStateRequests = 0;
    uint32_t m_dwStateTick = 0;
    uint32_t m_dwStateTimeout = 0xFFFFFFFF;
    uint32_t m_dwLastMessageTick = 0;
    int32_t m_nLinesLeft = 0;
    std::vector<DEVICE_EXISTING> m_devices;
    int32_t m_nWaitingRequest = -1;
    bool m_bShowOnly = false;
    bool m_bModuleListSeen = false;
    int32_t m_nFirstSelfTestRow = 1;
    bool m_bCancelledByUser = false;
    // The result lines are asked for and not all in: no total stands yet.
    bool m_bLinesAwaited = false;
    // A module list (or table) came since the list was last asked for or cleared.
    bool m_bModulesKnown = false;
    // The result lines of this reading, shown again over a module list that
    // comes after them.
    std::vector<SYSTEM_INFO_ITEM> m_resultLines;

    // bench test
    // The command queue; codes below 128 are tests and the self-test step (0).
    static constexpr int kBenchQueueSize = 35;
    // Bits of SendNextBenchCommand's flags.
    enum { BENCH_SELF_TEST_ENDED = 1, BENCH_RETRY = 2 };
    // The command in flight, -1 when none.
    int BenchCommandInFlight() const;
    // False when the queue could not hold the command (the queue is stopped then).
    bool QueueBenchCommand(int command);
    void SendNextBenchCommand(unsigned flags);
    void PrepareNextBenchCommand();
    void TestByBenchTimerTimer();
    // The pause after a mode command's answer, while the navigator restarts:
    // then its mode is asked.
    void ModeQueryDelayTimer();
    // After a run stopped short: the logs and the mode it switched are put back.
    void RestoreDelayTimer();
    // A run the user starts takes over from a putting back in progress.
    void EndRestoreRun();
    // A restart the window asked for (a mode command, the SD RAM test, the
    // self test's reset) is awaited: the navigator's next session is the same run's.
    bool OwnRestartAwaited() const;
    void NavigatorSessionEnded(uint32_t ended);
    // What ended sessions left to tell, one box at a time, unless a box is open.
    void TellEndedSessions();
    // TellEndedSessions from the event loop, once.
    void QueueTelling();
    bool TestsQueuedAfter(int index) const;
    // A change of the log mask while a run keeps the logs off goes into the words it puts back.
    bool HoldLogMaskChange(const QByteArray& on, const QByteArray& off);
    // The verdicts of an ended session leave the grids; unsaved, their report is kept to be offered for saving.
    void ForgetSessionVerdicts();
    void LeaveFollowedSelfTest();
    bool RestartAwaited() const;
    void CancelAllTestsBtnClick();
    void RunAllTestsBtnClick(bool withSender);
    void RunAllTestsItemClick(bool withSender);
    void RunBenchTestsBtnClick(bool withSender);
    void RunSDRAMTestItemClick(bool withSender);
    void TestByBenchResultsClick(int row, bool withSender);
    QTimer ModeQueryDelay;
    QTimer RestoreDelay;
    std::array<uint8_t, kBenchQueueSize> m_queue{};
    int8_t m_nQueueCount = 0;
    int8_t m_nCurrentIndex = -1;
    uint8_t m_nTBBTriesLeft = 0;
    int8_t m_nModeWait = 0;
    int8_t m_nSdRamPhase = 0;
    bool m_bSendingCommand = false;
    uint32_t m_dwLastSendTick = 0;
    int32_t m_nQueuedCommand = -1;
    // The queue's read of the log mask: 0 not read, 1 asked, 2 done.
    uint8_t m_nLogMaskState = 0;
    // The queue only puts back what a stopped run left switched.
    bool m_bRestoring = false;
    // The self test's reset is being sent: the session it ends is the run's own.
    bool m_bResetSending = false;
    // The session's end is telling the user of it (a box is open).
    bool m_bSessionEnding = false;
    // What ended sessions leave to tell: a put-back cut, reports not saved.
    bool m_bPutBackCutUntold = false;
    struct UNSAVED_REPORT {
        QString report;
        QString navigator;
        QString since;
    };
    QList<UNSAVED_REPORT> m_unsavedReports;
    // The user's save or print dialog is open: the first session end takes
    // its report at this index of m_unsavedReports (-1: none taken).
    bool m_bReportSaving = false;
    qsizetype m_nReportUnderSave = -1;
    // What the page learned of one navigator's tests and what a run owes that
    // navigator: a part of its session, so it goes with it; the page shows it.
    // A restart the window asked for carries it on to the next session.
    struct TEST_SESSION {
        // The user asked for a test or a reading: the self test the window
        // follows on its own makes no report to ask about.
        bool asked = false;
        // Who was tested and since when, as the report question names them:
        // set with the session's first verdict or the user's request for one.
        QString navigator;
        QString since;
        // A run stopped before its tests answered: the total's text (0: none).
        short stoppedShort = 0;
        // The report rows last saved or printed: that report is the user's already.
        QString keptRows;
        // The mask read for the run, put back by its 254 (group 0xFFFF: none).
        std::array<uint32_t, 2> logMask{};
        uint16_t logMaskGroup = 0xFFFF;
        // The logs-off command is queued or went out.
        bool logsOff = false;
        // The words of this run's mask read came (a lost read leaves the logs alone).
        bool logMaskRead = false;
        // What a run switched and is still to be put back: the logs off (253 went
        // out, 254 not yet delivered) and the test mode (129 went out).
        bool logsRestoreOwed = false;
        bool modeRestoreOwed = false;
        // The user changed the mask while the logs-off command waited to go out:
        // the change is in the words put back, and owed even if it never goes.
        bool logChangeHeld = false;
        // The user was told that what is owed could not be put back.
        bool putBackTold = false;
        // The number of the mask write in flight (-1: none).
        int32_t logMaskWrite = -1;
        // The answer of the mode command in flight was taken: a doubled one is dropped.
        bool modeAnswerTaken = false;
    };
    // The session the page's tests are of: an ended one until the page has
    // handled its end, else the one on the line.
    TNavigatorSession& TestedSession() const;
    // A session ended whose end the page has not handled yet: what the page
    // holds is still that navigator's, not the one on the line.
    bool EndNotHandled() const;
    // The last session whose end the page handled.
    uint32_t m_nEndHandled = 0;
    // Its part, made when first needed.
    TEST_SESSION& TestSession();
    // The part of the session on the line, as the page shows it; null when none.
    const TEST_SESSION* ShownTestSession() const;
    // Who is tested and since when, noted once.
    void NoteTested();
    // The user starts a test or a reading.
    void TestsAsked();
    // A run stopped short, or none (0).
    void SetStoppedShort(short text);
    // The navigator is being worked on by a command of the user (a reset, a
    // programming run, a file sent): a session's end tells after it.
    bool m_bLineCommand = false;
    bool LineCommandRunning() const;
    // A telling is queued for when no box is open.
    bool m_bTellQueued = false;
    // end of bench test
    // test report
    QString CreateTestsReport();
    unsigned ReportKind() const;
    QString ReportRows(unsigned kind) const;
    // The grids hold a module's or a test's verdict.
    bool HasVerdicts() const;
    bool VerdictsUnsaved() const;
    void PrintTestsReport();
    void PrintTestsReport(const QString& report);
    // The rows of a report saved or printed, as they were when the user asked:
    // that report is the user's already.
    void KeepReportRows(uint32_t session, const QString& rows);
    void SaveSelfTestResultsBtnClick();
    // Asks where and writes the report given; false when nothing was written.
    bool SaveTestsReport(const QString& report);
    void PrintByDefaultsItemClick();
    void ShowPrintDialogItemClick();
    void TunePrinterItemClick();
    // The report's commands, the grids' drawing and the total line's animation.
    void BuildTestReportCommands();
    CImageAnimation* m_testStateAnimation = nullptr;

    // ---- firmware list ----
    QString ScanDirectory();
    void RefreshFirmwareList();
    void ApplyDatabaseUsage();
    int CurrentNavigatorIndex() const;
    bool AddNewNav(int type);
    bool DelNav(int type);
    void RebuildNavigatorTabs();
    void ClearFirmwareList();
    int AddListRow();
    void ClearListRow(int row);
    bool IsListEmpty() const;
    bool LocateSelectedFirmware(int row);
    void ReadDirBtnClick(QObject* sender);
    void DirectoryNameButtonClick();
    // The folder dialog: the chosen folder, empty when cancelled.
    void SetFolderChooser(std::function<QString(const QString& start)> chooser) { m_chooseFolder = std::move(chooser); }
    void SortCommand(int field);
    void ChangePropsBtnClick();
    void DeleteBtnClick();
    void DeleteAllItemClick();
    void ShowFirmwareProps(int row);
    // A select or record command that met another program's lock is tried
    // again from DatabaseRetry, a few times before it fails as usual.
    QTimer DatabaseRetry;
    // Tries of a scan's statement that meets the lock, each waiting the
    // driver's short busy wait: about a second in all.
    static constexpr int ScanLockTries = 20;
    void DatabaseRetryTimer();
    // Runs a select or command with the retry: 1 done, 0 failed (its box
    // shown), -1 it met the lock and DatabaseRetry is armed.
    int TryDatabase(int& tries, const std::function<bool()>& statement);
    // The database half of a refresh, with the selection noted before it.
    void RefillFromDatabase();
    void RunRecordWrite(std::function<bool()> write);
    void TryPendingWrite();
    QString CheckFirmwareSelected();
    // False, with a box, when the file now holds an image of another type than its entry.
    bool ImageOfEntryType(const QString& path);
    void ProgramBtnClick();
    // After a run: the values the user changed and did not write, kept, and
    // written now if the user wants it.
    void AskAboutUnwrittenValues(const std::array<CNavigatorParameters*, 2>& sets);
    void PackageParamsCommand(int action);
    // What the package commands need of the program's parameters set.
    struct VALUES_SOURCE {
        std::function<int()> descriptionVersion;
        std::function<bool(QByteArray* bytes, QString* error)> saveValuesToBytes;
    };
    void SetValuesSource(VALUES_SOURCE source) { m_valuesSource = std::move(source); }
    void SetPackageDialogRunner(std::function<int(QDialog&)> runner) { m_runPackageDialog = std::move(runner); }
    // tag 1: the menu item (asks for a file), 2: the page's button (the selected package).
    void LoadResourcesItemClick(int tag);
    // The open dialog of the menu command: the chosen file, empty when cancelled.
    void SetResourceFileChooser(std::function<QString(const QString& preselected)> chooser)
    {
        m_chooseResourceFile = std::move(chooser);
    }
    // The progress window's modal run: 1 completed, 2 failed or cancelled.
    void SetProgressWindowRunner(std::function<int()> runner) { m_runProgressWindow = std::move(runner); }
    // The scan's reader of one file; false for a file that is no firmware.
    using FirmwarePropsReader =
        std::function<bool(const QString& folder, const kestrin::FIND_DATA& entry, FIRMWARE_INFO& info)>;
    void SetFirmwarePropsReader(FirmwarePropsReader reader) { m_buildFirmwareProps = std::move(reader); }
    // List rows as the grid holds them: row 0 is the header, data from row 1.
    int ListRowCount() const;
    QString ListCell(int column, int row) const;
    void SetListCell(int column, int row, const QString& text);
    QString ListHeader(int column) const;

    // tree editing
    CPropertyPanel* PropertyPanel = nullptr;
    QListWidget* ParamCodesList = nullptr;
    QPushButton* SaveTreeBtn = nullptr;
    QPushButton* ReloadTreeBtn = nullptr;
    QMenu* SelectTreeMenu = nullptr;
    // A node's drop mark while a node is dragged (-1 none).
    static constexpr int ROLE_STATE_IMAGE = PARAMETERS_ROLE_DROP_MARK;
    enum { DROP_BEFORE = 0, DROP_AFTER = 1, DROP_CHILD = 2, DROP_NONE = 3 };
    int m_nDropPosition = DROP_NONE;
    QTreeWidgetItem* m_pDropTarget = nullptr;
    int LoadPropertyPanel(QTreeWidgetItem* node);
    void LoadPositionGroup(QTreeWidgetItem* node);
    void ClearPropertyPanel();
    bool TreeEditingChanging(QTreeWidget* tree, QTreeWidgetItem* node);
    bool TreeEditingDiffers(QTreeWidgetItem* node);
    void TreeEditingApply(QTreeWidgetItem* node);
    bool TreeEditingCloseQuery();
    // A question about the parameter tree shown (its nodes, its codes).
    kestrin::CBoxBond TreeBond() const;
    void RebuildTreeEditing();
    void AddParameterItem(QAction* sender, int position);
    void DeleteParameterItemClick(QAction* sender);
    void AddAllUnusedIDsItemClick();
    void AddAllUnusedCIDsItemClick();
    void ParametersTreeContextPopup(QTreeWidget* tree);
    void ParametersTreeNodeContextMenu(QTreeWidget* tree, QTreeWidgetItem* node, QMenu* menu);
    // The node an item of a tree menu remembers; null when none or gone.
    QTreeWidgetItem* RememberedNode(const QAction* item) const;
    void CollapseAllSubItemClick(QAction* sender);
    void ExpandAllSubItemClick(QAction* sender);
    bool ParametersTreeEditing() const { return false; }
    void ParametersTreeStartDrag();
    void ParametersTreeEndDrag();
    // pos in the viewport; true when the drop is accepted.
    bool ParametersTreeDragOver(const QPoint& pos, bool leave);
    void ParametersTreeDragDrop();
    void ParamCodesListDragDrop(int toRow);
    void ParamCodesListDeleteItems();
    void ParamCodesListItemChanged(int index);
    void EnsureEmptyCodeRow();
    void ReloadTreeBtnClick();
    void SaveTreeBtnClick();
    // tree source and packing
    CNavigatorParameters* TreeSourceSet() const;
    void SelectTreeBtnDropDown();
    void STMLocalTreeItemClick();
    void STMDeviceTreeItemClick();
    void STMAutoLoadTreeItemClick();
    void STMLoadTreeNowItemClick();
    void PackParamsTreeItemClick(QAction* sender);

    // ---- members of the pages (named as their owners name them) ----
    TData& m_data;
    TProgramWindows* m_windows = nullptr;

    QTabWidget* FuncPages = nullptr;
    QWidget* ProgrammingPage = nullptr;
    QWidget* NewParametersPage = nullptr;
    QWidget* TestingPage = nullptr;
    QWidget* LogsPage = nullptr;
    QWidget* ConfigurationPage = nullptr;

    CStatusPane* DBConnectionStatus = nullptr;
    CStatusPane* ComConnectStatus = nullptr;
    CStatusPane* ScanDirectoryStatus = nullptr;
    CStatusPane* LastManualOperationStatus = nullptr;
    QLabel* MessageStringPanel = nullptr;

    QTimer AfterStart;
    QTimer AutoComConnect;
    QTimer AutoParamsLoad;
    QTimer RespondWaiting;
    QTimer SecondaryRequests;
    QTimer TestByBenchTimer;
    QTimer RepaintTimer;

    // Programming page.
    QTabBar* NavigatorTab = nullptr;
    QTableWidget* ListTbl = nullptr;
    QWidget* ListPanel = nullptr;
    QWidget* Panel3 = nullptr;
    QWidget* ButtonsPanel = nullptr;
    QLabel* DyrectoryNameCaption = nullptr;
    QLabel* FileMaskCaption = nullptr;
    QLineEdit* DirectoryName = nullptr;
    QComboBox* FilesMaskCombo = nullptr;
    QPushButton* ReadDirBtn = nullptr;
    QPushButton* ChangePropsBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    QPushButton* ProgramBtn = nullptr;
    QPushButton* LoadResourcesBtn = nullptr;
    QTabBar* PropTypeTab = nullptr;
    QTextEdit* Props = nullptr;
    QSplitter* ListPropsSplitter = nullptr;

    // Parameters and Configuration pages.
    QTreeWidget* ParametersTree = nullptr;
    QTreeWidget* ConfTree = nullptr;
    QWidget* ParamDescriptionEditPanel = nullptr;
    QWidget* ParamsToolsPanel = nullptr;
    QWidget* ParamsInfoROPanel = nullptr;
    QWidget* ParamsTotalInfoPanel = nullptr;
    QWidget* ConfInfoROPanel = nullptr;
    QLabel* ParamsInfoROIcon = nullptr;
    QLabel* ParamsInfoROLabel = nullptr;
    QLabel* ConfInfoROIcon = nullptr;
    QLabel* ConfInfoROLabel = nullptr;
    QPushButton* SelectPTreeBtn = nullptr;
    QPushButton* SelectCTreeBtn = nullptr;
    QPushButton* NavigatorReadBtn = nullptr;
    QPushButton* NavigatorSaveBtn = nullptr;
    QPushButton* ParamsFileReadBtn = nullptr;
    QPushButton* ParamsFileWriteBtn = nullptr;
    QPushButton* ParamsFileWriteExBtn = nullptr;
    QPushButton* ConfNavigatorReadBtn = nullptr;
    QPushButton* ConfNavigatorSaveBtn = nullptr;
    QPushButton* ConfFileReadBtn = nullptr;
    QPushButton* ConfFileWriteBtn = nullptr;
    QPushButton* ConfFileWriteExBtn = nullptr;
    QPushButton* LoadNamesBtn = nullptr;
    QLabel* ParamSetNameCaption = nullptr;
    QLabel* ParamSetFileVersion = nullptr;
    QLineEdit* ParamSetNameEdit = nullptr;
    QTabBar* CheckRadioValuesTabControl = nullptr;
    QWidget* FreeEditingTextCheck = nullptr;

    // Testing page.
    QGroupBox* SelfTestGroup = nullptr;
    QGroupBox* TestByBenchGroup = nullptr;
    QTableWidget* SelfTestResults = nullptr;
    QTableWidget* TestByBenchResults = nullptr;
    QWidget* TestingToolsPanel = nullptr;
    QWidget* TestModeSelectorPanel = nullptr;
    QWidget* TestsProfPage = nullptr;
    QWidget* TestingResultsPanel = nullptr;
    QSplitter* TestingSplitter = nullptr;
    QPushButton* TestUpdateBtn = nullptr;
    QPushButton* RunAllTestsBtn = nullptr;
    QToolButton* RunAllTestsExBtn = nullptr;
    QPushButton* SaveSelfTestResultsBtn = nullptr;
    QPushButton* PrintTestResultsBtn = nullptr;
    QToolButton* PrintTestResultsExBtn = nullptr;
    QPushButton* CancelAllTestsBtn = nullptr;
    QTabBar* SelfTestViewTabs = nullptr;
    QLabel* TestStateMoving = nullptr;
    QLabel* TestTotalResult = nullptr;

    // Console and Logs page.
    QSplitter* NavigatorBenchSplitter = nullptr;
    QSplitter* NavLogConPanel = nullptr;
    QSplitter* BenchLogConPanel = nullptr;
    QWidget* LogsPanel = nullptr;
    QWidget* ConsolePanel = nullptr;
    QWidget* BenchLogsPanel = nullptr;
    QWidget* BenchConsolePanel = nullptr;

    // Menus.
    QMenu* FileGroup = nullptr;
    QMenu* ViewGroup = nullptr;
    QMenu* DBGroup = nullptr;
    QMenu* COMPortGroup = nullptr;
    QMenu* LogsGroup = nullptr;
    QMenu* SettingsGroup = nullptr;
    QMenu* HelpGroup = nullptr;
    QMenu* DebugGroup = nullptr;
    QMenu* ShowLogsAndConsoleItem = nullptr;
    kestrin::TLanguageMenu* LanguageGroup = nullptr;
    QMenu* ComPortMenu = nullptr;
    QMenu* DatabaseMenu = nullptr;
    QMenu* LogOperationsMenu = nullptr;
    QMenu* ParamsControlMenu = nullptr;
    QMenu* ParamsTreeMenu = nullptr;
    QMenu* ParamsTreeMenu2 = nullptr;
    // Items by name; see Item().
    QAction* Item(const char* name) const;
    QMenu* RunTestsMenu = nullptr;
    QMenu* TestsPrintMenu = nullptr;

    // ---- state ----
    bool m_bUpdating = false;
    // A folder scan runs (its progress lets clicks through).
    bool m_bScanning = false;
    // A list refresh was asked during the scan: it runs at the scan's end.
    bool m_bRefreshAfterScan = false;
    // A refresh whose select met the lock, with the row and name it noted.
    bool m_bRefreshPending = false;
    int m_nRefreshTries = 0;
    int m_nRefreshRow = -1;
    QString m_refreshName;
    // A record command whose write met the lock; a refresh asked meanwhile
    // follows its end.
    std::function<bool()> m_pendingWrite;
    // What a question or dialog about a listed record or package is bound
    // to: broken whenever the list is emptied to be filled again.
    kestrin::CBoxSubject m_firmwareList;
    int m_nWriteTries = 0;
    bool m_bRefreshAfterWrite = false;
    bool m_bComClosedByUser = false;
    kestrin::CDynamicBuffer<PAGE_DESCR> m_bufCaptionParts;
    std::map<QString, bool> m_mapParamsPresent;
    std::map<QString, QString> m_mapParamsMember;
    std::map<QString, QString> m_mapResourcesMember;
    std::array<QString, 3> m_pszColumnCaptions;
    std::array<int, 4> m_nListFields = {1, 4, 5, 0};
    int m_nListOrder = -4;
    int m_nClickCol = -1;
    int m_nClickRow = -1;
    int m_nSelfTestResult = 0;
    uint8_t m_nNavigatorMode = 0;

    // scripts editor
    // Runs the editor page's show and hide as it becomes or stops being current.
    void ScriptsPageChange(bool closing = false);
    bool m_scriptsPageShown = false;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildProgrammingPage();
    void BuildParametersPages();
    void BuildTestingPage();
    void BuildLogsPage();
    void BuildMenus();
    void BuildStatusBar();
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption, void (TMainForm::*slot)());
    void OpenPortOnRequest();
    void ShowPageByItem(QWidget* page, bool checked);
    bool IsDatabaseOpen() const;
    bool DontUseDB() const;
    void DispatchDataEvent(CVorelMessage* message);
    void SelectNavigatorTag(int tag);
    void ListTblHeaderClicked(int column);
    void ListTblContextPopup(const QPoint& pos);
    QString ListCaptionWithMark(int column, const QString& caption) const;

    bool m_shown = false;
    bool m_closed = false;
    int m_dataHandlers = 0;
    FirmwarePropsReader m_buildFirmwareProps;
    std::function<int()> m_runProgressWindow;
    VALUES_SOURCE m_valuesSource;
    std::function<int(QDialog&)> m_runPackageDialog;
    std::function<QString(const QString&)> m_chooseResourceFile;
    std::function<QString(const QString&)> m_chooseFolder;
    // The progress window's callback, and its modal show (1 done, 2 not).
    PROGRESS_CALLBACK ProgressCallback() const;
    int RunProgressWindow();
    void SetSelfTestRow(int row, const QString& name, const QString& text, int image);
    void SetBenchCell(int column, int row, const QString& text);
    void AddDebugLine(const QString& line);
    void SelfTestRestarted();
    int SendSelfTestRequest(uint8_t type, bool withValue, uint32_t value, uint32_t flags);
    uint32_t QuietUnlessAsked() const;
    void StoreDevices(const QByteArray& bytes, qsizetype from, int recordSize, bool presentFirst);
    bool HandleSelfTestMessage(CVorelMessage& message);
    bool HandleSystemInfoItem(const SYSTEM_INFO_ITEM& item);
    void ApplyResultLine(const SYSTEM_INFO_ITEM& item);
    bool ModuleRowsWait() const;
    bool ModuleRowFailed() const;
    // The reading of the result lines is over: the timers stop, the state stays.
    void EndLinesReading();
    void FinishLinesWhenIn();
    int m_nLastQueuedRequest = -1;
    // tree editing
    void BuildTreeEditing(QWidget* editPanel);
    void BuildTreeMenus();
    void WireTrees();
    void ShowDropMarks(bool shown);
    QTreeWidgetItem* PanelNode() const;
    void RefillCodesList();
    QPersistentModelIndex m_panelIndex;
    int m_nRemovingNodes = 0;
    // The tree-editing views' event filter; gone before the views, which
    // still have events while they are destroyed.
    QObject* m_treeEditingHook = nullptr;
    std::unique_ptr<kestrin::CLabelStatus> m_statusLine;
    // The navigator's message was heard before its session ended: another
    // navigator's, or this one's before its restart.
    bool HeardInEndedSession(const CVorelMessage& message) const;
    // bench test
    bool HandleBenchTestMessage(CVorelMessage& message);
    bool HandleSdRamProgress(const QByteArray& bytes);
    bool HandleBenchAnswer(const QByteArray& bytes);
    bool AppendBenchCommand(int at, uint8_t command, const char* method);
    int SendBenchModeQuery();
    void SetBenchNavigatorMode(uint8_t mode);
    void MarkBenchRow(int row, bool answered, bool failed);
    bool BenchTestsBusy() const;
    bool PrepareBenchRun(bool withSender, bool keepPortName, bool askAlways);
    bool ShowBenchProgress();
    // end of bench test
};

// The program's one main window while it exists, else null.
extern TMainForm* MainForm;
