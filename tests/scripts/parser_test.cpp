/*
 * Feeds route and template texts to the parser and checks the error places, the template node each
 * element is bound to, and the text written back. The first table calls FillByText on a document
 * directly, while most other tests go through LoadRoute, which tries the template's roots in turn.
 * A template therefore has to be loaded before the route that should bind to it. The last tests
 * read one text twice with CScriptReadBack, once in a single step and once in small ones, and
 * expect the same outcome; random and damaged routes supply the texts.
 */
#include "ScriptTestSupport.h"

#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/ScriptConversion.h"
#include "scripts/ScriptReadBack.h"

#include <limits>
#include <random>
#include <vector>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The position is a byte offset from 0, while line and column count from 1. A text that parses has
// code 0 and -1 in the other three. templateDocument selects the document that parses the text,
// since the two accept different names.
struct ParseCase {
    const char* text;
    bool templateDocument;
    int code;
    int position;
    int line;
    int column;
};

const ParseCase parseCases[] = {
    {"", false, 0, -1, -1, -1},
    {" \r\n\t \n", false, 0, -1, -1, -1},
    {"<a></a>", false, 0, -1, -1, -1},
    {"x", false, 3, 0, 1, 1},
    {"<a></a>\nx", false, 3, 8, 2, 1},
    {"<a></a>\rx", false, 3, 8, 1, 9},
    {"<a></a>\r\n  x", false, 3, 11, 2, 3},
    {"<", false, 8, 0, 1, 1},
    {"<a>t<b></b>u</a>", false, 10, 11, 1, 12},
    {"<a1></a1>", false, 4, 2, 1, 3},
    {"<A></A>", false, 4, 1, 1, 2},
    {"<A_1></A_1>", true, 0, -1, -1, -1},
    {"<a b></a>", false, 5, 4, 1, 5},
    {"<a %></a>", false, 5, 3, 1, 4},
    {"<a b ></a>", false, 12, 5, 1, 6},
    {"<a b=1 b=2></a>", false, 11, 10, 1, 11},
    {"<a B=1 b=2></a>", true, 0, -1, -1, -1},
    {"<a", false, 6, 2, 1, 3},
    {"<a b=1", false, 6, 6, 1, 7},
    {"<a/b>", false, 6, 2, 1, 3},
    {"<a b=1/", false, 8, 6, 1, 7},
    {"<a>", false, 7, 3, 1, 4},
    {"<a><b></b>", false, 7, 10, 1, 11},
    {"<a></b>", false, 9, 6, 1, 7},
    {"</a>", false, 9, 3, 1, 4},
    {"</a", false, 6, 3, 1, 4},
    {"<a></a ", false, 8, 7, 1, 8},
    {"<a></a >", false, 0, -1, -1, -1},
    {"<a></a/>", false, 6, 6, 1, 7},
    {"<></>", false, 0, -1, -1, -1},
    {"< ></>", false, 0, -1, -1, -1},
    {"<a b=x/y></a>", false, 0, -1, -1, -1},
    {"<a b=x/>", false, 0, -1, -1, -1},
    {"<a b=x/ ></a>", false, 0, -1, -1, -1},
    {"<a>text > & \" here</a>", false, 0, -1, -1, -1},
};

} // namespace

class ParserTest : public ScriptTest {};

