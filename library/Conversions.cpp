#include "library/Conversions.h"

#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "platform/TextCodec.h"

#include <QLocale>

#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>
#include <vector>

namespace kestrin {

namespace {

bool IsTrimmed(QChar c)
{
    return c.unicode() <= ' ';
}

QString TrimControls(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && IsTrimmed(text[b]))
        ++b;
    while (e > b && IsTrimmed(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

int CountIn(QStringView text, QStringView part, bool nonOverlapping)
{
    int found = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(part, from);
        if (at < 0)
            return found;
        ++found;
        from = at + (nonOverlapping ? part.size() : 1);
    }
}

constexpr int64_t kPow10[] = {1LL,
                              10LL,
                              100LL,
                              1000LL,
                              10000LL,
                              100000LL,
                              1000000LL,
                              10000000LL,
                              100000000LL,
                              1000000000LL,
                              10000000000LL,
                              100000000000LL,
                              1000000000000LL,
                              10000000000000LL,
                              100000000000000LL,
                              1000000000000000LL,
                              10000000000000000LL,
                              100000000000000000LL};

QString LocaleSeparator(bool decimal)
{
    const QLocale locale = QLocale::system();
    const QString s = decimal ? locale.decimalPoint() : locale.groupSeparator();
    if (s.isEmpty())
        return decimal ? QStringLiteral(".") : QString();
    return s.left(1);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString CutToken(QString& line, const QString& separator, bool trim)
{
    const qsizetype at = separator.isEmpty() ? -1 : line.indexOf(separator);
    QString part;
    if (at < 0) {
        part = line;
        line.clear();
    } else {
        part = line.left(at);
        line = line.mid(at + separator.size());
    }
    return trim ? TrimControls(part) : part;
}

QString GetField(const QString& text, int n, const QString& delimiter)
{
    if (n < 0)
        return {};
    if (delimiter.isEmpty())
        return n == 0 ? text : QString();
    qsizetype start = 0;
    for (int field = 0; field < n; ++field) {
        const qsizetype at = text.indexOf(delimiter, start);
        if (at < 0)
            return {};
        start = at + delimiter.size();
    }
    const qsizetype end = text.indexOf(delimiter, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

int CountSubstrings(const QString& text, const QString& part, bool nonOverlapping)
{
    if (part.isEmpty())
        return -1;
    return CountIn(text, part, nonOverlapping);
}

int CountSubstrings(const char* text, const char* part, bool nonOverlapping)
{
    if (!text)
        return 0;
    if (!part || !*part)
        return -1;
    int found = 0;
    const size_t step = nonOverlapping ? strlen(part) : 1;
    for (const char* at = strstr(text, part); at; at = strstr(at + step, part))
        ++found;
    return found;
}

int FindSubstring(const QString& text, const QString& part)
{
    if (part.isEmpty())
        return -1;
    return int(text.indexOf(part));
}

int FindSubstring(const char* text, const char* part)
{
    if (!text || !part || !*part)
        return -1;
    const char* at = strstr(text, part);
    return at ? int(at - text) : -1;
}

int ReplaceChar(char* text, char from, char to)
{
    if (!text)
        return 0;
    int n = 0;
    for (; *text; ++text)
        if (*text == from) {
            *text = to;
            ++n;
        }
    return n;
}

int ReplaceChar(QString& text, QChar from, QChar to)
{
    int n = 0;
    for (QChar& c : text)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

bool IsSpaceChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsSpaceChar(QChar c)
{
    return c.unicode() < 128 && IsSpaceChar(char(c.unicode()));
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == ',';
}

bool IsNumberChar(QChar c)
{
    return c.unicode() < 128 && IsNumberChar(char(c.unicode()));
}

QString UnescapeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (i + 1 >= text.size()) {
            out += c;
            break;
        }
        const QChar n = text[++i];
        switch (n.unicode()) {
        case '_': out += QLatin1Char(' '); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'b': out += QLatin1Char('\b'); break;
        case 'a': out += QLatin1Char('\a'); break;
        case 'f': out += QLatin1Char('\f'); break;
        case 'v': out += QLatin1Char('\v'); break;
        case '{': out += QLatin1Char('<'); break;
        case '}': out += QLatin1Char('>'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            out += c;
            out += n;
            break;
        }
    }
    return out;
}

QString UnescapeText(const char* text)
{
    return UnescapeText(text ? QString::fromUtf8(text) : QString());
}

void SetHeapString(char** slot, const char* text)
{
    if (!slot)
        return;
    const char* present = *slot ? *slot : "";
    const char* wanted = text ? text : "";
    if (*slot && strcmp(present, wanted) == 0)
        return;
    if (!*slot && !*wanted)
        return;
    delete[] *slot;
    *slot = nullptr;
    if (*wanted) {
        const size_t n = strlen(wanted) + 1;
        *slot = new char[n];
        memcpy(*slot, wanted, n);
    }
}

void FreeHeapString(char** slot)
{
    if (slot) {
        delete[] *slot;
        *slot = nullptr;
    }
}

bool ParseFloat(const char* text, double* value, unsigned flags, int* length)
{
    double dummy = 0;
    if (!value)
        value = &dummy;
    if (!text) {
        *value = 0;
        if (length)
            *length = 0;
        return false;
    }
    int i = 0;
    while (IsSpaceChar(text[i]))
        ++i;
    const int start = i;
    bool valid = true, negative = false, separator = false, exponentMark = false, negativeExponent = false;
    bool nonZero = false, afterMark = false;
    char last = 0;
    long double mantissa = 0;
    int fraction = 0;
    int64_t exponent = 0;
    while (text[i]) {
        const char c = text[i];
        if (c == '.' || c == ',') {
            if ((c == ',' && (flags & PARSE_NO_COMMA)) || (c == '.' && (flags & PARSE_NO_POINT)) || separator
                || exponentMark) {
                valid = false;
                break;
            }
            separator = true;
        } else if (c == '+' || c == '-') {
            if (i == start) {
                negative = c == '-';
            } else if (afterMark) {
                negativeExponent = c == '-';
            } else {
                valid = false;
                break;
            }
        } else if (c == 'E' || c == 'e') {
            if ((flags & PARSE_NO_EXPONENT) || exponentMark || !nonZero) {
                valid = false;
                break;
            }
            exponentMark = true;
        } else if (IsSpaceChar(c)) {
            int j = i;
            while (IsSpaceChar(text[j]))
                ++j;
            if (IsNumberChar(text[i - 1]) && IsNumberChar(text[j])) {
                valid = false;
                break;
            }
            i = j;
            continue;
        } else if (c >= '0' && c <= '9') {
            const int digit = c - '0';
            if (!exponentMark) {
                mantissa = mantissa * 10 + digit;
                if (separator)
                    ++fraction;
                if (digit)
                    nonZero = true;
            } else if (exponent < 100000) {
                exponent = exponent * 10 + digit;
            }
        } else {
            valid = false;
            break;
        }
        afterMark = c == 'E' || c == 'e';
        last = c;
        ++i;
    }
    int readLength = (!nonZero && last != '0') ? 0 : i;
    long double result = mantissa;
    if (separator || exponentMark) {
        const int64_t scale = (negativeExponent ? -exponent : exponent) - fraction;
        if (scale >= 0)
            result = mantissa * std::pow(10.0L, (long double)scale);
        else
            result = mantissa / std::pow(10.0L, (long double)-scale);
    }
    double out = double(result);
    if (!std::isfinite(out)) {
        *value = 0;
        if (length)
            *length = 0;
        return false;
    }
    *value = negative ? -out : out;
    if (length)
        *length = readLength;
    return valid;
}

bool ParseFloat(const QString& text, double* value, unsigned flags, int* length)
{
    // Anything beyond Latin-1 is invalid in a number; '?' keeps it so.
    return ParseFloat(text.toLatin1().constData(), value, flags, length);
}

double TextToDouble(const QString& text)
{
    double value = 0;
    return ParseFloat(text, &value) ? value : 0;
}

QString DoubleToText(double value, const char* decimalSeparator, const char* groupSeparator)
{
    if (!std::isfinite(value))
        return {};
    const QString decimal = decimalSeparator ? QString::fromLatin1(decimalSeparator) : LocaleSeparator(true);
    const QString group = groupSeparator ? QString::fromLatin1(groupSeparator) : LocaleSeparator(false);
    const bool negative = value < 0;
    double magnitude = std::fabs(value);
    if (magnitude < 1e-300)
        return QStringLiteral("0");

    int binaryExponent = 0;
    const double m = std::frexp(magnitude, &binaryExponent);
    const double t = binaryExponent * 0.30102999566398119521;
    const int e = int(std::trunc(t < 0 ? t - 1 : t));
    const bool exponentForm = e >= 14 || e < -3;
    if (exponentForm)
        magnitude = m * std::pow(10.0, t - e);

    int64_t integer = int64_t(magnitude);
    const int n = exponentForm ? 13 : 14 - e;
    const long double scaled = ((long double)magnitude - (long double)integer) * (long double)kPow10[n];
    int64_t fractionDigits = int64_t(scaled);
    if (scaled - (long double)fractionDigits > 0.5L)
        ++fractionDigits;
    if (fractionDigits >= kPow10[n]) {
        ++integer;
        fractionDigits = 0;
    }

    QString out;
    while (integer >= 1000) {
        out.prepend(group + QStringLiteral("%1").arg(integer % 1000, 3, 10, QLatin1Char('0')));
        integer /= 1000;
    }
    out.prepend(QString::number(integer));
    if (negative)
        out.prepend(QLatin1Char('-'));
    if (fractionDigits != 0) {
        QString digits = QStringLiteral("%1").arg(fractionDigits, n, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        out += decimal + digits;
    }
    if (exponentForm)
        out += QLatin1Char('E') + QString::number(e);
    return out;
}

bool ParseInt64(int64_t* value, const char* text, bool hex, const char* prefix)
{
    if (!text || !*text)
        return false;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (prefix && *prefix && strncasecmp(p, prefix, strlen(prefix)) == 0) {
        p += strlen(prefix);
        hex = true;
    }
    // A sign or a prefix with no digits after it is no number.
    if (!*p)
        return false;
    const uint64_t base = hex ? 16 : 10;
    uint64_t v = 0;
    for (; *p; ++p) {
        const int d = HexValue(*p);
        if (d < 0 || uint64_t(d) >= base)
            return false;
        if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / base)
            return false;
        v = v * base + uint64_t(d);
    }
    if (negative && v > (uint64_t(1) << 63))
        return false;
    if (value)
        *value = int64_t(negative ? uint64_t(0) - v : v);
    return true;
}

bool ParseInt64(int64_t* value, const QString& text, bool hex, const char* prefix)
{
    return ParseInt64(value, text.toLatin1().constData(), hex, prefix);
}

int64_t TextToInt64(const char* text, int64_t defaultValue, bool hex, const char* prefix)
{
    int64_t v = 0;
    return ParseInt64(&v, text, hex, prefix) ? v : defaultValue;
}

int64_t TextToInt64(const QString& text, int64_t defaultValue, bool hex, const char* prefix)
{
    return TextToInt64(text.toLatin1().constData(), defaultValue, hex, prefix);
}

QString Int64ToText(int64_t value, bool hex, const char* prefix)
{
    if (value < 0)
        return QLatin1Char('-') + UInt64ToText(uint64_t(0) - uint64_t(value), hex, prefix);
    return UInt64ToText(uint64_t(value), hex, prefix);
}

QString UInt64ToText(uint64_t value, bool hex, const char* prefix)
{
    if (!hex)
        return QString::number(value);
    return QString::fromLatin1(prefix ? prefix : "") + QString::number(value, 16).toUpper();
}

int64_t FloatToInt64(long double value)
{
    constexpr long double limit = 9223372036854775808.0L;  // 2^63
    if (std::isnan(value) || value <= -limit)
        return std::numeric_limits<int64_t>::min();
    if (value >= limit)
        return std::numeric_limits<int64_t>::max();
    return int64_t(value);
}

uint64_t FloatToUInt64(long double value)
{
    constexpr long double limit = 18446744073709551615.0L;  // 2^64 - 1
    if (std::isnan(value) || value <= 0)
        return 0;
    if (value >= limit)
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(value);
}

char HexDigit(int value)
{
    if (value >= 0 && value <= 9)
        return char('0' + value);
    if (value >= 10 && value <= 15)
        return char('A' + value - 10);
    return 0;
}

bool HexPairToByte(unsigned char* out, char high, char low)
{
    const int h = HexValue(high), l = HexValue(low);
    if (h < 0 || l < 0)
        return false;
    if (out)
        *out = (unsigned char)(h * 16 + l);
    return true;
}

int BytesToHex(char* out, int outSize, const unsigned char* bytes, int count, const char* separator)
{
    int n = 0;
    auto put = [&](char c) {
        if (out && n >= outSize)
            return false;
        if (out)
            out[n] = c;
        ++n;
        return true;
    };
    for (int i = 0; bytes && i < count; ++i) {
        if (i > 0 && separator)
            for (const char* s = separator; *s; ++s)
                if (!put(*s))
                    return n;
        if (!put(HexDigit(bytes[i] >> 4)) || !put(HexDigit(bytes[i] & 15)))
            return n;
    }
    if (out && n < outSize)
        out[n] = 0;
    return n;
}

int HexToBytes(unsigned char* out, int maxBytes, const char* text, int textLength, const char* separator)
{
    if (maxBytes <= 0 || !text)
        return 0;
    if (textLength < 0)
        textLength = int(strlen(text));
    const int sepLength = separator ? int(strlen(separator)) : 0;
    int pos = 0, n = 0;
    while (n < maxBytes) {
        if (n > 0 && sepLength) {
            if (pos + sepLength > textLength || memcmp(text + pos, separator, size_t(sepLength)) != 0)
                break;
            pos += sepLength;
            if (pos >= textLength)
                break;
        }
        if (pos + 2 > textLength)
            break;
        unsigned char b = 0;
        if (!HexPairToByte(&b, text[pos], text[pos + 1]))
            break;
        if (out)
            out[n] = b;
        ++n;
        pos += 2;
    }
    return n;
}

QString TextToHex(const QString& text, const char* separator)
{
    if (text.isEmpty())
        return {};
    const QByteArray bytes = toCp1251(text);
    const int sepLength = separator ? int(strlen(separator)) : 0;
    const int expected = int(bytes.size()) * 2 + (int(bytes.size()) - 1) * sepLength;
    std::vector<char> buffer(size_t(expected) + 1);
    const int written = BytesToHex(buffer.data(), expected + 1, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                   int(bytes.size()), separator);
    if (written != expected)
        ReportInternalError("%s: %s", "TextToHex", qUtf8Printable(LibraryText(LibText::UnknownError)));
    return QString::fromLatin1(buffer.data(), written);
}

QString QuoteSqlText(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("NULL");
    QString out = QStringLiteral("'");
    for (QChar c : text) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            out += c;
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

} // namespace kestrin
