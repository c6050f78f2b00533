#pragma once
// The editor of one file on a navigator disk: read whole through the file
// transfer, shown as text, as XML text and as a tree of elements, and written
// back the same way. The navigator's file is the only result.

#include "link/ProgrammingServices.h"
#include "loading/ResourceXmlTree.h"

#include <QByteArray>
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QPlainTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class CBreakKeeper;
class TData;
class TProgrammingIndicator;

class TResourceEditorForm : public QDialog {
    Q_OBJECT
public:
    // RefreshViews flags.
    enum : unsigned {
        RV_TEXT = 0x01,
        RV_XML_TEXT = 0x02,
        RV_TREE = 0x04,
        RV_UNUSED = 0x08,
        RV_FROM_TRANSFER = 0x10,
        RV_MODE = 0x20,
        RV_ALL = 0x3F,
    };
    enum Page { TXT_PAGE = 0, XML_PAGE = 1, TREE_PAGE = 2 };
    // Drop modes: before, after, as last child, none.
    enum DropMode { DROP_BEFORE = 0, DROP_AFTER = 1, DROP_CHILD = 2, DROP_NONE = 3 };
    static constexpr int ImageRole = Qt::UserRole + 1;

    explicit TResourceEditorForm(TData& data, TProgrammingIndicator* indicator = nullptr, QWidget* parent = nullptr);
    ~TResourceEditorForm() override;

    // ---- entry, transfer, views ----
    void OpenNavigatorFile(const QString& deviceFileName, bool editing);
    int ShowModal();
    int TransferFile(bool write);
    void RefreshViews(unsigned flags);
    bool SaveCurrentPage(bool quiet);
    void UpdateStatusBar();
    void SetEditingPane();
    void ResetState();
    bool IsModified() const { return m_bTextChanged || m_bTreeChanged || m_bDocumentChanged || m_bWritePending; }
    // Frees a part of the trees and documents dropped; true while more remain.
    bool FreeDropped();
    // Adds the next part of a large text page; true while more remain.
    bool FillTextPage();
    // Adds the next part of a long node text; true while more remain.
    bool FillNodeText();
    void LoadTextPage();
    // False, with a box unless quiet, for characters its code page lacks.
    bool SaveTextToBuffer(bool quiet = false);
    void LoadXMLPage();
    // The text page's or XML page's edit, built first when its building was
    // put off (only the page on show is built with the views).
    QPlainTextEdit* PageEdit(int page);

    // ---- tree page ----
    void LoadTreeFromXML();
    void ShowNotXML(const QString& message);
    bool SaveTreeToBuffer(bool quiet);
    void SetNodeEditorsState(QTreeWidgetItem* node);
    void ShowNodeData(QTreeWidgetItem* node);
    bool IsNodeDataChanged();
    bool CheckAttributes(bool quiet);
    bool SaveNodeData(bool quiet);
    void MarkNodeEditing();
    bool MoveAttributeLine(int step, bool skipEmptyTail);
    QString NewNodeName(QTreeWidgetItem* parent) const;
    void InsertNewNode(int mode);
    void DeleteNode(QTreeWidgetItem* node);
    bool CheckNodeNames(QTreeWidgetItem* node, bool quiet);
    void MarkDropPosition(QTreeWidgetItem* node, int mode, bool clear);
    void FreeNodeData(QTreeWidgetItem* node);
    static kestrin::NODE_DATA* NodeData(QTreeWidgetItem* node);
    QString NodePath(QTreeWidgetItem* node, const QString& separator) const;
    int ImageOf(QTreeWidgetItem* node) const;

    // ---- handlers ----
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    // False when nothing was written (refused, or the write failed).
    bool SaveItemClick();
    void ReloadItemClick();
    void ExitItemClick();
    void EditGroupClick();
    void UndoNodeItemClick();
    void UndoAllItemClick();
    void ClearAllItemClick();
    void EditAsTextItemClick();
    void EditAsXMLItemClick();
    void ViewOnlyItemClick();
    void StatusBarItemClick();
    // The page change: true when it may happen (the page left is applied).
    bool FormatsPagesChanging(bool quiet = false);
    // Changes the page as a click on its tab does.
    bool ChangePage(int page);
    // Moves the selection as a click does: false when refused.
    bool SelectNode(QTreeWidgetItem* node);
    bool XMLTreeChanging(QTreeWidgetItem* node);
    // The caption typed for a node; returns the caption it keeps.
    QString XMLTreeEdited(QTreeWidgetItem* node, QString caption);
    bool XMLTreeContextPopup();
    void XMLTreeNodeContextMenu(QTreeWidgetItem* node);
    void DeleteNodeItemClick();
    void CollapseAllItemClick();
    void ExpandAllItemClick();
    void XMLTreeStartDrag();
    // y in the target row's coordinates from its top; target null: the pointer left the tree.
    void XMLTreeDragOver(QTreeWidgetItem* target, int top, int bottom, int y);
    bool XMLTreeDragDrop();
    void XMLTreeEndDrag();
    void ClearNodeTextBtnClick();
    void XMLArgumentUpBtnClick();
    void XMLArgumentDoneBtnClick();
    void XMLArgumentNewBtnClick();
    void XMLArgumentDelBtnClick();

