/*
 * Walks a buffer of parameter records and finds which header layout it can hold. The cursor steps
 * by whole records, and the accessors work on the header it stands on. To test a layout, the
 * buffer is walked under it; the layout counts when the last record ends exactly at the buffer's
 * end.
 */
#include "parameters/ParamRecords.h"

namespace {
uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Put16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
} // namespace

uint32_t ParamRecordCursor::RecordSize() const
{
    const uint32_t header = HeaderSize();
    if (header > remaining)
        return header;
    // Both factors are single bytes, so the sum cannot overflow; a 7-byte header with 3 elements
    // of 4 bytes gives 19.
    return header + uint32_t(ParamRecord::ElementSize(*this)) * ParamRecord::Count(*this);
}

// A record that does not fit leaves the cursor in place, yet its size is still returned.
uint32_t ParamRecordCursor::Next()
{
    const uint32_t size = RecordSize();
    if (size <= remaining) {
        record += size;
        remaining -= size;
        consumed += size;
    }
    return size;
}

void ParamRecordCursor::Rewind()
{
    record -= consumed;
    remaining += consumed;
    consumed = 0;
}

namespace ParamRecord {
uint16_t Id(const ParamRecordCursor& c) { return Get16(c.record); }
// A short header has no group field: ID 0x0312 gives group 3.
uint16_t Group(const ParamRecordCursor& c) { return c.headerKind ? Get16(c.record + 2) : uint16_t(Id(c) >> 8); }
uint8_t ElementSize(const ParamRecordCursor& c) { return c.record[c.headerKind ? 4 : 2]; }
uint8_t Count(const ParamRecordCursor& c) { return c.record[c.headerKind ? 5 : 3]; }
uint8_t Kind(const ParamRecordCursor& c) { return c.record[c.headerKind ? 6 : 4]; }
unsigned char* Data(const ParamRecordCursor& c) { return c.record + c.HeaderSize(); }
void SetId(ParamRecordCursor& c, uint16_t id) { Put16(c.record, id); }
void SetGroup(ParamRecordCursor& c, uint16_t group)
{
    // In a short header these bytes hold element size and count.
    if (c.headerKind)
        Put16(c.record + 2, group);
}
void SetElementSize(ParamRecordCursor& c, uint8_t size) { c.record[c.headerKind ? 4 : 2] = size; }
void SetCount(ParamRecordCursor& c, uint8_t count) { c.record[c.headerKind ? 5 : 3] = count; }
void SetKind(ParamRecordCursor& c, uint8_t kind) { c.record[c.headerKind ? 6 : 4] = kind; }
} // namespace ParamRecord

namespace {
bool ParsesWholly(const unsigned char* buffer, uint32_t length, uint32_t headerKind)
{
    ParamRecordCursor c(buffer, length, headerKind);
    // Each step takes at least a header, so the loop ends.
    while (c.remaining && c.Fits())
        c.Next();
    return c.remaining == 0;
}
} // namespace

uint8_t ParamRecordLayouts(const unsigned char* buffer, uint32_t length)
{
    return uint8_t((ParsesWholly(buffer, length, 1) ? PRL_LONG : 0) | (ParsesWholly(buffer, length, 0) ? PRL_SHORT : 0));
}

uint8_t ValidateParamRecords(const unsigned char* buffer, uint32_t length)
{
    // Long wins when both layouts parse, as for an empty buffer.
    if (ParsesWholly(buffer, length, 1))
        return PRL_LONG;
    return ParsesWholly(buffer, length, 0) ? PRL_SHORT : PRL_NONE;
}
