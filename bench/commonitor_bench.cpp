// The traffic monitor under line-rate traffic: two logs of two variants (one
// per log accepting every packet), MaxLines 10000, files written, the active
// log's model on a shown view following every packet, events processed
// between chunks.
#include "BenchSupport.h"
#include "monitoring/ui/ComMonitorView.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"

#include <QApplication>
#include <QRadioButton>
#include <QToolButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace kestrin;

struct Monitor {
    QTemporaryDir dir;
    std::unique_ptr<TComPortMessagesLogForm> form;

    Monitor()
    {
        ComMonitorState() = ComMonitorProcessState{};
        ComMonitorState().ProgramFolderOverride = dir.path();
        form = std::make_unique<TComPortMessagesLogForm>();
        form->AUAlwaysRadio->setChecked(true);
        form->show();
        for (int l = 0; l < 2; ++l) {
            form->AddLogBtn->click();
            for (int v = 0; v < 2; ++v)
                form->AddVariantBtn->click();
            CPacketLog* log = form->m_LogsPool.Item(l);
            log->Item(0)->UseLength = true;
            log->Item(0)->FilterLength.MaxValue = 0xFFFF;
            log->Item(1)->UseFrom = true; // accepts nothing
            log->MaxLines = 10000;
            log->ApplyTunes(nullptr);
        }
        form->Logs->Select(0);
        form->AURadioClick();
        // The first paints of the window (expose, layout) are not traffic.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

// Packets of the link: sender byte on, data lengths as the test says.
std::vector<std::vector<uint8_t>> MakePackets(int count, int minData, int maxData)
{
    QRandomGenerator random(42);
    std::vector<std::vector<uint8_t>> out(static_cast<size_t>(count));
    for (auto& p : out) {
        const int n = minData == maxData ? minData : int(random.bounded(minData, maxData + 1));
        p.resize(size_t(10 + n));
        p[0] = 0x47, p[1] = 0xC1, p[4] = 0x80, p[7] = 1;
        p[8] = uint8_t(n), p[9] = uint8_t(n >> 8);
        for (int i = 0; i < n; ++i)
            p[size_t(10 + i)] = uint8_t(random.generate());
    }
    return out;
}

// Feeds packets until the line bytes reach the total, with events processed
// after every chunk of about 10 ms of 460800-baud traffic (461 bytes). Paced:
// each chunk arrives when the line would have carried it, the events of the
// wait between processed, so the view updates as often as it would.
void Feed(Monitor& m, const std::vector<std::vector<uint8_t>>& packets, double totalBytes, size_t* fed,
          size_t* count, bool paced = false)
{
    double bytes = 0, chunk = 0;
    size_t i = 0;
    int chunks = 0;
    QElapsedTimer wall;
    wall.start();
    while (bytes < totalBytes) {
        const auto& p = packets[i++ % packets.size()];
        m.form->AddPacket(p.data(), p.size());
        bytes += double(p.size());
        chunk += double(p.size());
        if (chunk >= 461) {
            QCoreApplication::processEvents();
            chunk = 0;
            ++chunks;
            const qint64 left = 10 * chunks - wall.elapsed();
            if (paced && left > 0) {
                QEventLoop wait;
                QTimer::singleShot(int(left), &wait, &QEventLoop::quit);
                wait.exec();
            }
        }
    }
    QCoreApplication::processEvents();
    *fed = size_t(bytes);
    *count = i;
}

void BM_LineSizedCapture(benchmark::State& state)
{
    const double total = double(state.range(0)) * 1024 * 1024;
    const auto packets = MakePackets(4096, 0, 112);
    for (auto _ : state) {
        Monitor m;
        const long start = ResidentKiB();
        size_t fed = 0, count = 0;
        Feed(m, packets, total, &fed, &count);
        for (int l = 0; l < 2; ++l)
            m.form->m_LogsPool.Item(l)->m_Log.Flush();
        state.SetBytesProcessed(int64_t(fed));
        state.counters["packets"] = double(count);
        state.counters["rss_growth_kib"] = double(ResidentKiB() - start);
        // Two rings of 10000 elements of at most 122 bytes and the element.
        state.counters["rss_bound_kib"] = double(2 * 10000 * (122 + sizeof(CLoggedPacket) + 32) / 1024 + 10 * 1024);
    }
}
BENCHMARK(BM_LineSizedCapture)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SmallPackets(benchmark::State& state)
{
    const auto packets = MakePackets(1024, 4, 4); // 14 bytes each
    for (auto _ : state) {
        Monitor m;
        size_t fed = 0, count = 0;
        Feed(m, packets, 14.0 * 2000000, &fed, &count);
        state.SetItemsProcessed(int64_t(count));
    }
}
BENCHMARK(BM_SmallPackets)->Iterations(1)->Unit(benchmark::kMillisecond);

// One second of 460800-baud traffic in 10 ms chunks, paced as the line
// carries it, the view following every packet: main-thread time spent.
// Target: at most 10 ms (100 times the line rate); ratio = time / target.
void BM_OneSecondOfLineRate(benchmark::State& state)
{
    const auto packets = MakePackets(4096, 0, 112);
    for (auto _ : state) {
        Monitor m;
        const double before = ThreadCpuMs();
        size_t fed = 0, count = 0;
        Feed(m, packets, 46080, &fed, &count, true);
        const double ms = ThreadCpuMs() - before;
        state.counters["main_thread_ms"] = ms;
        state.counters["ratio"] = ms / 10.0;
        state.counters["rows_shown"] = double(m.form->LogText->Model()->rowCount());
    }
}
BENCHMARK(BM_OneSecondOfLineRate)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksIn<QApplication>(argc, argv);
}
