#pragma once
// Date-time captions in the description files' format letters: d dd ddd dddd
// ddddd dddddd, m mm mmm mmmm (minutes right after an hour), yy yyyy, h hh,
// n nn (minutes), s ss, z zzz, t tt, c, am/pm, a/p, ampm, '/' and ':' as the
// separators, quoted text as it stands.

#include <QString>

#include <functional>

// value: days since 1899-12-30 and the fraction of the day.
QString FormatDateTimePattern(const QString& format, double value);

// One piece of a format in those letters.
struct DateTimeToken {
    enum Kind { Text, Field, AmPm } kind = Text;
    // Field: d m y h n s z, or t c for the named formats and d with a count
    // of 5 or 6; an m right after an hour comes as n.
    QChar letter;
    int count = 0;
    // Text: as it stands ('/', the date separator, as '.'); AmPm: the
    // marker as the format spells it.
    QString text;
    // Where the piece ends in the format.
    qsizetype end = 0;
};

// The pieces of the format in order. Named formats come as fields: the
// caller expands them (through the formats below) as it needs.
void WalkDateTimeFormat(const QString& format, const std::function<void(const DateTimeToken&)>& visit);

// The named formats the letters stand for.
inline constexpr const char* SHORT_DATE_FORMAT = "dd/mm/yyyy";
inline constexpr const char* LONG_DATE_FORMAT = "d mmmm yyyy";
inline constexpr const char* SHORT_TIME_FORMAT = "hh:nn";
inline constexpr const char* LONG_TIME_FORMAT = "hh:nn:ss";
