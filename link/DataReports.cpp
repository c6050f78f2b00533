/*
 * Sends each status text or box to its own hook if set, else to MessagesSystem, so either can be
 * hooked alone.
 */
#include "link/DataReports.h"

#include "library/MessagesSystem.h"

namespace {
DataReportHooks g_hooks;
} // namespace

void DataStatusText(const QString& text)
{
    // The hook gets empty, line-clearing texts too.
    if (g_hooks.status)
        g_hooks.status(text);
    else if (text.isEmpty())
        kestrin::MessagesSystem.SetStatus(text); // clearing the line is no message to keep
    else
        kestrin::MessagesSystem.Show(text);
}

int DataMessageBox(const QString& text, const QString& caption, unsigned flags)
{
    if (g_hooks.box)
        return g_hooks.box(text, caption, flags);
    return kestrin::MessagesSystem.MessageBox(text, caption, flags);
}

void SetDataReportHooks(DataReportHooks hooks)
{
    // Replaces both hooks together; one left empty does not keep its earlier value.
    g_hooks = std::move(hooks);
}
