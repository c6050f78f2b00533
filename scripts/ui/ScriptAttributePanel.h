#pragma once
// The attribute panels of the scripts editor: the name/value grid with the
// own-text box that free nodes, the document and standard-editor nodes use,
// and the select placeholder's pop-up. One node shows its panel at a time.

#include "scripts/ScriptHost.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTextCursor>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QEvent;
class QFontMetricsF;
class QLabel;
class QMimeData;
class QMenu;
class QScrollArea;
class QSplitter;
class QTableWidget;
class QPlainTextEdit;
class QTextEdit;
class QTimer;
class QToolButton;
class QWidget;

namespace kestrin {

// A text box's text with every character as it stands (a no-break space
// stays one), lines split by paragraph separators.
QString RawBoxText(const QPlainTextEdit* box);
QString RawBoxText(const QTextEdit* box);
// The bytes of an edited text: its lines ended as the original's were.
QByteArray StoredLines(const QString& raw, const QByteArray& original);
// The text with its paragraph breaks as plain line feeds.
QString BoxLines(const QString& raw);
// The original bytes with only the span the user changed between the shown
// and the edited box text written anew.
QByteArray EditedBytes(const QByteArray& original, const QString& shown, const QString& edited);

class CScriptBaseItem;
class CScriptTmplItem;
class CTmplTunesRows;

// Row marks of the grid.
enum : uint32_t {
    ROW_CHILD_VALUE = 1, // the path holds "/"
    ROW_CHILD_TEXT = 2,  // the path ends in "/"
    ROW_BOUND = 4,       // the node has a template node
};

// What a line editor holds by default. A longer value or name opens no
// editor: laid out whole it holds the window for seconds, and cut it would
// be stored cut.
constexpr qsizetype MostLineEditText = 32767;

// What the editor shows for text a route cannot hold (not Windows-1251).
QString NotCp1251Message();

class CScriptAttributePanels final : public QObject, public CScriptEditorUi {
    Q_OBJECT
public:
    CScriptAttributePanels();
    ~CScriptAttributePanels() override;

    void ShowAttributes(CScriptBaseItem* node, QWidget* panel, QWidget* tree) override;
    void HideAttributes(CScriptBaseItem* node) override;
    bool ChangedAttributes(CScriptBaseItem* node) override;
    bool CheckAttributes(CScriptBaseItem* node, bool quiet) override;
    bool SaveAttributes(CScriptBaseItem* node) override;
    void ShowSelectPopup(CScriptStdItem* node, const ScriptMenu& menu, bool actionable) override;

    // The grid of the node that shows it, else null.
    QTableWidget* Grid() const;
    QPlainTextEdit* TextBox() const;
    CScriptBaseItem* ShownNode() const { return m_node; }
    // The free node's row buttons.
    void AddAttributeRow();
    void DeleteAttributeRow();
    QToolButton* AddRowButton() const { return m_addButton; }
    QToolButton* DeleteRowButton() const { return m_deleteButton; }

    // The template node editor (template-editing mode): the kind list and
    // the tunes rows, shown on the same grid.
    QComboBox* KindCombo() const { return m_kindCombo; }
    CTmplTunesRows* TunesRows() const { return m_tunes.get(); }
    void FillTunesGrid();
    void OnTunesCellClick(int row, int column);

    // The editor controls of a bound node whose template has no standard
    // editor: on the panel and on the tree's panel.
    QWidget* EditorsPanel() const { return m_editorsPanel; }
    QWidget* TreeEditorsPanel() const { return m_treeEditors; }

