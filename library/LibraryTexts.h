#pragma once
// The library's own texts. They start as the built-in Russian texts; the
// texts table replaces each one by key at start-up (English default or the
// chosen language).

#include <QString>

namespace kestrin {

enum class LibText : int {
    FindInUnsortedArray,
    Ok,
    Cancel,
    Abort,
    Retry,
    Ignore,
    Yes,
    No,
    InternalErrorDebug,
    InternalErrorReleaze,
    Error,
    SystemError,
    ProtocolEnd,
    ProtocolBegin,
    ProtocolNoWrite,
    Attention,
    FindFilesIn,
    BadMonthNo,
    IncorrectSystemTime,
    IncorrectLocalTime,
    IncorrectState,
    IncorrectTimeSpanFormat,
    IncorrectTimeSpanOutMask,
    InvalidParameterInOutTSMask,
    IncorrectTimeSpanInpMask,
    InvalidParameterInInpTSMask,
    UnknownError,
    InvalidContext,
    IncorrectValueInBuffer,
    IncorrectIncreaseOfIndex,
    IncorrectItemsCount,
    NonemptyIndexator,
    NonemptyDataBlock,
    UnknownTypeOfItem,
    ImpossibleToCreateEvent,
    ImpossibleToCreateThread,
    DeletingOfReferenced,
    CoordinateSuffixNorth,
    CoordinateSuffixSouth,
    CoordinateSuffixEast,
    CoordinateSuffixWest,
    WeekDaySunday,
    WeekDayMonday,
    WeekDayTuesday,
    WeekDayWednesday,
    WeekDayThursday,
    WeekDayFriday,
    WeekDaySaturday,
};

constexpr int LIBRARY_TEXT_COUNT = 48;

struct LIBRARY_TEXT_INFO {
    const char* key;      // "System.Ok"
    const char* english;  // "Ok"
};

// Key and English default of text i (0..47, table order); null fields
// outside the range.
LIBRARY_TEXT_INFO LibraryTextInfo(int index);

// The present text (empty for an empty slot).
QString LibraryText(LibText id);
QString LibraryText(int index);

// Stores a text into slot i; nothing when i is outside 0..47 or the slot
// already holds an equal text. Returns false for a bad index.
bool SetLibraryText(int index, const QString& text);
// Index of a key (compared without regard to case), -1 when unknown.
int LibraryTextIndex(const QString& key);

// Puts the built-in Russian texts back (tests start from a known state).
void ResetLibraryTexts();
// Fills every slot with its English default.
void SetLibraryTextsEnglish();

} // namespace kestrin
