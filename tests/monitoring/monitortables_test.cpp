/*
 * Feeds binary monitor records to the plug-and-play, stream, timer and task tables and checks the
 * rows, counters, menus and painted cells that result. A record goes in as raw bytes with its type
 * number, the forms on the shared data object pick out their own type, and the tests read the
 * grids back. Time comes from the fixture's clock, so a test advances it and then calls the
 * repaint handler itself. The load histories and their windows live in pools outside the forms,
 * which is why the fixture clears them before and after a test. The last tests paint single cells
 * into an image and examine the pixels.
 */
#include "link/LoadHistory.h"
#include "link/ui/DataDialogs.h"
#include "link/ui/DeviceTables.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/MonitorTableTexts.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QTableWidget>

#include <cstring>
#include <functional>

using namespace kestrin;

namespace {

// Copies the object's memory as it stands, so T has to be a plain record whose layout is the
// payload, without pointers or owned members.
template <class T>
QByteArray Bytes(const T& d)
{
    return QByteArray(reinterpret_cast<const char*>(&d), sizeof d);
}

VOREL_DATA9 Driver(uint32_t id, uint8_t state = 1, uint32_t opens = 0)
{
    VOREL_DATA9 d{};
    d.driverId = id;
    d.state = state;
    d.opens = opens;
    return d;
}

// Copies at most 16 characters. A shorter name is followed by zeros from the initialisation, while
// a name of 16 or more fills the field and leaves no terminator, so readers must stop at the
// field's end.
VOREL_DATA6 Task(const char* name, uint16_t load = 0)
{
    VOREL_DATA6 d{};
    std::memcpy(d.name, name, std::min<size_t>(16, std::strlen(name)));
    d.load = load;
    return d;
}

// Builds the four tables on one data object, so an injected record is offered to the whole set and
// a table that took a foreign type would show it.
class MonitorTables : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        // The expected texts must not depend on the machine's regional settings.
        QLocale::setDefault(QLocale::c());
        // The history pool outlives a single test, and curves left by an earlier one would change
        // the menus and the cell marks.
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        pnp = std::make_unique<TPnPForm>(*data);
        stream = std::make_unique<TStreamIOForm>(*data);
        timers = std::make_unique<TTimersForm>(*data);
        tasks = std::make_unique<TTasksForm>(*data);
        // The history windows are given the tasks form as well, so this has to follow its
        // construction.
        TLoadHistoryFormPoolPool::Install(data.get(), nullptr, tasks.get());
    }
    void TearDown() override
    {
        // The windows go first, while the data, the tasks form and the histories they were working
        // with still exist. Then the pool forgets its pointers, and after that the forms can be
        // destroyed.
        TLoadHistoryFormPoolPool::DestroyWindows();
        TLoadHistoryFormPoolPool::Install(nullptr, nullptr, nullptr);
        pnp.reset();
        stream.reset();
        timers.reset();
        tasks.reset();
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        MonitoringFixture::TearDown();
    }
    // Gives the texts from top to bottom as displayed, so a comparison checks the row order along
    // with the contents.
    static QStringList Column(const TDeviceTableForm& f, int column)
    {
        QStringList out;
        for (int r = 0; r < f.Grid()->rowCount(); ++r)
            out << CellText(f.Grid(), r, column);
        return out;
    }
    void InjectTask(const VOREL_DATA6& d) { Inject(6, Bytes(d)); }
    // The viewport point of a cell (the window laid out offscreen).
    static QPoint CellPoint(TDeviceTableForm& f, int row, int column)
    {
        // A cell has a usable rectangle once the grid has been laid out, hence the fixed size and
        // the show before visualRect.
        f.resize(700, 300);
        f.show();
        return f.Grid()->visualRect(f.Grid()->model()->index(row, column)).center();
    }

    std::unique_ptr<TPnPForm> pnp;
    std::unique_ptr<TStreamIOForm> stream;
    std::unique_ptr<TTimersForm> timers;
    std::unique_ptr<TTasksForm> tasks;
};

