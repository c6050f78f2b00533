/*
 * Keeps a run of bits in 32-bit words, searches it, and carries it to and from raw bytes and
 * hexadecimal text. Bytes are picked out by shifting, so their order does not depend on the host.
 * The resizing methods first settle the word array, then let Clear fill what was not kept or
 * copied. The growing variant handles capacity and the answer past the end, and leaves the bit
 * work to the base class.
 */
#include "library/BitBuffer.h"

#include "library/Conversions.h"
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"

#include <QByteArray>

#include <cstring>
#include <limits>
#include <vector>

namespace kestrin {

namespace {

// 0 bits need 0 words, 1 to 32 need 1, and 33 need 2. The sum is unsigned because adding 31 to a
// count near the int limit would overflow.
int wordsFor(int bits)
{
    return bits > 0 ? int((unsigned(bits) + 31u) / 32u) : 0;
}

void reportError(const char* format, const char* where, LibText text)
{
    ReportInternalError(format, where, qUtf8Printable(LibraryText(text)));
}

unsigned char byteAt(const unsigned int* words, int i)
{
    return static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
}

void setByteAt(unsigned int* words, int i, unsigned char b)
{
    const int shift = 8 * (i % 4);
    words[i / 4] = (words[i / 4] & ~(0xFFu << shift)) | (unsigned(b) << shift);
}

// The builtin is undefined for 0, so callers test the word first.
int lowestBit(unsigned int w)
{
    return __builtin_ctz(w);
}

// The bytes of the words, in memory order.
QByteArray wordBytes(const unsigned int* words, int count)
{
    QByteArray out(4 * count, Qt::Uninitialized);
    for (int i = 0; i < 4 * count; ++i)
        out[i] = char(byteAt(words, i));
    return out;
}

// Hex of bytes; false unless every byte came out as two digits.
bool appendHex(QString& out, const unsigned char* bytes, int n)
{
    std::vector<char> text(size_t(2 * n) + 1);
    const int written = BytesToHex(text.data(), int(text.size()), bytes, n, nullptr);
    out += QLatin1String(text.data(), written);
    return written == 2 * n;
}

// All of the text as bytes; false when a pair is not hexadecimal.
bool parseHex(QStringView text, std::vector<unsigned char>& out)
{
    const QByteArray latin = text.toLatin1();
    out.assign(size_t(latin.size() / 2), 0);
    const int read = HexToBytes(out.data(), int(out.size()), latin.constData(), int(latin.size()), nullptr);
    return latin.size() % 2 == 0 && read == int(out.size());
}

} // namespace

CBitBuffer::CBitBuffer(int bits, bool def, const unsigned char* bytes, int length)
{
    Resize(bits, def, bytes, length);
}

void CBitBuffer::Resize(int bits, bool def, const unsigned char* bytes, int length)
{
    if (bits < 0) {
        reportError("%s: %s", "CBitBuffer::Resize", LibText::InvalidContext);
        bits = 0;
    }
    if (bits != bitCount || count != wordsFor(bits)) {
        const int words = wordsFor(bits);
        delete[] data;
        data = words ? new unsigned int[words]() : nullptr;
        detail::AtomicSet(count, words);
        detail::AtomicSet(capacity, words);
        OnClear();
    }
    // FromBytes limits itself by bitCount, so the new count must be in place first. With 10 bits
    // and 2 bytes it returns 16, and Clear then starts at bit 16: bits 10 to 15 keep what the
    // bytes held.
    bitCount = bits;
    const int copied = FromBytes(bytes, length);
    Clear(def, copied);
}

void CBitBuffer::SetSize(int bits, bool def)
{
    if (bits < 0) {
        reportError("%s: %s", "CBitBuffer::SetSize", LibText::InvalidContext);
        bits = 0;
    }
    const int old = bitCount;
    SetCount(wordsFor(bits));
    // Filling starts at the old count: growing from 10 to 40 bits sets bits 10 to 63. When
    // shrinking from 40 to 10, bit 40 lies past the one remaining word, so Clear just stores the
    // default.
    Clear(def, old);
    bitCount = bits;
}

void CBitBuffer::Clear(bool value, int firstBit)
{
    if (firstBit < 0) {
        reportError("%s: %s", "CBitBuffer::Clear", LibText::InvalidContext);
        return;
    }
    defaultValue = value;
    const unsigned fill = value ? ~0u : 0u;
    int w = firstBit / 32;
    if (w >= count)
        return;
    // For firstBit 35 the word is 1 and low is 7, so bits 32 to 34 survive.
    const unsigned low = (1u << (firstBit % 32)) - 1u; // bits kept in the first word
    data[w] = (data[w] & low) | (fill & ~low);
    for (++w; w < count; ++w)
        data[w] = fill;
}

void CBitBuffer::SetBit(int i, bool value)
{
    if (i < 0 || i >= bitCount)
        return;
    const unsigned mask = 1u << (i % 32);
    if (value)
        data[i / 32] |= mask;
    else
        data[i / 32] &= ~mask;
}

bool CBitBuffer::GetBit(int i) const
{
    if (i < 0 || i >= bitCount)
        return defaultValue;
    return (data[i / 32] >> (i % 32)) & 1u;
}

int CBitBuffer::Find(int start, bool value, int* wraps)
{
    if (start < 0 || start >= bitCount)
        return -1;
    const int words = wordsFor(bitCount);
    // Padding bits never match.
    const int tail = bitCount % 32;
    // The buffer itself changes here, so a hexadecimal text taken after a search can differ in its
    // padding. For 40 bits tail is 8, and the upper 24 bits of word 1 are cleared or set.
    if (tail) {
        const unsigned used = (1u << tail) - 1u;
        data[words - 1] = value ? (data[words - 1] & used) : (data[words - 1] | ~used);
    }
    auto matches = [&](int w) { return value ? data[w] : ~data[w]; };

    const int first = start / 32;
    const unsigned above = matches(first) & ~((1u << (start % 32)) - 1u);
    if (above)
        return first * 32 + lowestBit(above);
    int w = first;
    // Given wraps, the walk ends back at the first word, where the bits below start are the last
    // candidates. With 40 bits, only bit 3 set and start 35, word 1 gives nothing, the wrap is
    // counted and word 0 yields 3. The wrap stays counted even when the result is -1.
    for (;;) {
        if (++w >= words) {
            if (!wraps)
                return -1;
            ++*wraps;
            w = 0;
        }
        if (matches(w) || w == first)
            break;
    }
    const unsigned m = matches(w);
    return m ? w * 32 + lowestBit(m) : -1;
}

int CBitBuffer::FromBytes(const unsigned char* bytes, int length)
{
    if (!bytes || length <= 0)
        return 0;
    const int n = std::min(length, int((unsigned(bitCount) + 7u) / 8u));
    for (int i = 0; i < n; ++i)
        setByteAt(data, i, bytes[i]);
    return 8 * n;
}

int CBitBuffer::ToBytes(unsigned char* bytes, int length) const
{
    if (!bytes || length <= 0)
        return 0;
    int n = std::min(length, bitCount / 8);
    for (int i = 0; i < n; ++i)
        bytes[i] = byteAt(data, i);
    if (bitCount % 8 && n < length) {
        const unsigned char mask = static_cast<unsigned char>((1u << (bitCount % 8)) - 1u);
        bytes[n] = static_cast<unsigned char>((byteAt(data, n) & mask) | (bytes[n] & ~mask));
        ++n;
    }
    return 8 * n;
}

// Byte 0 decides first, so the order is that of byte sequences, not of the bits read as one
// number. Lengths do not count: when the shared bytes agree, the result is 0. Without bytes to
// compare, a buffer that has bits is the greater.
int CBitBuffer::CompareBytes(const unsigned char* bytes, int length) const
{
    if (!bytes || length <= 0)
        return bitCount > 0 ? 1 : 0;
    const int n = std::min(length, bitCount / 8);
    for (int i = 0; i < n; ++i) {
        const unsigned char ours = byteAt(data, i);
        if (ours != bytes[i])
            return ours < bytes[i] ? -1 : 1;
    }
    if (bitCount % 8 && n < length) {
        const unsigned char mask = static_cast<unsigned char>((1u << (bitCount % 8)) - 1u);
        const unsigned char ours = static_cast<unsigned char>((byteAt(data, n) & mask) | (bytes[n] & ~mask));
        if (ours != bytes[n])
            return ours < bytes[n] ? -1 : 1;
    }
    return 0;
}

// Padding flips too, while defaultValue stays, so GetBit outside the range answers as before.
void CBitBuffer::Invert()
{
    for (int w = 0; w < count; ++w)
        data[w] = ~data[w];
}

void CBitBuffer::Assign(const CBitBuffer& other)
{
    if (this == &other)
        return;
    CSimpleBuffer<unsigned int>::operator=(other);
    bitCount = other.bitCount;
    defaultValue = other.defaultValue;
}

// A 40-bit buffer gives 28000000 for the count and 16 digits for its two words, 24 characters in
// all. A failed conversion is reported, but the text is returned all the same.
QString CBitBuffer::ToHex() const
{
    QString out;
    const int words = count;
    out.reserve(8 + 8 * words);
    const uint32_t n = uint32_t(bitCount);
    const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    if (!appendHex(out, head, 4))
        reportError("%s[1]: %s", "CBitBuffer::ToHex", LibText::UnknownError);
    const QByteArray body = wordBytes(data, words);
    if (!appendHex(out, reinterpret_cast<const unsigned char*>(body.constData()), int(body.size())))
        reportError("%s[2]: %s", "CBitBuffer::ToHex", LibText::UnknownError);
    return out;
}

bool CBitBuffer::FromHex(const QString& text)
{
    if (text.isEmpty()) {
        Resize(0, defaultValue);
        return true;
    }
    if (text.size() % 8) {
        reportError("%s[1]: %s", "CBitBuffer::FromHex", LibText::IncorrectValueInBuffer);
        return false;
    }
    std::vector<unsigned char> head;
    if (!parseHex(QStringView(text).left(8), head)) {
        reportError("%s[2]: %s", "CBitBuffer::FromHex", LibText::UnknownError);
        return false;
    }
    const int32_t bits = int32_t(uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16
                                 | uint32_t(head[3]) << 24);
    const int words = int(text.size() / 8 - 1);
    if (bits < 0 || wordsFor(bits) != words) {
        reportError("%s[3]: %s", "CBitBuffer::FromHex", LibText::IncorrectValueInBuffer);
        return false;
    }
    // Checked whole before the buffer changes.
    std::vector<unsigned char> body;
    if (!parseHex(QStringView(text).mid(8), body)) {
        reportError("%s[4]: %s", "CBitBuffer::FromHex", LibText::UnknownError);
        return false;
    }
    Resize(bits, defaultValue);
    // Whole words are written here because FromBytes stops at the last used byte: for 33 bits it
    // would take 5 of the 8 bytes and lose the rest of the padding.
    for (int i = 0; i < int(body.size()); ++i)
        setByteAt(data, i, body[size_t(i)]);
    return true;
}

CDynamicBitBuffer::CDynamicBitBuffer(int step, int bits, bool def) : CBitBuffer(bits, def), growStep(step) {}

void CDynamicBitBuffer::SetBit(int i, bool value)
{
    // The bit count i + 1 must fit an int.
    if (i < 0 || i == std::numeric_limits<int>::max())
        return;
    const int needed = i / 32 + 1;
    if (needed > capacity) {
        // With growStep 0, a full array of 100 words grows to 125 unless the bit needs more, and
        // an empty one goes to 16 for bit 100, though 4 would do. The count goes up and straight
        // back, so the old count stands until SetSize below.
        const int step = growStep ? growStep : std::max(capacity / 4, 16);
        const int grown = std::max(needed, capacity + step);
        const int words = count;
        SetCount(grown);
        SetCount(words);
    }
    if (i >= bitCount)
        SetSize(i + 1, defaultValue);
    CBitBuffer::SetBit(i, value);
}

int CDynamicBitBuffer::Find(int start, bool value, int* wraps)
{
    const int found = CBitBuffer::Find(start, value, wraps);
    // Setting the returned bit grows the buffer by one. An empty buffer answers 0 this way.
    if (found < 0 && value == defaultValue)
        return bitCount;
    return found;
}

int FindNextSetBit(const unsigned int* word, int start, bool value, int* wraps)
{
    if (!word || start >= 31)
        return -1;
    if (start < 0)
        start = 0;
    const unsigned m = value ? *word : ~*word;
    // In the word 18 (bits 1 and 4), start 2 finds 4, while start 5 finds nothing above and wraps
    // to 1.
    const unsigned above = m & ~((1u << start) - 1u);
    if (above)
        return lowestBit(above);
    if (!m || !wraps)
        return -1;
    ++*wraps;
    return lowestBit(m);
}

} // namespace kestrin
