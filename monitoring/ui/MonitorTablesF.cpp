/*
 * Keeps the live tables of what the navigator reports, one row per device, driver, timer or task,
 * and ties the task rows to their load and heap curves. A message enters through OnDataMessage;
 * TakeRecord has the derived form turn it into cell texts, finds the row by key, updates cells and
 * counters, and sorts last. A one-second timer ages the rows while it runs. Menu commands act on
 * m_nRow and m_nCol, so a press or a popup must set these first. Curve histories and windows live
 * in shared pools and are looked up by task name at each use.
 */
#include "monitoring/ui/MonitorTablesF.h"

#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/LoadHistory.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DataDialogs.h"
#include "monitoring/DeviceRecords.h"
#include "monitoring/MonitorTableTexts.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/TuneDrawParamsF.h"
#include "platform/Clock.h"

#include <QActionGroup>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace kestrin;

namespace {

// Shown in both counters until the first accepted record, and again after a reset.
const QString NotAvailable = QStringLiteral("н/д");

// The column-0 cell of a row, entered under its key while it lives.
class CKeyedCell final : public QTableWidgetItem {
public:
    // Registers the cell as it is built, so creating one for a key is enough to make FindRow see
    // it. An older entry under the same key is replaced.
    CKeyedCell(std::shared_ptr<QHash<QString, QTableWidgetItem*>> keys, const QString& key)
        : m_keys(std::move(keys)), m_key(key)
    {
        m_keys->insert(m_key, this);
    }
    ~CKeyedCell() override
    {
        // The entry is erased only while it still points to this cell. If a newer cell has taken
        // over the key, deleting the old one must not unregister the new one.
        const auto it = m_keys->find(m_key);
        if (it != m_keys->end() && it.value() == this)
            m_keys->erase(it);
    }

private:
    // Shared with the form, because cells are deleted along with the grid, which can happen after
    // the form's own m_rowKeys member is gone; the last cell still needs a map to leave.
    std::shared_ptr<QHash<QString, QTableWidgetItem*>> m_keys;
    QString m_key;
};

} // namespace

// ---- the common table ----

TDeviceTableForm::TDeviceTableForm(TData& data, const Setup& setup, QWidget* parent)
    : QWidget(parent), m_data(data), m_setup(setup), m_rowKeys(std::make_shared<QHash<QString, QTableWidgetItem*>>())
{
    // The object name is the class name without its first letter: "TPnPForm" gives "PnPForm".
    setObjectName(QString::fromLatin1(setup.className).mid(1));
    setWindowTitle(setup.caption);
    AllPanel = AddContentPanel(this, QStringLiteral("AllPanel"));
    m_panel = AllPanel;
    auto* layout = new QVBoxLayout(AllPanel);
    layout->setContentsMargins(2, 2, 2, 2);
    // Without an allocatedName neither label is created. Both are made together, so a test of
    // m_allocated elsewhere covers m_used as well.
    if (!setup.allocatedName.isEmpty()) {
        // One counter a line: side by side they do not fit a narrow stripe.
        auto* counters = new QGridLayout;
        counters->setVerticalSpacing(0);
        counters->addWidget(new QLabel(setup.allocatedTitle, AllPanel), 0, 0);
        m_allocated = new QLabel(NotAvailable, AllPanel);
        m_allocated->setObjectName(setup.allocatedName);
        counters->addWidget(m_allocated, 0, 1);
        counters->addWidget(new QLabel(setup.usedTitle, AllPanel), 1, 0);
        m_used = new QLabel(NotAvailable, AllPanel);
        m_used->setObjectName(setup.usedName);
        counters->addWidget(m_used, 1, 1);
        // The empty third column takes the spare width, which keeps each number next to its title.
        counters->setColumnStretch(2, 1);
        layout->addLayout(counters);
    }
    // The grid starts with one row that has no cells; FindRow hands it to the first record as a
    // free row.
    m_grid = new QTableWidget(1, int(setup.titles.size()), AllPanel);
    m_grid->setObjectName(setup.gridName);
    m_grid->setHorizontalHeaderLabels(setup.titles);
    // Each column at least as wide as its title; the header and one row stay in view.
    for (int c = 0; c < m_grid->columnCount(); ++c)
        m_grid->setColumnWidth(c, std::max(m_grid->columnWidth(c), m_grid->horizontalHeader()->sectionSizeHint(c)));
    m_grid->setMinimumHeight(m_grid->horizontalHeader()->sizeHint().height() + m_grid->verticalHeader()->defaultSectionSize()
                             + 2 * m_grid->frameWidth() + m_grid->horizontalScrollBar()->sizeHint().height());
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    InstallDeviceTable(m_grid);
    layout->addWidget(m_grid);

    m_menu = new QMenu(this);
    m_menu->setObjectName(setup.menuName);
    m_grid->setProperty("PopupMenu", QVariant::fromValue(static_cast<QObject*>(m_menu)));

    // Remembers the pressed cell, since the menu actions get no row or column of their own and
    // read these two fields.
    connect(m_grid, &QTableWidget::cellPressed, this, [this](int row, int column) {
        m_nRow = row;
        m_nCol = column;
    });
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) { DblClick(row, column); });
    // A title has no row, so the header passes -1, which DblClick takes as a request to sort.
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            [this](int column) { DblClick(-1, column); });

    // Only the interval is set here; SetShowed or FormShow starts the timer.
    RepaintTimer.setInterval(1000);
    connect(&RepaintTimer, &QTimer::timeout, this, &TDeviceTableForm::RepaintTimerTimer);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TDeviceTableForm::OnDataMessage));
}