TEST_F(MonitorTables, RecordsFillTheFirstFreeRowAndUpdateTheirOwn)
{
    Inject(9, Bytes(Driver(3, 1, 7)));
    Inject(9, Bytes(Driver(4, 0, 1)));
    // The second record for driver 3 raises its openings from 7 to 8 in row 0 instead of adding a
    // third row.
    Inject(9, Bytes(Driver(3, 1, 8)));
    EXPECT_EQ(Column(*stream, 0), (QStringList{"#3", "#4"}));
    EXPECT_EQ(Column(*stream, 4), (QStringList{"8", "1"}));
    // Values kept with a row: slot 0 holds the stream driver's id as the key, slot 1 the tick of
    // its last record, and slot 2, used further down, is 1 once the row is stale.
    EXPECT_EQ(RowObject(stream->Grid(), 0, 0), 3u);
    EXPECT_EQ(RowObject(stream->Grid(), 0, 1), clock.tickCount());
    EXPECT_EQ(stream->StreamAllocated2()->text(), "2");
    EXPECT_EQ(stream->StreamUsed2()->text(), "1") << "only driver 3 has a non-zero state";

    // A driver coded 0 keeps its row: the next new driver does not overwrite it.
    Inject(9, Bytes(Driver(0, 2)));
    // Key 0 must not be mistaken for a free row. Driver 9 therefore goes below #0, and the next
    // record for driver 0 finds its own row and sets 5 openings there.
    Inject(9, Bytes(Driver(9, 2)));
    Inject(9, Bytes(Driver(0, 3, 5)));
    EXPECT_EQ(Column(*stream, 0), (QStringList{"#3", "#4", "#0", "#9"}));
    EXPECT_EQ(Column(*stream, 4), (QStringList{"8", "1", "5", "0"}));
}

// Rows are found by their key wherever sorting put them, and a start
// record leaves no key behind.
TEST_F(MonitorTables, RecordsFindTheirRowsAfterSortingAndAStart)
{
    // Openings equal the id at first, so the two columns show whether a row was moved as a whole.
    for (uint32_t id : {5u, 2u, 9u, 7u})
        Inject(9, Bytes(Driver(id, 1, id)));
    // The sort handlers work on the column in m_nCol, which a popup would normally have set.
    stream->m_nCol = 0;
    stream->OrderDescItemClick();
    ASSERT_EQ(Column(*stream, 0), (QStringList{"#9", "#7", "#5", "#2"}));
    // The sorted column does not change, so the rows keep their places. State 0 takes driver 5 out
    // of the used count, giving 4 allocated and 3 used.
    Inject(9, Bytes(Driver(5, 0, 50)));
    Inject(9, Bytes(Driver(2, 1, 20)));
    EXPECT_EQ(Column(*stream, 0), (QStringList{"#9", "#7", "#5", "#2"}));
    EXPECT_EQ(Column(*stream, 4), (QStringList{"9", "7", "50", "20"}));
    EXPECT_EQ(stream->StreamAllocated2()->text(), "4");
    EXPECT_EQ(stream->StreamUsed2()->text(), "3");

    Inject(2, QByteArray(8, '\0'));
    // Driver 7 stood in row 1 before the start record. A key lookup that survived the emptying
    // would point at a row that no longer exists, so it has to take row 0 as a new driver.
    Inject(9, Bytes(Driver(7, 1, 70)));
    EXPECT_EQ(Column(*stream, 0), (QStringList{"#7"}));
    EXPECT_EQ(Column(*stream, 4), (QStringList{"70"}));
    EXPECT_EQ(stream->StreamAllocated2()->text(), "1");

    InjectTask(Task("IDLE", 10));
    InjectTask(Task("MAIN", 20));
    tasks->m_nCol = 0;
    tasks->OrderDescItemClick();
    // Tasks are keyed by name. Descending order moved IDLE from row 0 to row 1, and its next
    // record must update it there rather than overwrite MAIN.
    InjectTask(Task("IDLE", 30));
    EXPECT_EQ(Column(*tasks, 0), (QStringList{"MAIN", "IDLE"}));
}

TEST_F(MonitorTables, EveryTableTakesItsOwnRecordType)
{
    VOREL_DATA14 dev{};
    dev.deviceId = 0x12AB;
    dev.groupId = 0x00120034;
    dev.state = 1;
    Inject(14, Bytes(dev));
    VOREL_DATA10 t{};
    t.timerId = 5;
    t.timeout = 100;
    Inject(10, Bytes(t));
    InjectTask(Task("IDLE"));
    EXPECT_EQ(Column(*pnp, 0), QStringList{"12AB"});
    // The cell's text is the whole number in decimal, 1179700. The split into two hexadecimal
    // halves happens when the cell is painted.
    EXPECT_EQ(Column(*pnp, 1), QStringList{QString::number(0x00120034)});
    // Slot 0 of a plug-and-play row is not the device id: it is 1 here although the device is
    // 12AB.
    EXPECT_EQ(RowObject(pnp->Grid(), 0, 0), 1u);
    EXPECT_EQ(RowObject(pnp->Grid(), 0, 3), 1u);
    EXPECT_EQ(pnp->PnPUsed2()->text(), "1");
    EXPECT_EQ(Column(*timers, 2), QStringList{"100"});
    EXPECT_EQ(Column(*tasks, 0), QStringList{"IDLE"});
    EXPECT_EQ(Column(*stream, 0), QStringList{""}) << "no stream record came";
    // Bench records belong to the bench's tables.
    Inject(9, Bytes(Driver(3)), true);
    Inject(14, Bytes(dev), true);
    EXPECT_EQ(Column(*stream, 0), QStringList{""});
    EXPECT_EQ(pnp->Grid()->rowCount(), 1);
}

