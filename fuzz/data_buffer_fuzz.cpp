// libFuzzer target: arbitrary answers fed to the parameter data buffers.

#include "fuzz/ParamsFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedDataBuffer(data, size);
    return 0;
}
