#pragma once
// Block codec for the QuickLZ 1.4 format at compression level 3 without a
// streaming buffer: one block holds one whole input. The navigator writes its
// packed files in this format, so the compressor reproduces its output byte
// for byte. Plain C++ without Qt so it can be fuzzed and benchmarked alone.

#include <cstddef>

// Work areas the caller supplies, in bytes.
constexpr std::size_t QLZ_SCRATCH_COMPRESS = 266256;
constexpr std::size_t QLZ_SCRATCH_DECOMPRESS = 16;
// Output room the compressor may need beyond the input size.
constexpr std::size_t QLZ_COMPRESS_OVERHEAD = 400;
// Largest input the compressor takes.
constexpr std::size_t QLZ_MAX_INPUT = 0xFFFFFFFFu - QLZ_COMPRESS_OVERHEAD;

// Compresses size bytes into destination (room for size + QLZ_COMPRESS_OVERHEAD
// bytes) and returns the block's length. Returns 0 and writes nothing for an
// empty input or one above QLZ_MAX_INPUT: the format has no empty block.
std::size_t qlz_compress(const void* source, char* destination, std::size_t size, char* scratch_compress);

// The two size fields of a block header. Both read byte 0 and, for a long
// header, bytes 1-8: the caller must have 9 readable bytes (3 for a short one).
// Nothing is checked.
std::size_t qlz_size_compressed(const char* source);
std::size_t qlz_size_decompressed(const char* source);

// Decodes a block whose header is trusted to tell its own length and the room
// at destination. Returns the decompressed size, or 0 for a damaged block.
// Bytes from outside belong to qlz_decompress_safe, which knows both lengths.
std::size_t qlz_decompress(const char* source, void* destination, char* scratch_decompress);

enum qlz_status : int {
    QLZ_OK = 0,
    QLZ_ERR_NO_HEADER,        // input shorter than its header
    QLZ_ERR_BAD_FLAG,         // first byte is not a level-3 block without streaming
    QLZ_ERR_TRUNCATED,        // block or body ends early
    QLZ_ERR_BAD_SIZES,        // header sizes contradict each other or the block
    QLZ_ERR_TOO_LARGE,        // decompressed size above the caller's capacity
    QLZ_ERR_BAD_CONTROL,      // control word without its end marker
    QLZ_ERR_BAD_OFFSET,       // match points before the output or inside itself
    QLZ_ERR_OVERRUN,          // match runs past the decompressed size
    QLZ_ERR_TRAILING,         // bytes left over after the decoded data
};

// Text of a status, in English, for logs and error reports.
const char* qlz_status_text(int status);

// Checks the header of the block at source (source_len bytes available) before
// any memory is set aside for its output: flag, header length, total size not
// beyond source_len, a decompressed size from 1 to capacity that the body can
// really produce. Stores the decompressed size in *decompressed when given.
qlz_status qlz_check_header(const void* source, std::size_t source_len, std::size_t capacity,
                            std::size_t* decompressed);

// Decodes one block, never reading past source + source_len nor writing past
// destination + capacity. Bytes after the block's own total size are ignored;
// callers that keep one block per file compare qlz_size_compressed with the
// file length themselves. On success *decompressed (when given) is the output size.
qlz_status qlz_decompress_safe(const void* source, std::size_t source_len, void* destination,
                               std::size_t capacity, std::size_t* decompressed);
