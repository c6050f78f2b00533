/*
 * Works out which code page a resource's bytes or text are in, and converts between the two
 * accordingly. Both detection functions look for a byte order mark, read the name in the XML
 * declaration and let one shared classifier weigh the two. Detection from bytes goes further and
 * tests that supposed UTF-8 really decodes. The code page found is then what the decoding,
 * encoding and per-character check take as their argument.
 */
#include "loading/ResourceEncoding.h"

#include "platform/TextCodec.h"

namespace kestrin {

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF", 3);

bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The encoding="..." of a declaration at the very start; empty when none.
QString DeclaredName(QStringView text)
{
    if (!text.startsWith(u"<?xml"))
        return {};
    // A declaration without its "?>" counts as none, so without a mark the text is classified as
    // Windows-1251.
    const qsizetype end = text.indexOf(u"?>");
    if (end < 0)
        return {};
    const QStringView declaration = text.first(end);
    qsizetype i = declaration.indexOf(u"encoding");
    if (i < 0)
        return {};
    // Skips the 8 letters of "encoding"; blanks may stand on both sides of the equals sign.
    i += 8;
    while (i < end && IsBlank(declaration[i]))
        ++i;
    if (i >= end || declaration[i] != u'=')
        return {};
    ++i;
    while (i < end && IsBlank(declaration[i]))
        ++i;
    if (i >= end || (declaration[i] != u'"' && declaration[i] != u'\''))
        return {};
    const qsizetype close = declaration.indexOf(declaration[i], i + 1);
    return close < 0 ? QString() : declaration.sliced(i + 1, close - i - 1).toString();
}

RESOURCE_ENCODING Classify(bool bom, const QString& name)
{
    RESOURCE_ENCODING e;
    e.declared = name;
    const QString n = name.toLower();
    const bool utf8 = n == QLatin1String("utf-8") || n == QLatin1String("utf8");
    const bool cp1251 = n.isEmpty() || n == QLatin1String("windows-1251") || n == QLatin1String("cp1251")
        || n == QLatin1String("x-cp1251");
    // A mark contradicted by the declared name, such as windows-1251, makes the file unsupported.
    if (bom)
        e.codepage = n.isEmpty() || utf8 ? RESOURCE_CODEPAGE::Utf8 : RESOURCE_CODEPAGE::Unsupported;
    else
        e.codepage = utf8 ? RESOURCE_CODEPAGE::Utf8 : cp1251 ? RESOURCE_CODEPAGE::Cp1251 : RESOURCE_CODEPAGE::Unsupported;
    if (bom && e.declared.isEmpty())
        e.declared = QStringLiteral("UTF-8");
    return e;
}

} // namespace

RESOURCE_ENCODING ResourceEncodingOf(QByteArrayView bytes)
{
    const bool bom = bytes.startsWith(QByteArrayView(Utf8Bom));
    // The mark must go first: the declaration is only recognised at position 0, and fromUtf8 would
    // drop the mark and spoil the comparison below.
    const QByteArrayView body = bom ? bytes.sliced(Utf8Bom.size()) : bytes;
    // The declaration is ASCII in both code pages.
    RESOURCE_ENCODING e = Classify(bom, DeclaredName(QString::fromLatin1(body.first(std::min<qsizetype>(body.size(), 1024)))));
    // Invalid bytes decode to U+FFFD, so a lone E9 comes back as EF BF BD and differs.
    if (e.codepage == RESOURCE_CODEPAGE::Utf8 && QString::fromUtf8(body).toUtf8() != body) {
        e.codepage = RESOURCE_CODEPAGE::Unsupported;
        e.notUtf8 = true;
    }
    return e;
}

// With no bytes to test, notUtf8 stays false here.
RESOURCE_ENCODING ResourceEncodingOfText(QStringView text)
{
    const bool bom = text.startsWith(QChar(0xFEFF));
    return Classify(bom, DeclaredName(bom ? text.sliced(1) : text));
}

QString ReadOnlyReason(const RESOURCE_ENCODING& encoding)
{
    // Tested first, since the other text would name UTF-8 as both the obstacle and writable.
    if (encoding.notUtf8)
        return QStringLiteral("The file declares UTF-8 but holds bytes that are no UTF-8: it is shown read-only.");
    return QStringLiteral("The file is in the encoding '%1'; the editor writes Windows-1251 and UTF-8 only: "
                          "it is shown read-only.")
        .arg(encoding.declared);
}

QString DecodeResource(QByteArrayView bytes, RESOURCE_CODEPAGE codepage)
{
    if (codepage != RESOURCE_CODEPAGE::Utf8)
        return fromCp1251(bytes);
    // Qt drops a byte order mark; the text keeps it, to write it back.
    if (bytes.startsWith(QByteArrayView(Utf8Bom)))
        return QChar(0xFEFF) + QString::fromUtf8(bytes.sliced(Utf8Bom.size()));
    return QString::fromUtf8(bytes);
}

QByteArray EncodeResource(QStringView text, RESOURCE_CODEPAGE codepage)
{
    // A leading U+FEFF becomes EF BB BF again in UTF-8.
    return codepage == RESOURCE_CODEPAGE::Utf8 ? text.toUtf8() : toCp1251(text);
}

bool CanEncodeResource(QChar c, RESOURCE_CODEPAGE codepage)
{
    // A character beyond U+FFFF arrives as two surrogates, and each is refused.
    if (codepage == RESOURCE_CODEPAGE::Utf8)
        return !c.isSurrogate();
    char byte = 0;
    return toCp1251Char(c, &byte);
}

} // namespace kestrin