TEST_F(MonitorTables, StartRecordEmptiesTablesAndResetsStreamAndTimerCounters)
{
    VOREL_DATA14 dev{};
    dev.deviceId = 1;
    Inject(14, Bytes(dev));
    Inject(9, Bytes(Driver(3)));
    VOREL_DATA10 t{};
    Inject(10, Bytes(t));
    InjectTask(Task("A"));
    InjectTask(Task("B"));
    Inject(2, Bytes(VOREL_DATA2{1, 1}));
    // An emptied table keeps one blank row, so a row count of 1 together with an empty first cell
    // is what empty means here.
    for (TDeviceTableForm* f : std::initializer_list<TDeviceTableForm*>{pnp.get(), stream.get(), timers.get(), tasks.get()}) {
        EXPECT_EQ(f->Grid()->rowCount(), 1) << qPrintable(f->objectName());
        EXPECT_EQ(CellText(f->Grid(), 0, 0), "");
    }
    EXPECT_EQ(stream->StreamAllocated2()->text(), "н/д");
    EXPECT_EQ(timers->TimersUsed2()->text(), "н/д");
    EXPECT_EQ(pnp->PnPAllocated2()->text(), "1") << "plug-and-play counters wait for their next record";
    // B was the second task before the reset. It must now fill the blank first row and not return
    // to its former place.
    InjectTask(Task("B"));
    EXPECT_EQ(Column(*tasks, 0), QStringList{"B"}) << "the first task after a reset takes the first row";
}

// The cable moved to another navigator that is already running (it sends no
// start record): the session's end empties the tables and their counters as a
// start record does, and the next navigator's records are counted alone.
TEST_F(MonitorTables, ASessionsEndLeavesNothingOfTheLastNavigator)
{
    VOREL_DATA14 dev{};
    dev.deviceId = 5;
    Inject(14, Bytes(dev));
    for (uint32_t id : {3u, 4u, 7u})
        Inject(9, Bytes(Driver(id)));
    VOREL_DATA10 t{};
    t.timerId = 2;
    Inject(10, Bytes(t));
    InjectTask(Task("A"));
    ASSERT_EQ(stream->StreamAllocated2()->text(), "3");
    // Stands for the cable being pulled, with no start record to follow.
    data->EndNavigatorSession();
    for (TDeviceTableForm* f : std::initializer_list<TDeviceTableForm*>{pnp.get(), stream.get(), timers.get(), tasks.get()}) {
        EXPECT_EQ(f->Grid()->rowCount(), 1) << qPrintable(f->objectName());
        EXPECT_EQ(CellText(f->Grid(), 0, 0), "") << qPrintable(f->objectName());
    }
    // Unlike after a start record, the plug-and-play counters are cleared here too, since the next
    // navigator may send nothing that would correct them.
    for (QLabel* counter : {stream->StreamAllocated2(), stream->StreamUsed2(), timers->TimersAllocated2(),
                            timers->TimersUsed2(), pnp->PnPAllocated2(), pnp->PnPUsed2()})
        EXPECT_EQ(counter->text(), "н/д") << qPrintable(counter->objectName());
    // Driver 7 was known in the last session. Counters of 1 show that it is counted as new and
    // that drivers 3 and 4 are forgotten.
    Inject(9, Bytes(Driver(7)));
    EXPECT_EQ(Column(*stream, 0), QStringList{"#7"});
    EXPECT_EQ(stream->StreamAllocated2()->text(), "1");
    EXPECT_EQ(stream->StreamUsed2()->text(), "1");
}

// The limit is 5000 ms since a row's own last record. When the pass runs, driver 1 is 1000 + 4001
// = 5001 ms old and driver 2 is 4001 ms old, so one row is stale and moves below the other.
TEST_F(MonitorTables, RowsTurnStaleAfter5000MsAndBackAtTheirRefresh)
{
    Inject(9, Bytes(Driver(1)));
    Advance(1000);
    Inject(9, Bytes(Driver(2)));
    Advance(4001);
    // The handler is called directly because advancing the test clock does not make a real timer
    // fire.
    stream->RepaintTimerTimer();
    EXPECT_EQ(Column(*stream, 0), (QStringList{"#2", "#1"})) << "5001 ms: stale, and sorted after fresh rows";
    EXPECT_EQ(RowObject(stream->Grid(), 1, 2), 1u);
    EXPECT_EQ(RowObject(stream->Grid(), 0, 2), 0u);
    Inject(9, Bytes(Driver(1)));
    EXPECT_EQ(RowObject(stream->Grid(), 0, 2), 0u) << "refreshed at once";
    EXPECT_EQ(Column(*stream, 0).value(0), "#2");
}

