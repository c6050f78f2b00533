// libFuzzer target: arbitrary rich text through the plain-text converter.

#include "fuzz/ImageFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedRichText(data, size);
    return 0;
}
