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
    // The breaks of text that were CR LF in the file, by their count of
    // '\n' before them (the others were LF).
    std::vector<int> crlfBreaks;
    // The file's last line break ("", "\n" or "\r\n"): no line of the page.
    QString finalBreak;
};

constexpr int ResourceMarkerLength = 6;

// Every line is shown, empty ones too; a final line break is not, and
// comes back with finalBreak.
RESOURCE_TEXT BuildResourceText(QByteArrayView document, RESOURCE_CODEPAGE codepage = RESOURCE_CODEPAGE::Cp1251);

// BuildResourceText's isText without building the page.
bool IsResourceText(QByteArrayView document);

// The page's text with each line break as the file had it, and its final one.
QString ResourceTextAsRead(const RESOURCE_TEXT& page);

// A text as the file's bytes: each break as it stands in the text, a typed
// marker as its six characters.
QByteArray ResourceTextToBytes(const QString& text, RESOURCE_CODEPAGE codepage = RESOURCE_CODEPAGE::Cp1251);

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