TDeviceTableForm::~TDeviceTableForm()
{
    // The handler is removed with the same object and method pair it was added with, before
    // anything else is torn down, so that no message is delivered to a form that is being
    // destroyed.
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TDeviceTableForm::OnDataMessage));
    // Goes through the QPointer and not AllPanel: if the panel was destroyed earlier, m_panel is
    // null while AllPanel would still hold the old address.
    DeleteDockedPanel(this, m_panel);
}

// Called from the derived constructors, so each form decides where in its menu the two items
// stand: the task table puts them after its own groups.
void TDeviceTableForm::AddSortItems(QMenu* menu)
{
    OrderAscItem = menu->addAction(QStringLiteral("Сортировать по возрастанию"), this, &TDeviceTableForm::OrderAscItemClick);
    OrderAscItem->setObjectName(QStringLiteral("OrderAscItem"));
    OrderDescItem = menu->addAction(QStringLiteral("Сортировать по убыванию"), this, &TDeviceTableForm::OrderDescItemClick);
    OrderDescItem->setObjectName(QStringLiteral("OrderDescItem"));
}

void TDeviceTableForm::SetShowed(int showed)
{
    // Setting the same value again must not restart the timer, which would put off the next ageing
    // tick.
    if (showed == m_showed)
        return;
    m_showed = showed;
    if (showed)
        RepaintTimer.start();
    else
        RepaintTimer.stop();
    // Switches the form's own info-wanted bits together with its visibility. A form with an empty
    // list, such as the task table, changes none.
    for (int bit : m_setup.maskBits)
        m_data.DeviceMonitor.SetFlag(bit, showed != 0);
}

void TDeviceTableForm::RepaintTimerTimer()
{
    m_data.AgeDeviceTableRows(m_grid, m_nRow, m_setup.logKind);
}

void TDeviceTableForm::OnDataMessage(CVorelMessage* message)
{
    // The return inside the lambda leaves only the lambda. Both flags are reduced to true or false
    // before comparing, so any nonzero bench flag counts the same; as IsBench gives 0 here,
    // messages with the flag set are dropped.
    GuardHandler(message, [&] {
        if ((message->BenchFlag() != 0) != (IsBench() != 0))
            return;
        TakeRecord(*message);
    });
}

// Works for records whose object 0 is a distinct ID: driver 7 gets the key "7". Forms where object
// 0 does not tell rows apart override this with the text of the first cell.
QString TDeviceTableForm::RowKey(const QStringList&, uint32_t object0) const
{
    return QString::number(object0);
}

