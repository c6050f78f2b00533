#pragma once
// Parameter records: a 5- or 7-byte little-endian header (ID, [group,]
// element size, count, kind) followed by the elements. A buffer never mixes
// the two layouts and does not say which one it uses.

#include <cstdint>

enum PARAM_RECORD_KIND : uint8_t {
    PRK_UNKNOWN = 0,
    PRK_INTEGER = 1,
    PRK_TEXT = 2,
    PRK_FLOAT = 3,
};

// Header kinds of ParamRecordCursor; ValidateParamRecords' results.
enum PARAM_RECORD_LAYOUT : uint8_t {
    PRL_NONE = 0,
    PRL_SHORT = 1, // 5-byte headers
    PRL_LONG = 2,  // 7-byte headers
};

struct ParamRecordCursor {
    // headerKind: 0 five-byte headers, anything else seven-byte ones.
    ParamRecordCursor(unsigned char* buffer, uint32_t length, uint32_t headerKind)
        : record(buffer), headerKind(headerKind), remaining(length), consumed(0)
    {
    }
    ParamRecordCursor(const unsigned char* buffer, uint32_t length, uint32_t headerKind)
        : ParamRecordCursor(const_cast<unsigned char*>(buffer), length, headerKind)
    {
    }

    uint32_t HeaderSize() const { return headerKind ? 7u : 5u; }
    // The header size alone when the header does not fit.
    uint32_t RecordSize() const;
    bool Fits() const { return RecordSize() <= remaining; }
    uint32_t Next();
    bool HasRoomFor(uint32_t dataLength) const { return uint64_t(HeaderSize()) + dataLength <= remaining; }
    void Rewind();

    unsigned char* record;
    uint32_t headerKind;
    uint32_t remaining;
    uint32_t consumed;
};

// Fields of the cursor's current record; the caller has checked the header fits.
namespace ParamRecord {
uint16_t Id(const ParamRecordCursor& c);
uint16_t Group(const ParamRecordCursor& c);
uint8_t ElementSize(const ParamRecordCursor& c);
uint8_t Count(const ParamRecordCursor& c);
uint8_t Kind(const ParamRecordCursor& c);
unsigned char* Data(const ParamRecordCursor& c);
void SetId(ParamRecordCursor& c, uint16_t id);
void SetGroup(ParamRecordCursor& c, uint16_t group);
void SetElementSize(ParamRecordCursor& c, uint8_t size);
void SetCount(ParamRecordCursor& c, uint8_t count);
void SetKind(ParamRecordCursor& c, uint8_t kind);
} // namespace ParamRecord

// 2 when the buffer parses wholly as 7-byte records, else 1 when as 5-byte
// records, else 0.
uint8_t ValidateParamRecords(const unsigned char* buffer, uint32_t length);
// Every layout the buffer parses wholly in: PRL_SHORT and PRL_LONG as bits.
uint8_t ParamRecordLayouts(const unsigned char* buffer, uint32_t length);
