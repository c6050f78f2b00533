/*
 * Turns a whole number into text through a pattern of '0' and '#' placeholders, and rewrites date
 * and time patterns into Qt's own format letters. For a number, the pattern is split at ';', one
 * section is chosen by sign and zero, that section becomes tokens, and the tokens are filled with
 * the digits. The number travels as a sign flag and an unsigned magnitude, so signed and unsigned
 * 64-bit values share one path. Date patterns are walked token by token, and predefined formats
 * are expanded by recursion into the same output string.
 */
#include "parameters/ValueFormat.h"

#include "parameters/DateTimeFormat.h"

#include <QLocale>
#include <QStringList>
#include <vector>

namespace {

struct Token {
    enum Kind { Lit, Zero, Hash, Point, Exp } kind;
    QString text;       // Lit: the text; Exp: "E" or "e"
    bool expPlus = false;
    // Count of zeros after the exponent's sign, used as the least width of the exponent: with 2,
    // an exponent of 4 shows as 04.
    int expDigits = 0;
};

// Splits at ';' outside quotes.
QStringList Sections(const QString& format)
{
    QStringList out;
    QString cur;
    QChar quote;
    for (QChar ch : format) {
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
        } else if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
            quote = ch;
        } else if (ch == QLatin1Char(';')) {
            out << cur;
            cur.clear();
            continue;
        }
        // The quotes stay in the section's text, because Tokenize needs them to tell literal text
        // from placeholders.
        cur += ch;
    }
    // The last piece is added even when empty, so the list has at least one entry and SectionFor
    // can read sections[0] unchecked.
    out << cur;
    return out;
}

// Neighbouring literals merge into one token. A ',' leaves no token: wherever it stands outside
// quotes it turns grouping on for the whole section. The caller must set *grouping to false first,
// as it is not cleared here.
std::vector<Token> Tokenize(const QString& s, bool* grouping)
{
    std::vector<Token> out;
    bool point = false;
    auto lit = [&out](const QString& t) {
        if (!out.empty() && out.back().kind == Token::Lit)
            out.back().text += t;
        else
            out.push_back({Token::Lit, t});
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar ch = s[i];
        if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
            // A quote that is not closed takes the rest of the section as literal text.
            const qsizetype end = s.indexOf(ch, i + 1);
            lit(s.mid(i + 1, (end < 0 ? s.size() : end) - i - 1));
            i = end < 0 ? s.size() : end;
        } else if (ch == QLatin1Char('0')) {
            out.push_back({Token::Zero, {}});
        } else if (ch == QLatin1Char('#')) {
            out.push_back({Token::Hash, {}});
        } else if (ch == QLatin1Char('.')) {
            // Later points are dropped, so a section has at most one Point token.
            if (!point)
                out.push_back({Token::Point, {}});
            point = true;
        } else if (ch == QLatin1Char(',')) {
            *grouping = true;
        } else if ((ch == QLatin1Char('E') || ch == QLatin1Char('e')) && i + 1 < s.size()
                   && (s[i + 1] == QLatin1Char('+') || s[i + 1] == QLatin1Char('-'))) {
            Token t{Token::Exp, QString(ch)};
            t.expPlus = s[i + 1] == QLatin1Char('+');
            i += 2;
            while (i < s.size() && s[i] == QLatin1Char('0')) {
                ++t.expDigits;
                ++i;
            }
            // The zero loop stops one past the exponent, and the for loop's own increment would
            // then skip a character.
            --i;
            out.push_back(t);
        } else {
            lit(QString(ch));
        }
    }
    return out;
}

bool IsDigitToken(const Token& t) { return t.kind == Token::Zero || t.kind == Token::Hash; }

