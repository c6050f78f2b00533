#include "loading/RichText.h"

#include "library/Conversions.h"
#include "platform/TextCodec.h"

#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <QList>

namespace {

// What an opening brace saves and the matching closing brace brings back, so a change to these
// fields ends with its group. The code pages and the default font are kept outside, since they
// hold for the whole document.
struct GroupState {
    bool skip = false;      // inside a destination that shows nothing
    bool fontTable = false; // inside the font table
    int uc = 1;             // fallback characters after \uN
    int font = -1;          // \fN of the text; -1: the default font
};

// The code page of a font's \fcharset; 0: the document's own.
int CharsetCodepage(int64_t charset)
{
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    // Charset 0 is not listed either, so a font that names it has its bytes read in the document's
    // page.
    default: return 0;
    }
}

// Bytes of \'hh escapes in a code page; Windows-1251 where the system knows
// no such code page.
QString DecodeBytes(const QByteArray& bytes, int codepage)
{
    if (codepage != 1251) {
        const char* name = codepage == 932 ? "Shift_JIS"
            : codepage == 936             ? "GBK"
            : codepage == 949             ? "EUC-KR"
            : codepage == 950             ? "Big5"
            : codepage == 10000           ? "macintosh"
            : codepage == 437             ? "IBM437"
                                          : nullptr;
        // Pages without a name above take this form: 1253 becomes "windows-1253".
        const QByteArray windows = "windows-" + QByteArray::number(codepage);
        QStringDecoder decoder(name ? name : windows.constData());
        if (decoder.isValid())
            return decoder(bytes);
    }
    return kestrin::fromCp1251(bytes);
}

// Control words that silence their group until it closes. \fldinst is listed, so a field's
// instruction is dropped, but \fldrslt is not, so the field's result stays in the text.
bool IsSkippedDestination(const QString& word)
{
    static const QStringList skipped = {
        QStringLiteral("fonttbl"),  QStringLiteral("colortbl"),  QStringLiteral("stylesheet"),
        QStringLiteral("info"),     QStringLiteral("pict"),      QStringLiteral("object"),
        QStringLiteral("header"),   QStringLiteral("footer"),    QStringLiteral("headerl"),
        QStringLiteral("headerr"),  QStringLiteral("headerf"),   QStringLiteral("footerl"),
        QStringLiteral("footerr"),  QStringLiteral("footerf"),   QStringLiteral("footnote"),
        QStringLiteral("listtable"), QStringLiteral("listoverridetable"), QStringLiteral("revtbl"),
        QStringLiteral("rsidtbl"),  QStringLiteral("generator"), QStringLiteral("xmlnstbl"),
        QStringLiteral("themedata"), QStringLiteral("colorschememapping"), QStringLiteral("latentstyles"),
        QStringLiteral("datastore"), QStringLiteral("filetbl"),  QStringLiteral("pgdsctbl"),
        QStringLiteral("fldinst"),
    };
    return skipped.contains(word);
}

// The text a control word stands for, empty when it shows nothing. A table row with cells a and b
// comes out as "a\tb\t\n", since \cell ends a cell rather than parting two.
QString SpecialCharacter(const QString& word)
{
    static const QHash<QString, QString> special = {
        {QStringLiteral("par"), QStringLiteral("\n")},      {QStringLiteral("line"), QStringLiteral("\n")},
        {QStringLiteral("sect"), QStringLiteral("\n")},     {QStringLiteral("page"), QStringLiteral("\n")},
        {QStringLiteral("row"), QStringLiteral("\n")},      {QStringLiteral("tab"), QStringLiteral("\t")},
        {QStringLiteral("cell"), QStringLiteral("\t")},     {QStringLiteral("emdash"), QString(QChar(0x2014))},
        {QStringLiteral("endash"), QString(QChar(0x2013))}, {QStringLiteral("bullet"), QString(QChar(0x2022))},
        {QStringLiteral("lquote"), QString(QChar(0x2018))}, {QStringLiteral("rquote"), QString(QChar(0x2019))},
        {QStringLiteral("ldblquote"), QString(QChar(0x201C))}, {QStringLiteral("rdblquote"), QString(QChar(0x201D))},
        {QStringLiteral("emspace"), QStringLiteral(" ")},   {QStringLiteral("enspace"), QStringLiteral(" ")},
    };
    return special.value(word);
}

