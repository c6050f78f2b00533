#pragma once
// The row of buttons under a text viewer: Save, Print with its drop-down menu
// and Close at the far end.

class QAbstractButton;
class QAction;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QWidget;

namespace kestrin {

// Where the window keeps its print menu and the menu's items.
struct ViewerPrintMenu {
    QMenu*& menu;
    QAction*& byDefaults; // the default item
    QAction*& showDialog;
    QAction*& tunePrinter;
};

// Lays the buttons out in the row and gives the drop-down its menu, owned by
// the window. Nothing is printed, so both print buttons stay hidden; the menu
// items come without captions and without handlers.
void LayOutViewerButtons(QWidget* window, QHBoxLayout* row, QAbstractButton* save, QAbstractButton* print,
                         QToolButton* printEx, QAbstractButton* close, const ViewerPrintMenu& items);

} // namespace kestrin