    // ---- grid lines (line 0 is the header) ----
    int GridLineCount() const;
    QString GridCell(int column, int line) const;
    void SetGridCell(int column, int line, const QString& text);
    int GridCurrentLine() const;
    void SetGridCurrentLine(int line);
    void SetGridLineCount(int lines);
    QString NodeText();

    // ---- state ----
    QByteArray m_Document;
    QString m_sDeviceFileName;
    bool m_bEditing = false;
    bool m_bIsText = false;
    bool m_bIsXML = false;
    bool m_bNodeEditing = false;
    bool m_bTextChanged = false;
    bool m_bTreeChanged = false;
    bool m_bDocumentChanged = false;
    bool m_bWritePending = false;
    QTreeWidgetItem* m_pRoot = nullptr;
    QTreeWidgetItem* m_pContextNode = nullptr;
    bool m_bFilling = false;
    int m_nDropMode = DROP_NONE;
    QTreeWidgetItem* m_pDropTarget = nullptr;
    // The bytes of the last completed transfer: what "Cancel all changes" and
    // "Reload file" rebuild from (the data module's buffer serves every transfer).
    QByteArray m_TransferCopy;
    kestrin::PARSED_XML m_Parsed;
    // The document's code page; one the editor cannot write keeps "View only".
    kestrin::RESOURCE_ENCODING m_Encoding;
    // The code page of the file as read: a cleared or edited document does
    // not make it writable.
    kestrin::RESOURCE_ENCODING m_FileEncoding;
    // The node text as the panel showed it: an untouched text keeps the
    // node's own, which the edit cannot hold (a CR turns into a new line).
    QString m_sShownNodeText;
    // Markers of the text page not yet coloured: a megabyte of binary holds
    // too many to colour at once, so they are coloured as they come into view
    // (positions in the page, rising; dropped at the first edit).
    std::vector<int> m_PendingMarkers;
    // Pages (bits 1 << page) to be built from the document when next shown
    // or asked for: a large file would hold the window for all three.
    unsigned m_UnbuiltPages = 0;
    // What a reload or a close dropped, freed in later events, a part each:
    // a tree of thousands of nodes, and its document, take as long to free
    // as to build.
    std::vector<std::unique_ptr<QTreeWidgetItem>> m_DroppedTrees;
    std::vector<kestrin::PARSED_XML> m_DroppedDocuments;
    bool m_bFreeQueued = false;
    // A large text page is shown from its first lines and filled in later
    // events, a part each: a text document takes a few megabytes slower than
    // the window may wait. The bytes it is built from (up to m_BuiltTo), the
    // page's characters and lines built so far, the built text not yet put
    // in (from m_FilledTo; a '\n' starts each part after the first) and the
    // numbers of the blocks that continue a line, marked from m_NextPiece on.
    QByteArray m_UnfilledBytes;
    kestrin::RESOURCE_CODEPAGE m_UnfilledCodepage = kestrin::RESOURCE_CODEPAGE::Cp1251;
    qsizetype m_BuiltTo = 0;
    qsizetype m_BuiltLength = 0;
    int m_BuiltLines = 0;
    QString m_UnfilledText;
    qsizetype m_FilledTo = 0;
    // (block number, break kind)
    std::vector<std::pair<int, int>> m_UnmarkedPieces;
    size_t m_NextPiece = 0;
    bool m_bFillQueued = false;
    // The document was applied from the tree and not parsed since.
    bool m_bParseStale = false;
    // The navigator session the file on show was read in (or last written in).
    uint32_t m_nFileSession = 0;
    // The text page's last line break (no line of the page), the break a
    // line the user breaks takes, and the break the part built last ended with.
    QString m_sFinalBreak;
    QString m_sTypedBreak = QStringLiteral("\r\n");
    int m_PartBreak = 0;
    // A long node text is shown from its first lines and put in the same
    // way: its shown lines not yet put in (from m_NodeFilledTo, a '\n'
    // before each part after the first), the breaks before them, and where
    // they go (the end of what is in, before anything typed after it).
    QString m_NodeUnfilled;
    qsizetype m_NodeFilledTo = 0;
    std::vector<int> m_NodeBreaks;
    size_t m_NodeNextBreak = 0;
    QTextCursor m_NodeFillEnd;
    bool m_bNodeFillQueued = false;