// Drivers that all fall silent are all marked stale by the one pass that finds
// them due, sorted or not.
TEST_F(MonitorTables, OnePassMarksEveryRowThatIsDue)
{
    // In a sorted table a row marked stale belongs below the fresh ones. If rows moved while the
    // pass was walking by index, the row sliding into the gap would be skipped, so both cases are
    // run with 300 rows due together.
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "unsorted");
        Inject(2, QByteArray(8, '\0')); // the navigator starts: the tables empty
        for (uint32_t id = 1; id <= 300; ++id)
            Inject(9, Bytes(Driver(id)));
        if (sorted)
            OrderDeviceTable(stream->Grid(), 0, 1);
        Advance(5001);
        stream->RepaintTimerTimer();
        int fresh = 0;
        for (int r = 0; r < stream->Grid()->rowCount(); ++r)
            if (RowObject(stream->Grid(), r, 0) != 0 && RowObject(stream->Grid(), r, 2) == 0)
                ++fresh;
        EXPECT_EQ(fresh, 0);
    }
}

// In a sorted table a record's row goes straight to its place: the cells
// touched do not grow with the table, the picked row stays picked.
TEST_F(MonitorTables, ASortedTableMovesOnlyTheRecordsRow)
{
    // Row -1 stands for the title, so this is a double click on the heading of column 4.
    stream->DblClick(-1, 4); // by openings, ascending
    for (uint32_t id = 1; id <= 300; ++id)
        Inject(9, Bytes(Driver(id, 1, id * 10)));
    int touched = 0;
    QObject::connect(stream->Grid()->model(), &QAbstractItemModel::dataChanged, [&touched] { ++touched; });
    Inject(9, Bytes(Driver(1000, 1, 30000))); // the last place: nothing moves
    // The cost of a record whose row stays where it is, taken as the base for the limit below. A
    // row that moves may add three rows' worth of cell changes, however many rows the table has.
    const int inPlace = touched;
    const int columns = stream->Grid()->columnCount();
    // One record to inject and the row index at which it must end up.
    struct Row {
        const char* name;
        uint32_t id, opens;
        int place;
    };
    // The places follow from 301 rows holding 10, 20 and so on to 3000, then 30000. The 5 goes to
    // row 0. The 1505 comes after it and the 150 values up to 1500, so to row 151. With 303 rows
    // the 40000 is last at 302, and a 1 returns the same driver to row 0.
    const Row rows[] = {{"new, first", 1001, 5, 0},
                        {"new, in the middle", 1002, 1505, 151},
                        {"known, to the end", 7, 40000, 302},
                        {"known, back to the start", 7, 1, 0}};
    // The picked row has to be followed as others pass it: from 200 it goes to 201, 202, 201 and
    // 202 over the four records. The driver's name is compared because the index itself changes.
    stream->m_nRow = 200;
    const QString picked = CellText(stream->Grid(), 200, 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        touched = 0;
        Inject(9, Bytes(Driver(r.id, 1, r.opens)));
        EXPECT_LE(touched, inPlace + 3 * columns);
        const QStringList opens = Column(*stream, 4);
        EXPECT_EQ(opens.value(r.place), QString::number(r.opens));
        // Compared as numbers, since as text 1000 would come before 20.
        for (int i = 1; i < opens.size(); ++i)
            ASSERT_LE(opens[i - 1].toLongLong(), opens[i].toLongLong()) << i;
        EXPECT_EQ(CellText(stream->Grid(), stream->m_nRow, 0), picked);
    }
}

TEST_F(MonitorTables, TitleDoubleClickSortsUpThenDownWithStaleRowsLast)
{
    for (uint32_t id : {5u, 2u, 9u})
        Inject(9, Bytes(Driver(id, 1, id * 10)));
    Advance(5001);
    // Refreshes driver 2 alone, leaving drivers 5 and 9 stale at 5001 ms.
    Inject(9, Bytes(Driver(2, 1, 20)));
    stream->RepaintTimerTimer();
    stream->DblClick(-1, 4);
    EXPECT_EQ(HeaderSortMode(stream->Grid(), 4), 1);
    // Ascending order would look the same without the stale rule. The descending order below tells
    // them apart: 20 stays on top although 90 is larger, because its row is the fresh one.
    EXPECT_EQ(Column(*stream, 4), (QStringList{"20", "50", "90"}));
    stream->DblClick(-1, 4);
    EXPECT_EQ(HeaderSortMode(stream->Grid(), 4), 2);
    EXPECT_EQ(Column(*stream, 4), (QStringList{"20", "90", "50"})) << "fresh row first, then stale ones descending";
    stream->m_nCol = 0;
    // Sorting by another column clears the mode of the old heading. The modes are 0 for unsorted,
    // 1 for ascending and 2 for descending.
    stream->OrderAscItemClick();
    EXPECT_EQ(HeaderSortMode(stream->Grid(), 0), 1);
    EXPECT_EQ(HeaderSortMode(stream->Grid(), 4), 0);
}

