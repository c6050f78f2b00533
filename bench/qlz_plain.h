/* A plain C codec of the same block format, written the straightforward
   way, as the yardstick the codec's speed is measured against. */
#ifndef KESTRIN_QLZ_PLAIN_H
#define KESTRIN_QLZ_PLAIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Work area for plain_qlz_compress, in bytes. */
#define PLAIN_QLZ_SCRATCH (4096 * 16 * 4 + 4096)

size_t plain_qlz_compress(const void* source, void* destination, size_t size, void* scratch);
/* Returns the decompressed size, or 0 for a damaged block. */
size_t plain_qlz_decompress(const void* source, size_t source_len, void* destination, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
