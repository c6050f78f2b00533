#pragma once
// A navigator file as the editor's text page shows it, and the page's text
// back as bytes, in the file's code page. Windows-1251 gives every byte back;
// control bytes other than TAB, LF and the CR of CR LF show as six-character
// markers "<0x%02x>".

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include "loading/ResourceEncoding.h"
#include <vector>

namespace kestrin {

struct RESOURCE_TEXT {
    QString text;             // the shown lines joined by '\n'
    std::vector<int> markers; // where each marker starts in text
    bool isText = true;       // no marker at all
};

constexpr int ResourceMarkerLength = 6;

// Empty lines (and a final line break) are not shown.
RESOURCE_TEXT BuildResourceText(QByteArrayView document, RESOURCE_CODEPAGE codepage = RESOURCE_CODEPAGE::Cp1251);

// BuildResourceText's isText without building the page.
bool IsResourceText(QByteArrayView document);

// The page's lines, each followed by CR LF; a typed marker stays six characters.
QByteArray ResourceTextToBytes(const QString& pageText, RESOURCE_CODEPAGE codepage = RESOURCE_CODEPAGE::Cp1251);
// The same where only '\n' parts lines: the separators a text edit breaks at
// (U+2028, U+2029) are characters of the line, as the file had them.
QByteArray ResourceLinesToBytes(QString text, RESOURCE_CODEPAGE codepage);

// A text edit lays out each of its blocks whole, so a megabyte line holds
// the window for seconds: lines are shown in pieces of at most this many
// characters.
constexpr int ResourceShownLineLength = 256;

// Where a piece of at most width characters from `from` ends: never
// between the two halves of a character.
qsizetype ResourcePieceEnd(QStringView text, qsizetype from, int width);

// The text with every line longer than width broken into pieces (a marker
// is never cut). breaks: the line number, in the result, of each piece that
// continues the line before it. markers, when given, move with their text.
QString BreakLongLines(const QString& text, int width, std::vector<int>& breaks, std::vector<int>* markers = nullptr);

} // namespace kestrin
