#pragma once
// Time in three forms: the SYSTEMTIME record, whole seconds since
// 1970-01-01 in 32 bits (1970..2099) and TDateTime (days since 1899-12-30),
// and the mask language that writes and reads them as text.
// "Now" always comes from kestrin::Clock, so tests run on virtual time.

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace kestrin {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1..12
    uint16_t wDayOfWeek = 0;  // 0 Sunday .. 6 Saturday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// TDateTime of 1970-01-01.
constexpr double Epoch1970 = 25569.0;
// Largest second count that still converts (2100-01-01 12:00:00).
constexpr unsigned MaxConvertibleSeconds = 4102488000u;

// Conversions; false leaves the output undefined.
bool SystemTimeToSeconds(const SYSTEMTIME* st, unsigned* seconds, unsigned short* ms = nullptr);
bool SecondsToSystemTime(unsigned seconds, SYSTEMTIME* out, const unsigned short* ms = nullptr);
bool SystemTimeToDateTime(const SYSTEMTIME* st, double* out);
bool DateTimeToSystemTime(double value, SYSTEMTIME* out);
bool SecondsToDateTime(unsigned seconds, double* out, const unsigned short* ms = nullptr);
bool DateTimeToSeconds(double value, unsigned* seconds, unsigned short* ms = nullptr);

// Calendar helpers (Gregorian leap rule).
int MaxDayOfMonth(int month, int year);
int DayOfYear(const SYSTEMTIME* st);
int DaysInYear(int year);
int WeekOfYear(const SYSTEMTIME* st);
int WeeksInYear(int year);
bool DayOfYearToDate(SYSTEMTIME* st, int dayOfYear);
bool WeekToDate(SYSTEMTIME* st, int week);
void NormalizeDate(SYSTEMTIME* st);

// Qt date-time to the record and back (the record's clock is the caller's).
SYSTEMTIME ToSystemTime(const QDateTime& value);
QDateTime FromSystemTime(const SYSTEMTIME& st, Qt::TimeSpec spec = Qt::LocalTime);

// The present time from kestrin::Clock.
SYSTEMTIME NowLocalSystemTime();
SYSTEMTIME NowUtcSystemTime();
unsigned NowSecondsUtc(unsigned short* ms = nullptr);
unsigned NowSecondsLocal(unsigned short* ms = nullptr);
double NowDateTime();

// Masks: Y y m d H M S s D W w; "\" takes the next character literally.
QString FormatTime(const SYSTEMTIME* st, const QString& mask);
QString FormatSeconds(unsigned seconds, const QString& mask);
QString FormatTDateTime(double value, const QString& mask);
bool ParseTime(SYSTEMTIME* st, const QString& mask, const QString& text);
bool ParseSeconds(unsigned* seconds, const QString& mask, const QString& text);

// What the masked time editor's key filter needs of its edit control.
class CTimeEditControl {
public:
    virtual ~CTimeEditControl() = default;
    virtual int SelStart() const = 0;
    virtual void SetSelStart(int position) = 0;
    virtual void SetSelLength(int length) = 0;
};

// Key filter of a masked time editor: a key set to 0 is swallowed; a digit
// that survives replaces the character under the caret.
void time_OnKeyPress(char* key, const QString& mask, CTimeEditControl* edit);

} // namespace kestrin
