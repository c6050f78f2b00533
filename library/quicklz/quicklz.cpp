#include "quicklz.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u8 FLAG_COMPRESSED = 0x01;
constexpr u8 FLAG_LONG = 0x02;
constexpr u8 FLAG_BASE = 0x4C;            // level 3, no streaming buffer, bit 6 set
constexpr std::size_t SHORT_LIMIT = 216;  // inputs below this get the 3-byte header
constexpr std::size_t MIN_BODY = 9;       // the size helpers may read 9 bytes
constexpr std::size_t MATCH_ZONE_END = 11;  // no match starts within the last 11 bytes
constexpr std::size_t TAIL_LITERALS = 4;  // matches end at least 4 bytes before the end
constexpr std::size_t MAX_MATCH = 255;
constexpr std::size_t MAX_DISTANCE = 131071;  // exclusive
constexpr u32 SENTINEL = 0x80000000u;
constexpr unsigned GROUP_ITEMS = 31;

constexpr unsigned BUCKETS = 4096;
constexpr unsigned SLOTS = 16;

// Largest output one body byte can stand for: a 31-item group of 4-byte codes
// (128 bytes) yields at most 31 x 258 bytes; the bound rounds that up.
constexpr std::size_t MAX_EXPANSION = 63;

[[maybe_unused]] inline u32 byteSwap(u32 v) { return __builtin_bswap32(v); }
[[maybe_unused]] inline u64 byteSwap(u64 v) { return __builtin_bswap64(v); }

template <typename T>
inline T loadLe(const u8* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = byteSwap(v);
    return v;
}

inline u32 load32(const u8* p) { return loadLe<u32>(p); }
inline u64 load64(const u8* p) { return loadLe<u64>(p); }

inline void store32(u8* p, u32 v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = byteSwap(v);
    std::memcpy(p, &v, 4);
}

inline u32 readLe(const u8* p, unsigned width)
{
    u32 v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= u32(p[i]) << (8 * i);
    return v;
}

inline void writeLe(u8* p, u32 v, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        p[i] = u8(v >> (8 * i));
}

// Length of the common prefix of a and b, at most cap bytes.
inline std::size_t commonPrefix(const u8* a, const u8* b, std::size_t cap)
{
    std::size_t len = 0;
    while (len + 8 <= cap) {
        const u64 x = load64(a + len) ^ load64(b + len);
        if (x)
            return len + (std::countr_zero(x) >> 3);
        len += 8;
    }
    while (len < cap && a[len] == b[len])
        ++len;
    return len;
}

// Match finder state laid over the caller's work area: 16 recent positions and
// an 8-bit insertion counter per hash bucket. Each slot keeps, below the
// position, CheckBits of the three bytes that the bucket's hash dropped, so
// most non-matching slots are passed over without touching the input. With
// all 12 bits the check is exact; positions then have 20 bits left.
template <unsigned CheckBits>
struct Table {
    static constexpr u32 CHECK_MASK = (1u << CheckBits) - 1;
    u32* slots;
    u8* counters;

    explicit Table(char* scratch)
    {
        auto addr = reinterpret_cast<std::uintptr_t>(scratch);
        addr = (addr + alignof(u32) - 1) & ~std::uintptr_t(alignof(u32) - 1);
        slots = reinterpret_cast<u32*>(addr);
        counters = reinterpret_cast<u8*>(slots + BUCKETS * SLOTS);
        std::memset(counters, 0, BUCKETS);
    }

    struct Key {
        unsigned bucket;
        u32 check;
    };

    static Key keyAt(const u8* p)
    {
        const u32 v = load32(p) & 0xFFFFFFu;
        return {(v ^ (v >> 12)) & (BUCKETS - 1), (v >> (24 - CheckBits)) & CHECK_MASK};
    }

    static u32 position(u32 slot) { return slot >> CheckBits; }

    // Bit k set when slot k of the bucket may hold the same three bytes.
    unsigned candidates(const Key& key, unsigned searched) const
    {
        const u32* bucket = slots + key.bucket * SLOTS;
        unsigned mask = 0;
        if (searched == SLOTS) {
            for (unsigned k = 0; k < SLOTS; ++k)
                mask |= unsigned((bucket[k] & CHECK_MASK) == key.check) << k;
        } else {
            // Few slots in use (sparse or random input): touch only those.
            for (unsigned k = 0; k < searched; ++k)
                mask |= unsigned((bucket[k] & CHECK_MASK) == key.check) << k;
        }
        return mask;
    }

