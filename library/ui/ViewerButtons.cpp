/*
 * Builds the viewer's print menu, hangs it on the drop-down button and fills the button row from
 * left to right, setting the caller's menu and action pointers through the references in items.
 */
#include "library/ui/ViewerButtons.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace kestrin {

void LayOutViewerButtons(QWidget* window, QHBoxLayout* row, QAbstractButton* save, QAbstractButton* print,
                         QToolButton* printEx, QAbstractButton* close, const ViewerPrintMenu& items)
{
    // An explicit hide() lasts when the window is shown later.
    print->hide();
    printEx->hide();
    items.menu = new QMenu(window);
    items.byDefaults = items.menu->addAction(QString());
    items.menu->setDefaultAction(items.byDefaults);
    items.showDialog = items.menu->addAction(QString());
    items.tunePrinter = items.menu->addAction(QString());
    // setMenu() does not take ownership; the window, as parent, deletes the menu.
    printEx->setMenu(items.menu);
    row->addWidget(save);
    row->addSpacing(23);
    row->addWidget(print);
    row->addWidget(printEx);
    row->addStretch();
    row->addWidget(close);
    row->addSpacing(14);
}

} // namespace kestrin
