// The resource file editor: a 1 MB file with markers onto the text page, and
// a 20,000-element document into the tree and applied back; each should stay
// under 1 s. Then the shapes within the limits that must open within 200 ms
// of main-thread time beyond the parse itself (a 2 MB single line, 2 MB of
// binary, 20,000 elements, 20,000 attributes on one element), opened and
// reloaded, a wide element's edit stored, a 2 MB node shown and a 2 MB
// value's cell asked for its editor (it keeps the value, unedited), a wide
// element parsed under a document type, and a node of a long name or deep
// path selected, a 2 MB line pasted in and a key typed after it: each
// prints "ratio", its time over that target.

#include "bench/BenchSupport.h"
#include "link/DataM.h"
#include "loading/ResourceText.h"
#include "loading/ResourceXml.h"
#include "loading/ui/ResourceEditorF.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

namespace {

constexpr double OpenTargetMs = 200.0;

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

QByteArray TwentyThousandElements()
{
    QByteArray file = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<routes>\n";
    for (int group = 0; group < 200; ++group) {
        file += " <route" + QByteArray::number(group) + " id=\"" + QByteArray::number(group) + "\">\n";
        for (int stop = 0; stop < 99; ++stop)
            file += "  <stop" + QByteArray::number(stop) + " key=\"" + QByteArray::number(stop)
                + "\" wave=\"s.wav\">Stop name</stop" + QByteArray::number(stop) + ">\n";
        file += " </route" + QByteArray::number(group) + ">\n";
    }
    file += "</routes>\n";
    return file;
}

void BM_TreeOfTwentyThousandElements(benchmark::State& state)
{
    Editor editor;
    const QByteArray file = TwentyThousandElements();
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

// The shapes the window must open in time.
QByteArray Shape(int shape)
{
    switch (shape) {
    case 0: { // one 2 MB line of text
        QByteArray line;
        for (int i = 0; line.size() < (2 << 20); ++i)
            line += "word" + QByteArray::number(i % 1000) + ' ';
        return line;
    }
    case 1: { // 2 MB of binary, as a compressed file is
        QByteArray bytes(2 << 20, '\0');
        QRandomGenerator random(42);
        for (char& b : bytes)
            b = char(random.bounded(256));
        return bytes;
    }
    case 2: return TwentyThousandElements();
    default: { // 20,000 attributes on one element
        QByteArray file = "<cfg";
        for (int i = 0; i < 20000; ++i)
            file += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + '"';
        return file + "/>\n";
    }
    }
}

const char* const ShapeNames[] = {"2 MB single line", "2 MB binary", "20,000 elements", "20,000 attributes"};

// What the parser costs is its own: the fastest of a few runs, so that a
// slow run of a long parse is not counted against the window.
double ParseMs(const QByteArray& file)
{
    double fastest = 0;
    for (int run = 0; run < 3; ++run) {
        const double start = ThreadCpuMs();
        kestrin::PARSED_XML parsed;
        kestrin::ParseResourceXml(file, parsed, nullptr);
        const double ms = ThreadCpuMs() - start;
        fastest = run == 0 ? ms : std::min(fastest, ms);
    }
    return fastest;
}

// Opening after the last file was closed, or "Reload file" (the shown
// file's tree and document dropped in the same step as the new ones are
// built): every view built from the bytes and the first page drawn, less the
// parse of the bytes (none for a file that is no text: the editor does not
// parse it). What the step drops is freed in later events, and a large text
// page is filled in later events: the worst of those counts too.
void MeasureOpening(benchmark::State& state, bool reload)
{
    Editor editor;
    const QByteArray file = Shape(int(state.range(0)));
    state.SetLabel(ShapeNames[state.range(0)]);
    editor.form->resize(905, 696);
    editor.form->show();
    editor.form->m_TransferCopy = file;
    if (reload)
        editor.form->RefreshViews(TResourceEditorForm::RV_ALL);
    QApplication::processEvents();
    const double parse = kestrin::IsResourceText(file) ? ParseMs(file) : 0.0;
    double worst = 0;
    double worstFree = 0;
    double worstFill = 0;
    // What a step dropped is freed, and a large text page filled, in later
    // events, each timed on its own.
    const auto eachAlone = [](const std::function<bool()>& event, double& worstEvent) {
        for (bool more = true; more;) {
            const double start = ThreadCpuMs();
            more = event();
            worstEvent = std::max(worstEvent, ThreadCpuMs() - start);
        }
    };
    const auto freeDropped = [&] { eachAlone([&] { return editor.form->FreeDropped(); }, worstFree); };
    const auto fillPage = [&] { eachAlone([&] { return editor.form->FillTextPage(); }, worstFill); };
    for (auto _ : state) {
        if (!reload) {
            editor.form->FormClose();
            editor.form->m_sDeviceFileName = QStringLiteral("sd:bench");
            freeDropped();
        }
        const double start = ThreadCpuMs();
        editor.form->RefreshViews(reload ? 0x1Fu : unsigned(TResourceEditorForm::RV_ALL));
        editor.form->FormatsPages->currentWidget()->grab();
        const double step = ThreadCpuMs() - start;
        freeDropped();
        fillPage();
        const double drawn = ThreadCpuMs();
        QApplication::processEvents();
        worst = std::max(worst, step + ThreadCpuMs() - drawn - parse);
    }
    state.counters["parse_ms"] = parse;
    state.counters["beyond_parse_ms"] = worst;
    state.counters["free_ms"] = worstFree;
    state.counters["fill_ms"] = worstFill;
    state.counters["ratio"] = std::max({worst, worstFree, worstFill}) / OpenTargetMs;
}

// The parse alone of files the start tags' scanner reads: a wide element, one
// with a character the scanner might shy from, and a file of 1 MB whose every value holds a '&' that no ';' ever closes (the
// reader refuses the first one at once); a wide element under declarations
// of a document type, and beside a reference of many digits.
void BM_ParseWithinTheBudget(benchmark::State& state)
{
    QByteArray file;
    if (state.range(0) == 0) {
        file = Shape(3);
        state.SetLabel("20,000 attributes");
    } else if (state.range(0) == 1) {
        file = Shape(3);
        file.insert(file.lastIndexOf("/>"), " bom=\"&#xFEFF;\"");
        state.SetLabel("20,000 attributes, one a referenced U+FEFF");
    } else if (state.range(0) == 3) {
        file = "<!DOCTYPE r [<!ENTITY e \"v\">]><r>" + Shape(3).replace("<cfg", "<w").replace("/>\n", " b=\"A\"/><s/></r>");
        state.SetLabel("20,000 attributes under an entity's declaration");
    } else if (state.range(0) == 4) {
        file = "<!DOCTYPE r [<!ATTLIST w z CDATA \"d\">]><r>"
            + Shape(3).replace("<cfg", "<w").replace("/>\n", " b=\"A\"/><s/></r>");
        state.SetLabel("20,000 attributes under an attribute list");
    } else if (state.range(0) == 5) {
        file = "<r>" + Shape(3).replace("<cfg", "<w").replace("/>\n", " b=\"&#x0000000041;\"/><s/></r>");
        state.SetLabel("20,000 attributes, one a reference with leading zeros");
    } else {
        file = "<cfg>";
        while (file.size() < (1 << 20))
            file += "<a b='&x'/>";
        file += "</cfg>";
        state.SetLabel("1 MB of '&' without ';'");
    }
    double parse = 0;
    for (auto _ : state)
        parse = ParseMs(file);
    state.counters["parse_ms"] = parse;
    state.counters["ratio"] = parse / OpenTargetMs;
}
BENCHMARK(BM_ParseWithinTheBudget)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

// A node with a long name or a deep path selected, and the tree page drawn:
// its path is shown as far as it fits, and the window keeps its size.
void BM_SelectALongPath(benchmark::State& state)
{
    static const struct {
        const char* name;
        int levels;
        int length;
    } shapes[] = {{"a name of 300", 1, 300}, {"a name of 4096", 1, 4096}, {"16 levels of 4000", 16, 4000},
                  {"64 levels of 4000", 64, 4000}, {"200 levels of 4000", 200, 4000}};
    const auto& shape = shapes[state.range(0)];
    state.SetLabel(shape.name);
    QByteArray file = "<r>";
    for (int i = 0; i < shape.levels; ++i)
        file += "<" + QByteArray(shape.length - 3, 'n') + QByteArray::number(100 + i) + ">";
    for (int i = shape.levels - 1; i >= 0; --i)
        file += "</" + QByteArray(shape.length - 3, 'n') + QByteArray::number(100 + i) + ">";
    file += "</r>";
    Editor editor;
    editor.form->resize(905, 696);
    editor.form->show();
    editor.form->m_TransferCopy = file;
    editor.form->RefreshViews(TResourceEditorForm::RV_ALL);
    QApplication::processEvents();
    QTreeWidgetItem* deepest = editor.form->m_pRoot;
    while (deepest->childCount() > 0)
        deepest = deepest->child(0);
    double worst = 0;
    for (auto _ : state) {
        const double start = ThreadCpuMs();
        editor.form->SelectNode(deepest);
        editor.form->grab();
        QApplication::processEvents();
        worst = std::max(worst, ThreadCpuMs() - start);
        editor.form->SelectNode(editor.form->m_pRoot);
        QApplication::processEvents();
    }
    state.counters["width"] = editor.form->width();
    state.counters["ratio"] = worst / OpenTargetMs;
}
BENCHMARK(BM_SelectALongPath)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

// The name rule asked first of every character of the BMP, first in a name
// and after a letter: the most a file naming thousands of characters can
// cost, once in a process.
void BM_NameRuleForEveryCharacter(benchmark::State& state)
{
    double ms = 0;
    int taken = 0;
    for (auto _ : state) {
        const double start = ThreadCpuMs();
        for (char32_t u = 0x80; u < 0x10000; ++u) {
            if (QChar::isSurrogate(u))
                continue;
            const QChar c = QChar(char16_t(u));
            taken += kestrin::IsResourceXmlName(QString(c), kestrin::RESOURCE_CODEPAGE::Utf8);
            taken += kestrin::IsResourceXmlName(QStringLiteral("a") + c, kestrin::RESOURCE_CODEPAGE::Utf8);
        }
        ms = ThreadCpuMs() - start;
    }
    state.counters["taken"] = taken;
    state.counters["ratio"] = ms / OpenTargetMs;
}
BENCHMARK(BM_NameRuleForEveryCharacter)->Unit(benchmark::kMillisecond)->Iterations(1);

// An editor showing the file, opened for editing (an XML file on the tree page).
void OpenOnTheTree(Editor& editor, const QByteArray& file)
{
    editor.form->resize(905, 696);
    editor.form->show();
    editor.form->m_TransferCopy = file;
    editor.form->RefreshViews(TResourceEditorForm::RV_ALL);
    QApplication::processEvents();
}

// One value changed among 20,000 attributes, then the next node selected:
// the panels checked and stored, the next node's shown.
void BM_StoreOneEditAmongTwentyThousandAttributes(benchmark::State& state)
{
    Editor editor;
    QByteArray file = Shape(3);
    file.replace("/>\n", "><s/></cfg>\n");
    OpenOnTheTree(editor, file);
    QTreeWidgetItem* wide = editor.form->m_pRoot;
    QTreeWidgetItem* next = wide->child(0);
    double worst = 0;
    for (auto _ : state) {
        editor.form->SelectNode(wide);
        editor.form->SetGridCell(1, 1, QStringLiteral("x"));
        const double start = ThreadCpuMs();
        if (!editor.form->SelectNode(next))
            state.SkipWithError("the edit was refused");
        worst = std::max(worst, ThreadCpuMs() - start);
    }
    state.counters["store_ms"] = worst;
    state.counters["ratio"] = worst / OpenTargetMs;
}
BENCHMARK(BM_StoreOneEditAmongTwentyThousandAttributes)->Unit(benchmark::kMillisecond)->Iterations(3);

// A node of one 2 MB line, its text or a value: selected and shown (a
// long text put in over later events, each timed on its own), then the
// window repainted at another size.
void BM_ShowAMegabyteNode(benchmark::State& state)
{
    Editor editor;
    const QByteArray big = QByteArray("QUJDRA").repeated((2 << 20) / 6);
    const bool text = state.range(0) == 0;
    state.SetLabel(text ? "2 MB text" : "2 MB value");
    OpenOnTheTree(editor, text ? "<r><b>" + big + "</b><c/></r>" : "<r><b v=\"" + big + "\"/><c/></r>");
    QTreeWidgetItem* node = editor.form->m_pRoot->child(0);
    QTreeWidgetItem* other = editor.form->m_pRoot->child(1);
    double shown = 0;
    double filled = 0;
    double repainted = 0;
    for (auto _ : state) {
        editor.form->SelectNode(other);
        double start = ThreadCpuMs();
        editor.form->SelectNode(node);
        editor.form->grab();
        shown = std::max(shown, ThreadCpuMs() - start);
        for (bool more = true; more;) {
            start = ThreadCpuMs();
            more = editor.form->FillNodeText();
            filled = std::max(filled, ThreadCpuMs() - start);
        }
        editor.form->resize(editor.form->width() == 905 ? 700 : 905, 600);
        start = ThreadCpuMs();
        editor.form->grab();
        repainted = std::max(repainted, ThreadCpuMs() - start);
    }
    state.counters["shown_ms"] = shown;
    state.counters["fill_ms"] = filled;
    state.counters["repaint_ms"] = repainted;
    state.counters["ratio"] = std::max({shown, filled, repainted}) / OpenTargetMs;
}
BENCHMARK(BM_ShowAMegabyteNode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// One value changed among 20,000 elements, or beside a wide element whose
// tag holds a reference (opened too), and the tree applied.
void BM_ApplyOneChange(benchmark::State& state)
{
    Editor editor;
    QByteArray file;
    switch (state.range(0)) {
    case 0:
        state.SetLabel("20,000 elements");
        file = TwentyThousandElements();
        break;
    default: {
        const bool markup = state.range(0) == 2;
        state.SetLabel(markup ? "20,000 attributes under an entity of markup" : "20,000 attributes and a reference");
        file = markup ? "<!DOCTYPE w [<!ENTITY e \"<q/>\">]>\n<w" : "<!DOCTYPE w [<!ENTITY e \"v\">]>\n<w";
        for (int i = 0; i < 20000; ++i)
            file += " p" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
        file += markup ? " b=\"v\"><s k=\"1\"/></w>\n" : " b=\"&e;\"><s k=\"1\"/></w>\n";
        break;
    }
    }
    double opened = 0;
    double applied = 0;
    for (auto _ : state) {
        double start = ThreadCpuMs();
        OpenOnTheTree(editor, file);
        opened = std::max(opened, ThreadCpuMs() - start);
        QTreeWidgetItem* node = editor.form->m_pRoot->child(0);
        editor.form->SelectNode(node);
        editor.form->SetGridCell(1, 1, QStringLiteral("changed"));
        editor.form->SelectNode(editor.form->m_pRoot);
        start = ThreadCpuMs();
        if (!editor.form->SaveTreeToBuffer(true))
            state.SkipWithError("the tree was not applied");
        applied = std::max(applied, ThreadCpuMs() - start);
    }
    state.counters["open_ms"] = opened;
    state.counters["apply_ms"] = applied;
    // The open of 20,000 elements (shown and painted whole here) is measured
    // by the opening cases; the wide element's open is this case's own.
    state.counters["ratio"] = (state.range(0) == 0 ? applied : std::max(opened, applied)) / OpenTargetMs;
}
BENCHMARK(BM_ApplyOneChange)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 2 MB line pasted into the text page or a node text, then a key typed
// after it, each with the window repainted.
void BM_PasteALongLine(benchmark::State& state)
{
    Editor editor;
    const bool node = state.range(0) == 1;
    state.SetLabel(node ? "into a node text" : "onto the text page");
    const QString line = QString::fromLatin1(QByteArray("QUJDRA").repeated((2 << 20) / 6));
    double pasted = 0;
    double typed = 0;
    for (auto _ : state) {
        if (node) {
            OpenOnTheTree(editor, "<r><b>x</b><c/></r>");
            editor.form->SelectNode(editor.form->m_pRoot->child(0));
        } else {
            editor.form->resize(905, 696);
            editor.form->show();
            editor.form->m_TransferCopy = "first\r\nlast\r\n";
            editor.form->RefreshViews(TResourceEditorForm::RV_ALL);
            QApplication::processEvents();
        }
        QPlainTextEdit* edit = node ? editor.form->NodeTextEdit : editor.form->TXTEdit;
        edit->moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(line);
        double start = ThreadCpuMs();
        edit->paste();
        editor.form->grab();
        pasted = std::max(pasted, ThreadCpuMs() - start);
        start = ThreadCpuMs();
        edit->insertPlainText(QStringLiteral("z"));
        editor.form->grab();
        typed = std::max(typed, ThreadCpuMs() - start);
    }
    state.counters["paste_ms"] = pasted;
    state.counters["key_ms"] = typed;
    state.counters["ratio"] = std::max(pasted, typed) / OpenTargetMs;
}
BENCHMARK(BM_PasteALongLine)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The cell editor asked for on a 2 MB value (none opens: a line edit would
// cut it, or take seconds to lay it out whole), shown and left again.
void BM_EditAMegabyteValue(benchmark::State& state)
{
    Editor editor;
    const QByteArray big = QByteArray("QUJDRA").repeated((2 << 20) / 6);
    OpenOnTheTree(editor, "<r><b v=\"" + big + "\"/><c/></r>");
    editor.form->SelectNode(editor.form->m_pRoot->child(0));
    QTableWidget* grid = editor.form->XMLValuesList;
    double opened = 0;
    double closed = 0;
    for (auto _ : state) {
        grid->setCurrentCell(0, 1);
        double start = ThreadCpuMs();
        grid->editItem(grid->item(0, 1));
        editor.form->grab();
        opened = std::max(opened, ThreadCpuMs() - start);
        start = ThreadCpuMs();
        editor.form->SelectNode(editor.form->m_pRoot->child(1));
        editor.form->grab();
        closed = std::max(closed, ThreadCpuMs() - start);
        editor.form->SelectNode(editor.form->m_pRoot->child(0));
    }
    state.counters["opened_ms"] = opened;
    state.counters["closed_ms"] = closed;
    state.counters["ratio"] = std::max(opened, closed) / OpenTargetMs;
}
BENCHMARK(BM_EditAMegabyteValue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenWithinTheBudget(benchmark::State& state) { MeasureOpening(state, false); }
void BM_ReloadWithinTheBudget(benchmark::State& state) { MeasureOpening(state, true); }

BENCHMARK(BM_OpenWithinTheBudget)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReloadWithinTheBudget)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
