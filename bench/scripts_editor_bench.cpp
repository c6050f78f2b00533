// A project of 10,000 files in 100 folders read into the editor's files
// tree; it should stay under 1 s. A route opened into the editor (read,
// parsed, bound, shown as the event-list tree with the selection's panel):
// 10 MB, the editor's limit, in under 2 s, and linear, so the time per
// byte is the same at every size. ratio is the time against that target
// scaled to the route's size: at most 1 everywhere, and about equal.
// growth is the time per MB against the smallest route of the same kind:
// about 1 at every size when the loading grows linearly. The first open of
// each route, which also takes the memory from the system, counts in ratio.

#include "BenchSupport.h"
#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/ui/DataDialogs.h"
#include "scripts/Script.h"
#include "scripts/ScriptBaseItem.h"
#include "scripts/ui/ScriptAttributePanel.h"
#include "scripts/ui/ScriptEditorSeams.h"
#include "scripts/ui/ScriptsEditorF.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>

namespace {

void EnsureApplication()
{
    static int argc = 1;
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qApp)
        new QApplication(argc, argv);
}

void BM_ReadProjectIntoTree(benchmark::State& state)
{
    EnsureApplication();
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

constexpr double RouteTargetSeconds = 2.0;
constexpr double RouteTargetBytes = 10000000.0;

// The route written into the folder, the template loaded and the document
// emptied, as the editor finds them before it opens the route.
QString WriteRoute(benchmark::State& state, const QTemporaryDir& dir, const QByteArray& route, const QByteArray& templateText)
{
    const QString file = dir.path() + QStringLiteral("/route.evt");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(route) != route.size())
        state.SkipWithError("cannot write the route");
    f.close();
    kestrin::ScriptDocument().Clear(false);
    kestrin::TemplateDocument().LoadTemplateText(templateText.constData(), int(templateText.size()), nullptr);
    return file;
}

// Opens the route as the editor does and reports its ratio to the target.
void OpenRoute(benchmark::State& state, const std::string& family, const QByteArray& route, const QByteArray& templateText)
{
    EnsureApplication();
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scope(responder);
    QTemporaryDir dir;
    const QString file = WriteRoute(state, dir, route, templateText);
    kestrin::TScriptsEditorForm form;
    // The first open of a size also pays for the memory the process takes
    // from the system; it is reported apart, and the timed opens after it
    // show how the work grows with the route.
    double firstMs = ThreadCpuMs();
    if (!form.OpenRouteFile(file) || form.EventlistTree->topLevelItemCount() == 0)
        state.SkipWithError("the route did not open");
    firstMs = ThreadCpuMs() - firstMs;
    form.CloseRoute();
    double cpuMs = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        if (!form.OpenRouteFile(file) || form.EventlistTree->topLevelItemCount() == 0)
            state.SkipWithError("the route did not open");
        cpuMs += ThreadCpuMs() - before;
        state.PauseTiming();
        form.CloseRoute();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * route.size());
    // The GUI thread's time per open against the target's time for this
    // size; the thread's own time, so that a busy machine does not count.
    const double targetMs = 1e3 * RouteTargetSeconds * double(route.size()) / RouteTargetBytes;
    const double openMs = cpuMs / double(state.iterations());
    const double msPerMB = openMs / (double(route.size()) / 1e6);
    state.counters["gui_thread_ms"] = openMs;
    state.counters["first_open_ms"] = firstMs;
    state.counters["ratio"] = std::max(openMs, firstMs) / targetMs;
    state.counters["ms_per_MB"] = msPerMB;
    // The time per MB against the family's smallest size run before it:
    // 1 when the growth is linear, 2 when doubling the route costs four times.
    static std::map<std::string, double> smallest;
    if (const auto it = smallest.find(family); it != smallest.end())
        state.counters["growth"] = msPerMB / it->second;
    else
        smallest.emplace(family, msPerMB);
    kestrin::ScriptDocument().Clear(false);
}

// Events and stops, 1.25 MB to 10 MB.
void BM_RouteOpensInTheEditor(benchmark::State& state)
{
    OpenRoute(state, "events", ScriptBenchRoute(int(state.range(0))), ScriptBenchTemplate);
}
BENCHMARK(BM_RouteOpensInTheEditor)
    ->Arg(1250000)->Arg(2500000)->Arg(5000000)->Arg(9999000)
    ->Unit(benchmark::kMillisecond)->Iterations(2);

// The tests' template: two kinds of event, stops in a tagless group, a
// settings node; events with texts, stops and events of the other kind.
void BM_FixtureRouteOpens(benchmark::State& state)
{
    QFile f(QStringLiteral(KESTRIN_SOURCE_DIR "/tests/scripts/data/AutoInformer.stmp"));
    if (!f.open(QIODevice::ReadOnly))
        state.SkipWithError("no template");
    QByteArray route = "<eventlist name=main>\r\n";
    for (int i = 0; route.size() < state.range(0) - 64; ++i) {
        if (i % 3 == 2)
            route += "\t<stop at=" + QByteArray::number(i) + " />\r\n";
        else if (i % 5 == 4)
            route += "\t<event kind=alarm></event>\r\n";
        else
            route += "\t<event kind=plain>\r\n\t\t<text>Stop " + QByteArray::number(i) + "</text>\r\n\t</event>\r\n";
    }
    route += "</eventlist>\r\n";
    OpenRoute(state, "fixture", route, f.readAll());
}
BENCHMARK(BM_FixtureRouteOpens)
    ->Arg(1250000)->Arg(2500000)->Arg(5000000)->Arg(9999000)
    ->Unit(benchmark::kMillisecond)->Iterations(2);

// One event with many attributes the template does not declare.
QByteArray ManyAttributesRoute(int64_t count)
{
    QByteArray route = "<eventlist name=main>\r\n\t<event kind=plain";
    for (int64_t i = 0; i < count; ++i) {
        // Names are lower-case letters only.
        QByteArray name = " a";
        for (int64_t n = i; n; n /= 26)
            name += char('a' + n % 26);
        route += name + "=1";
    }
    route += ">\r\n\t</event>\r\n</eventlist>\r\n";
    return route;
}

void BM_ElementWithManyAttributes(benchmark::State& state)
{
    OpenRoute(state, "attributes", ManyAttributesRoute(state.range(0)), ScriptBenchTemplate);
}
BENCHMARK(BM_ElementWithManyAttributes)
    ->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)
    ->Unit(benchmark::kMillisecond)->Iterations(2);

