/*
 * Table-driven checks turn number patterns and date and time patterns into text, and each table
 * row pairs a pattern with its exact expected result. Numbers arrive as a sign and a magnitude,
 * while date patterns are only translated into Qt's letters and no date is formatted. The rows
 * share no state, and the scoped trace names the pattern that failed.
 */
#include "parameters/ValueFormat.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// The sign travels apart from the magnitude, so the table reaches both the largest uint64_t and
// -2^63.
struct PatternCase {
    const char* format;
    bool negative;
    uint64_t magnitude;
    const char* expected;
};

TEST(ValueFormatTest, NumberPatterns)
{
    // The exponent rows pin rounding: 12345 is 1.2345E4 and gives 1.23, 12355 gives 1.24, and
    // 99999 rounds up to 10.0, which must become 1.0 with the exponent raised to 5. An empty
    // section falls back to the first one, so "0;;" prints 0 as "0".
    const PatternCase cases[] = {
        {"", false, 1234, "1234"},
        {"", true, 5, "-5"},
        {"#,##0", false, 1234567, "1,234,567"},
        {"#,##0", false, 12, "12"},
        {"0000", false, 42, "0042"},
        {"#", false, 0, ""},
        {"0", false, 0, "0"},
        {"0.00", false, 5, "5.00"},
        {"#.##", false, 5, "5"},
        {".00", false, 7, "7.00"},
        {"0", true, 5, "-5"},
        {"#,##0;(#,##0)", true, 1234, "(1,234)"},
        {"#,##0;;'none'", true, 3, "-3"},
        {"0;-0;'zero'", false, 0, "zero"},
        {"0;;", false, 0, "0"},
        {"0.00E+00", false, 12345, "1.23E+04"},
        {"0.00E+00", false, 12355, "1.24E+04"},
        {"0.0E+0", false, 99999, "1.0E+5"},
        {"0E-00", false, 5, "5E00"},
        {"0.##e+0", false, 1200, "1.2e+3"},
        {"0.00E+00", false, 0, "0.00E+00"},
        {"'#'0", false, 7, "#7"},
        {"\"No. \"0", false, 7, "No. 7"},
        {"00-00", false, 1234, "12-34"},
        {"# ##0", false, 1234567, "1234 567"},
        {"0 km", false, 15, "15 km"},
        {"#,##0", false, std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615"},
        {"0", true, uint64_t(1) << 63, "-9223372036854775808"},
        // Above 2^53 a double would lose the last digit.
        {"0", false, (uint64_t(1) << 53) + 1, "9007199254740993"},
        {"'text only'", false, 5, "text only"},
    };
    // Explicit separators match the '.' and ',' in the expected strings.
    const QChar dot = QLatin1Char('.');
    const QChar comma = QLatin1Char(',');
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatIntegerPattern(QString::fromUtf8(c.format), c.negative, c.magnitude, &dot, &comma).toStdString(),
                  c.expected);
    }
    // The smallest int64_t has no positive counterpart, so plain negation would overflow.
    EXPECT_EQ(FormatIntegerPattern(QStringLiteral("0"), std::numeric_limits<int64_t>::min()),
              QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(FormatUnsignedPattern(QString(), std::numeric_limits<uint64_t>::max()),
              QStringLiteral("18446744073709551615"));
}

TEST(ValueFormatTest, DateTimeLettersBecomeQtFormats)
{
    struct Case {
        const char* format;
        bool time;
        const char* expected;
    };
    // The letter m depends on its neighbours: dd/mm/yyyy gives the month MM, hh:mm gives minutes
    // mm. The time flag picks the default for an empty pattern.
    const Case cases[] = {
        {"", false, "dd.MM.yyyy"},
        {"", true, "HH:mm:ss"},
        {"dd/mm/yyyy hh:nn", false, "dd.MM.yyyy HH:mm"},
        {"hh:mm:ss", true, "HH:mm:ss"},
        {"d mmmm yy", false, "d MMMM yy"},
        {"ddd, d mmm", false, "ddd, d MMM"},
        {"h:nn am/pm", true, "h:mm AP"},
        {"'Date:' dd", false, "'Date:' dd"},
        {"ddddd", false, "dd.MM.yyyy"},
        {"c", false, "dd.MM.yyyy HH:mm:ss"},
        // A run of c is one date and time, as in the tree's captions.
        {"cc", false, "dd.MM.yyyy HH:mm:ss"},
        {"hh:mm t", true, "HH:mm HH:mm"},
        {"tt.zzz", true, "HH:mm:ss.zzz"},
        {"yyyy 'year'", false, "yyyy 'year'"},
        {"dd \"o'clock\"", false, "dd 'o''clock'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(QtDateTimeFormat(QString::fromUtf8(c.format), c.time).toStdString(), c.expected);
    }
}

} // namespace
