// How the two trees draw their nodes: the event-list tree's icons come from
// the template's image indexes and each node's look from its document node;
// both trees put a state image (copy or move source, drop marks) left of a
// node's icon.

#include "scripts/ui/ScriptsEditorF.h"

#include "scripts/Script.h"
#include "scripts/ScriptBaseItem.h"
#include "scripts/ScriptTmplItem.h"
#include "scripts/ui/ScriptAttributePanel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <limits>
#include <vector>

namespace kestrin {

namespace {

constexpr int ImageRole = Qt::UserRole + 2;
constexpr int SelectedImageRole = Qt::UserRole + 3;
constexpr int StateRole = Qt::UserRole + 4;
constexpr int StateGap = 2;

int StateOf(const QModelIndex& index)
{
    const QVariant v = index.data(StateRole);
    return v.isValid() ? v.toInt() : 0;
}

class CTreeNodeDelegate final : public QStyledItemDelegate {
public:
    // form: the event-list tree's owner; none for the files tree, whose
    // nodes keep the icons they were given.
    CTreeNodeDelegate(QTreeWidget* tree, const TScriptsEditorForm* form) : QStyledItemDelegate(tree), m_tree(tree), m_form(form) {}

    // The option a node is painted with, its rect already right of the
    // state image.
    QStyleOptionViewItem Option(const QStyleOptionViewItem& base, const QModelIndex& index, QRect* stateRect) const
    {
        QStyleOptionViewItem option = base;
        initStyleOption(&option, index);
        const QSize size = option.decorationSize.isValid() ? option.decorationSize : QSize(16, 16);
        if (StateOf(index) > 0) {
            const QRect slot(option.rect.left(), option.rect.top() + (option.rect.height() - size.height()) / 2,
                             size.width(), size.height());
            if (stateRect)
                *stateRect = slot;
            option.rect.setLeft(slot.right() + 1 + StateGap);
        }
        return option;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& base, const QModelIndex& index) const override
    {
        QRect slot;
        const QStyleOptionViewItem option = Option(base, index, &slot);
        if (const int state = StateOf(index); state > 0)
            TScriptsEditorForm::StateIcon(state).paint(painter, slot);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &option, painter, widget);
    }

    QSize sizeHint(const QStyleOptionViewItem& base, const QModelIndex& index) const override
    {
        QStyleOptionViewItem option = base;
        initStyleOption(&option, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), widget);
        if (StateOf(index) > 0)
            size.rwidth() += option.decorationSize.width() + StateGap;
        return size;
    }

    // A free node's name may be longer than a line editor takes by
    // default: cut there, a rename left untouched would cut the name.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Names are single bytes: the length is the name's size.
        CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(m_tree->itemFromIndex(index));
        if (node && node->IsNameEditable() && node->GetName().size() > MostLineEditText)
            return nullptr;
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(std::numeric_limits<int>::max());
        return editor;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        QTreeWidgetItem* node = m_tree->itemFromIndex(index);
        if (!node)
            return;
        if (m_form) {
            m_form->EventlistTreeAdvancedCustomDrawItem(node, *option);
        } else if (node->isSelected() || (option->state & QStyle::State_Selected)) {
            // The files tree's selected node: bold at 11 points.
            option->font.setBold(true);
            option->font.setPointSize(11);
            option->fontMetrics = QFontMetrics(option->font);
        }
    }

private:
    QTreeWidget* m_tree;
    const TScriptsEditorForm* m_form;
};

} // namespace

QIcon TScriptsEditorForm::StateIcon(int state)
{
    QStyle* style = QApplication::style();
    switch (state) {
    case 1:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case 2:
        return style->standardIcon(QStyle::SP_ArrowUp);
    case 3:
        return style->standardIcon(QStyle::SP_ArrowDown);
    case 4:
        return style->standardIcon(QStyle::SP_ArrowRight);
    default:
        return {};
    }
}

bool TScriptsEditorForm::RowsOfOneHeight() const
{
    // A row's height comes from its font and its caption's lines: alike for
    // every row when no template node sizes its font, no caption takes an
    // own text (which may hold line breaks) and no face of the tree's font
    // is taller than another. Then a row's position needs no row above asked.
    const QFont base = EventlistTree->font();
    const int height = QFontMetrics(base).height();
    for (int face = 1; face < 8; ++face) {
        QFont f = base;
        f.setBold(face & 1);
        f.setItalic(face & 2);
        f.setUnderline(face & 4);
        if (QFontMetrics(f).height() != height)
            return false;
    }
    std::vector<CScriptBaseItem*> left{&TemplateDocument()};
    while (!left.empty()) {
        CScriptBaseItem* n = left.back();
        left.pop_back();
        if (auto* t = dynamic_cast<CScriptTmplItem*>(n)) {
            if (t->fontSize != 0 || t->captionTemplate.toLower().contains("%__text%") || t->captionTemplate.contains('\n')
                || t->captionTemplate.contains('\r'))
                return false;
        }
        for (CScriptBaseItem* c = n->GetFirstChild(); c; c = c->GetNext())
            left.push_back(c);
    }
    return true;
}

void TScriptsEditorForm::BuildTreeDrawing()
{
    EventlistTree->setItemDelegate(new CTreeNodeDelegate(EventlistTree, this));
    FilesTree->setItemDelegate(new CTreeNodeDelegate(FilesTree, nullptr));
}

void TScriptsEditorForm::EventlistTreeAdvancedCustomDrawItem(QTreeWidgetItem* node, QStyleOptionViewItem& option) const
{
    CScriptBaseItem* d = DocumentNode(node);
    if (!d)
        return;
    const bool selected = node->isSelected() || (option.state & QStyle::State_Selected);
    const QVariant image = node->data(0, selected ? SelectedImageRole : ImageRole);
    option.icon = TreeIcon(image.isValid() ? image.toInt() : (selected ? 1 : 0));
    option.features |= QStyleOptionViewItem::HasDecoration;
    QFont font = EventlistTree->font();
    if (font.pointSize() > 0)
        font.setPointSize(std::max(1, font.pointSize() + d->GetAddingFontSize()));
    else
        font.setPixelSize(std::max(1, font.pixelSize() + d->GetAddingFontSize()));
    font.setBold(d->GetBold() || selected);
    font.setItalic(d->GetItalic());
    font.setUnderline(d->GetUnderline());
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    if (selected) {
        option.palette.setColor(QPalette::HighlightedText, Qt::white);
        option.palette.setColor(QPalette::Text, Qt::white);
    } else if (const uint32_t color = d->GetTextColor(); !(color & 0xFF000000u)) {
        // A system colour (high byte set) keeps the palette's.
        option.palette.setColor(QPalette::Text, QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF)));
    }
}

QStyleOptionViewItem TScriptsEditorForm::TreeItemOption(QTreeWidget* tree, QTreeWidgetItem* node)
{
    QStyleOptionViewItem base;
    base.initFrom(tree->viewport());
    base.widget = tree;
    base.rect = tree->visualItemRect(node);
    const int small = tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
    base.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(small, small);
    base.showDecorationSelected = tree->style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, tree);
    if (node->isSelected())
        base.state |= QStyle::State_Selected;
    const QModelIndex index = tree->indexFromItem(node);
    if (auto* delegate = dynamic_cast<CTreeNodeDelegate*>(tree->itemDelegate()))
        return delegate->Option(base, index, nullptr);
    return base;
}

QStyleOptionViewItem TScriptsEditorForm::EventlistTreeItemOption(QTreeWidgetItem* node) const
{
    return TreeItemOption(EventlistTree, node);
}

} // namespace kestrin