int TDeviceTableForm::FindRow(const QString& key) const
{
    // The map leads to the cell, and the cell is asked for its row at this moment, so the answer
    // stays right after sorting has moved rows.
    const auto found = m_rowKeys->constFind(key);
    if (found != m_rowKeys->constEnd())
        return found.value()->row();
    // A row without its cell is free: the first one after a start record.
    const int last = m_grid->rowCount() - 1;
    if (last >= 0 && !m_grid->item(last, 0))
        return last;
    // One past the end means that the caller has to grow the grid: with 3 occupied rows a new key
    // gives 3, and TakeRecord then sets the row count to 4.
    return m_grid->rowCount();
}

void TDeviceTableForm::TakeRecord(const CVorelMessage& message)
{
    // A start record begins the navigator's run anew; a session's end may
    // bring another navigator that sends none: both leave nothing of the last.
    if (message.Type() == 2 || message.Type() == EV_NAVIGATOR_SESSION_ENDED) {
        m_data.ClearDeviceTableRows(m_grid, 0);
        // The counts are kept by differences, so they have to fall to zero with the rows;
        // otherwise the next run would add to the old totals.
        m_nUsedRows = m_nMarkedRows = 0;
        // A session's end blanks the labels of every form that has them, a start record only where
        // countersResetByStart is set. Elsewhere the old numbers stay visible until the next
        // record overwrites them.
        if (m_allocated && (m_setup.countersResetByStart || message.Type() == EV_NAVIGATOR_SESSION_ENDED)) {
            m_allocated->setText(NotAvailable);
            m_used->setText(NotAvailable);
        }
        return;
    }
    // The length is checked before RecordRow reads the data as a structure. A record of another
    // type or one that is too short is dropped and changes nothing.
    if (message.Type() != m_setup.recordType || size_t(message.Data().size()) < CVorelMessage::MinDataLength(message.Type()))
        return;
    QStringList texts;
    // Zero is the value that stays for tasks, whose RecordRow does not touch either object.
    uint32_t object0 = 0, object3 = 0;
    RecordRow(message, texts, object0, object3);
    const QString key = RowKey(texts, object0);
    const int row = FindRow(key);
    if (row >= m_grid->rowCount())
        m_grid->setRowCount(row + 1);
    // A known key already has its cell. Building another would replace the registered one and lose
    // the objects stored in it.
    if (!m_rowKeys->contains(key))
        m_grid->setItem(row, 0, new CKeyedCell(m_rowKeys, key));
    // Both old states are read before the objects are overwritten, since the counters below need
    // the change and not just the new value.
    const bool wasUsed = RowObject(m_grid, row, 0) != 0;
    const bool wasMarked = RowObject(m_grid, row, 3) != 0;
    for (int c = 0; c < int(texts.size()) && c < m_grid->columnCount(); ++c)
        SetCellText(m_grid, row, c, texts[c]);
    // Task rows (record 6) have no counters, and their column-0 and column-3 objects are left
    // unwritten.
    const bool tasks = m_setup.recordType == 6;
    if (!tasks)
        SetRowObject(m_grid, row, 0, object0);
    // Stamps the row with the arrival time of its latest record, so each accepted record renews
    // the row's age.
    SetRowObject(m_grid, row, 1, Clock::current().tickCount());
    SetRowObject(m_grid, row, 2, 0);
    if (!tasks)
        SetRowObject(m_grid, row, 3, object3);
    // Counted as the rows change, not by a walk over all of them per record.
    m_nUsedRows += int(RowObject(m_grid, row, 0) != 0) - int(wasUsed);
    // Only a crossing between zero and nonzero moves the count: state 0 to 5 adds 1, 5 to 7 adds
    // 0, and 5 to 0 subtracts 1.
    m_nMarkedRows += int(RowObject(m_grid, row, 3) != 0) - int(wasMarked);
    if (m_allocated) {
        m_allocated->setText(QString::number(m_nUsedRows));
        m_used->setText(QString::number(m_nMarkedRows));
    }
    // Has to come last: the steps above address the row by its index, and sorting may move it.
    m_data.SortDeviceTable(m_grid, row, m_nRow);
}

void TDeviceTableForm::MouseUp(const QPoint& viewportPos)
{
    // rowAt and columnAt give -1 where there is no cell, which the rest of the class reads as no
    // selection.
    m_nRow = m_grid->rowAt(viewportPos.y());
    m_nCol = m_grid->columnAt(viewportPos.x());
}

