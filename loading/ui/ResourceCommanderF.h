#pragma once
// The two-panel files commander: one folder of a navigator disk ("at:",
// "sd:", "rs:") as the navigator lists it, and the PC's folders; view, copy,
// move and delete on either side, and the navigator's fast transfer mode.

#include "library/BitBuffer.h"
#include "link/ProgrammingServices.h"

#include <QDialog>
#include <QString>
#include <QTimer>
#include <array>
#include <deque>
#include <cstdint>
#include <functional>

class CVorelMessage;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QSplitter;
class QTableWidget;
class QToolButton;
class QTreeView;
class QWidget;
class TData;
class TFileNameForm;
class TProgrammingIndicator;

class TResourceCommanderForm : public QDialog {
    Q_OBJECT
public:
    // Kinds of the grid's rows (object slot of the first cell).
    enum RowKind { ROW_NONE = 0, ROW_FOLDER = 1, ROW_PARENT = 2, ROW_FILE = 3 };
    static constexpr int RowKindRole = Qt::UserRole + 1;
    // The note in the listing's first row while it has no entries: reading,
    // empty or the error; empty when entries are shown.
    QString ListingNote() const;
    static constexpr uint32_t ListSendFlags = 0x108;

    // Copies and moves run in progressWindow when there is one.
    TResourceCommanderForm(TData& data, TFileNameForm& fileNameForm, TProgrammingIndicator* progressWindow = nullptr,
                           QWidget* parent = nullptr);
    ~TResourceCommanderForm() override;

    // ---- navigator panel ----
    bool RequestDirectory(uint32_t sendFlags);
    void OnNavigatorMessage(CVorelMessage* message);
    bool ReportNavigatorError(uint8_t status, const QString& prefix);
    bool IsNavigatorSideActive() const;
    void ClampGridSelection(int x, int y);
    void ViewOrEditFile(bool edit);
    // The device name of the current folder ("sd:routes"), and of a name in it.
    QString CurrentFolderName() const;
    QString DeviceFileName(const QString& name) const;
    int RowKindAt(int row) const;

    // ---- operations ----
    void MassFilesOperation(int operation);
    void DeleteSources(QString deviceList, QString pcList, bool navigatorSide);
    void SendNextDeleteCommand();
    bool DeleteLocalFolder(const QString& path);
    // attributes -1: read them first.
    bool DeleteLocalItem(const QString& path, int attributes);
    void ShowDeleteError(bool folder, const QString& name);

