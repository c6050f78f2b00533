// libFuzzer target: arbitrary bytes through the data module's receive path,
// split at a point the input chooses, then one supervision step.

#include "link/DataM.h"
#include "link/DataReports.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

struct Harness {
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    std::unique_ptr<TData> data;
    kestrin::InProcessLine* line = nullptr;

    Harness()
    {
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        data->CheckErrorsTimer.stop();
        auto owned = std::make_unique<kestrin::InProcessLine>();
        owned->setWriteHook([](const QByteArray&) {}); // keep nothing over a long run
        line = owned.get();
        data->SetSerialLine(std::move(owned));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Harness h;
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));
    const qsizetype split = input.isEmpty() ? 0 : bytes[0] % (input.size() + 1);
    h.data->OpenPortForTest(QStringLiteral("fuzz"), 115200);
    h.line->inject(input.left(split));
    h.line->inject(input.mid(split));
    h.clock.advance(600);
    h.data->CheckErrorsTimerTimer();
    CVorelChannelPool::Global().OnTimer();
    QCoreApplication::sendPostedEvents();
    h.data->ClosePortForTest();
    CVorelChannelPool::Global().Clear();
    return 0;
}
