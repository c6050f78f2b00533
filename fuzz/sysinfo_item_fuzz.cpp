// libFuzzer target: arbitrary bytes as one system information item.

#include "fuzz/ValuesFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedSysInfoItem(data, size);
    return 0;
}