void TDeviceTableForm::SetDefaultSortItem()
{
    if (m_nCol < 0 || m_nCol >= m_grid->columnCount())
        return;
    // Offers the opposite of the present order: a column in mode 1, ascending, gets the descending
    // item as its default, and any other mode gets the ascending one.
    m_menu->setDefaultAction(HeaderSortMode(m_grid, m_nCol) == 1 ? OrderDescItem : OrderAscItem);
}

void TDeviceTableForm::ContextPopup(const QPoint& viewportPos)
{
    // The position has to be taken first, because the default sort item depends on m_nCol.
    MouseUp(viewportPos);
    SetDefaultSortItem();
}

bool TDeviceTableForm::OwnContextPopup(QWidget* control, QPoint globalPos)
{
    // The popup position arrives in screen coordinates, while rowAt and columnAt need viewport
    // ones. ContextPopup is virtual, so the task table runs its own version from here.
    if (control == m_grid || control == m_grid->viewport())
        ContextPopup(m_grid->viewport()->mapFromGlobal(globalPos));
    return false;
}

void TDeviceTableForm::DblClick(int row, int column)
{
    m_nCol = column;
    m_nRow = row;
    // Only a title double click sorts, and with mode 0, where the menu items pass 1 or 2. On a
    // data row the base class just remembers the cell.
    if (row < 0)
        m_data.OrderDeviceTable(m_grid, column, 0);
}

void TDeviceTableForm::Order(int mode)
{
    if (m_nCol >= 0)
        m_data.OrderDeviceTable(m_grid, m_nCol, mode);
}

// ---- plug-and-play devices ----

TPnPForm::TPnPForm(TData& data, QWidget* parent)
    : TDeviceTableForm(data,
                       {"TPnPForm", QStringLiteral("Устройства Plug and Play"), QStringLiteral("PnPDrivers"),
                        QStringLiteral("PnPDriversMenu"),
                        {QStringLiteral("ID устройства"), QStringLiteral("GID: BID+TID"),
                         QStringLiteral("Состояние устройства"), QStringLiteral("Имя драйвера устройства")},
                        14, 32, {3, 4}, QStringLiteral("PnPAllocated2"),
                        QStringLiteral("Всего устройств зарезервировано:"), QStringLiteral("PnPUsed2"),
                        QStringLiteral("из них задействовано:"), false},
                       parent)
{
    AddSortItems(m_menu);
    // The view does not take ownership of a delegate, so the grid is made its parent and deletes
    // it.
    m_grid->setItemDelegate(new MonitorTableDelegate(MonitorTableDelegate::PnPGid, m_grid));
}

void TPnPForm::RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3)
{
    const auto d = TypedRecord<VOREL_DATA14>(message);
    texts = PnPRowTexts(d, [this](int e, int32_t v) { return m_data.GetEnumeratorText(e, v); });
    // Every reported device gets the same nonzero object, so each row counts as reserved. Its
    // state decides the second counter: states 0, 2 and 1 in three rows show 3 and 2.
    object0 = 1;
    object3 = d.state;
}

QString TPnPForm::RowKey(const QStringList& texts, uint32_t) const
{
    // The device ID text is the key, as object 0 is 1 in every row and could not tell devices
    // apart.
    return texts.value(0);
}

// ---- stream drivers ----

TStreamIOForm::TStreamIOForm(TData& data, QWidget* parent)
    : TDeviceTableForm(data,
                       {"TStreamIOForm", QStringLiteral("Драйверы Stream IO"), QStringLiteral("Drivers"),
                        QStringLiteral("DriversMenu"),
                        {QStringLiteral("Имя драйвера"), QStringLiteral("Режим работы"), QStringLiteral("Режим открытия"),
                         QStringLiteral("Сост. драйвера"), QStringLiteral("Количество открытий")},
                        9, 8, {2}, QStringLiteral("StreamAllocated2"), QStringLiteral("Всего драйверов зарезервировано:"),
                        QStringLiteral("StreamUsed2"), QStringLiteral("из них задействовано:"), true},
                       parent)
{
    AddSortItems(m_menu);
}

