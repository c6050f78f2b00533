#pragma once
// The scripts editor: the project's files tree, the open route's event-list
// tree and the selected node's attribute panel, on one page the main window
// docks. Routes are bytes in Windows-1251; the window decodes only to show.

#include "library/BoxBond.h"
#include "library/Textsu.h"
#include "scripts/ScriptHost.h"
#include "scripts/ScriptReadBack.h"

#include <QByteArray>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QIcon;
class QLabel;
class QMenu;
class QSplitter;
class QStyleOptionViewItem;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class CVorelMessage;

namespace kestrin {

class CScript;
class CScriptBaseItem;
class CScriptAttributePanels;
class CScriptStdItem;
class TCancelOperationForm;
class TScriptTextForm;

// Image indexes of the files tree.
enum : int {
    FI_FOLDER = 0,
    FI_OPEN_FOLDER = 1,
    FI_ROUTE = 2,
    FI_ROUTE_SELECTED = 3,
    FI_RESOURCES = 4,
    FI_WAVE = 5,
    FI_TEXT = 6,
};

// Flags of SaveToFile.
enum : int {
    STF_AUTOSAVE = 1,
    STF_QUIET = 2,
    STF_DONT_KEEP_TEXT = 4,
    // The new text is read back over the event loop's next turns and
    // written once it read back.
    STF_READ_BACK_IN_TURNS = 8,
    // Quiet, but the first copy that cannot be written since the last one
    // written is told: it would fail the same way until the user acts.
    STF_TELL_FAILURE_ONCE = 16,
    // The user's Save: once the copy is written it is committed over the
    // route; carried out at once when anything else needs the document.
    STF_COMMIT_WHEN_WRITTEN = 32,
};

// MakeTmpOperation.
enum : int {
    TMP_EXISTS = 0,
    TMP_RENAME = 1,
    TMP_DELETE = 2,
};

// What a box or dialog of the editor asks about. Each is about the project;
// a route's is about the route open, a node's about the node edited in it
// too, a file's or folder's about the files tree as shown.
enum : int {
    ABOUT_PROJECT = 0,
    ABOUT_ROUTE = 1,
    ABOUT_NODE = 2,
    ABOUT_FILES = 4,
};

class TScriptsEditorForm : public QWidget, public CScriptProjectPaths {
    Q_OBJECT
public:
    explicit TScriptsEditorForm(QWidget* parent = nullptr);
    ~TScriptsEditorForm() override;

    // ---- boxes ----
    // A box or dialog opened under this bond closes unanswered when what it
    // is about goes while it is open: the project read again or closed,
    // another route opened or the route read again, the node left or
    // deleted, files-tree nodes freed or the project folder moved.
    CBoxBond BoxBond(int about) const;
    // A command that holds nodes or paths across several boxes binds them
    // all to one bond made at its start.
    int Box(const CBoxBond& bond, const QString& text, const QString& caption, unsigned flags) const;
    int Box(int about, const QString& text, const QString& caption, unsigned flags) const
    {
        return Box(BoxBond(about), text, caption, flags);
    }
    template <class... A>
    int TextBox(const CBoxBond& bond, short number, short caption, unsigned flags, const A&... args) const
    {
        return Box(bond, Texts.Format(number, args...), Texts.Text(caption), flags);
    }
    template <class... A>
    int TextBox(int about, short number, short caption, unsigned flags, const A&... args) const
    {
        return TextBox(BoxBond(about), number, caption, flags, args...);
    }
    // With the system's text of the thread's last error.
    template <class... A>
    int ErrorBox(const CBoxBond& bond, short number, short caption, unsigned flags, const A&... args) const
    {
        return Box(bond, Texts.FormatLastError(number, args...), Texts.Text(caption), flags);
    }
    template <class... A>
    int ErrorBox(int about, short number, short caption, unsigned flags, const A&... args) const
    {
        return Box(about, Texts.FormatLastError(number, args...), Texts.Text(caption), flags);
    }

