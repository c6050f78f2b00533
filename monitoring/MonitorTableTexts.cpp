/*
 * Turns one record into the cell texts of one table row, in column order. Coded values go through
 * the caller's namer, whose first argument picks the enumerator, and plain counts are printed in
 * decimal.
 */
#include "monitoring/MonitorTableTexts.h"

#include "link/Vorelmessagec.h"
#include "monitoring/DeviceRecords.h"

#include <QLocale>

namespace {

QString Dec(uint32_t v)
{
    return QString::number(v);
}

} // namespace

QStringList PnPRowTexts(const VOREL_DATA14& d, const EnumeratorNamer& name)
{
    return {DeviceIdText(d.deviceId), Dec(d.groupId), name(12, int32_t(d.state)), name(4, int32_t(d.driverId))};
}

QStringList StreamRowTexts(const VOREL_DATA9& d, const EnumeratorNamer& name)
{
    return {name(4, int32_t(d.driverId)), name(5, d.workMode), name(6, d.openMode), name(7, d.state), Dec(d.opens)};
}

QStringList TimerRowTexts(const VOREL_DATA10& d, const EnumeratorNamer& name)
{
    return {name(8, d.timerId), name(9, d.state), Dec(d.timeout), Dec(d.counted), Dec(d.firings)};
}

QString StackUsedText(uint32_t used, uint32_t size)
{
    if (size == 0)
        return Dec(used) + (used != 0 ? QStringLiteral("(0%)") : QStringLiteral("(100%)"));
    // 64 bits: used x 100 overflows 32 bits above 42,949,672 bytes.
    return Dec(used) + QStringLiteral(" (%1%)").arg(uint64_t(used) * 100 / size);
}

QStringList TaskRowTexts(const VOREL_DATA6& d, uint32_t reportedHeap)
{
    QString heap = Dec(d.heap);
    // A heap of 50 with 200 reported gives 50 (25.00%), with a point in every locale.
    if (reportedHeap != 0)
        heap += QString::asprintf(" (%.02f%%)", double(d.heap) * 100.0 / double(reportedHeap));
    return {TaskNameText(d.name),
            Dec(d.priority),
            QLocale().toString(d.load * 0.01, 'f', 2) + QLatin1Char('%'),
            Dec(d.stackSize),
            StackUsedText(d.stackUsed, d.stackSize),
            heap,
            Dec(d.descriptors)};
}
