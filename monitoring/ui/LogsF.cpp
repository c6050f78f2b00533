/*
 * Turns bus messages into lines of tabbed text views. The constructor builds the tabs and menus,
 * gives the log pool its files or at least its tabs, and only then subscribes to the bus; the
 * destructor unsubscribes before anything else. A text message goes to the main log and, when its
 * first data byte finds a destination, to that log too. Mouse and key input comes in through one
 * event filter that serves both the tab bar and the log views. The free functions for views take
 * any window, so the menu and its target travel as Qt properties and action data.
 */
#include "monitoring/ui/LogsF.h"

#include "library/DateTime.h"
#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "monitoring/ui/FindInLogF.h"
#include "monitoring/ui/LogsParamsF.h"
#include "parameters/ParamDescr.h"
#include "parameters/ui/ActiveLogListF.h"
#include "platform/TextCodec.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kestrin;

void SetViewPopupMenu(QTextEdit* view, QMenu* menu)
{
    // Stored as a QObject pointer because ViewPopupMenu reads exactly that type back. The property
    // doesn't follow the menu's lifetime, so the menu must outlive the view or be replaced first.
    if (view)
        view->setProperty("PopupMenu", QVariant::fromValue(static_cast<QObject*>(menu)));
}

QMenu* ViewPopupMenu(const QTextEdit* view)
{
    return view ? qobject_cast<QMenu*>(view->property("PopupMenu").value<QObject*>()) : nullptr;
}

void TagMenuItems(QMenu* menu, QObject* window)
{
    if (!menu)
        return;
    for (QAction* item : menu->actions()) {
        // The tag replaces whatever data the item held. An item that opens a submenu is tagged
        // itself, and then the recursion tags what is inside it.
        item->setData(QVariant::fromValue(window));
        if (item->menu())
            TagMenuItems(item->menu(), window);
    }
}

