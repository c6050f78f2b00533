/*
 * Runs a text console for a device: a typed command goes out through TData and the replies come
 * back into the same log. SendCommand checks, records, sends and echoes the text. OnDataMessage
 * runs later, on replies and drop notices, and ties a notice to its command through
 * m_nLastCommand. The arrow keys, the history menu and typing share m_nHistoryPos, where -1 means
 * no entry is recalled. The message handler is added last in construction, when m_Console already
 * has its view, and is removed first in the destructor.
 */
#include "monitoring/ui/ConsoleF.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "monitoring/ui/FindInLogF.h"
#include "monitoring/ui/LogsF.h"
#include "monitoring/ui/LogsParamsF.h"
#include "platform/TextCodec.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kestrin;

namespace {

// The line holds only what Windows-1251 can carry to the device.
bool FitsCp1251(const QString& text)
{
    // Only the verdict of toCp1251Char is wanted; the byte it stores is dropped. One character
    // without a code fails the whole text, and an empty text passes.
    char byte = 0;
    for (QChar c : text)
        if (!toCp1251Char(c, &byte))
            return false;
    return true;
}

} // namespace

TConsoleForm::TConsoleForm(TData& data, int bench, QWidget* parent) : QWidget(parent), m_data(data), m_bench(bench)
{
    setObjectName(bench ? QStringLiteral("ConsoleFormB") : QStringLiteral("ConsoleFormN"));
    setWindowTitle(QStringLiteral("Консоль"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    TotalPanel = new QWidget(this);
    TotalPanel->setObjectName(QStringLiteral("TotalPanel"));
    outer->addWidget(TotalPanel);
    auto* layout = new QVBoxLayout(TotalPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolsPanel = new QWidget(TotalPanel);
    ClearConsoleBtn = AddClearButton(ToolsPanel);

    ConsoleLog = NewLogView(TotalPanel);
    ConsoleLog->setObjectName(QStringLiteral("ConsoleLog"));
    // A QTextEdit gets mouse and context menu events on its viewport and key events on itself, so
    // both are watched.
    ConsoleLog->installEventFilter(this);
    ConsoleLog->viewport()->installEventFilter(this);

    CmdPanel = new QWidget(TotalPanel);
    auto* cmd = new QHBoxLayout(CmdPanel);
    cmd->setContentsMargins(4, 4, 4, 4);
    cmd->setSpacing(7);
    CommandLabel = new QLabel(QStringLiteral("Cmd:"), CmdPanel);
    Command = new QLineEdit(CmdPanel);
    Command->setObjectName(QStringLiteral("Command"));
    Command->installEventFilter(this);
    HistoryBtn = new QToolButton(CmdPanel);
    HistoryBtn->setText(QStringLiteral("…"));
    HistoryBtn->setEnabled(false);
    cmd->addWidget(CommandLabel);
    cmd->addWidget(Command, 1);
    cmd->addWidget(HistoryBtn);

    layout->addWidget(ToolsPanel);
    layout->addWidget(ConsoleLog, 1);
    layout->addWidget(CmdPanel);
    HistoryMenu = new QMenu(this);

    connect(ClearConsoleBtn, &QToolButton::clicked, this, &TConsoleForm::ClearConsoleBtnClick);
    connect(HistoryBtn, &QToolButton::clicked, this, &TConsoleForm::HistoryBtnClick);
    connect(Command, &QLineEdit::returnPressed, this, &TConsoleForm::SendCommand);
    connect(Command, &QLineEdit::textEdited, this, &TConsoleForm::CommandChange);

    int mode = 0;
    const QString path = TLogsParamsForm::GetLogFilePath(QStringLiteral("ConsoleLog.log"), mode);
    m_Console.SetControl(ConsoleLog);
    // Without its folder the console works on without a file.
    if (EnsureLogsFolder(m_data, QFileInfo(path).absolutePath()))
        m_Console.OpenFile(path, mode != 1);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TConsoleForm::OnDataMessage));
}

TConsoleForm::~TConsoleForm()
{
    // A handler is named by object and method, so this equal pair takes out the one added in the
    // constructor.
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TConsoleForm::OnDataMessage));
    if (TFindInLogForm* find = TFindInLogForm::Instance())
        find->Forget(this);
}

void TConsoleForm::SetLogOperationsMenu(QMenu* menu)
{
    SetViewPopupMenu(ConsoleLog, menu);
}