    // ---- controls ----
    QTabWidget* Pages = nullptr;
    QWidget* AutoinformerPage = nullptr;
    QToolBar* MainTools = nullptr;
    QToolButton* BtnNew = nullptr;
    QToolButton* BtnOpen = nullptr;
    QToolButton* BtnSave = nullptr;
    QToolButton* BtnSaveAs = nullptr;
    QToolButton* BtnReload = nullptr;
    QToolButton* BtnCheckRefs = nullptr;
    QMenu* OpenFileMenu = nullptr;
    QAction* MainSeparator = nullptr;
    QAction* NewItem = nullptr;
    QAction* OpenItem = nullptr;
    QMenu* CheckRefsMenu = nullptr;
    QAction* ChRMActiveFileItem = nullptr;
    QAction* ChRMAllFilesItem = nullptr;
    QSplitter* Splitter = nullptr;
    QTreeWidget* FilesTree = nullptr;
    QWidget* Middle = nullptr;
    QWidget* TemplateSelectPanel = nullptr;
    QLabel* TemplateSelectLabel = nullptr;
    QToolButton* BtnSelectTemplate = nullptr;
    QToolButton* BtnShowFree = nullptr;
    QMenu* TemplatesMenu = nullptr;
    QMenu* ListOfFreeMenu = nullptr;
    QTreeWidget* EventlistTree = nullptr;
    QWidget* Panel = nullptr;
    QWidget* PanelOnTree = nullptr;
    QMenu* TreeMenu = nullptr;
    QAction *TMAddBeforeItem = nullptr, *TMAddAfterItem = nullptr, *TMAddSubItem = nullptr;
    QAction *TMPasteBeforeItem = nullptr, *TMPasteAfterItem = nullptr, *TMPasteSubItem = nullptr;
    QAction *TMPastAttributesItem = nullptr, *TMDeleteItem = nullptr, *TMCopyNodeItem = nullptr;
    QAction *TMStopCopyItem = nullptr, *TMCollapsAllItem = nullptr, *TMExpandAllItem = nullptr;
    QAction *TMPlayAllWavesItem = nullptr, *TMStopPlayItem = nullptr, *LinkToTemplateItem = nullptr;
    QAction* TMConvertToGroup = nullptr;
    QMenu* LinkToTemplateMenu = nullptr;
    QAction* LinkToTemplate2Item = nullptr;
    QMenu* FTreeMenu = nullptr;
    QAction *FTMAddRouteItem = nullptr, *FTMAddWaveItem = nullptr, *FTMAddTxtItem = nullptr, *FTMAddFolderItem = nullptr;
    QMenu* FTMAddFolderGroup = nullptr;
    QAction *FTMImportResourcesItem = nullptr, *FTMRenameItem = nullptr, *FTMDeleteItem = nullptr;
    QAction *FTMMoveItem = nullptr, *FTMPasteItem = nullptr, *FTMNoMoveItem = nullptr;
    QAction *FTMPlayItem = nullptr, *FTMStopPlayItem = nullptr, *FTMEditItem = nullptr, *FTMCheckReferencesItem = nullptr;
    QTimer* AutosaveTimer = nullptr;
    QTimer* ReadBackTimer = nullptr;
    QTimer* PlayWavesTimer = nullptr;
    QTimer* RepaintTimer = nullptr;

    // ---- paths (CScriptProjectPaths) ----
    QString DeviceProjectPath() const override { return GetProjectPath(true, false); }
    QString PcProjectFolder() const override { return GetProjectPath(false, false); }
    QString WavePath(bool device) const override { return GetWavePath(device); }
    QString TxtPath(bool device) const override { return GetTxtPath(device); }

    QString GetProjectPath(bool onDevice, bool withSeparator) const;
    QString GetRoutesPath(bool onDevice) const;
    QString GetWavePath(bool onDevice) const;
    QString GetTxtPath(bool onDevice) const;
    QString GetNodePath(QTreeWidgetItem* node, bool onDevice) const;
    QString GetCurrentResourceDevicePath() const;
    bool GetNodeFolder(QTreeWidgetItem* node, QString& folder) const;
    bool IsInProject(const QString& path, bool onDevice) const;

