/*
 * Exercises the helpers that run a QTableWidget as a list of device rows: sorting, ageing,
 * counting, clearing and stretching. Beside its texts a row carries numbers, reached by index: 0
 * is the identifier, 1 the tick of the last refresh, 2 the mark for a stale row and 3 the mark
 * that is counted. Sorting moves these numbers together with the texts, and ageing moves stale
 * rows below the others. The Grid fixture prepares a table and appends rows, and a virtual clock
 * drives the ageing tests.
 */
#include "link/ui/DeviceTables.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// QApplication keeps a reference to argc and uses argv for its whole life, so both are globals and
// not locals of app().
int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};
QApplication& app()
{
    static QApplication a(argc, argv);
    return a;
}

struct Grid {
    explicit Grid(const char* name, int columns = 6)
    {
        // The object name takes part in sorting: the same texts in the same column are ordered
        // differently for Tasks and for Other.
        grid.setObjectName(QString::fromLatin1(name));
        grid.setColumnCount(columns);
        InstallDeviceTable(&grid);
    }
    // Adds a row with an identifier, a refresh tick and the text of one column.
    void add(uint32_t id, uint32_t tick, int column, const QString& text)
    {
        const int r = grid.rowCount();
        grid.setRowCount(r + 1);
        SetRowObject(&grid, r, 0, id);
        SetRowObject(&grid, r, 1, tick);
        SetCellText(&grid, r, column, text);
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < grid.rowCount(); ++r)
            out << CellText(&grid, r, c);
        return out;
    }
    // Members are built in the order they are declared, so this one creates the QApplication
    // before the QTableWidget below it. Without it, or placed after grid, the widget would be
    // built with no application.
    struct AppFirst {
        AppFirst() { app(); }
    } appFirst;
    QTableWidget grid;
};

} // namespace

TEST(DeviceTables, OrderByColumnWithTheGridsPadding)
{
    struct Row {
        const char* grid;
        int column;
        QStringList texts;
        int mode;
        QStringList expected;
    };
    // Mode 1 is ascending and 2 descending. Where padding applies, shorter text sorts first: B,
    // AB, ABC. Without it "10.25" comes before "9.50", because the byte 1 is below 9.
    const Row rows[] = {
        {"Tasks", 3, {"10.25", "9.50", "100.0"}, 1, {"9.50", "10.25", "100.0"}},
        {"Other", 3, {"10.25", "9.50"}, 1, {"10.25", "9.50"}}, // no padding: by bytes
        {"Other", 1, {"12", "9", "100"}, 1, {"9", "12", "100"}},
        {"Other", 1, {"12", "9", "100"}, 2, {"100", "12", "9"}},
        {"Tasks", 5, {"10 ms", "9 ms", "100 ms"}, 1, {"9 ms", "10 ms", "100 ms"}},
        {"PnPDrivers", 0, {"AB", "B", "ABC"}, 1, {"B", "AB", "ABC"}},
        {"PnPDrivers", 0, {"AB", "B", "ABC"}, 2, {"ABC", "AB", "B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 col %2 mode %3").arg(row.grid).arg(row.column).arg(row.mode).toStdString());
        Grid g(row.grid);
        uint32_t id = 1;
        for (const QString& t : row.texts) {
            g.add(id++, 0, row.column, t);
            // id has already been advanced by the call above, so rows sorted by column 0 end up
            // with the identifiers 2, 3 and 4.
            if (row.column == 0)
                SetRowObject(&g.grid, g.grid.rowCount() - 1, 0, id);
        }
        OrderDeviceTable(&g.grid, row.column, row.mode);
        EXPECT_EQ(g.column(row.column), row.expected);
        EXPECT_EQ(HeaderSortMode(&g.grid, row.column), row.mode);
    }
}

TEST(DeviceTables, ToggleMovesObjectsWithTextsAndKeepsOneMarker)
{
    Grid g("Timers");
    g.add(7, 0, 1, "3");
    g.add(8, 0, 1, "1");
    g.add(9, 0, 1, "2");
    // Mode 0 toggles: an unmarked column becomes ascending, then descending, then ascending again.
    // The first sort puts text 1 on top, and its identifier 8 must come along.
    OrderDeviceTable(&g.grid, 1, 0);
    EXPECT_EQ(g.column(1), QStringList({"1", "2", "3"}));
    EXPECT_EQ(RowObject(&g.grid, 0, 0), 8u);
    OrderDeviceTable(&g.grid, 1, 0);
    EXPECT_EQ(g.column(1), QStringList({"3", "2", "1"}));
    EXPECT_EQ(HeaderSortMode(&g.grid, 1), 2);
    OrderDeviceTable(&g.grid, 1, 0);
    EXPECT_EQ(HeaderSortMode(&g.grid, 1), 1);

    // Sorting by another column takes the marker away from column 1.
    OrderDeviceTable(&g.grid, 4, 1);
    EXPECT_EQ(HeaderSortMode(&g.grid, 1), 0);
    EXPECT_EQ(HeaderSortMode(&g.grid, 4), 1);

    OrderDeviceTable(&g.grid, 99, 1); // outside the grid
    EXPECT_EQ(HeaderSortMode(&g.grid, 4), 1);

    // With a single row there is nothing to reorder, but the header must still show the requested
    // mode.
    Grid one("Timers");
    one.add(1, 0, 1, "5");
    OrderDeviceTable(&one.grid, 1, 2);
    EXPECT_EQ(HeaderSortMode(&one.grid, 1), 2);
    EXPECT_EQ(one.column(1), QStringList({"5"}));
}

