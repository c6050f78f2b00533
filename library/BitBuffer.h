#pragma once
// Bit arrays with a default value that answers for every bit outside the
// range. Bit i is bit i % 32 of word i / 32. The bits of the last word past
// the count (padding) are kept and written in the hexadecimal form.

#include "library/Buffers.h"

#include <QString>

namespace kestrin {

class CBitBuffer : public CSimpleBuffer<unsigned int> {
public:
    int bitCount = 0;
    bool defaultValue = false;

    explicit CBitBuffer(int bitCount = 0, bool defaultValue = false, const unsigned char* bytes = nullptr,
                        int length = 0);
    CBitBuffer(const CBitBuffer& other) : CSimpleBuffer<unsigned int>() { Assign(other); }
    CBitBuffer& operator=(const CBitBuffer& other)
    {
        Assign(other);
        return *this;
    }
    ~CBitBuffer() override = default;

    // A fresh word array when the count changes (old bits lost), then the
    // bytes copied in and every later bit set to the default.
    void Resize(int bitCount, bool defaultValue, const unsigned char* bytes = nullptr, int length = 0);
    // Keeps the present bits; the bits from the old count on get the default.
    void SetSize(int bitCount, bool defaultValue);
    // Stores value as the default and sets every bit from firstBit to the
    // end of the last word (padding included).
    void Clear(bool value, int firstBit);

    virtual void SetBit(int i, bool value);
    bool GetBit(int i) const;
    // The first bit of the value at or after start; with wraps, the search
    // goes on from bit 0 (counted once in *wraps) up to start. -1 when none.
    // Sets the padding bits to the opposite of value.
    virtual int Find(int start, bool value, int* wraps = nullptr);

    // Both return the number of bits copied (8 per byte).
    int FromBytes(const unsigned char* bytes, int length);
    // A partial last byte keeps the target's bits above the count.
    int ToBytes(unsigned char* bytes, int length) const;
    // memcmp-like, the partial last byte compared with the other's high bits
    // taken over.
    int CompareBytes(const unsigned char* bytes, int length) const;

    void Invert();
    void Assign(const CBitBuffer& other);

    // Count (4 bytes) then the words' bytes, low byte first, two upper-case
    // hex digits each: 8 + 8 * words characters.
    QString ToHex() const;
    // False (with an internal error report, buffer unchanged) for a text not
    // in that form; an empty text empties the buffer.
    bool FromHex(const QString& text);

    int WordCount() const { return count; }
};

// Grows when a bit past its end is set.
class CDynamicBitBuffer : public CBitBuffer {
public:
    // Words added when the array is full; 0: a quarter of the words, at least 16.
    int growStep = 0;

    explicit CDynamicBitBuffer(int growStep = 0, int bitCount = 0, bool defaultValue = false);
    ~CDynamicBitBuffer() override = default;

    void SetBit(int i, bool value) override;
    // As CBitBuffer::Find; when nothing is found and value is the default,
    // the count (the first bit past the end, which reads as the default).
    int Find(int start, bool value, int* wraps = nullptr) override;
};

// In one word, the lowest bit at or above start with the value; when only
// bits below start have it, the lowest of them with a wrap counted (-1
// without wraps). -1 when none, and for a start of 31 or more.
int FindNextSetBit(const unsigned int* word, int start, bool value, int* wraps);

} // namespace kestrin
