// A 5,000-parameter values file loaded and saved, the tree saved, and a
// 1,000,000-byte tree from the navigator unpacked, written and loaded.

#include "library/quicklz/quicklz.h"
#include "link/DataM.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "values_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Groups of 50, each of 49 unsigned values, until the size is reached.
QByteArray Description(int count, int minBytes = 0)
{
    QByteArray d = "[MAIN]\r\nDescriptionName=Bench\r\nPARAM_DESCRIPTION_VERSION=2\r\nParamCodes=a\tb\r\n"
                   "[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n";
    for (int id = 1; id < count || d.size() < minBytes; ++id) {
        const bool group = id % 50 == 1;
        const int parent = group ? 0 : id - (id - 1) % 50;
        d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=Parameter " + QByteArray::number(id) +
             "\r\nGroupID=" + QByteArray::number(parent) + "\r\nTag=" + QByteArray::number((id - 1) % 50) + "\r\n";
        if (!group)
            d += "Type=2\r\nStyle=1\r\nSize=4\r\nMaxU=4294967295\r\nMinU=0\r\nPlace=2\r\nParamIdx=" +
                 QByteArray::number(id) + "\r\n";
    }
    return d;
}

struct Bench {
    explicit Bench(const QStringList& arguments = {})
    {
        App();
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))} + arguments);
        set = std::make_unique<CNavigatorParameters>(&buffer, 0);
        set->SetDescriptionFolder(dir.path());
        QFile f(set->DescriptionFileName(false));
        f.open(QIODevice::WriteOnly);
        f.write(Description(5000));
        f.close();
        set->AttachTree(&root, {});
        set->LoadTree(false, nullptr);
        for (int i = 0; i < set->Count(); ++i)
            set->At(i)->SetUInt(uint64_t(i) * 7919);
    }
    ~Bench() { set->AttachTree(nullptr, {}); }
    QTemporaryDir dir;
    std::unique_ptr<TData> data;
    CNavigatorDataBuffer buffer;
    std::unique_ptr<CNavigatorParameters> set;
    QTreeWidgetItem root;
};

void SaveValues5000(benchmark::State& state)
{
    Bench b;
    const QString file = b.dir.filePath(QStringLiteral("v.par"));
    for (auto _ : state) {
        QFile::remove(file);
        if (!b.set->SaveValuesToFile(file, nullptr))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(SaveValues5000)->Unit(benchmark::kMillisecond);

void LoadValues5000(benchmark::State& state)
{
    Bench b;
    const QString file = b.dir.filePath(QStringLiteral("v.par"));
    b.set->SaveValuesToFile(file, nullptr);
    for (auto _ : state) {
        QString error;
        if (!b.set->LoadValuesFromFile(file, &error) || !error.isEmpty())
            state.SkipWithError("load failed");
    }
}
BENCHMARK(LoadValues5000)->Unit(benchmark::kMillisecond);

void SaveTree5000(benchmark::State& state)
{
    Bench b({QStringLiteral("/EditParamsTree")});
    for (auto _ : state) {
        if (!b.set->SaveTree(nullptr))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(SaveTree5000)->Unit(benchmark::kMillisecond);

void UnpackWriteLoadTree1MB(benchmark::State& state)
{
    Bench b;
    const QByteArray text = Description(0, 1000000).left(1000000);
    std::vector<char> scratch(300000);
    QByteArray packed(text.size() + 400, '\0');
    packed.resize(qsizetype(qlz_compress(text.constData(), packed.data(), size_t(text.size()), scratch.data())));
    b.data->m_contextFS.data = packed;
    for (auto _ : state) {
        b.set->OnTreeFileDone(PROGRESS_DONE, QString());
        if (!b.set->LoadedFromDevice())
            state.SkipWithError("tree not loaded");
        state.PauseTiming();
        b.set->LoadTree(false, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(UnpackWriteLoadTree1MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