TEST(DeviceTables, StaleRowSinksLogsOnceAndComesBack)
{
    VirtualClock clock(100000);
    // Declared after the clock, so it stops using the clock before that is destroyed.
    ScopedClock use(clock);
    Grid g("Drivers");
    g.add(11, 100000, 1, "1");
    g.add(12, 100000, 1, "2");
    g.add(13, 100000, 1, "3");
    OrderDeviceTable(&g.grid, 1, 1);

    std::vector<std::pair<int, QString>> logged;
    auto log = [&](int kind, const QString& text) { logged.emplace_back(kind, text); };
    int selected = 2;

    clock.advance(5000);
    AgeDeviceTableRows(&g.grid, selected, 8, log);
    EXPECT_TRUE(logged.empty()) << "5000 ms is not yet stale";

    // Row 11 refreshed late; the others keep being refreshed.
    SetRowObject(&g.grid, 1, 1, clock.tickCount());
    SetRowObject(&g.grid, 2, 1, clock.tickCount());
    // Row 11 is now 5001 ms old and the other two 1 ms. A row is stale only above 5000 ms.
    clock.advance(1);
    AgeDeviceTableRows(&g.grid, selected, 8, log);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], std::make_pair(8, QStringLiteral("11")));
    EXPECT_EQ(g.column(1), QStringList({"2", "3", "1"}));
    EXPECT_EQ(RowObject(&g.grid, 2, 2), 1u);
    // Row 13 was selected at index 2; it moved up to 1 when row 11 sank below it.
    EXPECT_EQ(selected, 1) << "the selection follows its row";

    AgeDeviceTableRows(&g.grid, selected, 8, log);
    EXPECT_EQ(logged.size(), 1u) << "a row that stays stale is logged once";

    // Index 2 is where row 11 went. A fresh tick lets it return to its sorted place, and coming
    // back logs nothing.
    SetRowObject(&g.grid, 2, 1, clock.tickCount());
    AgeDeviceTableRows(&g.grid, selected, 8, log);
    EXPECT_EQ(g.column(1), QStringList({"1", "2", "3"}));
    EXPECT_EQ(logged.size(), 1u);
}

TEST(DeviceTables, PnpRowsAreLoggedByTheirText)
{
    VirtualClock clock(100000);
    ScopedClock use(clock);
    Grid g("PnPDrivers");
    g.add(1, 100000, 0, "USB\\VID_1");
    std::vector<std::pair<int, QString>> logged;
    int selected = -1;
    clock.advance(6000);
    AgeDeviceTableRows(&g.grid, selected, 32, [&](int k, const QString& t) { logged.emplace_back(k, t); });
    ASSERT_EQ(logged.size(), 1u);
    // The identifier is 1, yet the log gets the text of column 0. The kind 32 is passed through
    // unchanged.
    EXPECT_EQ(logged[0], std::make_pair(32, QStringLiteral("USB\\VID_1")));
}

TEST(DeviceTables, CountClearAndStretch)
{
    Grid g("Tasks", 3);
    g.add(1, 0, 1, "a");
    // Identifier 0 marks an unused row, so three rows give a count of 2.
    g.add(0, 0, 1, "unused");
    g.add(3, 0, 1, "c");
    g.grid.setColumnCount(4);
    SetRowObject(&g.grid, 2, 3, 1);
    QLabel count, marked;
    CountCheckedRows(&g.grid, &count, &marked);
    EXPECT_EQ(count.text(), "2");
    EXPECT_EQ(marked.text(), "1");

    g.grid.resize(400, 200);
    g.grid.setColumnWidth(0, 50);
    const int before = g.grid.columnWidth(3);
    // The argument is a column index. The grid has columns 0 to 3, so 4 is ignored and 3 takes the
    // width the others leave, less 3 pixels.
    StretchLastColumn(&g.grid, 4);
    EXPECT_EQ(g.grid.columnWidth(3), before);
    StretchLastColumn(&g.grid, 3);
    EXPECT_EQ(g.grid.columnWidth(3),
              g.grid.viewport()->width() - 50 - g.grid.columnWidth(1) - g.grid.columnWidth(2) - 3);

    // Asking for no rows still leaves one, with its text emptied and its identifier set to 0.
    ClearDeviceTableRows(&g.grid, 0);
    EXPECT_EQ(g.grid.rowCount(), 1);
    EXPECT_EQ(RowObject(&g.grid, 0, 0), 0u);
    EXPECT_EQ(CellText(&g.grid, 0, 1), "");
}