TEST_F(ParserTest, CodesPositionsLinesAndColumns)
{
    for (const ParseCase& c : parseCases) {
        SCOPED_TRACE(c.text);
        CScript& doc = c.templateDocument ? TemplateDocument() : ScriptDocument();
        const int code = doc.FillByText(c.text, int(strlen(c.text)), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(doc.ErrorPosition(), c.position);
        if (c.code != 0) {
            EXPECT_EQ(doc.ErrorLine(), c.line);
            EXPECT_EQ(doc.ErrorColumn(), c.column);
            EXPECT_FALSE(doc.GetFirstChild());
            // The message is the text for the code followed by the place. The document keeps it in
            // cp1251, so it is decoded before being compared with a QString.
            const QString expected = ScriptParseErrorText(c.code) + Texts.Format(652, unsigned(c.line), unsigned(c.column));
            EXPECT_EQ(fromCp1251(doc.ErrorText()), expected);
        } else {
            EXPECT_TRUE(doc.ErrorText().isEmpty());
        }
        // The same two documents serve all the cases, so each is emptied before the next text.
        doc.Clear(false);
    }
}

TEST_F(ParserTest, ErrorTexts)
{
    EXPECT_EQ(ScriptParseErrorText(0), Texts.Text(630));
    EXPECT_EQ(ScriptParseErrorText(1), QStringLiteral("Unknown error"));
    EXPECT_EQ(ScriptParseErrorText(7), QStringLiteral("One or more tag(s) not closed"));
    EXPECT_EQ(ScriptParseErrorText(12), QStringLiteral("'=' expected"));
    // Codes outside 0 to 12, on either side, share one fallback text.
    EXPECT_EQ(ScriptParseErrorText(13), Texts.Text(631));
    EXPECT_EQ(ScriptParseErrorText(-1), Texts.Text(631));
}

TEST_F(ParserTest, TextsAndValuesAreKeptAsBytes)
{
    // Quotes around a text protect its blanks and are dropped: ' \xC3 ' keeps both blanks and 'q'
    // becomes q. The pair '' with nothing inside stays as two quotes. Without quotes, blanks and
    // line ends after the text are cut, so "x  \t\r\n" becomes x. A slash inside an attribute
    // value belongs to the value, and "w=" gives an empty one.
    const QByteArray text = "<a v=\xC0\xE1/\xE2 w=>' \xC3 '</a><b>''</b><c>x  \t\r\n</c><d>'q'</d>";
    ASSERT_EQ(LoadRoute(text), 0);
    CScriptBaseItem* a = ScriptDocument().GetFirstChild();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Attribute(0).value, QByteArray("\xC0\xE1/\xE2"));
    EXPECT_EQ(a->Attribute(1).value, QByteArray());
    EXPECT_EQ(a->OwnText(), QByteArray(" \xC3 "));
    EXPECT_EQ(a->GetNext()->OwnText(), QByteArray("''"));
    EXPECT_EQ(a->GetNext()->GetNext()->OwnText(), QByteArray("x"));
    EXPECT_EQ(a->GetNext()->GetNext()->GetNext()->OwnText(), QByteArray("q"));
    // Filling the document from a text does not count as a change by the user.
    EXPECT_FALSE(ScriptDocument().IsModified());
}

TEST_F(ParserTest, NestingDeeperThanTheLimitIsRefusedAtItsOpeningTag)
{
    QByteArray ok, deep;
    for (int i = 0; i < ScriptMaxDepth; ++i)
        ok += "<a>";
    for (int i = 0; i < ScriptMaxDepth; ++i)
        ok += "</a>";
    EXPECT_EQ(LoadRoute(ok), 0);
    const QByteArray written = WriteDocument(ScriptDocument());
    EXPECT_EQ(LoadRoute(written), 0);
    // The first writing may lay the text out differently from the input, so stability is checked
    // between two writings.
    EXPECT_EQ(WriteDocument(ScriptDocument()), written);

    // The "<=" makes one tag more than allowed. Each "<a>" takes 3 bytes, so the refused tag
    // starts at 3 * ScriptMaxDepth; with a limit of 2 that would be offset 6. The missing closing
    // tags do not matter, since the parser stops before the text ends.
    for (int i = 0; i <= ScriptMaxDepth; ++i)
        deep += "<a>";
    EXPECT_EQ(LoadRoute(deep), 2);
    EXPECT_EQ(ScriptDocument().ErrorPosition(), 3 * ScriptMaxDepth);
}

