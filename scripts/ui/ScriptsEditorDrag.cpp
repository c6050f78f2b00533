// Drags: nodes within the event-list tree, resources from the files tree onto
// nodes, and resources within the files tree.

#include "scripts/ui/ScriptsEditorF.h"

#include "scripts/ScriptBaseItem.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QTreeWidget>

namespace kestrin {

// The files tree's dragged node is m_currentResource, not its selected item, since
// FilesTreeChanging refuses to select resources. The document node has the last word, judging by
// the path the file has on the device.
bool TScriptsEditorForm::MayDropFileOn(QTreeWidgetItem* target) const
{
    CScriptBaseItem* d = DocumentNode(target);
    return m_currentResource && IsResourceFile(m_currentResource) && d
           && d->MayToUseFile(GetCurrentResourceDevicePath());
}

bool TScriptsEditorForm::IsResourceFile(QTreeWidgetItem* node)
{
    // A folder may be named like a file; only files are offered.
    const int image = FileImage(node);
    return image == FI_WAVE || image == FI_TEXT;
}

// The resources root itself cannot move, and a folder cannot go into its own subtree. Source and
// target both have to lie below the resources root, so the routes are never part of such a move.
bool TScriptsEditorForm::MayMoveResourceTo(QTreeWidgetItem* target) const
{
    if (!m_currentResource || !target || !IsBelowResources(m_currentResource) || m_currentResource == m_resourcesRoot)
        return false;
    return !IsInSubtree(target, m_currentResource) && IsBelowResources(target);
}

namespace {
// Has to equal the StateRole the tree delegate reads, or the marks are stored but not drawn.
constexpr int StateRole = Qt::UserRole + 4;
} // namespace

int TScriptsEditorForm::StateImage(QTreeWidgetItem* item)
{
    const QVariant v = item ? item->data(0, StateRole) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

// Runs on every drag move, so it returns early unless target or position changed. A null target
// and POS_NONE are treated as one state, which removes the marks.
void TScriptsEditorForm::MarkDropPosition(QTreeWidgetItem* target, int position)
{
    if (!target || position == POS_NONE) {
        target = nullptr;
        position = POS_NONE;
    }
    if (target == m_dropTarget && position == m_dropPosition)
        return;
    // Marks and the copy source's sign share one role, so the copy source gets its 1 back instead
    // of being emptied.
    for (QTreeWidgetItem* n : std::as_const(m_dropMarks))
        n->setData(0, StateRole, n == m_copySource ? QVariant(1) : QVariant());
    m_dropMarks.clear();
    m_dropTarget = target;
    m_dropPosition = position;
    if (!target)
        return;
    const auto mark = [this](QTreeWidgetItem* n, int image) {
        if (n) {
            n->setData(0, StateRole, image);
            m_dropMarks << n;
        }
    };
    QTreeWidgetItem* parent = target->parent();
    const int index = parent ? parent->indexOfChild(target) : EventlistTree->indexOfTopLevelItem(target);
    const auto sibling = [&](int at) { return parent ? parent->child(at) : EventlistTree->topLevelItem(at); };
    // The marks point at the gap: dropping before child 2 puts an up arrow (2) on child 2 and a
    // down arrow (3) on child 1. Before the first or after the last node the sibling is null, and
    // mark skips it.
    switch (position) {
    case POS_BEFORE:
        mark(target, 2);
        mark(sibling(index - 1), 3);
        break;
    case POS_AFTER:
        mark(target, 3);
        mark(sibling(index + 1), 2);
        break;
    default:
        mark(target, 4);
        // A drop inside lands after the last child, so that child is marked; with no children the
        // index is -1 and nothing more is marked.
        mark(target->child(target->childCount() - 1), 3);
        break;
    }
}

int TScriptsEditorForm::EventlistTreeDragOver(QObject* source, const QPoint& at)
{
    QTreeWidgetItem* target = EventlistTree->itemAt(at);
    if (source == FilesTree) {
        // A file goes onto a node, not between two, so marks left from a node drag are removed and
        // only POS_INSIDE is offered.
        MarkDropPosition(nullptr, POS_NONE);
        return MayDropFileOn(target) ? POS_INSIDE : POS_NONE;
    }
    int position = POS_NONE;
    // Only the tree's own nodes move; the dragged one is the selected one.
    if (source == EventlistTree && target) {
        const QRect row = EventlistTree->visualItemRect(target);
        position = DropPosition(EventlistTree->currentItem(), target, at.y() - row.top(), row.height());
    }
    MarkDropPosition(target, position);
    return position;
}

bool TScriptsEditorForm::EventlistTreeDragDrop(QObject* source, const QPoint& at)
{
    // The position is worked out again at the drop point rather than taken from the last move.
    // Target and dragged node are read before the drop changes the tree.
    const int position = EventlistTreeDragOver(source, at);
    QTreeWidgetItem* target = EventlistTree->itemAt(at);
    QTreeWidgetItem* dragged = EventlistTree->currentItem();
    EventlistTreeEndDrag();
    if (position == POS_NONE)
        return false;
    return source == FilesTree ? DropFileOnTree(target) : DropOnTree(dragged, target, position);
}

void TScriptsEditorForm::EventlistTreeEndDrag()
{
    MarkDropPosition(nullptr, POS_NONE);
}

// Takes over the drag events of both viewports; returning true keeps the views from applying their
// own item moves, which would bypass the document.
bool TScriptsEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop && type != QEvent::DragLeave)
        return QWidget::eventFilter(watched, event);
    const bool events = watched == EventlistTree->viewport();
    const bool files = watched == FilesTree->viewport();
    if (!events && !files)
        return QWidget::eventFilter(watched, event);
    // Handled before the cast below, because a leave event is no QDropEvent and has no position or
    // source.
    if (type == QEvent::DragLeave) {
        if (events)
            EventlistTreeEndDrag();
        return true;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    const QPoint at = drop->position().toPoint();
    QObject* source = drop->source();
    if (files) {
        QTreeWidgetItem* target = FilesTree->itemAt(at);
        const bool ok = source == FilesTree && MayMoveResourceTo(target);
        if (type == QEvent::Drop && ok)
            MoveFileOrFolder(m_currentResource, target);
        ok ? drop->acceptProposedAction() : drop->ignore();
        // MoveFileOrFolder has done the work; a move reported to the source view would make it
        // remove the dragged row itself.
        if (type == QEvent::Drop)
            drop->setDropAction(Qt::IgnoreAction);
        return true;
    }
    if (type == QEvent::DragEnter && source == EventlistTree)
        TMStopCopyItemClick();
    if (type == QEvent::Drop) {
        EventlistTreeDragDrop(source, at);
        // Never a move for the source view: it would take the dragged row away.
        drop->setDropAction(Qt::IgnoreAction);
        drop->accept();
        return true;
    }
    EventlistTreeDragOver(source, at) != POS_NONE ? drop->acceptProposedAction() : drop->ignore();
    return true;
}

} // namespace kestrin
