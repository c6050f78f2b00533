// Tree-editing mode of the main window: the property panel beside the
// parameters tree, the structure commands, the tree menus, drag and drop of
// nodes, the codes list, reload and save of the description.
#include "mainwindow/ui/MainF.h"

#include "library/Buffers.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "mainwindow/ui/PropertyPanel.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QTabBar>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace kestrin;

namespace {

// Events of the tree's and the codes list's viewports, handed to the window.
class CEventHook : public QObject {
public:
    // The hook is a child of the object passed in, so it is deleted along with it.
    CEventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> hook) : QObject(parent), m_hook(std::move(hook)) {}
    // The callback's true stops the event before the watched widget sees it, and false lets it
    // through.
    bool eventFilter(QObject* watched, QEvent* event) override { return m_hook(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> m_hook;
};

// Climbs from the node to the root, and a node counts as being below itself. A null on either side
// gives false.
bool IsAtOrBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* top)
{
    for (const QTreeWidgetItem* n = node; n; n = n->parent())
        if (n == top)
            return true;
    return false;
}

void SetExpandedDeep(QTreeWidgetItem* node, bool expanded)
{
    for (int i = 0; i < node->childCount(); ++i)
        SetExpandedDeep(node->child(i), expanded);
    node->setExpanded(expanded);
}

// Accepts null because a neighbour may not exist at the edge of a branch. The callers pass -1 to
// clear a mark.
void SetMark(QTreeWidgetItem* node, int mark)
{
    if (node)
        node->setData(0, TMainForm::ROLE_STATE_IMAGE, mark);
}

// The child call gives null for an index past the end, so the last sibling has no next one. A node
// without a parent has none either.
QTreeWidgetItem* NextSibling(QTreeWidgetItem* node)
{
    QTreeWidgetItem* parent = node ? node->parent() : nullptr;
    if (!parent)
        return nullptr;
    return parent->child(parent->indexOfChild(node) + 1);
}

QTreeWidgetItem* PreviousSibling(QTreeWidgetItem* node)
{
    QTreeWidgetItem* parent = node ? node->parent() : nullptr;
    const int i = parent ? parent->indexOfChild(node) : -1;
    return i > 0 ? parent->child(i - 1) : nullptr;
}

} // namespace

