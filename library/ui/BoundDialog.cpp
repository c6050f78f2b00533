#include "library/ui/BoundDialog.h"

#include "library/MessagesSystem.h"

#include <QDialog>

#include <utility>

namespace kestrin {

namespace {
ExecBoundHook& Hook()
{
    static ExecBoundHook hook;
    return hook;
}
} // namespace

ExecBoundHook SetExecBoundHook(ExecBoundHook hook)
{
    std::swap(Hook(), hook);
    return hook;
}

int ExecBound(QDialog& dialog, const CBoxBond& bond)
{
    if (Hook())
        Hook()(dialog);
    if (bond.IsBroken())
        return -1;
    // The bond's handler is owned by a guard that ends with this call: the
    // dialog itself may outlive it (a window's member).
    QObject guard;
    bond.OnBreak(&guard, [&dialog] { dialog.reject(); });
    // What waits for no box to be open waits for this dialog too.
    MessagesSystem.DialogOpened();
    const int result = dialog.exec();
    MessagesSystem.DialogClosed();
    return bond.IsBroken() ? -1 : result;
}

} // namespace kestrin
