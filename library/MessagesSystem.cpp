/*
 * Passes messages to a status line, a history list and trace logs, and puts questions to a
 * replaceable responder. MessageBox is the centre: it decides whether to ask, releases calls that
 * waited for boxes and dialogs to close, and records the answer in the history. The two error
 * reports write to the global log and then end in it. A one-second timer, started by Init,
 * shortens the history and clears old status text.
 */
#include "library/MessagesSystem.h"

#include "library/Buffers.h"
#include "library/DateTime.h"
#include "library/LibraryTexts.h"
#include "library/SystemErrors.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdarg>
#include <utility>

namespace kestrin {

QList<int> MessageBoxButtons(unsigned flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

// The default bits shifted by 8 give a button number: MB_YESNO with MB_DEFBUTTON2 gives 1, so
// IDNO. A number past the last button falls back to the first.
int MessageBoxDefaultButton(unsigned flags)
{
    const QList<int> buttons = MessageBoxButtons(flags);
    const int index = int((flags & MB_DEFMASK) >> 8);
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int CScriptedResponder::Answer(const QString& text, const QString& caption, unsigned flags)
{
    const Box box{text, caption, flags};
    boxes.append(box);
    // The hook runs before the script is consulted, so onBox can still supply the answer for this
    // very box.
    if (onBox)
        onBox(box);
    if (answers.empty())
        return MessageBoxDefaultButton(flags);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

void ReplaceLineBreaks(QString& text)
{
    for (QChar& c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
}

QString WithoutLineBreaks(QString text)
{
    ReplaceLineBreaks(text);
    return text;
}

CMessagesSystem::CMessagesSystem() = default;

CMessagesSystem::~CMessagesSystem() = default;

void CMessagesSystem::Init(CStatusControl* status, CHistoryControl* history, const QString& traceFile)
{
    statusControl = status;
    historyControl = history;
    // The old log goes before the new one opens, as both may name the same file.
    ownLog.reset();
    if (!traceFile.isEmpty()) {
        // As the constructor with a name does: enabled, and the file deleted.
        ownLog = std::make_unique<CTraceLog>(true);
        ownLog->Open(true, traceFile, QString::fromLatin1(CTraceLog::DefaultMask), true);
    }
    // With neither a status line nor a history, OnTimer would have no work.
    if (!status && !history) {
        if (timer)
            timer->stop();
        return;
    }
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setInterval(1000);
        QObject::connect(timer.get(), &QTimer::timeout, [this] { OnTimer(); });
        // This object outlives the application: drop the timer with it.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QObject::destroyed, timer.get(), [this] { timer.reset(); });
    }
    timer->start();
}

bool CMessagesSystem::IsTimerActive() const
{
    return timer && timer->isActive();
}

CMessageBoxResponder* CMessagesSystem::SetResponder(CMessageBoxResponder* responder)
{
    CMessageBoxResponder* previous = m_responder;
    m_responder = responder;
    return previous;
}

void CMessagesSystem::SetStatus(const QString& text)
{
    const QString line = WithoutLineBreaks(text);
    // 0 means there is nothing to clear. OnTimer tests for it, and its own call with an empty text
    // leaves it at 0.
    statusTime = 0;
    if (statusControl)
        statusControl->SetStatusText(line);
    if (!line.isEmpty())
        statusTime = NowSecondsUtc(&m_statusMs);
}

void CMessagesSystem::AddHistory(const QString& text)
{
    if (!historyControl)
        return;
    const SYSTEMTIME now = NowLocalSystemTime();
    historyControl->AppendLine(FormatTime(&now, QString::fromLatin1(HistoryMask)) + WithoutLineBreaks(text));
}

void CMessagesSystem::Show(const QString& text)
{
    SetStatus(text);
    AddHistory(text);
    if (ownLog)
        ownLog->Write(WithoutLineBreaks(text));
}

int CMessagesSystem::MessageBox(const QString& text, const QString& caption, unsigned flags)
{
    return MessageBox(text, caption, flags, CBoxBond());
}

int CMessagesSystem::MessageBox(const QString& text, const QString& caption, unsigned flags, const CBoxBond& bond)
{
    if (bond.IsBroken())
        return IDUNANSWERED;
    if (ownLog)
        ownLog->Printf("%s: %s (%u)", qUtf8Printable(WithoutLineBreaks(caption)), qUtf8Printable(WithoutLineBreaks(text)),
                       flags);
    int result = IDOK;
    // While a box is open, a further box of the plain OK type is not shown and counts as IDOK; one
    // that offers a choice is still asked. Error reports raised during a box thus do not pile up.
    if (!boxOpen || (flags & MB_TYPEMASK) != 0) {
        StackAssist<bool> open(&boxOpen, true);
        if (m_responder) {
            result = bond.IsBound() ? m_responder->AnswerBound(text, caption, flags, bond)
                                    : m_responder->Answer(text, caption, flags);
        } else {
            result = MessageBoxDefaultButton(flags);
            qWarning("Message box without a responder (answered %d): %s: %s", result, qUtf8Printable(caption),
                     qUtf8Printable(text));
        }
    }
    // The bond can break while the box is open; an answer given by then no longer counts.
    if (bond.IsBroken())
        result = IDUNANSWERED;
    if (!boxOpen && m_openDialogs == 0 && !m_whenNoBoxOpen.empty())
        RunWhenNoBoxOpen();
    if (historyControl) {
        // Button codes IDOK to IDNO run in step with the texts Ok to No: for IDYES, 1 + 6 - 1 is
        // 6, the text Yes. Other results are written as a number.
        if (result >= IDOK && result <= IDNO)
            AddHistory(text + QStringLiteral(" ... ") + LibraryText(int(LibText::Ok) + result - IDOK));
        else
            AddHistory(text + QStringLiteral(" ... #") + QString::number(unsigned(result)));
    }
    return result;
}

void CMessagesSystem::WhenNoBoxOpen(QObject* context, std::function<void()> call)
{
    if (!context || !call)
        return;
    if (!boxOpen && m_openDialogs == 0) {
        call();
        return;
    }
    m_whenNoBoxOpen.push_back({context, std::move(call)});
}

void CMessagesSystem::DialogClosed()
{
    if (m_openDialogs > 0)
        --m_openDialogs;
    if (!boxOpen && m_openDialogs == 0 && !m_whenNoBoxOpen.empty())
        RunWhenNoBoxOpen();
}

void CMessagesSystem::RunWhenNoBoxOpen()
{
    // The list is emptied before the loop, so calls that must wait again join a fresh one. Each
    // call is queued to its context and goes through WhenNoBoxOpen again, because another box may
    // be open by the time the event loop delivers it.
    for (WAITING_CALL& waiting : std::exchange(m_whenNoBoxOpen, {}))
        if (QObject* context = waiting.context)
            QMetaObject::invokeMethod(
                context, [this, context, call = std::move(waiting.call)] { WhenNoBoxOpen(context, call); },
                Qt::QueuedConnection);
}

void CMessagesSystem::OnTimer()
{
    if (historyControl)
        while (historyControl->LineCount() > MaxHistoryLines)
            historyControl->RemoveFirstLine();
    if (statusControl && statusTime != 0) {
        // Compared to the millisecond: whole seconds alone could clear a
        // status set late in a second after only nine of them.
        unsigned short ms = 0;
        const unsigned now = NowSecondsUtc(&ms);
        // A status set at 100.900 s and checked at 110.100 s gives 10000 + 100 - 900 = 9200 ms. If
        // the clock was set back by seconds, the unsigned difference becomes huge and the status
        // is cleared at once.
        const int64_t elapsed = int64_t(uint32_t(now - statusTime)) * 1000 + int64_t(ms) - int64_t(m_statusMs);
        if (elapsed >= int64_t(StatusSeconds) * 1000)
            SetStatus(QString());
    }
}

void ReportInternalError(const char* format, ...)
{
    QString text;
    // A null or empty format gives an empty text, which is still logged and passed on.
    if (format && *format) {
        va_list args;
        va_start(args, format);
        text = QString::vasprintf(format, args);
        va_end(args);
    }
    // Logged first, since MessageBox does not show this OK box while another is open.
    Log.Write(text);
    MessagesSystem.MessageBox(text, LibraryText(LibText::InternalErrorReleaze), MB_ICONEXCLAMATION);
}

// With the built-in Russian texts, error 5 begins with "Ошибка 5: ".
QString FormatSystemError(uint32_t error, const QStringList& inserts)
{
    return LibraryText(LibText::Error) + QLatin1Char(' ') + QString::number(error) + QStringLiteral(": ")
        + SystemErrorMessage(error, inserts);
}

void GetSystemErrorText(QString* out, uint32_t error, const QStringList& inserts)
{
    if (out)
        *out = FormatSystemError(error, inserts);
}

void ReportSystemError(uint32_t error, const QStringList& inserts)
{
    const QString text = FormatSystemError(error, inserts);
    Log.Write(text);
    MessagesSystem.MessageBox(text, LibraryText(LibText::SystemError), MB_ICONINFORMATION);
}

} // namespace kestrin
