#pragma once
// Where the data module's status texts and boxes go: the library's message
// channel, unless a test installs hooks to watch them.

#include <QString>
#include <functional>

enum DataBoxButton : int { BOX_OK = 1, BOX_YES = 6, BOX_NO = 7 };
enum DataBoxFlags : unsigned {
    BOX_FLAG_OK = 0x00,
    BOX_FLAG_YES_NO = 0x04,
    BOX_FLAG_ERROR = 0x10,
    BOX_FLAG_QUESTION = 0x20,
};

// The status line. Flags and buttons have the message channel's values.
void DataStatusText(const QString& text);
// A message box; returns the pressed button.
int DataMessageBox(const QString& text, const QString& caption, unsigned flags);

struct DataReportHooks {
    std::function<void(const QString&)> status;
    std::function<int(const QString& text, const QString& caption, unsigned flags)> box;
};
// Installs the hooks; empty ones restore the message channel.
void SetDataReportHooks(DataReportHooks hooks);
