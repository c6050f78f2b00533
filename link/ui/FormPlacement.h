#pragma once
// Window position and size, and grid column widths, kept in the settings file
// in a section named after the window.

#include <QString>

class QTableWidget;
class QWidget;

namespace kestrin {

class CustomIniFile;

// From its next show on, the window tells whether it was shown (only then
// is its placement saved) and, without a parent or a place of its own, opens
// over the window it was opened from. LoadFormPlacement does this too.
void WatchShows(QWidget* form);
// A missing key leaves that value as designed. The file is not flushed.
void LoadFormPlacement(CustomIniFile& ini, QWidget* form, bool positionOnly, const QString& section = {});
// Writes "Left", "Top" (and "Width", "Height" unless positionOnly), then
// flushes; a window that was never shown writes nothing.
void SaveFormPlacement(CustomIniFile& ini, QWidget* form, bool positionOnly, const QString& section = {});
// Keys "<grid name>ColWidth_<column>" in the section of the grid's window.
void LoadColumnWidths(CustomIniFile& ini, QTableWidget* grid);
void SaveColumnWidths(CustomIniFile& ini, QTableWidget* grid);

} // namespace kestrin
