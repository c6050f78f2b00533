// The parameter trees in value mode: the one in-place value editor beside
// the selected node, check and radio clicks, node images and drawing.

#include "mainwindow/ui/MainF.h"

#include "library/Buffers.h"
#include "link/DataM.h"
#include "mainwindow/ui/ParamTreeDelegate.h"
#include "mainwindow/ui/PropertyPanel.h"
#include "parameters/NavigatorParameter.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using namespace kestrin;

namespace {

// The range test depends on the declaration order of the styles: one inserted between psEdit and
// psCombo becomes a value style and gets the editor images in ParametersTreeChanging.
bool IsValueStyle(uint8_t style)
{
    return (style >= psEdit && style <= psCombo) || style == psIP || style == psTelNo;
}

bool IsGroupStyle(uint8_t style) { return style == psGroup || style == psRadioGroup || style == psCheckGroup; }

// A tree's viewport events the window acts on: the paint (the editor
// follows its node) and a click (press and release on one node).
class CTreeViewportWatcher : public QObject {
public:
    // The watcher is a child of the tree and goes with it, so nobody has to keep or delete it.
    CTreeViewportWatcher(TMainForm* form, QTreeWidget* tree)
        : QObject(tree), m_form(form), m_tree(tree), m_viewport(tree->viewport())
    {
        m_viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Kept from the start: while the tree is destroyed its viewport
        // still has events, and the tree is no scroll area any more.
        if (watched != m_viewport)
            return false;
        switch (event->type()) {
        case QEvent::Paint:
            // The filter runs before the viewport handles the paint, so the editor is already in
            // its new place when the rows are drawn.
            if (m_tree == m_form->ParametersTree)
                m_form->ParametersTreeAdvancedCustomDraw();
            else
                m_form->ConfTreeAdvancedCustomDraw();
            break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A press with another button, or on empty space, forgets the earlier node, so the
            // release that follows is no click.
            m_pressed = mouse->button() == Qt::LeftButton ? m_tree->itemAt(mouse->position().toPoint()) : nullptr;
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            QTreeWidgetItem* pressed = m_pressed;
            // Cleared before the click is handled, so a second release without a press does
            // nothing. The pressed node is compared by address and not read through.
            m_pressed = nullptr;
            if (mouse->button() == Qt::LeftButton && pressed && m_tree->itemAt(at) == pressed)
                m_form->ParametersTreeClick(m_tree, at);
            break;
        }
        default:
            break;
        }
        // The events are only observed: the tree still gets each of them for its own painting and
        // selecting.
        return false;
    }

private:
    TMainForm* m_form;
    QTreeWidget* m_tree;
    QWidget* m_viewport;
    QTreeWidgetItem* m_pressed = nullptr;
};

QTreeWidgetItem* Sibling(QTreeWidget* tree, QTreeWidgetItem* parent, int i)
{
    return parent ? parent->child(i) : tree->topLevelItem(i);
}

int SiblingCount(QTreeWidget* tree, QTreeWidgetItem* parent)
{
    return parent ? parent->childCount() : tree->topLevelItemCount();
}

} // namespace

void TMainForm::BuildTreeValueMode()
{
    EVUnitLabel = new QLabel(this);
    EVUnitLabel->setObjectName(QStringLiteral("EVUnitLabel"));
    EVUnitLabel->hide();
    for (QTreeWidget* tree : {ParametersTree, ConfTree}) {
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
        tree->setIconSize(QSize(PARAMETERS_ICON_SIZE, PARAMETERS_ICON_SIZE));
        auto* delegate = new CParamTreeDelegate(tree, [this](const QTreeWidgetItem* node, bool selected, NODE_LOOK& look) {
            OnTreeAdvancedCustomDrawItem(node, selected, look);
        });
        tree->setItemDelegate(delegate);
        (tree == ParametersTree ? ParamsTreeDelegate : ConfTreeDelegate) = delegate;
        // A view does not delete the selection model it gives up, so the old one is fetched first
        // and deleted after the new one is in place.
        QItemSelectionModel* old = tree->selectionModel();
        tree->setSelectionModel(new CVetoSelectionModel(
            tree->model(), [this, tree](const QModelIndex& next) { return ParametersTreeChanging(tree, tree->itemFromIndex(next)); },
            tree));
        delete old;
        new CTreeViewportWatcher(this, tree);
        connect(tree, &QTreeWidget::itemCollapsed, this, &TMainForm::ParametersTreeCollapsed);
        connect(tree, &QTreeWidget::itemExpanded, this, &TMainForm::ParametersTreeExpanded);
    }
    connect(&RepaintTimer, &QTimer::timeout, this, &TMainForm::RepaintTimerTimer);
    BuildTreeValueCommands();
}

