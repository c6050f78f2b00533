// From the application object to the end of the start step: every window
// created, the main window shown offscreen, the embedded firmware database
// connected. Target: under a second.
#include "tests/loading/OdbcTestSources.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/IniFile.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

// Each round builds and tears down the whole program; teardown falls after the clock is read, so
// it is not in the reported time.
void StartUp(benchmark::State& state)
{
    // Qt picks its platform plugin while the application object is constructed, so this must be
    // set before the loop.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KESTRIN_BINARY_DIR", KESTRIN_BINARY_DIR);
    static kestrin::test::OdbcTestSources sources;
    static kestrin::CScriptedResponder boxes;
    kestrin::ScopedResponder useBoxes(boxes);
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are
    // declared outside the loop.
    int argc = 1;
    char name[] = "startup_bench";
    char* argv[] = {name, nullptr};
    QTemporaryDir dir;
    {
        kestrin::IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteBool("DB_CONNECTION", "DontUseDB", false);
        ini.WriteBool("DB_CONNECTION", "AutoConnect", true);
        ini.WriteBool("DB_CONNECTION", "DefaultUser", true);
        ini.WriteString("DB_CONNECTION", "DSN", "Firmwares");
        ini.WriteBool("MAIN_PARAMS", "AutoComConnect", false);
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto app = std::make_unique<QApplication>(argc, argv);
        {
            TData data(QStringList{dir.filePath("kestrin")});
            data.SetSerialLine(std::make_unique<kestrin::InProcessLine>());
            // Declared after data, so the windows are destroyed before the TData they were given.
            TProgramWindowsOwner program(data);
            TMainForm* form = program.Windows().MainForm;
            form->show();
            // Runs the event loop until the AfterStart timer is inactive; after 5000 ms it gives
            // up and returns false.
            const bool started = QTest::qWaitFor([&] { return !form->AfterStart.isActive(); }, 5000);
            // Seconds are expected here: 850,000,000 ns becomes 0.85.
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            if (!started || !data.IsDatabaseConnected())
                state.SkipWithError("embedded database not connected");
            form->close();
        }
        // The pool is global and outlives data, so it is emptied each round while the application
        // still exists.
        CVorelChannelPool::Global().Clear();
        app.reset();
    }
}
BENCHMARK(StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