TEST_F(MonitorTables, ShownTablesAskForTheirInformationBits)
{
    // The monitor mask bits a table needs while it is shown: 3 and 4 add 0x18, 2 adds 0x04 and 5
    // adds 0x20. The tasks table adds none.
    const struct {
        TDeviceTableForm* form;
        QList<int> bits;
    } rows[] = {{pnp.get(), {3, 4}}, {stream.get(), {2}}, {timers.get(), {5}}, {tasks.get(), {}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(qPrintable(r.form->objectName()));
        const uint32_t before = data->DeviceMonitor.monitorMask;
        r.form->SetShowed(1);
        EXPECT_TRUE(r.form->RepaintTimer.isActive());
        // The bits are added to the mask found before showing, and hiding must restore exactly
        // that mask, so requests made elsewhere survive.
        uint32_t wanted = before;
        for (int b : r.bits)
            wanted |= 1u << b;
        EXPECT_EQ(data->DeviceMonitor.monitorMask, wanted);
        r.form->SetShowed(0);
        EXPECT_FALSE(r.form->RepaintTimer.isActive());
        EXPECT_EQ(data->DeviceMonitor.monitorMask, before);
    }
}

TEST_F(MonitorTables, OnlyTheTasksTableStopsItsTimerWhenHidden)
{
    for (TDeviceTableForm* f : std::initializer_list<TDeviceTableForm*>{pnp.get(), tasks.get()}) {
        f->FormShow();
        f->FormHide();
    }
    // Hiding leaves the plug-and-play timer running, and closing the window is what stops it. The
    // tasks table stops its timer as soon as it is hidden.
    EXPECT_TRUE(pnp->RepaintTimer.isActive());
    EXPECT_FALSE(tasks->RepaintTimer.isActive());
    pnp->FormClose();
    EXPECT_FALSE(pnp->RepaintTimer.isActive());
}

TEST_F(MonitorTables, ContextPopupDefaultIsTheOtherSortDirection)
{
    Inject(9, Bytes(Driver(1)));
    const QPoint cell = CellPoint(*stream, 0, 1);
    // The popup turns the point into m_nCol and m_nRow, which the menu handlers then use. On an
    // unsorted column the default is ascending, and once that is applied the next popup offers
    // descending.
    stream->ContextPopup(cell);
    EXPECT_EQ(stream->m_nCol, 1);
    EXPECT_EQ(stream->m_nRow, 0);
    EXPECT_EQ(stream->OwnMenu()->defaultAction(), stream->OrderAscItem);
    stream->OrderAscItemClick();
    stream->ContextPopup(cell);
    EXPECT_EQ(stream->OwnMenu()->defaultAction(), stream->OrderDescItem);
}

// Checks the formatting alone, with no window. Load is in hundredths of a percent, so 1234 gives
// 12,34%. A stack size of 0 must not be divided by: nothing used reads 100% and anything used
// reads 0%. A reported heap of 0 leaves out the share. The load uses the locale's comma, while the
// heap share keeps a point.
TEST(MonitorTableTexts, TaskTexts)
{
    QLocale::setDefault(QLocale(QLocale::Russian));
    const struct {
        uint32_t size, used, heap, reported;
        uint16_t load;
        QString loadText, usedText, heapText;
    } rows[] = {
        {200, 50, 10, 0, 1234, "12,34%", "50 (25%)", "10"},
        {0, 0, 0, 0, 0, "0,00%", "0(100%)", "0"},
        {0, 7, 0, 0, 5, "0,05%", "7(0%)", "0"},
        {100, 100, 50, 200, 10000, "100,00%", "100 (100%)", "50 (25.00%)"},
        // Above 42,949,672 bytes a 32-bit used x 100 would overflow.
        {4000000000u, 3000000000u, 3000000000u, 4000000000u, 1, "0,01%", "3000000000 (75%)", "3000000000 (75.00%)"},
    };
    for (const auto& r : rows) {
        VOREL_DATA6 d = Task("T", r.load);
        d.stackSize = r.size;
        d.stackUsed = r.used;
        d.heap = r.heap;
        const QStringList t = TaskRowTexts(d, r.reported);
        EXPECT_EQ(t.value(2), r.loadText);
        EXPECT_EQ(t.value(4), r.usedText);
        EXPECT_EQ(t.value(5), r.heapText);
    }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(TaskRowTexts(Task(""), 0).value(0), "<Без имени>");
    // Sixteen letters fill the name field with no terminator, and the text must end at P without
    // running into the next field.
    EXPECT_EQ(TaskRowTexts(Task("ABCDEFGHIJKLMNOPQ"), 0).value(0), "ABCDEFGHIJKLMNOP");
}

TEST_F(MonitorTables, TaskHeapShareFollowsTheReportedHeap)
{
    VOREL_DATA6 d = Task("T");
    d.heap = 50;
    InjectTask(d);
    EXPECT_EQ(CellText(tasks->Grid(), 0, 5), "50");
    data->ReportedHeap[0] = 200; // as the link keeps it from a type-7 record
    // The share is worked out when a task record arrives, so the row needs another one after the
    // heap becomes known: 50 of 200 is 25.00%.
    InjectTask(d);
    EXPECT_EQ(CellText(tasks->Grid(), 0, 5), "50 (25.00%)");
}

// The heap the last navigator reported is not the next one's: its tasks show
// no share until it reports its own.
TEST_F(MonitorTables, TheHeapShareWaitsForTheNextNavigatorsOwnHeap)
{
    VOREL_DATA6 d = Task("T");
    d.heap = 50;
    data->ReportedHeap[0] = 200;
    // Index 0 is the navigator's heap and index 1 the bench's. Ending the navigator's session must
    // clear the first and leave the second.
    data->ReportedHeap[1] = 400;
    data->EndNavigatorSession();
    InjectTask(d);
    EXPECT_EQ(CellText(tasks->Grid(), 0, 5), "50");
    EXPECT_EQ(data->GetReportedHeap(true), 400u) << "the bench stays what it is";
}

TEST_F(MonitorTables, TasksMenuOpensAndSteersHistoryWindows)
{
    InjectTask(Task("IDLE", 100));
    const QPoint cell = CellPoint(*tasks, 0, 0);
    tasks->ContextPopup(cell);
    EXPECT_FALSE(tasks->ShowTaskLoadGroup->isEnabled()) << "no history for the task yet";
    EXPECT_EQ(tasks->OwnMenu()->defaultAction(), tasks->OrderAscItem);

    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
    // The item for a task's curves is enabled once that task has a history, so both kinds are
    // created before the next popup.
    pool.Get(LH_TASK_LOAD, "IDLE", LH_CREATE | LH_TOUCH);
    pool.Get(LH_TASK_HEAP, "IDLE", LH_CREATE | LH_TOUCH)->SetLineWidth(3);
    TLoadHistoryFormPool& windows = TLoadHistoryFormPoolPool::Get(false);
    TLoadHistoryForm* load = windows.GetFreeForm(0);
    ASSERT_NE(load, nullptr);
    // A window counts as in use once it has a curve, and this puts it in the menu. The curve is
    // the total load, so the item for IDLE is still unticked.
    load->AddCurve(LH_TOTAL_LOAD, QString(), false);
    tasks->ContextPopup(cell);
    EXPECT_TRUE(tasks->ShowTaskLoadGroup->isEnabled());
    EXPECT_TRUE(tasks->TaskHeapShowParamsGroup->isEnabled());
    EXPECT_EQ(tasks->OwnMenu()->defaultAction(), tasks->ShowTaskLoadGroup);
    const QList<QAction*> loadItems = tasks->ShowTaskLoadGroup->menu()->actions();
    ASSERT_EQ(loadItems.size(), 3);
    // An item carries the id of the window it stands for. Negative values ask for a new window: -1
    // for load and -2 for heap.
    EXPECT_EQ(loadItems[0]->data().toInt(), load->Id());
    EXPECT_FALSE(loadItems[0]->isChecked());
    EXPECT_EQ(tasks->ShowTaskLoadGroup->menu()->defaultAction(), loadItems[0]);
    EXPECT_TRUE(loadItems[1]->isSeparator());
    EXPECT_EQ(loadItems[2]->text(), "...в новом окне");
    EXPECT_EQ(loadItems[2]->data().toInt(), -1);
    const QList<QAction*> heapItems = tasks->ShowTaskHeapGroup->menu()->actions();
    ASSERT_EQ(heapItems.size(), 2) << "no heap window is in use";
    EXPECT_EQ(heapItems[1]->data().toInt(), -2);
    // The item at index 2 stands for width 3, the width given to the heap history above.
    EXPECT_TRUE(tasks->TaskHeapLineWidthItems[2]->isChecked());

    const size_t events = recorder.Count(74);
    tasks->ShowTaskInWindow(loadItems[0]);
    EXPECT_TRUE(load->HasCurve(LH_TASK_LOAD, "IDLE"));
    // Adding the curve must report event 74 once, not once per window or per redraw.
    EXPECT_EQ(recorder.Count(74), events + 1);
    tasks->ContextPopup(cell);
    EXPECT_TRUE(tasks->ShowTaskLoadGroup->menu()->actions()[0]->isChecked());
    // The same call works as a switch, so an item whose curve is already in the window takes it
    // out.
    tasks->ShowTaskInWindow(tasks->ShowTaskLoadGroup->menu()->actions()[0]);
    EXPECT_FALSE(load->HasCurve(LH_TASK_LOAD, "IDLE")) << "a ticked item removes the curve";

    tasks->ContextPopup(cell); // the menus are rebuilt at each popup
    tasks->ShowTaskInWindow(tasks->ShowTaskHeapGroup->menu()->actions().last());
    // Choosing the -2 item opened this window, which has id 2 and is set to the heap kind with the
    // task's curve already in it.
    TLoadHistoryForm* heap = windows.FindByID(2);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->m_nTaskKind, LH_TASK_HEAP);
    EXPECT_TRUE(heap->HasCurve(LH_TASK_HEAP, "IDLE"));

    // The first argument picks the history: false for the load, true for the heap, as in
    // ChooseCurveColor below.
    tasks->SetCurveLineWidth(false, 4);
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, "IDLE", LH_ANY)->m_nLineWidth, 4);
    CScriptedDataDialogs dialogs;
    dialogs.colors = {LhRgb(10, 20, 30)};
    // The scripted dialogs are a local object, so the previous ones are put back before it goes
    // out of scope.
    IDataDialogs* previous = SetDataDialogs(&dialogs);
    tasks->ChooseCurveColor(true);
    SetDataDialogs(previous);
    CLoadMCUHistory* h = pool.Get(LH_TASK_HEAP, "IDLE", LH_ANY);
    EXPECT_EQ(h->GetColor(0, false), LhRgb(10, 20, 30));
    // Choosing a line colour also sets the bar colour to a shade derived from it. The colour read
    // with the second argument true keeps its own value.
    EXPECT_EQ(h->GetColor(1, false), CLoadMCUHistory::BarShade(LhRgb(10, 20, 30)));
    EXPECT_EQ(h->GetColor(1, true), LhRgb(180, 0, 0));
}

