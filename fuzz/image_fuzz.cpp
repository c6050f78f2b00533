// libFuzzer target: arbitrary files through the HEX, binary and module-table
// readers, with the same feeding code as the corpus test.

#include "fuzz/ImageFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietResponder quiet;
    kestrin::MessagesSystem.SetResponder(&quiet);
    static SCENARIO_CONTEXT run;
    FeedImageFile(run, data, size);
    return 0;
}
