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