// Another navigator's tasks, reported while the colour dialog is open, push
// the chosen task's history out of the pool: the colour goes to no other.
TEST_F(MonitorTables, AColourChosenForAHistoryThatWentColoursNoOther)
{
    InjectTask(Task("IDLE"));
    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
    pool.Get(LH_TASK_HEAP, "IDLE", LH_CREATE | LH_TOUCH);
    tasks->ContextPopup(CellPoint(*tasks, 0, 0));
    const uint32_t chosen = LhRgb(10, 20, 30);
    // Runs the callback before returning the scripted colour, which places the new session and its
    // tasks between the opening of the dialog and its answer.
    struct FloodingDialogs : CScriptedDataDialogs {
        std::function<void()> underColour;
        bool RunColorDialog(uint32_t& color) override
        {
            underColour();
            return CScriptedDataDialogs::RunColorDialog(color);
        }
    } dialogs;
    dialogs.colors = {chosen};
    dialogs.underColour = [&] {
        data->EndNavigatorSession();
        // The loop runs one time more than the pool's limit for task histories, so IDLE's history
        // is pushed out while the dialog is open. A history picked before the dialog can no longer
        // be relied on afterwards.
        for (int i = 0; i <= CLoadMCUHistoryPool::MaxTaskHistories; ++i)
            pool.Get(LH_TASK_HEAP, QStringLiteral("N%1").arg(i), LH_CREATE | LH_TOUCH);
    };
    IDataDialogs* previous = SetDataDialogs(&dialogs);
    tasks->ChooseCurveColor(true);
    SetDataDialogs(previous);
    for (const TASK_LOAD_HISTORY& t : pool.Tasks()) {
        // IDLE itself is left out of the check, as the rule here concerns the other tasks'
        // colours.
        if (CLoadMCUHistoryPool::TaskName(t.name) != "IDLE") {
            EXPECT_NE(t.history->GetColor(CLoadMCUHistory::PartLine, false), chosen)
                << qPrintable(CLoadMCUHistoryPool::TaskName(t.name));
        }
    }
}

