#pragma once
// The one channel through which the program tells the user something: the
// status line (clears itself after 10 s), the message history, and message
// boxes, each recorded in the user-messages log before it is shown and in
// the history after it. Boxes are answered by a responder: the real one
// (library/ui) shows a QMessageBox, tests install a scripted one.

#include "library/BoxBond.h"
#include "library/TraceLog.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace kestrin {

// Message-box flags and results, with their Windows values.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONASTERISK = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x0,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,
};

enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};
// A bound box closed because what it asked about went: no button was pressed.
enum : int { IDUNANSWERED = 0 };

// The buttons of a box type, in order, and the one its flags make default.
QList<int> MessageBoxButtons(unsigned flags);
int MessageBoxDefaultButton(unsigned flags);

// Where the status text goes (a status pane, a label, a status bar).
class CStatusControl {
public:
    virtual ~CStatusControl() = default;
    virtual void SetStatusText(const QString& text) = 0;
};

// The history: a list of lines (the messages window's log control).
class CHistoryControl {
public:
    virtual ~CHistoryControl() = default;
    virtual int LineCount() const = 0;
    virtual void RemoveFirstLine() = 0;
    virtual void AppendLine(const QString& line) = 0;
};

// A history held in memory (for windows that draw it themselves, and tests).
class CMemoryHistory : public CHistoryControl {
public:
    int LineCount() const override { return int(lines.size()); }
    void RemoveFirstLine() override
    {
        if (!lines.isEmpty())
            lines.removeFirst();
    }
    void AppendLine(const QString& line) override { lines.append(line); }

    QStringList lines;
};

class CMemoryStatus : public CStatusControl {
public:
    void SetStatusText(const QString& t) override
    {
        text = t;
        ++updates;
    }
    QString text;
    int updates = 0;
};

// Answers a message box: returns the pressed button (IDOK .. IDNO).
class CMessageBoxResponder {
public:
    virtual ~CMessageBoxResponder() = default;
    virtual int Answer(const QString& text, const QString& caption, unsigned flags) = 0;
    // A box bound to what it asks about: a responder that shows one closes it
    // when the bond breaks (the answer is then ignored).
    virtual int AnswerBound(const QString& text, const QString& caption, unsigned flags, const CBoxBond& /*bond*/)
    {
        return Answer(text, caption, flags);
    }
};

// Scripted answers for tests: each box takes the next queued answer, or its
// default button when none is queued; every box asked for is recorded.
class CScriptedResponder : public CMessageBoxResponder {
public:
    struct Box {
        QString text;
        QString caption;
        unsigned flags;
    };

    void Push(int answer) { answers.push_back(answer); }
    int Answer(const QString& text, const QString& caption, unsigned flags) override;

    std::deque<int> answers;
    QList<Box> boxes;
    // Called inside Answer before the answer is taken (a box opened from
    // within a box, for example).
    std::function<void(const Box&)> onBox;
};

class CMessagesSystem {
public:
    CMessagesSystem();
    CMessagesSystem(const CMessagesSystem&) = delete;
    CMessagesSystem& operator=(const CMessagesSystem&) = delete;
    ~CMessagesSystem();

    // Binds the controls (either may be null) and, with a file name, starts
    // the user-messages log anew. With neither control the timer stops.
    void Init(CStatusControl* status, CHistoryControl* history, const QString& traceFile = QString());

    void SetStatus(const QString& text);
    void AddHistory(const QString& text);
    // Status, history and one line of the user-messages log.
    void Show(const QString& text);
    int MessageBox(const QString& text, const QString& caption, unsigned flags = MB_OK);
    int MessageBox(const QString& text) { return MessageBox(text, QString(), MB_OK); }
    // A box about something that can go while it is open (a navigator
    // session, a tree, a route): when the bond breaks before or while it is
    // open it closes and IDUNANSWERED comes back, whatever was pressed.
    int MessageBox(const QString& text, const QString& caption, unsigned flags, const CBoxBond& bond);

    // The 1000 ms tick: trims the history, clears an aged status.
    void OnTimer();

    // The responder that answers boxes (not owned); null: each box takes its
    // default button. Returns the previous one.
    CMessageBoxResponder* SetResponder(CMessageBoxResponder* responder);
    CMessageBoxResponder* Responder() const { return m_responder; }

    CStatusControl* StatusControl() const { return statusControl; }
    CHistoryControl* HistoryControl() const { return historyControl; }
    CTraceLog* OwnLog() const { return ownLog.get(); }
    bool IsBoxOpen() const { return boxOpen; }
    // Runs the call once no box is open: at once when none is; else from the
    // event loop after the last open box closed, so that whoever opened it
    // has acted on its answer first. Dropped with its context.
    void WhenNoBoxOpen(QObject* context, std::function<void()> call);
    // A modal dialog runs (the bound helper counts them): the calls above
    // wait for it as for a box.
    void DialogOpened() { ++m_openDialogs; }
    void DialogClosed();
    bool IsTimerActive() const;

    static constexpr int MaxHistoryLines = 1000;
    static constexpr unsigned StatusSeconds = 10;
    static constexpr const char* HistoryMask = "d.m.Y H:M:S:  ";

    CStatusControl* statusControl = nullptr;
    CHistoryControl* historyControl = nullptr;
    std::unique_ptr<QTimer> timer;
    bool boxOpen = false;
    // Seconds since 1970 (UTC) when a non-empty status was set; 0 when none.
    unsigned statusTime = 0;
    std::unique_ptr<CTraceLog> ownLog;

private:
    void RunWhenNoBoxOpen();

    unsigned short m_statusMs = 0;
    int m_openDialogs = 0;
    CMessageBoxResponder* m_responder = nullptr;
    struct WAITING_CALL {
        QPointer<QObject> context;
        std::function<void()> call;
    };
    std::vector<WAITING_CALL> m_whenNoBoxOpen;
};

inline CMessagesSystem MessagesSystem;

// Installs a responder on the global channel for a scope.
class ScopedResponder {
public:
    explicit ScopedResponder(CMessageBoxResponder& responder)
        : m_previous(MessagesSystem.SetResponder(&responder))
    {
    }
    ~ScopedResponder() { MessagesSystem.SetResponder(m_previous); }
    ScopedResponder(const ScopedResponder&) = delete;
    ScopedResponder& operator=(const ScopedResponder&) = delete;

private:
    CMessageBoxResponder* m_previous;
};

// Every CR and LF becomes a blank.
void ReplaceLineBreaks(QString& text);
QString WithoutLineBreaks(QString text);

// Internal errors: the text goes to Log and into a box captioned
// "Internal error! Inform programmers!". Texts begin with the reporting
// method's name. %s takes UTF-8 (qUtf8Printable).
void ReportInternalError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "Error <n>: <system text>"; the inserts fill the system text's %1..%9.
QString FormatSystemError(uint32_t error, const QStringList& inserts = {});
void GetSystemErrorText(QString* out, uint32_t error, const QStringList& inserts = {});
void ReportSystemError(uint32_t error, const QStringList& inserts = {});

} // namespace kestrin