TLogsForm::TLogsForm(TData& data, int bench, QWidget* parent) : QWidget(parent), m_data(data), m_bench(bench)
{
    setObjectName(bench ? QStringLiteral("LogsFormB") : QStringLiteral("LogsFormN"));
    setWindowTitle(QStringLiteral("Сообщения (логи)"));
    // Both objects get the address of m_bench and the saver also gets the pool, so the order of
    // the members in the class matters: m_bench is set before them, and the saver is destroyed
    // before the pool it points to.
    m_Logs = std::make_unique<CLogDestinationsPool>(data, &m_bench);
    m_MaskSaver = std::make_unique<CLogActivityMaskSaver>(data, m_Logs.get(), &m_bench);
    m_Logs->SetMaskSaver(m_MaskSaver.get());
    m_Logs->SetViewSetup([this](QTextEdit* view) { SetupView(view); });
    // The device's logs by the navigator's names, whichever window asks.
    m_MaskSaver->SetEditBits([](CBitBuffer& bits, const CBoxBond& session) {
        // Static, so the address handed to the list form stays valid after this call returns.
        static const PARAM_DESCR descr = {QStringLiteral("Маска активных логов"), 8, ENUM_LOG_TYPES, QString(), nullptr};
        TActiveLogListForm* list = TActiveLogListForm::Instance();
        return list && list->EditBits(&descr, &bits, session);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LogsPool = new QTabWidget(this);
    LogsPool->setObjectName(QStringLiteral("LogsPool"));
    LogsPool->setTabPosition(QTabWidget::South);
    // Without tracking, moves arrive only while a button is down, and LogsPoolMouseMove would not
    // get the buttonless move that resets the cursor and the tab colour.
    LogsPool->tabBar()->setMouseTracking(true);
    LogsPool->tabBar()->installEventFilter(this);
    layout->addWidget(LogsPool);

    MainLogPage = new QWidget;
    MainLogPage->setObjectName(QStringLiteral("MainLogPage"));
    auto* pageLayout = new QVBoxLayout(MainLogPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    LogButtonsPanel = new QWidget(MainLogPage);
    QFont bold = LogButtonsPanel->font();
    bold.setBold(true);
    LogButtonsPanel->setFont(bold);
    ClearLogBtn = AddClearButton(LogButtonsPanel);
    ClearLogBtn->setObjectName(QStringLiteral("ClearLogBtn"));
    ComLog = NewLogView(MainLogPage);
    ComLog->setObjectName(QStringLiteral("ComLog"));
    pageLayout->addWidget(LogButtonsPanel);
    pageLayout->addWidget(ComLog, 1);
    LogsPool->addTab(MainLogPage, QStringLiteral("Все сообщения"));
    SetupView(ComLog);
    connect(ClearLogBtn, &QToolButton::clicked, this, &TLogsForm::ClearLogBtnClick);

    LogTabsMenu = new QMenu(this);
    RenameLogItem = LogTabsMenu->addAction(QStringLiteral("Переименовать лог"));
    RenameLogItem->setVisible(false);
    AllLogsNamesItem = LogTabsMenu->addAction(QStringLiteral("Все имена логов"));
    AllLogsNamesItem->setVisible(false);
    LogTabsMenu->addSeparator();
    HideLogItem = LogTabsMenu->addAction(QStringLiteral("Закрыть лог"));
    LogsListItem = LogTabsMenu->addAction(QStringLiteral("Список логов"));
    // The action itself is passed on because the handler reads the log's id from its data, put
    // there when the menu opened.
    connect(HideLogItem, &QAction::triggered, this, [this] { HideLogItemClick(HideLogItem); });
    connect(LogsListItem, &QAction::triggered, this, &TLogsForm::LogsListItemClick);

    // Creation: the files, then the bus.
    int mode = 0;
    const QString path = TLogsParamsForm::GetLogFilePath(QStringLiteral("MessagesLog.log"), mode);
    // The view is attached before the branches below, since the failing one writes its reason into
    // the main log.
    m_Logs->MainLog().SetControl(ComLog);
    const QString folder = QFileInfo(path).absolutePath();
    QString told;
    // Mode 0 is the rewrite choice of the options dialog and becomes true here. When the folder
    // can't be had, the pool is bound to the tabs without a path.
    if (EnsureLogsFolder(m_data, folder, &told)) {
        m_Logs->Init(LogsPool, path, mode == 0);
    } else {
        m_Logs->Bind(LogsPool);
        if (!told.isEmpty())
            m_Logs->MainLog().Write(told);
    }
    m_Logs->UpdateCaptions();
    // Last on purpose: the handler uses LogsPool and m_Logs, so both must be ready before the
    // first message can arrive.
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TLogsForm::OnDataMessage));
}

TLogsForm::~TLogsForm()
{
    // The handler is found by an event built from the same object and method as in the
    // constructor; change one and the other must follow.
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TLogsForm::OnDataMessage));
    m_Logs->NewSession();
    if (TFindInLogForm* find = TFindInLogForm::Instance())
        find->Forget(this);
}

void TLogsForm::SetupView(QTextEdit* view)
{
    // Qt moves a filter that is already installed to the front instead of adding it again, so
    // setting up a view twice doesn't double its events.
    view->installEventFilter(this);
    // A right-click reaches the viewport, not the view.
    view->viewport()->installEventFilter(this);
    view->setContextMenuPolicy(Qt::DefaultContextMenu);
    SetViewPopupMenu(view, m_logOperationsMenu);
}

void TLogsForm::SetLogOperationsMenu(QMenu* menu)
{
    // Kept for views set up later, which get it in SetupView. The loop reaches those already in
    // the tabs, at any depth.
    m_logOperationsMenu = menu;
    for (QTextEdit* view : LogsPool->findChildren<QTextEdit*>())
        SetViewPopupMenu(view, menu);
}

