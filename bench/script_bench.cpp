// A 1,000,000-byte route parsed, bound and written back, and a
// 1,000,000-byte template loaded; each should stay under 500 ms.

#include "fuzz/ScriptFeed.h"
#include "library/MessagesSystem.h"

#include <benchmark/benchmark.h>

namespace {

const char templateText[] =
    "<City This_is_root_item=yes>"
    "<eventlist Show_in_tree=yes><name This_is_attribute=yes Default=main></name>"
    "<event Show_in_tree=yes><kind This_is_attribute=yes Definer=yes Default=plain></kind>"
    "<wave This_is_attribute=yes Required=no></wave><text Simple_text=yes></text></event>"
    "<stops Dont_use_tag=yes><stop Show_in_tree=yes Always_2_tags=no><at This_is_attribute=yes Default=0></at>"
    "</stop></stops></eventlist></City>";

QByteArray Route(int bytes)
{
    QByteArray out;
    out.reserve(bytes + 256);
    out += "<eventlist name=main>\r\n";
    for (int i = 0; out.size() < bytes - 64; ++i) {
        if (i % 4 == 3)
            out += "\t<stop at=" + QByteArray::number(i) + " />\r\n";
        else
            out += "\t<event kind=plain wave=/quavix/wave/w" + QByteArray::number(i)
                + ".wav>\r\n\t\t<text>Stop number " + QByteArray::number(i) + "</text>\r\n\t</event>\r\n";
    }
    out += "</eventlist>\r\n";
    return out;
}

QByteArray Template(int bytes)
{
    QByteArray out = "<Big This_is_root_item=yes>";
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
    kestrin::scriptfeed::FeedTemplate(templateText, int(sizeof(templateText) - 1));
    const QByteArray route = Route(1000000);
    for (auto _ : state) {
        kestrin::CScript& document = kestrin::ScriptDocument();
        if (document.FillByText(route.constData(), int(route.size()), nullptr) != 0)
            state.SkipWithError("route did not load");
        benchmark::DoNotOptimize(kestrin::scriptfeed::Write(document));
    }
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
        if (!kestrin::TemplateDocument().GetFirstChild())
            state.SkipWithError("template did not load");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(TemplateLoad)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
