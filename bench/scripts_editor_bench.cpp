// A project of 10,000 files in 100 folders read into the editor's files
// tree; it should stay under 1 s.

#include "scripts/ui/ScriptsEditorF.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

void BM_ReadProjectIntoTree(benchmark::State& state)
{
    static int argc = 1;
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qApp)
        new QApplication(argc, argv);
    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/proj");
    for (int folder = 0; folder < 100; ++folder) {
        const QString path = project + QStringLiteral("/wave/f%1").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file) {
            QFile f(path + QStringLiteral("/s%1.wav").arg(file));
            if (!f.open(QIODevice::WriteOnly))
                state.SkipWithError("cannot write the project");
        }
    }
    kestrin::TScriptsEditorForm form;
    for (auto _ : state) {
        form.ResetFilesTree();
        if (!form.FillFilesTree(project, form.ResourcesRoot(), false))
            state.SkipWithError("the project was not read");
    }
    state.counters["nodes"] = double(form.FilesTree->topLevelItemCount());
}
BENCHMARK(BM_ReadProjectIntoTree)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
