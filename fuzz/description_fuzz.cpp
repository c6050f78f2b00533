// libFuzzer target: arbitrary bytes as a parameter set's description file.

#include "fuzz/ParamsFeed.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    FeedDescription(dir.path(), QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
