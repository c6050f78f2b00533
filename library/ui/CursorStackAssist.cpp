/*
 * Pushes one override cursor on Qt's application-wide stack and pops it once, the active flag
 * pairing the two.
 */
#include "library/ui/CursorStackAssist.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>

namespace kestrin {

CursorStackAssist::CursorStackAssist(Qt::CursorShape cursor)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application, or off its thread, active stays false and Restore does nothing.
    if (!app || QThread::currentThread() != app->thread())
        return;
    if (const QCursor* present = QGuiApplication::overrideCursor())
        oldCursor = present->shape();
    QGuiApplication::setOverrideCursor(QCursor(cursor));
    active = true;
}

void CursorStackAssist::Restore()
{
    if (!active)
        return;
    QGuiApplication::restoreOverrideCursor();
    // Keeps the destructor from popping another scope's cursor after an explicit Restore.
    active = false;
}

} // namespace kestrin