// Selecting that event fills its attribute grid; ratio is the time against
// the main thread's 200 ms.
void BM_SelectElementWithManyAttributes(benchmark::State& state)
{
    EnsureApplication();
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scope(responder);
    QTemporaryDir dir;
    const QString file = WriteRoute(state, dir, ManyAttributesRoute(state.range(0)), ScriptBenchTemplate);
    kestrin::TScriptsEditorForm form;
    if (!form.OpenRouteFile(file) || form.EventlistTree->topLevelItemCount() == 0)
        state.SkipWithError("the route did not open");
    QTreeWidgetItem* list = form.EventlistTree->topLevelItem(0);
    QTreeWidgetItem* event = list ? list->child(0) : nullptr;
    if (!event)
        state.SkipWithError("no event to select");
    double cpuMs = 0;
    for (auto _ : state) {
        if (!event)
            break;
        state.PauseTiming();
        form.SelectEventNode(list);
        state.ResumeTiming();
        const double before = ThreadCpuMs();
        form.SelectEventNode(event);
        cpuMs += ThreadCpuMs() - before;
    }
    const double selectMs = cpuMs / double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["gui_thread_ms"] = selectMs;
    state.counters["ratio"] = selectMs / 200.0;
}
BENCHMARK(BM_SelectElementWithManyAttributes)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(500000)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// Events among nodes the template does not know, each an entry of the
// "Nonstandard!" menu: opening the route must not wait for that menu.
void BM_RouteWithFreeNodes(benchmark::State& state)
{
    QByteArray route = "<eventlist name=main>\r\n";
    for (int i = 0; route.size() < state.range(0) - 64; ++i) {
        if (i % 2)
            route += "\t<odd at=" + QByteArray::number(i) + "></odd>\r\n";
        else
            route += "\t<event kind=plain>\r\n\t\t<text>Stop " + QByteArray::number(i) + "</text>\r\n\t</event>\r\n";
    }
    route += "</eventlist>\r\n";
    OpenRoute(state, "free", route, ScriptBenchTemplate);
}
BENCHMARK(BM_RouteWithFreeNodes)
    ->Arg(1250000)->Arg(2500000)->Arg(5000000)->Arg(9999000)
    ->Unit(benchmark::kMillisecond)->Iterations(2);