void TMainForm::BuildTreeEditing(QWidget* editPanel)
{
    auto* layout = new QVBoxLayout(editPanel);
    PropertyPanel = new CPropertyPanel(ParametersSet, editPanel);
    // The callback asks for the current item each time it is called, so the panel holds no node
    // pointer that could outlive its node.
    PropertyPanel->selected = [this] { return NodeParameter(ParametersTree->currentItem()); };
    // The panel gets the address of the window's own flag, so a guard set around work on the tree
    // is visible to the panel as well.
    PropertyPanel->updating = &m_bUpdating;
    PropertyPanel->styleChosen = [this](uint8_t style) {
        if (QTreeWidgetItem* node = ParametersTree->currentItem(); node && NodeParameter(node))
            NAVIGATOR_PARAMETER::SetNodeImage(node, style);
    };
    CheckRadioValuesTabControl = PropertyPanel->CheckRadioValuesTabControl;
    FreeEditingTextCheck = PropertyPanel->FreeEditingTextCheck;
    // The panel keeps the height its groups need and scrolls in a short window.
    auto* scroll = new QScrollArea(editPanel);
    scroll->setObjectName(QStringLiteral("PropertyPanelScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(PropertyPanel);
    // The horizontal bar is switched off, so the minimum width includes room for the vertical one.
    // A panel of 240 with a bar of 16 asks for 256; without the extra, the bar would cover part of
    // the controls.
    scroll->setMinimumWidth(PropertyPanel->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    layout->addWidget(scroll, 1);
    ParamCodesList = new QListWidget(editPanel);
    ParamCodesList->setObjectName(QStringLiteral("ParamCodesList"));
    ParamCodesList->setDragEnabled(true);
    ParamCodesList->setAcceptDrops(true);
    ParamCodesList->setDragDropMode(QAbstractItemView::DragDrop);
    ParamCodesList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                    QAbstractItemView::SelectedClicked);
    layout->addWidget(ParamCodesList);
    auto* buttons = new QHBoxLayout;
    SaveTreeBtn = new QPushButton(QStringLiteral("Save tree"), editPanel);
    SaveTreeBtn->setObjectName(QStringLiteral("SaveTreeBtn"));
    ReloadTreeBtn = new QPushButton(QStringLiteral("Reload tree"), editPanel);
    ReloadTreeBtn->setObjectName(QStringLiteral("ReloadTreeBtn"));
    buttons->addWidget(SaveTreeBtn);
    buttons->addWidget(ReloadTreeBtn);
    layout->addLayout(buttons);
    connect(SaveTreeBtn, &QPushButton::clicked, this, &TMainForm::SaveTreeBtnClick);
    connect(ReloadTreeBtn, &QPushButton::clicked, this, &TMainForm::ReloadTreeBtnClick);
    // Changing an item's text from code raises this signal too, which is why the methods that fill
    // or reorder the list block its signals first.
    connect(ParamCodesList, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { ParamCodesListItemChanged(ParamCodesList->row(item)); });

}

void TMainForm::BuildTreeMenus()
{
    WireTrees();
    struct MenuItem {
        QMenu* menu;
        const char* name;
        const char* caption;
        int image;
    };
    // The order is the order in the menus, and an entry without a name becomes a separator.
    const MenuItem items[] = {
        {ParamsTreeMenu, "AddParameterBeforeItem", "Add parameter/group before", 0},
        {ParamsTreeMenu, "AddParameterAfterItem", "Add parameter/group after", 1},
        {ParamsTreeMenu, "AddSubParameterItem", "Add subparameter/subgroup", 2},
        {ParamsTreeMenu, nullptr, nullptr, -1},
        {ParamsTreeMenu, "DeleteParameterItem", "Delete parameter/group", 3},
        {ParamsTreeMenu, nullptr, nullptr, -1},
        {ParamsTreeMenu, "AddAllUnusedIDsItem", "Add unused Parameters IDs", 4},
        {ParamsTreeMenu, "AddAllUnusedCIDsItem", "Add unused Configuration IDs", 5},
        {ParamsTreeMenu2, "CollapseAllSubItem", "Collapse all subitems", 6},
        {ParamsTreeMenu2, "ExpandAllSubItem", "Expand all subitems", 7},
    };
    for (const MenuItem& i : items) {
        if (!i.name) {
            i.menu->addSeparator();
            continue;
        }
        // No handler is passed here. Most of these commands need their own action, which carries
        // the clicked node, so they are connected below through lambdas that hand it over.
        QAction* a = AddItem(i.menu, i.name, QLatin1String(i.caption), nullptr);
        a->setProperty("imageIndex", i.image);
    }
    // The last argument of AddParameterItem is the place: 0 before the node, 1 after it, 2 as its
    // child.
    connect(Item("AddParameterBeforeItem"), &QAction::triggered, this,
            [this] { AddParameterItem(Item("AddParameterBeforeItem"), 0); });
    connect(Item("AddParameterAfterItem"), &QAction::triggered, this,
            [this] { AddParameterItem(Item("AddParameterAfterItem"), 1); });
    connect(Item("AddSubParameterItem"), &QAction::triggered, this,
            [this] { AddParameterItem(Item("AddSubParameterItem"), 2); });
    connect(Item("DeleteParameterItem"), &QAction::triggered, this,
            [this] { DeleteParameterItemClick(Item("DeleteParameterItem")); });
    connect(Item("AddAllUnusedIDsItem"), &QAction::triggered, this, &TMainForm::AddAllUnusedIDsItemClick);
    connect(Item("AddAllUnusedCIDsItem"), &QAction::triggered, this, &TMainForm::AddAllUnusedCIDsItemClick);
    connect(Item("CollapseAllSubItem"), &QAction::triggered, this,
            [this] { CollapseAllSubItemClick(Item("CollapseAllSubItem")); });
    connect(Item("ExpandAllSubItem"), &QAction::triggered, this, [this] { ExpandAllSubItemClick(Item("ExpandAllSubItem")); });

    SelectTreeMenu = new QMenu(this);
    SelectTreeMenu->setObjectName(QStringLiteral("SelectTreeMenu"));
    QAction* local = AddItem(SelectTreeMenu, "STMLocalTreeItem", QStringLiteral("Local tree"), &TMainForm::STMLocalTreeItemClick);
    QAction* device =
        AddItem(SelectTreeMenu, "STMDeviceTreeItem", QStringLiteral("Navigator's tree"), &TMainForm::STMDeviceTreeItemClick);
    // An action group is exclusive by default, so checking one source unchecks the other.
    auto* sources = new QActionGroup(SelectTreeMenu);
    for (QAction* a : {local, device}) {
        a->setCheckable(true);
        sources->addAction(a);
    }
    SelectTreeMenu->addSeparator();
    AddItem(SelectTreeMenu, "STMAutoLoadTreeItem", QStringLiteral("Auto load tree"), &TMainForm::STMAutoLoadTreeItemClick)
        ->setCheckable(true);
    AddItem(SelectTreeMenu, "STMLoadTreeNowItem", QStringLiteral("Load tree now"), &TMainForm::STMLoadTreeNowItemClick);
    connect(SelectTreeMenu, &QMenu::aboutToShow, this, &TMainForm::SelectTreeBtnDropDown);
    // Both buttons open the same menu object, so its check marks are shared. A button that was not
    // built is skipped.
    for (QPushButton* b : {SelectPTreeBtn, SelectCTreeBtn})
        if (b)
            b->setMenu(SelectTreeMenu);
    for (const char* name : {"PackParamsTreeItem", "PackConfigTreeItem"}) {
        QAction* a = Item(name);
        // The tag tells the shared handler which tree to pack, 1 for parameters and 2 for
        // configuration. The string_view makes this a comparison of the text and not of two
        // pointers.
        a->setProperty("Tag", name == std::string_view("PackParamsTreeItem") ? 1 : 2);
        connect(a, &QAction::triggered, this, [this, a] { PackParamsTreeItemClick(a); });
    }
}

// Both trees exist only once the pages are built.
void TMainForm::WireTrees()
{
    for (QTreeWidget* tree : {ParametersTree, ConfTree}) {
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree, &QTreeWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
            // The remembered nodes are cleared before the click is looked up. A click on empty
            // space therefore leaves the actions without a node, and the commands do nothing
            // instead of using the node of an earlier click.
            ParametersTreeContextPopup(tree);
            QMenu* menu = tree == ParametersTree && m_data.EditParamsTree ? ParamsTreeMenu : ParamsTreeMenu2;
            if (QTreeWidgetItem* node = tree->itemAt(pos))
                ParametersTreeNodeContextMenu(tree, node, menu);
            menu->popup(tree->viewport()->mapToGlobal(pos));
        });
    }
    // The selection handler, the drops and the event hook below are set up only when the
    // parameters tree may be edited.
    if (!m_data.EditParamsTree)
        return;
    // Nodes about to go must not be applied to or loaded from: their
    // parameters may already be freed.
    QAbstractItemModel* model = ParametersTree->model();
    // A counter and not a flag, so that removals nested in one another keep the handler below off
    // until the last has finished.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { ++m_nRemovingNodes; });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { --m_nRemovingNodes; });
    connect(ParametersTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                if (m_bUpdating || m_nRemovingNodes > 0)
                    return;
                // The old node takes the panel's values before the panel is loaded with the new
                // one; the other way round the edits would be lost. The guard keeps selection
                // changes caused by this work from entering the handler again.
                const StackAssist<bool> guard(&m_bUpdating, true);
                TreeEditingApply(previous);
                LoadPropertyPanel(current);
            });
    ParametersTree->setAcceptDrops(true);
    ParametersTree->setDragDropMode(QAbstractItemView::DragDrop);
    auto* hook = new CEventHook(this, [this](QObject* watched, QEvent* event) {
        const bool tree = watched == ParametersTree->viewport();
        if (!tree && watched != ParamCodesList->viewport()) {
            // Key presses arrive at the list itself, while drag events arrive at its viewport, so
            // the two are told apart by the watched object.
            if (watched == ParamCodesList && event->type() == QEvent::KeyPress &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
                const int row = ParamCodesList->currentRow();
                // The last line is the empty one for a new code and cannot be deleted. With 4
                // codes the count is 5, so rows 0 to 3 pass.
                if (row >= 0 && row < ParamCodesList->count() - 1) {
                    delete ParamCodesList->takeItem(row);
                    ParamCodesListDeleteItems();
                }
                return true;
            }
            return false;
        }
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            // Each view accepts only drags that began in itself; a code dragged onto the tree, or
            // a node onto the list, is refused.
            if (e->source() != (tree ? static_cast<QObject*>(ParametersTree) : ParamCodesList)) {
                e->ignore();
                return true;
            }
            // The view starts the drag on its own, so entering the tree is the moment to forget
            // the target of an earlier drag.
            if (tree && event->type() == QEvent::DragEnter)
                ParametersTreeStartDrag();
            const bool accepted = !tree || ParametersTreeDragOver(e->position().toPoint(), false);
            e->setDropAction(Qt::CopyAction);
            // A refused spot keeps the drag alive for the next move.
            if (accepted || event->type() == QEvent::DragEnter)
                e->accept();
            else
                e->ignore();
            return true;
        }
        case QEvent::DragLeave:
            // Leaving the tree ends the marking, but the drag may return, and DragEnter then
            // starts again from an empty state.
            if (tree) {
                ParametersTreeDragOver({}, true);
                ParametersTreeEndDrag();
            }
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            // Copy, so that the view does not remove the dragged row itself.
            e->setDropAction(Qt::CopyAction);
            e->accept();
            if (tree) {
                ParametersTreeDragDrop();
                ParametersTreeEndDrag();
            } else {
                // Below the last line there is no item, and the -1 passed then makes
                // ParamCodesListDragDrop do nothing.
                const QListWidgetItem* at = ParamCodesList->itemAt(e->position().toPoint());
                ParamCodesListDragDrop(at ? ParamCodesList->row(at) : -1);
            }
            return true;
        }
        default:
            return false;
        }
    });
    m_treeEditingHook = hook;
    ParametersTree->viewport()->installEventFilter(hook);
    ParamCodesList->viewport()->installEventFilter(hook);
    // The third filter is on the list itself and serves the Delete key; the two viewports above
    // serve the drags.
    ParamCodesList->installEventFilter(hook);
}

