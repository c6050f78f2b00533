// libFuzzer target: a transfer (up or down) fed a series of replies the
// input makes up; the confirmed position never passes the file's end.
//
// Input: byte 0 bit 0 the direction, then records of type, length, bytes.

#include "link/DataM.h"
#include "link/DataReports.h"
#include "link/VorelChannel.h"
#include "link/VorelReports.h"
#include "loading/FileTransfer.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

void Quiet(const QString&, bool) {}

class Engine : public IProgrammingEngine {
public:
    bool ReceiveATCommand(TData&, const QByteArray&) override { return false; }
    void PrepareATCommand(TData&) override {}
    void StopProgramming(TData& d, const QString& r, int c) override { transfer.Stop(d, r, c); }
    bool BeginEndFileSend(TData& d) override { return transfer.BeginEndFileSend(d); }
    bool SendNextFileBlock(TData& d) override { return transfer.SendNextFileBlock(d); }
    void OnFileSendMessage(TData& d, CVorelMessage* m) override { transfer.OnFileSendMessage(d, m); }
    void OnProgrammingMessage(TData&, CVorelMessage*) override {}
    bool SendFileToNavigator(TData& d, const QString& a, const QString& b, uint32_t f, PROGRESS_CALLBACK p, uint32_t pipe,
                             const QByteArray& h) override
    {
        return transfer.SendFileToNavigator(d, a, b, f, std::move(p), pipe, h);
    }
    CFileTransfer transfer;
};

struct Harness {
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    std::unique_ptr<TData> data;
    Engine engine;

    Harness()
    {
        SetVorelReportObserver(&Quiet);
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        data->CheckErrorsTimer.stop();
        data->SetSerialLine(std::make_unique<kestrin::InProcessLine>());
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
    if (size < 1)
        return 0;
    TData& d = *h.data;
    d.StopProgramming(QString(), PROGRESS_CANCELLED);
    d.m_contextFS.data = QByteArray(qsizetype(size * 7), 'w');
    d.SendFileToNavigator(QStringLiteral("sd:f.bin"), QString(), (bytes[0] & 1) ? 2 : 0, nullptr, 0);
    for (size_t at = 1; at + 2 <= size;) {
        const uint8_t type = bytes[at];
        const size_t length = std::min<size_t>(bytes[at + 1], size - at - 2);
        CVorelMessage m(type, bytes + at + 2, length);
        d.DispatchMessage(&m);
        if (d.m_contextFS.position > uint32_t(d.m_contextFS.data.size()))
            __builtin_trap();
        at += 2 + length;
        h.clock.advance(1500);
        d.CheckErrorsTimerTimer();
    }
    return 0;
}
