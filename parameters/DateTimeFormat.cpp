#include "parameters/DateTimeFormat.h"

#include "library/DateTime.h"

#include <QLocale>
#include <cmath>

namespace {

constexpr const char* SHORT_DATE = "dd/mm/yyyy";
constexpr const char* LONG_DATE = "d mmmm yyyy";
constexpr const char* SHORT_TIME = "hh:nn";
constexpr const char* LONG_TIME = "hh:nn:ss";

QString Pad(int value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

struct Formatter {
    kestrin::SYSTEMTIME st;
    bool hasTime = false;
    QString out;
    int depth = 0;

    void Run(const QString& f)
    {
        // Named formats refer to other formats; they never nest deeper than twice.
        if (++depth > 3) {
            --depth;
            return;
        }
        QChar lastToken;
        const QLocale c = QLocale::c();
        qsizetype i = 0;
        const qsizetype n = f.size();
        auto count = [&](QChar ch) {
            qsizetype k = i;
            while (k < n && f[k].toLower() == ch)
                ++k;
            const int r = int(k - i);
            i = k;
            return r;
        };
        while (i < n) {
            const QChar ch = f[i];
            const QChar lc = ch.toLower();
            if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
                const qsizetype end = f.indexOf(ch, i + 1);
                out += f.mid(i + 1, (end < 0 ? n : end) - i - 1);
                i = end < 0 ? n : end + 1;
            } else if (ch == QLatin1Char('/')) {
                out += QLatin1Char('.');
                ++i;
            } else if (lc == QLatin1Char('d')) {
                const int k = count(QLatin1Char('d'));
                if (k <= 2)
                    out += Pad(st.wDay, k);
                else if (k == 3)
                    out += c.dayName(st.wDayOfWeek == 0 ? 7 : st.wDayOfWeek, QLocale::ShortFormat);
                else if (k == 4)
                    out += c.dayName(st.wDayOfWeek == 0 ? 7 : st.wDayOfWeek, QLocale::LongFormat);
                else
                    Run(QLatin1String(k == 5 ? SHORT_DATE : LONG_DATE));
                lastToken = QLatin1Char('d');
            } else if (lc == QLatin1Char('m')) {
                const int k = count(QLatin1Char('m'));
                if (lastToken == QLatin1Char('h'))
                    out += Pad(st.wMinute, k >= 2 ? 2 : 1);
                else if (k <= 2)
                    out += Pad(st.wMonth, k);
                else
                    out += c.monthName(st.wMonth, k == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
                lastToken = QLatin1Char('m');
            } else if (lc == QLatin1Char('y')) {
                const int k = count(QLatin1Char('y'));
                out += k <= 2 ? Pad(st.wYear % 100, 2) : Pad(st.wYear, 4);
                lastToken = QLatin1Char('y');
            } else if (lc == QLatin1Char('h')) {
                const int k = count(QLatin1Char('h'));
                int hour = st.wHour;
                if (HasAmPm(f, i))
                    hour = hour % 12 == 0 ? 12 : hour % 12;
                out += Pad(hour, k >= 2 ? 2 : 1);
                lastToken = QLatin1Char('h');
            } else if (lc == QLatin1Char('n')) {
                const int k = count(QLatin1Char('n'));
                out += Pad(st.wMinute, k >= 2 ? 2 : 1);
                lastToken = QLatin1Char('n');
            } else if (lc == QLatin1Char('s')) {
                const int k = count(QLatin1Char('s'));
                out += Pad(st.wSecond, k >= 2 ? 2 : 1);
                lastToken = QLatin1Char('s');
            } else if (lc == QLatin1Char('z')) {
                const int k = count(QLatin1Char('z'));
                out += Pad(st.wMilliseconds, k >= 3 ? 3 : 1);
                lastToken = QLatin1Char('z');
            } else if (lc == QLatin1Char('t')) {
                const int k = count(QLatin1Char('t'));
                Run(QLatin1String(k == 1 ? SHORT_TIME : LONG_TIME));
                lastToken = QLatin1Char('t');
            } else if (lc == QLatin1Char('c')) {
                count(QLatin1Char('c'));
                Run(QLatin1String(SHORT_DATE));
                if (hasTime) {
                    out += QLatin1Char(' ');
                    Run(QLatin1String(LONG_TIME));
                }
                lastToken = QLatin1Char('c');
            } else if (lc == QLatin1Char('a') && AmPmAt(f, i, &i)) {
            } else {
                out += ch;
                ++i;
            }
        }
        --depth;
    }

    // "am/pm", "a/p" or "ampm" at i: written, i moved past it.
    bool AmPmAt(const QString& f, qsizetype at, qsizetype* next)
    {
        const bool pm = st.wHour >= 12;
        struct Form {
            const char* text;
            const char* am;
            const char* pm;
        };
        static const Form forms[] = {{"am/pm", "am", "pm"}, {"a/p", "a", "p"}, {"ampm", "am", "pm"}};
        for (const Form& form : forms) {
            const QLatin1String t(form.text);
            if (f.mid(at, t.size()).compare(t, Qt::CaseInsensitive) == 0) {
                QString word = QLatin1String(pm ? form.pm : form.am);
                if (f[at].isUpper())
                    word = word.toUpper();
                out += word;
                *next = at + t.size();
                return true;
            }
        }
        return false;
    }

    static bool HasAmPm(const QString& f, qsizetype from)
    {
        const QString rest = f.mid(from).toLower();
        return rest.contains(QLatin1String("am/pm")) || rest.contains(QLatin1String("a/p"))
            || rest.contains(QLatin1String("ampm"));
    }
};

} // namespace

QString FormatDateTimePattern(const QString& format, double value)
{
    Formatter f;
    // The time of day to the nearest millisecond: a count of seconds turned
    // into days must not show one minute less.
    double days = std::trunc(value);
    long long ms = std::llround(std::fabs(value - days) * 86400000.0);
    if (ms >= 86400000LL) {
        days += value < 0 ? -1 : 1;
        ms = 0;
    }
    if (!kestrin::DateTimeToSystemTime(days, &f.st))
        return QString();
    f.st.wHour = uint16_t(ms / 3600000);
    f.st.wMinute = uint16_t(ms / 60000 % 60);
    f.st.wSecond = uint16_t(ms / 1000 % 60);
    f.st.wMilliseconds = uint16_t(ms % 1000);
    f.hasTime = f.st.wHour || f.st.wMinute || f.st.wSecond || f.st.wMilliseconds;
    f.Run(format.isEmpty() ? QStringLiteral("c") : format);
    return f.out;
}