// Fills one section with the magnitude; the sign is the caller's business. Tokens are sorted into
// the parts before the point, after it and after the exponent, then the digits are prepared, and
// last the parts are joined. Placeholders after the exponent print nothing, while literals there
// are kept.
QString FormatSection(const std::vector<Token>& tokens, bool grouping, uint64_t magnitude, QChar decimal, QChar group)
{
    // The integer part, the fraction and what follows an exponent.
    std::vector<Token> intPart, fracPart, tail;
    // Points into the caller's tokens, which must stay unchanged until the exponent is written at
    // the end.
    const Token* exp = nullptr;
    int stage = 0;
    for (const Token& t : tokens) {
        if (t.kind == Token::Point && stage == 0) {
            stage = 1;
            continue;
        }
        if (t.kind == Token::Exp && stage < 2) {
            exp = &t;
            stage = 2;
            continue;
        }
        (stage == 0 ? intPart : stage == 1 ? fracPart : tail).push_back(t);
    }
    int intPlaces = 0, intZeros = 0, fracZeros = 0, fracPlaces = 0;
    for (const Token& t : intPart)
        if (IsDigitToken(t)) {
            ++intPlaces;
            intZeros += t.kind == Token::Zero;
        }
    for (const Token& t : fracPart)
        if (IsDigitToken(t)) {
            ++fracPlaces;
            fracZeros += t.kind == Token::Zero;
        }
    // With nowhere to put digits the section is plain text: the quoted word 'none' shows as none,
    // whatever the number.
    if (intPlaces + fracPlaces == 0) {
        QString out;
        for (const Token& t : tokens)
            if (t.kind == Token::Lit)
                out += t.text;
        return out;
    }
    if (intPlaces == 0) {
        // Whole digits are always shown: they stand just before the point.
        intPart.push_back({Token::Hash, {}});
        intPlaces = 1;
    }

    // Zero starts with no digits at all, so "#" shows nothing for it while "0" pads it to one 0.
    QString digits = magnitude == 0 ? QString() : QString::number(magnitude);
    QString fraction;
    int exponent = 0;
    if (exp) {
        // The zeros before the point set how many digits stand there, at least one. For "0.00E+00"
        // lead is 1 and significant is 3, so 12345 keeps 123 with exponent 4 and shows as
        // 1.23E+04.
        const int lead = std::max(1, intZeros);
        const int significant = lead + fracPlaces;
        if (digits.isEmpty()) {
            digits = QString(significant, QLatin1Char('0'));
        } else {
            // May be negative: 5 in "00E+0" has one digit for two places, so it is padded to 50
            // and shows as 50E-1.
            exponent = int(digits.size()) - lead;
            if (digits.size() > significant) {
                const bool up = digits[significant] >= QLatin1Char('5');
                digits.truncate(significant);
                if (up) {
                    // Carries the rounding through trailing nines. When all are nines the number
                    // gains a digit, so the length is restored and the exponent raised: 9996 in
                    // "0.00E+00" goes from 999 to 100 and shows as 1.00E+04.
                    int k = significant - 1;
                    while (k >= 0 && digits[k] == QLatin1Char('9'))
                        digits[k--] = QLatin1Char('0');
                    if (k >= 0) {
                        digits[k] = QChar(digits[k].unicode() + 1);
                    } else {
                        digits.prepend(QLatin1Char('1'));
                        digits.chop(1);
                        ++exponent;
                    }
                }
            }
            digits = digits.leftJustified(significant, QLatin1Char('0'));
        }
        fraction = digits.mid(lead);
        digits.truncate(lead);
        // Zeros at the end are dropped down to the count of '0' placeholders: 1500 in "0.0##E+0"
        // shows as 1.5E+3.
        while (fraction.size() > fracZeros && fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
    } else {
        // Placeholders from the first '0' on are always filled.
        int minDigits = 0;
        bool seenZero = false;
        for (const Token& t : intPart) {
            seenZero = seenZero || t.kind == Token::Zero;
            if (seenZero && IsDigitToken(t))
                ++minDigits;
        }
        // In "#0#" two places count from the first '0', so 5 becomes 05.
        if (digits.size() < minDigits)
            digits = digits.rightJustified(minDigits, QLatin1Char('0'));
        // A whole number has no fraction digits, so just the '0' places after the point are
        // filled.
        fraction = QString(fracZeros, QLatin1Char('0'));
    }

    // Digits fill the placeholders from the right; the leftmost takes the rest.
    QString whole;
    qsizetype next = digits.size() - 1;
    int placed = 0;
    int placesLeft = intPlaces;
    // Counts digits, not literals, so separators fall after each third digit from the right:
    // 1234567 in "#,##0" gives 1,234,567 when the separator is a comma. Exponent sections are not
    // grouped.
    auto put = [&](QChar d) {
        if (grouping && !exp && placed > 0 && placed % 3 == 0)
            whole.prepend(group);
        whole.prepend(d);
        ++placed;
    };
    // Walks from the right because the text is built by prepending. In "##-##" 12345 puts 5 and 4,
    // the dash, then 3, and the leftmost place takes 2 and 1: 123-45. Literals are kept even when
    // the digits have run out.
    for (auto it = intPart.rbegin(); it != intPart.rend(); ++it) {
        if (it->kind == Token::Lit) {
            whole.prepend(it->text);
            continue;
        }
        if (--placesLeft == 0) {
            while (next >= 0)
                put(digits[next--]);
        } else if (next >= 0) {
            put(digits[next--]);
        }
    }

    QString out = whole;
    // The point goes with its digits: 5 in "0.##" shows as 5, with no point left hanging.
    if (!fraction.isEmpty())
        out += decimal;
    qsizetype f = 0;
    for (const Token& t : fracPart) {
        if (t.kind == Token::Lit)
            out += t.text;
        else if (f < fraction.size())
            out += fraction[f++];
    }
    if (exp) {
        out += exp->text;
        if (exponent < 0)
            out += QLatin1Char('-');
        else if (exp->expPlus)
            out += QLatin1Char('+');
        out += QString::number(std::abs(exponent)).rightJustified(exp->expDigits, QLatin1Char('0'));
    }
    for (const Token& t : tail)
        if (t.kind == Token::Lit)
            out += t.text;
    return out;
}

} // namespace

