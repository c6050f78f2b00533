// libFuzzer target: device messages of the types the Testing page reads,
// fed to its self-test and bench-test handlers in a state the input chooses
// (layout: fuzz/TestMessagesFeed.h).

#include "fuzz/TestMessagesFeed.h"

#include "library/MessagesSystem.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

struct Harness {
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[2] = {name, nullptr};
    bool offscreen = (setenv("QT_QPA_PLATFORM", "offscreen", 1), true);
    QApplication app{argc, argv};
    QTemporaryDir dir;
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    kestrin::CScriptedResponder boxes;
    kestrin::ScopedResponder useBoxes{boxes};
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;

    Harness()
    {
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        data->SetSerialLine(std::make_unique<kestrin::InProcessLine>());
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