QByteArray FixtureTemplate()
{
    QFile f(QStringLiteral(KESTRIN_SOURCE_DIR "/tests/scripts/data/AutoInformer.stmp"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// All the events first, then all the stops: every stop goes into the one
// tagless group behind the events.
void BM_EventsThenStops(benchmark::State& state)
{
    const int half = int(state.range(0)) / 2;
    QByteArray route = "<eventlist name=main>\r\n";
    for (int i = 0; route.size() < half; ++i)
        route += "\t<event kind=plain>\r\n\t\t<text>Stop " + QByteArray::number(i) + "</text>\r\n\t</event>\r\n";
    for (int i = 0; route.size() < state.range(0) - 64; ++i)
        route += "\t<stop at=" + QByteArray::number(i) + " />\r\n";
    route += "</eventlist>\r\n";
    OpenRoute(state, "events then stops", route, FixtureTemplate());
}
BENCHMARK(BM_EventsThenStops)
    ->Arg(1250000)->Arg(2500000)->Arg(5000000)->Arg(9999000)
    ->Unit(benchmark::kMillisecond)->Iterations(2);

// Nested 1,000 levels deep, each level with a few leaves (16 write just
// within the limit a route may be saved with, so that it opens): its ratio
// is against the 200 ms budget rather than the size's share of 2 s.
void BM_DeepRoute(benchmark::State& state)
{
    QByteArray route = "<eventlist name=main>";
    for (int i = 0; i < 998; ++i)
        route += "<x>" + QByteArray(int(state.range(0)), 'y').replace("y", "<y></y>");
    for (int i = 0; i < 998; ++i)
        route += "</x>";
    route += "</eventlist>";
    OpenRoute(state, "deep", route, FixtureTemplate());
    state.counters["budget_ratio"] = state.counters["gui_thread_ms"] / 200.0;
}
BENCHMARK(BM_DeepRoute)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);

// A route opened into a form that stays open for the step measured after it.
class OpenedRoute {
    // The application first: the form below needs it.
    bool m_application = (EnsureApplication(), true);
    kestrin::CScriptedResponder m_responder;
    kestrin::ScopedResponder m_scope{m_responder};
    QTemporaryDir m_dir;

public:
    kestrin::TScriptsEditorForm form;

    OpenedRoute(benchmark::State& state, const QByteArray& route, const QByteArray& templateText)
    {
        const QString file = WriteRoute(state, m_dir, route, templateText);
        if (!form.OpenRouteFile(file) || form.EventlistTree->topLevelItemCount() == 0)
            state.SkipWithError("the route did not open");
    }
    ~OpenedRoute()
    {
        // The form lets go of the route's nodes before they go.
        form.CloseRoute();
        kestrin::ScriptDocument().Clear(false);
    }
    OpenedRoute(const OpenedRoute&) = delete;
    OpenedRoute& operator=(const OpenedRoute&) = delete;
};

// One event with 12,000 texts, which the tree does not show: selecting it
// fills its panel, and the change check runs at every selection and
// autosave. budget_ratio is each against the 200 ms budget.
void BM_SelectNodeWithManyHiddenChildren(benchmark::State& state)
{
    QByteArray route = "<eventlist name=main>\r\n\t<event kind=plain>\r\n";
    for (int i = 0; i < state.range(0); ++i)
        route += "\t\t<text>Stop " + QByteArray::number(i) + "</text>\r\n";
    route += "\t</event>\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n";
    OpenedRoute opened(state, route, ScriptBenchTemplate);
    QTreeWidget* tree = opened.form.EventlistTree;
    QTreeWidgetItem* crowded = tree->topLevelItem(0) ? tree->topLevelItem(0)->child(0) : nullptr;
    QTreeWidgetItem* other = tree->topLevelItem(0) ? tree->topLevelItem(0)->child(1) : nullptr;
    if (!crowded || !other)
        state.SkipWithError("the events are not in the tree");
    double selectMs = 0, checkMs = 0;
    for (auto _ : state) {
        if (!crowded || !other)
            break;
        opened.form.SelectEventNode(other);
        double before = ThreadCpuMs();
        opened.form.SelectEventNode(crowded);
        selectMs += ThreadCpuMs() - before;
        before = ThreadCpuMs();
        if (opened.form.AttributesChanged())
            state.SkipWithError("an untouched panel counts as changed");
        checkMs += ThreadCpuMs() - before;
    }
    const double n = double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["select_ms"] = selectMs / n;
    state.counters["check_ms"] = checkMs / n;
    state.counters["select_budget_ratio"] = selectMs / n / 200.0;
    state.counters["check_budget_ratio"] = checkMs / n / 200.0;
}
BENCHMARK(BM_SelectNodeWithManyHiddenChildren)->Arg(3000)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The timer's autosave of a 9 MB route. With edit, a value of its first
// node changed, else only the modified mark set; either way the new text is
// read back before it is written, a slice per turn of the event loop.
// budget_ratio is the longest turn against 200 ms; total_ms is the main
// thread's time for the whole autosave.
void AutosaveOfARoute(benchmark::State& state, const QByteArray& route, bool edit)
{
    OpenedRoute opened(state, route, ScriptBenchTemplate);
    double longest = 0, totalMs = 0, turns = 0, firstMs = 0, lastMs = 0;
    int edits = 0;
    for (auto _ : state) {
        kestrin::CScriptBaseItem* first = opened.form.Document()->GetFirstChild();
        if (first) {
            if (edit)
                first->SetAttribute("name", "edit" + QByteArray::number(++edits));
            first->SetModified();
        }
        double before = ThreadCpuMs();
        opened.form.AutosaveTimerTimer();
        for (bool more = true, first = true; more; first = false) {
            const double turn = ThreadCpuMs() - before;
            longest = std::max(longest, turn);
            totalMs += turn;
            ++turns;
            more = opened.form.AutosavePending();
            if (first)
                firstMs = std::max(firstMs, turn);
            if (!more)
                lastMs = std::max(lastMs, turn);
            before = ThreadCpuMs();
            if (more)
                QCoreApplication::processEvents();
        }
        if (opened.form.Document()->IsModified())
            state.SkipWithError("the autosave failed");
    }
    const double n = double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["longest_turn_ms"] = longest;
    state.counters["total_ms"] = totalMs / n;
    state.counters["turns"] = turns / n;
    state.counters["first_turn_ms"] = firstMs;
    state.counters["write_turn_ms"] = lastMs;
    state.counters["budget_ratio"] = longest / 200.0;
}
void BM_AutosaveOfALargeRoute(benchmark::State& state)
{
    AutosaveOfARoute(state, ScriptBenchRoute(int(state.range(0))), false);
}
BENCHMARK(BM_AutosaveOfALargeRoute)->Arg(9000000)->Unit(benchmark::kMillisecond)->Iterations(2);
void BM_AutosaveAfterAValueEdit(benchmark::State& state)
{
    AutosaveOfARoute(state, ScriptBenchRoute(int(state.range(0))), true);
}
BENCHMARK(BM_AutosaveAfterAValueEdit)->Arg(9000000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Routes of about 9 MB whose text reads back at very different speeds: a
// slice ends only before a tag, and is sized by the slices before it.
QByteArray OddShapeRoute(int shape)
{
    constexpr int Bytes = 9000000;
    QByteArray out = "<eventlist name=main>\r\n";
    switch (shape) {
    case 0: // one text
        out += "\t<event kind=plain><text>" + QByteArray(Bytes, 'x') + "</text></event>\r\n";
        break;
    case 1: // one value
        out += "\t<event kind=plain wave=" + QByteArray(Bytes, 'w') + "></event>\r\n";
        break;
    case 2: // the smallest elements, each written on a line of its own
        while (out.size() < Bytes / 4)
            out += "<a/>";
        break;
    case 3: { // long texts, whose slices grow, then events of many short attributes
        while (out.size() < Bytes / 2)
            out += "\t<event kind=plain><text>" + QByteArray(64 * 1024, 't') + "</text></event>\r\n";
        QByteArray event = "\t<event kind=plain";
        for (int i = 0; i < 26 * 26; ++i)
            event += QByteArray(" b") + char('a' + i / 26) + char('a' + i % 26) + "=1";
        event += "></event>\r\n";
        while (out.size() < Bytes)
            out += event;
        break;
    }
    case 4: // chains as deep as a route may go, written with about 1 MB of indents each
        for (int chain = 0; chain < 8; ++chain) {
            for (int i = 0; i < kestrin::ScriptMaxDepth - 10; ++i)
                out += "<x>";
            for (int i = 0; i < kestrin::ScriptMaxDepth - 10; ++i)
                out += "</x>";
        }
        break;
    default: // one element of many attributes
        return ManyAttributesRoute(1100000);
    }
    return out + "</eventlist>\r\n";
}
void BM_AutosaveOfAnOddShape(benchmark::State& state)
{
    static const char* const names[] = {"one text", "one value", "tiny elements", "texts then attributes",
                                        "deep chains", "many attributes"};
    state.SetLabel(names[state.range(0)]);
    AutosaveOfARoute(state, OddShapeRoute(int(state.range(0))), true);
}
BENCHMARK(BM_AutosaveOfAnOddShape)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

// The user's Save of that route after the same edit writes and reads back
// in one go: budget_ratio against 200 ms.
void BM_SaveAfterAValueEdit(benchmark::State& state)
{
    OpenedRoute opened(state, ScriptBenchRoute(int(state.range(0))), ScriptBenchTemplate);
    double cpuMs = 0;
    int edits = 0;
    for (auto _ : state) {
        if (kestrin::CScriptBaseItem* first = opened.form.Document()->GetFirstChild())
            first->SetAttribute("name", "save" + QByteArray::number(++edits));
        const double before = ThreadCpuMs();
        if (!opened.form.AutosaveRoute(0))
            state.SkipWithError("the save failed");
        cpuMs += ThreadCpuMs() - before;
    }
    const double ms = cpuMs / double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["gui_thread_ms"] = ms;
    state.counters["budget_ratio"] = ms / 200.0;
}
BENCHMARK(BM_SaveAfterAValueEdit)->Arg(9000000)->Arg(9500000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same Save as the user clicks it, of plain events and of free elements
// of six attributes: budget_ratio is the longest turn of the main thread
// until the route is committed, against 200 ms.
QByteArray FreeElementsRoute(int bytes, int attributes = 6)
{
    QByteArray rest;
    for (int k = 1; k < attributes; ++k)
        rest += ' ' + QByteArray(1, char('a' + k)) + '=' + QByteArray::number(k + 1);
    QByteArray out = "<eventlist name=main>\r\n";
    for (int i = 0; out.size() < bytes - 64; ++i)
        out += "\t<free a=" + QByteArray::number(i) + rest + "></free>\r\n";
    return out + "</eventlist>\r\n";
}
void BM_SaveClickAfterAValueEdit(benchmark::State& state)
{
    const int bytes = 9500000;
    OpenedRoute opened(state, state.range(0) == 0 ? ScriptBenchRoute(bytes) : FreeElementsRoute(bytes),
                       ScriptBenchTemplate);
    state.SetLabel(state.range(0) == 0 ? "events" : "free elements");
    double longest = 0;
    int edits = 0;
    for (auto _ : state) {
        if (kestrin::CScriptBaseItem* first = opened.form.Document()->GetFirstChild())
            first->SetAttribute("name", "save" + QByteArray::number(++edits));
        double before = ThreadCpuMs();
        opened.form.BtnSaveClick();
        for (bool more = true; more;) {
            longest = std::max(longest, ThreadCpuMs() - before);
            more = opened.form.AutosavePending();
            before = ThreadCpuMs();
            if (more)
                QCoreApplication::processEvents();
        }
        if (opened.form.Document()->IsModified())
            state.SkipWithError("the save failed");
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["budget_ratio"] = longest / 200.0;
}
BENCHMARK(BM_SaveClickAfterAValueEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// The route as a project's first route, with a small second one beside it,
// the files tree read and the first route selected (so opened); folder and
// name dialogs answer from their queues.
class ProjectRoute {
    bool m_application = (EnsureApplication(), true);
    QTemporaryDir m_dir;
    kestrin::CScriptedResponder m_responderStorage;
    kestrin::ScopedResponder m_scope{m_responderStorage};
    CScriptedDataDialogs m_dialogs;
    IDataDialogs* m_previousDialogs = SetDataDialogs(&m_dialogs);
    kestrin::CScriptedNameDialog m_names;
    std::unique_ptr<TData> m_data = std::make_unique<TData>(QStringList{m_dir.filePath(QStringLiteral("kestrin"))});

public:
    kestrin::CScriptedResponder& responder = m_responderStorage;
    CScriptedDataDialogs& dialogs = m_dialogs;
    kestrin::CScriptedNameDialog& names = m_names;
    std::unique_ptr<kestrin::TScriptsEditorForm> form;
    QString project;

    ProjectRoute(benchmark::State& state, const QByteArray& route)
    {
        kestrin::SetScriptNameDialog(&m_names);
        project = m_dir.path() + QStringLiteral("/proj");
        QDir().mkpath(project + QStringLiteral("/routes"));
        for (const auto& [name, bytes] : {std::pair{"a.evt", route}, std::pair{"b.evt", ScriptBenchRoute(2000)}}) {
            QFile f(project + QStringLiteral("/routes/") + QLatin1String(name));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                state.SkipWithError("cannot write the project");
        }
        kestrin::ScriptDocument().Clear(false);
        kestrin::TemplateDocument().LoadTemplateText(ScriptBenchTemplate, int(sizeof ScriptBenchTemplate - 1), nullptr);
        form = std::make_unique<kestrin::TScriptsEditorForm>();
        form->ResetFilesTree();
        if (!form->FillFilesTree(project, nullptr, false) || !form->SelectFilesNode(form->RoutesRoot()->child(0))
            || !form->Document()->GetFirstChild())
            state.SkipWithError("the route did not open");
    }
    ~ProjectRoute()
    {
        form.reset();
        kestrin::ScriptDocument().Clear(false);
        kestrin::SetScriptNameDialog(nullptr);
        SetDataDialogs(m_previousDialogs);
    }
    ProjectRoute(const ProjectRoute&) = delete;
    ProjectRoute& operator=(const ProjectRoute&) = delete;

    void Edit(int round)
    {
        if (kestrin::CScriptBaseItem* first = form->Document()->GetFirstChild())
            first->SetAttribute("name", "edit" + QByteArray::number(round));
    }
    // The main thread's longest turn from the action until nothing the
    // action started waits any more.
    template <class Action>
    double LongestTurn(const Action& action)
    {
        double longest = 0;
        double before = ThreadCpuMs();
        action();
        for (int turn = 0; turn < 1000000; ++turn) {
            longest = std::max(longest, ThreadCpuMs() - before);
            if (!form->AutosavePending() && !form->ActionAwaitsSave())
                break;
            before = ThreadCpuMs();
            QCoreApplication::processEvents();
        }
        return longest;
    }
};

// The user's actions that save a large edited route first: Save As into a
// new folder, selecting another route, Yes to the save question of New; and
// renaming the open route, which saves nothing. budget_ratio is the longest
// turn against 200 ms.
void BM_ActionThatSavesARouteFirst(benchmark::State& state)
{
    static const char* const names[] = {"Save As", "another route", "rename", "Yes to Save?"};
    const int action = int(state.range(0));
    state.SetLabel(names[action]);
    ProjectRoute project(state, ScriptBenchRoute(9500000));
    double longest = 0;
    int round = 0;
    for (auto _ : state) {
        project.Edit(++round);
        switch (action) {
        case 0:
            project.dialogs.folders.push_back(project.project + QStringLiteral("_as") + QString::number(round));
            longest = std::max(longest, project.LongestTurn([&] { project.form->BtnSaveAsClick(); }));
            break;
        case 1:
            longest = std::max(longest, project.LongestTurn([&] { project.form->SelectFilesNode(project.form->RoutesRoot()->child(1)); }));
            if (project.form->CurrentRouteFile().endsWith(QLatin1String("a.evt")))
                state.SkipWithError("the other route did not open");
            break;
        case 2:
            project.names.answers.push_back(QStringLiteral("c%1").arg(round));
            longest = std::max(longest, project.LongestTurn([&] { project.form->FTMRenameItemClick(project.form->SelectedFilesNode()); }));
            break;
        default:
            project.responder.Push(kestrin::IDYES);
            longest = std::max(longest, project.LongestTurn([&] { project.form->BtnNewClick(); }));
            break;
        }
        if ((action == 0 || action == 3) && project.form->Document()->IsModified())
            state.SkipWithError("the route was not saved");
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["budget_ratio"] = longest / 200.0;
}
BENCHMARK(BM_ActionThatSavesARouteFirst)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

// New or Open ten turns after the Save of a large edited route, of plain
// events and of free elements of twelve attributes: the command waits for
// the Save. budget_ratio is the longest turn from the command until nothing
// waits any more, against 200 ms.
void BM_CommandRightAfterASave(benchmark::State& state)
{
    static const char* const names[] = {"New", "Open"};
    const int command = int(state.range(0));
    const bool free = state.range(1) != 0;
    state.SetLabel(std::string(names[command]) + (free ? ", free elements" : ", events"));
    ProjectRoute project(state, free ? FreeElementsRoute(9500000, 12) : ScriptBenchRoute(9500000));
    double longest = 0;
    int round = 0;
    for (auto _ : state) {
        project.Edit(++round);
        project.form->BtnSaveClick();
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        longest = std::max(longest, project.LongestTurn([&] {
            if (command == 0)
                project.form->BtnNewClick();
            else
                project.form->BtnOpenClick();
        }));
        if (project.form->Document()->IsModified())
            state.SkipWithError("the route was not saved");
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["budget_ratio"] = longest / 200.0;
}
BENCHMARK(BM_CommandRightAfterASave)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

long PeakResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// One event list of empty free elements, about size bytes.
QByteArray TinyElementsRoute(int64_t size)
{
    QByteArray route = "<eventlist name=main>\r\n";
    while (route.size() < size - 32)
        route += "<a/>";
    route += "</eventlist>\r\n";
    return route;
}

// The smallest elements there are; memory_ratio is the growth of the
// process's peak memory per route byte against 100 bytes.
void BM_TinyElements(benchmark::State& state)
{
    const QByteArray route = TinyElementsRoute(state.range(0));
    // The peak starts again from what the process holds now, so that the
    // benches before this one do not hide its growth.
    malloc_trim(0);
    if (QFile reset(QStringLiteral("/proc/self/clear_refs")); reset.open(QIODevice::WriteOnly))
        reset.write("5");
    const long before = PeakResidentKb();
    OpenRoute(state, "tiny", route, FixtureTemplate());
    state.counters["memory_ratio"] = double(PeakResidentKb() - before) * 1024.0 / double(route.size()) / 100.0;
}
BENCHMARK(BM_TinyElements)->Arg(1250000)->Arg(2500000)->Arg(3900000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first expand of that list makes the items the open left for it: all
// its elements at once. budget_ratio is against the 200 ms budget.
void BM_ExpandTinyElements(benchmark::State& state)
{
    const QByteArray route = TinyElementsRoute(state.range(0));
    OpenedRoute opened(state, route, FixtureTemplate());
    QTreeWidgetItem* list = opened.form.EventlistTree->topLevelItem(0);
    double cpuMs = 0;
    for (auto _ : state) {
        if (!list)
            break;
        const double before = ThreadCpuMs();
        list->setExpanded(true);
        cpuMs += ThreadCpuMs() - before;
    }
    state.counters["items"] = list ? double(list->childCount()) : 0;
    state.counters["gui_thread_ms"] = cpuMs;
    state.counters["budget_ratio"] = cpuMs / 200.0;
}
BENCHMARK(BM_ExpandTinyElements)->Arg(1250000)->Arg(2500000)->Arg(3900000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Asking for the item of the route's last node when the open left its levels
// waiting: levels 0 a flat list of tiny elements, the last one; otherwise a
// comb of that many levels with that many tiny elements on each, the
// deepest. Each shape writes just under the limit a route may be saved
// with, so that it opens. make_ms is the making of its item and the levels
// above it, select_ms the selection that follows.
void BM_SelectLateNode(benchmark::State& state)
{
    QByteArray route = "<eventlist name=main>";
    const int levels = int(state.range(0));
    QByteArray leaves;
    for (int i = 0; i < state.range(1); ++i)
        leaves += "<a/>";
    if (levels == 0) {
        route += leaves;
    } else {
        for (int i = 0; i < levels; ++i)
            route += leaves + "<x>";
        for (int i = 0; i < levels; ++i)
            route += "</x>";
    }
    route += "</eventlist>";
    OpenedRoute opened(state, route, FixtureTemplate());
    kestrin::CScriptBaseItem* node = opened.form.Document()->GetFirstChild();
    while (node && node->GetLastChild())
        node = node->GetLastChild();
    double makeMs = 0, selectMs = 0;
    for (auto _ : state) {
        if (!node)
            break;
        double before = ThreadCpuMs();
        QTreeWidgetItem* item = opened.form.TreeNodeOf(node);
        makeMs += ThreadCpuMs() - before;
        before = ThreadCpuMs();
        if (item)
            opened.form.SelectEventNode(item);
        QCoreApplication::processEvents();
        selectMs += ThreadCpuMs() - before;
    }
    state.counters["make_ms"] = makeMs;
    state.counters["select_ms"] = selectMs;
    state.counters["budget_ratio"] = (makeMs + selectMs) / 200.0;
}
BENCHMARK(BM_SelectLateNode)->Args({0, 625000})->Args({998, 16})->Args({60, 2500})->Unit(benchmark::kMillisecond)->Iterations(1);

// A route of tiny elements at the limit writes twice its size: it is told
// at open, or it opens and saves after an edit. saved is 1 when it saved,
// told 1 when the open said why it did not open.
void BM_TinyElementsAtTheLimitSave(benchmark::State& state)
{
    EnsureApplication();
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scope(responder);
    QTemporaryDir dir;
    const QString file = WriteRoute(state, dir, TinyElementsRoute(state.range(0)), FixtureTemplate());
    kestrin::TScriptsEditorForm form;
    double saved = 0, told = 0, openMs = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        const bool opened = form.OpenRouteFile(file);
        openMs = ThreadCpuMs() - before;
        if (!opened) {
            told = responder.boxes.size() == 1 && responder.boxes[0].text.contains(QStringLiteral("too large"));
            continue;
        }
        if (kestrin::CScriptBaseItem* first = form.Document()->GetFirstChild())
            first->SetAttribute("name", "edited");
        saved = form.AutosaveRoute(0);
        form.CloseRoute();
    }
    state.counters["saved"] = saved;
    state.counters["told"] = told;
    state.counters["open_ms"] = openMs;
    state.counters["ratio"] = openMs / (1e3 * RouteTargetSeconds * double(state.range(0)) / RouteTargetBytes);
    kestrin::ScriptDocument().Clear(false);
}
BENCHMARK(BM_TinyElementsAtTheLimitSave)->Arg(9900000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The editor as the user sees it: its window shown at 1200x700, so that
// painting and layout count.
class ShownRoute : public OpenedRoute {
public:
    ShownRoute(benchmark::State& state, const QByteArray& route, const QByteArray& templateText)
        : OpenedRoute(state, route, templateText)
    {
        form.resize(1200, 700);
        form.show();
        QCoreApplication::processEvents();
        list = form.EventlistTree->topLevelItem(0);
        node = list ? list->child(0) : nullptr;
    }
    // The list's first node, or false when it is not in the tree.
    bool HasNode(benchmark::State& state) const
    {
        if (!node)
            state.SkipWithError("the list's first node is not in the tree");
        return node;
    }
    QTreeWidgetItem* list = nullptr;
    QTreeWidgetItem* node = nullptr;
    // The main thread's time for one step and the paint after it.
    template <class Step>
    double Measure(const Step& step)
    {
        const double before = ThreadCpuMs();
        step();
        form.grab();
        return ThreadCpuMs() - before;
    }
    // The longest of a step and as many turns after it, each with its paint.
    double LongestAfter(double stepMs, int turns)
    {
        double longest = stepMs;
        for (int turn = 0; turn < turns; ++turn)
            longest = std::max(longest, Measure([] { QCoreApplication::processEvents(); }));
        return longest;
    }
    static void Report(benchmark::State& state, double stepMs, double longest)
    {
        state.counters["step_ms"] = stepMs;
        state.counters["longest_turn_ms"] = longest;
        state.counters["budget_ratio"] = longest / 200.0;
    }
};

// The first expand of a long list in the shown window, and the turns after
// it: 160,000 events of a 9.9 MB route, and tiny elements of the largest
// such route that can be written again. budget_ratio is the longest turn
// against 200 ms.
void BM_ExpandALongListShown(benchmark::State& state)
{
    state.SetLabel(state.range(0) == 0 ? "events 9.9 MB" : "tiny elements 3.9 MB");
    const QByteArray route = state.range(0) == 0 ? ScriptBenchRoute(9900000) : TinyElementsRoute(3900000);
    ShownRoute shown(state, route, state.range(0) == 0 ? QByteArray(ScriptBenchTemplate) : FixtureTemplate());
    double expandMs = 0, longest = 0;
    for (auto _ : state) {
        if (!shown.list)
            break;
        shown.list->setExpanded(false);
        expandMs = shown.Measure([&] { shown.list->setExpanded(true); });
        longest = expandMs;
        for (int turn = 0; turn < 20; ++turn)
            longest = std::max(longest, shown.Measure([] { QCoreApplication::processEvents(); }));
        // The end of the list, as the scroll bar's drag to the bottom shows it.
        longest = std::max(longest, shown.Measure([&] { shown.form.EventlistTree->scrollToBottom(); }));
        for (int turn = 0; turn < 20; ++turn)
            longest = std::max(longest, shown.Measure([] { QCoreApplication::processEvents(); }));
    }
    state.counters["items"] = shown.list ? double(shown.list->childCount()) : 0;
    state.counters["expand_ms"] = expandMs;
    state.counters["longest_turn_ms"] = longest;
    state.counters["budget_ratio"] = longest / 200.0;
}
BENCHMARK(BM_ExpandALongListShown)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Add subnode on a long list expanded in the shown window (its first items
// made), with the paint after it: the events of a 9 MB route. budget_ratio
// is the step against 200 ms.
void BM_AddInsideALongListShown(benchmark::State& state)
{
    ShownRoute shown(state, ScriptBenchRoute(9000000), ScriptBenchTemplate);
    double addMs = 0;
    for (auto _ : state) {
        if (!shown.list)
            break;
        shown.list->setExpanded(true);
        QCoreApplication::processEvents();
        if (!shown.form.EventlistTreeNodeContextMenu(shown.list) || !shown.form.TMAddSubItem->menu()
            || shown.form.TMAddSubItem->menu()->actions().isEmpty()) {
            state.SkipWithError("the list offers nothing to add");
            break;
        }
        QAction* entry = shown.form.TMAddSubItem->menu()->actions().value(0);
        addMs = shown.Measure([&] {
            if (!shown.form.AddTreeNode(kestrin::POS_INSIDE, entry, shown.list))
                state.SkipWithError("nothing was added");
        });
    }
    state.counters["items"] = shown.list ? double(shown.list->childCount()) : 0;
    state.counters["add_ms"] = addMs;
    state.counters["budget_ratio"] = addMs / 200.0;
}
BENCHMARK(BM_AddInsideALongListShown)->Unit(benchmark::kMillisecond)->Iterations(1);

// A new node for a long list expanded in the shown window, until it stands
// selected: a list of 900,000 empty elements takes a node added inside (0),
// an event of another list dropped into it (1) and a copy of it pasted after
// it (2); among 150,000 events a node is added after the first (3).
// budget_ratio is the longest of the step and each turn after it against
// 200 ms.
void BM_NewNodeInALongListShown(benchmark::State& state)
{
    static const char* const names[] = {"add inside 900,000", "drop inside 900,000", "paste after 900,000",
                                        "add among 150,000"};
    const int shape = int(state.range(0));
    state.SetLabel(names[shape]);
    QByteArray route = "<eventlist name=main>\r\n";
    for (int i = 0; i < (shape == 3 ? 150000 : 900000); ++i)
        route += shape == 3 ? "<event kind=plain></event>\r\n" : "<a/>";
    route += "\r\n</eventlist>\r\n<eventlist name=two>\r\n<event kind=plain></event>\r\n</eventlist>\r\n";
    // Elements the template knows, written as short as they are read.
    ShownRoute shown(state, route,
                     "<City This_is_root_item=yes><eventlist Show_in_tree=yes><name This_is_attribute=yes Default=main>"
                     "</name><a Show_in_tree=yes Always_2_tags=no></a><event Show_in_tree=yes><kind This_is_attribute=yes"
                     " Default=plain></kind></event></eventlist></City>");
    kestrin::TScriptsEditorForm& form = shown.form;
    double stepMs = 0, longest = 0;
    for (auto _ : state) {
        QTreeWidgetItem* list = shown.list;
        QTreeWidgetItem* two = form.EventlistTree->topLevelItem(1);
        if (!list || !two || two->childCount() == 0) {
            state.SkipWithError("the lists are not in the tree");
            break;
        }
        list->setExpanded(true);
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        QTreeWidgetItem* target = shape == 3 ? list->child(0) : list;
        if (!target) {
            state.SkipWithError("the list shows no node");
            break;
        }
        QAction* entry = nullptr;
        if (shape == 1) {
            form.SelectEventNode(two->child(0));
        } else if (form.EventlistTreeNodeContextMenu(target)) {
            if (shape == 2) {
                form.TMCopyNodeItemClick();
                form.EventlistTreeNodeContextMenu(target);
                entry = form.TMPasteAfterItem;
            } else {
                QMenu* menu = (shape == 3 ? form.TMAddAfterItem : form.TMAddSubItem)->menu();
                entry = menu ? menu->actions().value(0) : nullptr;
            }
        }
        if (shape != 1 && !entry) {
            state.SkipWithError("the list offers nothing to add");
            break;
        }
        const int position = shape == 0 || shape == 1 ? kestrin::POS_INSIDE : kestrin::POS_AFTER;
        bool done = false;
        stepMs = shown.Measure([&] {
            done = shape == 1 ? form.DropOnTree(two->child(0), list, position)
                              : form.AddTreeNode(position, entry, target) != nullptr;
        });
        if (!done)
            state.SkipWithError("nothing was added");
        longest = stepMs;
        for (int turn = 0; turn < 5000 && form.RevealPending(); ++turn)
            longest = std::max(longest, shown.Measure([] { QCoreApplication::processEvents(); }));
        longest = shown.LongestAfter(longest, 20);
    }
    ShownRoute::Report(state, stepMs, longest);
}
BENCHMARK(BM_NewNodeInALongListShown)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

// Leaving an event of 500,000 attributes in the shown window, by selecting
// its list: at once after it was selected, while its grid's rows are still
// made a part per turn (0), and once they are all made (1). Nothing was
// edited. budget_ratio is the longest of the step and the turns after it
// against 200 ms.
void BM_LeaveNodeOfManyAttributes(benchmark::State& state)
{
    const bool settled = state.range(0) != 0;
    state.SetLabel(settled ? "rows made" : "rows waiting");
    ShownRoute shown(state, ManyAttributesRoute(500000), ScriptBenchTemplate);
    kestrin::TScriptsEditorForm& form = shown.form;
    double stepMs = 0, longest = 0;
    for (auto _ : state) {
        if (!shown.HasNode(state))
            break;
        form.SelectEventNode(shown.node);
        QTableWidget* grid = form.Panels().Grid();
        if (!grid || grid->rowCount() < 500000) {
            state.SkipWithError("the grid does not hold the attributes");
            break;
        }
        for (int turn = 0; turn < (settled ? 2000 : 2); ++turn)
            QCoreApplication::processEvents();
        bool left = false;
        stepMs = shown.Measure([&] { left = form.SelectEventNode(shown.list); });
        if (!left || form.Document()->IsModified())
            state.SkipWithError("the node was not left unchanged");
        longest = shown.LongestAfter(stepMs, 400);
    }
    ShownRoute::Report(state, stepMs, longest);
}
BENCHMARK(BM_LeaveNodeOfManyAttributes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One node holding a long value.
QByteArray LongValueRoute(int shape)
{
    const QByteArray value(5000000, 'v');
    switch (shape) {
    case 0: return "<eventlist name=main>\r\n\t<odd long=" + value + "></odd>\r\n</eventlist>\r\n";
    case 1: return "<eventlist name=main>\r\n\t<event kind=plain wave=" + value + "></event>\r\n</eventlist>\r\n";
    case 2: return "<eventlist name=main>\r\n\t<event kind=plain><text>" + value + "</text></event>\r\n</eventlist>\r\n";
    default: {
        QByteArray lines;
        while (lines.size() < 9800000)
            lines += QByteArray(70, 'l') + "\r\n";
        return "<eventlist name=main>\r\n\t<odd>" + lines + "</odd>\r\n</eventlist>\r\n";
    }
    }
}
// Selecting the list's first node, then a repaint while it is selected;
// budget_ratio is the longer of the two against 200 ms.
// The turns after the selection, while the own-text box fills, count too.
void SelectAndRepaint(benchmark::State& state, const QByteArray& route, const QByteArray& templateText)
{
    ShownRoute shown(state, route, templateText);
    double selectMs = 0, repaintMs = 0, fillTurnMs = 0;
    for (auto _ : state) {
        if (!shown.HasNode(state))
            break;
        shown.form.SelectEventNode(shown.list);
        selectMs = shown.Measure([&] { shown.form.SelectEventNode(shown.node); });
        QPlainTextEdit* box = shown.form.Panels().TextBox();
        for (int same = 0, count = -1; box && same < 3;) {
            fillTurnMs = std::max(fillTurnMs, shown.Measure([] { QCoreApplication::processEvents(); }));
            const int now = box->document()->characterCount();
            same = now == count ? same + 1 : 0;
            count = now;
        }
        repaintMs = shown.Measure([] {});
    }
    state.counters["select_ms"] = selectMs;
    state.counters["fill_turn_ms"] = fillTurnMs;
    state.counters["repaint_ms"] = repaintMs;
    state.counters["budget_ratio"] = std::max({selectMs, repaintMs, fillTurnMs}) / 200.0;
}

void BM_SelectNodeOfALongValue(benchmark::State& state)
{
    static const char* const names[] = {"free attribute 5 MB", "wave value 5 MB", "event text 5 MB",
                                        "free node text 9.8 MB"};
    state.SetLabel(names[state.range(0)]);
    SelectAndRepaint(state, LongValueRoute(int(state.range(0))), ScriptBenchTemplate);
}
BENCHMARK(BM_SelectNodeOfALongValue)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

// A free node's own text of size bytes in lines "line N", selected in the
// shown window: a key typed (range 1: 0), a drop (1) or the context menu
// asked for (2) three turns into the fill, then the turns until the box holds
// it all. budget_ratio is the longest step against 200 ms.
void BM_KeyWhileALongOwnTextFills(benchmark::State& state)
{
    QByteArray lines;
    for (int i = 0; lines.size() < state.range(0); ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    ShownRoute shown(state, "<eventlist name=main>\r\n\t<odd>" + lines + "</odd>\r\n</eventlist>\r\n", ScriptBenchTemplate);
    double selectMs = 0, keyMs = 0, fillTurnMs = 0;
    for (auto _ : state) {
        if (!shown.HasNode(state))
            break;
        selectMs = shown.Measure([&] { shown.form.SelectEventNode(shown.node); });
        QPlainTextEdit* box = shown.form.Panels().TextBox();
        if (!box) {
            state.SkipWithError("the own-text box is not shown");
            break;
        }
        for (int turn = 0; turn < 3; ++turn)
            fillTurnMs = std::max(fillTurnMs, shown.Measure([] { QCoreApplication::processEvents(); }));
        QMimeData data;
        data.setText(QStringLiteral("a"));
        const QPoint at(2, 2);
        keyMs = shown.Measure([&] {
            if (state.range(1) == 1) {
                QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(box->viewport(), &enter);
                QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(box->viewport(), &drop);
            } else if (state.range(1) == 2) {
                QContextMenuEvent menu(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
                QApplication::sendEvent(box->viewport(), &menu);
            } else {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                QApplication::sendEvent(box, &press);
                QApplication::sendEvent(box, &release);
            }
        });
        for (int same = 0, count = -1; same < 3;) {
            fillTurnMs = std::max(fillTurnMs, shown.Measure([] { QCoreApplication::processEvents(); }));
            const int now = box->document()->characterCount();
            same = now == count ? same + 1 : 0;
            count = now;
        }
    }
    state.counters["select_ms"] = selectMs;
    state.counters["key_ms"] = keyMs;
    state.counters["fill_turn_ms"] = fillTurnMs;
    state.counters["budget_ratio"] = std::max({selectMs, keyMs, fillTurnMs}) / 200.0;
}
BENCHMARK(BM_KeyWhileALongOwnTextFills)
    ->Args({2000000, 0})
    ->Args({4000000, 0})
    ->Args({9500000, 0})
    ->Args({9500000, 1})
    ->Args({9500000, 2})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// A free node's own text of 9.5 MB in lines "line N", selected in the shown
// window: keys pressed three turns into the fill (range 0: an arrow and Page
// Down, 1: Ctrl+End, 2: a letter), then a click on another node. budget_ratio
// is that click against 200 ms.
void BM_LeaveALongOwnTextAfterKeys(benchmark::State& state)
{
    static const char* const names[] = {"arrow and page down", "ctrl+end", "a letter"};
    state.SetLabel(names[state.range(0)]);
    QByteArray lines;
    for (int i = 0; lines.size() < 9500000; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    ShownRoute shown(state, "<eventlist name=main>\r\n\t<odd>" + lines + "</odd>\r\n\t<odd>two</odd>\r\n</eventlist>\r\n",
                     ScriptBenchTemplate);
    double leaveMs = 0;
    for (auto _ : state) {
        if (!shown.HasNode(state) || shown.list->childCount() < 2)
            break;
        shown.form.SelectEventNode(shown.node);
        QPlainTextEdit* box = shown.form.Panels().TextBox();
        if (!box) {
            state.SkipWithError("the own-text box is not shown");
            break;
        }
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        const auto key = [box](Qt::Key k, Qt::KeyboardModifiers modifiers, const QString& text) {
            QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
            QKeyEvent release(QEvent::KeyRelease, k, modifiers, text);
            QApplication::sendEvent(box, &press);
            QApplication::sendEvent(box, &release);
        };
        if (state.range(0) == 0) {
            key(Qt::Key_Down, Qt::NoModifier, QString());
            key(Qt::Key_PageDown, Qt::NoModifier, QString());
        } else if (state.range(0) == 1) {
            key(Qt::Key_End, Qt::ControlModifier, QString());
        } else {
            key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        }
        leaveMs = shown.Measure([&] { shown.form.SelectEventNode(shown.list->child(1)); });
    }
    state.counters["leave_ms"] = leaveMs;
    state.counters["budget_ratio"] = leaveMs / 200.0;
}
BENCHMARK(BM_LeaveALongOwnTextAfterKeys)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

// The cell of a 5,000,000-byte value clicked, then the next cell, then a
// repaint; and the tree's rename editor asked for on a name of 2,000,000
// characters. budget_ratio is the longest step against 200 ms.
void BM_EditorOfALongValueOrName(benchmark::State& state)
{
    const bool name = state.range(0) != 0;
    state.SetLabel(name ? "rename of a 2 MB name" : "cell of a 5 MB value");
    const QByteArray longName = "z" + QByteArray(2000000 - 2, 'q') + "x";
    const QByteArray route = name ? "<eventlist name=main>\r\n\t<" + longName + "></" + longName + ">\r\n</eventlist>\r\n"
                                  : LongValueRoute(0);
    ShownRoute shown(state, route, ScriptBenchTemplate);
    double longest = 0;
    for (auto _ : state) {
        if (!shown.HasNode(state))
            break;
        if (name) {
            shown.form.EventlistTree->setCurrentItem(shown.node);
            longest = shown.Measure([&] { shown.form.EventlistTree->editItem(shown.node); });
            continue;
        }
        shown.form.SelectEventNode(shown.node);
        QTableWidget* grid = shown.form.Panels().Grid();
        if (!grid || grid->rowCount() < 1) {
            state.SkipWithError("the node's grid is not shown");
            break;
        }
        int row = 0;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == QLatin1String("long"))
                row = r;
        longest = shown.Measure([&] {
            grid->setCurrentCell(row, 1);
            grid->editItem(grid->item(row, 1));
        });
        longest = std::max(longest, shown.Measure([&] { grid->setCurrentCell(row, 0); }));
        longest = std::max(longest, shown.Measure([] {}));
    }
    state.counters["longest_step_ms"] = longest;
    state.counters["budget_ratio"] = longest / 200.0;
}
BENCHMARK(BM_EditorOfALongValueOrName)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A list whose caption holds a value of 5 MB, its event selected.
void BM_CaptionOfALongValue(benchmark::State& state)
{
    SelectAndRepaint(state, "<eventlist name=" + QByteArray(5000000, 'n') + ">\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n",
                     FixtureTemplate());
}
BENCHMARK(BM_CaptionOfALongValue)->Unit(benchmark::kMillisecond)->Iterations(1);

// The pointer resting on that list: its tool tip made and laid out.
void BM_CaptionToolTipOfALongValue(benchmark::State& state)
{
    ShownRoute shown(state, "<eventlist name=" + QByteArray(5000000, 'n') + ">\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n",
                     FixtureTemplate());
    double tipMs = 0, chars = 0;
    for (auto _ : state) {
        if (!shown.list)
            break;
        tipMs = shown.Measure([&] {
            const QString tip = shown.list->data(0, Qt::ToolTipRole).toString();
            chars = double(tip.size());
            benchmark::DoNotOptimize(shown.form.fontMetrics().boundingRect(QRect(0, 0, 1200, 700), Qt::TextWordWrap, tip));
        });
    }
    state.counters["tip_chars"] = chars;
    state.counters["tip_ms"] = tipMs;
    state.counters["budget_ratio"] = tipMs / 200.0;
}
BENCHMARK(BM_CaptionToolTipOfALongValue)->Unit(benchmark::kMillisecond)->Iterations(1);

// The pointer resting on an event of 400,000 attributes the template does
// not declare: the hint built and shown as a tool tip's text is laid out.
void BM_HintOfManyAttributes(benchmark::State& state)
{
    ShownRoute shown(state, ManyAttributesRoute(state.range(0)), ScriptBenchTemplate);
    double hintMs = 0, chars = 0;
    for (auto _ : state) {
        if (!shown.HasNode(state))
            break;
        hintMs = shown.Measure([&] {
            const QString hint = shown.form.EventlistTreeMouseMove(shown.node);
            chars = double(hint.size());
            benchmark::DoNotOptimize(shown.form.fontMetrics().boundingRect(QRect(0, 0, 1200, 700), Qt::TextWordWrap, hint));
        });
    }
    state.counters["hint_chars"] = chars;
    state.counters["hint_ms"] = hintMs;
    state.counters["budget_ratio"] = hintMs / 200.0;
}
BENCHMARK(BM_HintOfManyAttributes)->Arg(400000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The "Nonstandard!" menu of a route of 60,000 unknown nodes, made and laid
// out as it opens; the second shape has them under a list whose caption
// holds a name of 5 MB, so that every entry's path starts with it.
void BM_NonstandardMenuOfManyNodes(benchmark::State& state)
{
    const bool longName = state.range(1) > 0;
    QByteArray route = "<eventlist name=" + (longName ? QByteArray(int(state.range(1)), 'n') : QByteArray("main")) + ">\r\n";
    for (int i = 0; i < state.range(0); ++i)
        route += "\t<odd at=" + QByteArray::number(i) + "></odd>\r\n";
    route += "</eventlist>\r\n";
    ShownRoute shown(state, route, longName ? FixtureTemplate() : QByteArray(ScriptBenchTemplate));
    double menuMs = 0;
    for (auto _ : state)
        menuMs = shown.Measure([&] {
            emit shown.form.ListOfFreeMenu->aboutToShow();
            benchmark::DoNotOptimize(shown.form.ListOfFreeMenu->sizeHint());
        });
    state.counters["entries"] = double(shown.form.ListOfFreeMenu->actions().size());
    state.counters["menu_ms"] = menuMs;
    state.counters["budget_ratio"] = menuMs / 200.0;
}
BENCHMARK(BM_NonstandardMenuOfManyNodes)->Args({60000, 0})->Args({60000, 5000000})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
