/*
 * Compresses a block by greedy search for the longest earlier match, and unpacks such blocks
 * again. The packed body is a run of groups, each a 4-byte control word followed by up to 31
 * items, where a set bit marks a match and a clear one a literal byte. The compressor finds
 * matches through a hash table kept in the caller's scratch memory, which need not be cleared
 * beforehand. The decompressor needs no table, but its match layouts and header must mirror what
 * the compressor writes.
 */
#include "qlz_plain.h"

#include <stdint.h>
#include <string.h>

/* Laid over the caller's scratch, which must be aligned for uint32_t and hold 262,144 + 4,096
   bytes. Each of the 4,096 buckets is a ring of 16 positions, and its counter gives the next slot. */
typedef struct {
    uint32_t slot[4096][16];
    uint8_t counter[4096];
} plain_state;

/* Reads three bytes, so p + 2 must lie inside the input. "abc" is 0x636261, and 0x261 ^ 0x636
   gives bucket 0x457. */
static uint32_t hash_at(const uint8_t* p)
{
    const uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    return (v ^ (v >> 12)) & 0xFFF;
}

static void put_le(uint8_t* p, uint32_t v, int width)
{
    for (int i = 0; i < width; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get_le(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}

static void remember(plain_state* st, uint32_t h, uint32_t pos)
{
    const uint8_t c = st->counter[h];
    st->slot[h][c & 15] = pos;
    st->counter[h] = (uint8_t)(c + 1);
}

/* Tries the shortest layout first; the low two bits tell the decoder which was used. Offset 100
   with length 5 becomes 100 << 6 | 2 << 2 | 2 = 0x190A, stored as 0A 19. */
static uint8_t* put_match(uint8_t* op, uint32_t off, uint32_t len)
{
    if (len == 3 && off <= 63) {
        *op = (uint8_t)(off << 2);
        return op + 1;
    }
    if (len == 3 && off <= 16383) {
        put_le(op, off << 2 | 1, 2);
        return op + 2;
    }
    if (len <= 18 && off <= 1023) {
        put_le(op, off << 6 | (len - 3) << 2 | 2, 2);
        return op + 2;
    }
    if (len <= 33) {
        /* The length field here is 1 to 31, never 0. The four-byte form has the same tag but zeros
           in those five bits, which is how the decoder tells them apart. */
        put_le(op, off << 7 | (len - 2) << 2 | 3, 3);
        return op + 3;
    }
    put_le(op, off << 15 | (len - 3) << 7 | 3, 4);
    return op + 4;
}

size_t plain_qlz_compress(const void* source, void* destination, size_t n, void* scratch)
{
    const uint8_t* b = (const uint8_t*)source;
    uint8_t* out = (uint8_t*)destination;
    plain_state* st = (plain_state*)scratch;
    if (n == 0)
        return 0;
    /* Sizes take one byte each below 216 input bytes, four otherwise. 215 literals need 7 control
       words, so the whole block is 3 + 28 + 215 = 246 bytes and still fits one byte. */
    const size_t hl = n < 216 ? 3 : 9;
    const int width = hl == 9 ? 4 : 1;
    uint8_t* body = out + hl;
    /* Clearing the counters is enough, since the search reads no slot that this call has not
       filled. */
    memset(st->counter, 0, sizeof st->counter);
    uint8_t* cw = body;
    uint8_t* op = body + 4;
    uint32_t bits = 0;
    unsigned items = 0;
    size_t p = 0;

    /* The n >= 11 test keeps n - 11 from wrapping below zero. The last bytes are left to the
       literal loop below. */
    while (n >= 11 && p <= n - 11) {
        if (items == 31) {
            /* Past three quarters of the input, a saving under 1/32 gives up and stores the bytes
               raw, with bit 0 of the header clear. For n = 1000 at p = 760 that means more than
               737 body bytes. */
            if (p > 3 * (n / 4) && (size_t)(op - body) > p - p / 32) {
                out[0] = (uint8_t)(0x4C | (width == 4 ? 2 : 0));
                put_le(out + 1, (uint32_t)(hl + n), width);
                put_le(out + 1 + width, (uint32_t)n, width);
                memcpy(out + hl, b, n);
                return hl + n;
            }
            put_le(cw, bits | 0x80000000u, 4);
            cw = op;
            op += 4;
            bits = 0;
            items = 0;
        }
        /* Keeps a match out of the last four bytes, so hashing the positions inside it stays
           within the input; 255 is also the longest length searched for. */
        const size_t cap = n - 4 - p < 255 ? n - 4 - p : 255;
        const uint32_t h = hash_at(b + p);
        const unsigned c = st->counter[h];
        const unsigned searched = c < 16 ? c : 16;
        size_t best = 0, bestPos = 0;
        for (unsigned k = 0; k < searched; k++) {
            const size_t cand = st->slot[h][k];
            if (cand + 3 > p || b[cand] != b[p] || b[cand + 1] != b[p + 1] || b[cand + 2] != b[p + 2])
                continue;
            size_t len = 3;
            while (len < cap && b[cand + len] == b[p + len])
                len++;
            /* On equal length the later position wins, as a smaller offset may need fewer bytes.
               Slot order is not age order once the ring has wrapped, so positions are compared. */
            if (len > best || (len == best && cand > bestPos)) {
                best = len;
                bestPos = cand;
            }
        }
        remember(st, h, (uint32_t)p);
        /* The offset field has 17 bits in both long layouts; a farther match is written as a
           literal. */
        if (best >= 3 && p - bestPos < 131071) {
            for (size_t u = 1; u < best; u++)
                remember(st, hash_at(b + p + u), (uint32_t)(p + u));
            bits |= 1u << items;
            op = put_match(op, (uint32_t)(p - bestPos), (uint32_t)best);
            p += best;
        } else {
            *op++ = b[p++];
        }
        items++;
    }
    while (p < n) {
        if (items == 31) {
            put_le(cw, bits | 0x80000000u, 4);
            cw = op;
            op += 4;
            bits = 0;
            items = 0;
        }
        *op++ = b[p++];
        items++;
    }
    put_le(cw, bits | 0x80000000u, 4);
    size_t bodyLen = (size_t)(op - body);
    /* A body has at least 9 bytes: one input byte gives 4 + 1, then four zeros. The decoder stops
       at the unpacked size and does not read them. */
    if (bodyLen < 9) {
        memset(op, 0, 9 - bodyLen);
        bodyLen = 9;
    }
    out[0] = (uint8_t)(0x4D | (width == 4 ? 2 : 0));
    put_le(out + 1, (uint32_t)(hl + bodyLen), width);
    put_le(out + 1 + width, (uint32_t)n, width);
    return hl + bodyLen;
}

size_t plain_qlz_decompress(const void* source, size_t len, void* destination, size_t capacity)
{
    const uint8_t* s = (const uint8_t*)source;
    uint8_t* d = (uint8_t*)destination;
    if (len < 1 || (s[0] & ~3u) != 0x4C)
        return 0;
    const int width = (s[0] & 2) ? 4 : 1;
    const size_t hl = (size_t)(1 + 2 * width);
    if (len < hl)
        return 0;
    const size_t total = get_le(s + 1, width);
    const size_t n = get_le(s + 1 + width, width);
    if (total < hl || total > len || n == 0 || n > capacity)
        return 0;
    const uint8_t* ip = s + hl;
    const uint8_t* end = s + total;
    if (!(s[0] & 1)) {
        if (total - hl != n)
            return 0;
        memcpy(d, ip, n);
        return n;
    }
    size_t p = 0;
    /* 1 means the group is used up: after 31 shifts only the marker from bit 31 is left. Starting
       with it makes the first pass read a control word. */
    uint32_t ctrl = 1;
    while (p < n) {
        if (ctrl == 1) {
            if (end - ip < 4)
                return 0;
            ctrl = get_le(ip, 4);
            ip += 4;
            if (!(ctrl & 0x80000000u))
                return 0;
        }
        const int match = ctrl & 1;
        ctrl >>= 1;
        if (!match) {
            if (ip >= end)
                return 0;
            d[p++] = *ip++;
            continue;
        }
        if (ip >= end)
            return 0;
        uint32_t off, count;
        int size;
        switch (ip[0] & 3) {
        case 0: size = 1; break;
        case 1: size = 2; break;
        case 2: size = 2; break;
        default: size = (ip[0] & 0x7C) ? 3 : 4; break;
        }
        if (end - ip < size)
            return 0;
        const uint32_t code = get_le(ip, size);
        ip += size;
        switch (code & 3) {
        case 0: off = code >> 2; count = 3; break;
        case 1: off = code >> 2; count = 3; break;
        case 2: off = code >> 6; count = ((code >> 2) & 15) + 3; break;
        default:
            if (size == 3) {
                off = code >> 7;
                count = ((code >> 2) & 31) + 2;
            } else {
                off = code >> 15;
                count = ((code >> 7) & 255) + 3;
            }
            break;
        }
        /* An offset beyond p would read before the output, and a count past n would write beyond
           the announced size. */
        if (off < 3 || off > p || p + count > n)
            return 0;
        /* Copied byte by byte because source and target may overlap: after "abc", offset 3 and
           count 6 repeat it twice. */
        for (uint32_t i = 0; i < count; i++, p++)
            d[p] = d[p - off];
    }
    return n;
}
