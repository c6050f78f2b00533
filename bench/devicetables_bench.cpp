// The monitor tables under many objects: stream drivers and tasks, each
// record a new object, the table shown; the stream drivers also sorted by
// their openings, each new row placed among the others. The time of the sixth thousand of
// records against the first: with rows found by key, about 1. Times are the
// main thread's processor time, each thousand's best of three runs, so that
// other programs' use of the machine does not pass for growth.
#include "BenchSupport.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DeviceTables.h"
#include "monitoring/ui/MonitorTablesF.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

CVorelMessage StreamRecord(uint32_t id)
{
    VOREL_DATA9 d{};
    d.driverId = id;
    d.state = 1;
    d.opens = (id * 2654435761u) % 100000; // scattered: a sorted table places each one anew
    return CVorelMessage(9, &d, sizeof d);
}

CVorelMessage TaskRecord(uint32_t n)
{
    VOREL_DATA6 d{};
    const QByteArray name = QByteArray("TASK") + QByteArray::number(n);
    std::memcpy(d.name, name.constData(), size_t(std::min<qsizetype>(name.size(), sizeof d.name)));
    d.load = 100;
    return CVorelMessage(6, &d, sizeof d);
}

// sortColumn -1: the table as the records come.
template <class Form>
void Feed(benchmark::State& state, CVorelMessage (*record)(uint32_t), int sortColumn = -1)
{
    double best[6];
    std::fill(std::begin(best), std::end(best), 1e300);
    for (auto _ : state) {
        QTemporaryDir dir;
        TData data(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        Form form(data);
        form.show();
        if (sortColumn >= 0)
            kestrin::OrderDeviceTable(form.Grid(), sortColumn, 2);
        for (int thousand = 0; thousand < 6; ++thousand) {
            const double start = ThreadCpuMs();
            for (uint32_t i = 0; i < 1000; ++i) {
                CVorelMessage m = record(uint32_t(thousand * 1000) + i + 1);
                data.DispatchMessage(&m);
            }
            best[thousand] = std::min(best[thousand], ThreadCpuMs() - start);
        }
    }
    state.counters["first_thousand_ms"] = best[0];
    state.counters["sixth_thousand_ms"] = best[5];
    // Target: at most 2 (constant time per record, some noise).
    state.counters["ratio"] = best[5] / best[0] / 2.0;
}

void BM_StreamDrivers(benchmark::State& state)
{
    Feed<TStreamIOForm>(state, StreamRecord);
}
BENCHMARK(BM_StreamDrivers)->Iterations(3)->Unit(benchmark::kMillisecond);

// Column 4: the number of openings, descending.
void BM_StreamDriversSorted(benchmark::State& state)
{
    Feed<TStreamIOForm>(state, StreamRecord, 4);
}
BENCHMARK(BM_StreamDriversSorted)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Tasks(benchmark::State& state)
{
    Feed<TTasksForm>(state, TaskRecord);
}
BENCHMARK(BM_Tasks)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksIn<QApplication>(argc, argv);
}