    // ---- window, project ----
    void ApplyTexts();
    void AutoinformerPageShow();
    void AutoinformerPageHide();
    void BtnNewClick();
    void NewItemClick(QObject* sender);
    void BtnOpenClick();
    void OpenItemClick();
    void BtnOpenDropDown();
    void OpenRecentProject(QAction* item);
    void BtnSaveAsClick();
    void BtnReloadClick(QObject* sender);
    void BtnSaveClick();
    void ResetFilesTree();
    bool FillFilesTree(const QString& path, QTreeWidgetItem* parent, bool create);
    void UpdateRecentList();
    // Selecting in the files tree: false keeps the old selection.
    bool FilesTreeChanging(QTreeWidgetItem* node);
    bool SelectFilesNode(QTreeWidgetItem* node);
    void SortChildren(QTreeWidgetItem* parent, bool recursive = false);
    // The Routes root first; folders before files; names byte by byte.
    static int FilesTreeCompare(QTreeWidgetItem* a, QTreeWidgetItem* b, bool roots = false);
    static int FileImage(QTreeWidgetItem* node);
    QTreeWidgetItem* RoutesRoot() const { return m_routesRoot; }
    QTreeWidgetItem* ResourcesRoot() const { return m_resourcesRoot; }
    QTreeWidgetItem* SelectedFilesNode() const;
    QTreeWidgetItem* FindRouteNode(const QString& name) const;

