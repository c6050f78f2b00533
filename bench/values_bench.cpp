// A 5,000-parameter values file loaded and saved, the tree saved, a
// 1,000,000-byte tree from the navigator unpacked, written and loaded, the
// 5,000 values read from the simulated navigator over a line paced at
// 115200 baud, and the worst shapes: a write at depth 16,000, a flat group
// of 16,000 untagged members, a names answer and a records answer in
// descending IDs; on a chain of 16,000 nested values of one block, a
// write's end, a silent read's end and the check with every value out of
// range; a group of 16,000 deleted from the shown tree.

#include "library/quicklz/quicklz.h"
#include "link/DataM.h"
#include "link/DataReports.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/ParamRecords.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <benchmark/benchmark.h>
#include <ctime>
#include <vector>

#include "tests/sim/SimProcess.h"

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "values_bench";
    static char* argv[] = {name, nullptr};
    // Widgets for the shown tree.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: widgets outlive no application at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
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
        // Values as typed: a value never set is no value to save or load.
        for (int i = 0; i < set->Count(); ++i) {
            set->At(i)->SetUInt(uint64_t(i) * 7919);
            set->At(i)->MarkChanged();
        }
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

// The set's description file; the same file name, so its copy in memory is
// replaced too.
void WriteDescription(Bench& b, const QByteArray& d)
{
    QFile f(b.set->DescriptionFileName(false));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(d);
    f.close();
    b.set->UseDescriptionFile(b.set->DescriptionFileName(false));
}

// One chain of 16,000 nested values (a 400 KB description), every twentieth
// value of nine out of range (CheckValues) or all in range (the file save):
// each pass walks each parameter's ancestors once. Target: 100 ms for the
// checks, 1 s for the save; the ratio printed as target_ratio.
void LoadDeepChain(Bench& b, int maxValue)
{
    QByteArray d = "[MAIN]\r\nDescriptionName=Bench\r\nParamCodes=a\r\n[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n";
    for (int id = 1; id <= 16000; ++id)
        d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=P\r\nGroupID=" + QByteArray::number(id - 1) +
             "\r\nType=2\r\nStyle=1\r\nSize=4\r\nMaxU=" + QByteArray::number(maxValue) + "\r\n";
    WriteDescription(b, d);
    b.set->LoadTree(false, nullptr);
    for (int i = 0; i < b.set->Count(); ++i) {
        b.set->At(i)->SetUInt(uint64_t(i % 20));
        b.set->At(i)->MarkChanged();
    }
}

void CheckValuesDepth16000(benchmark::State& state)
{
    Bench b;
    LoadDeepChain(b, 10);
    int failing = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        failing = b.set->CheckValues(nullptr);
    if (failing != 16000 / 20 * 9)
        state.SkipWithError("wrong count");
    state.counters["target_ratio"] = double(timer.elapsed()) / double(state.iterations()) / 100.0;
}
BENCHMARK(CheckValuesDepth16000)->Unit(benchmark::kMillisecond);

void SaveValuesDepth16000(benchmark::State& state)
{
    Bench b;
    LoadDeepChain(b, 100);
    const QString file = b.dir.filePath(QStringLiteral("deep.par"));
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        QString error;
        if (!b.set->SaveValuesToFile(file, &error) || !error.isEmpty())
            state.SkipWithError("save failed");
    }
    state.counters["target_ratio"] = double(timer.elapsed()) / double(state.iterations()) / 1000.0;
}
BENCHMARK(SaveValuesDepth16000)->Unit(benchmark::kMillisecond);

// The tree of d loaded and its values read from a block 0 of one zero byte.
void LoadWithBlockZero(Bench& b, const QByteArray& d)
{
    WriteDescription(b, d);
    b.set->LoadTree(false, nullptr);
    b.buffer.SendFunction = [](CVorelMessageOutcome&, uint32_t) { return int(SEND_SENT); };
    b.set->LoadValuesFromNavigator({}, nullptr);
    const char block[] = {0, 0, 0};
    CVorelMessage answer(12, block, sizeof block);
    b.buffer.OnDeviceMessage(&answer);
}