// Without a delegate the whole visual rectangle of the item is used; a node that is null or in no
// tree gives an empty rectangle.
QRect TMainForm::NodeTextRect(const QTreeWidgetItem* node) const
{
    if (!node || !node->treeWidget())
        return {};
    const CParamTreeDelegate* delegate = node->treeWidget() == ParametersTree ? ParamsTreeDelegate : ConfTreeDelegate;
    return delegate ? delegate->TextRect(node) : node->treeWidget()->visualItemRect(node);
}

// The persistent index turns invalid when its row is removed, so a null result with m_pValueEditor
// still set means that the node has gone. Callers rely on that to drop the orphaned editor. The
// model comparison finds out which of the two trees holds the node.
QTreeWidgetItem* TMainForm::ValueEditorNode() const
{
    if (!m_pValueEditor || !m_valueEditorNode.isValid())
        return nullptr;
    for (QTreeWidget* tree : {ParametersTree, ConfTree})
        if (m_valueEditorNode.model() == tree->model())
            return tree->itemFromIndex(m_valueEditorNode);
    return nullptr;
}

// Discards the editor without applying its value. Deletion is left to the event loop because this
// can run from the paint filter of the viewport that holds the editor. Both members are reset
// together, so no node is remembered without an editor.
void TMainForm::DropValueEditor()
{
    EVUnitLabel->hide();
    if (QWidget* editor = m_pValueEditor) {
        editor->hide();
        editor->setParent(nullptr);
        editor->deleteLater();
    }
    m_pValueEditor = nullptr;
    m_valueEditorNode = QPersistentModelIndex();
}

// Called by the selection model before the current index moves, so currentItem() is still the node
// being left. The old editor is applied first, then the old text is restored, and only then is the
// new node prepared. Returning false keeps the selection where it was; returning true lets it
// move, whether or not an editor was made.
bool TMainForm::ParametersTreeChanging(QTreeWidget* tree, QTreeWidgetItem* node)
{
    // While m_bUpdating is set EditorFollowsNode does nothing, so a paint in the middle of the
    // change cannot move or drop the editor.
    const StackAssist<bool> guard(&m_bUpdating, true);
    // Tree editing: the property panel's.
    if (m_data.EditParamsTree)
        return TreeEditingChanging(tree, node);
    if (!tree)
        return true;
    // The editor is applied to the node it was made for: the selection may
    // have moved without asking (nodes removed by a reload) or be another tree's.
    QTreeWidgetItem* editorNode = ValueEditorNode();
    if (m_pValueEditor && !editorNode) {
        DropValueEditor();
    } else if (editorNode) {
        if (NAVIGATOR_PARAMETER* p = NodeParameter(editorNode)) {
            // A refused value ends the change here with editor and node untouched, so the user
            // stays on the node and can correct the entry.
            if (!p->ApplyAndFreeEditor(m_pValueEditor))
                return false;
            // Cleared before DropValueEditor, which then only hides the unit label and resets the
            // index instead of touching an editor already given up.
            m_pValueEditor = nullptr;
            p->ShowValueInTree();
        }
        DropValueEditor();
    }
    // The node being left may have had no editor, or the selection may have moved away from the
    // editor's node. Its text is refreshed here, unless that was just done above.
    if (QTreeWidgetItem* old = tree->currentItem(); old && old != editorNode)
        if (NAVIGATOR_PARAMETER* p = NodeParameter(old))
            p->ShowValueInTree();
    EVUnitLabel->hide();
    m_pValueEditor = nullptr;
    m_valueEditorNode = QPersistentModelIndex();

    NAVIGATOR_PARAMETER* p = NodeParameter(node);
    if (!p)
        return true;
    if (IsValueStyle(p->Style)) {
        // The normal image is passed back unchanged and only the image for the selected state
        // differs. A locked value may still be selected, but it gets no editor.
        if (!IsNodeValueEditable(node)) {
            SetNodeImages(node, NodeImage(node), IMG_EDITOR);
            return true;
        }
        SetNodeImages(node, NodeImage(node), IMG_EDITOR_SELECTED);
    }
    QWidget* editor = p->CreateValueEditor(tree->viewport());
    if (!editor)
        return true;
    m_pValueEditor = editor;
    // A plain node pointer would dangle after a reload; the persistent index follows the row and
    // turns invalid with it.
    m_valueEditorNode = QPersistentModelIndex(tree->indexFromItem(node));
    // The editor shows the value now, so the node keeps only its name until ShowValueInTree
    // rewrites it. This has to come before PlaceValueEditor, which takes the position from the
    // width of the text.
    node->setText(0, p->GetName());
    EVUnitLabel->setText(p->SecondText);
    if (!p->SecondText.isEmpty()) {
        // The one label serves both trees and is positioned in viewport coordinates, so it moves
        // to this tree's viewport. setParent hides a widget, hence the show() afterwards.
        EVUnitLabel->setParent(tree->viewport());
        EVUnitLabel->adjustSize();
        EVUnitLabel->show();
    }
    // Placed before it shows, so it never flashes at the corner.
    PlaceValueEditor(node);
    editor->show();
    return true;
}

