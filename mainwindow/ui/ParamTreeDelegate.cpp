/*
 * Paints each parameter node as an image followed by its text, and controls which node may become
 * current. Painting, size hints and the text rectangle handed to the window all go through Look
 * and TextRectIn, so an editor placed beside a node matches what is drawn. The look itself comes
 * from a callback, which is asked anew each time and not cached. The selection model asks a second
 * callback before the current index moves and lets the selection follow only an accepted move.
 */
#include "mainwindow/ui/ParamTreeDelegate.h"

#include "parameters/NavigatorParameter.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTreeWidget>

namespace {

constexpr int IMAGE_GAP = 3;
constexpr int TEXT_MARGIN = 2;

QPixmap Blank()
{
    // A new pixmap has undefined content, so it must be filled before drawing; transparent lets
    // the row show through.
    QPixmap p(PARAMETERS_ICON_SIZE, PARAMETERS_ICON_SIZE);
    p.fill(Qt::transparent);
    return p;
}

QPixmap Folder(bool open)
{
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QColor(150, 110, 20));
    g.setBrush(QColor(240, 200, 80));
    g.drawRect(3, 6, 17, 13);
    g.drawRect(3, 4, 7, 3);
    if (open) {
        g.setBrush(QColor(255, 225, 120));
        QPolygonF flap;
        flap << QPointF(6, 10) << QPointF(22, 10) << QPointF(19, 19) << QPointF(3, 19);
        g.drawPolygon(flap);
    }
    return p;
}

QPixmap Pencil(bool editable)
{
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QColor body = editable ? QColor(40, 120, 220) : QColor(150, 150, 150);
    g.setPen(QPen(body.darker(140), 1));
    g.setBrush(body);
    QPolygonF shape;
    shape << QPointF(5, 19) << QPointF(6, 15) << QPointF(16, 5) << QPointF(19, 8) << QPointF(9, 18);
    g.drawPolygon(shape);
    return p;
}

QPixmap CheckBox(bool on)
{
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QColor(60, 60, 60));
    g.setBrush(Qt::white);
    g.drawRect(5, 5, 13, 13);
    if (on) {
        g.setPen(QPen(QColor(20, 120, 20), 2.5));
        QPainterPath tick;
        tick.moveTo(8, 11);
        tick.lineTo(11, 15);
        tick.lineTo(16, 7);
        g.setBrush(Qt::NoBrush);
        g.drawPath(tick);
    }
    return p;
}

QPixmap RadioButton(bool on)
{
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QColor(60, 60, 60));
    g.setBrush(Qt::white);
    g.drawEllipse(QPointF(12, 12), 7, 7);
    if (on) {
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(20, 90, 200));
        g.drawEllipse(QPointF(12, 12), 3.5, 3.5);
    }
    return p;
}

// Drawn over the node (image and text), so a mark never moves the row's content.
void DrawDropMark(QPainter* painter, const QRect& node, int mark)
{
    switch (mark) {
    case DROP_MARK_ABOVE:
        painter->fillRect(QRect(node.left(), node.top(), node.width(), DROP_MARK_THICKNESS), DropMarkColor());
        break;
    case DROP_MARK_BELOW:
        // bottom() is the last row inside the rectangle: with top 40 and height 26 it is 65, so
        // the 2-pixel bar starts at 64 and covers 64 and 65.
        painter->fillRect(QRect(node.left(), node.bottom() + 1 - DROP_MARK_THICKNESS, node.width(), DROP_MARK_THICKNESS),
                          DropMarkColor());
        break;
    case DROP_MARK_INTO: {
        QPen pen(DropMarkColor(), 1, Qt::DashLine);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is
        // shrunk to stay inside the node.
        painter->drawRect(node.adjusted(0, 0, -1, -1));
        break;
    }
    default:
        break;
    }
}

} // namespace

QColor DropMarkColor() { return QColor(0, 0, 160); }

const QList<QPixmap>& ParametersIcons()
{
    // The position in the list is the image number stored on the nodes, so the order must not
    // change. The list is built at the first call, because pixmaps need the running application
    // object.
    static const QList<QPixmap> icons = {Folder(false),   Folder(true),   Pencil(false),      Pencil(true),
                                         CheckBox(false), CheckBox(true), RadioButton(false), RadioButton(true)};
    return icons;
}

CParamTreeDelegate::CParamTreeDelegate(QTreeWidget* tree, LookProvider look)
    : QStyledItemDelegate(tree), m_tree(tree), m_look(std::move(look))
{
}

// The colour is preset so that a callback that returns without setting anything still leaves
// readable text.
NODE_LOOK CParamTreeDelegate::Look(const QTreeWidgetItem* node) const
{
    NODE_LOOK look;
    look.color = m_tree->palette().color(QPalette::Active, QPalette::Text);
    if (m_look && node)
        m_look(node, node == m_tree->currentItem(), look);
    return look;
}

