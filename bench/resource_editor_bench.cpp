// The resource file editor: a 1 MB file with markers onto the text page, and
// a 20,000-element document into the tree and applied back; each should stay
// under 1 s.

#include "link/DataM.h"
#include "loading/ui/ResourceEditorF.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

struct Editor {
    Editor()
    {
        static int argc = 1;
        static char arg0[] = "bench";
        static char* argv[] = {arg0, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!qApp)
            new QApplication(argc, argv);
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        form = std::make_unique<TResourceEditorForm>(*data);
        form->m_sDeviceFileName = QStringLiteral("sd:bench");
        form->m_bEditing = true;
    }
    QTemporaryDir dir;
    std::unique_ptr<TData> data;
    std::unique_ptr<TResourceEditorForm> form;
};

void BM_TextPageWithMarkers(benchmark::State& state)
{
    Editor editor;
    QByteArray file;
    file.reserve(1 << 20);
    for (int line = 0; file.size() < (1 << 20); ++line) {
        file += "Line " + QByteArray::number(line) + " of text with a control byte ";
        file += char(line % 8 + 1);
        file += " inside\r\n";
    }
    editor.form->m_TransferCopy = file;
    for (auto _ : state)
        editor.form->RefreshViews(TResourceEditorForm::RV_FROM_TRANSFER | TResourceEditorForm::RV_TEXT);
    state.counters["bytes"] = double(file.size());
}
BENCHMARK(BM_TextPageWithMarkers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TreeOfTwentyThousandElements(benchmark::State& state)
{
    Editor editor;
    QByteArray file = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<routes>\n";
    for (int group = 0; group < 200; ++group) {
        file += " <route" + QByteArray::number(group) + " id=\"" + QByteArray::number(group) + "\">\n";
        for (int stop = 0; stop < 99; ++stop)
            file += "  <stop" + QByteArray::number(stop) + " key=\"" + QByteArray::number(stop)
                + "\" wave=\"s.wav\">Stop name</stop" + QByteArray::number(stop) + ">\n";
        file += " </route" + QByteArray::number(group) + ">\n";
    }
    file += "</routes>\n";
    editor.form->m_TransferCopy = file;
    // The text page decided this once; the tree is what is measured.
    editor.form->m_bIsText = true;
    for (auto _ : state) {
        editor.form->RefreshViews(TResourceEditorForm::RV_FROM_TRANSFER | TResourceEditorForm::RV_TREE);
        editor.form->m_bTreeChanged = true;
        if (!editor.form->SaveTreeToBuffer(true) || editor.form->m_Document != file)
            state.SkipWithError("the tree did not come back as the file");
    }
    state.counters["elements"] = 1 + 200 * 100;
}
BENCHMARK(BM_TreeOfTwentyThousandElements)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