// One value written under a chain of 16,000 groups (the values read from
// a buffer filled beforehand). Target: 200 ms.
void WriteOneValueDepth16000(benchmark::State& state)
{
    Bench b;
    QByteArray d = "[MAIN]\r\nDescriptionName=Bench\r\nParamCodes=a\r\n[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n";
    for (int id = 1; id <= 16000; ++id)
        d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=G\r\nGroupID=" + QByteArray::number(id - 1) + "\r\n";
    d += "[PARAMETER_16001]\r\nName=V\r\nGroupID=16000\r\nType=2\r\nStyle=1\r\nSize=1\r\nMaxU=255\r\n"
         "Place=0\r\nParamIdx=0\r\nStartPos=0\r\n";
    LoadWithBlockZero(b, d);
    NAVIGATOR_PARAMETER* value = b.set->GetParameter(16001);
    double ms = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.buffer.Cancel();
        for (int i = 0; i < b.buffer.BlockCount(); ++i)
            b.buffer.BlockAt(i).changed = 0;
        value->SetUInt(uint64_t(++round % 200 + 1));
        value->MarkChanged();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        if (!b.set->SaveValuesToNavigator({}, nullptr))
            state.SkipWithError("write refused");
        ms += double(timer.nsecsElapsed()) / 1e6;
    }
    b.buffer.Cancel();
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}
BENCHMARK(WriteOneValueDepth16000)->Unit(benchmark::kMillisecond);

// A chain of 16,000 nested values, each the byte of block 0 (MaxU 1), read
// from a buffer filled beforehand.
void LoadDeepValueChain(Bench& b)
{
    QByteArray d = "[MAIN]\r\nDescriptionName=Bench\r\nParamCodes=a\r\n[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n";
    for (int id = 1; id <= 16000; ++id)
        d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=V\r\nGroupID=" + QByteArray::number(id - 1) +
             "\r\nType=2\r\nStyle=1\r\nSize=1\r\nMaxU=1\r\nPlace=0\r\nParamIdx=0\r\nStartPos=0\r\n";
    LoadWithBlockZero(b, d);
}

// The navigator's copy of a one-value write at depth 16,000 arrives: the
// end of the write, its list and history line. Target: 200 ms.
void WriteEndDepth16000(benchmark::State& state)
{
    Bench b;
    LoadDeepValueChain(b);
    NAVIGATOR_PARAMETER* value = b.set->GetParameter(16000);
    double ms = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const char bit = char(++round % 2);
        value->SetUInt(uint64_t(bit));
        value->MarkChanged();
        if (!b.set->SaveValuesToNavigator({}, nullptr))
            state.SkipWithError("write refused");
        const char copy[] = {0, 0, bit};
        CVorelMessage answer(12, copy, sizeof copy);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        b.buffer.OnDeviceMessage(&answer);
        ms += double(timer.nsecsElapsed()) / 1e6;
        if (b.buffer.Mode() != DBM_IDLE)
            state.SkipWithError("write did not end");
    }
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}
BENCHMARK(WriteEndDepth16000)->Iterations(5)->Unit(benchmark::kMillisecond);

// A read at depth 16,000 the navigator never answers: the time-out step
// that ends it, with the list of values not received. Target: 200 ms.
void SilentReadEndDepth16000(benchmark::State& state)
{
    Bench b;
    LoadDeepValueChain(b);
    kestrin::VirtualClock clock{10000};
    kestrin::ScopedClock scoped{clock};
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!b.set->LoadValuesFromNavigator({}, nullptr))
            state.SkipWithError("read refused");
        double last = 0;
        while (b.buffer.Mode() != DBM_IDLE) {
            clock.advance(600);
            QElapsedTimer timer;
            timer.start();
            b.buffer.OnTimer();
            last = double(timer.nsecsElapsed()) / 1e6;
        }
        state.ResumeTiming();
        ms += last;
    }
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}
BENCHMARK(SilentReadEndDepth16000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The check before a write or a save at depth 16,000, every value out of
// range, with the list box 160 shows. Target: 200 ms.
void CheckAllOutOfRangeDepth16000(benchmark::State& state)
{
    Bench b;
    LoadDeepValueChain(b);
    for (int i = 1; i < b.set->Count(); ++i)
        b.set->At(i)->SetUInt(5);
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        QString report;
        if (b.set->CheckValues(&report) != 16000)
            state.SkipWithError("wrong count");
    }
    state.counters["target_ratio"] = double(timer.elapsed()) / double(state.iterations()) / 200.0;
}
BENCHMARK(CheckAllOutOfRangeDepth16000)->Unit(benchmark::kMillisecond);