// ---- the property panel on the window's side ----

namespace {
// A name the field shows without its control characters stays as it was
// until the user types another.
bool SetNameTyped(const QLineEdit* field, const CNavigatorParameters& set)
{
    return SanitizedParameterText(field->text(), false) != SanitizedParameterText(set.DescriptionName, false);
}
} // namespace

// The panel's node is kept as a persistent index, which follows moves of rows and becomes invalid
// when its row is removed. The result is then null and not a dangling pointer.
QTreeWidgetItem* TMainForm::PanelNode() const
{
    return m_panelIndex.isValid() ? ParametersTree->itemFromIndex(m_panelIndex) : nullptr;
}

// Null stands for the current node. The node is remembered only if the panel showed something, and
// that memory decides later which node may take the panel's values.
int TMainForm::LoadPropertyPanel(QTreeWidgetItem* node)
{
    if (!node)
        node = ParametersTree->currentItem();
    const int shown = PropertyPanel->LoadPropertyPanel(node ? NodeParameter(node) : nullptr);
    m_panelIndex = shown ? QPersistentModelIndex(ParametersTree->indexFromItem(node)) : QPersistentModelIndex();
    return shown;
}

void TMainForm::LoadPositionGroup(QTreeWidgetItem* node)
{
    if (!node)
        node = ParametersTree->currentItem();
    // The group shows the panel's node; another node would mix two parameters.
    PropertyPanel->LoadPositionGroup(node && node == PanelNode() ? NodeParameter(node) : nullptr);
}

