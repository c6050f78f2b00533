/*
 * Checks conversions between SYSTEMTIME fields, seconds since 1970 and fractional day numbers
 * counted from 1899-12-30, along with calendar arithmetic, masks and the clock. The same mask
 * letters drive FormatTime, ParseTime and the key filter, so a change to one letter has to agree
 * in all three. Expected dates are built by Make, which relies on NormalizeDate for the weekday,
 * and SameDate compares that weekday too. Weekday names come from shared library texts, which the
 * fixture sets before each test and resets afterwards.
 */
#include "library/DateTime.h"
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <limits>

using namespace kestrin;

namespace {

// NormalizeDate also clamps fields that are out of range, so an impossible date given here would
// be changed without notice.
SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME st;
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(mo);
    st.wDay = uint16_t(d);
    st.wHour = uint16_t(h);
    st.wMinute = uint16_t(mi);
    st.wSecond = uint16_t(s);
    st.wMilliseconds = uint16_t(ms);
    NormalizeDate(&st);  // fills the weekday
    return st;
}

// Compares the weekday as well, so a conversion that gets the date right but leaves the weekday
// stale still fails.
bool SameDate(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wDayOfWeek == b.wDayOfWeek
        && a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond
        && a.wMilliseconds == b.wMilliseconds;
}

// The texts are global state: a test that switches them has to leave them reset, or later tests
// would see its language.
class DateTimeTest : public testing::Test {
protected:
    void SetUp() override { SetLibraryTextsEnglish(); }
    void TearDown() override { ResetLibraryTexts(); }
};

} // namespace

TEST_F(DateTimeTest, SecondsRoundTripAndRange)
{
    struct Row {
        SYSTEMTIME st;
        unsigned seconds;
    } rows[] = {
        {Make(1970, 1, 1), 0u},
        {Make(1972, 2, 29, 12), 68212800u},
        {Make(2000, 3, 1), 951868800u},
        {Make(2024, 3, 5, 14, 25, 39), 1709648739u},
        {Make(2099, 12, 31, 23, 59, 59), 4102444799u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds);
        // Starts at 1 so that the 1970 row, which expects 0, proves the value was written.
        unsigned s = 1;
        ASSERT_TRUE(SystemTimeToSeconds(&r.st, &s));
        EXPECT_EQ(s, r.seconds);
        SYSTEMTIME back;
        ASSERT_TRUE(SecondsToSystemTime(s, &back));
        EXPECT_TRUE(SameDate(back, r.st));
    }
    SYSTEMTIME epoch;
    SecondsToSystemTime(0, &epoch);
    EXPECT_EQ(epoch.wDayOfWeek, 4) << "1970-01-01 was a Thursday";

    unsigned s = 0;
    const SYSTEMTIME y2100 = Make(2100, 1, 1);
    EXPECT_FALSE(SystemTimeToSeconds(&y2100, &s));
    const SYSTEMTIME y1969 = Make(1969, 12, 31);
    EXPECT_FALSE(SystemTimeToSeconds(&y1969, &s));
    SYSTEMTIME last;
    // The largest convertible value is noon of 2100-01-01, so this direction reaches half a day
    // further than SystemTimeToSeconds, which refuses the year 2100.
    ASSERT_TRUE(SecondsToSystemTime(MaxConvertibleSeconds, &last));
    EXPECT_TRUE(SameDate(last, Make(2100, 1, 1, 12)));
    EXPECT_FALSE(SecondsToSystemTime(MaxConvertibleSeconds + 1, &last));
}

TEST_F(DateTimeTest, MillisecondsRoundOrGoOut)
{
    unsigned s = 0;
    unsigned short ms = 0;
    // Without a place for milliseconds the seconds are rounded, so 10.500 gives 11 and 10.499
    // gives 10. With one, the seconds stay at 10 and the 500 goes out separately.
    const SYSTEMTIME half = Make(1970, 1, 1, 0, 0, 10, 500);
    const SYSTEMTIME below = Make(1970, 1, 1, 0, 0, 10, 499);
    ASSERT_TRUE(SystemTimeToSeconds(&half, &s));
    EXPECT_EQ(s, 11u);
    ASSERT_TRUE(SystemTimeToSeconds(&below, &s));
    EXPECT_EQ(s, 10u);
    ASSERT_TRUE(SystemTimeToSeconds(&half, &s, &ms));
    EXPECT_EQ(s, 10u);
    EXPECT_EQ(ms, 500);
    SYSTEMTIME back;
    const unsigned short given = 123;
    ASSERT_TRUE(SecondsToSystemTime(10, &back, &given));
    EXPECT_EQ(back.wMilliseconds, 123);
}