void TConsoleForm::SendCommand()
{
    const QString text = Command->text();
    if (text.isEmpty())
        return;
    if (!FitsCp1251(text)) {
        MessagesSystem.SetStatus(QStringLiteral("The command holds characters that cannot be sent to the device"));
        return;
    }
    bool known = false;
    // A repeat that differs only in case is not stored again: after "Help", sending "help" leaves
    // the list as it was, with the older place and spelling.
    for (const QString& h : m_History)
        known = known || h.compare(text, Qt::CaseInsensitive) == 0;
    if (!known)
        m_History << text;
    HistoryBtn->setEnabled(true);
    m_nHistoryPos = -1;
    CVorelMessageOutcome message(text, 0xFFFF);
    const uint32_t flags = SEND_OPEN | SEND_ACK | (1u << SEND_WAIT_SHIFT) | (IsBench() ? SEND_BENCH : 0u);
    const int result = m_data.SendVorelMessage(message, 0, flags);
    // On failure the text stays in the line for another try, and it is already in the history.
    // Nothing is echoed and m_nLastCommand keeps the previous number.
    if (result != SEND_SENT && result != SEND_QUEUED)
        return;
    m_nLastCommand = message.Number();
    m_Console.Write(QStringLiteral(">>> ") + message.ToText());
    m_settingCommand = true;
    Command->clear();
    m_settingCommand = false;
}

void TConsoleForm::OnDataMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        const uint8_t type = message->Type();
        // Types 2 and 4 are taken only when their bench flag agrees with this console. The drop
        // notice skips this test and is matched by command number below.
        if ((type == 2 || type == 4) && (message->BenchFlag() != 0) != IsBench())
            return;
        switch (type) {
        case 2:
            m_Console.Mark(QStringLiteral("NEW SESSION"));
            break;
        case 4:
            m_Console.Write(QStringLiteral("<<< ") + message->ToText());
            break;
        case EV_MESSAGE_DROPPED:
            // The first dword is read only if four bytes are there. Before the first send
            // m_nLastCommand is -1, which as uint32_t would equal 0xFFFFFFFF, hence the sign test.
            // Only the latest command sent can be reported.
            if (message->Data().size() >= 4 && m_nLastCommand >= 0 && message->FirstDword() == uint32_t(m_nLastCommand))
                m_Console.Write(QStringLiteral("!!! Command not delivered!"));
            break;
        default:
            break;
        }
    });
}

void TConsoleForm::ShowHistoryPos()
{
    // Position -1 leaves the text alone, so stepping off either end of the history keeps the last
    // recalled command in the line.
    if (m_nHistoryPos < 0 || m_nHistoryPos >= m_History.size())
        return;
    m_settingCommand = true;
    Command->setText(m_History[m_nHistoryPos]);
    Command->selectAll();
    m_settingCommand = false;
}

// With three commands, Up gives positions 2, 1, 0, then -1, and then 2 again. Down from 1 gives 2,
// then -1, and stays there until Up or the menu picks an entry.
void TConsoleForm::CommandKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (m_History.isEmpty())
        return;
    const int last = int(m_History.size()) - 1;
    if (key == Qt::Key_Up) {
        if (m_nHistoryPos < 0)
            m_nHistoryPos = last;
        else
            --m_nHistoryPos;
    } else if (key == Qt::Key_Down) {
        if (modifiers & Qt::ControlModifier) {
            HistoryBtnClick();
            return;
        }
        if (m_nHistoryPos >= 0)
            m_nHistoryPos = m_nHistoryPos >= last ? -1 : m_nHistoryPos + 1;
    }
    ShowHistoryPos();
}

void TConsoleForm::CommandChange()
{
    // Typed text no longer stands for a history entry, so the next Up starts from the newest.
    if (!m_settingCommand)
        m_nHistoryPos = -1;
}

void TConsoleForm::HistoryBtnClick()
{
    if (m_History.isEmpty())
        return;
    // The menu is rebuilt at each opening, so the index caught by each lambda fits the current
    // m_History.
    HistoryMenu->clear();
    for (int i = 0; i < m_History.size(); ++i) {
        QAction* item = HistoryMenu->addAction(m_History[i]);
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { OnHistoryItemClick(i); });
        if (i == m_nHistoryPos)
            HistoryMenu->setDefaultAction(item);
    }
    HistoryMenu->popup(Command->mapToGlobal(QPoint(0, Command->height())));
}

void TConsoleForm::OnHistoryItemClick(int index)
{
    if (index < 0 || index >= m_History.size())
        return;
    m_nHistoryPos = index;
    ShowHistoryPos();
}

void TConsoleForm::ClearConsoleBtnClick()
{
    m_Console.Mark(QStringLiteral("CLEAR USER"));
}

bool TConsoleForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Command && event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            CommandKeyDown(e->key(), e->modifiers());
            return true;
        }
    }
    if (LogViewOf(watched) == ConsoleLog && LogViewEvent(this, ConsoleLog, event))
        return true;
    return QWidget::eventFilter(watched, event);
}
