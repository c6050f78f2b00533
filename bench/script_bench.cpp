// A 1,000,000-byte route parsed, bound and written back, and a
// 1,000,000-byte template loaded; each should stay under 500 ms.

#include "BenchSupport.h"
#include "fuzz/ScriptFeed.h"
#include "library/MessagesSystem.h"

#include <benchmark/benchmark.h>

namespace {

// Measures the two text loaders at about 1 MB each. Both benchmarks build their input once, before
// the timed loop, so only the loading counts, plus the write-back for the route.
// RouteParseBindWrite needs a template fed first, while TemplateLoad feeds the generated one anew
// in each pass.
QByteArray Template(int bytes)
{
    QByteArray out = "<Big This_is_root_item=yes>";
    // The size is checked before a node is added, so the result is near bytes, not exact: with a
    // four-digit i a node takes 184 bytes, more than the 128 held back.
    for (int i = 0; out.size() < bytes - 128; ++i)
        out += "<node Show_in_tree=yes Menu_caption=Node\\_" + QByteArray::number(i)
            + "><attr This_is_attribute=yes Default=1></attr><t This_is_tunes=yes Attribute_type=int "
              "Attribute_name=attr Attribute_style=spin></t></node>";
    out += "</Big>";
    return out;
}

void RouteParseBindWrite(benchmark::State& state)
{
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scope(responder);
    // The - 1 leaves out the literal's terminating zero.
    kestrin::scriptfeed::FeedTemplate(ScriptBenchTemplate, int(sizeof(ScriptBenchTemplate) - 1));
    const QByteArray route = ScriptBenchRoute(1000000);
    for (auto _ : state) {
        kestrin::CScript& document = kestrin::ScriptDocument();
        if (document.FillByText(route.constData(), int(route.size()), nullptr) != 0)
            state.SkipWithError("route did not load");
        benchmark::DoNotOptimize(kestrin::scriptfeed::Write(document));
    }
    // Counts only the bytes read in; the written text is not added.
    state.SetBytesProcessed(int64_t(state.iterations()) * route.size());
}
BENCHMARK(RouteParseBindWrite)->Unit(benchmark::kMillisecond);

void TemplateLoad(benchmark::State& state)
{
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scope(responder);
    const QByteArray text = Template(1000000);
    for (auto _ : state) {
        kestrin::scriptfeed::FeedTemplate(text.constData(), int(text.size()));
        // A template document without a first child counts as a failed load.
        if (!kestrin::TemplateDocument().GetFirstChild())
            state.SkipWithError("template did not load");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(TemplateLoad)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