void TMainForm::ClearPropertyPanel()
{
    PropertyPanel->ClearPropertyPanel();
    m_panelIndex = QPersistentModelIndex();
}

// Saves the panel into the node being left, then loads the next one. It returns true for either
// tree, so it does not hold back a change of selection.
bool TMainForm::TreeEditingChanging(QTreeWidget* tree, QTreeWidgetItem* node)
{
    if (tree != ParametersTree)
        return true;
    const StackAssist<bool> guard(&m_bUpdating, true);
    TreeEditingApply(ParametersTree->currentItem());
    LoadPropertyPanel(node);
    return true;
}

void TMainForm::TreeEditingApply(QTreeWidgetItem* node)
{
    if (!ParametersSet)
        return;
    // The set's name is stored before any check on the node, so it is kept even when no node is
    // selected or the panel is empty.
    if (SetNameTyped(ParamSetNameEdit, *ParametersSet))
        ParametersSet->DescriptionName = SanitizedParameterText(ParamSetNameEdit->text(), false);
    if (!node)
        node = ParametersTree->currentItem();
    // Only the node the panel was loaded from takes its controls.
    if (!node || node != PanelNode())
        return;
    NAVIGATOR_PARAMETER* p = NodeParameter(node);
    // A panel the user has not touched is not written back, so merely visiting a node leaves its
    // parameter alone.
    if (!p || !PropertyPanel->Touched())
        return;
    PropertyPanel->ApplyChangesToNode(p);
    node->setText(0, p->GetName());
}