TEST_F(ParserTest, TemplateRootsAreTriedInOrder)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    CScriptBaseItem* city = TemplateNode("City/");
    CScriptBaseItem* intercity = TemplateNode("Intercity/");
    ASSERT_TRUE(city && intercity);

    // The first root leaves an event unbound: the second is taken alone.
    ASSERT_EQ(LoadRoute(ReadData("route_intercity.txt")), 0);
    EXPECT_EQ(ScriptDocument().GetTemplateNode(), intercity);
    // The entry of the rejected first root is gone: once a root without critical nodes is found,
    // only its own entry remains.
    ASSERT_EQ(ScriptDocument().Tries().size(), 1u);
    EXPECT_EQ(ScriptDocument().Tries()[0].root, intercity);
    EXPECT_EQ(ScriptDocument().Tries()[0].criticalNodes, 0);
    EXPECT_FALSE(ScriptDocument().TriesFlag());

    // Both leave critical nodes: the first is taken and both entries stay.
    ASSERT_EQ(LoadRoute("<eventlist name=main odd=1><event></event><block><event></event></block></eventlist>"), 0);
    EXPECT_EQ(ScriptDocument().GetTemplateNode(), city);
    ASSERT_EQ(ScriptDocument().Tries().size(), 2u);
    EXPECT_EQ(ScriptDocument().Tries()[0].root, city);
    EXPECT_EQ(ScriptDocument().Tries()[0].criticalNodes, 1);
    EXPECT_EQ(ScriptDocument().Tries()[1].criticalNodes, 1);
    EXPECT_TRUE(ScriptDocument().TriesFlag());
    // The taken root's entry counts what the document itself reports.
    const TEMPLATE_TRY_INFO& taken = ScriptDocument().Tries()[0];
    EXPECT_EQ(taken.nodesWithoutTemplate, ScriptDocument().CountNodesWithoutTemplate(nullptr));
    EXPECT_GT(taken.nodesWithoutTemplate, 0);
    EXPECT_EQ(taken.attributesWithoutTemplate,
              CScriptBaseItem::CountAttributesWithoutTemplate(&ScriptDocument(), true, nullptr, nullptr));
    EXPECT_EQ(taken.attributesWithoutTemplate, 1); // odd

    // The first root explains the text: the second is never tried.
    ASSERT_EQ(LoadRoute(ReadData("route_city.txt")), 0);
    EXPECT_EQ(ScriptDocument().GetTemplateNode(), city);
    EXPECT_EQ(ScriptDocument().Tries().size(), 1u);

    // No root parses: the last root's error and an empty document.
    EXPECT_EQ(LoadRoute("<eventlist>"), 7);
    EXPECT_FALSE(ScriptDocument().GetFirstChild());
    EXPECT_TRUE(ScriptDocument().Tries().empty());
}

TEST_F(ParserTest, TemplateWithoutRootsBindsAgainstTheWholeDocument)
{
    ASSERT_TRUE(LoadTemplate("<eventlist Show_in_tree=yes><name This_is_attribute=yes Default=x></name></eventlist>"));
    ASSERT_EQ(LoadRoute("<eventlist></eventlist>"), 0);
    CScriptBaseItem* list = ScriptDocument().GetFirstChild();
    // An element bound to a template node is a CScriptStdItem, an unbound one a CScriptFreeItem;
    // other tests here tell them apart in the same way.
    ASSERT_TRUE(dynamic_cast<CScriptStdItem*>(list));
    QByteArray name;
    // The route gives no name attribute, so the value comes from the Default in the template and
    // the call still returns true.
    EXPECT_TRUE(list->GetAttribute("name", name));
    EXPECT_EQ(name, "x");
    ASSERT_EQ(ScriptDocument().Tries().size(), 1u);
    EXPECT_EQ(ScriptDocument().Tries()[0].root, nullptr);
    // A pending entry carries no counts yet, and FormatTemplateTry then leaves them out of its
    // text.
    EXPECT_EQ(ScriptDocument().Tries()[0].pending, 1);
}