// Paints one cell through the grid's own delegate onto a white image of a chosen size, so pixels
// can be checked without the grid on screen.
class CellImage {
public:
    CellImage(QTableWidget* grid, int row, int column, const QSize& size) : image(size, QImage::Format_RGB32)
    {
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem option;
        // initFrom fills in the rectangle and the palette from the grid, so it has to come before
        // the lines that replace them.
        option.initFrom(grid);
        option.rect = QRect(QPoint(0, 0), size);
        option.widget = grid;
        option.font = grid->font();
        option.palette.setColor(QPalette::Text, Qt::black);
        grid->itemDelegate()->paint(&p, option, grid->model()->index(row, column));
    }
    // The leftmost and rightmost x of pixels close to the colour; -1 when none.
    std::pair<int, int> Span(const QColor& c, int fromX = 0) const
    {
        // A tolerance below 40 in each channel accepts slightly blended pixels at the edges of
        // letters. Columns left of fromX are ignored, which lets a caller step over a mark.
        int lo = -1, hi = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = fromX; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 && std::abs(p.blue() - c.blue()) < 40) {
                    lo = lo < 0 ? x : std::min(lo, x);
                    hi = std::max(hi, x);
                }
            }
        return {lo, hi};
    }
    QImage image;
};

TEST_F(MonitorTables, GidCellsDrawBidBlueAndTidGreen)
{
    VOREL_DATA14 dev{};
    dev.deviceId = 1;
    // The upper half, 0012, is drawn first in blue and the lower half, 0034, after it in green.
    dev.groupId = 0x00120034;
    Inject(14, Bytes(dev));
    const CellImage cell(pnp->Grid(), 0, 1, QSize(140, 22));
    const auto blue = cell.Span(QColor(0, 0, 255));
    const auto green = cell.Span(QColor(0, 128, 0));
    ASSERT_GE(blue.first, 0);
    ASSERT_GE(green.first, 0);
    // Measured with the grid's font, the same one CellImage paints with, so the limits hold for
    // whatever font the machine supplies. Text starts 2 px in, so green cannot begin before 2 +
    // bidWidth + 2.
    const int bidWidth = QFontMetrics(pnp->Grid()->font()).horizontalAdvance("0012");
    EXPECT_GE(blue.first, 2);
    EXPECT_LT(blue.second, 2 + bidWidth);
    EXPECT_GE(green.first, 2 + bidWidth + 2) << "the TID stands 2 px right of the BID";
}