void TStreamIOForm::RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3)
{
    const auto d = TypedRecord<VOREL_DATA9>(message);
    texts = StreamRowTexts(d, [this](int e, int32_t v) { return m_data.GetEnumeratorText(e, v); });
    // The driver ID serves twice: as the row key and, when nonzero, as the mark of a reserved
    // driver in the first counter.
    object0 = d.driverId;
    object3 = d.state;
}

// ---- timers ----

TTimersForm::TTimersForm(TData& data, QWidget* parent)
    : TDeviceTableForm(data,
                       {"TTimersForm", QStringLiteral("Таймеры"), QStringLiteral("Timers"), QStringLiteral("TimersMenu"),
                        {QStringLiteral("Имя таймера"), QStringLiteral("Сост. таймера"), QStringLiteral("Таймуат"),
                         QStringLiteral("Отсчитанный таймаут"), QStringLiteral("Количество срабатываний")},
                        10, 0, {5}, QStringLiteral("TimersAllocated2"), QStringLiteral("Всего таймеров зарезервировано:"),
                        QStringLiteral("TimersUsed2"), QStringLiteral("из них задействовано:"), true},
                       parent)
{
    AddSortItems(m_menu);
}

void TTimersForm::RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3)
{
    const auto d = TypedRecord<VOREL_DATA10>(message);
    texts = TimerRowTexts(d, [this](int e, int32_t v) { return m_data.GetEnumeratorText(e, v); });
    // Timer 3 with state 0 is keyed "3" and adds 1 to the first counter and nothing to the second;
    // a later nonzero state adds it there too.
    object0 = d.timerId;
    object3 = d.state;
}

// ---- tasks ----

TTasksForm::TTasksForm(TData& data, QWidget* parent)
    : TDeviceTableForm(data,
                       {"TTasksForm", QStringLiteral("Задачи"), QStringLiteral("Tasks"), QStringLiteral("TasksMenu"),
                        {QStringLiteral("Имя задачи"), QStringLiteral("Приоритет"), QStringLiteral("Загрузка"),
                         QStringLiteral("Доступный стек"), QStringLiteral("Занятый стек"), QStringLiteral("Куча"),
                         QStringLiteral("Дескрипторов")},
                        6, 0, {}, QString(), QString(), QString(), QString(), false},
                       parent)
{
    // The member holds the submenu's action, not the menu: disabling it greys out the whole
    // submenu, and its menu() leads back to the contents. This one stays empty until ContextPopup
    // fills it.
    ShowTaskLoadGroup = m_menu->addMenu(new QMenu(QStringLiteral("Показать загрузку..."), m_menu));
    ShowTaskLoadGroup->setObjectName(QStringLiteral("ShowTaskLoadGroup"));
    auto* params = new QMenu(QStringLiteral("Параметры отображения"), m_menu);
    TaskShowParamsGroup = m_menu->addMenu(params);
    TaskShowParamsGroup->setObjectName(QStringLiteral("TaskShowParamsGroup"));
    BuildParamsGroup(params, false);
    m_menu->addSeparator();
    ShowTaskHeapGroup = m_menu->addMenu(new QMenu(QStringLiteral("Использование кучи..."), m_menu));
    ShowTaskHeapGroup->setObjectName(QStringLiteral("ShowTaskHeapGroup"));
    auto* heapParams = new QMenu(QStringLiteral("Параметры отображения"), m_menu);
    TaskHeapShowParamsGroup = m_menu->addMenu(heapParams);
    TaskHeapShowParamsGroup->setObjectName(QStringLiteral("TaskHeapShowParamsGroup"));
    BuildParamsGroup(heapParams, true);
    m_menu->addSeparator();
    AddSortItems(m_menu);
    m_grid->setItemDelegate(new MonitorTableDelegate(MonitorTableDelegate::TaskName, m_grid));
}

