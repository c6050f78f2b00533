/*
 * Forwards parameter-load lines and the modal display to one installed log window; without one,
 * calls do nothing.
 */
#include "link/MonitoringServices.h"

namespace {
IParamsLoadLog* g_paramsLog = nullptr;
}

void SetParamsLoadLog(IParamsLoadLog* log)
{
    g_paramsLog = log;
}

void ParamsLoadLogAddLine(int page, int code, const QString& text)
{
    if (g_paramsLog)
        g_paramsLog->AddLine(page, code, text);
}

void ParamsLoadLogShowModal()
{
    if (g_paramsLog)
        g_paramsLog->ShowModal();
}
