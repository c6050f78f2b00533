// libFuzzer target: a transfer (up or down) fed a series of replies the
// input makes up; the confirmed position never passes the file's end
// (layout: fuzz/FileSendFeed.h).

#include "fuzz/DataHarness.h"
#include "fuzz/FileSendFeed.h"
#include "link/VorelChannel.h"
#include "tests/loading/TransferTestSupport.h"

namespace {

struct Harness : DATA_FUZZ_HARNESS<> {
    transfertest::TransferEngine engine;

    Harness()
    {
        data->OpenPortForTest(QStringLiteral("loop"), 115200);
        data->SendInterceptor = [](const CVorelMessageOutcome&, uint32_t, uint32_t) { return int(SEND_SENT); };
        data->SetProgrammingEngine(&engine);
        CVorelChannelPool::Global().GetChannel(0x41, true);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Harness h;
    if (!FeedFileSendReplies(*h.data, h.clock, bytes, size))
        __builtin_trap();
    h.boxes.boxes.clear();
    return 0;
}
