/*
 * Builds a history entry from the stamp, numbered texts chosen by kind, and the detail if there is
 * one.
 */
#include "monitoring/ParamsLoadLogText.h"

#include "library/Textsu.h"

using kestrin::Texts;

QStringList ParamsLoadLogEntry(int kind, const QString& detail, const QString& stamp, bool manual)
{
    QStringList lines;
    QString first = stamp;
    if (kind == 2 || kind == 5)
        first += Texts.Text(manual ? 366 : 367);
    lines << first;
    auto addText = [&lines](short number) {
        const QString text = Texts.Text(number);
        // A text with line breaks adds several lines, so the entry's length depends on the texts.
        lines << text.split(QLatin1Char('\n'));
    };
    if (kind == 1) {
        if (!detail.isEmpty()) {
            addText(368);
            lines << detail;
            return lines;
        }
        addText(369);
        return lines;
    }
    // Kinds 2 to 9 take texts 370 to 377; other values, 0 included, take 378.
    addText(kind >= 2 && kind <= 9 ? short(368 + kind) : short(378));
    if (!detail.isEmpty()) {
        addText(379);
        lines << detail.split(QLatin1Char('\n'));
    }
    return lines;
}
