#pragma once
// Date-time captions in the description files' format letters: d dd ddd dddd
// ddddd dddddd, m mm mmm mmmm (minutes right after an hour), yy yyyy, h hh,
// n nn (minutes), s ss, z zzz, t tt, c, am/pm, a/p, ampm, '/' and ':' as the
// separators, quoted text as it stands.

#include <QString>

// value: days since 1899-12-30 and the fraction of the day.
QString FormatDateTimePattern(const QString& format, double value);