    void insert(const Key& key, u32 pos)
    {
        const u8 c = counters[key.bucket];
        slots[key.bucket * SLOTS + (c & (SLOTS - 1))] = (pos << CheckBits) | key.check;
        counters[key.bucket] = u8(c + 1);
    }
};
static_assert(BUCKETS * SLOTS * sizeof(u32) + BUCKETS + alignof(u32) - 1 <= QLZ_SCRATCH_COMPRESS,
              "match table must fit the compressor work area");

inline u8* writeMatch(u8* op, u32 off, u32 len)
{
    if (len == 3 && off <= 63) {
        *op = u8(off << 2);
        return op + 1;
    }
    if (len == 3 && off <= 16383) {
        writeLe(op, (off << 2) | 1, 2);
        return op + 2;
    }
    if (len <= 18 && off <= 1023) {
        writeLe(op, (off << 6) | ((len - 3) << 2) | 2, 2);
        return op + 2;
    }
    if (len <= 33) {
        writeLe(op, (off << 7) | ((len - 2) << 2) | 3, 3);
        return op + 3;
    }
    writeLe(op, (off << 15) | ((len - 3) << 7) | 3, 4);
    return op + 4;
}

std::size_t writeStored(const u8* src, u8* dst, std::size_t n, unsigned headerLen)
{
    const std::size_t total = headerLen + n;
    dst[0] = FLAG_BASE | (headerLen == 9 ? FLAG_LONG : 0);
    writeLe(dst + 1, u32(total), (headerLen - 1) / 2);
    writeLe(dst + 1 + (headerLen - 1) / 2, u32(n), (headerLen - 1) / 2);
    std::memcpy(dst + headerLen, src, n);
    return total;
}

struct Header {
    unsigned length;   // 3 or 9
    bool compressed;
    std::size_t total; // the whole block, header included
    std::size_t size;  // decompressed
};

[[gnu::always_inline]] inline qlz_status parseHeader(const u8* src, std::size_t srcLen, std::size_t capacity,
                                                     Header& h)
{
    if (srcLen < 1)
        return QLZ_ERR_NO_HEADER;
    const u8 flag = src[0];
    if ((flag & ~(FLAG_COMPRESSED | FLAG_LONG)) != FLAG_BASE)
        return QLZ_ERR_BAD_FLAG;
    const unsigned width = (flag & FLAG_LONG) ? 4 : 1;
    h.length = 1 + 2 * width;
    h.compressed = flag & FLAG_COMPRESSED;
    if (srcLen < h.length)
        return QLZ_ERR_NO_HEADER;
    h.total = readLe(src + 1, width);
    h.size = readLe(src + 1 + width, width);
    if (h.total < h.length)
        return QLZ_ERR_BAD_SIZES;
    if (h.total > srcLen)
        return QLZ_ERR_TRUNCATED;
    if (h.size == 0)
        return QLZ_ERR_BAD_SIZES;
    const std::size_t body = h.total - h.length;
    if (h.compressed) {
        if (body < MIN_BODY || h.size / MAX_EXPANSION > body)
            return QLZ_ERR_BAD_SIZES;
    } else if (body != h.size) {
        return QLZ_ERR_BAD_SIZES;
    }
    if (h.size > capacity)
        return QLZ_ERR_TOO_LARGE;
    return QLZ_OK;
}

struct MatchCode {
    unsigned length; // bytes of the code itself
    u32 offset;
    u32 count;       // bytes the match produces
};

// The code's form follows from its first byte; code holds up to 4 bytes of it.
inline MatchCode decodeMatch(u32 code)
{
    switch (code & 3) {
    case 0: return {1, (code & 0xFF) >> 2, 3};
    case 1: return {2, (code & 0xFFFF) >> 2, 3};
    case 2: return {2, (code & 0xFFFF) >> 6, ((code >> 2) & 15) + 3};
    default:
        if (code & 0x7C)
            return {3, (code & 0xFFFFFF) >> 7, ((code >> 2) & 31) + 2};
        return {4, code >> 15, ((code >> 7) & 255) + 3};
    }
}