// A flat group of 16,000 members deleted from the shown, expanded tree.
// Target: 200 ms.
void DeleteFlatGroup16000(benchmark::State& state)
{
    Bench b;
    QByteArray d = "[MAIN]\r\nDescriptionName=Bench\r\nParamCodes=a\r\n[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n"
                   "[PARAMETER_1]\r\nName=Group\r\nGroupID=0\r\n";
    for (int id = 2; id <= 16001; ++id)
        d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=M\r\nGroupID=1\r\n";
    WriteDescription(b, d);
    b.set->AttachTree(nullptr, {});
    QTreeWidget view;
    auto* root = new QTreeWidgetItem(&view);
    b.set->AttachTree(root, {});
    view.show();
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.set->UseDescriptionFile(b.set->DescriptionFileName(false));
        if (!b.set->LoadTree(false, nullptr) || !b.set->GetParameter(1) || !b.set->GetParameter(1)->Node)
            state.SkipWithError("load failed");
        view.expandAll();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        b.set->DeleteParameter(b.set->GetParameter(1)->Node);
        ms += double(timer.nsecsElapsed()) / 1e6;
    }
    b.set->AttachTree(nullptr, {});
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}
BENCHMARK(DeleteFlatGroup16000)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- an expanded shown tree of 16,000 values ----

// 16,000 one-byte values of settings block 0 under group 1: flat (all
// members of it) or a chain (each under the one before); shown, expanded.
struct ShownTree {
    explicit ShownTree(bool chain)
    {
        QByteArray d = "[MAIN]\r\nDescriptionName=Bench\r\nFileVersion=1\r\nParamCodes=a\r\n[PARAMETER_0]\r\n"
                       "Name=Root\r\nGroupID=-1\r\n[PARAMETER_1]\r\nName=Group\r\nGroupID=0\r\n";
        for (int id = 2; id <= COUNT + 1; ++id)
            d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=V\r\nGroupID=" +
                 QByteArray::number(chain ? id - 1 : 1) + "\r\nType=2\r\nStyle=1\r\nSize=1\r\nMaxU=255\r\n"
                 "Place=0\r\nParamIdx=0\r\nStartPos=" + QByteArray::number(id - 2) + "\r\n";
        WriteDescription(b, d);
        b.set->AttachTree(nullptr, {});
        root = new QTreeWidgetItem(&view);
        b.set->AttachTree(root, {});
        b.set->LoadTree(false, nullptr);
        view.resize(600, 800);
        view.show();
        view.expandAll();
        QCoreApplication::processEvents();
    }
    ~ShownTree() { b.set->AttachTree(nullptr, {}); }
    static constexpr int COUNT = 16000;
    Bench b;
    QTreeWidget view;
    QTreeWidgetItem* root = nullptr;
};

