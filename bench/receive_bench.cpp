// The receive path end to end: bytes from the line, packets cut, parts
// joined, messages posted and dispatched to a handler.

#include "BenchSupport.h"
#include "link/DataM.h"
#include "link/DataReports.h"
#include "platform/Clock.h"
#include "platform/SerialLine.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Hands out what was injected in pieces of at most the port driver's buffer.
class BenchLine final : public kestrin::SerialLine {
public:
    bool open(const QString&, qint32) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QString portName() const override { return QStringLiteral("bench"); }
    bool setBaudRate(qint32) override { return true; }
    qint32 baudRate() const override { return 115200; }
    bool setDataTerminalReady(bool) override { return true; }
    bool setRequestToSend(bool) override { return true; }
    void clearBuffers() override {}
    qint64 bytesAvailable() const override { return qMin<qint64>(2048, m_in.size() - m_pos); }
    QByteArray read(qint64 maxBytes) override
    {
        // Gives at most what is left, and an empty array once the block is used up.
        const qsizetype n = qMin<qsizetype>(maxBytes, m_in.size() - m_pos);
        QByteArray out(m_in.constData() + m_pos, n);
        m_pos += n;
        return out;
    }
    bool write(const QByteArray&) override { return true; }
    QString errorString() const override { return {}; }
    // Replaces the current block, so bytes still unread from the previous one are lost. readyRead
    // is emitted once for the whole block, although bytesAvailable never reports more than 2048.
    void inject(const QByteArray& block)
    {
        m_in = block; // shared, not copied
        m_pos = 0;
        emit readyRead();
    }

private:
    bool m_open = false;
    QByteArray m_in;
    qsizetype m_pos = 0;
};

// The reflected CRC-16 with polynomial 0xA001 and start value 0xFFFF, as Modbus uses, computed bit
// by bit.
uint16_t Crc(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Adds a 12-byte header, the data padded with zeros to a multiple of 8, and a two-byte checksum.
// 64 bytes of data make a packet of 78, and 4080 make 4094, just under 4096.
void AppendPacket(QByteArray& out, uint16_t number, uint8_t part, const QByteArray& data)
{
    const qsizetype start = out.size();
    // Number and length go low byte first. The length is that of the data before padding.
    const char header[12] = {char(0xAC), char(0xAC), 0x41, char(0xC1), char(number), char(number >> 8),
                             char(part), 0, 0, 0, char(data.size()), char(data.size() >> 8)};
    out.append(header, 12).append(data);
    while ((out.size() - start - 12) % 8)
        out.append('\0');
    // The checksum skips the two leading 0xAC bytes but covers the padding, and is appended high
    // byte first, unlike the header's fields.
    const uint16_t crc = Crc(reinterpret_cast<const uint8_t*>(out.constData()) + start + 2, size_t(out.size() - start - 2));
    out.append(char(crc >> 8)).append(char(crc));
}

// About 1 MB of messages whose length in a packet is messageSize, in parts
// of 4080 bytes (the navigator's answer to our 4096-byte limit).
QByteArray Block(int messageSize, int* messages)
{
    QByteArray stream(messageSize, '\0');
    // The value Counter::On looks for as the message type.
    stream[0] = char(12);
    for (int i = 1; i < messageSize; ++i)
        stream[i] = char(i * 13);
    QByteArray out;
    uint16_t number = 1;
    *messages = 0;
    while (out.size() < (1 << 20)) {
        // Rounds up: 64 bytes give one part, 4096 give two, of 4080 and 16 bytes.
        const int parts = (messageSize + 4079) / 4080;
        // The high bit marks the last part, so a two-part message carries 0x00 and 0x81, and a
        // single part 0x80.
        for (int k = 0; k < parts; ++k)
            AppendPacket(out, number, uint8_t(k | (k == parts - 1 ? 0x80 : 0)), stream.mid(k * 4080, 4080));
        // Parts of one message share its number. 64-byte messages reach 13,444 in a block, well
        // within 16 bits.
        ++number;
        ++*messages;
    }
    return out;
}

// Other message types are ignored, so they cannot upset the comparison with the number fed in.
struct Counter {
    uint64_t messages = 0;
    uint64_t bytes = 0;
    void On(CVorelMessage* m)
    {
        if (m->Type() == 12) {
            ++messages;
            bytes += uint64_t(m->Data().size());
        }
    }
};

// The member order matters: app refers to argc and argv, and the virtual clock is in place before
// the constructor creates data. Destruction runs the other way, so data goes before the clock and
// the application.
struct Module {
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    std::unique_ptr<TData> data;
    BenchLine* line = nullptr;
    Counter counter;

    Module()
    {
        // Installed before TData is created, so reports raised during its construction already
        // meet these hooks: one discards the text, the other answers BOX_OK.
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        data->CheckErrorsTimer.stop();
        auto owned = std::make_unique<BenchLine>();
        // Ownership moves to data; the plain pointer is kept only for injecting bytes.
        line = owned.get();
        data->SetSerialLine(std::move(owned));
        data->OpenPortForTest(QStringLiteral("bench"), 115200);
        data->AddMessageHandler(TVorelMessageEvent(&counter, &Counter::On));
    }
    void Feed(const QByteArray& block)
    {
        line->inject(block);
        // Delivers the posted messages now, without an event loop, so the counter is up to date
        // when Feed returns.
        QCoreApplication::sendPostedEvents();
        // Numbers repeat from block to block: let the repeat memory lapse.
        clock.advance(6000);
    }
};

// One instance serves all benchmarks, since a process may have only one QCoreApplication. Its
// counter runs on between them, so BM_Receive compares against the value it started from.
Module& TheModule()
{
    static Module m;
    return m;
}

void BM_Receive(benchmark::State& state)
{
    Module& m = TheModule();
    int perBlock = 0;
    const QByteArray block = Block(int(state.range(0)), &perBlock);
    const uint64_t before = m.counter.messages;
    for (auto _ : state)
        m.Feed(block);
    state.SetBytesProcessed(int64_t(state.iterations()) * block.size());
    state.counters["messages"] = double(m.counter.messages - before);
    if (m.counter.messages - before != uint64_t(perBlock) * state.iterations())
        state.SkipWithError("messages lost");
}
// 64 measures many single-part messages, 4096 the joining of two parts.
BENCHMARK(BM_Receive)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

// 100 MB through the path: resident memory must come back to where it began.
void BM_Stream100MB(benchmark::State& state)
{
    Module& m = TheModule();
    int perBlock = 0;
    const QByteArray block = Block(64, &perBlock);
    // One block goes through first, so that memory allocated on first use is already part of the
    // starting figure.
    m.Feed(block);
    for (auto _ : state) {
        const long start = ResidentKiB();
        long peak = start;
        for (int i = 0; i < 100; ++i) {
            m.Feed(block);
            // Sampled between blocks; a rise and fall within one Feed does not show in the peak.
            peak = std::max(peak, ResidentKiB());
        }
        const long end = ResidentKiB();
        state.counters["rss_start_kib"] = double(start);
        state.counters["rss_end_kib"] = double(end);
        state.counters["rss_growth_kib"] = double(end - start);
        state.counters["rss_peak_kib"] = double(peak);
        // The figures are in KiB, so 10 * 1024 is 10 MB. Only the end counts here; the peak is
        // just reported.
        if (end - start > 10 * 1024)
            state.SkipWithError("resident memory grew by more than 10 MB");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 100 * block.size());
}
// A single iteration already feeds 100 blocks of about 1 MB, and the counters then describe that
// one pass.
BENCHMARK(BM_Stream100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
