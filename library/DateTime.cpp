/*
 * Converts between calendar records, second counts since 1970 and day numbers since 1899-12-30,
 * and writes or reads records through one-letter masks. Two separate routes do the calendar
 * arithmetic: the second-count functions rely on the plain four-year leap cycle of their narrow
 * range, while the day-number functions count from 0001-01-01 under the full Gregorian rule. Both
 * end in SetMonthDay, which turns a day of the year into month and day. Text goes through
 * FormatTime and ParseTime, and ParseTime ends in NormalizeDate so that a record it has read holds
 * a real date. The functions keep no state between calls.
 */
#include "library/DateTime.h"

#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/TraceLog.h"
#include "platform/Clock.h"

#include <cmath>

namespace kestrin {

namespace {

constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before each month, by leap flag and zero-based month; the 13th entry is the length of the
// year.
constexpr int kCumulative[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
constexpr int64_t kMsPerDay = 86400000;
// Equals 693593 days, the same number that bounds DateTimeToSystemTime from below.
constexpr int64_t kMsTo1899 = 59926435200000;  // 0001-01-01 .. 1899-12-30
constexpr unsigned kSecondsPerDay = 86400;

bool IsLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int MonthIndex(int month)
{
    // Clamped so that an unchecked wMonth cannot index outside kCumulative.
    return month < 1 ? 0 : month > 12 ? 11 : month - 1;
}

// Days from 0001-01-01 to 1 January of the year.
int64_t DaysBeforeYear(int year)
{
    const int64_t y = (year < 1 ? 1 : year) - 1;
    // For 1970 y is 1969: 718685 + 492 - 19 + 4 = 719162. Less the 693593 days up to 1899-12-30
    // that is 25569, the value of Epoch1970.
    return y * 365 + y / 4 - y / 100 + y / 400;
}

int64_t DaysSinceYearOne(const SYSTEMTIME& st)
{
    return DaysBeforeYear(st.wYear) + kCumulative[IsLeap(st.wYear)][MonthIndex(st.wMonth)] + st.wDay - 1;
}

void SetMonthDay(SYSTEMTIME* st, int dayIndex, bool leap)
{
    // dayIndex counts from 0 for 1 January. Index 59 gives 1 March in a common year (59 - 59 + 1)
    // and 29 February in a leap year (59 - 31 + 1).
    int month = 0;
    while (month < 11 && dayIndex >= kCumulative[leap][month + 1])
        ++month;
    st->wMonth = uint16_t(month + 1);
    st->wDay = uint16_t(dayIndex - kCumulative[leap][month] + 1);
}

// The digits of a fixed-width field; 0 when it is not a number.
int FieldValue(const QString& text, int pos, int width)
{
    if (pos >= text.size())
        return 0;
    QStringView field = QStringView(text).mid(pos, width);
    // Leading blanks are skipped, so " 7" reads as 7, but a blank after a digit makes the field 0.
    // A field cut short by the end of the text yields the digits that are there.
    while (!field.isEmpty() && field.front() == QLatin1Char(' '))
        field = field.mid(1);
    if (field.isEmpty())
        return 0;
    int value = 0;
    for (QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QString Padded(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

bool SystemTimeToSeconds(const SYSTEMTIME* st, unsigned* seconds, unsigned short* ms)
{
    // These year limits let the code below treat each fourth year as leap: 2000 is one, and 2100
    // is shut out.
    if (!st || !seconds || st->wYear < 1970 || st->wYear >= 2100 || st->wMonth < 1 || st->wMonth > 12)
        return false;
    const int y = st->wYear;
    // (y - 1969) / 4 counts the leap days of earlier years: 0 for 1972, 1 for 1973. 2000-03-01
    // gives 10950 + 7 + 60 + 1 - 1 = 11017 days.
    const int64_t days = int64_t(y - 1970) * 365 + (y - 1969) / 4 + kCumulative[y % 4 == 0][st->wMonth - 1] + st->wDay - 1;
    int64_t total = days * kSecondsPerDay + int64_t(st->wHour) * 3600 + int64_t(st->wMinute) * 60 + st->wSecond;
    // A caller that takes no milliseconds gets the nearest second. The carry needs no care, since
    // total is a plain sum: 23:59:59.500 becomes midnight of the next day.
    if (ms)
        *ms = st->wMilliseconds;
    else if (st->wMilliseconds >= 500)
        ++total;
    // The day and the clock fields are not range-checked, so day 0 of January 1970 can make the
    // sum negative and a huge day can pass 32 bits.
    if (total < 0 || total > int64_t(UINT32_MAX))
        return false;
    *seconds = unsigned(total);
    return true;
}

bool SecondsToSystemTime(unsigned seconds, SYSTEMTIME* out, const unsigned short* ms)
{
    if (!out || seconds > MaxConvertibleSeconds)
        return false;
    const unsigned days = seconds / kSecondsPerDay;
    const unsigned rest = seconds % kSecondsPerDay;
    // Day 0, 1970-01-01, was a Thursday, hence the 4.
    out->wDayOfWeek = uint16_t((days + 4) % 7);
    // 1461 days make four years. The cycle also holds for the last day accepted, 2100-01-01: day
    // 47482 is cycle 32, day 730, the first of its year, where a leap flag makes no difference.
    const unsigned cycle = days / 1461;
    unsigned inCycle = days % 1461;
    // 1970, 1971, 1972 (leap), 1973.
    static constexpr unsigned kYearStart[4] = {0, 365, 730, 1096};
    int yearInCycle = 3;
    while (yearInCycle > 0 && inCycle < kYearStart[yearInCycle])
        --yearInCycle;
    inCycle -= kYearStart[yearInCycle];
    out->wYear = uint16_t(1970 + cycle * 4 + unsigned(yearInCycle));
    SetMonthDay(out, int(inCycle), yearInCycle == 2);
    out->wHour = uint16_t(rest / 3600);
    out->wMinute = uint16_t(rest % 3600 / 60);
    out->wSecond = uint16_t(rest % 60);
    out->wMilliseconds = ms ? *ms : 0;
    return true;
}

bool SystemTimeToDateTime(const SYSTEMTIME* st, double* out)
{
    if (!st || !out)
        return false;
    // The sum stays in whole milliseconds until one final division, so rounding enters only once.
    // Times before 1899-12-30 come out negative on the same straight scale: -0.25 is 1899-12-29
    // 18:00.
    const int64_t ms = DaysSinceYearOne(*st) * kMsPerDay + int64_t(st->wHour) * 3600000 + int64_t(st->wMinute) * 60000
        + int64_t(st->wSecond) * 1000 + st->wMilliseconds;
    *out = double(ms - kMsTo1899) / double(kMsPerDay);
    return true;
}

bool DateTimeToSystemTime(double value, SYSTEMTIME* out)
{
    // The lower bound is 0001-01-01. The upper one is 65536-01-01, the first date whose year no
    // longer fits the 16 bits of wYear.
    if (!out || !std::isfinite(value) || value < -693593.0 || !(value < 23242573.0))
        return false;
    const int64_t ms = int64_t(std::trunc(value * double(kMsPerDay))) + kMsTo1899;
    if (ms < 0)
        return false;
    int64_t days = ms / kMsPerDay;
    int64_t msOfDay = ms % kMsPerDay;
    // Day 0, 0001-01-01, counts as a Monday.
    out->wDayOfWeek = uint16_t((days + 1) % 7);
    // Peels off blocks of 400, 100, 4 and 1 years, each shorter than the last, leaving the
    // zero-based day of the year in days.
    const int64_t n400 = days / 146097;
    days %= 146097;
    int64_t n100 = days / 36524;
    days %= 36524;
    // The last day of a 400-year block would open a fifth century. 2000-12-31 leaves 146096 days,
    // and 146096 / 36524 is 4, so it is put back as day 36524 of the fourth century.
    if (n100 == 4) {
        n100 = 3;
        days = 36524;
    }
    const int64_t n4 = days / 1461;
    days %= 1461;
    int64_t n1 = days / 365;
    days %= 365;
    // The same happens on the last day of a leap year: the date above arrives here with 1460 days
    // left, 1460 / 365 is 4, and it becomes day 365 of the fourth year.
    if (n1 == 4) {
        n1 = 3;
        days = 365;
    }
    const int year = int(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
    if (year > 65535)
        return false;
    out->wYear = uint16_t(year);
    SetMonthDay(out, int(days), IsLeap(year));
    out->wHour = uint16_t(msOfDay / 3600000);
    msOfDay %= 3600000;
    out->wMinute = uint16_t(msOfDay / 60000);
    msOfDay %= 60000;
    out->wSecond = uint16_t(msOfDay / 1000);
    out->wMilliseconds = uint16_t(msOfDay % 1000);
    return true;
}

bool SecondsToDateTime(unsigned seconds, double* out, const unsigned short* ms)
{
    if (!out || seconds > MaxConvertibleSeconds)
        return false;
    *out = double(seconds) / kSecondsPerDay + Epoch1970;
    if (ms)
        *out += double(*ms) / double(kMsPerDay);
    return true;
}

bool DateTimeToSeconds(double value, unsigned* seconds, unsigned short* ms)
{
    // The tolerance of 0.0000005 day, about 43 ms, accepts a value that rounding has pushed just
    // under 1970; the code below turns it into 0 seconds.
    if (!seconds || !std::isfinite(value) || value + 0.0000005 < Epoch1970)
        return false;
    const double days = value - Epoch1970;
    // 47482.5 days is MaxConvertibleSeconds / 86400; the check keeps the casts to unsigned in
    // range.
    if (days - 0.0000005 >= 47482.5)
        return false;
    const double secs = days * kSecondsPerDay;
    if (!ms) {
        const double rounded = std::trunc(secs + 0.5);
        *seconds = rounded < 0 ? 0u : unsigned(rounded);
        return true;
    }
    // Half a millisecond is added before the split, so rounding can carry into the seconds:
    // 12.9996 becomes 13.0001 and yields 13 s and 0 ms, not 12 s and 1000 ms.
    double x = secs + 0.0005;
    if (x < 0)
        x = 0;
    const double whole = std::trunc(x);
    *seconds = unsigned(whole);
    const double thousandths = std::trunc((x - whole) * 1000.0);
    *ms = uint16_t(thousandths > 999 ? 999 : thousandths);
    return true;
}

int MaxDayOfMonth(int month, int year)
{
    // NormalizeDate clamps the month before it calls here, so its calls do not reach this report.
    if (month < 1 || month > 12) {
        ReportInternalError("%s: %s %d", "MaxDayOfMonth", qUtf8Printable(LibraryText(LibText::BadMonthNo)), month);
        return 1;
    }
    if (month == 2 && IsLeap(year))
        return 29;
    return kDaysInMonth[month - 1];
}

int DayOfYear(const SYSTEMTIME* st)
{
    return kCumulative[IsLeap(st->wYear)][MonthIndex(st->wMonth)] + st->wDay;
}

int DaysInYear(int year)
{
    return IsLeap(year) ? 366 : 365;
}

int WeekOfYear(const SYSTEMTIME* st)
{
    const int d = DayOfYear(st);
    // Weeks begin on Monday, so Sunday counts as 7. Week 1 runs from 1 January to the first
    // Sunday: in 1970 Sunday the 4th gives (4 - 7 + 6) / 7 + 1 = 1 and Monday the 5th gives 2. The
    // result depends on wDayOfWeek matching the date.
    const int w = st->wDayOfWeek % 7 == 0 ? 7 : st->wDayOfWeek % 7;
    return (d - w + 6) / 7 + 1;
}

int WeeksInYear(int year)
{
    // Weekday of 1 January with Monday as 0. A leap year that begins on a Sunday, such as 2012,
    // gives (366 + 6 - 1) / 7 + 1 = 54 weeks, the most possible.
    const int b = int(DaysBeforeYear(year) % 7);
    return (DaysInYear(year) + b - 1) / 7 + 1;
}

bool DayOfYearToDate(SYSTEMTIME* st, int dayOfYear)
{
    // Out of range leaves the record untouched; otherwise month, day and weekday change and the
    // time of day stays.
    if (dayOfYear < 1 || dayOfYear > DaysInYear(st->wYear))
        return false;
    SetMonthDay(st, dayOfYear - 1, IsLeap(st->wYear));
    st->wDayOfWeek = uint16_t((DaysBeforeYear(st->wYear) + dayOfYear) % 7);
    return true;
}

bool WeekToDate(SYSTEMTIME* st, int week)
{
    if (week < 1 || week > 54)
        return false;
    // Week 1 may start in midweek, so it maps to 1 January; the other weeks map to their Monday.
    if (week == 1)
        return DayOfYearToDate(st, 1);
    // In 1970 the year starts on a Thursday (3), so week 2 gives index 7 - 3 = 4, Monday 5
    // January.
    const int index = (week - 1) * 7 - int(DaysBeforeYear(st->wYear) % 7);
    if (index >= DaysInYear(st->wYear))
        return false;
    SetMonthDay(st, index, IsLeap(st->wYear));
    st->wDayOfWeek = 1;
    return true;
}

void NormalizeDate(SYSTEMTIME* st)
{
    // Year and month must be settled first, because the length of the month depends on both: 31
    // February 2023 becomes the 28th.
    if (st->wYear == 0)
        st->wYear = 1;
    if (st->wMonth == 0)
        st->wMonth = 1;
    else if (st->wMonth > 12)
        st->wMonth = 12;
    const int maxDay = MaxDayOfMonth(st->wMonth, st->wYear);
    if (st->wDay == 0)
        st->wDay = 1;
    else if (st->wDay > maxDay)
        st->wDay = uint16_t(maxDay);
    if (st->wHour > 23)
        st->wHour = 23;
    if (st->wMinute > 59)
        st->wMinute = 59;
    if (st->wSecond > 59)
        st->wSecond = 59;
    if (st->wMilliseconds > 999)
        st->wMilliseconds = 999;
    // Comes last, since the weekday has to follow from the corrected date.
    st->wDayOfWeek = uint16_t((DaysSinceYearOne(*st) + 1) % 7);
}

SYSTEMTIME ToSystemTime(const QDateTime& value)
{
    SYSTEMTIME st;
    const QDate d = value.date();
    const QTime t = value.time();
    st.wYear = uint16_t(d.year());
    st.wMonth = uint16_t(d.month());
    // Qt numbers Sunday 7, the record 0.
    st.wDayOfWeek = uint16_t(d.dayOfWeek() % 7);
    st.wDay = uint16_t(d.day());
    st.wHour = uint16_t(t.hour());
    st.wMinute = uint16_t(t.minute());
    st.wSecond = uint16_t(t.second());
    st.wMilliseconds = uint16_t(t.msec());
    return st;
}

QDateTime FromSystemTime(const SYSTEMTIME& st, Qt::TimeSpec spec)
{
    return QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds),
                     spec);
}

SYSTEMTIME NowLocalSystemTime()
{
    return ToSystemTime(Clock::current().now());
}

SYSTEMTIME NowUtcSystemTime()
{
    return ToSystemTime(Clock::current().now().toUTC());
}

namespace {
unsigned NowSeconds(const SYSTEMTIME& st, unsigned short* ms, LibText failure)
{
    // Fails for a clock outside 1970..2099. The record is then logged and the caller gets 0, which
    // is also the count for 1970-01-01 00:00:00.
    unsigned seconds = 0;
    if (SystemTimeToSeconds(&st, &seconds, ms))
        return seconds;
    Log.Printf("%s: %d:%d:%d:%d:%d:%d:%d:%d", qUtf8Printable(LibraryText(failure)), st.wYear, st.wMonth,
               st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return 0;
}
} // namespace

unsigned NowSecondsUtc(unsigned short* ms)
{
    return NowSeconds(NowUtcSystemTime(), ms, LibText::IncorrectSystemTime);
}

unsigned NowSecondsLocal(unsigned short* ms)
{
    // Counts the seconds of the local clock reading, so it differs from NowSecondsUtc by the zone
    // offset.
    return NowSeconds(NowLocalSystemTime(), ms, LibText::IncorrectLocalTime);
}

double NowDateTime()
{
    const SYSTEMTIME st = NowLocalSystemTime();
    double value = 0;
    SystemTimeToDateTime(&st, &value);
    return value;
}

QString FormatTime(const SYSTEMTIME* st, const QString& mask)
{
    QString out;
    out.reserve(mask.size() + 16);
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        switch (c.unicode()) {
        case 'Y': out += Padded(st->wYear, 4); break;
        case 'y': out += Padded(st->wYear % 100, 2); break;
        case 'm': out += Padded(st->wMonth, 2); break;
        case 'd': out += Padded(st->wDay, 2); break;
        case 'H': out += Padded(st->wHour, 2); break;
        case 'M': out += Padded(st->wMinute, 2); break;
        case 'S': out += Padded(st->wSecond, 2); break;
        case 's': out += Padded(st->wMilliseconds, 3); break;
        case 'D': out += Padded(DayOfYear(st), 3); break;
        case 'W': out += Padded(WeekOfYear(st), 2); break;
        // Needs the seven weekday texts to have consecutive ids starting with Sunday.
        case 'w': out += LibraryText(int(LibText::WeekDaySunday) + st->wDayOfWeek % 7); break;
        case '\\':
            if (i + 1 < mask.size())
                out += mask[++i];
            break;
        default: out += c; break;
        }
    }
    return out;
}

QString FormatSeconds(unsigned seconds, const QString& mask)
{
    SYSTEMTIME st;
    if (!SecondsToSystemTime(seconds, &st))
        return {};
    return FormatTime(&st, mask);
}

QString FormatTDateTime(double value, const QString& mask)
{
    SYSTEMTIME st;
    if (!DateTimeToSystemTime(value, &st))
        return {};
    return FormatTime(&st, mask);
}

bool ParseTime(SYSTEMTIME* st, const QString& mask, const QString& text)
{
    int p = 0;
    int week = -1;
    int dayOfYear = -1;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const char16_t c = mask[i].unicode();
        // Fields are found by position alone, and p moves by the full width whatever was read.
        // With mask "d.m.Y" the text is read at 0, 3 and 6; the separators in it are not compared.
        auto take = [&](int width) {
            const int v = FieldValue(text, p, width);
            p += width;
            return v;
        };
        switch (c) {
        case 'Y': st->wYear = uint16_t(take(4)); break;
        // Two-digit years belong to 2000..2099, so 99 reads as 2099.
        case 'y': st->wYear = uint16_t(2000 + take(2)); break;
        case 'm': st->wMonth = uint16_t(take(2)); break;
        case 'd': st->wDay = uint16_t(take(2)); break;
        case 'H': st->wHour = uint16_t(take(2)); break;
        case 'M': st->wMinute = uint16_t(take(2)); break;
        case 'S': st->wSecond = uint16_t(take(2)); break;
        case 's': st->wMilliseconds = uint16_t(take(3)); break;
        case 'D': dayOfYear = take(3); break;
        case 'W': week = take(2); break;
        // The weekday text is skipped as two characters; NormalizeDate works the weekday out from
        // the date.
        case 'w': p += 2; break;
        case '\\':
            ++i;
            ++p;
            break;
        default: ++p; break;
        }
    }
    // Week and day of the year wait until the loop is over because they need wYear, which may come
    // later in the mask. They replace a month and day read before, and the day of the year wins
    // over the week.
    if (week >= 0)
        WeekToDate(st, qBound(1, week, WeeksInYear(st->wYear)));
    if (dayOfYear >= 0)
        DayOfYearToDate(st, qBound(1, dayOfYear, DaysInYear(st->wYear)));
    NormalizeDate(st);
    return true;
}

bool ParseSeconds(unsigned* seconds, const QString& mask, const QString& text)
{
    SYSTEMTIME st;
    // The incoming *seconds supplies the fields that the mask does not name, so it must be set
    // before the call.
    if (!SecondsToSystemTime(*seconds, &st))
        st = SYSTEMTIME();
    ParseTime(&st, mask, text);
    return SystemTimeToSeconds(&st, seconds);
}

void time_OnKeyPress(char* key, const QString& mask, CTimeEditControl* edit)
{
    if (!edit || *key < '0' || *key > '9') {
        if (edit)
            edit->SetSelLength(0);
        *key = 0;
        return;
    }
    int c = edit->SelStart();
    int t = 0;
    char16_t field = 0;
    // Walks the mask with t as the matching text position, looking for the first editable field
    // that ends after the caret. Literals and the weekday only move t on.
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const char16_t m = mask[i].unicode();
        if (m == '\\') {
            ++i;
            ++t;
            continue;
        }
        int width = 1;
        bool isField = false;
        if (m >= 'D' && m <= 'y') {
            switch (m) {
            case 'w': width = 2; break;
            case 'D': case 's': width = 3; isField = true; break;
            case 'Y': width = 4; isField = true; break;
            case 'H': case 'M': case 'S': case 'W': case 'd': case 'm': case 'y': width = 2; isField = true; break;
            default: break;
            }
        }
        if (isField && t + width > c) {
            field = m;
            break;
        }
        t += width;
    }
    if (!field) {
        *key = 0;
        return;
    }
    // A caret on a separator jumps to the next field. With "H:M" and the caret at 2, the minutes
    // start at 3, so the caret goes there.
    if (t > c)
        c = t;
    // Only the first digit of a field is limited, for example hours to 0..2 and minutes to 0..5.
    // An hour of 29 passes here, and ParseTime lowers it to 23.
    if (c == t) {
        char limit = 0;
        switch (field) {
        case 'd': case 'D': limit = '4'; break;
        case 'm': limit = '2'; break;
        case 'H': limit = '3'; break;
        case 'M': case 'S': case 'W': limit = '6'; break;
        case 'Y': case 'y': case 's': break;
        default:
            ReportInternalError("%s: %s", "time_OnKeyPress", qUtf8Printable(LibraryText(LibText::IncorrectState)));
            break;
        }
        if (limit && *key >= limit)
            *key = 0;
    }
    // The caret moves even when the digit was refused; one character is selected only for a digit
    // that will replace it.
    edit->SetSelStart(c);
    if (*key)
        edit->SetSelLength(1);
}

} // namespace kestrin