QFont CParamTreeDelegate::NodeFont(const NODE_LOOK& look) const
{
    QFont font = m_tree->font();
    font.setBold(look.bold);
    return font;
}

// An item starting at x = 20 has its text rectangle at 20 + 2 + 24 + 3 = 49; text 80 wide makes it
// 84 wide. The width is measured in the node's own font, since bold text is wider.
QRect CParamTreeDelegate::TextRectIn(const QRect& itemRect, const QTreeWidgetItem* node, const NODE_LOOK& look) const
{
    const QFontMetrics metrics(NodeFont(look));
    const int left = itemRect.left() + TEXT_MARGIN + PARAMETERS_ICON_SIZE + IMAGE_GAP;
    const int width = metrics.horizontalAdvance(node ? node->text(0) : QString()) + 2 * TEXT_MARGIN;
    return QRect(left, itemRect.top(), width, itemRect.height());
}

QRect CParamTreeDelegate::TextRect(const QTreeWidgetItem* node) const
{
    if (!node)
        return {};
    return TextRectIn(m_tree->visualItemRect(node), node, Look(node));
}

void CParamTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QTreeWidgetItem* node = m_tree->itemFromIndex(index);
    if (!node) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The current item decides, not the state in the option, so that highlight, image and look
    // agree.
    const bool selected = node == m_tree->currentItem();
    const NODE_LOOK look = Look(node);
    const QRect text = TextRectIn(option.rect, node, look);
    const int image = selected ? NodeSelectedImage(node) : NodeImage(node);
    const QList<QPixmap>& icons = ParametersIcons();
    painter->save();
    // A number outside the list draws no image, but its space stays reserved.
    if (image >= 0 && image < icons.size())
        painter->drawPixmap(text.left() - IMAGE_GAP - PARAMETERS_ICON_SIZE,
                            option.rect.top() + (option.rect.height() - PARAMETERS_ICON_SIZE) / 2, icons[image]);
    if (selected)
        painter->fillRect(text, option.palette.brush(QPalette::Active, QPalette::Highlight));
    painter->setFont(NodeFont(look));
    painter->setPen(look.color);
    painter->drawText(text.adjusted(TEXT_MARGIN, 0, -TEXT_MARGIN, 0), Qt::AlignLeft | Qt::AlignVCenter, node->text(0));
    const QVariant mark = index.data(PARAMETERS_ROLE_DROP_MARK);
    // Drawn last so that it lies over image, highlight and text.
    if (mark.isValid())
        DrawDropMark(painter, QRect(QPoint(text.left() - IMAGE_GAP - PARAMETERS_ICON_SIZE, text.top()), text.bottomRight()),
                     mark.toInt());
    painter->restore();
}

QSize CParamTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A size the item was given itself wins over the drawn one.
    const QVariant given = index.data(Qt::SizeHintRole);
    if (given.isValid() && given.toSize().isValid())
        return given.toSize();
    const QTreeWidgetItem* node = m_tree->itemFromIndex(index);
    const NODE_LOOK look = Look(node);
    const QFontMetrics metrics(NodeFont(look));
    const QRect text = TextRectIn(QRect(0, 0, 0, 0), node, look);
    Q_UNUSED(option);
    // Measured from a rectangle at 0, so right() + 1 is the full width: text 80 wide gives 29 + 84
    // = 113. The height leaves at least two pixels beyond the image.
    return QSize(text.right() + 1, qMax(PARAMETERS_ICON_SIZE + 2, metrics.height() + 4));
}

// ---- selection ----

CVetoSelectionModel::CVetoSelectionModel(QAbstractItemModel* model, Veto allow, QObject* parent)
    : QItemSelectionModel(model, parent), m_allow(std::move(allow))
{
}

// Setting the index that is already current does not ask. A refusal returns before the base class
// is reached, so nothing changes.
void CVetoSelectionModel::setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    if (m_asking && index != currentIndex() && m_allow && !m_allow(index))
        return;
    // The base class calls select() from here, and m_moving lets that call through. The previous
    // value is restored, not simply false, so a nested move does not end the outer one's
    // permission.
    const bool wasMoving = m_moving;
    m_moving = true;
    // One node is selected: the current one.
    QItemSelectionModel::setCurrentIndex(index, index.isValid() ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                                                : command);
    m_moving = wasMoving;
}

void CVetoSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command)
{
    // The view selects what it clicked after asking for the current index;
    // a refused or unasked move keeps the selection on the current node.
    if (!m_moving && !selection.isEmpty() && (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle))) {
        // Outside a move, only a selection that includes the current node is accepted. Clearing
        // and deselecting do not come here and pass straight on.
        const QModelIndex current = currentIndex();
        if (!current.isValid() || !selection.contains(current))
            return;
    }
    QItemSelectionModel::select(selection, command);
}