namespace {

// The section that shows the number; *sign tells whether a '-' goes in front.
QString SectionFor(const QString& format, bool negative, uint64_t magnitude, bool* sign)
{
    const QStringList sections = Sections(format);
    *sign = negative;
    // An empty section counts as not given and falls back to the first one.
    if (magnitude == 0 && sections.size() >= 3 && !sections[2].isEmpty())
        return sections[2];
    // The negative section brings its own marking, so no '-' is added: -5 in "0;(0)" shows as (5).
    if (negative && sections.size() >= 2 && !sections[1].isEmpty()) {
        *sign = false;
        return sections[1];
    }
    return sections[0];
}

// A null pointer means the default locale's separator, of which the first character is used, or a
// comma if it has none.
QChar GroupChar(const QChar* groupSeparator)
{
    if (groupSeparator)
        return *groupSeparator;
    const QString text = QLocale().groupSeparator();
    return text.isEmpty() ? QChar(',') : text.at(0);
}

} // namespace

QString FormatIntegerPattern(const QString& format, bool negative, uint64_t magnitude, const QChar* decimalSeparator,
                             const QChar* groupSeparator)
{
    // Zero has no sign, so it neither takes the negative section nor gets a '-'.
    negative = negative && magnitude != 0;
    const QString plain = (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude);
    if (format.isEmpty())
        return plain;
    const QChar decimal = decimalSeparator ? *decimalSeparator : QLocale().decimalPoint().at(0);
    bool sign = false;
    const QString section = SectionFor(format, negative, magnitude, &sign);
    // Reached when the first section is chosen and is empty, as for 5 in ";(0)".
    if (section.isEmpty())
        return plain;
    bool grouping = false;
    const std::vector<Token> tokens = Tokenize(section, &grouping);
    return (sign ? QStringLiteral("-") : QString()) +
           FormatSection(tokens, grouping, magnitude, decimal, GroupChar(groupSeparator));
}

// Tells which separator FormatIntegerPattern would use for the same arguments, or a null character
// for none. It must choose the section in the same way, and it answers from the pattern alone,
// even when the number is too short to be grouped.
QChar IntegerPatternGroup(const QString& format, bool negative, uint64_t magnitude, const QChar* groupSeparator)
{
    if (format.isEmpty())
        return QChar();
    bool sign = false;
    bool grouping = false;
    const std::vector<Token> tokens = Tokenize(SectionFor(format, negative && magnitude != 0, magnitude, &sign), &grouping);
    for (const Token& t : tokens)
        if (t.kind == Token::Exp)
            return QChar();
    return grouping ? GroupChar(groupSeparator) : QChar();
}

