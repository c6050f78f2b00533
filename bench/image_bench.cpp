// Loading and freeing firmware images: a 256 KB inner image as Intel HEX,
// and a 10 MB HEX of outer records with gaps between them (about 200,000
// chained blocks; records that follow each other would make one).
// Target: each loads and is freed in under 0.5 s.
#include "BenchSupport.h"
#include "link/ProgrammingServices.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A type 04 record per 64 KB, 16 data bytes a record, a record every
// `stride` bytes.
QByteArray HexImage(qsizetype size, uint32_t base, uint32_t stride = 16)
{
    QRandomGenerator random(7);
    QByteArray text;
    text.reserve(size * 3);
    int64_t upper = -1;
    for (qsizetype at = 0; at < size; at += 16) {
        const uint32_t address = base + uint32_t(at / 16) * stride;
        if (int64_t(address >> 16) != upper) {
            upper = address >> 16;
            text += HexRecord(4, 0, QByteArray::fromHex(QByteArray::number(uint(upper), 16).rightJustified(4, '0')));
        }
        QByteArray data(16, '\0');
        for (char& c : data)
            c = char(random.bounded(256));
        text += HexRecord(0, uint16_t(address), data);
    }
    return text + HexRecord(1, 0, {});
}

void LoadAndFree(benchmark::State& state, const QByteArray& hex)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.hex"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(hex) != hex.size()) {
        state.SkipWithError("cannot write the image");
        return;
    }
    file.close();
    SCENARIO_CONTEXT run;
    int64_t blocks = 0;
    for (auto _ : state) {
        if (!run.PrepareBuffer(path, nullptr, nullptr)) {
            state.SkipWithError("the image did not load");
            return;
        }
        blocks = 0;
        for (EPROM_BUFFER* b = run.mainImage.next; b; b = b->next)
            ++blocks;
        run.ResetBuffers();
    }
    state.counters["blocks"] = double(blocks);
    state.counters["hex_bytes"] = double(hex.size());
}

void BM_InnerImage256K(benchmark::State& state)
{
    static const QByteArray hex = HexImage(256 * 1024, 0);
    LoadAndFree(state, hex);
}

void BM_OuterRecords10MB(benchmark::State& state)
{
    static const QByteArray hex = HexImage(200000 * 16, 0xA0000000u, 32);
    LoadAndFree(state, hex);
}

BENCHMARK(BM_InnerImage256K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OuterRecords10MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