// Entries of a check or radio group carry no parameter, so the search climbs to the nearest node
// that has one and judges that. The parameter's own state can lock it, and so can a check box or
// radio button further up.
bool TMainForm::IsNodeValueEditable(const QTreeWidgetItem* node) const
{
    if (m_data.EditParamsTree || !node)
        return false;
    const QTreeWidgetItem* owner = node;
    const NAVIGATOR_PARAMETER* p = nullptr;
    for (; owner; owner = owner->parent())
        if ((p = NodeParameter(owner)))
            break;
    if (!p)
        return false;
    if (p->Place == PLACE_SYSTEM_INFO || p->ReadOnly || p->State == PS_UNDEFINED)
        return false;
    // Starts above the owner, so a check box that disables its children does not lock itself.
    for (const QTreeWidgetItem* a = owner->parent(); a; a = a->parent()) {
        const NAVIGATOR_PARAMETER* q = NodeParameter(a);
        if (!q)
            continue;
        // The state is read from the node's image, not from the parameter. Code that switches a
        // box or button must therefore set the image before anything asks for editability.
        bool on = false;
        if (q->Style == psCheck)
            on = NodeImage(a) == IMG_CHECK_ON;
        else if (q->Style == psRadio)
            on = NodeImage(a) == IMG_RADIO_ON;
        else
            continue;
        // With DisableChildren 1 the children are locked while the box is off, with 2 while it is
        // on, and with 0 in neither case. One locking ancestor is enough.
        if ((q->DisableChildren == 1 && !on) || (q->DisableChildren == 2 && on))
            return false;
    }
    return true;
}

void TMainForm::PlaceValueEditor(QTreeWidgetItem* node)
{
    QWidget* editor = m_pValueEditor;
    if (!node || !editor)
        return;
    const QRect r = NodeTextRect(node);
    // A text rectangle with left 60, top 40, width 100 and height 26 gives x = 164 and the middle
    // y = 53. An editor 22 high then starts at y = 42, centred on the row.
    const int x = r.left() + r.width() + 4;
    const int y = (2 * r.top() + r.height()) / 2;
    const QPoint at(x, y - editor->height() / 2);
    // Moved only when the place changes: a move repaints the tree.
    if (editor->pos() != at) {
        editor->move(at);
        // Starting a running timer restarts it, so during a scroll the repaint waits until the
        // moves pause.
        RepaintTimer.start();
    }
    const QPoint label(x + editor->width() + 4, y - EVUnitLabel->height() / 2);
    if (EVUnitLabel->pos() != label)
        EVUnitLabel->move(label);
}

namespace {

// Before a tree paints: its editor follows its node.
void EditorFollowsNode(TMainForm& form, const QTreeWidget* tree)
{
    if (form.m_bUpdating || !form.m_pValueEditor)
        return;
    QTreeWidgetItem* node = form.ValueEditorNode();
    if (!node) {
        // Its node went with a reload.
        form.DropValueEditor();
        return;
    }
    // Both trees' paints come here, but only the tree that holds the node may move the editor.
    if (node->treeWidget() == tree)
        form.PlaceValueEditor(node);
}

} // namespace

void TMainForm::ParametersTreeAdvancedCustomDraw() { EditorFollowsNode(*this, ParametersTree); }
void TMainForm::ConfTreeAdvancedCustomDraw() { EditorFollowsNode(*this, ConfTree); }

