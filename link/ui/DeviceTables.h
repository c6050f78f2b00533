#pragma once
// Services of the device tables: grids in which every row stands for one
// object the navigator reports again and again (tasks, timers, drivers, PnP
// devices). Rows not refreshed for 5000 ms turn stale: drawn red, sorted last.
//
// A grid is a QTableWidget whose rows are the data rows (its header row is the
// horizontal header). Each cell may carry a 32-bit row object:
//   column 0: the row's identifier, not 0 for a row in use
//   column 1: tick of the row's last refresh (set by the page)
//   column 2: 1 while the row is stale
//   column 3: a page-defined mark (CountCheckedRows)
// and each header item the column's sort mode: 0 none, 1 ascending, 2 descending.

#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>

class QLabel;
class QTableWidget;

namespace kestrin {

constexpr int RowObjectRole = Qt::UserRole + 77;
constexpr uint32_t StaleRowAfterMs = 5000;

uint32_t RowObject(const QTableWidget* grid, int row, int column);
void SetRowObject(QTableWidget* grid, int row, int column, uint32_t value);
QString CellText(const QTableWidget* grid, int row, int column);
void SetCellText(QTableWidget* grid, int row, int column, const QString& text);
int HeaderSortMode(const QTableWidget* grid, int column);
void SetHeaderSortMode(QTableWidget* grid, int column, int mode);

// Padding bits of the sort: 0 or 1 pad by the text's length, 2 by the
// position of the first space.
struct DeviceTableSortContext {
    const QTableWidget* grid = nullptr;
    int column = -1;
    bool descending = false;
    unsigned padMode = 0;
};

// The one sort context of the program, set before every sort.
DeviceTableSortContext& DeviceTableSort();
void PrepareDeviceTableSort(const QTableWidget* grid, int column, int mode);
// Order of two data rows under the current sort context.
int CompareDeviceTableRows(int rowA, int rowB);

void CountCheckedRows(const QTableWidget* grid, QLabel* countControl, QLabel* markedControl);
// Called once a second by the pages; logKind 8 logs a stale driver row by its
// number, 32 a stale PnP row by its column-0 text, 0 logs nothing.
using StaleRowLogger = std::function<void(int kind, const QString& text)>;
void AgeDeviceTableRows(QTableWidget* grid, int& selectedRow, int logKind, const StaleRowLogger& log);
// mode 0 toggles ascending/descending, 1 ascending, 2 descending.
void OrderDeviceTable(QTableWidget* grid, int column, int mode);
// Moves one row to its sorted place after its content or stale state changed.
bool SortDeviceTable(QTableWidget* grid, int row, int& selectedRow);
// Empties the rows from firstRow on and keeps at least one (empty) data row.
void ClearDeviceTableRows(QTableWidget* grid, int firstRow);
void StretchLastColumn(QTableWidget* grid, int column);

// Draws data cells in red while their row is stale, and sets the header's
// sort marker from the column's sort mode.
class DeviceTableDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Installs the delegate on a grid.
void InstallDeviceTable(QTableWidget* grid);

} // namespace kestrin