QString FormatIntegerPattern(const QString& format, int64_t value)
{
    // Negating in unsigned arithmetic keeps the lowest int64_t exact: its magnitude 2^63 does not
    // fit in int64_t.
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    return FormatIntegerPattern(format, value < 0, magnitude);
}

QString FormatUnsignedPattern(const QString& format, uint64_t value)
{
    return FormatIntegerPattern(format, false, value);
}

namespace {

// Qt reads letters in a format as fields, so text with letters goes in single quotes, and a quote
// inside is doubled: o'clock becomes 'o''clock'. Text without letters needs no quotes around it.
QString QtLiteral(const QString& text)
{
    bool letters = false;
    for (QChar ch : text)
        letters = letters || ch.isLetter();
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    if (!letters)
        return escaped;
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Collects the Qt format in out, which nested runs append to in place. Set twelveHour before Run,
// since hour fields read it.
struct QtFormatter {
    bool twelveHour = false;
    QString out;

    void Run(const QString& f, int depth)
    {
        // Bounds the recursion should the predefined formats refer to one another.
        if (depth > 3)
            return;
        WalkDateTimeFormat(f, [&](const DateTimeToken& t) {
            switch (t.kind) {
            case DateTimeToken::Text:
                out += QtLiteral(t.text);
                return;
            case DateTimeToken::AmPm:
                out += t.text.compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0 ? QStringLiteral("ap")
                                                                                      : QStringLiteral("AP");
                return;
            case DateTimeToken::Field:
                break;
            }
            const int k = t.count;
            switch (t.letter.unicode()) {
            case 'd':
                if (k <= 4)
                    out += QString(k, QLatin1Char('d'));
                else
                    Run(QLatin1String(k == 5 ? SHORT_DATE_FORMAT : LONG_DATE_FORMAT), depth + 1);
                break;
            // Here 'm' is the month, which Qt writes as 'M'; minutes come as 'n' and become Qt's
            // 'm'.
            case 'm':
                out += QString(std::min(k, 4), QLatin1Char('M'));
                break;
            // Qt knows years of two or four digits, so three letters widen to four.
            case 'y':
                out += k <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
                break;
            case 'h':
                // Qt's 'H' stays on the 24-hour clock even beside an AM/PM mark, so the 12-hour
                // case needs 'h'.
                out += QString(std::min(k, 2), QLatin1Char(twelveHour ? 'h' : 'H'));
                break;
            case 'n':
                out += k == 1 ? QStringLiteral("m") : QStringLiteral("mm");
                break;
            case 's':
                out += k == 1 ? QStringLiteral("s") : QStringLiteral("ss");
                break;
            case 'z':
                out += k == 1 ? QStringLiteral("z") : QStringLiteral("zzz");
                break;
            case 't':
                Run(QLatin1String(k == 1 ? SHORT_TIME_FORMAT : LONG_TIME_FORMAT), depth + 1);
                break;
            case 'c':
                Run(QLatin1String(SHORT_DATE_FORMAT), depth + 1);
                out += QLatin1Char(' ');
                Run(QLatin1String(LONG_TIME_FORMAT), depth + 1);
                break;
            }
        });
    }
};

} // namespace

QString QtDateTimeFormat(const QString& format, bool timeEdit)
{
    QString f = format;
    if (f.trimmed().isEmpty())
        f = QLatin1String(timeEdit ? LONG_TIME_FORMAT : SHORT_DATE_FORMAT);
    QtFormatter q;
    // Looked up ahead of the walk because the hour field usually comes before the mark that makes
    // it 12-hour. The outer format decides for nested ones too.
    q.twelveHour = f.contains(QLatin1String("am/pm"), Qt::CaseInsensitive)
                   || f.contains(QLatin1String("a/p"), Qt::CaseInsensitive)
                   || f.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
    q.Run(f, 0);
    return q.out;
}
