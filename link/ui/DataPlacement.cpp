// The data module's window services: thin over the placement and device-table
// functions, with the settings file and the system logs the data module owns.

#include "link/DataM.h"
#include "link/ui/DataWindowServices.h"
#include "link/ui/DeviceTables.h"
#include "link/ui/FormPlacement.h"
#include "platform/IniFile.h"

#include <QTableWidget>

// IniFile is dereferenced unchecked, here and in the three methods below, so the settings file
// must exist before a window loads or saves its layout.
void TData::LoadFormPlacement(QWidget* form, bool positionOnly, const QString& section)
{
    kestrin::LoadFormPlacement(*IniFile, form, positionOnly, section);
}

void TData::SaveFormPlacement(QWidget* form, bool positionOnly, const QString& section)
{
    kestrin::SaveFormPlacement(*IniFile, form, positionOnly, section);
}

void TData::LoadColumnWidths(QTableWidget* grid)
{
    kestrin::LoadColumnWidths(*IniFile, grid);
}

void TData::SaveColumnWidths(QTableWidget* grid)
{
    kestrin::SaveColumnWidths(*IniFile, grid);
}

void TData::CountCheckedRows(QTableWidget* grid, QLabel* countControl, QLabel* markedControl)
{
    kestrin::CountCheckedRows(grid, countControl, markedControl);
}

// The row work is done by the kestrin function; this method supplies the log it writes to, through
// a callback.
void TData::AgeDeviceTableRows(QTableWidget* grid, int& selectedRow, int logKind)
{
    // Bench windows write to log 1 and the others to log 0, decided by the form the grid belongs
    // to.
    CSystemLog& log = SystemLogs[IsBenchForm(grid) ? 1 : 0];
    // The callback narrows kind to one byte, so logKind has to stay within 0 to 255.
    kestrin::AgeDeviceTableRows(grid, selectedRow, logKind,
                                [&log](int kind, const QString& key) { log.Write(uint8_t(kind), key); });
}

void TData::OrderDeviceTable(QTableWidget* grid, int column, int mode)
{
    kestrin::OrderDeviceTable(grid, column, mode);
}

// selectedRow goes on by reference, so the caller should read it again after the call.
bool TData::SortDeviceTable(QTableWidget* grid, int row, int& selectedRow)
{
    return kestrin::SortDeviceTable(grid, row, selectedRow);
}

void TData::ClearDeviceTableRows(QTableWidget* grid, int firstRow)
{
    kestrin::ClearDeviceTableRows(grid, firstRow);
}

void TData::StretchLastColumn(QTableWidget* grid, int column)
{
    kestrin::StretchLastColumn(grid, column);
}