// Stopping the timer first makes it fire once per series of moves. The editor may have been
// dropped since the timer was started.
void TMainForm::RepaintTimerTimer()
{
    RepaintTimer.stop();
    QWidget* editor = m_pValueEditor;
    if (!editor)
        return;
    // A moved spin box or panel may keep stale parts (buttons, fields).
    editor->update();
    for (QWidget* child : editor->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->update();
}

void TMainForm::ParametersTreeCollapsed(QTreeWidgetItem* node)
{
    // The image for the selected state is set too, otherwise the current group would keep showing
    // its old folder.
    if (const NAVIGATOR_PARAMETER* p = NodeParameter(node); p && IsGroupStyle(p->Style))
        SetNodeImages(node, IMG_GROUP, IMG_GROUP);
}

void TMainForm::ParametersTreeExpanded(QTreeWidgetItem* node)
{
    // The open folder must directly follow the closed one in the image list.
    if (const NAVIGATOR_PARAMETER* p = NodeParameter(node); p && IsGroupStyle(p->Style))
        SetNodeImages(node, IMG_GROUP + 1, IMG_GROUP + 1);
}

// Handles a completed left click at a viewport position. Images are switched before the views are
// refreshed, because IsNodeValueEditable reads the images.
void TMainForm::ParametersTreeClick(QTreeWidget* tree, const QPoint& pos)
{
    if (m_data.EditParamsTree || !tree)
        return;
    QTreeWidgetItem* node = tree->itemAt(pos);
    if (!node || !IsNodeValueEditable(node))
        return;
    const QRect r = NodeTextRect(node);
    // The image counts as part of the node: with the text starting at x = 50 the clickable range
    // begins at 50 - 24 - 3 = 23. Clicks left of that or beyond the text are ignored.
    if (pos.x() < r.left() - PARAMETERS_ICON_SIZE - 3 || pos.x() > r.right())
        return;
    NAVIGATOR_PARAMETER* p = NodeParameter(node);
    bool check = false;
    bool radio = false;
    if (p) {
        check = p->Style == psCheck;
        radio = p->Style == psRadio;
    } else {
        // A node without a parameter is an entry of a group, so the parent's parameter decides
        // whether it acts as a check box or a radio button.
        p = NodeParameter(node->parent());
        if (!p)
            return;
        check = p->Style == psCheckGroup;
        radio = p->Style == psRadioGroup;
    }
    if (check) {
        const int image = NodeImage(node) == IMG_CHECK_ON ? IMG_CHECK_OFF : IMG_CHECK_ON;
        SetNodeImages(node, image, image);
        p->OnCheckNodeClick(node);
        RefreshSubtree(node, true);
        return;
    }
    // A radio button that is already on stays on; it goes off only when a sibling is chosen.
    if (!radio || NodeImage(node) == IMG_RADIO_ON)
        return;
    SetNodeImages(node, IMG_RADIO_ON, IMG_RADIO_ON);
    // For an entry of a radio group p belongs to the parent, so this is skipped and the group is
    // told after the loop.
    if (p->Node == node)
        p->OnRadioNodeClick(node);
    QTreeWidgetItem* parent = node->parent();
    const NAVIGATOR_PARAMETER* parentParameter = NodeParameter(parent);
    const bool inRadioGroup = parentParameter && parentParameter->Style == psRadioGroup;
    const int count = SiblingCount(tree, parent);
    const int self = parent ? parent->indexOfChild(node) : tree->indexOfTopLevelItem(node);
    // The following siblings first, then the preceding ones.
    for (int k = 1; k < count; ++k) {
        // The modulo wraps round without reaching the clicked node: with 4 siblings and self = 2
        // the order is 3, 0, 1.
        QTreeWidgetItem* s = Sibling(tree, parent, (self + k) % count);
        if (NAVIGATOR_PARAMETER* q = NodeParameter(s)) {
            if (q->Style != psRadio)
                continue;
            // Read before the call, which may change it. The sibling is handed the clicked node,
            // not its own.
            const uint32_t was = q->GetChecked();
            q->OnRadioNodeClick(node);
            // Only a sibling that was on can have changed what its children allow. The refresh
            // merely schedules a paint, so the image set on the next line is already in place when
            // the tree draws.
            if (was != 0)
                RefreshSubtree(s, true);
            SetNodeImages(s, IMG_RADIO_OFF, IMG_RADIO_OFF);
        } else if (inRadioGroup) {
            SetNodeImages(s, IMG_RADIO_OFF, IMG_RADIO_OFF);
        }
    }
    if (inRadioGroup)
        NodeParameter(parent)->OnRadioNodeClick(node);
    RefreshSubtree(node, true);
}

void TMainForm::RefreshSubtree(QTreeWidgetItem* node, bool onlyWhenDisabling)
{
    // A collapsed node shows no children, so nothing visible can have changed below it.
    if (!node || !node->isExpanded())
        return;
    if (onlyWhenDisabling) {
        // With the flag set, only a check box or radio button that can lock its children causes a
        // repaint; a group's entry has no parameter and ends here.
        const NAVIGATOR_PARAMETER* p = NodeParameter(node);
        if (!p || (p->Style != psCheck && p->Style != psRadio) || p->DisableChildren == 0)
            return;
    }
    // One update of the view: placing each member from the top and
    // painting it at once costs the square of a big expanded group.
    if (QTreeWidget* tree = node->treeWidget())
        tree->viewport()->update();
}

// The cases are ordered by priority: an invalid value is bold red even when selected, then come
// the current node, the groups and the plain values. In tree editing the look is left as the
// caller prepared it. Bold changes the text width, so this also affects where the editor stands.
void TMainForm::OnTreeAdvancedCustomDrawItem(const QTreeWidgetItem* node, bool selected, NODE_LOOK& look) const
{
    if (m_data.EditParamsTree || !node || !node->treeWidget())
        return;
    const QPalette& palette = node->treeWidget()->palette();
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QColor grey = palette.color(QPalette::Disabled, QPalette::Text);
    const NAVIGATOR_PARAMETER* p = NodeParameter(node);
    if (p && p->CheckValue() != PC_VALID) {
        look = {true, QColor(255, 0, 0)};
    } else if (selected) {
        // White text on the highlight, bold unless the node has a parameter that is locked; a
        // plain group counts as not locked.
        look = {!(p && p->Style != psGroup && !IsNodeValueEditable(node)), QColor(255, 255, 255)};
    } else if (p && IsGroupStyle(p->Style)) {
        look = {true, p->Style != psGroup && !IsNodeValueEditable(node) ? grey : text};
    } else {
        look = {false, IsNodeValueEditable(node) ? text : grey};
    }
}

void TMainForm::ApplyTreeTexts()
{
    // Renamed in place: reloading the descriptions would drop unsaved tree
    // edits, the values read from the navigator and a tree taken from it.
    const bool editing = m_data.EditParamsTree;
    QTreeWidgetItem* editorNode = ValueEditorNode();
    for (QTreeWidget* tree : {ParametersTree, ConfTree}) {
        if (!tree)
            continue;
        // Collected before any change, because the loop below deletes and inserts nodes, which
        // would upset a running iterator.
        std::vector<NAVIGATOR_PARAMETER*> params;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (NAVIGATOR_PARAMETER* p = NodeParameter(*it))
                params.push_back(p);
        auto* selection = qobject_cast<CVetoSelectionModel*>(tree->selectionModel());
        for (NAVIGATOR_PARAMETER* p : params) {
            QTreeWidgetItem* node = p->Node;
            if (!node)
                continue;
            if (!editing && (p->Style == psRadioGroup || p->Style == psCheckGroup)) {
                // The entries' captions are the value list's of the language.
                QTreeWidgetItem* current = tree->currentItem();
                // The current entry is remembered by its row, since the node itself is about to be
                // deleted.
                const int currentRow = current && current->parent() == node ? node->indexOfChild(current) : -1;
                if (selection)
                    selection->SetAsking(false);
                int first = -1;
                // Runs backwards so that removals do not shift the rows still to be visited; first
                // ends as the lowest removed row. Children with a parameter of their own stay.
                for (int i = node->childCount() - 1; i >= 0; --i)
                    if (!NodeParameter(node->child(i))) {
                        delete node->takeChild(i);
                        first = i;
                    }
                const int kept = node->childCount();
                p->CreateListNodes();
                QList<QTreeWidgetItem*> entries;
                while (node->childCount() > kept)
                    entries.append(node->takeChild(kept));
                // The new entries are collected from behind the kept children and put back where
                // the old ones began. With three entries before one parameter, first = 0 and kept
                // = 1, so they land before it again.
                node->insertChildren(first < 0 ? 0 : std::min(first, kept), entries);
                // Done while asking is still off, so restoring the current entry does not run
                // ParametersTreeChanging.
                if (currentRow >= 0 && currentRow < node->childCount())
                    tree->setCurrentItem(node->child(currentRow));
                if (selection)
                    selection->SetAsking(true);
            }
            // The node with the open editor keeps its bare name, because the editor beside it
            // shows the value.
            if (editing || node == editorNode)
                node->setText(0, p->GetName());
            else
                p->ShowValueInTree();
        }
        tree->viewport()->update();
    }
    if (PropertyPanel)
        PropertyPanel->ApplyTexts();
}
