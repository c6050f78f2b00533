#pragma once
// The lines of one entry of the parameter-load history.

#include <QString>
#include <QStringList>

// stamp: the formatted time; manual: operation "Parameters values load" is
// running (only kinds 2 and 5 say so). The detail holds LF-separated lines.
QStringList ParamsLoadLogEntry(int kind, const QString& detail, const QString& stamp, bool manual);