TEST_F(DateTimeTest, DateTimeConversions)
{
    // The whole part counts days and the fraction is the time of day: 2.75 is two days after
    // 1899-12-30 plus 0.75 * 24 = 18 hours.
    struct Row {
        SYSTEMTIME st;
        double value;
    } rows[] = {
        {Make(1899, 12, 30), 0.0},
        {Make(1970, 1, 1), Epoch1970},
        {Make(1900, 1, 1, 18), 2.75},
        {Make(2024, 3, 5, 12), 45356.5},
        {Make(1, 1, 1), -693593.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        double v = -1;
        ASSERT_TRUE(SystemTimeToDateTime(&r.st, &v));
        EXPECT_DOUBLE_EQ(v, r.value);
        SYSTEMTIME back;
        ASSERT_TRUE(DateTimeToSystemTime(r.value, &back));
        EXPECT_TRUE(SameDate(back, r.st));
    }
    SYSTEMTIME out;
    EXPECT_FALSE(DateTimeToSystemTime(-693593.5, &out));
    // The first day after the year 65535, the largest that the 16-bit wYear can hold; half a day
    // earlier still converts.
    EXPECT_FALSE(DateTimeToSystemTime(23242573.0, &out));
    EXPECT_TRUE(DateTimeToSystemTime(23242572.5, &out));
    EXPECT_EQ(out.wYear, 65535);
    EXPECT_FALSE(DateTimeToSystemTime(std::numeric_limits<double>::quiet_NaN(), &out));
    // Last day of a 400-year and of a 4-year cycle.
    double v = 0;
    // Four years have 1461 days, so the last one has offset 1460, and 1460 / 365 is 4. Without a
    // limit that day would fall into the following year.
    const SYSTEMTIME leapEnd = Make(2000, 12, 31);
    SystemTimeToDateTime(&leapEnd, &v);
    ASSERT_TRUE(DateTimeToSystemTime(v, &out));
    EXPECT_TRUE(SameDate(out, leapEnd));
    // One millisecond before midnight, where rounding the fraction up would move the date into
    // 1997.
    const SYSTEMTIME end1996 = Make(1996, 12, 31, 23, 59, 59, 999);
    SystemTimeToDateTime(&end1996, &v);
    ASSERT_TRUE(DateTimeToSystemTime(v, &out));
    EXPECT_EQ(out.wYear, 1996);
    EXPECT_EQ(out.wDay, 31);

    unsigned s = 0;
    unsigned short ms = 0;
    ASSERT_TRUE(SecondsToDateTime(86400 * 2 + 43200, &v));
    EXPECT_DOUBLE_EQ(v, Epoch1970 + 2.5);
    // 1.6 seconds into the second day is 86401.6, which rounds to 86402.
    ASSERT_TRUE(DateTimeToSeconds(Epoch1970 + 1.0 + 1.6 / 86400, &s));
    EXPECT_EQ(s, 86402u) << "rounded to the nearest second";
    ASSERT_TRUE(DateTimeToSeconds(Epoch1970 + 1.25 / 86400, &s, &ms));
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(ms, 250);
    EXPECT_FALSE(DateTimeToSeconds(Epoch1970 - 0.001, &s));
    // 2100-01-01 is day 47482 after 1970 and the limit is its noon, so .6 is too late and .4 still
    // converts.
    EXPECT_FALSE(DateTimeToSeconds(Epoch1970 + 47482.6, &s));
    EXPECT_TRUE(DateTimeToSeconds(Epoch1970 + 47482.4, &s));
}

TEST_F(DateTimeTest, CalendarHelpers)
{
    EXPECT_EQ(MaxDayOfMonth(2, 2000), 29);
    EXPECT_EQ(MaxDayOfMonth(2, 1900), 28);
    EXPECT_EQ(MaxDayOfMonth(2, 2024), 29);
    EXPECT_EQ(MaxDayOfMonth(4, 2023), 30);
    {
        CScriptedResponder responder;
        ScopedResponder scope(responder);
        // An impossible month is reported in a message box and gives 1, so a caller still gets a
        // usable day. The block limits the responder to this check.
        EXPECT_EQ(MaxDayOfMonth(13, 2024), 1);
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].text, QStringLiteral("MaxDayOfMonth: Incorrect number of month 13"));
    }

    // Week 1 starts on January 1, whatever its weekday, and each Monday starts a new one. 2012
    // began on a Sunday, so week 1 had one day, 52 full weeks reached day 365, and day 366 fell
    // into week 54.
    struct WeekRow {
        SYSTEMTIME st;
        int week;
    } weeks[] = {
        {Make(2023, 1, 1), 1},   // a Sunday
        {Make(2023, 1, 2), 2},   // the Monday after it
        {Make(2024, 1, 1), 1},   // a Monday
        {Make(2024, 1, 7), 1},
        {Make(2024, 1, 8), 2},
        {Make(2012, 12, 31), 54},  // leap year ending on a Monday
    };
    for (const WeekRow& r : weeks) {
        SCOPED_TRACE(testing::Message() << r.st.wYear << "-" << r.st.wMonth << "-" << r.st.wDay);
        EXPECT_EQ(WeekOfYear(&r.st), r.week);
    }
    EXPECT_EQ(WeeksInYear(2012), 54);
    EXPECT_EQ(WeeksInYear(2024), 53);
    EXPECT_EQ(DayOfYear(&weeks[5].st), 366);
    EXPECT_EQ(DaysInYear(1900), 365);

    // Just the year matters here, as month and day are replaced by the result.
    SYSTEMTIME st = Make(2023, 6, 1);
    ASSERT_TRUE(DayOfYearToDate(&st, 365));
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 31);
    EXPECT_EQ(st.wDayOfWeek, 0);
    // 2023 has 365 days. The number is refused here, whereas ParseTime clamps it.
    EXPECT_FALSE(DayOfYearToDate(&st, 366));
    EXPECT_FALSE(DayOfYearToDate(&st, 0));

    ASSERT_TRUE(WeekToDate(&st, 2));
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wDayOfWeek, 1);
    // The Monday of this week would be in 2022, so week 1 yields January 1 itself, a Sunday.
    ASSERT_TRUE(WeekToDate(&st, 1));
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 0);
    EXPECT_FALSE(WeekToDate(&st, 54)) << "2023 has 53 weeks";
    EXPECT_FALSE(WeekToDate(&st, 0));

    // Each field is clamped on its own with no carry: minute 70 becomes 59 and adds nothing to the
    // hour, and day 40 becomes the last day of December.
    SYSTEMTIME wild;
    wild.wYear = 0;
    wild.wMonth = 14;
    wild.wDay = 40;
    wild.wHour = 30;
    wild.wMinute = 70;
    wild.wSecond = 61;
    wild.wMilliseconds = 5000;
    NormalizeDate(&wild);
    EXPECT_TRUE(SameDate(wild, Make(1, 12, 31, 23, 59, 59, 999)));
    EXPECT_EQ(wild.wDayOfWeek, 1) << "0001-12-31 was a Monday";
}