TEST_F(ParserTest, DefinerChoosesBetweenSameNamedTemplateNodes)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute("<eventlist><event kind=alarm></event><event></event><event kind=odd q=1></event></eventlist>"), 0);
    CScriptBaseItem* list = ScriptDocument().GetFirstChild();
    ASSERT_TRUE(list);
    CScriptBaseItem* alarm = list->GetFirstChild();
    CScriptBaseItem* plain = alarm->GetNext();
    CScriptBaseItem* odd = plain->GetNext();
    // The kind attribute picks the template node. With alarm it is the second event node,
    // event[1]; without kind it is the plain one.
    EXPECT_EQ(alarm->GetTemplateNode(), TemplateNode("City/eventlist/event[1]/"));
    EXPECT_EQ(plain->GetTemplateNode(), TemplateNode("City/eventlist/event/"));
    // No template event accepts kind=odd, so the element stays free although its tag name is
    // known. Its attributes are kept as read.
    ASSERT_TRUE(dynamic_cast<CScriptFreeItem*>(odd));
    EXPECT_EQ(odd->AttributeCount(), 2);
    EXPECT_EQ(odd->Attribute(0).name, "kind");
    EXPECT_EQ(odd->Attribute(1).value, "1");
}

TEST_F(ParserTest, ATagBindsUnderItsOwnParentWhateverCameBefore)
{
    // One tag name met under parents of other kinds, with nothing but closing
    // tags between: each element binds by its own parent, not by the element
    // of that name read before it. "+" is a text bound to the event's text,
    // "-" a free one, in the order of the route.
    struct Case {
        const char* route;
        const char* texts;
    };
    const Case cases[] = {
        {"<eventlist><event><odd><text>1</text></odd><text>2</text></event><text>3</text></eventlist>", "-+-"},
        {"<eventlist><event><text>1</text><odd><text>2</text></odd><text>3</text></event></eventlist>", "+-+"},
        {"<eventlist><event><text>1</text></event><text>2</text><event><text>3</text></event></eventlist>", "+-+"},
    };
    ASSERT_TRUE(LoadFixtureTemplate());
    CScriptBaseItem* event = TemplateNode("City/eventlist/event/");
    ASSERT_TRUE(event);
    // Finds the text child of the template's event; pointer equality with it is what later counts
    // as bound.
    CScriptBaseItem* bound = event->GetFirstChild();
    while (bound && bound->GetName() != "text")
        bound = bound->GetNext();
    ASSERT_TRUE(bound);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        ASSERT_EQ(LoadRoute(c.route), 0);
        QByteArray texts;
        // Walks the tree with a stack instead of recursion. Children are pushed in reverse so that
        // the first one is popped first, which visits the nodes in the order of the route.
        std::vector<CScriptBaseItem*> stack{&ScriptDocument()};
        while (!stack.empty()) {
            CScriptBaseItem* n = stack.back();
            stack.pop_back();
            if (n != &ScriptDocument() && n->GetName() == "text") {
                // The texts are numbered in route order, so with two signs collected the next text
                // must read "3". This proves the walk and the signs line up.
                EXPECT_EQ(n->OwnText(), QByteArray::number(texts.size() + 1));
                // The "?" stands for a text bound to some other template node. No expected string
                // contains it, so such a binding fails the comparison below.
                texts += n->GetTemplateNode() == bound ? '+' : dynamic_cast<CScriptFreeItem*>(n) ? '-' : '?';
            }
            std::vector<CScriptBaseItem*> children;
            for (CScriptBaseItem* child = n->GetFirstChild(); child; child = child->GetNext())
                children.push_back(child);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        EXPECT_EQ(texts, QByteArray(c.texts));
    }
}

TEST_F(ParserTest, TaglessGroupsAreBuiltAndClosedThrough)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    // The route has no tag for the group: the parser builds one stops node around both stop
    // elements. The closing eventlist tag must close that group as well as the list, or nextlist
    // would end up inside it.
    ASSERT_EQ(LoadRoute("<eventlist><stop at=1/><stop at=2></stop></eventlist><nextlist>n</nextlist>"), 0);
    CScriptBaseItem* list = ScriptDocument().GetFirstChild();
    CScriptBaseItem* group = list->GetFirstChild();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetTemplateNode(), TemplateNode("City/eventlist/stops/"));
    EXPECT_EQ(group->ChildCount(), 2);
    EXPECT_EQ(list->GetNext()->GetName(), "nextlist");

    // A tag named like the group is no group: it stays a free node and its
    // text survives a save and a reload.
    const QByteArray named = "<eventlist name=main>\r\n\t<stops>\r\n\t\t<event x=1></event>\r\n\t</stops>\r\n</eventlist>\r\n";
    ASSERT_EQ(LoadRoute(named), 0);
    EXPECT_TRUE(dynamic_cast<CScriptFreeItem*>(ScriptDocument().GetFirstChild()->GetFirstChild()));
    EXPECT_EQ(WriteDocument(ScriptDocument()), named);
}