// Load from file over the shown tree. Target: 200 ms.
void LoadValuesFileShown16000(benchmark::State& state, bool chain)
{
    ShownTree t(chain);
    QByteArray values = "[Description]\r\nName=Bench\r\nVersion=1\r\n";
    for (int id = 2; id <= ShownTree::COUNT + 1; ++id)
        values += "[PARAMETER_" + QByteArray::number(id) + "]\r\nValues=7\r\n";
    const QString file = t.b.dir.filePath(QStringLiteral("shown.par"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(values);
    f.close();
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!t.b.set->LoadValuesFromFile(file, nullptr))
            state.SkipWithError("load failed");
        ms += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}
void LoadValuesFileShownFlat16000(benchmark::State& state) { LoadValuesFileShown16000(state, false); }
void LoadValuesFileShownChain16000(benchmark::State& state) { LoadValuesFileShown16000(state, true); }
BENCHMARK(LoadValuesFileShownFlat16000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadValuesFileShownChain16000)->Iterations(3)->Unit(benchmark::kMillisecond);

// One block answer carrying the 16,000 values of the shown tree, during a
// read. Target: 200 ms.
void BlockAnswerShown16000(benchmark::State& state, bool chain)
{
    ShownTree t(chain);
    t.b.buffer.SendFunction = [](CVorelMessageOutcome&, uint32_t) { return int(SEND_SENT); };
    QByteArray block(2 + ShownTree::COUNT, '\x05');
    block[0] = 0;
    block[1] = 0;
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.b.buffer.Cancel();
        t.b.set->LoadValuesFromNavigator({}, nullptr);
        CVorelMessage answer(12, block.constData(), size_t(block.size()));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        t.b.buffer.OnDeviceMessage(&answer);
        ms += double(timer.nsecsElapsed()) / 1e6;
        if (t.b.set->GetParameter(2)->GetUInt() != 5)
            state.SkipWithError("not loaded");
    }
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}
void BlockAnswerShownFlat16000(benchmark::State& state) { BlockAnswerShown16000(state, false); }
void BlockAnswerShownChain16000(benchmark::State& state) { BlockAnswerShown16000(state, true); }
BENCHMARK(BlockAnswerShownFlat16000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockAnswerShownChain16000)->Iterations(3)->Unit(benchmark::kMillisecond);

// One group of 16,000 members without a Tag loaded (0.6 MB). Target: 1 s.
void LoadUntaggedFlat16000(benchmark::State& state)
{
    Bench b;
    QByteArray d = "[MAIN]\r\nDescriptionName=Bench\r\nParamCodes=a\r\n[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n";
    for (int id = 1; id <= 16000; ++id)
        d += "[PARAMETER_" + QByteArray::number(id) + "]\r\nName=Parameter " + QByteArray::number(id) +
             "\r\nGroupID=0\r\nType=2\r\nStyle=1\r\nSize=4\r\nMaxU=4294967295\r\n";
    WriteDescription(b, d);
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        b.set->UseDescriptionFile(b.set->DescriptionFileName(false));
        if (!b.set->LoadTree(false, nullptr) || b.root.childCount() != 16000)
            state.SkipWithError("load failed");
    }
    state.counters["target_ratio"] = double(timer.elapsed()) / double(state.iterations()) / 1000.0;
}
BENCHMARK(LoadUntaggedFlat16000)->Unit(benchmark::kMillisecond);

// One 64 KB answer of entries in descending IDs (id as two bytes, then
// tail) stored by store into an empty names list; count entries expected.
// Target: 200 ms.
template <typename Store>
void AnswerIntoEmptyNames(benchmark::State& state, int count, const QByteArray& tail, Store store)
{
    App();
    CNavigatorDataBuffer buffer;
    QByteArray answer;
    for (int id = count; id >= 1; --id)
        answer += char(id & 0xFF) + QByteArray(1, char(id >> 8)) + tail;
    double ms = 0;
    for (auto _ : state) {
        buffer.ClearNames();
        QElapsedTimer timer;
        timer.start();
        store(buffer, reinterpret_cast<const unsigned char*>(answer.constData()), uint32_t(answer.size()));
        ms += double(timer.nsecsElapsed()) / 1e6;
        if (buffer.NameCount() != count)
            state.SkipWithError("entries missing");
    }
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}

// A names answer of 21,845 empty names.
void NamesAnswer21845Descending(benchmark::State& state)
{
    AnswerIntoEmptyNames(state, 21845, QByteArray(1, '\0'), [](CNavigatorDataBuffer& b, const unsigned char* d, uint32_t n) {
        b.StoreNames(d, n);
    });
}
BENCHMARK(NamesAnswer21845Descending)->Unit(benchmark::kMillisecond);