// Copies up to 32 bytes with a few overlapping moves instead of a call.
inline void copySmall(u8* d, const u8* s, std::size_t n)
{
    if (n >= 16) {
        std::memcpy(d, s, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            d[i] = s[i];
    }
}

// A match with a period below 16 bytes repeats its first period. Reading
// that back from the output would make every load wait for the store just
// before it, so the period is laid out once in a pattern and copied from there.
struct Period {
    u8 pattern[32];
    u32 off;
    u32 advance; // phase step per 8 bytes
    u32 phase = 0;

    Period(const u8* s, u32 period) : off(period), advance(8 % period)
    {
        for (u32 j = 0; j < period; ++j)
            pattern[j] = s[j];
        for (u32 j = period; j < sizeof pattern; ++j)
            pattern[j] = pattern[j - period];
    }
    const u8* next()
    {
        const u8* at = pattern + phase;
        phase += advance;
        if (phase >= off)
            phase -= off;
        return at;
    }
};

// Copies a match forwards; with Overshoot, chunks may write up to 15 bytes
// past its end, which the caller has room for and later items overwrite.
template <bool Overshoot>
inline void copyMatch(u8* d, u32 off, u32 len)
{
    const u8* s = d - off;
    u32 i = 0;
    if (off >= 16) {
        for (; i + 16 <= len; i += 16)
            std::memcpy(d + i, s + i, 16);
        if constexpr (Overshoot) {
            if (i < len)
                std::memcpy(d + i, s + i, 16);
            return;
        }
    } else if (len >= 16 || Overshoot) {
        Period period(s, off);
        for (; i + 8 <= len; i += 8)
            std::memcpy(d + i, period.next(), 8);
        if constexpr (Overshoot) {
            if (i < len)
                std::memcpy(d + i, period.next(), 8);
            return;
        } else {
            const u8* tail = period.next();
            for (u32 k = 0; i < len; ++i, ++k)
                d[i] = tail[k];
            return;
        }
    }
    for (; i < len; ++i)
        d[i] = s[i];
}

// Room one whole group may touch: its control word, 31 match codes of 4
// bytes, a literal run read as 32 bytes; 31 matches of 258 written in chunks.
constexpr std::size_t GROUP_INPUT = 4 + GROUP_ITEMS * 4 + 32;
constexpr std::size_t GROUP_OUTPUT = GROUP_ITEMS * 258 + 16;

[[gnu::noinline]] qlz_status decodeBody(const u8* ip, const u8* end, u8* dst, std::size_t n)
{
    const u8* const bodyStart = ip;
    std::size_t op = 0;
    // Matches never reach into the last literals; holding corrupt blocks to
    // that catches more damage than the bare memory bound would.
    const std::size_t matchEnd = n > TAIL_LITERALS ? n - TAIL_LITERALS : 0;
    u32 ctrl = 1;
    while (op < n) {
        if (ctrl == 1 && std::size_t(end - ip) >= GROUP_INPUT && n - op >= GROUP_OUTPUT) {
            // Far from both ends a whole group fits: only offsets need checking.
            ctrl = load32(ip);
            ip += 4;
            if (!(ctrl & SENTINEL))
                return QLZ_ERR_BAD_CONTROL;
            do {
                if (ctrl & 1) {
                    ctrl >>= 1;
                    const MatchCode m = decodeMatch(load32(ip));
                    ip += m.length;
                    if (m.offset < 3 || m.offset > op)
                        return QLZ_ERR_BAD_OFFSET;
                    if (op + m.count > matchEnd)
                        return QLZ_ERR_OVERRUN;
                    copyMatch<true>(dst + op, m.offset, m.count);
                    op += m.count;
                } else {
                    const unsigned count = unsigned(std::countr_zero(ctrl));
                    std::memcpy(dst + op, ip, 32);
                    ip += count;
                    op += count;
                    ctrl >>= count;
                }
            } while (ctrl != 1);
            continue;
        }
        // Near either end: every read and write is measured first.
        if (ctrl == 1) {
            if (end - ip < 4)
                return QLZ_ERR_TRUNCATED;
            ctrl = load32(ip);
            ip += 4;
            if (!(ctrl & SENTINEL))
                return QLZ_ERR_BAD_CONTROL;
        }
        if (ctrl & 1) {
            ctrl >>= 1;
            const std::size_t avail = std::size_t(end - ip);
            if (avail < 1)
                return QLZ_ERR_TRUNCATED;
            const MatchCode m = decodeMatch(avail >= 4 ? load32(ip) : readLe(ip, unsigned(avail)));
            if (avail < m.length)
                return QLZ_ERR_TRUNCATED;
            ip += m.length;
            if (m.offset < 3 || m.offset > op)
                return QLZ_ERR_BAD_OFFSET;
            if (op + m.count > matchEnd)
                return QLZ_ERR_OVERRUN;
            u8* d = dst + op;
            // Chunks may overshoot into what later items write, where there is room.
            if (n - op - m.count >= 16)
                copyMatch<true>(d, m.offset, m.count);
            else
                copyMatch<false>(d, m.offset, m.count);
            op += m.count;
        } else {
            std::size_t count = unsigned(std::countr_zero(ctrl));
            count = std::min(count, n - op);
            if (std::size_t(end - ip) < count)
                return QLZ_ERR_TRUNCATED;
            if (std::size_t(end - ip) >= 32 && n - op >= 32)
                std::memcpy(dst + op, ip, 32);
            else
                copySmall(dst + op, ip, count);
            ip += count;
            op += count;
            ctrl >>= count;
        }
    }
    // A body shorter than the minimum is padded; anything else left over is damage.
    if (ip != end && std::size_t(end - bodyStart) != MIN_BODY)
        return QLZ_ERR_TRAILING;
    return QLZ_OK;
}

} // namespace