TEST_F(DateTimeTest, FormatMasks)
{
    const SYSTEMTIME st = Make(2024, 3, 5, 14, 25, 39, 42);
    ASSERT_EQ(st.wDayOfWeek, 2);
    // Letters without a meaning and punctuation are copied, and a backslash copies the next
    // character as it is. For March 5, 2024, D is 31 + 29 + 5 = 065 and W is 10, as day 65 is the
    // second day of the tenth week.
    struct Row {
        const char* mask;
        const char* text;
    } rows[] = {
        {"d.m.Y(w) H:M:S,s: ", "05.03.2024(TU) 14:25:39,042: "},
        {"d.m.Y H:M:S:  ", "05.03.2024 14:25:39:  "},
        {"[m/d/y H:M:S]", "[03/05/24 14:25:39]"},
        {"D W", "065 10"},
        {"\\Y\\\\Y", "Y\\2024"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mask);
        EXPECT_EQ(FormatTime(&st, QString::fromLatin1(r.mask)), QString::fromLatin1(r.text));
    }
    ResetLibraryTexts();
    EXPECT_EQ(FormatTime(&st, QStringLiteral("w")), QStringLiteral("ВТ")) << "built-in texts are Russian";
    SetLibraryTextsEnglish();

    EXPECT_EQ(FormatSeconds(0, QStringLiteral("Y-m-d H")), QStringLiteral("1970-01-01 00"));
    // A value that cannot be converted gives an empty text, not an error value.
    EXPECT_TRUE(FormatSeconds(MaxConvertibleSeconds + 1, QStringLiteral("Y")).isEmpty());
    EXPECT_EQ(FormatTDateTime(2.75, QStringLiteral("d.m.Y H")), QStringLiteral("01.01.1900 18"));
    EXPECT_TRUE(FormatTDateTime(1e9, QStringLiteral("Y")).isEmpty());
}

