// libFuzzer target: arbitrary bytes through the data module's receive path,
// in the binary or the text mode, split at a point the input chooses; a
// window's handler reads every message through its typed view, a garbage
// observer takes the garbage lines; then one supervision step.
//
// Input: byte 0 chooses the mode (bit 7: text), bytes 1.. are the line's bytes;
// the split point is byte 0's low bits scaled to the input.

#include "fuzz/DataHarness.h"

#include <cstring>

namespace {

uint64_t g_sink = 0;

template <class T>
void Take(const T* p)
{
    if (!p)
        return;
    unsigned char copy[sizeof(T)];
    std::memcpy(copy, p, sizeof(T));
    for (unsigned char c : copy)
        g_sink = g_sink * 31 + c;
}

void TakeBytes(const uint8_t* p, qsizetype n)
{
    for (qsizetype i = 0; p && i < n; ++i)
        g_sink = g_sink * 31 + p[i];
}

// Reads each message the way the windows do: through the view of its type,
// every field, and the variable parts only as far as the data go.
struct TypedReader {
    void On(CVorelMessage* m)
    {
        const qsizetype n = m->Data().size();
        switch (m->Type()) {
        case 1: Take(m->TypedData1()); break;
        case 2: Take(m->TypedData2()); break;
        case 3:
            if (const VOREL_DATA3* d = m->TypedData3())
                TakeBytes(reinterpret_cast<const uint8_t*>(d->text), n - 1);
            break;
        case 5: Take(m->TypedData5()); break;
        case 6: Take(m->TypedData6()); break;
        case 7: Take(m->TypedData7()); break;
        case 8: Take(m->TypedData8()); break;
        case 9: Take(m->TypedData9()); break;
        case 10: Take(m->TypedData10()); break;
        case 12:
            if (const VOREL_DATA12* d = m->TypedData12())
                TakeBytes(d->bytes, n - 2);
            break;
        case 13: TakeBytes(m->TypedData13(), n); break;
        case 14: Take(m->TypedData14()); break;
        case 16:
            if (const VOREL_DATA16* d = m->TypedData16())
                TakeBytes(d->bytes, n - 4);
            break;
        case 18:
            if (const VOREL_DATA18* d = m->TypedData18())
                TakeBytes(reinterpret_cast<const uint8_t*>(d->name), n - 4);
            break;
        case 24: Take(m->TypedData24()); break;
        case 27: TakeBytes(m->TypedData27(), n); break;
        case 240: TakeBytes(m->TypedData240(), n); break;
        default:
            if (n >= 4)
                g_sink += m->FirstDword();
            TakeBytes(m->RawData(), n);
            break;
        }
        g_sink += uint64_t(m->ToText().size());
    }
};

// The programming run's side of the text mode: takes the lines and, as a
// run that waits for a reply of fixed length, sometimes asks for one.
struct TextEngine final : IProgrammingEngine {
    bool ReceiveATCommand(TData& d, const QByteArray& line) override
    {
        TakeBytes(reinterpret_cast<const uint8_t*>(line.constData()), line.size());
        if (!line.isEmpty() && (uint8_t(line[0]) & 1))
            d.m_contextEPROM.expectedLength = uint8_t(line[0]) >> 1;
        return true;
    }
    void PrepareATCommand(TData&) override {}
    void StopProgramming(TData& d, const QString&, int) override { d.m_contextEPROM.stage = SCENARIO_STAGE_NONE; }
    bool BeginEndFileSend(TData&) override { return true; }
    bool SendNextFileBlock(TData&) override { return true; }
    void OnFileSendMessage(TData&, CVorelMessage*) override {}
    void OnProgrammingMessage(TData&, CVorelMessage*) override {}
    bool SendFileToNavigator(TData&, const QString&, const QString&, uint32_t, PROGRESS_CALLBACK, uint32_t,
                             const QByteArray&) override { return false; }
};

struct Harness : DATA_FUZZ_HARNESS<> {
    TypedReader reader;
    TextEngine engine;

    Harness()
    {
        data->AddMessageHandler(TVorelMessageEvent(&reader, &TypedReader::On));
        data->SetGarbageObserver([](const QString& text) { g_sink += uint64_t(text.size()); });
        data->SetProgrammingEngine(&engine);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Harness h;
    if (size == 0)
        return 0;
    const bool textMode = (bytes[0] & 0x80) != 0;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));
    const qsizetype split = qsizetype((bytes[0] & 0x7F) * size_t(input.size()) / 0x7F);
    h.data->OpenPortForTest(QStringLiteral("fuzz"), 115200);
    if (textMode) {
        h.data->LinkMode = LINK_TEXT;
        h.data->m_contextEPROM.expectedLength = 0;
    }
    h.line->inject(input.left(split));
    h.line->inject(input.mid(split));
    h.clock.advance(600);
    h.data->CheckErrorsTimerTimer();
    CVorelChannelPool::Global().OnTimer();
    QCoreApplication::sendPostedEvents();
    h.data->ClosePortForTest();
    h.data->InputBuffer.clear();
    CVorelChannelPool::Global().Clear();
    h.boxes.boxes.clear();
    return 0;
}
