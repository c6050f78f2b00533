// Drags: nodes within the event-list tree, resources from the files tree onto
// nodes, and resources within the files tree.

#include "scripts/ui/ScriptsEditorF.h"

#include "scripts/ScriptBaseItem.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QTreeWidget>

namespace kestrin {

bool TScriptsEditorForm::MayDropFileOn(QTreeWidgetItem* target) const
{
    CScriptBaseItem* d = DocumentNode(target);
    return m_currentResource && d && d->MayToUseFile(GetCurrentResourceDevicePath());
}

bool TScriptsEditorForm::MayMoveResourceTo(QTreeWidgetItem* target) const
{
    if (!m_currentResource || !target || !IsBelowResources(m_currentResource) || m_currentResource == m_resourcesRoot)
        return false;
    for (QTreeWidgetItem* n = target; n; n = n->parent())
        if (n == m_currentResource)
            return false;
    return IsBelowResources(target);
}

bool TScriptsEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop && type != QEvent::DragLeave)
        return QWidget::eventFilter(watched, event);
    const bool events = watched == EventlistTree->viewport();
    const bool files = watched == FilesTree->viewport();
    if (!events && !files)
        return QWidget::eventFilter(watched, event);
    if (type == QEvent::DragLeave) {
        m_dropPosition = POS_NONE;
        m_dropTarget = nullptr;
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
        if (type == QEvent::Drop)
            drop->setDropAction(Qt::IgnoreAction);
        return true;
    }
    QTreeWidgetItem* target = EventlistTree->itemAt(at);
    if (source == FilesTree) {
        const bool ok = MayDropFileOn(target);
        if (type == QEvent::Drop && ok)
            DropFileOnTree(target);
        ok ? drop->acceptProposedAction() : drop->ignore();
        return true;
    }
    if (source != EventlistTree) {
        drop->ignore();
        return true;
    }
    QTreeWidgetItem* dragged = EventlistTree->currentItem();
    if (type == QEvent::DragEnter)
        TMStopCopyItemClick();
    int position = POS_NONE;
    if (target) {
        const QRect row = EventlistTree->visualItemRect(target);
        position = DropPosition(dragged, target, at.y() - row.top(), row.height());
    }
    m_dropPosition = position;
    m_dropTarget = position == POS_NONE ? nullptr : target;
    if (type == QEvent::Drop) {
        if (position != POS_NONE)
            DropOnTree(dragged, target, position);
        m_dropPosition = POS_NONE;
        m_dropTarget = nullptr;
        drop->setDropAction(Qt::IgnoreAction);
        drop->accept();
        return true;
    }
    position != POS_NONE ? drop->acceptProposedAction() : drop->ignore();
    return true;
}

} // namespace kestrin