    // ---- route ----
    bool OpenRouteFile(const QString& fileName, CScript* document = nullptr);
    void CloseRoute();
    bool SaveToFile(const QString& fileName, int flags);
    // With again, a Yes that must read a large route back first answers
    // false and calls again once the route is saved.
    bool AskSaveChanges(std::function<void()> again = {});
    void FillEventTree(QTreeWidgetItem* parent, CScriptBaseItem* node);
    // The tree items of the node's shown children, unattached, with the
    // levels below them as far as an open makes at once; the others are made
    // by MakeChildItems.
    QList<QTreeWidgetItem*> EventItems(CScriptBaseItem* node);
    // Of them, at most most from the child from; more tells that shown
    // children are left.
    QList<QTreeWidgetItem*> EventItems(CScriptBaseItem* from, qsizetype most, bool* more);
    // The items of the item's children, when they wait to be made.
    void MakeChildItems(QTreeWidgetItem* item);
    // At most that many more of them: a list of a million children is
    // made a part at a time, as its end comes into view.
    void MakeChildItemsPart(QTreeWidgetItem* item, qsizetype most);
    static constexpr qsizetype ItemsPart = 10000;
    void MakeItemsInView();
    // A list made in part, for MakeItemsInView.
    void RememberPartlyMade(QTreeWidgetItem* item);
    // Whether the item has child items, made or waiting.
    static bool HasChildItems(QTreeWidgetItem* item);
    // Whether items of the item's children wait to be made.
    static bool ChildItemsWaiting(QTreeWidgetItem* item);
    // The new node's item; inside a list of many items still waiting, the
    // list's item: the new one is made among them over the next turns and
    // then selected.
    QTreeWidgetItem* AddTreeNode(int position, QAction* menuItem, QTreeWidgetItem* target);
    QTreeWidgetItem* AddTreeNodeAt(int position, intptr_t entry, QTreeWidgetItem* target);
    // Waiting items a command makes at once; more are made over turns.
    static constexpr qsizetype MakeAtOnce = 4 * ItemsPart;
    // How many of the item's shown children wait for items, up to limit + 1.
    static qsizetype WaitingChildItems(QTreeWidgetItem* item, qsizetype limit);
    // Whether a node added or dropped waits for its item to be shown.
    bool RevealPending() const { return m_reveal != nullptr; }
    // Whether a paste at the position would put the copy inside its own
    // source, which it cannot copy whole.
    bool PasteIntoSource(CScriptBaseItem* target, int position) const;
    void RefreshCaptionsUpwards(QTreeWidgetItem* node);
    void RefreshNodeCaptions(QTreeWidgetItem* node, bool recursive);
    void ShowNodeAttributes(QTreeWidgetItem* node);
    // Gives the shown attribute panel the stored width (or what its
    // controls need), taken from or given to the event-list tree.
    void GivePanelItsWidth();
    // The in-tree editors stand right of the node's text; each paint of the
    // tree moves them after their node.
    void PositionPanelOnTree(QTreeWidgetItem* node);
    void EventlistTreeAdvancedCustomDraw();
    // A node's look as the tree paints it: its icon by image index (the
    // selected one when selected), font and colour from its document node.
    void EventlistTreeAdvancedCustomDrawItem(QTreeWidgetItem* node, QStyleOptionViewItem& option) const;
    // The option the node is painted with, right of its state image.
    QStyleOptionViewItem EventlistTreeItemOption(QTreeWidgetItem* node) const;
    static QStyleOptionViewItem TreeItemOption(QTreeWidget* tree, QTreeWidgetItem* node);
    // The tree's images: the template's icons after two stock ones.
    static QIcon TreeIcon(int index);
    // 1 copy or move source; drop marks 2 above, 3 below, 4 inside.
    static QIcon StateIcon(int state);
    void RepaintTimerTimer();
    // The node PanelOnTree covers; none while it is off the tree.
    QTreeWidgetItem* PanelOnTreeNode() const;
    bool AttributesChanged();
    bool CheckNodeAttributes(bool quiet);
    bool SaveNodeAttributes();
    void UpdateTemplateSelectPanel();
    // The other tries read the text as last saved: the edits are saved or
    // dropped first, and Cancel offers none.
    void BtnSelectTemplateDropDown();
    void OnSelectTemplate(QAction* item);
    void OnFreeItemClick(QAction* item);
    // ListOfFreeMenu's entries, made when it opens after a change.
    void FillListOfFreeMenu();
    bool EventlistTreeChanging(QTreeWidgetItem* node);
    bool SelectEventNode(QTreeWidgetItem* node);
    bool EventlistTreeEdited(QTreeWidgetItem* node, const QString& text);
    // The hint of the node under the mouse: its attributes the template
    // does not declare; empty when there are none.
    QString EventlistTreeMouseMove(QTreeWidgetItem* node);
    // Prepares TreeMenu for the node; false when no menu is shown.
    bool EventlistTreeNodeContextMenu(QTreeWidgetItem* node);
    void TMDeleteItemClick();
    void TMCopyNodeItemClick();
    void TMStopCopyItemClick();
    void TMPastAttributesItemClick();
    void LinkToTemplateItemClick();
    void TMConvertToGroupClick(QAction* entry);
    static CScriptBaseItem* DocumentNode(QTreeWidgetItem* item);
    // A node's caption as the tree shows it: a long one cut.
    static QString ShownCaption(CScriptBaseItem* node);
    // The node's item, made with the levels above it when they wait; none
    // for a node the tree does not show.
    QTreeWidgetItem* TreeNodeOf(CScriptBaseItem* node);
    // The node's item if it is made.
    static QTreeWidgetItem* MadeItemOf(CScriptBaseItem* node);
    CScript* Document() const { return m_document; }
    const QString& CurrentRouteFile() const { return m_currentRoute; }
    QTreeWidgetItem* MenuNode() const { return m_menuNode; }
    QTreeWidgetItem* CopySource() const { return m_copySource; }
    CScriptAttributePanels& Panels() { return *m_panels; }
    TScriptTextForm* ScriptTextForm() const { return m_textForm; }
    TCancelOperationForm* CancelOperationForm() const { return m_cancelForm; }
    // The drop position a drag over target at height y of its row would take.
    int DropPosition(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int y, int rowHeight) const;
    bool DropOnTree(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int position);
    bool DropFileOnTree(QTreeWidgetItem* target);
    // Whether a drag from the files tree may end on the node.
    bool MayDropFileOn(QTreeWidgetItem* target) const;
    // Wave and text files, not folders, go into attributes.
    static bool IsResourceFile(QTreeWidgetItem* node);
    QTreeWidgetItem* CurrentResource() const { return m_currentResource; }
    // The files tree's own drags: the current resource node onto target.
    bool MayMoveResourceTo(QTreeWidgetItem* target) const;
    // A drag over the event-list tree from source at a viewport point: the
    // position a drop there takes (POS_NONE: refused), with its marks set.
    int EventlistTreeDragOver(QObject* source, const QPoint& at);
    bool EventlistTreeDragDrop(QObject* source, const QPoint& at);
    void EventlistTreeEndDrag();
    // Drop marks (state images): 2 above, 3 below, 4 inside.
    void MarkDropPosition(QTreeWidgetItem* target, int position);
    static int StateImage(QTreeWidgetItem* item);
    int DropPositionShown() const { return m_dropPosition; }

