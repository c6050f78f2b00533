// A 5,000-parameter description loaded into its tree, and the answers of a
// 5,000-record read stored by a data buffer.

#include "link/Vorelmessagec.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <benchmark/benchmark.h>

namespace {

// Built on the first call by whichever benchmark runs first. argc and argv are static because
// QCoreApplication keeps references to them for as long as it lives.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "params_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Writes a root (id 0) and blocks of 50 ids. Ids 1, 51, 101 and so on are groups under the root,
// and the 49 ids after each belong to it: id 75 gets parent 75 - 74 % 50 = 51. A parent is
// therefore written before its children.
QByteArray Description(int count)
{
    QByteArray d = "[MAIN]\r\nPARAM_DESCRIPTION_VERSION=2\r\nParamCodes=a\tb\r\n[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n";
    for (int id = 1; id < count; ++id) {
        const bool group = id % 50 == 1;
        const int parent = group ? 0 : id - (id - 1) % 50;
        d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=Parameter " + QByteArray::number(id)
            + "\r\nName_RU=Parameter\r\nName_EN=Parameter\r\nGroupID=" + QByteArray::number(parent)
            + "\r\nTag=" + QByteArray::number(id % 50) + "\r\n";
        if (!group)
            d += "Type=2\r\nStyle=1\r\nSize=4\r\nMaxU=4294967295\r\nMinU=0\r\nPlace=2\r\nParamIdx="
                + QByteArray::number(id) + "\r\nSecondText=km\r\n";
    }
    return d;
}

void LoadTree5000(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    CNavigatorDataBuffer buffer;
    CNavigatorParameters set(&buffer, 0);
    set.SetDescriptionFolder(dir.path());
    QFile f(set.DescriptionFileName(false));
    f.open(QIODevice::WriteOnly);
    f.write(Description(5000));
    f.close();
    QTreeWidgetItem root;
    set.AttachTree(&root, {});
    for (auto _ : state) {
        QString error;
        if (!set.LoadTree(false, &error))
            state.SkipWithError(qPrintable(error));
    }
    // root is declared after set and so is destroyed first; the tree is detached while both still
    // exist.
    set.AttachTree(nullptr, {});
}
BENCHMARK(LoadTree5000)->Unit(benchmark::kMillisecond);

void StoreRecords5000(benchmark::State& state)
{
    App();
    std::vector<QByteArray> answers;
    QByteArray current;
    for (int id = 1; id <= 5000; ++id) {
        QByteArray r;
        r.append(char(id & 0xFF)).append(char(id >> 8)).append('\0').append('\0');
        r.append(char(4)).append(char(1)).append(char(1)).append(QByteArray(4, '\x22'));
        // A record takes 11 bytes and is not split between answers, so 46 of them (506 bytes) fill
        // one. 5,000 records make 108 full answers and a last one of 32, which is pushed after the
        // loop.
        if (current.size() + r.size() > 511) {
            answers.push_back(current);
            current.clear();
        }
        current += r;
    }
    answers.push_back(current);
    for (auto _ : state) {
        CNavigatorDataBuffer buffer;
        // Nothing is sent: the stub returns 2 at once, and the prepared answers are handed
        // straight to OnDeviceMessage. Building the buffer and the id list is part of the measured
        // time.
        buffer.SendFunction = [](CVorelMessageOutcome&, uint32_t) { return 2; };
        kestrin::CDynamicBuffer<unsigned int> ids(nullptr, 16);
        for (unsigned id = 1; id <= 5000; ++id)
            ids.Append(id);
        buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, [](uint8_t) {}, nullptr);
        for (const QByteArray& a : answers) {
            CVorelMessage m(20, a.constData(), size_t(a.size()));
            buffer.OnDeviceMessage(&m);
        }
        if (buffer.BlockCount() != 5000)
            state.SkipWithError("records lost");
    }
}
BENCHMARK(StoreRecords5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