bool TMainForm::TreeEditingDiffers(QTreeWidgetItem* node)
{
    // The set's name reaches the set only when a node is left or saved.
    if (ParametersSet && SetNameTyped(ParamSetNameEdit, *ParametersSet))
        return true;
    if (!node)
        node = ParametersTree->currentItem();
    if (!node || node != PanelNode())
        return false;
    const NAVIGATOR_PARAMETER* p = NodeParameter(node);
    // The caption shows the name of the program's language.
    return p && PropertyPanel->Touched()
        && PropertyPanel->EditorDiffersFromNode(p, node->text(0) == p->GetName() ? p->Name : node->text(0));
}

// The boxes that ask about the tree are tied to the one shown when they open. Without a set the
// bond is empty.
CBoxBond TMainForm::TreeBond() const
{
    return ParametersSet ? CBoxBond(ParametersSet->ShownTree()) : CBoxBond();
}

// True lets the window close. Without edits in the panel or the tree no question is asked.
bool TMainForm::TreeEditingCloseQuery()
{
    if (!EditorDiffersFromNode(ParametersTree->currentItem()) && !(ParametersSet && ParametersSet->IsTreeEdited()))
        return true;
    // About the tree shown: replaced under the box, the edits went with it
    // and the window stays.
    const int answer = MessagesSystem.MessageBox(Texts.Format(29), FuncPages->tabText(FuncPages->indexOf(NewParametersPage)),
                                                 0x33, TreeBond());
    if (answer == IDYES) {
        // The node is taken after the box: nothing held across it.
        ApplyEditorToNode(ParametersTree->currentItem());
        // A save that failed (and said why) keeps the window and the edits.
        return !ParametersSet || ParametersSet->SaveTree();
    }
    // Only No closes without saving; any other answer left here keeps the window and the edits.
    return answer == IDNO;
}

// ---- structure ----

void TMainForm::ParametersTreeContextPopup(QTreeWidget* tree)
{
    QMenu* menu = tree == ParametersTree && m_data.EditParamsTree ? ParamsTreeMenu : ParamsTreeMenu2;
    for (QAction* a : menu->actions())
        a->setData(QVariant());
}

void TMainForm::ParametersTreeNodeContextMenu(QTreeWidget* tree, QTreeWidgetItem* node, QMenu* menu)
{
    if (!tree || !node || !menu)
        return;
    // A persistent index is stored because the menu stays open after this call returns. If the
    // node is removed meanwhile, the index becomes invalid and RememberedNode gives null.
    const QPersistentModelIndex index(tree->indexFromItem(node));
    for (QAction* a : menu->actions())
        a->setData(QVariant::fromValue(index));
    // The first top-level node is the root and gets no siblings, so only adding a child remains
    // possible there.
    const bool notRoot = node != tree->topLevelItem(0);
    Item("AddParameterBeforeItem")->setEnabled(notRoot);
    Item("AddParameterAfterItem")->setEnabled(notRoot);
    Item("CollapseAllSubItem")->setEnabled(node->childCount() > 0);
    Item("ExpandAllSubItem")->setEnabled(node->childCount() > 0);
}

QTreeWidgetItem* TMainForm::RememberedNode(const QAction* item) const
{
    if (!item)
        return nullptr;
    const auto index = item->data().value<QPersistentModelIndex>();
    if (!index.isValid())
        return nullptr;
    // The same actions may hold a node of either tree, so the owner is found by comparing the
    // index's model.
    for (QTreeWidget* tree : {ParametersTree, ConfTree})
        if (index.model() == tree->model())
            return tree->itemFromIndex(index);
    return nullptr;
}

void TMainForm::AddParameterItem(QAction* sender, int position)
{
    if (!m_data.EditParamsTree || !ParametersSet)
        return;
    QTreeWidgetItem* node = RememberedNode(sender);
    if (!node || node->treeWidget() != ParametersTree)
        return;
    QTreeWidgetItem* added = nullptr;
    switch (position) {
    case 0:
        added = ParametersSet->AddParameter(node, NA_INSERT);
        break;
    case 1:
        // Adding after a node is done by inserting before its next sibling. With A, B, C, adding
        // after A inserts before B, while C has no next sibling and the new node is added with
        // NA_ADD.
        if (QTreeWidgetItem* next = NextSibling(node))
            added = ParametersSet->AddParameter(next, NA_INSERT);
        else
            added = ParametersSet->AddParameter(node, NA_ADD);
        break;
    case 2:
        added = ParametersSet->AddParameter(node, NA_ADD_CHILD);
        break;
    default:
        return;
    }
    // Selecting the new node fires the selection handler, which applies the panel to the old node
    // and loads the new one.
    if (added)
        ParametersTree->setCurrentItem(added);
}

