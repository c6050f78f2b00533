#pragma once
// Windows-1251 at the edges (files, the serial line); inside, text is QString.
// Our own table, so nothing depends on which codecs the Qt build carries.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kestrin {

// Characters with no Windows-1251 byte become '?' (one per character,
// a surrogate pair counts as one character).
QByteArray toCp1251(QStringView text);
inline QByteArray toCp1251(const QString& text) { return toCp1251(QStringView(text)); }

// Every byte decodes; the one unassigned byte (0x98) maps to U+0098 as the
// Windows converter does, so decoding then encoding gives the bytes back.
QString fromCp1251(QByteArrayView bytes);

// True when every character has a Windows-1251 byte (a surrogate never has).
bool CanEncodeCp1251(QStringView text);

// One character each way; toCp1251Char returns false when unmappable.
QChar cp1251ToChar(unsigned char byte);
bool toCp1251Char(QChar ch, char* out);

} // namespace kestrin
