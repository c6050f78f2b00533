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

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace kestrin;

struct Monitor {
    QTemporaryDir dir;
    std::unique_ptr<TComPortMessagesLogForm> form;

    explicit Monitor(int maxLines = 10000, int logs = 2)
    {
        ComMonitorState() = ComMonitorProcessState{};
        ComMonitorState().ProgramFolderOverride = dir.path();
        form = std::make_unique<TComPortMessagesLogForm>();
        form->AUAlwaysRadio->setChecked(true);
        form->show();
        for (int l = 0; l < logs; ++l) {
            form->AddLogBtn->click();
            for (int v = 0; v < 2; ++v)
                form->AddVariantBtn->click();
            CPacketLog* log = form->m_LogsPool.Item(l);
            log->Item(0)->UseLength = true;
            log->Item(0)->FilterLength.MaxValue = 0xFFFF;
            log->Item(1)->UseFrom = true; // accepts nothing
            log->MaxLines = maxLines;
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

// Seconds of 460800-baud traffic as the serial port hands it over: a chunk
// every 10 ms (461 bytes of packets), each in its own event-loop turn, the
// view following every packet, the files written. Returns the main thread's
// time in each second of the line; the last one also holds the last view
// update and file write after the line stops.
// The wake-ups that deliver the chunks are the link's, and come without the
// monitor too: with offer false they run with the monitor offered nothing.
std::vector<double> PacedSeconds(Monitor& m, const std::vector<std::vector<uint8_t>>& packets, bool offer,
                                 int seconds, size_t* count)
{
    std::vector<double> spent;
    double mark = ThreadCpuMs();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer wall;
    wall.start();
    const double total = 46080.0 * seconds;
    double bytes = 0;
    size_t i = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // The bytes the line has carried by now.
        const double due = std::min(total, 46.08 * double(wall.elapsed()));
        while (bytes < due) {
            const auto& p = packets[i++ % packets.size()];
            if (offer)
                m.form->AddPacket(p.data(), p.size());
            bytes += double(p.size());
            if (bytes >= 46080.0 * double(spent.size() + 1) && int(spent.size()) + 1 < seconds) {
                const double now = ThreadCpuMs();
                spent.push_back(now - mark);
                mark = now;
            }
        }
        if (bytes >= total)
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    tick.stop();
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    spent.push_back(ThreadCpuMs() - mark);
    *count = i;
    return spent;
}

// The monitor's cost of a second of line-rate traffic, MaxLines as the
// argument says (10000: the ring fills for 14 s; 500: it is full and drops
// a line for each new one). The first second pays for the first look of the
// rows and scroll bars (first_second_monitor_ms); the steady cost is that of
// the second and third, in the middle of the stream. Target: at most 10 ms
// (100 times the line rate); ratio = monitor_ms / target, where
// monitor_ms = main_thread_ms - loop_ms.
void BM_OneSecondOfLineRate(benchmark::State& state)
{
    const auto packets = MakePackets(4096, 0, 112);
    // Each the best of the runs: a busy machine only ever adds time.
    double loop = 1e300, loopFirst = 1e300, first = 1e300, steady = 1e300;
    size_t count = 0;
    int rows = 0;
    for (auto _ : state) {
        Monitor m(int(state.range(0)));
        // The middle seconds: the last one holds the end of the stream too.
        const auto middle = [](const std::vector<double>& s) { return (s[1] + s[2]) / 2; };
        const std::vector<double> idle = PacedSeconds(m, packets, false, 4, &count);
        loopFirst = std::min(loopFirst, idle[0]);
        loop = std::min(loop, middle(idle));
        const std::vector<double> spent = PacedSeconds(m, packets, true, 4, &count);
        first = std::min(first, spent[0]);
        steady = std::min(steady, middle(spent));
        rows = m.form->LogText->Model()->rowCount();
        if (qEnvironmentVariableIsSet("KESTRIN_BENCH_GRAB"))
            m.form->LogText->grab().save(qEnvironmentVariable("KESTRIN_BENCH_GRAB"));
    }
    state.counters["first_second_monitor_ms"] = first - loopFirst;
    state.counters["main_thread_ms"] = steady;
    state.counters["loop_ms"] = loop;
    state.counters["monitor_ms"] = steady - loop;
    state.counters["ratio"] = (steady - loop) / 10.0;
    state.counters["packets"] = double(count);
    state.counters["rows_shown"] = double(rows);
}
BENCHMARK(BM_OneSecondOfLineRate)->Arg(10000)->Arg(500)->Iterations(5)->Unit(benchmark::kMillisecond);

// 256 logs taking every packet, their lines at the cap on the bytes all logs
// hold (lowered here, so that the rings reach it soon): each line of each log
// gives one up. The main thread's time for a second of line-rate traffic;
// ratio = that / the main thread's 200 ms.
void BM_ManyLogsAtTheCap(benchmark::State& state)
{
    const auto packets = MakePackets(4096, 0, 112);
    double best = 1e300;
    int64_t held = 0;
    for (auto _ : state) {
        Monitor m(10000, 256);
        ComMonitorState().MaxHeldBytes = int64_t(8) << 20;
        size_t fed = 0, count = 0;
        while (ComMonitorHeldBytes() < ComMonitorState().MaxHeldBytes - (int64_t(256) << 10))
            Feed(m, packets, 46080.0 / 10, &fed, &count);
        const double start = ThreadCpuMs();
        Feed(m, packets, 46080.0, &fed, &count);
        best = std::min(best, ThreadCpuMs() - start);
        held = ComMonitorHeldBytes();
    }
    state.counters["main_thread_ms"] = best;
    state.counters["ratio"] = best / 200.0;
    state.counters["held_bytes"] = double(held);
}
BENCHMARK(BM_ManyLogsAtTheCap)->Iterations(2)->Unit(benchmark::kMillisecond);

// The same logs, but one of them took the whole cap before the others' traffic
// came (a log that ran alone for a while): each line of the 255 others, below
// their share, takes one from the log holding most, for as long as that log
// has lines to give.
void BM_ManyLogsBesideOneHoldingTheCap(benchmark::State& state)
{
    const auto packets = MakePackets(4096, 0, 112);
    const auto longPackets = MakePackets(64, 2000, 2000);
    double best = 1e300;
    int64_t held = 0, largest = 0;
    for (auto _ : state) {
        Monitor m(10000, 256);
        ComMonitorState().MaxHeldBytes = int64_t(8) << 20;
        const int logs = m.form->m_LogsPool.Count();
        for (int l = 1; l < logs; ++l)
            m.form->m_LogsPool.Item(l)->Item(0)->UseFrom = true;
        size_t fed = 0, count = 0;
        // Long packets: one log's 10000 lines reach the cap.
        while (ComMonitorHeldBytes() < ComMonitorState().MaxHeldBytes - (int64_t(256) << 10))
            Feed(m, longPackets, 46080.0 * 10, &fed, &count);
        m.form->m_LogsPool.Item(0)->Item(0)->UseFrom = true;
        for (int l = 1; l < logs; ++l)
            m.form->m_LogsPool.Item(l)->Item(0)->UseFrom = false;
        const double start = ThreadCpuMs();
        Feed(m, packets, 46080.0, &fed, &count);
        best = std::min(best, ThreadCpuMs() - start);
        held = ComMonitorHeldBytes();
        largest = m.form->m_LogsPool.Item(0)->HeldBytes();
    }
    state.counters["main_thread_ms"] = best;
    state.counters["ratio"] = best / 200.0;
    state.counters["held_bytes"] = double(held);
    state.counters["largest_log_bytes"] = double(largest);
}
BENCHMARK(BM_ManyLogsBesideOneHoldingTheCap)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksIn<QApplication>(argc, argv);
}