TEST_F(ParserTest, FormatTemplateTry)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    EXPECT_TRUE(CScript::FormatTemplateTry(nullptr).isEmpty());
    TEMPLATE_TRY_INFO entry;
    entry.root = TemplateNode("City/");
    EXPECT_EQ(CScript::FormatTemplateTry(&entry), toCp1251(Texts.Format(700, QStringLiteral("City route"))));
    // With pending cleared, the counts appear in the text. The critical nodes are a part of the 3
    // nodes and are not added to them.
    entry.pending = 0;
    entry.nodesWithoutTemplate = 3;
    entry.criticalNodes = 1;
    entry.attributesWithoutTemplate = 2;
    EXPECT_EQ(CScript::FormatTemplateTry(&entry),
              QByteArray("Template City route. Imposible to use it for: 3 nodes (including 1 critical), 2 attributes"));
    entry.root = nullptr;
    EXPECT_EQ(CScript::FormatTemplateTry(&entry), toCp1251(Texts.Format(699, QString(), 3, 1, 2)));
    // No route has been loaded, so the list is still empty: index 1 would leave a gap and is
    // refused, index 0 appends.
    EXPECT_FALSE(ScriptDocument().InsertTemplateTry(entry, 1));
    EXPECT_TRUE(ScriptDocument().InsertTemplateTry(entry, 0));
}

TEST_F(ParserTest, StatisticsAndFindIndexes)
{
    StatisticInfo s("eventlist;block;event", ";");
    EXPECT_EQ(s.count, 3);
    s.Add("event", 1);
    s.Add("event", 1);
    // A tag that is not in the list is counted in otherCount and left out of Total, so the two
    // events give 2.
    s.Add("text", 1);
    EXPECT_EQ(s.Total(), 2);
    EXPECT_EQ(s.otherCount, 1);
    // Splitting keeps empty parts: an empty string gives one entry, and "a;" gives two with the
    // second one empty.
    StatisticInfo empty("", ";");
    EXPECT_EQ(empty.count, 1);
    StatisticInfo trailing("a;", ";");
    ASSERT_EQ(trailing.count, 2);
    EXPECT_TRUE(trailing[1].tag.isEmpty());

    CExtraFindIndexes x;
    // Each pair sets one index. The highest index, 2, makes the count 3, and index 1, which is not
    // mentioned, is filled with 0. The blank after the comma is ignored.
    ASSERT_TRUE(x.Parse("0=1, 2=-1"));
    ASSERT_EQ(x.count, 3);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[2], -1);
    for (const char* bad : {"101=1", "1=101", "a=1", "1=b"}) {
        CExtraFindIndexes y;
        EXPECT_FALSE(y.Parse(bad)) << bad;
    }
    // First now starts at index 2 and gives -1. Next runs past the last entry and gives 0, the
    // same answer as for a null pointer.
    x.SetStart(2);
    EXPECT_EQ(CExtraFindIndexes::First(&x), -1);
    EXPECT_EQ(CExtraFindIndexes::Next(&x), 0);
    EXPECT_EQ(CExtraFindIndexes::First(nullptr), 0);
}

