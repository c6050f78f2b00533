// Damaged route and template texts end with a result code, never a crash,
// a leak or a hang; loaded routes stay stable through write and parse.
#include "ScriptTestSupport.h"

#include "fuzz/ScriptFeed.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Every prefix, and a copy with one bit flipped at every byte.
template <class F>
void ForEachDamaged(const QByteArray& text, F&& feed)
{
    // The bound is inclusive, so the feed starts with empty text and ends with the undamaged one.
    for (int n = 0; n <= text.size(); ++n)
        feed(text.left(n));
    for (int i = 0; i < text.size(); ++i) {
        QByteArray flipped = text;
        // The bit changes with the position: byte 10 gets bit 2 flipped, since 10 % 8 = 2.
        flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
        feed(flipped);
    }
}

} // namespace

class ScriptCorpusTest : public ScriptTest {};

TEST_F(ScriptCorpusTest, DamagedRoutes)
{
    const QByteArray tmpl = ReadData("AutoInformer.stmp");
    for (const char* name : {"route_city.txt", "route_intercity.txt", "route_free.txt"}) {
        SCOPED_TRACE(name);
        // The template goes in before the routes of each file, which are parsed against it.
        scriptfeed::FeedTemplate(tmpl.constData(), int(tmpl.size()));
        ASSERT_TRUE(TemplateDocument().GetFirstChild());
        int unstable = 0;
        ForEachDamaged(ReadData(name), [&](const QByteArray& text) {
            // False means that the route did not stay the same through write and parse. The text
            // is printed so that the case can be repeated.
            if (!scriptfeed::FeedRoute(text.constData(), int(text.size()))) {
                ++unstable;
                ADD_FAILURE() << "unstable: " << text.toStdString();
            }
        });
        EXPECT_EQ(unstable, 0);
    }
}

TEST_F(ScriptCorpusTest, DamagedTemplates)
{
    int loaded = 0;
    ForEachDamaged(ReadData("AutoInformer.stmp"), [&](const QByteArray& text) {
        scriptfeed::FeedTemplate(text.constData(), int(text.size()));
        loaded += TemplateDocument().GetFirstChild() != nullptr;
    });
    // The undamaged text is among the inputs, so at least one must load. Without this check, a
    // parser that rejected everything would pass.
    EXPECT_GT(loaded, 0);
}

TEST_F(ScriptCorpusTest, ThousandLevelsLoadWriteIterateAndGo)
{
    QByteArray deep;
    // The nesting goes exactly to the allowed depth, so this must still load.
    for (int i = 0; i < ScriptMaxDepth; ++i)
        deep += "<a x=1>";
    for (int i = 0; i < ScriptMaxDepth; ++i)
        deep += "</a>";
    scriptfeed::FeedTemplate(deep.constData(), int(deep.size()));
    CScript& tdoc = TemplateDocument();
    ASSERT_TRUE(tdoc.GetFirstChild());
    const QByteArray written = scriptfeed::Write(tdoc);
    EXPECT_GT(written.size(), deep.size());
    int pairs = 0;
    QByteArray path, value;
    for (bool more = tdoc.FirstValue(path, value); more; more = tdoc.NextValue(path, value))
        ++pairs;
    // Each level holds one attribute and no text, so the walk must give one pair per level.
    EXPECT_EQ(pairs, ScriptMaxDepth);
    EXPECT_TRUE(scriptfeed::FeedRoute(deep.constData(), int(deep.size())));
    tdoc.Clear(false);
    EXPECT_FALSE(tdoc.GetFirstChild());
}
