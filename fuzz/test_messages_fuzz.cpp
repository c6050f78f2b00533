// libFuzzer target: device messages of the types the Testing page reads,
// fed to its self-test and bench-test handlers in a state the input chooses
// (layout: fuzz/TestMessagesFeed.h).

#include "fuzz/TestMessagesFeed.h"

#include "fuzz/DataHarness.h"
#include "mainwindow/ui/ProgramWindows.h"

#include <QApplication>

namespace {

struct Harness : DATA_FUZZ_HARNESS<QApplication> {
    std::unique_ptr<TProgramWindowsOwner> program;

    Harness()
    {
        data->SendInterceptor = [](const CVorelMessageOutcome&, uint32_t, uint32_t) { return int(SEND_SENT); };
        program = std::make_unique<TProgramWindowsOwner>(*data);
        program->Windows().MainForm->show();
        QCoreApplication::processEvents();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Harness h;
    const TEST_FEED_RESULT result = FeedTestMessages(*h.program->Windows().MainForm, bytes, size);
    if (!result.stateInRange || result.benchRows > 12)
        std::abort();
    h.boxes.boxes.clear();
    return 0;
}