    // ---- autosave, references, waves ----
    QString GetAutosaveName(const QString& fileName) const;
    bool AutosaveRoute(int flags);
    bool SaveRoute();
    // The open route's changes into its copy (committed over the route with
    // STF_COMMIT_WHEN_WRITTEN) before an action that needs them there. A
    // large route is read back over the next turns: false then, as when the
    // save fails, and again (when given) is called once the copy is written.
    bool SaveInTurns(int flags, std::function<void()> again = {});
    // An action waits for the save it started.
    bool ActionAwaitsSave() const { return bool(m_afterSave); }
    bool MakeTmpOperation(int operation, bool quiet, const QString& folder = QString());
    void AutosaveTimerTimer();
    // The timer's autosave reads its text back: no copy is written yet.
    bool AutosavePending() const { return m_pendingAutosave != nullptr; }
    void SessionCommitRequested();
    int CheckReferencesOfRoute(const QString& file, QByteArray& report);
    void CheckReferencesOfFile(const QString& file);
    void CheckReferencesOfProject();
    void TMPlayAllWavesItemClick();
    void PlayWavesTimerTimer();
    void FTMStopPlayItemClick();
    // The waves of the route going: queued or sounding, they stop.
    void StopRouteWaves();
    void FTMPlayItemClick(QTreeWidgetItem* node);
    void FTMEditItemClick(QTreeWidgetItem* node);
    void FilesTreeDblClick(QTreeWidgetItem* node);
    QStringList& WaveQueue() { return m_waveQueue; }

    // ---- names and files ----
    int CheckFilePath(const QString& path, int kind, int flags);
    bool AskNewName(QString& name, int kind, short captionText);
    QString SelectFile(int kind, const QString& current);
    void FilesTreeNodeContextMenu(QTreeWidgetItem* node);
    void FTMAddRouteItemClick();
    void AddFolder(QTreeWidgetItem* node, int kind);
    void FTMImportResourcesItemClick(QTreeWidgetItem* node);
    void FTMRenameItemClick(QTreeWidgetItem* node);
    void FTMDeleteItemClick(QTreeWidgetItem* node);
    void FTMMoveItemClick(QTreeWidgetItem* node);
    void FTMPasteItemClick(QTreeWidgetItem* node);
    void FTMNoMoveItemClick();
    bool MoveFileOrFolder(QTreeWidgetItem* source, QTreeWidgetItem* target);
    bool CopyOrMoveFolder(const QString& source, const QString& destination, int flags);
    bool DeleteFolderTree(const QString& folder, int flags);
    QTreeWidgetItem* MoveSource() const { return m_moveSource; }

