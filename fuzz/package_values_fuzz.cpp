// libFuzzer target: damaged packages and resources members through the
// version check of the package commands.

#include "fuzz/PackageValuesFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedPackageValues(data, size);
    return 0;
}