TEST_F(MonitorTables, TaskNameCellsShowCurveMarksAndTheHeapSwatch)
{
    InjectTask(Task("IDLE"));
    const QSize size(160, 22);
    // Taken before the task has a history, as the reference for the shift measured later.
    const int plainStart = CellImage(tasks->Grid(), 0, 0, size).Span(Qt::black).first;
    EXPECT_GE(plainStart, 2);

    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
    CLoadMCUHistory* heap = pool.Get(LH_TASK_HEAP, "IDLE", LH_CREATE | LH_TOUCH);
    // Magenta is neither the text's black nor the ground's white, so the swatch's filling cannot
    // be confused with them.
    heap->SetColor(0, false, LhRgb(255, 0, 255));
    CLoadMCUHistory::Enable(heap);
    CellImage one(tasks->Grid(), 0, 0, size);
    // Swatch: 20 px at the right end, 2 px inside top, right and bottom, a 2-px black border.
    const int right = size.width() - 1;
    // The image is 160 px wide, so right is 159. The swatch covers x from 138 to 157, which is 20
    // px, and the points checked lie on its border, in its filling and just outside it.
    EXPECT_EQ(one.image.pixelColor(right - 2, size.height() / 2), QColor(Qt::black));
    EXPECT_EQ(one.image.pixelColor(right - 1, size.height() / 2), QColor(Qt::white));
    EXPECT_EQ(one.image.pixelColor(right - 11, size.height() / 2), QColor(255, 0, 255));
    EXPECT_EQ(one.image.pixelColor(right - 11, 2), QColor(Qt::black));
    EXPECT_EQ(one.image.pixelColor(right - 11, 1), QColor(Qt::white));
    EXPECT_EQ(one.image.pixelColor(right - 21, size.height() / 2), QColor(Qt::black));
    EXPECT_EQ(one.image.pixelColor(right - 22, size.height() / 2), QColor(Qt::white));

    // The text moves right by one image width while curves are shown.
    const auto textSpan = [&](const CellImage& c) { return c.Span(Qt::black, MonitorTableDelegate::MarkWidth).first; };
    EXPECT_EQ(textSpan(one), plainStart + MonitorTableDelegate::MarkWidth);

    // One curve: image 1; more: image 0.
    const auto markOf = [&](int index) {
        // Builds the expected strip the way a cell is painted: white ground and the 16-px mark
        // centred in height, at y = 3 for 22 px. The first 16 columns are compared, so neither
        // text nor swatch takes part.
        QImage mark(size, QImage::Format_RGB32);
        mark.fill(Qt::white);
        QPainter(&mark).drawPixmap(0, (size.height() - 16) / 2, MonitorTableDelegate::CurveMark(index));
        return mark.copy(0, 0, 16, size.height());
    };
    EXPECT_EQ(one.image.copy(0, 0, 16, size.height()), markOf(1));
    // A second enabled curve for the same task, of the load kind, changes the mark from image 1 to
    // image 0. The count therefore covers both kinds of history.
    CLoadMCUHistory::Enable(pool.Get(LH_TASK_LOAD, "IDLE", LH_CREATE | LH_ANY));
    EXPECT_EQ(CellImage(tasks->Grid(), 0, 0, size).image.copy(0, 0, 16, size.height()), markOf(0));
}

} // namespace
