#pragma once
// The attribute panels of the scripts editor: the name/value grid with the
// own-text box that free nodes, the document and standard-editor nodes use,
// and the select placeholder's pop-up. One node shows its panel at a time.

#include "scripts/ScriptHost.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>

class QLabel;
class QMenu;
class QSplitter;
class QTableWidget;
class QTextEdit;
class QToolButton;
class QWidget;

namespace kestrin {

class CScriptBaseItem;

// Row marks of the grid.
enum : uint32_t {
    ROW_CHILD_VALUE = 1, // the path holds "/"
    ROW_CHILD_TEXT = 2,  // the path ends in "/"
    ROW_BOUND = 4,       // the node has a template node
};

// Text a route can hold: every character has a Windows-1251 byte. The
// message the editor shows otherwise.
bool IsCp1251Text(const QString& text);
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
    QTextEdit* TextBox() const;
    CScriptBaseItem* ShownNode() const { return m_node; }
    // The free node's row buttons.
    void AddAttributeRow();
    void DeleteAttributeRow();
    QToolButton* AddRowButton() const { return m_addButton; }
    QToolButton* DeleteRowButton() const { return m_deleteButton; }

    // The add before/after a select placeholder: (position, entry index,
    // placeholder). Set by the editor window.
    std::function<void(int position, intptr_t entry, CScriptStdItem* placeholder)> onSelectEntry;
    // Tests take the pop-up here instead of showing it.
    std::function<void(QMenu&)> popupRunner;

private:
    bool UsesGrid(CScriptBaseItem* node) const;
    void Build(CScriptBaseItem* node, QWidget* panel);
    void Fill(CScriptBaseItem* node);
    void StretchLastColumn();
    bool eventFilter(QObject* watched, QEvent* event) override;

    CScriptBaseItem* m_node = nullptr;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_root;
    QLabel* m_heading = nullptr;
    QTableWidget* m_grid = nullptr;
    QTextEdit* m_text = nullptr;
    QSplitter* m_splitter = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
};

} // namespace kestrin