// A widget that was never shown also reports isHidden, so that test alone would drop the lines
// that come before the window first opens. The explicit show/hide attribute tells the two cases
// apart.
void TLogsForm::OnDataMessage(CVorelMessage* message)
{
    // Only a tabs control hidden on purpose (by the main window's menu) stops the logs.
    if (!message || (LogsPool->isHidden() && LogsPool->testAttribute(Qt::WA_WState_ExplicitShowHide)))
        return;
    GuardHandler(message, [&] {
        const uint8_t type = message->Type();
        // These three types belong to one side only: a type 3 message with a nonzero bench flag is
        // taken by the bench window and dropped by the other. Enumerator changes pass for both.
        if ((type == 2 || type == 3 || type == 18) && (message->BenchFlag() != 0) != IsBench())
            return;
        switch (type) {
        case 2:
            m_Logs->NewSession();
            break;
        case 3: {
            const SYSTEMTIME now = NowLocalSystemTime();
            const QString line = FormatTime(&now, QStringLiteral("[m/d/y H:M:S] ")) + message->ToText();
            m_Logs->MainLog().Write(line);
            // The first byte is the log's id. It is cast because char may be signed: 0xC8 has to
            // be log 200, not -56. With no data or no such destination, the line stays in the main
            // log alone.
            const QByteArray& bytes = message->Data();
            if (!bytes.isEmpty())
                if (CLogDestination* d = m_Logs->GetDestination(uint8_t(bytes[0])))
                    d->Write(line);
            break;
        }
        case 18: {
            // Four bytes of id, then the name up to a zero or the end of the data. With 7 bytes
            // and a zero at offset 6, rest has 3 bytes, zero is 2 and the name is 2 characters
            // long. Fewer than five bytes leave no room for a name.
            const QByteArray& bytes = message->Data();
            if (bytes.size() < 5)
                break;
            const int32_t id = int32_t(message->FirstDword());
            // A log line carries its log's id in one byte: a name for any
            // other id names nothing and would only grow the names file.
            if (id < 0 || id > 255)
                break;
            const QByteArray rest = bytes.mid(4);
            const qsizetype zero = rest.indexOf('\0');
            const QString name = fromCp1251(zero < 0 ? rest : rest.left(zero));
            // The bench keeps its names in a separate enumerator, so one id can have a different
            // name on each side.
            if (m_data.SetEnumeratorName(IsBench() ? ENUM_LOG_TYPES_BENCH : ENUM_LOG_TYPES, id, name))
                m_Logs->UpdateCaptions();
            break;
        }
        case EV_ENUMERATOR_CHANGED:
            if (message->Data().size() >= 4) {
                const int32_t index = int32_t(message->FirstDword());
                // An index of -1 is taken as well as the two log enumerators.
                if (index == -1 || index == ENUM_LOG_TYPES || index == ENUM_LOG_TYPES_BENCH)
                    m_Logs->UpdateCaptions();
            }
            break;
        default:
            break;
        }
    });
}

void TLogsForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example on minimizing, and must not end
    // the log session.
    if (!event->spontaneous())
        FormHide();
}

void TLogsForm::FormHide()
{
    m_Logs->NewSession();
}

void TLogsForm::HighlightTab(int index, bool on)
{
    // Callers pass -1 for "no tab", and a remembered index may lie past the end once tabs have
    // gone.
    if (index < 0 || index >= LogsPool->count())
        return;
    // An invalid colour makes the tab bar return to its default text colour.
    LogsPool->tabBar()->setTabTextColor(index, on ? QColor(Qt::blue) : QColor());
}

// Keeps m_nDropTab equal to the one tinted tab, or -1. Dragging from tab 1 to tab 2 clears 1,
// tints 2 and stores 2; off the tabs tabAt gives -1, which only clears.
void TLogsForm::LogsPoolMouseMove(Qt::MouseButtons buttons, const QPoint& pos)
{
    QTabBar* bar = LogsPool->tabBar();
    if (!(buttons & Qt::LeftButton)) {
        bar->unsetCursor();
        HighlightTab(m_nDropTab, false);
        m_nDropTab = -1;
        return;
    }
    const int index = bar->tabAt(pos);
    if (index == LogsPool->currentIndex())
        bar->unsetCursor();
    else
        bar->setCursor(Qt::DragMoveCursor);
    if (index != m_nDropTab) {
        HighlightTab(m_nDropTab, false);
        HighlightTab(index, true);
        m_nDropTab = index;
    }
}

