/*
 * Converts text between UTF-16 and single-byte Windows-1251 using one 64-entry table plus two
 * ranges computed by offset. The string functions loop over the single-character ones, so both
 * directions share the table and cannot drift apart. Nothing here keeps state between calls.
 */
#include "platform/TextCodec.h"

#include <array>

namespace kestrin {

namespace {

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

} // namespace

QChar cp1251ToChar(unsigned char byte)
{
    // ASCII maps to itself, the upper quarter by offset (0xE0 gives 0x0410 + 0x20 = U+0430), the
    // rest by table (0xB9 gives entry 57, U+2116).
    if (byte < 0x80)
        return QChar(char16_t(byte));
    if (byte >= 0xC0)
        return QChar(char16_t(0x0410 + (byte - 0xC0)));
    return QChar(kHigh[byte - 0x80]);
}

bool toCp1251Char(QChar ch, char* out)
{
    const char16_t u = ch.unicode();
    if (u < 0x80) {
        *out = char(u);
        return true;
    }
    if (u >= 0x0410 && u <= 0x044F) {
        *out = char(0xC0 + (u - 0x0410));
        return true;
    }
    // The table's values are distinct, so the first hit is the only one: U+0401 sits at entry 40
    // and yields 0x80 + 40 = 0xA8.
    for (size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == u) {
            *out = char(0x80 + i);
            return true;
        }
    }
    return false;
}

bool CanEncodeCp1251(QStringView text)
{
    char byte = 0;
    for (QChar ch : text)
        if (!toCp1251Char(ch, &byte))
            return false;
    return true;
}

QByteArray toCp1251(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        char b;
        if (toCp1251Char(ch, &b)) {
            out.append(b);
            continue;
        }
        // Skips the low half so that a pair yields one '?'. A lone surrogate, even at the very end
        // of the text, also yields one.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        out.append('?');
    }
    return out;
}

QString fromCp1251(QByteArrayView bytes)
{
    QString out;
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = cp1251ToChar(static_cast<unsigned char>(bytes[i]));
    return out;
}

} // namespace kestrin