TEST_F(DateTimeTest, ParseMasks)
{
    // start supplies the fields the mask does not mention, so \"d\" alone keeps month and year.
    // Numbers are clamped, not refused: \"ab\" reads as 0 and becomes day 1, and week 60 becomes
    // week 53 of 2023, which starts on December 25.
    struct Row {
        const char* name;
        SYSTEMTIME start;
        const char* mask;
        const char* text;
        SYSTEMTIME expected;
    } rows[] = {
        {"full", Make(2000, 1, 1), "d.m.Y H:M:S,s", "05.03.2024 14:25:39,042", Make(2024, 3, 5, 14, 25, 39, 42)},
        {"two-digit year", Make(2000, 1, 1), "[m/d/y H:M:S]", "[12/31/99 23:59:58]", Make(2099, 12, 31, 23, 59, 58)},
        {"escaped letter skips one character", Make(2024, 5, 7), "\\dd", "x09", Make(2024, 5, 9)},
        {"weekday name is skipped", Make(2024, 5, 7), "w d", "TU 11", Make(2024, 5, 11)},
        {"day of year in a common year", Make(2023, 5, 7), "D", "366", Make(2023, 12, 31)},
        {"day of year in a leap year", Make(2024, 5, 7), "D", "060", Make(2024, 2, 29)},
        {"week starts on its Monday", Make(2024, 5, 7), "W", "02", Make(2024, 1, 8)},
        {"week clamped to the year", Make(2023, 5, 7), "W", "60", Make(2023, 12, 25)},
        {"not a number reads 0, clamped", Make(2024, 5, 7), "d.m", "ab.13", Make(2024, 12, 1)},
        {"missing text", Make(2024, 5, 7, 10), "H:M", "", Make(2024, 5, 7, 0, 0)},
        {"day clamped to the month", Make(2023, 2, 7), "d", "31", Make(2023, 2, 28)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // ParseTime works in place, so each row needs its own copy.
        SYSTEMTIME st = r.start;
        EXPECT_TRUE(ParseTime(&st, QString::fromLatin1(r.mask), QString::fromLatin1(r.text)));
        EXPECT_TRUE(SameDate(st, r.expected)) << FormatTime(&st, QStringLiteral("Y-m-d H:M:S.s")).toStdString();
    }

    unsigned s = 0;
    ASSERT_TRUE(ParseSeconds(&s, QStringLiteral("H:M:S"), QStringLiteral("01:00:05")));
    EXPECT_EQ(s, 3605u) << "the date of the given seconds stays";
    s = 0;
    // 7.600 seconds round to 8, as the result has no place for milliseconds.
    ASSERT_TRUE(ParseSeconds(&s, QStringLiteral("S,s"), QStringLiteral("07,600")));
    EXPECT_EQ(s, 8u) << "milliseconds round into the seconds";
    s = 0;
    EXPECT_FALSE(ParseSeconds(&s, QStringLiteral("Y"), QStringLiteral("2100")));
    s = 0xFFFFFFFFu;  // cannot be converted: every field starts at 0
    EXPECT_FALSE(ParseSeconds(&s, QStringLiteral("H"), QStringLiteral("05"))) << "year 0 becomes 1";
    s = 0xFFFFFFFFu;
    // The mask sets the year; month and day start at 0 and are raised to 1, which gives 1970-01-01
    // and therefore 0 seconds.
    ASSERT_TRUE(ParseSeconds(&s, QStringLiteral("Y"), QStringLiteral("1970")));
    EXPECT_EQ(s, 0u);
}

namespace {
// Stands in for an edit control by storing the caret and the selection length. The -1 shows that
// SetSelLength was not called.
struct FakeEdit : CTimeEditControl {
    int SelStart() const override { return selStart; }
    void SetSelStart(int p) override { selStart = p; }
    void SetSelLength(int l) override { selLength = l; }
    int selStart = 0;
    int selLength = -1;
};
} // namespace

TEST_F(DateTimeTest, TimeKeyFilter)
{
    // A keyAfter of 0 means the key was swallowed. An accepted digit leaves a selection of 1 at
    // the caret, so typing replaces the old character. Just the first digit of a field is limited,
    // so 39 can be typed as a day. A caret outside a field first moves on to the next one.
    struct Row {
        const char* name;
        const char* mask;
        int caret;
        char key;
        char keyAfter;
        int caretAfter;
        int selLength;
    } rows[] = {
        {"caret before the dot moves to the month", "d.m.Y", 2, '1', '1', 3, 1},
        {"first day digit below 4", "d.m.Y", 0, '4', 0, 0, -1},
        {"first day digit 3", "d.m.Y", 0, '3', '3', 0, 1},
        {"second day digit is free", "d.m.Y", 1, '9', '9', 1, 1},
        {"first month digit below 2", "d.m.Y", 3, '2', 0, 3, -1},
        {"year takes any digit", "d.m.Y", 6, '9', '9', 6, 1},
        {"hour below 3", "H:M:S", 0, '3', 0, 0, -1},
        {"minute below 6", "H:M:S", 3, '6', 0, 3, -1},
        {"weekday is no field", "w d", 0, '1', '1', 3, 1},
        {"escaped letter is no field", "\\d d", 0, '5', 0, 2, -1},
        {"past the last field", "d.m", 5, '1', 0, 5, -1},
        {"not a digit", "d.m", 0, 'x', 0, 0, 0},
        {"milliseconds take any digit", "S,s", 3, '9', '9', 3, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeEdit edit;
        edit.selStart = r.caret;
        // The filter changes the key through the pointer, so it gets a copy.
        char key = r.key;
        time_OnKeyPress(&key, QString::fromLatin1(r.mask), &edit);
        EXPECT_EQ(key, r.keyAfter);
        EXPECT_EQ(edit.selStart, r.caretAfter);
        EXPECT_EQ(edit.selLength, r.selLength);
    }
    char key = '1';
    // With no control to ask for a caret, the key is swallowed.
    time_OnKeyPress(&key, QStringLiteral("d"), nullptr);
    EXPECT_EQ(key, 0);
}

TEST_F(DateTimeTest, NowComesFromTheClock)
{
    VirtualClock clock(1000, QDateTime(QDate(2024, 3, 5), QTime(14, 25, 39, 42), QTimeZone::utc()));
    ScopedClock scope(clock);
    unsigned short ms = 0;
    EXPECT_EQ(NowSecondsUtc(&ms), 1709648739u);
    EXPECT_EQ(ms, 42);
    // 42 + 458 makes exactly 500 ms, the smallest fraction that rounds up to the next second.
    clock.advance(458);
    EXPECT_EQ(NowSecondsUtc(), 1709648740u) << "500 ms round up";
    const SYSTEMTIME utc = NowUtcSystemTime();
    EXPECT_EQ(utc.wHour, 14);

    VirtualClock old(1000, QDateTime(QDate(1960, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // Nested over the first clock and destroyed before it, so the two scopes end in reverse order.
    ScopedClock oldScope(old);
    EXPECT_EQ(NowSecondsUtc(), 0u) << "unconvertible clock reading";
    // Day numbers may lie before 1970, so the same clock reading that gives 0 seconds still gives
    // a proper date here.
    EXPECT_DOUBLE_EQ(NowDateTime(), 21916.0);
}
