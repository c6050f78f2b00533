#include "loading/RichText.h"

#include "library/Conversions.h"
#include "platform/TextCodec.h"

#include <QHash>
#include <algorithm>
#include <QList>

namespace {

struct GroupState {
    bool skip = false; // inside a destination that shows nothing
    int uc = 1;        // fallback characters after \uN
};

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
    unsigned char value = 0;
    return c.unicode() < 128 && kestrin::HexPairToByte(&value, '0', char(c.unicode())) ? value : -1;
}

} // namespace

QString RichTextToPlainText(const QString& rtf)
{
    if (!rtf.startsWith(QLatin1String("{\\rtf")))
        return rtf;
    QString out;
    QList<GroupState> stack;
    GroupState state;
    int fallback = 0; // characters still to skip after \uN
    const qsizetype n = rtf.size();
    auto put = [&](const QString& text) {
        if (fallback > 0) {
            --fallback;
            return;
        }
        if (!state.skip)
            out += text;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = rtf[i];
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
            if (!stack.isEmpty())
                state = stack.takeLast();
            ++i;
            continue;
        }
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
        if (!s.isLetter() || s.unicode() > 127) {
            i += 2;
            if (s == QLatin1Char('\\') || s == QLatin1Char('{') || s == QLatin1Char('}')) {
                put(QString(s));
            } else if (s == QLatin1Char('~')) {
                put(QString(QChar(0xA0)));
            } else if (s == QLatin1Char('_')) {
                put(QString(QChar(0x2011)));
            } else if (s == QLatin1Char('*')) {
                state.skip = true;
            } else if (s == QLatin1Char('\r') || s == QLatin1Char('\n')) {
                put(QStringLiteral("\n"));
            } else if (s == QLatin1Char('\'')) {
                const int high = i + 1 < n ? HexDigit(rtf[i]) : -1;
                const int low = i + 1 < n ? HexDigit(rtf[i + 1]) : -1;
                const int value = high < 0 || low < 0 ? -1 : high * 16 + low;
                // A broken escape swallows what hex digits it has.
                i += value >= 0 ? 2 : (i < n && HexDigit(rtf[i]) >= 0 ? 1 : 0);
                if (value >= 0)
                    put(QString(kestrin::cp1251ToChar(uchar(value))));
            }
            // Other symbols (\- optional hyphen, \| and the like) show nothing.
            continue;
        }
        qsizetype j = i + 1;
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
            if (parameter < 100000000000LL)
                parameter = parameter * 10 + (rtf[j].unicode() - '0');
            hasParameter = true;
            ++j;
        }
        if (negative)
            parameter = -parameter;
        if (j < n && rtf[j] == QLatin1Char(' '))
            ++j;
        i = j;

        if (word == QLatin1String("u") && hasParameter) {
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
        if (word == QLatin1String("bin") && hasParameter) {
            // Binary data: skipped whole.
            i = std::min<qsizetype>(n, i + qsizetype(std::clamp<int64_t>(parameter, 0, n)));
            continue;
        }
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
    return out;
}