    const QStringList& RecentList() const { return m_recent; }
    bool IsTemplateMode() const { return m_templateMode; }
    // Something modal or long runs: no autosave may start inside it, and no
    // action waiting for a save goes on under a box the user still answers.
    bool IsBusy() const;

protected:
    // Drags within and between the two trees.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildPanelOnTree();
    void BuildTreeDrawing();
    // Whether every row of the event-list tree is as high as any other.
    bool RowsOfOneHeight() const;
    void PlacePanelOnTree(QTreeWidgetItem* node);
    void UncoverPanelOnTreeNode();
    void OnDataEvent(CVorelMessage* message);
    bool CheckRoutesFolderChoice(QString& folder);
    bool ConfirmFolderUse(const QString& folder);
    // Whether an entry of the Open list may close the open route; again as
    // for AskSaveChanges.
    bool OpenListMayClose(std::function<void()> again = {});
    void SetCaptionPart(const QString& text);
    QTreeWidgetItem* AddFileNode(QTreeWidgetItem* parent, const QString& name, int image);
    void SetImage(QTreeWidgetItem* node, int image, int selected);
    void SetEventImages(QTreeWidgetItem* item, CScriptBaseItem* node);
    void SetActiveChain(QTreeWidgetItem* node, bool active);
    void ShowLinkToTemplateMenu(QTreeWidgetItem* node);
    // A new or moved node's item scrolled to and selected; its name edited
    // or its link offered.
    enum : int { REVEAL_EDIT = 1, REVEAL_LINK = 2 };
    void Reveal(QTreeWidgetItem* item, int flags);
    void RevealLater(QTreeWidgetItem* parent, CScriptBaseItem* node, int flags);
    void RevealTurn();
    void ReadLastProject();
    bool TextParsesBack(const QByteArray& text, bool quiet);
    // The steps of a save after its text read back.
    bool WriteCheckedText(const QString& fileName, const QByteArray& text, int flags);
    void ReadBackTurn();
    // A Save, a close or another route makes the pending copy's text stale.
    // A copy waiting for its read-back is dropped; one the user saved is
    // read back and written at once.
    void DropPendingAutosave();
    bool WritePendingCopy();
    // The pending copy is of the open route as bound now.
    bool PendingCopyIsCurrent() const;
    // The user's Save of the open route reads its text back.
    bool SaveReadingBack() const;
    void RunAfterSave();
    bool ReadBackSucceeded(CScriptReadBack& readBack, bool quiet);
    bool CommitSavedRoute();
    // After a quiet save: the document's text as written becomes its stored
    // copy.
    void StoreWrittenCopy();
    // The document's whole text; whole is false when the writer's two
    // answers differ.
    QByteArray WriteDocumentText(bool& whole);
    bool TellFailureOnce(int flags);
    void TooLargeToWrite(const QString& fileName, qint64 length);
    void ClearEventTree();
    // The nodes of the items below root, root's own included, forget them.
    void ForgetItemTags(QTreeWidgetItem* root);
    QTreeWidgetItem* CalcRelative(CScriptBaseItem* node, QTreeWidgetItem*& parent, int& index);
    void InsertTreeItem(QTreeWidgetItem* item, QTreeWidgetItem* parent, int index);
    bool IsBelowResources(QTreeWidgetItem* node) const;
    bool IsBelowRoutes(QTreeWidgetItem* node) const;
    // Whether node is root or lies below it.
    static bool IsInSubtree(QTreeWidgetItem* node, QTreeWidgetItem* root);
    // Before the nodes of a subtree are deleted: what the window keeps of
    // them (copy source, menu node, drop marks; clicked resource, move
    // source) is let go.
    void ForgetEventSubtree(QTreeWidgetItem* root);
    void ForgetFilesSubtree(QTreeWidgetItem* root);
    // A copy of a route at or below path that waits to be written goes with
    // the deleted files, and so does what waited for it.
    void ForgetPendingSaveBelow(const QString& path);

    friend class EditorBusy;

    // What boxes are bound to; each breaks when what it stands for goes.
    CBoxSubject m_projectSubject;
    CBoxSubject m_routeSubject;
    CBoxSubject m_nodeSubject;
    CBoxSubject m_filesSubject;
    // Stands in a bond for what a box is not about: it never breaks.
    QObject m_noSubject;