namespace {

// A route of the fixture's kinds: events of both kinds with texts and marks,
// stops into their tagless group, free nodes, deep nesting, other lists.
QByteArray RandomRoute(std::mt19937& random)
{
    // Gives 0 to n - 1; n must be positive. The remainder is taken directly because the standard
    // fixes the output of mt19937 but not that of its distributions, so a seed gives the same
    // routes everywhere.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    QByteArray out = "<eventlist name=main>\r\n";
    // Between 5 and 64 elements.
    const int elements = 5 + pick(60);
    for (int i = 0; i < elements; ++i) {
        switch (pick(7)) {
        case 0: out += "\t<stop at=" + QByteArray::number(i) + " />\r\n"; break;
        case 1: out += "\t<event kind=alarm></event>\r\n"; break;
        case 2: out += "\t<odd x=" + QByteArray::number(i) + "><text>free " + QByteArray::number(i) + "</text></odd>\r\n"; break;
        case 3: out += "\t<event kind=plain wave=/w/" + QByteArray::number(i) + ".wav><mark>'  m'</mark></event>\r\n"; break;
        case 4: out += "\t<event><x><y><z>deep</z></y></x></event>\r\n"; break;
        case 5: out += "\t<tail></tail><extra></extra>\r\n"; break;
        default: out += "\t<event kind=plain>\r\n\t\t<text>Stop " + QByteArray::number(i) + "</text>\r\n\t</event>\r\n"; break;
        }
    }
    out += "</eventlist>\r\n";
    if (pick(2))
        out += "<nextlist>main:one</nextlist>\r\n<settings volume=5></settings>\r\n";
    return out;
}

// Damages one place of a text as an edit could: a byte gone, one more, a
// value with a blank, a second value of one name.
QByteArray Damaged(QByteArray text, std::mt19937& random)
{
    // The bytes that carry meaning in the syntax, plus two plain letters. The insertion below
    // takes one from the array size less 1, which leaves out the closing zero.
    static const char bytes[] = "<>/= a'\r\nz";
    // Needs a text that is not empty, since the remainder by 0 is undefined.
    const int at = int(random() % unsigned(text.size()));
    // Not all damage breaks the text. An inserted letter may land inside a text, and a route
    // without an alarm event is left unchanged by the last case.
    switch (random() % 4) {
    case 0: text.remove(at, 1); break;
    case 1: text.insert(at, bytes[random() % (sizeof(bytes) - 1)]); break;
    case 2: text.replace("name=main", "name=ma in"); break;
    default: text.replace("kind=alarm", "kind=alarm kind=plain"); break;
    }
    return text;
}

} // namespace

// A text read back a slice at a time reads as the whole text read at once:
// the same result, the same error place, the same document.
TEST_F(ParserTest, ATextReadInSlicesReadsAsTheWholeText)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute(ReadData(QStringLiteral("route_city.txt"))), 0);
    std::mt19937 random(20261216);
    int failed = 0;
    // Only odd rounds damage their text, so about half of the 400 rounds should read without an
    // error. The bounds after the loop make sure that neither kind becomes so rare that the
    // comparison proves little.
    for (int round = 0; round < 400; ++round) {
        QByteArray text = RandomRoute(random);
        if (round % 2)
            text = Damaged(text, random);
        SCOPED_TRACE(text.toStdString());
        CScriptReadBack whole(&ScriptDocument(), text);
        // The largest int as the limit lets one step read the entire text, which gives the result
        // to compare with.
        whole.Step(std::numeric_limits<int>::max());
        ASSERT_TRUE(whole.Read());
        CScriptReadBack sliced(&ScriptDocument(), text);
        // Sets the largest step for this text, 1 to 200; each step then takes a random size up to
        // it, so the cuts fall at changing places, also inside tags and values.
        const int most = 1 + int(random() % 200u);
        int slices = 0;
        // The bound on slices ends the loop if a step makes no progress, so a stuck reader fails
        // the next assertion instead of hanging.
        while (!sliced.Read() && slices <= text.size())
            sliced.Step(1 + int(random() % unsigned(most))), ++slices;
        ASSERT_TRUE(sliced.Read());
        EXPECT_EQ(sliced.Result(), whole.Result());
        // A text more than four times as long as the largest step cannot be finished in one. Texts
        // with an error are left out because the error may already come in the first slice.
        if (whole.Result() == 0 && text.size() > most * 4) {
            EXPECT_GT(slices, 1);
        }
        EXPECT_EQ(sliced.Scratch().ErrorPosition(), whole.Scratch().ErrorPosition());
        EXPECT_EQ(sliced.ErrorText(), whole.ErrorText());
        // Has to come before the loop below, which steps on until the scratch document has been
        // emptied.
        EXPECT_EQ(WriteDocument(sliced.Scratch()), WriteDocument(whole.Scratch()));
        failed += whole.Result() != 0;
        // The nodes read go a slice at a time too.
        while (!sliced.Done())
            sliced.Step(64);
        EXPECT_FALSE(sliced.Scratch().GetFirstChild());
    }
    // Both kinds of text were met often.
    EXPECT_GT(failed, 50);
    EXPECT_LT(failed, 350);
}