void TMainForm::DeleteParameterItemClick(QAction* sender)
{
    if (!m_data.EditParamsTree || !ParametersSet)
        return;
    QTreeWidgetItem* node = RememberedNode(sender);
    if (!node || node->treeWidget() != ParametersTree)
        return;
    // The panel shows what was deleted, or keeps its node.
    const bool panelGoes = IsAtOrBelow(PanelNode(), node);
    {
        // Deleting may move the current item. The guard keeps the selection handler from applying
        // the panel to a node that is going away.
        const StackAssist<bool> guard(&m_bUpdating, true);
        ParametersSet->DeleteParameter(node);
    }
    // The guard kept the handler quiet, so the panel is loaded here for whatever node is current
    // now. A panel whose node survived keeps its unsaved edits.
    if (panelGoes || !PanelNode())
        LoadPropertyPanel(nullptr);
}

void TMainForm::AddAllUnusedIDsItemClick()
{
    if (!m_data.EditParamsTree || !ParametersSet)
        return;
    // Without a data buffer or a first name in it there are no ids to go through, so message 154
    // is shown and the tree stays unchanged.
    if (!ParametersSet->DataBuffer() || !ParametersSet->DataBuffer()->FirstName()) {
        Texts.MessageBox(154, 3, MB_ICONWARNING);
        return;
    }
    // The ids are added while the arguments are being evaluated, so the work is finished when the
    // box opens and the returned value goes into its text. The 0 picks the parameter ids; the next
    // method passes 1 for configuration ids.
    Texts.MessageBox(155, 3, MB_ICONINFORMATION, ParametersSet->AddAllUnusedIds(0));
}

void TMainForm::AddAllUnusedCIDsItemClick()
{
    if (!m_data.EditParamsTree || !ParametersSet)
        return;
    if (!ParametersSet->DataBuffer() || !ParametersSet->DataBuffer()->FirstName()) {
        Texts.MessageBox(154, 3, MB_ICONWARNING);
        return;
    }
    Texts.MessageBox(155, 3, MB_ICONINFORMATION, ParametersSet->AddAllUnusedIds(1));
}

void TMainForm::CollapseAllSubItemClick(QAction* sender)
{
    if (QTreeWidgetItem* node = RememberedNode(sender))
        SetExpandedDeep(node, false);
}

void TMainForm::ExpandAllSubItemClick(QAction* sender)
{
    if (QTreeWidgetItem* node = RememberedNode(sender))
        SetExpandedDeep(node, true);
}

// ---- drag and drop ----

void TMainForm::ParametersTreeStartDrag()
{
    m_nDropPosition = DROP_NONE;
    m_pDropTarget = nullptr;
}

// The marks are found through the target and the position, so they have to be cleared before both
// are forgotten.
void TMainForm::ParametersTreeEndDrag()
{
    ShowDropMarks(false);
    m_nDropPosition = DROP_NONE;
    m_pDropTarget = nullptr;
}

// Draws or clears the marks for the stored target and position. Clearing works only while these
// still hold the values used for drawing, and while the neighbours have not moved.
void TMainForm::ShowDropMarks(bool shown)
{
    QTreeWidgetItem* target = m_pDropTarget;
    if (!target || m_nDropPosition == DROP_NONE)
        return;
    auto mark = [shown](QTreeWidgetItem* node, int image) { SetMark(node, shown ? image : -1); };
    switch (m_nDropPosition) {
    case DROP_BEFORE:
        mark(target, DROP_MARK_ABOVE);
        mark(PreviousSibling(target), DROP_MARK_BELOW);
        break;
    case DROP_AFTER:
        mark(target, DROP_MARK_BELOW);
        mark(NextSibling(target), DROP_MARK_ABOVE);
        break;
    case DROP_CHILD:
        mark(target, DROP_MARK_INTO);
        // A dropped child is appended, so the mark goes below the present last child to show where
        // it will land.
        if (target->childCount() > 0)
            mark(target->child(target->childCount() - 1), DROP_MARK_BELOW);
        break;
    default:
        break;
    }
}

