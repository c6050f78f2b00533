/*
 * Checks text splitting and replacing, escapes, heap strings, number parsing and printing,
 * hexadecimal and SQL quoting. Where there are many cases they sit in tables of input, options and
 * expected result, with SCOPED_TRACE naming the failing row. Several functions change their
 * argument in place, as CutToken and SetHeapString do, so those checks follow one variable from
 * call to call. Many failing calls still have a defined result, such as the part read so far, a
 * default or a clamped limit, and the tests pin that down too.
 */
#include "library/Conversions.h"
#include "library/MessagesSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace kestrin;

TEST(Conversions, TokensFieldsAndSubstrings)
{
    QString line = QStringLiteral("a;b;c");
    // The token and its separator are removed from line. When no separator is found, the whole
    // text is the token and line ends up empty.
    EXPECT_EQ(CutToken(line, QStringLiteral(";"), false), QStringLiteral("a"));
    EXPECT_EQ(line, QStringLiteral("b;c"));
    line = QStringLiteral("abc");
    EXPECT_EQ(CutToken(line, QStringLiteral(";"), false), QStringLiteral("abc"));
    EXPECT_TRUE(line.isEmpty());
    line = QStringLiteral(" \tkey\x01 = value ");
    // The flag trims the token, control characters such as \x01 included.
    EXPECT_EQ(CutToken(line, QStringLiteral("="), true), QStringLiteral("key"));
    EXPECT_EQ(line, QStringLiteral(" value ")) << "the rest stays untrimmed";
    line = QStringLiteral("x");
    EXPECT_EQ(CutToken(line, QString(), false), QStringLiteral("x")) << "an empty separator never matches";

    const QString fields = QStringLiteral("a,,b");
    // Field 1 is empty and field 3 does not exist, yet both give an empty text, so a caller cannot
    // tell them apart.
    const char* expected[] = {"a", "", "b", ""};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetField(fields, i, QStringLiteral(",")), QString::fromLatin1(expected[i]));
    }
    EXPECT_EQ(GetField(QStringLiteral("a::b::c"), 2, QStringLiteral("::")), QStringLiteral("c"));
    // With an empty separator the whole text is field 0 and there are no further fields.
    EXPECT_EQ(GetField(fields, 0, QString()), fields);
    EXPECT_TRUE(GetField(fields, 1, QString()).isEmpty());
    EXPECT_TRUE(GetField(fields, -1, QStringLiteral(",")).isEmpty());

    // The last argument skips past each match. Without it \"aa\" is found in \"aaa\" at 0 and 1,
    // with it just at 0.
    EXPECT_EQ(CountSubstrings("aaa", "aa", false), 2);
    EXPECT_EQ(CountSubstrings("aaa", "aa", true), 1);
    EXPECT_EQ(CountSubstrings(QStringLiteral("aaa"), QStringLiteral("aa"), false), 2);
    EXPECT_EQ(CountSubstrings(QStringLiteral("aaa"), QStringLiteral("aa"), true), 1);
    EXPECT_EQ(CountSubstrings(nullptr, "a", false), 0);
    // An empty or null pattern gives -1, which differs from the 0 for a null text.
    EXPECT_EQ(CountSubstrings("a", "", false), -1);
    EXPECT_EQ(CountSubstrings("a", nullptr, false), -1);
    EXPECT_EQ(CountSubstrings("Aa", "a", false), 1) << "case-sensitive";

    EXPECT_EQ(FindSubstring("hello", "ll"), 2);
    EXPECT_EQ(FindSubstring("hello", "L"), -1);
    // An empty pattern counts as not found, unlike with strstr, which matches it at the start.
    EXPECT_EQ(FindSubstring("hello", ""), -1);
    EXPECT_EQ(FindSubstring(nullptr, "a"), -1);
    EXPECT_EQ(FindSubstring(QStringLiteral("hello"), QStringLiteral("o")), 4);

    // An array and not a literal, because the characters are replaced in place; the return value
    // is the number replaced.
    char text[] = "a.b.c";
    EXPECT_EQ(ReplaceChar(text, '.', '/'), 2);
    EXPECT_STREQ(text, "a/b/c");
    QString q = QStringLiteral("a\\b\\c");
    EXPECT_EQ(ReplaceChar(q, QLatin1Char('\\'), QLatin1Char('/')), 2);
    EXPECT_EQ(q, QStringLiteral("a/b/c"));

    EXPECT_TRUE(IsSpaceChar('\r'));
    // Differs from isspace, which accepts the vertical tab.
    EXPECT_FALSE(IsSpaceChar('\v'));
    EXPECT_TRUE(IsNumberChar(','));
    EXPECT_FALSE(IsNumberChar('-'));
}