// A records answer of 13,107 bare five-byte headers, as a names load takes it.
void RecordsAnswer13107Descending(benchmark::State& state)
{
    AnswerIntoEmptyNames(state, 13107, QByteArray("\0\1\1", 3),
                         [](CNavigatorDataBuffer& b, const unsigned char* d, uint32_t n) {
                             b.StoreNameLayouts(d, n, PRL_SHORT);
                         });
}
BENCHMARK(RecordsAnswer13107Descending)->Unit(benchmark::kMillisecond);

// The edit check that Exit and Reload make on a tree of 16,000 values in
// groups of 50, nothing edited. Target: 200 ms.
void TreeEditedCheck16000(benchmark::State& state)
{
    Bench b({QStringLiteral("/EditParamsTree")});
    WriteDescription(b, Description(16000));
    b.set->LoadTree(false, nullptr);
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (b.set->IsTreeEdited())
            state.SkipWithError("an unedited tree counts as edited");
        ms += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["target_ratio"] = ms / double(state.iterations()) / 200.0;
}
BENCHMARK(TreeEditedCheck16000)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// What the simulator counted: bytes from the workbench and to it.
qint64 Counter(const QString& stats, const QString& name)
{
    for (const QString& part : stats.split(QLatin1Char(' ')))
        if (part.startsWith(name + QLatin1Char('=')))
            return part.mid(name.size() + 1).toLongLong();
    return 0;
}

// Every value of the tree from the navigator. The workbench's CPU is that
// of this whole process; the line's time is all bytes, both ways, at
// 115200 baud, 10 bits a byte.
void ReadValues5000FromSimulator(benchmark::State& state)
{
    constexpr int BAUD = 115200;
    Bench b;
    SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return 1; }});
    kestrin::test::SimProcess sim;
    if (!sim.start({"--baud", QString::number(BAUD), "--pace", "line", "--no-hello"})) {
        state.SkipWithError(qPrintable(sim.lastError()));
        return;
    }
    b.buffer.Attach();
    const auto finish = [&] {
        b.buffer.Detach();
        b.data->ClosePortForTest();
        CVorelChannelPool::Global().Clear();
        SetDataReportHooks({});
    };
    if (!b.data->OpenPortForTest(sim.ptyPath(), BAUD) || !sim.ok("hello nav") ||
        !kestrin::test::WaitUntil([&] { return b.data->IsNavigatorConnected(); }, 5000) ||
        !sim.ok("params clear") || !sim.ok("params layout 7") || !sim.ok("params fill 1 5000 4")) {
        state.SkipWithError("no navigator");
        finish();
        return;
    }
    kestrin::test::WaitUntil([] { return false; }, 300);
    double cpu = 0, wall = 0, line = 0;
    for (auto _ : state) {
        sim.ok("clear");
        int result = -1;
        QEventLoop loop;
        const auto done = [&](CNavigatorParameters*, uint8_t code, const QString&) {
            if (code != 0) {
                result = code;
                loop.quit();
            }
            return true;
        };
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = ProcessCpuMs();
        if (b.set->LoadValuesFromNavigator(done, nullptr))
            loop.exec();
        cpu += ProcessCpuMs() - cpuStart;
        wall += double(clock.nsecsElapsed()) / 1e6;
        if (result != 1) {
            state.SkipWithError(qPrintable(QStringLiteral("read failed (%1): %2").arg(result).arg(sim.command("stats"))));
            break;
        }
        const QString stats = sim.command("stats");
        line += double(Counter(stats, "rx_bytes") + Counter(stats, "tx_bytes")) * 10.0 * 1e3 / BAUD;
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["wall_ms"] = wall / n;
    state.counters["line_ms"] = line / n;
    state.counters["over_line_pct"] = line > 0 ? (wall / line - 1.0) * 100.0 : 0;
    finish();
}
BENCHMARK(ReadValues5000FromSimulator)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