    // The add before/after a select placeholder: (position, entry index,
    // placeholder). Set by the editor window.
    std::function<void(int position, intptr_t entry, CScriptStdItem* placeholder)> onSelectEntry;
    // Tests take the pop-up here instead of showing it.
    std::function<void(QMenu&)> popupRunner;

private:
    bool UsesGrid(CScriptBaseItem* node) const;
    void Build(CScriptBaseItem* node, QWidget* panel);
    void Fill(CScriptBaseItem* node);
    // A text of megabytes takes the box too long in one turn: it shows the
    // start at once and the rest in parts over the next turns.
    void FillTextBox(const QString& text);
    void MakeGrid();
    // Empties the grid; a long one is replaced, and freed over the next turns.
    void ClearGrid();
    void FreeRetiredPart();
    void AppendTextPart(qsizetype most);
    // Before the box is read: the keys it holds act on what it shows.
    void TakeHeldEdits();
    void SendHeldEvents();
    // Whether the user changed the box since its fill, or typed keys it
    // still holds that edit (a key that only moves changes nothing).
    bool TextTouched() const;
    static bool EditsText(const QEvent* event);
    // The box's text, or what it shows with the rest still to come, and
    // the bytes to store of it.
    QString WholeBoxText() const;
    QByteArray StoredOwnText() const;
    bool TextEdited();
    // Rows of a node of many values wait as the node's bytes until they are
    // shown, read, or made by a part per turn: made all at once they hold the
    // window for seconds.
    void MakeRows(int first, int last);
    void MakeRowsPart();
    void MakeShownRows();
    bool RowWaiting(int row) const;
    void ForgetWaitingRows();
    // Before the node's attributes change: the rows waiting keep copies.
    void KeepWaitingRows();
    // A cell's text and a row's mark, of a waiting row too.
    QString Cell(int row, int column) const;
    const QByteArray& WaitingText(int row, int column) const;
    uint32_t Mark(int row) const;
    qreal WidestName(const QFontMetricsF& metrics) const;
    void StretchLastColumn();
    void FitNameColumn();
    void ShowTunesGrid();
    void ShowTunesRows();
    void TunesCellChanged(int row, int column);
    // Refuses a name another row already has, at the edit.
    void NameCellChanged(int row, int column);
    // The first row other than except whose name is the name; -1 for none.
    int NameRow(const QString& name, int except) const;
    bool IsTemplateEditing() const { return m_tunes != nullptr; }
    CScriptTmplItem* EditorsTemplate(CScriptBaseItem* node) const;
    void ShowParameterEditors(CScriptBaseItem* node, CScriptTmplItem* t, QWidget* panel, QWidget* tree);
    void HideParameterEditors();
    bool eventFilter(QObject* watched, QEvent* event) override;

    CScriptBaseItem* m_node = nullptr;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_root;
    QLabel* m_heading = nullptr;
    QTableWidget* m_grid = nullptr;
    // The grid's viewports as the event filter knows them: compared by
    // address, since the filter also hears them while the grid is being
    // destroyed, when nothing may be called on it.
    QPointer<QObject> m_headerViewport;
    QPointer<QObject> m_gridViewport;
    QPointer<QObject> m_textViewport;
    // While rows wait: where each row's text is, -1 once the row is made. A
    // row below ownRows is the node's attribute of that index, one after it
    // a value of a child the tree does not show, kept here.
    std::vector<int> m_rowSource;
    int m_ownRows = 0;
    std::vector<std::pair<QByteArray, QByteArray>> m_childRows;
    size_t m_rowsWaiting = 0;
    // Rows before it are made.
    size_t m_firstWaiting = 0;
    uint32_t m_rowsBound = 0;
    QTimer* m_rowFill = nullptr;
    // The name column's width the user chose, or -1.
    int m_nameWidth = -1;
    bool m_sizingByHand = false;
    // A plain text box lays out only the lines it shows: a rich one laid
    // out the whole of a text of megabytes at every part put in.
    QPlainTextEdit* m_text = nullptr;
    // The box's text as shown, before any edit; while the box is filled in
    // parts, as far as it is filled.
    QString m_textShown;
    // What the box is still to show, appended a part per turn.
    QString m_textRest;
    // Where the part shown ends: the rest comes in there, before what the
    // user types at the box's end.
    QTextCursor m_fillPoint;
    bool m_sendingHeld = false;
    QTimer* m_textFill = nullptr;
    bool m_textAppending = false;
    // The box's text changed since it was filled.
    bool m_textTouched = false;
    // Keys typed, drops and the context menu asked for while the box fills,
    // held until it holds the whole text: at once the rest of a text of
    // megabytes would take seconds.
    struct HeldEvent {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
        std::unique_ptr<QMimeData> data; // a drop's
    };
    std::vector<HeldEvent> m_heldKeys;
    QByteArray m_textBytes;
    QSplitter* m_splitter = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
    std::unique_ptr<CTmplTunesRows> m_tunes;
    QComboBox* m_kindCombo = nullptr;
    // Only what the user does counts as a change, never the showing.
    bool m_tunesTouched = false;
    bool m_fillingTunes = false;
    bool m_filling = false;
    // The user edited a cell, added or deleted a row since the grid's fill.
    bool m_gridTouched = false;
    // Grids of many rows left, emptied a part per turn.
    std::vector<QPointer<QTableWidget>> m_retired;
    QTimer* m_retire = nullptr;
    CScriptBaseItem* m_editorsNode = nullptr;
    CScriptTmplItem* m_editorsTemplate = nullptr;
    QPointer<QWidget> m_editorsPanel;
    QPointer<QScrollArea> m_editorsScroll;
    QPointer<QWidget> m_treeEditors;
};

} // namespace kestrin