    // ---- controls ----
    QMenuBar* MainMenu = nullptr;
    QMenu* FileGroup = nullptr;
    QAction* SaveItem = nullptr;
    QAction* ReloadItem = nullptr;
    QAction* ExitItem = nullptr;
    QMenu* EditGroup = nullptr;
    QAction* UndoNodeItem = nullptr;
    QAction* UndoAllItem = nullptr;
    QAction* ClearAllItem = nullptr;
    QMenu* ViewGroup = nullptr;
    QActionGroup* ViewModes = nullptr;
    QAction* EditAsTextItem = nullptr;
    QAction* EditAsXMLItem = nullptr;
    QAction* ViewOnlyItem = nullptr;
    QAction* StatusBarItem = nullptr;
    QTabWidget* FormatsPages = nullptr;
    QWidget* TXTPage = nullptr;
    QWidget* XMLPage = nullptr;
    QWidget* TreePage = nullptr;
    // Plain text edits: a megabyte file lays out in time.
    QPlainTextEdit* TXTEdit = nullptr;
    QPlainTextEdit* XMLEdit = nullptr;
    QTreeWidget* XMLTree = nullptr;
    QLabel* FullPathName = nullptr;
    QSplitter* TreeValuesSplitter = nullptr;
    QWidget* ValuesPanel = nullptr;
    QSplitter* NodeTextArgumentsSplitter = nullptr;
    QWidget* NodeTextPanel = nullptr;
    QPushButton* ClearNodeTextBtn = nullptr;
    QPlainTextEdit* NodeTextEdit = nullptr;
    QWidget* ArgumentsListPanel = nullptr;
    QToolButton* XMLArgumentUpBtn = nullptr;
    QToolButton* XMLArgumentDoneBtn = nullptr;
    QToolButton* XMLArgumentNewBtn = nullptr;
    QToolButton* XMLArgumentDelBtn = nullptr;
    QTableWidget* XMLValuesList = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* ModifiedPane = nullptr;
    QLabel* FormatPane = nullptr;
    QLabel* EditingPane = nullptr;
    QLabel* FileNamePane = nullptr;
    QMenu* TreeMenu = nullptr;
    QAction* AddBeforeItem = nullptr;
    QAction* AddAfterItem = nullptr;
    QAction* AddSubnodeItem = nullptr;
    QAction* DeleteNodeItem = nullptr;
    QAction* CollapseAllItem = nullptr;
    QAction* ExpandAllItem = nullptr;

    // ---- seams (the progress window, the modal show) ----
    // The transfer's callback and the modal wait for its end (1 done, 2 not);
    // without them the progress window given at construction.
    PROGRESS_CALLBACK progressCallback;
    std::function<int()> runProgressWindow;
    std::function<int(TResourceEditorForm&)> runModal;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    void buildTreePage();
    void buildMenus();
    void fillTree(QTreeWidgetItem* item, kestrin::XML_TREE_NODE& node);
    kestrin::XML_TREE_NODE treeModel(QTreeWidgetItem* item) const;
    // CheckNodeNames over the node's model.
    bool checkNodeNames(QTreeWidgetItem* node, const kestrin::XML_TREE_NODE& model, bool quiet);
    QTreeWidgetItem* newRoot(const QString& caption);
    void setImage(QTreeWidgetItem* node, int image);
    // Cuts the window to its screen's work area and moves it onto it.
    void fitToScreen();
    void stretchGrid();
    void commitGridEditor();
    // Closes an open cell editor without storing what it holds.
    void discardGridEditor();
    // Colours the pending markers from the top over a screen or more, or those in view.
    void colourMarkers(bool fromTop);
    // The text page's text: the pieces of a long line joined again.
    QString pageText();
    // Whether the panels of the selected node take an edit now.
    bool panelsTakeEdits();
    void commitTreeEditor();
    void setPage(int page);
    void buildPage(int page);
    // Puts off the page's building, leaving it empty meanwhile.
    void putOffPage(int page);
    // Takes the tree (and the document) out, to be freed later.
    void dropTree();
    void dropDocument();
    void queueFree();
    void queueFill();
    // Runs step in later events, one call each, until it returns false.
    void queueSteps(bool& queued, bool (TResourceEditorForm::*step)());
    // Puts in up to chars characters (to a line's end) of the built text,
    // first building the next bytes lines of the file when none is left;
    // true while more remain.
    bool appendToTextPage(qsizetype bytes, qsizetype chars);
    // Drops what was still to be filled in.
    void endFill();
    // Shows a node's text, its first lines now and the rest in later events.
    void showNodeText(const QString& text);
    // Puts in up to chars characters (to a line's end) of the node text.
    bool appendToNodeText(qsizetype chars);
    void endNodeFill();
    // The whole node text now: anything that reads or edits it needs it.
    void finishNodeText();
    // The whole text page now: anything that reads or edits it needs it.
    void finishTextPage();
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool isInside(QTreeWidgetItem* node, QTreeWidgetItem* ancestor) const;
    void setTreeEditable();
    void setMode(QAction* mode);
    // True, after telling why, when the document may only be viewed.
    bool RefuseReadOnly();

    // The breaks of the text page's and the node text's lines.
    CBreakKeeper* m_textBreaks = nullptr;
    CBreakKeeper* m_nodeBreaks = nullptr;
    TData& m_data;
    TProgrammingIndicator* m_indicator = nullptr;
    int m_lastProgress = 0;
    int m_shownPage = TXT_PAGE;
    bool m_pageGuard = false;
    bool m_selectGuard = false;
    bool m_inClose = false;
    QAction* m_lastMode = nullptr;
    QList<QIcon> m_images;
};
