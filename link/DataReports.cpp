#include "link/DataReports.h"

#include <QDebug>

namespace {
DataReportHooks g_hooks;
} // namespace

void DataStatusText(const QString& text)
{
    if (g_hooks.status)
        g_hooks.status(text);
    else
        qInfo().noquote() << text;
}

int DataMessageBox(const QString& text, const QString& caption, unsigned flags)
{
    if (g_hooks.box)
        return g_hooks.box(text, caption, flags);
    qInfo().noquote() << caption << ":" << text;
    // Nobody to ask: questions are answered No.
    return (flags & BOX_FLAG_YES_NO) ? BOX_NO : BOX_OK;
}

void SetDataReportHooks(DataReportHooks hooks)
{
    g_hooks = std::move(hooks);
}
