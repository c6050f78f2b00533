/*
 * Creates an empty dialog whose given name serves as object name and title.
 */
#include "mainwindow/ui/PlaceholderWindows.h"

namespace kestrin::placeholder {

TEmptyWindow::TEmptyWindow(const QString& name, QWidget* parent) : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(name);
}

} // namespace kestrin::placeholder
