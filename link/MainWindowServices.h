#pragma once
// Texts the main window formats for the link and the parameters (their
// windows live above the link and cannot be linked from here).

#include <QString>
#include <cstddef>
#include <cstdint>

// Bench test result 0..17 as text; any other as "Unknown error #N".
QString BenchResultText(int8_t result);
// Bits 1..4 of the mask as "prefix1, prefix3"; none, one or several captions.
QString FormatMaskList(uint32_t mask, const QString& prefix, const QString& none, const QString& captionOne,
                       const QString& captionSeveral);

// A bench command's answer record {command code, result, extra}: 0, 2, 0,
// then the answer's first bytes, up to three.
struct BENCH_RESULT {
    uint8_t code = 0;
    int8_t result = 2;
    uint8_t extra = 0;
};
BENCH_RESULT InitBenchResult(const uint8_t* bytes, size_t length);

// What the ADC and DIN answers of the bench reported, as the result views show it.
struct BENCH_INPUT_ERRORS {
    uint32_t adc = 0;     // bit 0 other results, bits 1..4 analogue inputs 1..4
    uint32_t dinNoAck = 0;  // result 3, by pin
    uint32_t dinCorrupt = 0; // result 1, by pin
    uint32_t dinError = 0;  // result 14, by pin; bit 0 other results
};
void AddAdcAnswer(BENCH_INPUT_ERRORS& errors, int8_t result);
// The pin is a device byte: one that no bit of the sets can hold counts as another result.
void AddDinAnswer(BENCH_INPUT_ERRORS& errors, int8_t result, uint8_t pin);
// The code and the description columns of the ADC and DIN rows.
QString AdcCodesText(const BENCH_INPUT_ERRORS& errors);
QString AdcDescriptionText(const BENCH_INPUT_ERRORS& errors);
QString DinCodesText(const BENCH_INPUT_ERRORS& errors);
QString DinDescriptionText(const BENCH_INPUT_ERRORS& errors);
