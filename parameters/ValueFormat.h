#pragma once
// Display patterns of the value editors: the number patterns of a numeric
// edit's Format and the date-time letters turned into a Qt display format.

#include <QString>
#include <cstdint>

// A whole number through a number pattern: up to three sections separated
// by ';' (positive, negative, zero; an empty or missing one falls back to the
// first), '0' a digit always shown, '#' a digit shown when there is one, ','
// anywhere asks for grouping by thousands, '.' the decimal point, E+ E- e+ e-
// an exponent with as many digits as the zeros after it, text in quotes as it
// stands, any other character as it stands. The magnitude is used exactly
// over the whole 64-bit range. An empty pattern gives the plain number. Null
// separators come from the locale.
QString FormatIntegerPattern(const QString& format, bool negative, uint64_t magnitude,
                             const QChar* decimalSeparator = nullptr, const QChar* groupSeparator = nullptr);
QString FormatIntegerPattern(const QString& format, int64_t value);
// The separator the pattern puts between groups of three digits of the
// number, or a null character when its section does not group.
QChar IntegerPatternGroup(const QString& format, bool negative, uint64_t magnitude,
                          const QChar* groupSeparator = nullptr);
QString FormatUnsignedPattern(const QString& format, uint64_t value);

// A description's date-time letters (d dd ddd dddd, m mm mmm mmmm, yy yyyy,
// h hh, n nn, s ss, z zzz, t tt, c, ddddd dddddd, am/pm, a/p, ampm, '/' and
// ':', quoted text) as a QDateTimeEdit display format. An empty format gives
// the short date, or the long time for a time edit.
QString QtDateTimeFormat(const QString& format, bool timeEdit);
