// The in-tree editors: PanelOnTree stands on the event-list tree's viewport
// right of the selected node's text and follows the node on every paint of
// the tree (scrolls, expands, edits above it).

#include "scripts/ui/ScriptsEditorF.h"

#include "platform/TextCodec.h"
#include "scripts/ScriptBaseItem.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace kestrin {

namespace {

// Paints of the tree's viewport, before the viewport draws.
class CPanelOnTreeWatcher : public QObject {
public:
    CPanelOnTreeWatcher(TScriptsEditorForm* form, QWidget* viewport)
        : QObject(viewport), m_form(form), m_viewport(viewport)
    {
        m_viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The viewport kept from the start: while the tree is destroyed it
        // still has events, and the tree is no tree any more.
        if (watched == m_viewport && event->type() == QEvent::Paint)
            m_form->EventlistTreeAdvancedCustomDraw();
        return false;
    }

private:
    TScriptsEditorForm* m_form;
    QWidget* m_viewport;
};

// Where the tree draws the node's text: right of its state image and icon,
// as wide as the text.
QRect NodeTextRect(const TScriptsEditorForm* form, const QTreeWidget* tree, QTreeWidgetItem* node)
{
    if (tree->visualItemRect(node).isEmpty())
        return {};
    const QStyleOptionViewItem option = form->EventlistTreeItemOption(node);
    QStyle* style = tree->style();
    QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, tree);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    text.setWidth(std::min(text.width(), option.fontMetrics.horizontalAdvance(option.text) + 2 * margin));
    return text;
}

} // namespace

void TScriptsEditorForm::BuildPanelOnTree()
{
    PanelOnTree = new QWidget(AutoinformerPage);
    PanelOnTree->setObjectName(QStringLiteral("PanelOnTree"));
    PanelOnTree->setAutoFillBackground(true);
    QPalette cream = PanelOnTree->palette();
    cream.setColor(QPalette::Window, QColor(255, 251, 240));
    PanelOnTree->setPalette(cream);
    PanelOnTree->hide();
    RepaintTimer = new QTimer(this);
    RepaintTimer->setObjectName(QStringLiteral("RepaintTimer"));
    RepaintTimer->setInterval(1);
    RepaintTimer->setSingleShot(true);
    connect(RepaintTimer, &QTimer::timeout, this, &TScriptsEditorForm::RepaintTimerTimer);
    m_panelOnTreeWatcher = new CPanelOnTreeWatcher(this, EventlistTree->viewport());
}

QTreeWidgetItem* TScriptsEditorForm::PanelOnTreeNode() const
{
    return m_panelOnTreeNode.isValid() ? EventlistTree->itemFromIndex(m_panelOnTreeNode) : nullptr;
}

void TScriptsEditorForm::UncoverPanelOnTreeNode()
{
    QTreeWidgetItem* covered = PanelOnTreeNode();
    m_panelOnTreeNode = QPersistentModelIndex();
    if (CScriptBaseItem* d = DocumentNode(covered)) {
        m_selecting = true;
        covered->setText(0, ShownCaption(d));
        m_selecting = false;
    }
}

void TScriptsEditorForm::PlacePanelOnTree(QTreeWidgetItem* node)
{
    bool any = false;
    for (QWidget* w : PanelOnTree->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        any = any || !w->isHidden();
    if (m_destroying || !node || !any) {
        PanelOnTree->hide();
        if (PanelOnTree->parentWidget() != AutoinformerPage)
            PanelOnTree->setParent(AutoinformerPage);
        return;
    }
    const QPoint end = PanelOnTree->childrenRect().bottomRight();
    PanelOnTree->resize(end.x() + 1, end.y() + 1);
    m_panelOnTreeNode = QPersistentModelIndex(EventlistTree->indexFromItem(node));
    m_selecting = true;
    node->setText(0, QString());
    m_selecting = false;
    if (PanelOnTree->parentWidget() != EventlistTree->viewport())
        PanelOnTree->setParent(EventlistTree->viewport());
    PanelOnTree->show();
    PanelOnTree->raise();
}

void TScriptsEditorForm::PositionPanelOnTree(QTreeWidgetItem* node)
{
    if (!node || node != PanelOnTreeNode() || PanelOnTree->parentWidget() != EventlistTree->viewport())
        return;
    const QRect r = NodeTextRect(this, EventlistTree, node);
    // Under a collapsed node it has no place; it comes back with the node.
    if (r.isEmpty()) {
        PanelOnTree->hide();
        return;
    }
    PanelOnTree->show();
    const int left = r.right() + 1 + 7;
    const int top = r.top() + r.height() / 2 - PanelOnTree->height() / 2;
    // Moved only when the place changes: a move repaints the tree.
    if (PanelOnTree->x() == left && PanelOnTree->y() == top)
        return;
    PanelOnTree->move(left, top);
    RepaintTimer->start();
}

void TScriptsEditorForm::EventlistTreeAdvancedCustomDraw()
{
    if (m_attributesUpdating || m_destroying)
        return;
    if (QTreeWidgetItem* node = PanelOnTreeNode()) {
        PositionPanelOnTree(node);
    } else {
        // Its node went without a selection change.
        m_panelOnTreeNode = QPersistentModelIndex();
        PanelOnTree->hide();
    }
}

void TScriptsEditorForm::RepaintTimerTimer()
{
    RepaintTimer->stop();
    // A moved control may keep stale parts (spin buttons, frames).
    for (QWidget* w : PanelOnTree->findChildren<QWidget*>())
        if (!w->isHidden())
            w->update();
}

} // namespace kestrin
