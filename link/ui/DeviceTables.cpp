/*
 * Keeps the rows of device grids sorted and moves those no longer refreshed to the bottom. Row
 * identifiers, ticks, stale flags and column sort modes live in the grid's own items under
 * RowObjectRole; the settings of the current sort sit in one shared context. OrderDeviceTable
 * records a mode in the header and reorders the whole grid, while AgeDeviceTableRows flips one
 * stale flag at a time and has SortDeviceTable move just that row. Both paths fill the context
 * before comparing, since the comparison receives row numbers alone.
 */
#include "link/ui/DeviceTables.h"

#include "platform/Clock.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include <algorithm>
#include <numeric>
#include <vector>

namespace kestrin {

namespace {

QTableWidgetItem* itemFor(QTableWidget* grid, int row, int column)
{
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    return item;
}

bool toInteger(const QString& text, qint64& value)
{
    bool ok = false;
    value = text.trimmed().toLongLong(&ok, 10);
    return ok && !text.trimmed().isEmpty();
}

qsizetype firstSpace(const QString& s)
{
    const qsizetype p = s.indexOf(QLatin1Char(' '));
    return p < 0 ? 0 : p;
}

int sign(qint64 v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Takes a whole row's items out of the grid.
std::vector<QTableWidgetItem*> takeRow(QTableWidget* grid, int row)
{
    // takeItem hands ownership to the caller and leaves the cell empty, so putting other items
    // there later destroys nothing. A cell that never had an item travels as null.
    std::vector<QTableWidgetItem*> items(static_cast<size_t>(grid->columnCount()));
    for (int c = 0; c < grid->columnCount(); ++c)
        items[size_t(c)] = grid->takeItem(row, c);
    return items;
}

void putRow(QTableWidget* grid, int row, const std::vector<QTableWidgetItem*>& items)
{
    for (int c = 0; c < int(items.size()); ++c)
        grid->setItem(row, c, items[size_t(c)]);
}

} // namespace

uint32_t RowObject(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    // A cell without an item reads as 0: no identifier, not stale, not marked.
    return item ? item->data(RowObjectRole).toUInt() : 0;
}

void SetRowObject(QTableWidget* grid, int row, int column, uint32_t value)
{
    itemFor(grid, row, column)->setData(RowObjectRole, value);
}

QString CellText(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

void SetCellText(QTableWidget* grid, int row, int column, const QString& text)
{
    itemFor(grid, row, column)->setText(text);
}

int HeaderSortMode(const QTableWidget* grid, int column)
{
    const QTableWidgetItem* item = grid->horizontalHeaderItem(column);
    return item ? item->data(RowObjectRole).toInt() : 0;
}

void SetHeaderSortMode(QTableWidget* grid, int column, int mode)
{
    QTableWidgetItem* item = grid->horizontalHeaderItem(column);
    if (!item) {
        // A header item without text would show blank, so it gets the 1-based number Qt displays
        // by default.
        item = new QTableWidgetItem(QString::number(column + 1));
        grid->setHorizontalHeaderItem(column, item);
    }
    item->setData(RowObjectRole, mode);
    QHeaderView* header = grid->horizontalHeader();
    if (mode == 1 || mode == 2) {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(column, mode == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
    } else if (header->sortIndicatorSection() == column) {
        header->setSortIndicatorShown(false);
    }
}

DeviceTableSortContext& DeviceTableSort()
{
    static DeviceTableSortContext context;
    return context;
}

void PrepareDeviceTableSort(const QTableWidget* grid, int column, int mode)
{
    DeviceTableSortContext& ctx = DeviceTableSort();
    ctx.grid = grid;
    ctx.column = column;
    ctx.descending = (mode == 2);
    ctx.padMode = 0;
    const QString name = grid ? grid->objectName() : QString();
    if (name == QLatin1String("Tasks")) {
        if (column == 3)
            ctx.padMode = 1u << 0;
        else if (column == 5)
            ctx.padMode = 1u << 2;
    } else if (name == QLatin1String("PnPDrivers") && column == 0) {
        ctx.padMode = 1u << 1;
    }
}

int CompareDeviceTableRows(int rowA, int rowB)
{
    const DeviceTableSortContext& ctx = DeviceTableSort();
    // Staleness is compared before the direction is looked at, so stale rows stay at the bottom in
    // descending order too.
    const bool staleA = RowObject(ctx.grid, rowA, 2) != 0;
    const bool staleB = RowObject(ctx.grid, rowB, 2) != 0;
    if (staleA != staleB)
        return staleA ? 1 : -1;
    if (ctx.column < 0)
        return 0;

    QString a = CellText(ctx.grid, rowA, ctx.column);
    QString b = CellText(ctx.grid, rowB, ctx.column);
    qint64 ia = 0, ib = 0;
    // Two whole numbers compare by value, so 9 comes before 10. Descending swaps the operands: for
    // 3 and 7 it takes the sign of 7 - 3, which is 1 and puts 3 after 7.
    if (toInteger(a, ia) && toInteger(b, ib))
        return sign(ctx.descending ? ib - ia : ia - ib);

    // Lines up the parts before the first space: "9 ms" against "10 ms" becomes "09 ms" and sorts
    // first, where the unpadded text would sort last.
    if (ctx.padMode & 4u) {
        const qsizetype sa = firstSpace(a), sb = firstSpace(b);
        if (sa < sb)
            a.prepend(QString(sb - sa, QLatin1Char('0')));
        else if (sb < sa)
            b.prepend(QString(sa - sb, QLatin1Char('0')));
    } else if (ctx.padMode & 3u) {
        if (a.size() < b.size())
            a.prepend(QString(b.size() - a.size(), QLatin1Char('0')));
        else if (b.size() < a.size())
            b.prepend(QString(a.size() - b.size(), QLatin1Char('0')));
    }
    const int r = ctx.descending ? QString::compare(b, a, Qt::CaseSensitive) : QString::compare(a, b, Qt::CaseSensitive);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void CountCheckedRows(const QTableWidget* grid, QLabel* countControl, QLabel* markedControl)
{
    int used = 0, marked = 0;
    for (int r = 0; r < grid->rowCount(); ++r) {
        if (RowObject(grid, r, 0) == 0)
            continue;
        ++used;
        if (RowObject(grid, r, 3) != 0)
            ++marked;
    }
    if (countControl)
        countControl->setText(QString::number(used));
    if (markedControl)
        markedControl->setText(QString::number(marked));
}

void AgeDeviceTableRows(QTableWidget* grid, int& selectedRow, int logKind, const StaleRowLogger& log)
{
    const uint32_t now = Clock::current().tickCount();
    bool changed = false;
    // A row that moves lets the next one slide into its index: that index is
    // looked at again, and a row once changed is passed over when met again.
    for (int r = 0; r < grid->rowCount();) {
        // Unsigned subtraction survives the wrap of the tick counter: a last tick of 0xFFFFFF00
        // and a current one of 100 give 356. An age of exactly 5000 still counts as fresh.
        const bool stale = uint32_t(now - RowObject(grid, r, 1)) > StaleRowAfterMs;
        if (stale == (RowObject(grid, r, 2) != 0)) {
            ++r;
            continue;
        }
        const QTableWidgetItem* before = grid->item(r, 0);
        // One flag is flipped and its row placed before the next row is examined, because
        // SortDeviceTable bisects and needs the other rows in order under the flags as stored.
        SetRowObject(grid, r, 2, stale ? 1 : 0);
        changed = true;
        if (stale && log) {
            if (logKind == 8)
                log(8, QString::number(RowObject(grid, r, 0)));
            else if (logKind == 32)
                log(32, CellText(grid, r, 0));
        }
        SortDeviceTable(grid, r, selectedRow);
        if (grid->item(r, 0) == before)
            ++r;
    }
    if (changed)
        grid->viewport()->update();
}

void OrderDeviceTable(QTableWidget* grid, int column, int mode)
{
    if (column < 0 || column >= grid->columnCount())
        return;
    const int current = HeaderSortMode(grid, column);
    int newMode = mode;
    if (mode == 0) {
        newMode = current == 1 ? 2 : 1;
        if (newMode == current)
            return;
    }
    // Just one column may hold a mode, since SortDeviceTable derives the sort column from the
    // headers. The loop clears the chosen column as well, so it has to run before the new mode is
    // set.
    for (int c = 0; c < grid->columnCount(); ++c)
        if (HeaderSortMode(grid, c) != 0)
            SetHeaderSortMode(grid, c, 0);
    SetHeaderSortMode(grid, column, newMode);

    const int rows = grid->rowCount();
    if (rows < 2)
        return;
    // Only indexes are sorted while the cells stay put, so the comparison keeps reading unmoved
    // rows. The stable sort leaves equal rows in their present order.
    std::vector<int> order(static_cast<size_t>(rows));
    std::iota(order.begin(), order.end(), 0);
    PrepareDeviceTableSort(grid, column, newMode);
    std::stable_sort(order.begin(), order.end(), [](int a, int b) { return CompareDeviceTableRows(a, b) < 0; });

    // Place row order[i] at i, following the permutation's cycles.
    std::vector<bool> placed(static_cast<size_t>(rows), false);
    for (int start = 0; start < rows; ++start) {
        if (placed[size_t(start)] || order[size_t(start)] == start) {
            placed[size_t(start)] = true;
            continue;
        }
        // With order {2, 0, 1}, row 0 is held, row 2 goes to 0, row 1 goes to 2, and the held row
        // lands at 1. Each destination has been emptied before it is filled.
        std::vector<QTableWidgetItem*> held = takeRow(grid, start);
        int dst = start;
        while (true) {
            placed[size_t(dst)] = true;
            const int src = order[size_t(dst)];
            if (src == start) {
                putRow(grid, dst, held);
                break;
            }
            putRow(grid, dst, takeRow(grid, src));
            dst = src;
        }
    }
}

bool SortDeviceTable(QTableWidget* grid, int row, int& selectedRow)
{
    // With no sorted column the comparison rests on staleness alone.
    int column = -1;
    for (int c = 0; c < grid->columnCount(); ++c)
        if (HeaderSortMode(grid, c) != 0)
            column = c;
    PrepareDeviceTableSort(grid, column, column >= 0 ? HeaderSortMode(grid, column) : 0);

    // The other rows are in order: the place is found by bisection, on the
    // side the row is out of order with, next to its equals.
    const int rows = grid->rowCount();
    int place = row;
    if (row > 0 && CompareDeviceTableRows(row - 1, row) > 0) {
        int low = 0, high = row - 1; // the first row above that sorts after it
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (CompareDeviceTableRows(mid, row) > 0)
                high = mid;
            else
                low = mid + 1;
        }
        place = low;
    } else if (row + 1 < rows && CompareDeviceTableRows(row + 1, row) < 0) {
        int low = row + 1, high = rows - 1; // the last row below that sorts before it
        while (low < high) {
            // Rounds up, as low = mid would otherwise not advance: with low 3 and high 4, rounding
            // down gives 3 again.
            const int mid = low + (high - low + 1) / 2;
            if (CompareDeviceTableRows(mid, row) < 0)
                low = mid;
            else
                high = mid - 1;
        }
        place = low;
    }
    if (place == row)
        return false;

    // One row out and in again: the rows between shift in the model alone,
    // without a cell of theirs taken and set.
    const std::vector<QTableWidgetItem*> moving = takeRow(grid, row);
    // The row must be empty by now, as removeRow deletes the items left in it. The place is the
    // final index in both directions: moving row 2 to 5 in a grid of six removes it, then inserts
    // at the end of the remaining five.
    grid->removeRow(row);
    grid->insertRow(place);
    putRow(grid, place, moving);
    const int step = place < row ? -1 : 1;

    // Keeps the selection on the same data: when row 4 moves to 1, a selection at 2 becomes 3.
    if (selectedRow == row)
        selectedRow = place;
    else if (step < 0 && selectedRow >= place && selectedRow < row)
        ++selectedRow;
    else if (step > 0 && selectedRow > row && selectedRow <= place)
        --selectedRow;
    return true;
}

void ClearDeviceTableRows(QTableWidget* grid, int firstRow)
{
    firstRow = std::max(firstRow, 0);
    // The items are deleted by hand because row 0 outlives the call when firstRow is 0, and
    // setRowCount would leave its cells filled.
    for (int r = grid->rowCount() - 1; r >= firstRow; --r)
        for (int c = 0; c < grid->columnCount(); ++c)
            delete grid->takeItem(r, c);
    grid->setRowCount(std::max(firstRow, 1));
}

void StretchLastColumn(QTableWidget* grid, int column)
{
    if (column < 0 || column >= grid->columnCount())
        return;
    int width = grid->viewport()->width();
    for (int c = 0; c < grid->columnCount(); ++c)
        if (c != column)
            width -= grid->columnWidth(c);
    // Takes off one more pixel per other column: a viewport of 500 with four columns, three of
    // them 100 wide, leaves 500 - 300 - 3 = 197.
    width -= grid->columnCount() - 1;
    grid->setColumnWidth(column, std::max(width, 0));
}

void DeviceTableDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Column 2 decides for the whole row, whichever cell is being drawn. Setting both colours
    // keeps a selected row red as well.
    const QModelIndex staleIndex = index.sibling(index.row(), 2);
    if (staleIndex.isValid() && staleIndex.data(RowObjectRole).toUInt() != 0) {
        option->palette.setColor(QPalette::Text, Qt::red);
        option->palette.setColor(QPalette::HighlightedText, Qt::red);
    }
}

void InstallDeviceTable(QTableWidget* grid)
{
    grid->setItemDelegate(new DeviceTableDelegate(grid));
    grid->setSortingEnabled(false); // rows are placed by the services, not by Qt
}

} // namespace kestrin
