#pragma once
// The code page of a resource file: what its byte order mark or its XML
// declaration says. Windows-1251 (also when nothing is declared, as the
// navigator's own files are) and UTF-8 are read and written; a file in any
// other encoding, or declaring UTF-8 without being it, is only shown.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kestrin {

enum class RESOURCE_CODEPAGE { Cp1251, Utf8, Unsupported };

struct RESOURCE_ENCODING {
    RESOURCE_CODEPAGE codepage = RESOURCE_CODEPAGE::Cp1251;
    QString declared;         // the name the declaration gives, as written
    bool notUtf8 = false;     // declares UTF-8, yet its bytes are none
    bool Writable() const { return codepage != RESOURCE_CODEPAGE::Unsupported; }
};

RESOURCE_ENCODING ResourceEncodingOf(QByteArrayView bytes);
// The same for a text as the editor shows it (a byte order mark is U+FEFF).
RESOURCE_ENCODING ResourceEncodingOfText(QStringView text);
// Why a file of that encoding is only shown.
QString ReadOnlyReason(const RESOURCE_ENCODING& encoding);

// An unsupported file is read and written as Windows-1251, byte for byte.
QString DecodeResource(QByteArrayView bytes, RESOURCE_CODEPAGE codepage);
QByteArray EncodeResource(QStringView text, RESOURCE_CODEPAGE codepage);
bool CanEncodeResource(QChar c, RESOURCE_CODEPAGE codepage);

} // namespace kestrin
