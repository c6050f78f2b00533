#pragma once
// Drawing of the parameter trees' nodes (image, text, font and colour) and
// the selection model that lets the window refuse a selection change.

#include <QColor>
#include <QItemSelectionModel>
#include <QList>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// How a node's text is drawn.
struct NODE_LOOK {
    bool bold = false;
    QColor color;
};

// The trees' images, 24 by 24: 0 closed group, 1 open group, 2 value not
// editable now, 3 value editable, 4 and 5 check box off and on, 6 and 7
// radio button off and on.
const QList<QPixmap>& ParametersIcons();
constexpr int PARAMETERS_ICON_SIZE = 24;

// A node's drop mark while a node is dragged over the tree: 2 the gap above
// the node, 3 the gap below it, 4 a drop into it; anything else none.
constexpr int PARAMETERS_ROLE_DROP_MARK = Qt::UserRole + 8;
enum { DROP_MARK_ABOVE = 2, DROP_MARK_BELOW = 3, DROP_MARK_INTO = 4 };
constexpr int DROP_MARK_THICKNESS = 2;
QColor DropMarkColor();

class CParamTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // look: fills the look of a node (selected: it is the tree's current node).
    using LookProvider = std::function<void(const QTreeWidgetItem* node, bool selected, NODE_LOOK& look)>;
    CParamTreeDelegate(QTreeWidget* tree, LookProvider look);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The node's text rectangle in the viewport's coordinates; its image
    // stands left of it, 3 pixels apart.
    QRect TextRect(const QTreeWidgetItem* node) const;
    NODE_LOOK Look(const QTreeWidgetItem* node) const;

private:
    QFont NodeFont(const NODE_LOOK& look) const;
    QRect TextRectIn(const QRect& itemRect, const QTreeWidgetItem* node, const NODE_LOOK& look) const;

    QTreeWidget* m_tree;
    LookProvider m_look;
};

// Asks before the current index moves; a refusal keeps current index and
// selection as they are. The selection always follows the current index.
class CVetoSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    // allow: the index about to become current (invalid: none).
    using Veto = std::function<bool(const QModelIndex& next)>;
    CVetoSelectionModel(QAbstractItemModel* model, Veto allow, QObject* parent);

    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
    using QItemSelectionModel::select;
    // While the tree's nodes are rebuilt, the current index moves without asking.
    void SetAsking(bool asking) { m_asking = asking; }

private:
    Veto m_allow;
    bool m_asking = true;
    bool m_moving = false;
};