    CScript* m_document = nullptr;
    bool m_templateMode = false;
    QString m_currentRoute;
    QStringList m_recent;
    static constexpr int MaxRecentCount = 10;
    bool m_firstShown = false;
    QTreeWidgetItem* m_menuNode = nullptr;
    QTreeWidgetItem* m_copySource = nullptr;
    int m_dropPosition = 3;
    QTreeWidgetItem* m_dropTarget = nullptr;
    QList<QTreeWidgetItem*> m_dropMarks;
    bool m_attributesUpdating = false;
    QPersistentModelIndex m_panelOnTreeNode;
    QPointer<QObject> m_panelOnTreeWatcher;
    bool m_destroying = false;
    // The attribute panel's width, as the user last dragged it.
    int m_panelWidth = 312;
    bool m_skipAttributeSave = false;
    QString m_hint;
    QStringList m_waveQueue;
    uint32_t m_pauseStart = 0;
    // The sound playing was started by the queue: it is the route's.
    bool m_queueSounding = false;
    QTreeWidgetItem* m_routesRoot = nullptr;
    QTreeWidgetItem* m_resourcesRoot = nullptr;
    QTreeWidgetItem* m_currentResource = nullptr;
    QTreeWidgetItem* m_moveSource = nullptr;
    QString m_projectPath;
    bool m_skipAutosave = false;
    uint32_t m_longStart = 0;
    // Counts the files tree's nodes freed (a reset, a subtree deleted); a
    // project read that finds it changed across a dispatch has lost its nodes.
    uint64_t m_filesTreeChanges = 0;
    uint64_t m_readTreeChanges = 0;
    int m_busy = 0;
    bool m_pendingTextsEvent = false;
    bool m_selecting = false;
    bool m_freeMenuStale = false;
    uint64_t m_freeMenuDeletions = 0;
    bool m_copyBehind = false;
    // The Open list's question was answered No: its entry opens unasked.
    bool m_openListDropped = false;
    // The last save question's No dropped the edits.
    bool m_editsDropped = false;
    // No to the tries menu's question: the try taken reads the route file.
    bool m_triesReadFile = false;
    // The timer's autosave whose text is read back a slice per turn.
    struct PendingAutosave {
        QString route;
        uint64_t templateLoads = 0;
        int sliceBytes = 0;
        int flags = 0;
        CScriptReadBack readBack;
    };
    // Lists whose children are made in part.
    QList<QPersistentModelIndex> m_partlyMade;
    // A node whose item is made among its parent's over the next turns.
    struct PendingReveal {
        QPersistentModelIndex parent;
        CScriptBaseItem* node = nullptr;
        uint64_t deletions = 0;
        int flags = 0;
    };
    std::unique_ptr<PendingReveal> m_reveal;
    std::unique_ptr<PendingAutosave> m_pendingAutosave;
    // What the user asked for once the pending copy is written.
    std::function<void()> m_afterSave;
    // A slice of the read-back is sized to take about this long; the first
    // is small enough for any route.
    static constexpr int ReadBackSliceMs = 20;
    static constexpr int ReadBackFirstSlice = 128 * 1024;
    // Cheap text (long texts and values) grows the slices; the densest text
    // after it (many short attributes) must still fit the turn.
    static constexpr int ReadBackMostSlice = 256 * 1024;
    int m_lastTextLength = 0;
    bool m_quietSave = false;
    bool m_failureTold = false;
    std::unique_ptr<CScriptAttributePanels> m_panels;
    TScriptTextForm* m_textForm = nullptr;
    TCancelOperationForm* m_cancelForm = nullptr;
    QPointer<QWidget> m_page;
};

// No autosave starts while the editor saves, reads or shows a modal window.
class EditorBusy {
public:
    explicit EditorBusy(TScriptsEditorForm& form) : m_form(form) { ++m_form.m_busy; }
    ~EditorBusy() { --m_form.m_busy; }
    EditorBusy(const EditorBusy&) = delete;
    EditorBusy& operator=(const EditorBusy&) = delete;

private:
    TScriptsEditorForm& m_form;
};

// The editor while it lives (the model's captions refresh through it).
TScriptsEditorForm* ScriptsEditorForm();
// A bond to the node edited in that editor, for the panel's boxes, menus
// and dialogs; one that never breaks without an editor.
CBoxBond EditedNodeBond();

} // namespace kestrin