// One tag may hold most of a route in its attributes: it is read and freed
// over many slices, and reads as the whole text read at once.
TEST_F(ParserTest, ATagOfManyAttributesIsReadAndFreedInSlices)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute(ReadData(QStringLiteral("route_city.txt"))), 0);
    // Builds 26 * 26 * 26 = 17576 attributes with distinct names from xaaa to xzzz. The number is
    // spelled in letters because digits are not accepted in names: 703 gives 1, 1 and 1, so xbbb.
    // The argument is appended last.
    const auto attributes = [](const QByteArray& last) {
        QByteArray out;
        // More than a step frees at the least.
        for (int i = 0; i < 26 * 26 * 26; ++i)
            out += QByteArray(" x") + char('a' + i / 676) + char('a' + i / 26 % 26) + char('a' + i % 26) + "=1";
        return out + last;
    };
    // The extra xaaa=2 repeats the very first name, so finding it takes a search across all the
    // attributes of the tag. The last case has no ">" and ends while the tag is still open.
    const struct {
        const char* name;
        QByteArray text;
        int result;
    } cases[] = {
        {"a bound node", "<eventlist name=main><event kind=plain" + attributes("") + "></event></eventlist>", 0},
        {"a bound node closed in its tag", "<eventlist name=main><event kind=plain" + attributes("") + "/></eventlist>", 0},
        {"a free node", "<eventlist name=main><odd" + attributes("") + "></odd></eventlist>", 0},
        {"a name twice", "<eventlist name=main><event kind=plain" + attributes(" xaaa=2") + "></event></eventlist>", 11},
        {"the text ends in the tag", "<eventlist name=main><event kind=plain" + attributes(""), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptReadBack whole(&ScriptDocument(), c.text);
        whole.Step(std::numeric_limits<int>::max());
        ASSERT_TRUE(whole.Read());
        EXPECT_EQ(whole.Result(), c.result);
        CScriptReadBack sliced(&ScriptDocument(), c.text);
        int slices = 0;
        while (!sliced.Read() && slices <= c.text.size())
            sliced.Step(256), ++slices;
        // Shows that the reader pauses inside a tag; nearly all of the text is one tag, so a
        // reader that took tags whole would need only a few steps.
        EXPECT_GT(slices, 10);
        EXPECT_EQ(sliced.Result(), whole.Result());
        EXPECT_EQ(sliced.ErrorText(), whole.ErrorText());
        EXPECT_EQ(WriteDocument(sliced.Scratch()), WriteDocument(whole.Scratch()));
        int frees = 0;
        // A step of 0 still frees some minimum, so the loop finishes. More than 10 rounds are
        // asked for below only when the read succeeded.
        while (!sliced.Done() && frees <= c.text.size())
            sliced.Step(0), ++frees;
        EXPECT_TRUE(sliced.Done());
        if (c.result == 0) {
            EXPECT_GT(frees, 10);
        }
    }
    // A read given up inside a tag frees what it holds.
    CScriptReadBack dropped(&ScriptDocument(), cases[0].text);
    dropped.Step(256);
    dropped.Step(256);
    // Confirms that the object goes out of scope in the middle of a tag, so its destructor has to
    // release the half-built node.
    EXPECT_FALSE(dropped.Read());
}