void TTasksForm::BuildParamsGroup(QMenu* menu, bool heap)
{
    // The heap flag is captured by each action, so one builder serves both curve kinds and the
    // handlers know which history to change.
    QAction* color = menu->addAction(QStringLiteral("Цвет линии графика"), this, [this, heap] { ChooseCurveColor(heap); });
    auto* widths = new QMenu(QStringLiteral("Толщина линии"), menu);
    menu->addMenu(widths);
    // An action group is exclusive by default, so choosing one width unchecks the others.
    auto* group = new QActionGroup(widths);
    const char* names[4] = {"1 пиксель", "2 пикселя", "3 пикселя", "4 пикселя"};
    QAction** items = heap ? TaskHeapLineWidthItems : TaskLineWidthItems;
    for (int w = 1; w <= 4; ++w) {
        items[w - 1] = widths->addAction(QString::fromUtf8(names[w - 1]), this, [this, heap, w] { SetCurveLineWidth(heap, w); });
        items[w - 1]->setCheckable(true);
        group->addAction(items[w - 1]);
    }
    menu->addSeparator();
    QAction* tune = menu->addAction(QStringLiteral("Детальная настройка"), this, [this, heap] { TuneCurve(heap); });
    (heap ? TaskHeapLineColorItem : TaskLineColorItem) = color;
    (heap ? TaskHeapPrecisionTunesItem : TaskPrecisionTunesItem) = tune;
}

void TTasksForm::RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t&, uint32_t&)
{
    // The texts use the heap figure known at this moment; a later change of it appears in the row
    // with the task's next record.
    texts = TaskRowTexts(TypedRecord<VOREL_DATA6>(message), m_data.GetReportedHeap(IsBench() != 0));
}

QString TTasksForm::RowKey(const QStringList& texts, uint32_t) const
{
    return texts.value(0);
}

QString TTasksForm::TaskAt(int row) const
{
    // An empty name stands for no task, whether the row is out of range or has no text; the
    // callers test for that alone.
    return row >= 0 && row < m_grid->rowCount() ? CellText(m_grid, row, 0) : QString();
}

CLoadMCUHistory* TTasksForm::History(bool heap) const
{
    const QString name = TaskAt(m_nRow);
    if (name.isEmpty())
        return nullptr;
    // May give null, when the pool holds no history of this kind for the task; each caller checks
    // for it.
    return CLoadMCUHistoryPoolPool::Get(IsBench() != 0).Get(heap ? LH_TASK_HEAP : LH_TASK_LOAD, name, LH_ANY);
}

void TTasksForm::FillShowGroup(QAction* group, uint8_t kind, int newTag)
{
    QMenu* menu = group->menu();
    // The list is rebuilt for every popup, because windows come and go and their check marks
    // depend on the task under the cursor. Clearing deletes the old items together with their
    // connections.
    menu->clear();
    const QString name = TaskAt(m_nRow);
    TLoadHistoryFormPool& pool = TLoadHistoryFormPoolPool::Get(IsBench() != 0);
    bool first = true;
    for (TLoadHistoryForm* w = pool.First(); w; w = pool.Next(w)) {
        if (!w->IsInUse() || w->m_nTaskKind != kind)
            continue;
        QAction* item = menu->addAction(w->windowTitle());
        item->setData(w->Id());
        item->setCheckable(true);
        // Checked means that the window already draws this task, so choosing the item takes the
        // curve out again.
        item->setChecked(w->HasCurve(kind, name));
        connect(item, &QAction::triggered, this, [this, item] { ShowTaskInWindow(item); });
        if (first)
            menu->setDefaultAction(item);
        first = false;
    }
    menu->addSeparator();
    QAction* fresh = menu->addAction(QStringLiteral("...в новом окне"));
    // A negative tag asks for a new window and cannot be mistaken for a window ID, which
    // ShowTaskInWindow expects to be positive.
    fresh->setData(newTag);
    connect(fresh, &QAction::triggered, this, [this, fresh] { ShowTaskInWindow(fresh); });
}