// The value of a hex digit, -1 for anything else.
int HexDigit(QChar c)
{
    // The leading '0' makes the pair's value the digit's own: 'B' goes in as "0B" for 11. The
    // range test has to come first, because the cast to char would turn U+0141 into 'A'.
    unsigned char value = 0;
    return c.unicode() < 128 && kestrin::HexPairToByte(&value, '0', char(c.unicode())) ? value : -1;
}

} // namespace

QString RichTextToPlainText(const QString& rtf)
{
    // The prefix must be the very first characters: text with a blank before the brace comes back
    // as it is.
    if (!rtf.startsWith(QLatin1String("{\\rtf")))
        return rtf;
    QString out;
    QList<GroupState> stack;
    GroupState state;
    int fallback = 0; // characters still to skip after \uN
    const qsizetype n = rtf.size();
    // Files without \ansicpg are the navigator makers', in Windows-1251.
    int ansiCodepage = 1251;
    // No map entry has the number -1, so without \deff the lookup falls through to the document's
    // page.
    int defaultFont = -1;
    int definedFont = -1; // the font table's entry being read
    QHash<int, int> fontCodepages;
    // A run of \'hh bytes is decoded whole: a double-byte code page takes two.
    QByteArray bytes;
    // Has a meaning only while bytes is not empty.
    int bytesCodepage = 0;
    // Waiting bytes have to reach the output before anything that follows them. There is no test
    // of state.skip here, because bytes are gathered only where text is shown.
    const auto flush = [&] {
        if (!bytes.isEmpty())
            out += DecodeBytes(bytes, bytesCodepage);
        bytes.clear();
    };
    const auto codepage = [&] {
        // A font chosen in the text goes before \deff, and a font without a known charset falls
        // back to \ansicpg. With \ansicpg1252, \deff0 and font 0 of charset 204, text that names
        // no font is read as 1251.
        const int cp = fontCodepages.value(state.font >= 0 ? state.font : defaultFont, 0);
        return cp > 0 ? cp : ansiCodepage;
    };
    auto put = [&](const QString& text) {
        flush();
        if (fallback > 0) {
            --fallback;
            return;
        }
        if (!state.skip)
            out += text;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = rtf[i];
        // Two escapes in a row must not be parted: in code page 936 \'c4\'e3 is one character, and
        // neither byte means anything to the decoder alone.
        if (c == QLatin1Char('\\') && i + 1 < n && rtf[i + 1] == QLatin1Char('\''))
            ; // a byte joins the run
        else
            flush();
        if (c == QLatin1Char('{')) {
            // A fallback ends at a group's edge.
            fallback = 0;
            if (stack.size() < 4096)
                stack.append(state);
            ++i;
            continue;
        }
        if (c == QLatin1Char('}')) {
            fallback = 0;
            // A surplus closing brace finds the stack empty and leaves the state as it is.
            if (!stack.isEmpty())
                state = stack.takeLast();
            ++i;
            continue;
        }
        // Line ends in the source are mere layout, as breaks in the text are written \par or
        // \line. They do not use up the fallback either.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            ++i;
            continue;
        }
        if (c != QLatin1Char('\\')) {
            put(QString(c));
            ++i;
            continue;
        }
        // A control symbol or word.
        if (i + 1 >= n)
            break;
        const QChar s = rtf[i + 1];
        // A letter outside ASCII cannot begin a control word, so it is taken as a one-character
        // symbol.
        if (!s.isLetter() || s.unicode() > 127) {
            i += 2;
            if (s == QLatin1Char('\\') || s == QLatin1Char('{') || s == QLatin1Char('}')) {
                put(QString(s));
            } else if (s == QLatin1Char('~')) {
                put(QString(QChar(0xA0)));
            } else if (s == QLatin1Char('_')) {
                put(QString(QChar(0x2011)));
            } else if (s == QLatin1Char('*')) {
                // Only the output stops: words and braces inside are still read, so the closing
                // brace can restore the state.
                state.skip = true;
            } else if (s == QLatin1Char('\r') || s == QLatin1Char('\n')) {
                // A backslash before a line end means the same as \par.
                put(QStringLiteral("\n"));
            } else if (s == QLatin1Char('\'')) {
                // After the step of two, i stands on the first digit. In "\'4g" high is 4 and low
                // is -1, so the value is -1 and nothing is shown.
                const int high = i + 1 < n ? HexDigit(rtf[i]) : -1;
                const int low = i + 1 < n ? HexDigit(rtf[i + 1]) : -1;
                const int value = high < 0 || low < 0 ? -1 : high * 16 + low;
                // A broken escape swallows what hex digits it has.
                i += value >= 0 ? 2 : (i < n && HexDigit(rtf[i]) >= 0 ? 1 : 0);
                if (value < 0) {
                } else if (fallback > 0) {
                    --fallback;
                } else if (!state.skip) {
                    const int cp = codepage();
                    if (!bytes.isEmpty() && cp != bytesCodepage)
                        flush();
                    bytesCodepage = cp;
                    bytes.append(char(value));
                }
            }
            // Other symbols (\- optional hyphen, \| and the like) show nothing.
            continue;
        }
        qsizetype j = i + 1;
        // A word has at most 32 letters; what goes beyond is read as ordinary text.
        while (j < n && j - i <= 32 && rtf[j].unicode() < 128 && rtf[j].isLetter())
            ++j;
        const QString word = rtf.mid(i + 1, j - i - 1);
        bool hasParameter = false;
        bool negative = false;
        int64_t parameter = 0;
        if (j < n && rtf[j] == QLatin1Char('-')) {
            negative = true;
            ++j;
        }
        while (j < n && rtf[j].isDigit() && rtf[j].unicode() < 128) {
            // Further digits are passed over without being added, which keeps the value below
            // 10^12 and clear of overflow.
            if (parameter < 100000000000LL)
                parameter = parameter * 10 + (rtf[j].unicode() - '0');
            hasParameter = true;
            ++j;
        }
        if (negative)
            parameter = -parameter;
        // One space after a control word belongs to it; a second one is text.
        if (j < n && rtf[j] == QLatin1Char(' '))
            ++j;
        i = j;

        if (word == QLatin1String("u") && hasParameter) {
            // N is written as a signed 16-bit number, so codes above 32767 come as negatives:
            // -3913 + 65536 = 61623, which is U+F0B7.
            int64_t code = parameter < 0 ? parameter + 65536 : parameter;
            if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            if (fallback == 0 && !state.skip) {
                const char32_t ch = char32_t(code);
                out += QString::fromUcs4(&ch, 1);
            } else if (fallback > 0) {
                --fallback;
            }
            fallback = state.uc;
            continue;
        }
        if (word == QLatin1String("uc")) {
            state.uc = hasParameter ? int(std::clamp<int64_t>(parameter, 0, 16)) : 1;
            continue;
        }
        // The data may hold braces and backslashes, so it has to be jumped before the loop looks
        // at it, or the group stack would go wrong. A length past the end stops at the end.
        if (word == QLatin1String("bin") && hasParameter) {
            // Binary data: skipped whole.
            i = std::min<qsizetype>(n, i + qsizetype(std::clamp<int64_t>(parameter, 0, n)));
            continue;
        }
        if (word == QLatin1String("ansicpg") && hasParameter && parameter > 0 && parameter < 100000) {
            ansiCodepage = int(parameter);
            continue;
        }
        if (word == QLatin1String("deff") && hasParameter) {
            defaultFont = int(std::clamp<int64_t>(parameter, -1, INT_MAX));
            continue;
        }
        // Inside the font table \fN names the entry that a following \fcharset describes; in the
        // text it chooses the font until the group ends.
        if (word == QLatin1String("f") && hasParameter) {
            const int font = int(std::clamp<int64_t>(parameter, -1, INT_MAX));
            if (state.fontTable)
                definedFont = font;
            else
                state.font = font;
            continue;
        }
        // In {\f1\fcharset204 ...} the number has been noted by now, and 1 is stored with page
        // 1251.
        if (word == QLatin1String("fcharset") && hasParameter && state.fontTable) {
            if (definedFont >= 0)
                fontCodepages.insert(definedFont, CharsetCodepage(parameter));
            continue;
        }
        // There is no continue here: the word goes on to the skipped list, so the table's words
        // are read while its font names stay out of the text.
        if (word == QLatin1String("fonttbl"))
            state.fontTable = true;
        if (IsSkippedDestination(word)) {
            state.skip = true;
            continue;
        }
        const QString text = SpecialCharacter(word);
        if (!text.isEmpty())
            put(text);
        else if (fallback > 0)
            --fallback; // a control word counts as one fallback character
    }
    // A run at the very end has no later character to flush it.
    flush();
    return out;
}