bool TMainForm::ParametersTreeDragOver(const QPoint& pos, bool leave)
{
    if (leave) {
        ShowDropMarks(false);
        return false;
    }
    QTreeWidgetItem* selected = ParametersTree->currentItem();
    QTreeWidgetItem* target = ParametersTree->itemAt(pos);
    // A node cannot be dropped on itself or into its own branch, as that would cut the branch off
    // from the tree.
    const bool accepted = target && selected && !IsAtOrBelow(target, selected);
    int position = DROP_NONE;
    // The root takes children only, since there is no parent in which to place a sibling.
    if (accepted && target == ParametersTree->topLevelItem(0)) {
        position = DROP_CHILD;
    } else if (accepted) {
        const QRect row = ParametersTree->visualItemRect(target);
        // The upper and lower parts of a row mean before and after, the middle means child. A row
        // 21 pixels high gives q = 6: offsets 0 to 5 are before, 6 to 15 child and 16 to 20 after.
        const int q = row.height() * 2 / 7;
        if (pos.y() < row.top() + q)
            position = DROP_BEFORE;
        else if (pos.y() > row.top() + row.height() - q)
            position = DROP_AFTER;
        else
            position = DROP_CHILD;
    }
    if (!accepted)
        target = nullptr;
    // Most moves stay within the same zone, and nothing is redrawn for them.
    if (position == m_nDropPosition && target == m_pDropTarget)
        return accepted;
    // The old marks are cleared while the old target is still stored; only then is the new one set
    // and drawn.
    ShowDropMarks(false);
    m_nDropPosition = position;
    m_pDropTarget = target;
    ShowDropMarks(true);
    return accepted;
}

void TMainForm::ParametersTreeDragDrop()
{
    QTreeWidgetItem* target = m_pDropTarget;
    if (!target || m_nDropPosition == DROP_NONE)
        return;
    // The marks are cleared before the node moves, because afterwards the target may have other
    // neighbours and the old marks would stay behind.
    ShowDropMarks(false);
    QTreeWidgetItem* moved = ParametersTree->currentItem();
    // The root has no parent to be taken from and stays. The branch check is repeated because the
    // current node may differ from the one seen at the last move.
    if (!moved || !moved->parent() || IsAtOrBelow(target, moved))
        return;
    // The pointer is taken before the move, since taking the branch out makes the persistent index
    // invalid while the item itself lives on.
    QTreeWidgetItem* panelNode = PanelNode();
    {
        const StackAssist<bool> guard(&m_bUpdating, true);
        QTreeWidgetItem* from = moved->parent();
        from->takeChild(from->indexOfChild(moved));
        QTreeWidgetItem* parent = m_nDropPosition == DROP_CHILD ? target : target->parent();
        switch (m_nDropPosition) {
        // The target's index is read after the node was taken out, so it is right within one
        // parent too. Moving A after C in A, B, C leaves B, C with C at 1; inserting at 2 gives B,
        // C, A.
        case DROP_BEFORE:
            parent->insertChild(parent->indexOfChild(target), moved);
            break;
        case DROP_AFTER:
            parent->insertChild(parent->indexOfChild(target) + 1, moved);
            break;
        default:
            target->addChild(moved);
            break;
        }
        ParametersTree->setCurrentItem(moved);
    }
    // Taking the node out forgot the panel's place in the tree.
    if (panelNode)
        m_panelIndex = QPersistentModelIndex(ParametersTree->indexFromItem(panelNode));
}

// ---- the codes list ----

