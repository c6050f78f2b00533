#pragma once
// "COM_Logs_Tunes.xml": the monitor's logs, variants, filters and styles
// between runs.

#include <QString>

namespace kestrin {

class CPacketLogPool;

enum class TunesLoadResult { Loaded, Missing, Failed };

// The file in the program folder (or the folder the tests set).
QString ComMonitorTunesPath();

// Builds the whole tree first; nothing is written when a part fails, and the
// file is replaced in one step.
bool SaveComMonitorTunes(const CPacketLogPool& pool, const QString& path, QString* error);

// A file that cannot be read, parsed or loaded is first copied beside
// itself with ".bad" appended (badCopy names it), so that no later save can
// lose it. A file that does not parse leaves the pool untouched; a
// structural error leaves it without logs.
TunesLoadResult LoadComMonitorTunes(CPacketLogPool& pool, const QString& path, QString* error, QString* badCopy);

} // namespace kestrin
