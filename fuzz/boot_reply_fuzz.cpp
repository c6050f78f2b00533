// libFuzzer target: reply lines of the boot loaders handed to the
// programming run in any step and phase, with the echo on or off, over a
// main block and one chained block; posted next steps are run between lines.
//
// Input: byte 0 the stage (mod 13), byte 1 the step (mod 8), byte 2 the phase
// (mod 18), byte 3 bit 0 the echo, bit 1 a chained block of unknown address;
// the rest is split into replies at '\n'.

#include "fuzz/DataHarness.h"
#include "loading/ProgrammingEngine.h"

namespace {

struct Harness : DATA_FUZZ_HARNESS<> {
    CProgrammingEngine engine;

    Harness()
    {
        data->SetLinkWaitFunction([this](uint32_t ms) { clock.advance(ms); });
        data->SetProgrammingEngine(&engine);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Harness h;
    if (size < 4)
        return 0;
    h.data->OpenPortForTest(QStringLiteral("fuzz"), 115200);
    SCENARIO_CONTEXT& run = h.data->m_contextEPROM;
    run.Reset();
    run.mainImage.Clear();
    run.mainImage.start = 0;
    run.mainImage.end = 0x1000;
    run.mainImage.address = 0;
    auto* outer = new EPROM_BUFFER(5000, (bytes[3] & 2) ? EPROM_BUFFER::UnknownAddress : 0xF0000000u);
    outer->start = 0;
    outer->end = 5000;
    run.mainImage.next = outer;
    run.stage = bytes[0] % 13;
    run.step = bytes[1] % 8;
    const bool chained = run.stage >= 6 && run.stage <= 9;
    run.bufferIndex = chained ? 1 : 0;
    run.current = chained ? outer : &run.mainImage;
    run.maxTries = 3;
    run.responseTimeout = 4000;
    run.echoOn = (bytes[3] & 1) != 0;
    h.engine.PrepareATCommand(*h.data);
    run.phase = bytes[2] % 18;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 4, qsizetype(size - 4));
    for (const QByteArray& reply : input.split('\n')) {
        h.engine.ReceiveATCommand(*h.data, reply);
        QCoreApplication::sendPostedEvents();
    }
    h.data->StopProgramming(QString(), PROGRESS_CANCELLED);
    QCoreApplication::sendPostedEvents();
    h.data->ResetNavigatorTimer.stop();
    h.data->AutoBaudTimer.stop();
    h.data->ClosePortForTest();
    h.data->InputBuffer.clear();
    h.boxes.boxes.clear();
    return 0;
}
