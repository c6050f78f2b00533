/*
 * Turns bench answers into the code and description texts of the result views. InitBenchResult
 * unpacks a raw answer; AddAdcAnswer and AddDinAnswer then gather result codes as bits in a
 * BENCH_INPUT_ERRORS that the caller owns, and the four text functions at the end read those bits
 * back. In these sets bits 1..4 stand for inputs or pins, while bit 0 of adc and dinError collects
 * whatever fits nowhere else. The Add functions only set bits, so a new test needs a fresh struct.
 */
#include "link/MainWindowServices.h"

#include "link/VorelReports.h"

#include <QStringList>

#include <tuple>
#include <utility>

QString BenchResultText(int8_t result)
{
    static const char* const english[] = {
        "Ok", "Data exchange error", "Command was took and executes now", "Navigator not respond",
        "Navigator not respond for test", "Navigator was not reboot", "Navigator hasn't took data by port",
        "Test data from Navigator are absent", "Error AInput1", "Error AInput2", "Error AInput3", "Error AInput4",
        "SE_UART_NO_RX", "Device is absent on board", "Test failed", "SE_1WIRE_NOT_FOUND", "Driver internal error",
        "Unknown test command",
    };
    // The text numbers run in step with the results, 243 for 0 up to 260 for 17, so the table,
    // this bound and the numbers must change together. A negative result such as -1 reads "Unknown
    // error #-1".
    if (result >= 0 && result <= 17)
        return VorelText(243 + result, english[result]);
    return VorelText(229, "Unknown error #%d").replace(QLatin1String("%d"), QString::number(result));
}

QString FormatMaskList(uint32_t mask, const QString& prefix, const QString& none, const QString& captionOne,
                       const QString& captionSeveral)
{
    // Mask 0x0A with prefix "AInput" gives captionSeveral followed by "AInput1, AInput3". Bit 0
    // and bits above 4 are ignored, so a mask holding only those returns none.
    QStringList entries;
    for (int bit = 1; bit <= 4; ++bit)
        if (mask & (1u << bit))
            entries << prefix + QString::number(bit);
    if (entries.isEmpty())
        return none;
    return (entries.size() == 1 ? captionOne : captionSeveral) + entries.join(QStringLiteral(", "));
}

BENCH_RESULT InitBenchResult(const uint8_t* bytes, size_t length)
{
    // A null or short answer keeps the defaults for the bytes it lacks: one byte sets the code and
    // leaves the result at 2.
    BENCH_RESULT r;
    if (bytes && length > 0)
        r.code = bytes[0];
    if (bytes && length > 1)
        r.result = int8_t(bytes[1]);
    if (bytes && length > 2)
        r.extra = bytes[2];
    return r;
}

void AddAdcAnswer(BENCH_INPUT_ERRORS& errors, int8_t result)
{
    // Results 8..11 map to bits 1..4, so 9 sets 1 << 2. Any other value, 0 included, sets bit 0.
    errors.adc |= result >= 8 && result <= 11 ? 1u << (result - 7) : 1u;
}

void AddDinAnswer(BENCH_INPUT_ERRORS& errors, int8_t result, uint8_t pin)
{
    // The pin is checked before the shift because shifting a 32-bit value by 32 or more is
    // undefined.
    uint32_t* set = result == 1 ? &errors.dinCorrupt : result == 3 ? &errors.dinNoAck : result == 14 ? &errors.dinError : nullptr;
    if (set && pin < 32)
        *set |= 1u << pin;
    else
        errors.dinError |= 1u;
}

namespace {

QString BitList(uint32_t mask, const QString& separator)
{
    QStringList bits;
    for (int bit = 1; bit <= 4; ++bit)
        if (mask & (1u << bit))
            bits << QString::number(bit);
    return bits.join(separator);
}

} // namespace

QString AdcCodesText(const BENCH_INPUT_ERRORS& errors)
{
    QStringList codes;
    if (errors.adc & 1u)
        codes << QStringLiteral("14");
    // Reverses the mapping of AddAdcAnswer: bit 2 prints as 9.
    for (int bit = 1; bit <= 4; ++bit)
        if (errors.adc & (1u << bit))
            codes << QString::number(bit + 7);
    return codes.join(QStringLiteral(", "));
}

QString AdcDescriptionText(const BENCH_INPUT_ERRORS& errors)
{
    return FormatMaskList(errors.adc, VorelText(218, "AInput"), VorelText(219, "Test was not success"),
                          VorelText(220, "Error "), VorelText(221, "Errors: "));
}

QString DinCodesText(const BENCH_INPUT_ERRORS& errors)
{
    QString text = errors.dinError & 1u ? QStringLiteral("14") : QString();
    const std::pair<uint32_t, int> sets[] = {{errors.dinNoAck, 3}, {errors.dinCorrupt, 1}, {errors.dinError, 14}};
    for (const auto& [mask, code] : sets) {
        // 0x1E covers bits 1..4. With dinNoAck 0x06 and dinError 0x03 the text becomes "14; 3:
        // 1,2; 14: 1", the leading 14 coming from bit 0.
        if ((mask & 0x1Eu) == 0)
            continue;
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::number(code) + QStringLiteral(": ") + BitList(mask, QStringLiteral(","));
    }
    return text;
}

QString DinDescriptionText(const BENCH_INPUT_ERRORS& errors)
{
    QStringList parts;
    const std::tuple<uint32_t, short, const char*, short, const char*> sets[] = {
        {errors.dinNoAck, 222, "Device not respond, pin ", 223, "Device not respond, pins: "},
        {errors.dinCorrupt, 224, "Data exchange error, pin ", 225, "Data exchange error, pins: "},
        {errors.dinError, 226, "Test failed for pin ", 227, "Test failed, pins: "},
    };
    for (const auto& [mask, one, oneText, several, severalText] : sets) {
        const QString part = FormatMaskList(mask, QString(), QString(), VorelText(one, oneText), VorelText(several, severalText));
        if (!part.isEmpty())
            parts << part;
    }
    // No parts means that no set has a bit in 1..4; sets that are all zero give this text too.
    const QString text = parts.isEmpty() ? VorelText(228, "Test was not success") : parts.join(QStringLiteral(";  "));
    return text.trimmed();
}
