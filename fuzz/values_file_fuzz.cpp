// libFuzzer target: arbitrary bytes as a values file of a loaded set.

#include "fuzz/ValuesFeed.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    FeedValuesFile(dir.path(), QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