std::size_t qlz_size_compressed(const char* source)
{
    const u8* s = reinterpret_cast<const u8*>(source);
    return (s[0] & FLAG_LONG) ? readLe(s + 1, 4) : s[1];
}

std::size_t qlz_size_decompressed(const char* source)
{
    const u8* s = reinterpret_cast<const u8*>(source);
    return (s[0] & FLAG_LONG) ? readLe(s + 5, 4) : s[2];
}

namespace {

template <unsigned CheckBits>
std::size_t compressBlock(const u8* const b, u8* const out, const std::size_t n, char* scratch)
{
    const unsigned headerLen = n < SHORT_LIMIT ? 3 : 9;
    u8* const body = out + headerLen;

    using Key = typename Table<CheckBits>::Key;
    u8* cwPos = body;
    u8* op = body + 4;
    u32 cw = 0;
    unsigned items = 0;
    std::size_t p = 0;

    if (n >= MATCH_ZONE_END) {
        // Inputs too short for a match never need the table cleared.
        Table<CheckBits> table(scratch);
        const std::size_t last = n - MATCH_ZONE_END;
        const std::size_t giveUpFrom = 3 * (n / 4);
        while (p <= last) {
            if (items == GROUP_ITEMS) {
                // Poorly compressible input goes out as it came.
                if (p > giveUpFrom && std::size_t(op - body) > p - p / 32)
                    return writeStored(b, out, n, headerLen);
                store32(cwPos, cw | SENTINEL);
                cwPos = op;
                op += 4;
                cw = 0;
                items = 0;
            }
            const std::size_t cap = std::min(MAX_MATCH, n - TAIL_LITERALS - p);
            const Key key = Table<CheckBits>::keyAt(b + p);
            const u8 c = table.counters[key.bucket];
            const u32* bucket = table.slots + key.bucket * SLOTS;
            std::size_t bestLen = 0;
            std::size_t bestPos = 0;
            // The counter wraps: only the slots it counts are searched.
            unsigned mask = c ? table.candidates(key, std::min<unsigned>(c, SLOTS)) : 0;
            while (mask) {
                const unsigned k = unsigned(std::countr_zero(mask));
                mask &= mask - 1;
                const std::size_t cand = Table<CheckBits>::position(bucket[k]);
                if (cand + 3 > p)
                    continue;
                const std::size_t len = commonPrefix(b + cand, b + p, cap);
                if (len < 3)
                    continue;
                // Longest wins; between equals the nearer one.
                if (len > bestLen || (len == bestLen && cand > bestPos)) {
                    bestLen = len;
                    bestPos = cand;
                }
            }
            table.insert(key, u32(p));

            // The distance limit applies after the choice, as the format's writer does.
            if (bestLen >= 3 && p - bestPos < MAX_DISTANCE) {
                for (std::size_t u = 1; u < bestLen; ++u)
                    table.insert(Table<CheckBits>::keyAt(b + p + u), u32(p + u));
                cw |= 1u << items;
                op = writeMatch(op, u32(p - bestPos), u32(bestLen));
                p += bestLen;
            } else {
                *op++ = b[p++];
            }
            ++items;
        }
    }
    while (p < n) {
        if (items == GROUP_ITEMS) {
            store32(cwPos, cw | SENTINEL);
            cwPos = op;
            op += 4;
            cw = 0;
            items = 0;
        }
        *op++ = b[p++];
        ++items;
    }
    store32(cwPos, cw | SENTINEL);

    std::size_t bodyLen = std::size_t(op - body);
    if (bodyLen < MIN_BODY) {
        // Padding is not read back; zeros keep the output independent of the buffer.
        std::memset(op, 0, MIN_BODY - bodyLen);
        bodyLen = MIN_BODY;
    }
    const std::size_t total = headerLen + bodyLen;
    const unsigned width = headerLen == 9 ? 4 : 1;
    out[0] = FLAG_BASE | FLAG_COMPRESSED | (width == 4 ? FLAG_LONG : 0);
    writeLe(out + 1, u32(total), width);
    writeLe(out + 1 + width, u32(n), width);
    return total;
}

} // namespace

