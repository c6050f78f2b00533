#include "link/MainWindowServices.h"

#include "link/VorelReports.h"

#include <QStringList>

QString BenchResultText(int8_t result)
{
    static const char* const english[] = {
        "Ok", "Data exchange error", "Command was took and executes now", "Navigator not respond",
        "Navigator not respond for test", "Navigator was not reboot", "Navigator hasn't took data by port",
        "Test data from Navigator are absent", "Error AInput1", "Error AInput2", "Error AInput3", "Error AInput4",
        "SE_UART_NO_RX", "Device is absent on board", "Test failed", "SE_1WIRE_NOT_FOUND", "Driver internal error",
        "Unknown test command",
    };
    if (result >= 0 && result <= 17)
        return VorelText(243 + result, english[result]);
    return VorelText(229, "Unknown error #%d").replace(QLatin1String("%d"), QString::number(result));
}

QString FormatMaskList(uint32_t mask, const QString& prefix, const QString& none, const QString& captionOne,
                       const QString& captionSeveral)
{
    QStringList entries;
    for (int bit = 1; bit <= 4; ++bit)
        if (mask & (1u << bit))
            entries << prefix + QString::number(bit);
    if (entries.isEmpty())
        return none;
    return (entries.size() == 1 ? captionOne : captionSeveral) + entries.join(QStringLiteral(", "));
}

BENCH_RESULT& InitBenchResult(BENCH_RESULT& record)
{
    record.code = 0;
    record.result = 2;
    record.extra = 0;
    return record;
}