void TMainForm::EnsureEmptyCodeRow()
{
    // Keeps one empty editable line at the end for typing a new code. Calling it again adds
    // nothing while that line is still empty.
    const int n = ParamCodesList->count();
    if (n == 0 || !ParamCodesList->item(n - 1)->text().isEmpty()) {
        const QSignalBlocker block(ParamCodesList);
        auto* item = new QListWidgetItem(QString(), ParamCodesList);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
}

// Fills the list anew from the set with signals blocked, so the lines are not taken for user
// edits. Without a set only the empty line remains.
void TMainForm::RefillCodesList()
{
    {
        const QSignalBlocker block(ParamCodesList);
        ParamCodesList->clear();
        QStringList codes;
        if (ParametersSet)
            ParametersSet->GetParamCodes(codes);
        for (const QString& code : codes) {
            auto* item = new QListWidgetItem(code, ParamCodesList);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
    }
    EnsureEmptyCodeRow();
}

void TMainForm::ParamCodesListDragDrop(int toRow)
{
    const int from = ParamCodesList->currentRow();
    const int count = ParamCodesList->count();
    // The last line is the empty one and cannot be dragged. A drop outside the lines arrives as -1
    // and is ignored.
    if (from < 0 || from >= count - 1 || toRow < 0 || !ParametersSet)
        return;
    // A drop on the empty line means the last code. With 4 codes and that line the count is 5, so
    // row 4 becomes 3.
    const int to = toRow >= count - 1 ? count - 2 : toRow;
    // The set moves its code first, and if it refuses, the list stays as it was, so the two keep
    // the same order.
    if (!ParametersSet->MoveParamCode(from, to))
        return;
    {
        const QSignalBlocker block(ParamCodesList);
        QListWidgetItem* item = ParamCodesList->takeItem(from);
        // After the removal, inserting at the target row puts the code exactly there: moving row 0
        // to row 2 in A, B, C, D gives B, C, A, D.
        ParamCodesList->insertItem(to, item);
        ParamCodesList->setCurrentRow(to);
    }
    LoadPositionGroup(nullptr);
}

void TMainForm::ParamCodesListDeleteItems()
{
    if (!ParametersSet)
        return;
    QStringList lines;
    // The lines are read after the removal, and the empty last line is passed along with the
    // codes.
    for (int i = 0; i < ParamCodesList->count(); ++i)
        lines << ParamCodesList->item(i)->text();
    ParametersSet->SyncParamCodes(lines);
    LoadPositionGroup(nullptr);
    EnsureEmptyCodeRow();
}

void TMainForm::ParamCodesListItemChanged(int index)
{
    if (index < 0 || !ParametersSet)
        return;
    const QString text = SanitizedParameterText(ParamCodesList->item(index)->text(), false);
    // The set still has the count from before the edit, so an index at or past it can only be the
    // line for a new code.
    const int codes = int(ParametersSet->ParamCodes().size());
    if (text.isEmpty() && index >= codes) {
        // The line for a new code left empty: nothing to add.
        EnsureEmptyCodeRow();
        return;
    }
    if (text.isEmpty()) {
        // The line's index is of the tree shown now.
        if (MessagesSystem.MessageBox(Texts.Format(157), Texts.Text(3), MB_YESNO | MB_ICONQUESTION, TreeBond()) != IDYES) {
            // The user has already emptied the line, so refusing the deletion means bringing the
            // code's text back from the set.
            RefillCodesList();
            return;
        }
        const QSignalBlocker block(ParamCodesList);
        // The line is removed here, and the empty text passed to SetParamCode below tells the set
        // about the same index. Signals are blocked so that the removal is not taken for another
        // edit.
        delete ParamCodesList->takeItem(index);
    }
    // If the set refuses the text, the list is filled from it again, so it does not show a code
    // the set does not hold.
    if (!ParametersSet->SetParamCode(index, text))
        RefillCodesList();
    else
        LoadPositionGroup(nullptr);
    // A new code has used up the empty line, so another one is added for the next.
    EnsureEmptyCodeRow();
}

// ---- reload and save ----

void TMainForm::RebuildTreeEditing()
{
    // Codes and panel are loaded from the set and the root node, so nothing of the former tree
    // stays on display.
    RefillCodesList();
    if (PropertyPanel)
        LoadPropertyPanel(ParametersTree->topLevelItem(0));
}

void TMainForm::ReloadTreeBtnClick()
{
    // The question comes only when there is something to lose, and the read operation is reported
    // as started only after a yes.
    if (EditorDiffersFromNode(ParametersTree->currentItem()) || (ParametersSet && ParametersSet->IsTreeEdited()))
        if (MessagesSystem.MessageBox(Texts.Format(156), Texts.Text(3), MB_YESNO | MB_ICONWARNING, TreeBond()) != IDYES)
            return;
    m_data.SetOperationState(OP_TREE_READ, OP_ACTION_START);
    {
        // Rebuilding replaces the nodes. Under the guard the selection handler does not write the
        // panel's old values into the new tree, and the panel is loaded once afterwards.
        const StackAssist<bool> guard(&m_bUpdating, true);
        RebuildTreeView();
    }
    LoadPropertyPanel(nullptr);
    m_data.SetOperationState(OP_TREE_READ, OP_ACTION_DONE);
}

void TMainForm::SaveTreeBtnClick()
{
    m_data.SetOperationState(OP_TREE_WRITE, OP_ACTION_START);
    // Values still in the panel reach the tree only here, so this has to come before SaveTree or
    // the last edits would be missing from the saved tree.
    ApplyEditorToNode(ParametersTree->currentItem());
    const bool written = ParametersSet && ParametersSet->SaveTree();
    // The version is read after the save, so the label shows whatever the set holds by then, or 0
    // without a set.
    ParamSetFileVersion->setText(Texts.Format(166, ParametersSet ? ParametersSet->FileVersion : 0));
    // Nothing written is no success, whatever the reason.
    m_data.SetOperationState(OP_TREE_WRITE, written ? OP_ACTION_DONE : OP_ACTION_FAILED);
}
