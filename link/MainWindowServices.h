#pragma once
// Texts the main window formats for the link and the parameters (their
// windows live above the link and cannot be linked from here).

#include <QString>
#include <cstdint>

// Bench test result 0..17 as text; any other as "Unknown error #N".
QString BenchResultText(int8_t result);
// Bits 1..4 of the mask as "prefix1, prefix3"; none, one or several captions.
QString FormatMaskList(uint32_t mask, const QString& prefix, const QString& none, const QString& captionOne,
                       const QString& captionSeveral);

// The answer to a bench test command (message type 40).
struct BENCH_RESULT {
    uint8_t code;   // the command
    uint8_t result; // 0 passed, 2 accepted and running, others failures
    uint8_t extra;  // the pin or input number
};
// Sets the record to 0, 2, 0 and returns it; an answer shorter than three
// bytes keeps these for what it lacks.
BENCH_RESULT& InitBenchResult(BENCH_RESULT& record);
