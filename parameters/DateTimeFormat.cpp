#include "parameters/DateTimeFormat.h"

#include "library/DateTime.h"

#include <QLocale>
#include <cmath>

namespace {

// Fills with zeros but does not cut: 7 in width 2 gives "07", 123 in width 1 stays "123".
QString Pad(int value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

// Looks ahead from the end of the hour field, as the hour is written before its marker is reached.
// A marker in front of the hour does not switch it to 12 hours.
bool HasAmPm(const QString& f, qsizetype from)
{
    const QString rest = f.mid(from).toLower();
    return rest.contains(QLatin1String("am/pm")) || rest.contains(QLatin1String("a/p"))
        || rest.contains(QLatin1String("ampm"));
}

// The state of one formatting: nested runs share st and append to the same out.
struct Formatter {
    kestrin::SYSTEMTIME st;
    bool hasTime = false;
    QString out;
    int depth = 0;

    void Run(const QString& f)
    {
        // Named formats refer to other formats; they never nest deeper than twice.
        if (++depth > 3) {
            // The count is taken back on this exit too, so that a later named format at the same
            // level is still expanded.
            --depth;
            return;
        }
        // The C locale keeps day and month names in English whatever the user's locale is.
        const QLocale c = QLocale::c();
        WalkDateTimeFormat(f, [&](const DateTimeToken& t) {
            if (t.kind == DateTimeToken::Text) {
                out += t.text;
                return;
            }
            if (t.kind == DateTimeToken::AmPm) {
                const bool pm = st.wHour >= 12;
                QString word = t.text.compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0
                                   ? QLatin1String(pm ? "p" : "a")
                                   : QLatin1String(pm ? "pm" : "am");
                // The first letter of the marker sets the case of the whole word: "AM/PM" gives
                // "PM", "am/pm" gives "pm".
                out += t.text[0].isUpper() ? word.toUpper() : word;
                return;
            }
            const int k = t.count;
            switch (t.letter.unicode()) {
            case 'd':
                // One or two letters give the number, three or four the name, more a named format.
                // SYSTEMTIME counts Sunday as 0, QLocale as 7, hence the swap.
                if (k <= 2)
                    out += Pad(st.wDay, k);
                else if (k <= 4)
                    out += c.dayName(st.wDayOfWeek == 0 ? 7 : st.wDayOfWeek,
                                     k == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
                else
                    Run(QLatin1String(k == 5 ? SHORT_DATE_FORMAT : LONG_DATE_FORMAT));
                break;
            case 'm':
                if (k <= 2)
                    out += Pad(st.wMonth, k);
                else
                    out += c.monthName(st.wMonth, k == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
                break;
            case 'y':
                // For 2024, "yy" gives "24"; three or more letters give "2024".
                out += k <= 2 ? Pad(st.wYear % 100, 2) : Pad(st.wYear, 4);
                break;
            case 'h': {
                int hour = st.wHour;
                // On the 12-hour clock 0 and 12 both become 12, and 13 becomes 1. The end position
                // belongs to f, the format of this run, not to an outer one.
                if (HasAmPm(f, t.end))
                    hour = hour % 12 == 0 ? 12 : hour % 12;
                out += Pad(hour, k >= 2 ? 2 : 1);
                break;
            }
            case 'n':
                out += Pad(st.wMinute, k >= 2 ? 2 : 1);
                break;
            case 's':
                out += Pad(st.wSecond, k >= 2 ? 2 : 1);
                break;
            case 'z':
                out += Pad(st.wMilliseconds, k >= 3 ? 3 : 1);
                break;
            case 't':
                Run(QLatin1String(k == 1 ? SHORT_TIME_FORMAT : LONG_TIME_FORMAT));
                break;
            case 'c':
                Run(QLatin1String(SHORT_DATE_FORMAT));
                // A value at exactly midnight shows the date alone.
                if (hasTime) {
                    out += QLatin1Char(' ');
                    Run(QLatin1String(LONG_TIME_FORMAT));
                }
                break;
            }
        });
        --depth;
    }
};

} // namespace

void WalkDateTimeFormat(const QString& f, const std::function<void(const DateTimeToken&)>& visit)
{
    // The last field letter as written. Text between fields does not reset it, so in "hh:mm dd.mm"
    // the first mm is minutes and the second, after dd, is the month.
    QChar lastField;
    qsizetype i = 0;
    const qsizetype n = f.size();
    auto text = [&](const QString& t, qsizetype end) {
        DateTimeToken token;
        token.text = t;
        token.end = end;
        visit(token);
    };
    while (i < n) {
        const QChar ch = f[i];
        const QChar lc = ch.toLower();
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            // A quote that is never closed takes the rest of the format as text.
            const qsizetype close = f.indexOf(ch, i + 1);
            const qsizetype next = close < 0 ? n : close + 1;
            text(f.mid(i + 1, (close < 0 ? n : close) - i - 1), next);
            i = next;
            continue;
        }
        if (ch == QLatin1Char('/')) {
            ++i;
            text(QStringLiteral("."), i);
            continue;
        }
        // An "a" that starts no marker is not a field letter either and falls through to plain
        // text.
        if (lc == QLatin1Char('a')) {
            bool marker = false;
            for (const char* form : {"am/pm", "a/p", "ampm"}) {
                const QLatin1String t(form);
                if (f.mid(i, t.size()).compare(t, Qt::CaseInsensitive) == 0) {
                    DateTimeToken token;
                    token.kind = DateTimeToken::AmPm;
                    token.text = f.mid(i, t.size());
                    i += t.size();
                    token.end = i;
                    visit(token);
                    marker = true;
                    break;
                }
            }
            if (marker)
                continue;
        }
        if (!QStringView(u"dmyhnsztc").contains(lc)) {
            ++i;
            text(QString(ch), i);
            continue;
        }
        qsizetype k = i;
        // Case does not break a run: "Dd" is one field with a count of 2.
        while (k < n && f[k].toLower() == lc)
            ++k;
        DateTimeToken token;
        token.kind = DateTimeToken::Field;
        token.letter = lc == QLatin1Char('m') && lastField == QLatin1Char('h') ? QLatin1Char('n') : lc;
        token.count = int(k - i);
        token.end = i = k;
        lastField = lc;
        visit(token);
    }
}

QString FormatDateTimePattern(const QString& format, double value)
{
    Formatter f;
    // The time of day to the nearest millisecond: a count of seconds turned
    // into days must not show one minute less.
    double days = std::trunc(value);
    // The fraction counts forward from midnight for negative values too: -1.25 is day -1 at 06:00.
    long long ms = std::llround(std::fabs(value - days) * 86400000.0);
    // Rounding can reach a full day: 1.999999999 gives 86400000 ms and becomes day 2 at 00:00.
    // Negative values step away from zero, since trunc cut towards it.
    if (ms >= 86400000LL) {
        days += value < 0 ? -1 : 1;
        ms = 0;
    }
    // Only the whole day is converted here; the time fields are filled from ms below. A day that
    // cannot be converted gives a null string.
    if (!kestrin::DateTimeToSystemTime(days, &f.st))
        return QString();
    // 45296789 ms splits into 12:34:56.789.
    f.st.wHour = uint16_t(ms / 3600000);
    f.st.wMinute = uint16_t(ms / 60000 % 60);
    f.st.wSecond = uint16_t(ms / 1000 % 60);
    f.st.wMilliseconds = uint16_t(ms % 1000);
    f.hasTime = f.st.wHour || f.st.wMinute || f.st.wSecond || f.st.wMilliseconds;
    f.Run(format.isEmpty() ? QStringLiteral("c") : format);
    return f.out;
}
