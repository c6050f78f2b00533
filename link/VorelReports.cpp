#include "link/VorelReports.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

VorelReportObserver g_observer = nullptr;

// The link core runs inside the receive path and the channel step: a box
// opened there would run a nested event loop that re-enters both. Boxes
// therefore wait for the event loop when there is one.
template <class F>
void Later(F f)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, f, Qt::QueuedConnection);
    else
        f();
}

} // namespace

QString VorelText(int number, const char* english)
{
    if (number >= 0 && number < kestrin::TEXT_STRINGS_COUNT) {
        const QString text = kestrin::Texts.Text(short(number));
        if (!text.isNull())
            return text;
    }
    return QString::fromUtf8(english);
}

void VorelInternalError(const QString& text)
{
    if (g_observer) {
        g_observer(text, false);
        return;
    }
    Later([text] { kestrin::ReportInternalError("%s", qUtf8Printable(text)); });
}

void VorelErrorBox(const QString& text, int captionNumber)
{
    if (g_observer) {
        g_observer(text, true);
        return;
    }
    const QString caption = VorelText(captionNumber, "Attention!");
    Later([text, caption] {
        kestrin::MessagesSystem.MessageBox(text, caption, kestrin::MB_OK | kestrin::MB_ICONERROR);
    });
}

void SetVorelReportObserver(VorelReportObserver observer) { g_observer = observer; }