std::size_t qlz_compress(const void* source, char* destination, std::size_t n, char* scratch_compress)
{
    if (n == 0 || n > QLZ_MAX_INPUT)
        return 0;
    const u8* b = static_cast<const u8*>(source);
    u8* out = reinterpret_cast<u8*>(destination);
    // Fewer position bits leave more for the check; the output is the same.
    if (n <= (std::size_t(1) << 20))
        return compressBlock<12>(b, out, n, scratch_compress);
    if (n <= (std::size_t(1) << 24))
        return compressBlock<8>(b, out, n, scratch_compress);
    return compressBlock<0>(b, out, n, scratch_compress);
}

const char* qlz_status_text(int status)
{
    switch (status) {
    case QLZ_OK: return "no error";
    case QLZ_ERR_NO_HEADER: return "block shorter than its header";
    case QLZ_ERR_BAD_FLAG: return "not a level-3 block";
    case QLZ_ERR_TRUNCATED: return "block is truncated";
    case QLZ_ERR_BAD_SIZES: return "block header sizes are inconsistent";
    case QLZ_ERR_TOO_LARGE: return "decompressed size exceeds the limit";
    case QLZ_ERR_BAD_CONTROL: return "damaged control word";
    case QLZ_ERR_BAD_OFFSET: return "match offset outside the output";
    case QLZ_ERR_OVERRUN: return "match runs past the end of the data";
    case QLZ_ERR_TRAILING: return "unexpected bytes after the data";
    }
    return "unknown error";
}

qlz_status qlz_check_header(const void* source, std::size_t source_len, std::size_t capacity,
                            std::size_t* decompressed)
{
    Header h{};
    const qlz_status st = parseHeader(static_cast<const u8*>(source), source_len, capacity, h);
    if (decompressed)
        *decompressed = st == QLZ_OK ? h.size : 0;
    return st;
}

qlz_status qlz_decompress_safe(const void* source, std::size_t source_len, void* destination,
                               std::size_t capacity, std::size_t* decompressed)
{
    const u8* const src = static_cast<const u8*>(source);
    u8* const dst = static_cast<u8*>(destination);
    Header h;
    qlz_status st = parseHeader(src, source_len, capacity, h);
    if (st == QLZ_OK) {
        const u8* const body = src + h.length;
        const std::size_t bodyLen = h.total - h.length;
        if (!h.compressed) {
            if (h.size >= 16 && h.size <= 256) {
                // Short stored blocks: a few moves in place of a library call.
                std::size_t i = 0;
                for (; i + 16 <= h.size; i += 16)
                    std::memcpy(dst + i, body + i, 16);
                std::memcpy(dst + h.size - 16, body + h.size - 16, 16);
            } else {
                std::memcpy(dst, body, h.size);
            }
        } else if (h.size < GROUP_ITEMS && bodyLen >= 4 + h.size && (load32(body) & SENTINEL)
                   && !(load32(body) & ((1u << h.size) - 1))) {
            // A few literals in one group, as short inputs come out: what
            // decodeBody would do, without its set-up.
            copySmall(dst, body + 4, h.size);
            if (bodyLen != 4 + h.size && bodyLen != MIN_BODY)
                st = QLZ_ERR_TRAILING;
        } else {
            st = decodeBody(body, src + h.total, dst, h.size);
        }
    }
    if (decompressed)
        *decompressed = st == QLZ_OK ? h.size : 0;
    return st;
}

std::size_t qlz_decompress(const char* source, void* destination, char* /*scratch_decompress*/)
{
    const u8* s = reinterpret_cast<const u8*>(source);
    const std::size_t headerLen = (s[0] & FLAG_LONG) ? 9 : 3;
    std::size_t total = qlz_size_compressed(source);
    if (total < headerLen)
        total = headerLen;
    std::size_t n = 0;
    if (qlz_decompress_safe(source, total, destination, qlz_size_decompressed(source), &n) != QLZ_OK)
        return 0;
    return n;
}