    // ---- handlers ----
    void ComputerTreeChange();
    // A folder double-clicked in the PC list becomes the folder on show.
    void ComputerListDblClick(const QModelIndex& index);
    void NavigatorDisksListComboChange();
    void NavigatorRootDirBtnClick();
    void NavigatorUpDirBtnClick();
    void NavigatorListDblClick();
    void NavigatorListMouseDown(Qt::MouseButton button, int x, int y);
    void NavigatorListMouseMove(int x, int y);
    void NavigatorListMouseUp(int x, int y);
    void NavigatorListExit();
    void NavigatorPanelResize();
    void TFTModeBtnClick();
    void WaitForRespondTimer();
    void WaitForModeChangeTimer();
    void WaitForCommandTimer();
    void CreateFolderBtnClick();
    // F2 to F8 without modifiers while shown; true when handled.
    bool AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers);
    // Selects a PC folder in the tree (and the list follows).
    void SetComputerFolder(const QString& path);
    QString ComputerFolder() const;
    TProgrammingIndicator* ProgressWindow() const { return m_progressWindow; }

    // ---- controls ----
    QWidget* NavigatorPanel = nullptr;
    QWidget* NavigatorPositionPanel = nullptr;
    QComboBox* NavigatorDisksListCombo = nullptr;
    QLineEdit* NavigatorPositionEdit = nullptr;
    QToolButton* NavigatorRootDirBtn = nullptr;
    QToolButton* NavigatorUpDirBtn = nullptr;
    QTableWidget* NavigatorList = nullptr;
    QSplitter* MainSplitter = nullptr;
    QWidget* ComputerPanel = nullptr;
    QLineEdit* ComputerPositionEdit = nullptr;
    QToolButton* ComputerRootDirBtn = nullptr;
    QToolButton* ComputerUpDirBtn = nullptr;
    QTreeView* ComputerTree = nullptr;
    QSplitter* ComputerSplitter = nullptr;
    QTreeView* ComputerList = nullptr;
    QWidget* ToolsPanel = nullptr;
    QToolButton* TFTModeBtn = nullptr;
    QToolButton* ViewFileBtn = nullptr;
    QToolButton* EditFileBtn = nullptr;
    QToolButton* CopyFileBtn = nullptr;
    QToolButton* MoveFileBtn = nullptr;
    QToolButton* CreateFolderBtn = nullptr;
    QToolButton* DeleteFileBtn = nullptr;
    QToolButton* ExitBtn = nullptr;
    QTimer WaitForRespond;
    QTimer WaitForModeChange;
    QTimer WaitForCommand;

    // ---- state ----
    int m_nQueuedListRequest = -1;
    // Listings asked for and not answered: the navigator answers in order,
    // so a reply that names no folder is the folder on show only as the last.
    int m_nListsOwed = 0;
    // Replies of listings given up may still come, ahead of any later one:
    // until they are in or another wait has passed, the next listing is held.
    int m_nListsLate = 0;
    uint32_t m_nLateUntil = 0;
    bool m_bListHeld = false;
    uint32_t m_nHeldListFlags = 0;
    uint32_t m_nDeleteTick = 0;
    // A 0x31 command is out and its reply not yet in (nor timed out).
    bool m_bDeleteAwaited = false;
    // Delete replies still owed to commands given up: the navigator answers
    // in order, so the next ones are theirs.
    int m_nDeletesLate = 0;
    uint32_t m_nDeletesLateUntil = 0;
    // A reply owed past its second wait may be lost or still coming: before
    // the next delete a mode request goes, answered behind it. Mode replies
    // owed to earlier requests come first; the probe's tells the owed
    // delete reply is not coming any more.
    bool m_bDeleteProbe = false;
    // When each mode request still unanswered went.
    std::deque<uint32_t> m_modeAsks;
    int m_nModeRepliesBeforeProbe = 0;
    // The name of the outstanding delete command.
    QString m_sDeleteName;
    uint32_t m_nListTick = 0;
    uint32_t m_nModeTick = 0;
    bool m_bReportErrors = false;
    std::array<QString, 3> m_asFolder;
    int m_nMouseCol = 0;
    int m_nMouseRow = 0;
    bool m_bFastMode = false;
    kestrin::CDynamicBitBuffer m_Selected;
    uint8_t m_nDragMode = 0;
    QString m_sDeleteQueue;

    // ---- seams (the progress window, the resource editor, the desktop) ----
    // The transfer's callback and the modal wait for its end (1 done, 2 not).
    PROGRESS_CALLBACK progressCallback;
    std::function<int()> runProgressWindow;
    std::function<int(TFileNameForm&)> runFileNameDialog;
    std::function<void(const QString& deviceName, bool edit)> openNavigatorFile;
    std::function<bool(const QString& path)> openPcFile;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The listing request itself; false when refused.
    bool SendListRequest(uint32_t sendFlags);
    // Replies of listings given up may still come, and their wait is not over.
    bool LateRepliesAwaited() const;
    void ReleaseHeldListing();
    // The navigator on the line may be another: nothing shown or queued of the
    // one before stays, and the folder is read again while the window is shown.
    void OnSessionEnded();
    void handleMessage(CVorelMessage* message);
    void showListing(const QByteArray& reply, bool last);
    void ShowListingNote(const QString& text);
    void setModeButton();
    int sendMessage(uint8_t type, const QByteArray& body, uint32_t flags, uint16_t* number = nullptr);
    int currentDisk() const;
    QString navigatorPrefix() const;
    QString pcPrefix() const;
    QStringList selectedPcPaths() const;
    bool checkPcName(const QString& name) const;
    // False, with the box, when two PC sources would meet in one navigator name.
    bool distinctNavigatorNames(const QString& deviceList, const QString& pcList) const;
    int defaultProgressWindow(const kestrin::CBoxBond& transfer);
    // Ends the deletion: the queue's names are told as not deleted, and why.
    void failDeletes(const QString& why);
    // The mode request; its reply is counted as owed when it went.
    int askMode(const QByteArray& body);
    void refreshPcList();
    void fitColumns();

    TData& m_data;
    TFileNameForm& m_fileNameForm;
    TProgrammingIndicator* m_progressWindow = nullptr;
    QFileSystemModel* m_treeModel = nullptr;
    QFileSystemModel* m_listModel = nullptr;
    int m_lastProgress = 0;
    bool m_navigatorSide = true;
};
