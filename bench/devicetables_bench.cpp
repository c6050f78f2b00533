// The monitor tables under many objects: stream drivers and tasks, each
// record a new object, the table shown. The time of the sixth thousand of
// records against the first: with rows found by key, about 1.
#include "BenchSupport.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "monitoring/ui/MonitorTablesF.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

CVorelMessage StreamRecord(uint32_t id)
{
    VOREL_DATA9 d{};
    d.driverId = id;
    d.state = 1;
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

template <class Form>
void Feed(benchmark::State& state, CVorelMessage (*record)(uint32_t))
{
    for (auto _ : state) {
        QTemporaryDir dir;
        TData data(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        Form form(data);
        form.show();
        double ms[6] = {};
        for (int thousand = 0; thousand < 6; ++thousand) {
            QElapsedTimer t;
            t.start();
            for (uint32_t i = 0; i < 1000; ++i) {
                CVorelMessage m = record(uint32_t(thousand * 1000) + i + 1);
                data.DispatchMessage(&m);
            }
            ms[thousand] = double(t.nsecsElapsed()) / 1e6;
        }
        state.counters["first_thousand_ms"] = ms[0];
        state.counters["sixth_thousand_ms"] = ms[5];
        // Target: at most 2 (constant time per record, some noise).
        state.counters["ratio"] = ms[5] / ms[0] / 2.0;
    }
}

void BM_StreamDrivers(benchmark::State& state)
{
    Feed<TStreamIOForm>(state, StreamRecord);
}
BENCHMARK(BM_StreamDrivers)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Tasks(benchmark::State& state)
{
    Feed<TTasksForm>(state, TaskRecord);
}
BENCHMARK(BM_Tasks)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksIn<QApplication>(argc, argv);
}