TEST(Conversions, UnescapeText)
{
    // \_ becomes a blank and \{ \} become angle brackets. An unknown escape and a lone backslash
    // at the end are kept as they are.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a\\_b", "a b"},     {"\\t\\n\\r", "\t\n\r"}, {"\\b\\a\\f\\v", "\b\a\f\v"},
        {"\\{tag\\}", "<tag>"}, {"c:\\\\x", "c:\\x"},  {"\\x", "\\x"},
        {"end\\", "end\\"},   {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(UnescapeText(r.in), QString::fromLatin1(r.out));
    }
}

TEST(Conversions, SetHeapString)
{
    char* slot = nullptr;
    SetHeapString(&slot, "abc");
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "abc");
    // The pointer is remembered because only its value can show that an equal text caused no new
    // copy.
    char* before = slot;
    SetHeapString(&slot, "abc");
    EXPECT_EQ(slot, before) << "an equal text keeps its copy";
    // An empty text frees the copy and stores null, so empty and unset are the same state.
    SetHeapString(&slot, "");
    EXPECT_EQ(slot, nullptr);
    SetHeapString(&slot, nullptr);
    EXPECT_EQ(slot, nullptr);
    // With no slot to write to, the call has to return without doing anything.
    SetHeapString(nullptr, "x");
    SetHeapString(&slot, "z");
    FreeHeapString(&slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(Conversions, ParseFloat)
{
    // ok means the text was accepted as a whole; otherwise value and length describe the part read
    // before the stop, so \"1.5.2\" gives 1.5 and 3. Leading and trailing blanks count in length.
    // \"1e\" passes as 1 with both characters used, and a lone \"-\" passes as 0 with length 0.
    struct Row {
        const char* text;
        unsigned flags;
        bool ok;
        double value;
        int length;
    } rows[] = {
        {"1,5", 0, true, 1.5, 3},
        {"1.5", 0, true, 1.5, 3},
        {"1,5", PARSE_NO_COMMA, false, 1.0, 1},
        {"1.5", PARSE_NO_POINT, false, 1.0, 1},
        {"1.5.2", 0, false, 1.5, 3},
        {"1 2", 0, false, 1.0, 1},
        {"0E5", 0, false, 0.0, 1},
        {"1e", 0, true, 1.0, 2},
        {"1e-3", 0, true, 0.001, 4},
        {"2.5E+2", 0, true, 250.0, 6},
        {"1e5", PARSE_NO_EXPONENT, false, 1.0, 1},
        {"  -2", 0, true, -2.0, 4},
        {"- 5", 0, true, -5.0, 3},
        {"+7 ", 0, true, 7.0, 3},
        {"3-", 0, false, 3.0, 1},
        {"1e2e3", 0, false, 100.0, 3},
        {"12abc", 0, false, 12.0, 2},
        {"0", 0, true, 0.0, 1},
        {"-", 0, true, 0.0, 0},
        {"abc", 0, false, 0.0, 0},
        {"0.000", 0, true, 0.0, 5},
        {"1e99999", 0, false, 0.0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // No row expects -99 or -1, so an output left unwritten fails the check.
        double v = -99;
        int length = -1;
        EXPECT_EQ(ParseFloat(r.text, &v, r.flags, &length), r.ok);
        EXPECT_DOUBLE_EQ(v, r.value);
        EXPECT_EQ(length, r.length);
    }
    // Starts at 1 to show that a null text still sets the result to 0.
    double v = 1;
    EXPECT_FALSE(ParseFloat(static_cast<const char*>(nullptr), &v));
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(ParseFloat(QStringLiteral("3,25"), &v));
    EXPECT_DOUBLE_EQ(v, 3.25);
    EXPECT_FALSE(ParseFloat(QStringLiteral("3\u00e9"), &v));
    EXPECT_DOUBLE_EQ(TextToDouble(QStringLiteral("0.5")), 0.5);
    // Unlike ParseFloat, this gives 0 and not the 0.5 that could be read before the stray letter.
    EXPECT_EQ(TextToDouble(QStringLiteral("0.5x")), 0.0);
}

TEST(Conversions, DoubleToText)
{
    // Printed with a decimal comma and dots between thousands. 0.001 is written out but 1e-4 takes
    // an exponent; at the large end 12345678901234.5 is still written out and -2.5e15 is not.
    // 1e-301 collapses to 0.
    struct Row {
        double value;
        const char* text;
    } rows[] = {
        {1234567.5, "1.234.567,5"},
        {0.9999999999999999, "1"},
        {1e20, "1E20"},
        {0, "0"},
        {1e-301, "0"},
        {-0.25, "-0,25"},
        {100, "100"},
        {999, "999"},
        {1000, "1.000"},
        {0.1, "0,1"},
        {0.001, "0,001"},
        {1e-4, "1E-4"},
        {-2.5e15, "-2,5E15"},
        {12345678901234.5, "12.345.678.901.234,5"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(DoubleToText(r.value, ",", "."), QString::fromLatin1(r.text));
    }
    EXPECT_EQ(DoubleToText(1234.5, ".", ""), QStringLiteral("1234.5"));
    // Infinity and NaN have no text form here and give an empty string.
    EXPECT_TRUE(DoubleToText(std::numeric_limits<double>::infinity(), ".", "").isEmpty());
    EXPECT_TRUE(DoubleToText(std::nan(""), ".", "").isEmpty());
    EXPECT_FALSE(DoubleToText(0.5).isEmpty()) << "separators from the locale";
}

TEST(Conversions, Int64Texts)
{
    // A matching prefix switches to hexadecimal even if hex is false, in either letter case and
    // after a minus sign. Positive input may use the full 64 unsigned bits, so
    // 18446744073709551615 is stored as -1, while negative input stops at the signed minimum.
    struct Row {
        const char* text;
        bool hex;
        const char* prefix;
        bool ok;
        int64_t value;
    } rows[] = {
        {"0x1F", false, "0x", true, 31},
        {"0X1F", false, "0x", true, 31},
        {"1F", true, nullptr, true, 31},
        {"1F", false, nullptr, false, 0},
        {"-0x10", false, "0x", true, -16},
        {"$ff", false, "$", true, 255},
        {"-9223372036854775808", false, nullptr, true, std::numeric_limits<int64_t>::min()},
        {"-9223372036854775809", false, nullptr, false, 0},
        {"18446744073709551615", false, nullptr, true, -1},
        {"18446744073709551616", false, nullptr, false, 0},
        {"FFFFFFFFFFFFFFFF", true, nullptr, true, -1},
        {"10000000000000000", true, nullptr, false, 0},
        {"-", false, nullptr, false, 0},
        {"", false, nullptr, false, 0},
        {"0x", false, "0x", false, 0},
        {"12 ", false, nullptr, false, 0},
        {"+5", false, nullptr, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        int64_t v = 0;
        EXPECT_EQ(ParseInt64(&v, r.text, r.hex, r.prefix), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
        // A null output still checks the text and must give the same verdict.
        EXPECT_EQ(ParseInt64(nullptr, r.text, r.hex, r.prefix), r.ok);
        // 77 is the fallback for text that cannot be read; no row has it as a real value.
        EXPECT_EQ(TextToInt64(QString::fromLatin1(r.text), 77, r.hex, r.prefix), r.ok ? r.value : 77);
    }
    EXPECT_FALSE(ParseInt64(nullptr, static_cast<const char*>(nullptr)));

    EXPECT_EQ(UInt64ToText(uint64_t(1) << 32, true, "0x"), QStringLiteral("0x100000000"));
    EXPECT_EQ(UInt64ToText(255, true, nullptr), QStringLiteral("FF"));
    EXPECT_EQ(UInt64ToText(18446744073709551615ull, false, nullptr), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(UInt64ToText(1000000000, false, nullptr), QStringLiteral("1000000000"));
    EXPECT_EQ(Int64ToText(-255, true, "$"), QStringLiteral("-$FF"));
    // The magnitude of the minimum does not fit in int64_t, so plain negation would overflow.
    EXPECT_EQ(Int64ToText(std::numeric_limits<int64_t>::min()), QStringLiteral("-9223372036854775808"));

    // Values outside the range stop at the nearest limit, fractions are cut toward zero, and NaN
    // gives the signed minimum.
    EXPECT_EQ(FloatToInt64(1e30L), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(FloatToInt64(-1e30L), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(FloatToInt64(-2.7L), -2);
    EXPECT_EQ(FloatToInt64(std::nanl("")), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(FloatToUInt64(-1.0L), 0u);
    EXPECT_EQ(FloatToUInt64(2.9L), 2u);
    EXPECT_EQ(FloatToUInt64(1e30L), std::numeric_limits<uint64_t>::max());
}

TEST(Conversions, Hexadecimal)
{
    EXPECT_EQ(HexDigit(0), '0');
    EXPECT_EQ(HexDigit(15), 'F');
    // Outside 0 to 15 the result is the zero byte, not the character '0'.
    EXPECT_EQ(HexDigit(16), 0);
    EXPECT_EQ(HexDigit(-1), 0);
    unsigned char b = 0;
    EXPECT_TRUE(HexPairToByte(&b, 'a', 'B'));
    EXPECT_EQ(b, 0xAB);
    EXPECT_FALSE(HexPairToByte(&b, 'g', '0'));
    EXPECT_TRUE(HexPairToByte(nullptr, '0', '0'));

    const unsigned char bytes[] = {1, 171, 255};
    char out[16];
    // The return value leaves out the terminator: two bytes of two digits and one separator make
    // 5.
    EXPECT_EQ(BytesToHex(out, sizeof out, bytes, 2, " "), 5);
    EXPECT_STREQ(out, "01 AB");
    // Three bytes give 6 digits and two separators of two characters each, 10 in all.
    EXPECT_EQ(BytesToHex(nullptr, 0, bytes, 3, ", "), 10) << "a null out counts";
    memset(out, 'x', sizeof out);
    EXPECT_EQ(BytesToHex(out, 4, bytes, 3, " "), 4) << "stops at the size";
    EXPECT_EQ(std::string(out, 5), "01 Ax");
    // The x filling shows how far the function writes. A size of 5 holds \"01 AB\" exactly, so the
    // text stays without a terminator.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(BytesToHex(out, 5, bytes, 2, " "), 5) << "no room for the terminator";
    EXPECT_EQ(out[5], 'x');
    EXPECT_EQ(BytesToHex(out, sizeof out, bytes, 0, " "), 0);
    EXPECT_STREQ(out, "");

    unsigned char read[4] = {};
    // A length of -1 reads up to the terminator. The return value counts the bytes converted, and
    // the next call stops at its capacity of 2.
    EXPECT_EQ(HexToBytes(read, 4, "01 AB ff", -1, " "), 3);
    EXPECT_EQ(read[2], 0xFF);
    EXPECT_EQ(HexToBytes(read, 2, "01 AB ff", -1, " "), 2);
    EXPECT_EQ(HexToBytes(read, 4, "01AB", 4, nullptr), 2);
    EXPECT_EQ(HexToBytes(read, 4, "01 AB ", 6, " "), 2) << "a separator needs text after it";
    // The dash is not the separator given, so reading ends after the first byte; half a pair, as
    // below, yields nothing.
    EXPECT_EQ(HexToBytes(read, 4, "01-AB", 5, " "), 1);
    EXPECT_EQ(HexToBytes(read, 4, "0", 1, nullptr), 0);
    EXPECT_EQ(HexToBytes(read, 4, "zz", 2, nullptr), 0);
    EXPECT_EQ(HexToBytes(nullptr, 4, "0102", 4, nullptr), 2);
    EXPECT_EQ(HexToBytes(read, 0, "0102", 4, nullptr), 0);

    EXPECT_EQ(TextToHex(QStringLiteral("AZ"), " "), QStringLiteral("41 5A"));
    EXPECT_EQ(TextToHex(QStringLiteral("Я"), nullptr), QStringLiteral("DF")) << "Windows-1251 bytes";
    EXPECT_TRUE(TextToHex(QString(), " ").isEmpty());
}

TEST(Conversions, QuoteSqlText)
{
    // A null text becomes the keyword NULL without quotes, while other texts are quoted, with
    // quotes and backslashes doubled.
    EXPECT_EQ(QuoteSqlText(QString()), QStringLiteral("NULL"));
    EXPECT_EQ(QuoteSqlText(QStringLiteral("O'Neil")), QStringLiteral("'O''Neil'"));
    EXPECT_EQ(QuoteSqlText(QStringLiteral("end'")), QStringLiteral("'end'''"));
    EXPECT_EQ(QuoteSqlText(QStringLiteral("a\\b")), QStringLiteral("'a\\\\b'"));
}
