#include "link/VorelReports.h"

#include <QDebug>

namespace {
VorelReportObserver g_observer = nullptr;
} // namespace

QString VorelText(int /*number*/, const char* english)
{
    return QString::fromUtf8(english);
}

void VorelInternalError(const QString& text)
{
    if (g_observer) {
        g_observer(text, false);
        return;
    }
    qWarning().noquote() << text;
}

void VorelErrorBox(const QString& text, int /*captionNumber*/)
{
    if (g_observer) {
        g_observer(text, true);
        return;
    }
    qWarning().noquote() << text;
}

void SetVorelReportObserver(VorelReportObserver observer) { g_observer = observer; }