void TLogsForm::LogsPoolMouseUp(Qt::MouseButton button, const QPoint& pos)
{
    QTabBar* bar = LogsPool->tabBar();
    const int index = bar->tabAt(pos);
    if (button == Qt::LeftButton) {
        bar->unsetCursor();
        HighlightTab(m_nDropTab, false);
        m_nDropTab = -1;
        // The current tab is the one being moved. A plain click ends on that same tab and so moves
        // nothing, and positions are saved only when MoveLog reports a move.
        const int active = LogsPool->currentIndex();
        if (index >= 0 && index != active && m_Logs->MoveLog(active, index))
            m_Logs->SaveTabPositions();
        return;
    }
    if (button == Qt::RightButton) {
        int id = m_Logs->GetLogId(index);
        // The main tab shares -1 with "no log", which disables the hide item and which
        // HideLogItemClick also refuses.
        if (id == CLogDestinationsPool::MainTabTag)
            id = -1;
        HideLogItem->setEnabled(id != -1);
        for (QAction* item : LogTabsMenu->actions())
            item->setData(id);
        LogTabsMenu->popup(bar->mapToGlobal(pos));
    }
}

void TLogsForm::HideLogItemClick(QAction* sender)
{
    if (!sender) {
        ReportInternalError("TLogsForm::HideLogItemClick: no menu item");
        return;
    }
    bool ok = false;
    const int id = sender->data().toInt(&ok);
    if (ok && id != -1)
        m_MaskSaver->HideLog(id);
}

void TLogsForm::LogsListItemClick()
{
    m_MaskSaver->ShowLogList();
}

void TLogsForm::ClearLogBtnClick()
{
    m_Logs->MainLog().Mark(QStringLiteral("CLEAR USER"));
}

QTextEdit* LogViewOf(QObject* watched)
{
    if (auto* view = qobject_cast<QTextEdit*>(watched))
        return view;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A text edit has other direct children besides its viewport, so having it as a parent is not
    // enough.
    auto* view = widget ? qobject_cast<QTextEdit*>(widget->parentWidget()) : nullptr;
    return view && view->viewport() == widget ? view : nullptr;
}

bool LogViewEvent(QWidget* window, QTextEdit* view, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease) {
        auto* e = static_cast<QKeyEvent*>(event);
        // Tested on release, so Ctrl must still be down when F goes up. The event isn't taken and
        // goes on to the view.
        if (e->key() == Qt::Key_F && (e->modifiers() & Qt::ControlModifier))
            if (TFindInLogForm* find = TFindInLogForm::Instance())
                find->SetTarget(window);
    } else if (event->type() == QEvent::ContextMenu) {
        if (QMenu* menu = ViewPopupMenu(view)) {
            // Tagged at each opening, because one menu serves several views and still carries the
            // window of its last use.
            TagMenuItems(menu, window);
            menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        }
        // Taken even when the view has no menu, which keeps the text edit's standard menu from
        // opening.
        return true;
    }
    return false;
}

bool TLogsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == LogsPool->tabBar()) {
        if (event->type() == QEvent::MouseMove) {
            auto* e = static_cast<QMouseEvent*>(event);
            LogsPoolMouseMove(e->buttons(), e->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            LogsPoolMouseUp(e->button(), e->position().toPoint());
        }
        // Never taken, so the tab bar still does its own work, such as switching tabs.
        return false;
    }
    if (QTextEdit* view = LogViewOf(watched))
        if (LogViewEvent(this, view, event))
            return true;
    return QWidget::eventFilter(watched, event);
}