void TTasksForm::ContextPopup(const QPoint& viewportPos)
{
    MouseUp(viewportPos);
    if (m_nRow < 0 || m_nCol < 0)
        return;
    // Load and heap are handled separately: a task with only a load history gets the load groups
    // enabled and the heap groups greyed out.
    for (const bool heap : {false, true}) {
        QAction* group = heap ? ShowTaskHeapGroup : ShowTaskLoadGroup;
        CLoadMCUHistory* history = History(heap);
        group->setEnabled(history != nullptr);
        (heap ? TaskHeapShowParamsGroup : TaskShowParamsGroup)->setEnabled(history != nullptr);
        if (!history)
            continue;
        FillShowGroup(group, heap ? LH_TASK_HEAP : LH_TASK_LOAD, heap ? -2 : -1);
        QAction** widths = heap ? TaskHeapLineWidthItems : TaskLineWidthItems;
        for (int w = 1; w <= 4; ++w)
            widths[w - 1]->setChecked(history->m_nLineWidth == w);
    }
    if (ShowTaskLoadGroup->isEnabled())
        m_menu->setDefaultAction(ShowTaskLoadGroup);
    else
        SetDefaultSortItem();
}

void TTasksForm::CurvesChanged()
{
    // The delegate reads marks and colours from the history pool while painting. No cell changes
    // when a curve does, so the repaint has to be asked for.
    m_grid->viewport()->update();
    m_data.RaiseEvent(74, 0, IsBench() != 0);
}

void TTasksForm::ShowTaskInWindow(QAction* item)
{
    const QString name = TaskAt(m_nRow);
    if (!item || name.isEmpty())
        return;
    const int tag = item->data().toInt();
    TLoadHistoryFormPool& pool = TLoadHistoryFormPoolPool::Get(IsBench() != 0);
    // Tag 5 looks up window 5, -1 takes a free load window and -2 a free heap window. Either way
    // the result may be null.
    TLoadHistoryForm* window = tag > 0 ? pool.FindByID(tag) : pool.GetFreeForm(tag == -2 ? 1 : 0);
    if (!window)
        return;
    // The kind comes from the window, so a curve is always added in the kind that window draws.
    const uint8_t kind = window->m_nTaskKind;
    if (window->HasCurve(kind, name)) {
        window->RemoveCurve(kind, name);
    } else {
        window->AddCurve(kind, name, false);
        // Only adding a curve brings the window into view. Without a workspace the curve is still
        // added.
        if (m_workspace)
            m_workspace->ShowScreenOf(window, m_grid);
    }
    CurvesChanged();
}

void TTasksForm::SetCurveLineWidth(bool heap, int width)
{
    CLoadMCUHistory* history = History(heap);
    if (!history)
        return;
    history->SetLineWidth(uint8_t(width));
    CurvesChanged();
}

void TTasksForm::ChooseCurveColor(bool heap)
{
    const CLoadMCUHistory* asked = History(heap);
    if (!asked)
        return;
    // The pool may drop the history while the dialog is open (other tasks
    // reported meanwhile): it is found again by the task's name, or the
    // colour goes nowhere.
    const QString name = TaskAt(m_nRow);
    // The variable carries the present colour into the dialog and the chosen one out of it.
    uint32_t color = asked->GetColor(CLoadMCUHistory::PartLine, false);
    if (!DataDialogs().RunColorDialog(color))
        return;
    CLoadMCUHistory* history =
        CLoadMCUHistoryPoolPool::Get(IsBench() != 0).Get(heap ? LH_TASK_HEAP : LH_TASK_LOAD, name, LH_ANY);
    // An unchanged colour ends here, so the second colour set is not overwritten for nothing.
    if (!history || color == history->GetColor(CLoadMCUHistory::PartLine, false))
        return;
    history->SetColor(CLoadMCUHistory::PartLine, false, color);
    history->AdjustByLine(false);
    // The picked colour goes only to the set marked false, the one the table's swatch shows; the
    // set marked true becomes red whatever was picked.
    history->SetColor(CLoadMCUHistory::PartLine, true, LhRgb(255, 0, 0));
    history->AdjustByLine(true);
    CurvesChanged();
}

void TTasksForm::TuneCurve(bool heap)
{
    CLoadMCUHistory* history = History(heap);
    if (!history || !TuneDrawParamsForm)
        return;
    TuneDrawParamsForm->Execute(history, QStringLiteral("Параметры отображения задачи ") + TaskAt(m_nRow));
    // Runs however the dialog ended, as Execute's outcome is not looked at.
    CurvesChanged();
}

