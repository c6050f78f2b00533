// libFuzzer target: arbitrary bytes through both packet parsers and the
// joining of parts, with the same feeding code as the corpus test.

#include "fuzz/VorelPacketFeed.h"
#include "link/VorelReports.h"

#include <QString>

namespace {
void Quiet(const QString&, bool) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetVorelReportObserver(&Quiet);
    FeedVorelSession(data, size);
    return 0;
}
