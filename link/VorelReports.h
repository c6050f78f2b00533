#pragma once
// Texts and error reports of the link core, in one place so the rest of the
// link does not care where texts and boxes come from.

#include <QString>

// Text by number from the texts table; the given English for numbers it lacks.
QString VorelText(int number, const char* english);
// Internal error: trace log and the box of internal errors.
void VorelInternalError(const QString& text);
// Error box with the given caption text number.
void VorelErrorBox(const QString& text, int captionNumber);

// Tests watch reports through this; null restores the default.
using VorelReportObserver = void (*)(const QString& text, bool box);
void SetVorelReportObserver(VorelReportObserver observer);