void TTasksForm::DblClick(int row, int column)
{
    // The base class goes first, so that a title double click still sorts before the row check
    // below returns.
    TDeviceTableForm::DblClick(row, column);
    const QString name = TaskAt(row);
    if (row < 0 || name.isEmpty())
        return;
    TLoadHistoryFormPool& pool = TLoadHistoryFormPoolPool::Get(IsBench() != 0);
    for (TLoadHistoryForm* w = pool.First(); w; w = pool.Next(w)) {
        // Heap windows are passed over. The loop does not stop at the first match: every load
        // window that draws the task is shown and raised.
        if (!w->IsInUse() || w->m_nTaskKind != LH_TASK_LOAD || !w->HasCurve(LH_TASK_LOAD, name))
            continue;
        if (m_workspace)
            m_workspace->ShowScreenOf(w, m_grid);
        w->raise();
    }
}

// ---- drawing ----

QPixmap MonitorTableDelegate::CurveMark(int index)
{
    QPixmap mark(MarkWidth, MarkWidth);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0, 128, 0), 2));
    p.drawPolyline(QPolygon({QPoint(1, 12), QPoint(5, 6), QPoint(9, 10), QPoint(14, 3)}));
    // Index 0 adds a second, blue line to the green one, so several curves can be told from a
    // single one.
    if (index == 0) {
        p.setPen(QPen(QColor(0, 0, 200), 2));
        p.drawPolyline(QPolygon({QPoint(1, 14), QPoint(6, 11), QPoint(10, 13), QPoint(14, 9)}));
    }
    return mark;
}

void MonitorTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int column = m_kind == PnPGid ? 1 : 0;
    if (index.column() != column) {
        DeviceTableDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The style then draws background, selection and focus but no text, which is painted by hand
    // below in its own colours and positions.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    if (text.isEmpty())
        return;
    const QRect r = option.rect;
    painter->save();
    painter->setFont(opt.font);
    const QFontMetrics fm(opt.font);
    // drawText takes the baseline and not the top edge: with the row's top at 40 and an ascent of
    // 12 it is 54.
    const int baseline = r.top() + 2 + fm.ascent();
    if (m_kind == PnPGid) {
        const uint32_t gid = text.toUInt();
        const QString bid = GroupBidText(gid), tid = GroupTidText(gid);
        painter->setPen(QColor(0, 0, 255));
        painter->drawText(r.left() + 2, baseline, bid);
        painter->setPen(QColor(0, 128, 0));
        // TID follows BID with a gap of 2 pixels: if the cell starts at 0 and BID is 30 wide, BID
        // is drawn at 2 and TID at 34.
        painter->drawText(r.left() + 2 + fm.horizontalAdvance(bid) + 2, baseline, tid);
        // This branch leaves early and has to undo the save itself, or the painter's state would
        // leak into the next cells.
        painter->restore();
        return;
    }
    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
    const CLoadMCUHistory* load = pool.Get(LH_TASK_LOAD, text, LH_ANY);
    const CLoadMCUHistory* heap = pool.Get(LH_TASK_HEAP, text, LH_ANY);
    // Adds up both kinds, and a missing history counts as 0: one load and one heap curve give 2,
    // which selects the two-line mark, while a sum of 1 selects the single line.
    const int shown = (load ? load->m_nShown : 0) + (heap ? heap->m_nShown : 0);
    const int x = r.left() + 2 + (shown != 0 ? MarkWidth : 0);
    painter->setPen(opt.palette.color(QPalette::Text));
    painter->drawText(x, baseline, text);
    if (heap && shown != 0) {
        painter->drawPixmap(r.left(), r.top() + (r.height() - MarkWidth) / 2, CurveMark(shown == 1 ? 1 : 0));
        // QRect::right() is the last pixel inside, hence the + 1: in a cell 100 wide from 0 it is
        // 99, the swatch starts at 78 and ends at 97, and 2 pixels stay free. The black fill
        // leaves a 2-pixel frame around the colour.
        const QRect swatch(r.right() - 2 - 20 + 1, r.top() + 2, 20, r.height() - 4);
        painter->fillRect(swatch, Qt::black);
        painter->fillRect(swatch.adjusted(2, 2, -2, -2), FromColorRef(heap->GetColor(CLoadMCUHistory::PartLine, false)));
    }
    painter->restore();
}
