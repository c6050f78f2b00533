// The firmware database on the SQLite ODBC driver with 3,000 firmwares:
// a folder scan that finds them all new and a second scan that finds them
// all known (target: under 3 s each), and the program's start with their
// 3,000 records (target: under 300 ms). Each prints "ratio", its time over
// the target. The program's windows are all made, the scripts editor's too,
// so that what one window sets for the whole process counts here. The
// scan's reader of a file is the bench's own: what a firmware file holds is
// image_bench's part.
#include "tests/loading/OdbcTestSources.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/IniFile.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

constexpr int Firmwares = 3000;
constexpr double ScanTarget = 3.0;
constexpr double StartTarget = 0.3;

struct Setting {
    Setting()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("KESTRIN_BINARY_DIR", KESTRIN_BINARY_DIR);
        static int argc = 1;
        static char name[] = "firmwaredb_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        sources = std::make_unique<kestrin::test::OdbcTestSources>();
        QDir(dir.path()).mkdir(QStringLiteral("fw"));
        folder = dir.filePath(QStringLiteral("fw"));
        for (int i = 0; i < Firmwares; ++i) {
            QFile f(QStringLiteral("%1/fw%2.hex").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
        }
        kestrin::IniFile ini(dir.filePath(QStringLiteral("kestrin.ini")));
        ini.WriteBool("DB_CONNECTION", "DontUseDB", false);
        ini.WriteBool("DB_CONNECTION", "AutoConnect", true);
        ini.WriteBool("DB_CONNECTION", "DefaultUser", true);
        ini.WriteString("DB_CONNECTION", "DSN", "Firmwares");
        ini.WriteBool("MAIN_PARAMS", "AutoComConnect", false);
        ini.WriteString("MainForm", "DirectoryName", folder);
    }
    bool Table(const QStringList& statements) const
    {
        return kestrin::test::OdbcTestSources::Execute(sources->DatabaseFile(QStringLiteral("Firmwares")), statements);
    }

    std::unique_ptr<QApplication> app;
    std::unique_ptr<kestrin::test::OdbcTestSources> sources;
    QTemporaryDir dir;
    QString folder;
    kestrin::CScriptedResponder boxes;
};

Setting* g_setting = nullptr;

Setting& The() { return *g_setting; }

// The program's windows, started and shown on the bench's settings.
struct Program {
    Program() : data(QStringList{The().dir.filePath(QStringLiteral("kestrin"))})
    {
        data.SetSerialLine(std::make_unique<kestrin::InProcessLine>());
        program = std::make_unique<TProgramWindowsOwner>(data);
        form = program->Windows().MainForm;
        form->SetFirmwarePropsReader([](const QString&, const kestrin::FIND_DATA& entry, FIRMWARE_INFO& info) {
            info.nNavIdx = 7;
            info.nDate = 20240101;
            info.sDescription = QStringLiteral("about ") + entry.cFileName;
            return true;
        });
        form->show();
        started = QTest::qWaitFor([&] { return !form->AfterStart.isActive(); }, 10000) && data.IsDatabaseConnected()
            && program->Windows().ScriptsEditorForm;
    }
    ~Program()
    {
        form->close();
        program.reset();
        CVorelChannelPool::Global().Clear();
    }
    TData data;
    std::unique_ptr<TProgramWindowsOwner> program;
    TMainForm* form = nullptr;
    bool started = false;
};

// The folder scanned into an empty table; known, once more before the
// scan timed, so that every firmware is found already recorded.
void ScanFirmwares(benchmark::State& state, bool known)
{
    kestrin::ScopedResponder useBoxes(The().boxes);
    double seconds = 0;
    for (auto _ : state) {
        if (!The().Table({QStringLiteral("DELETE FROM firmwares")})) {
            state.SkipWithError("database not writable");
            break;
        }
        Program program;
        if (!program.started) {
            state.SkipWithError("embedded database not connected or windows not made");
            break;
        }
        if (known)
            program.form->ReadDirBtnClick(nullptr);
        QElapsedTimer clock;
        clock.start();
        program.form->ReadDirBtnClick(nullptr);
        const double s = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(s);
        seconds += s;
        if (program.form->ListRowCount() != Firmwares + 1)
            state.SkipWithError("not every firmware listed");
    }
    if (state.iterations())
        state.counters["ratio"] = seconds / double(state.iterations()) / ScanTarget;
}

void ScanNewFirmwares(benchmark::State& state)
{
    ScanFirmwares(state, false);
}
BENCHMARK(ScanNewFirmwares)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void RescanKnownFirmwares(benchmark::State& state)
{
    ScanFirmwares(state, true);
}
BENCHMARK(RescanKnownFirmwares)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void StartWithTheirRecords(benchmark::State& state)
{
    kestrin::ScopedResponder useBoxes(The().boxes);
    QStringList fill{QStringLiteral("DELETE FROM firmwares"), QStringLiteral("BEGIN")};
    for (int i = 0; i < Firmwares; ++i) {
        const QString name = QStringLiteral("fw%1.hex").arg(i, 4, 10, QLatin1Char('0'));
        fill << QStringLiteral("INSERT INTO firmwares VALUES (7, '%1', '%1', '%2', 20240101, 'non tested', 'about %1', "
                               "'(no)', '(no)', '00000000000000000000')")
                    .arg(name, The().folder);
    }
    fill << QStringLiteral("COMMIT");
    if (!The().Table(fill)) {
        state.SkipWithError("database not writable");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        Program program;
        const double s = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(s);
        seconds += s;
        if (!program.started || program.form->ListRowCount() != Firmwares + 1)
            state.SkipWithError("records not listed at start");
    }
    if (state.iterations())
        state.counters["ratio"] = seconds / double(state.iterations()) / StartTarget;
}
BENCHMARK(StartWithTheirRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The application and the data sources end before the program does.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    {
        Setting setting;
        g_setting = &setting;
        benchmark::RunSpecifiedBenchmarks();
        g_setting = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
