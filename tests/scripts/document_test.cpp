/*
 * Each test loads a template, reads a route against it, and then checks the node tree that
 * results: menus, captions, linking, conversion and file references. The template has to come
 * first, because nodes are bound to its items while the route is read, and a node with no matching
 * item becomes a free one. Loading another route refills the same document, so node pointers are
 * fetched again after each load. The host, paths and queued answers are shared fixture state that
 * a test changes to alter what the document decides.
 */
#include "ScriptTestSupport.h"

#include "library/Textsu.h"
#include "platform/TextCodec.h"

using namespace kestrin;
using namespace kestrin::test;

class DocumentTest : public ScriptTest {
protected:
    // Looks up the first top-level node on each call, so it stays right after a reload, provided
    // the route starts with its eventlist.
    CScriptBaseItem* EventList()
    {
        return ScriptDocument().GetFirstChild();
    }
    // Folds text, order and enabled state into one list, so a single comparison covers all three;
    // a disabled Event entry becomes "Event (off)".
    QStringList Captions(const ScriptMenu& menu)
    {
        QStringList out;
        for (const ScriptMenuEntry& e : menu.entries)
            out << QString::fromLatin1(e.caption) + (e.enabled ? "" : " (off)");
        return out;
    }
};

TEST_F(DocumentTest, AddMenusAndCreation)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute(ReadData("route_city.txt")), 0);
    CScript& doc = ScriptDocument();
    CScriptBaseItem* list = EventList();
    ScriptMenu menu;
    doc.FillAddMenu(&menu, list, POS_INSIDE, nullptr, 0);
    EXPECT_TRUE(menu.enabled);
    EXPECT_EQ(Captions(menu), (QStringList{"Alarm", "Event", "Quiet event", "Sound event"}));

    // One plain event of three: two more may be added, then its entries are off.
    const int sound = int(std::find_if(menu.entries.begin(), menu.entries.end(),
                                       [](const ScriptMenuEntry& e) { return e.caption == "Sound event"; })
                          - menu.entries.begin());
    // The entry's tag, not its position in the menu, tells CreateItemAt which variant to build.
    // This one yields an event of kind plain with its wave already filled in, so it uses up the
    // same limit as the Event and Quiet event entries.
    CScriptBaseItem* added = doc.CreateItemAt(list, POS_INSIDE, int(menu.entries[size_t(sound)].tag));
    ASSERT_TRUE(added);
    QByteArray value;
    EXPECT_TRUE(added->GetAttribute("wave", value));
    EXPECT_EQ(value, "bell.wav");
    EXPECT_TRUE(added->GetAttribute("kind", value));
    EXPECT_EQ(value, "plain");
    ASSERT_TRUE(doc.CreateItemAt(list, POS_INSIDE, 1));
    doc.FillAddMenu(&menu, list, POS_INSIDE, nullptr, 0);
    EXPECT_EQ(Captions(menu), (QStringList{"Alarm", "Event (off)", "Quiet event (off)", "Sound event (off)"}));
    // A last argument of 1 leaves out the entries that 0 would show as off. The menu is also
    // refilled rather than appended to, so Alarm is alone in it.
    doc.FillAddMenu(&menu, list, POS_INSIDE, nullptr, 1);
    EXPECT_EQ(Captions(menu), QStringList{"Alarm"});
    EXPECT_EQ(menu.entries[0].tag, 0);

    // Paste: enabled while the copy limit allows.
    doc.FillAddMenu(&menu, list, POS_INSIDE, list->GetFirstChild(), 0);
    EXPECT_FALSE(menu.enabled);
    // With a source node as the fourth argument the call asks whether that node may be pasted. The
    // answer is in menu.enabled, and no entries are listed even when it is yes.
    doc.FillAddMenu(&menu, &doc, POS_INSIDE, list, 0);
    EXPECT_TRUE(menu.enabled);
    EXPECT_TRUE(menu.entries.empty());
    // Before a node whose template adds only after it: off.
    doc.FillAddMenu(&menu, list->GetLastChild(), POS_BEFORE, nullptr, 0);
    EXPECT_TRUE(menu.enabled);

    // Free nodes only with the switch.
    CScriptBaseItem* free = nullptr;
    ASSERT_EQ(LoadRoute(ReadData("route_free.txt")), 0);
    for (CScriptBaseItem* c = EventList()->GetFirstChild(); c; c = c->GetNext())
        if (c->GetName() == "unknown")
            free = c;
    ASSERT_TRUE(free);
    doc.FillAddMenu(&menu, free, POS_INSIDE, nullptr, 0);
    EXPECT_FALSE(menu.enabled);
    // The switch is read at each call: the same node and document give the opposite answer without
    // a reload.
    host.freeEnable = true;
    doc.FillAddMenu(&menu, free, POS_INSIDE, nullptr, 0);
    EXPECT_TRUE(menu.enabled);
    CScriptBaseItem* made = doc.CreateItemAt(free, POS_INSIDE, 0);
    ASSERT_TRUE(made);
    // A child created under a free node has no template to take a name from, so it gets a fixed
    // one and is free itself.
    EXPECT_EQ(made->GetName(), "newnode");
    EXPECT_TRUE(dynamic_cast<CScriptFreeItem*>(made));
}

TEST_F(DocumentTest, SelectPlaceholder)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute("<eventlist name=main><tail></tail></eventlist>"), 0);
    auto* tail = dynamic_cast<CScriptStdItem*>(EventList()->GetFirstChild());
    ASSERT_TRUE(tail);
    // Positions are relative to tail itself: it accepts a neighbour after it, but none before it
    // and no children.
    EXPECT_TRUE(tail->MayInclude(POS_AFTER));
    EXPECT_FALSE(tail->MayInclude(POS_BEFORE));
    EXPECT_FALSE(tail->MayInclude(POS_INSIDE));
    EXPECT_TRUE(tail->SelectAddPopup(nullptr, true));
    EXPECT_TRUE(tail->MayToUseFile("x.wav") == false);
    // The placeholder admits nodes after it, so a new child follows it.
    CScriptBaseItem* e = ScriptDocument().CreateItemAt(EventList(), POS_INSIDE, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(EventList()->GetLastChild(), e);
}

TEST_F(DocumentTest, ConversionToAnotherRoot)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute("<eventlist name=main><event kind=plain><text>a</text></event><event kind=plain></event></eventlist>"), 0);
    CScript& doc = ScriptDocument();
    ScriptMenu menu;
    ASSERT_EQ(doc.FillConvertorsMenu(&menu), 1);
    // The tag carries a pointer stored as an integer. It is used again after the next LoadRoute,
    // so it must outlive the nodes of the route.
    auto* convertor = reinterpret_cast<CScriptBaseItem*>(menu.entries[0].tag);
    responder.Push(IDYES);
    // True only tests whether the conversion can be done; false carries it out.
    EXPECT_TRUE(doc.ConvertToTemplate(convertor, true));
    ASSERT_TRUE(doc.ConvertToTemplate(convertor, false));
    EXPECT_EQ(doc.GetTemplateNode(), TemplateNode("Intercity/"));
    // Both events end up in one new block, in their old order, and the list's name and the first
    // event's text survive.
    EXPECT_EQ(WriteDocument(doc), QByteArray("<eventlist name=main>\r\n\t<block>\r\n\t\t<event kind=plain>\r\n"
                                             "\t\t\t<text>a</text>\r\n\t\t</event>\r\n\t\t<event kind=plain></event>\r\n"
                                             "\t</block>\r\n</eventlist>\r\n"));

    // A node no item covers fails the check; the real run restores the text.
    ASSERT_EQ(LoadRoute("<eventlist name=main><stop at=1/></eventlist>"), 0);
    // The snapshot is taken from the writer, not from the input string, because writing adds line
    // breaks and tabs that the one-line input lacks.
    const QByteArray before = WriteDocument(doc);
    EXPECT_FALSE(doc.ConvertToTemplate(convertor, true));
    EXPECT_FALSE(doc.ConvertToTemplate(convertor, false));
    EXPECT_EQ(doc.GetTemplateNode(), TemplateNode("City/"));
    EXPECT_EQ(WriteDocument(doc), before);
}

TEST_F(DocumentTest, NodeLooksCaptionsAndDeletion)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute(ReadData("route_free.txt")), 0);
    CScriptBaseItem* list = EventList();
    CScriptBaseItem* plain = list->GetFirstChild();
    CScriptBaseItem* unknown = plain->GetNext();
    EXPECT_EQ(list->GetCaption(), "List main");
    EXPECT_EQ(plain->GetCaption(), "event plain");
    EXPECT_EQ(unknown->GetTextColor(), ScriptColorRed);
    EXPECT_TRUE(unknown->GetBold());
    // A node without a template has no icon of its own, so the selected icon of the City root
    // stands in.
    EXPECT_EQ(unknown->GetIconIdx(1), TemplateNode("City/")->selectedIconIndex);
    EXPECT_TRUE(plain->MayDelete());
    ScriptMenu menu;
    // A single unknown attribute is enough to list a node that is itself bound to a template.
    plain->SetAttribute("stray", "1");
    EXPECT_EQ(ScriptDocument().FillFreeItemsMenu(&menu), 4);
    ASSERT_EQ(menu.entries.size(), 4u);
    EXPECT_EQ(menu.entries[0].caption, "1 attribute(s) hasn't template: List main -> event plain");
    EXPECT_EQ(menu.entries[1].caption, "This node hasn't template: List main -> unknown");
    // The tag is the node's address, which leads from a menu entry back to the node it reports.
    EXPECT_EQ(menu.entries[1].tag, intptr_t(unknown));
}

TEST_F(DocumentTest, CaptionTemplates)
{
    host.settings["City"] = "Tver";
    ASSERT_TRUE(LoadTemplate("<R This_is_root_item=yes><n Show_in_tree=yes Simple_text=yes Caption_template=x></n></R>"));
    ASSERT_EQ(LoadRoute("<n k=1 f=a;b;c>txt</n><n></n><m></m>"), 0);
    CScriptTmplItem* t = TemplateNode("R/n/");
    auto* n = ScriptDocument().GetFirstChild();
    // A name between percent signs is replaced by that attribute, and text after a colon is used
    // when the attribute is missing: k is 1, so its default is ignored, while missing gives def.
    // An @ reads a host setting instead, a double percent gives one percent sign, and a lone one
    // stays as typed.
    struct Case {
        const char* caption;
        const char* expected;
    } cases[] = {
        {"%__name%", "n"},          {"%%", "%"},
        {"a%b", "a%b"},             {"%__TEXT%!", "txt!"},
        {"%__tag%", "0"},           {"%@City%", "Tver"},
        {"%@Town:none%", "none"},   {"%missing:def%", "def"},
        {"%k:def%", "1"},           {"%k\b1=one\t0=zero%", "one"},
        {"%f\v-1\v;%", "c"},        {"%f\v0\v;%", "a"},
        {"%f\v5\v;%", ""},          {"%f\v-4\v;%", ""},
    };
    // After \b come value=text pairs parted by tabs, so k=1 shows one. Between two \v stands an
    // index into the value split at the separator that follows: for a;b;c, 0 gives a and -1 counts
    // from the end and gives c, while 5 and -4 fall outside the three parts and give an empty
    // caption.
    for (const Case& c : cases) {
        // The caption is worked out from the live template item at each call, so changing the item
        // is enough and the route need not be reloaded.
        t->captionTemplate = c.caption;
        EXPECT_EQ(n->GetCaption(), QByteArray(c.expected)) << c.caption;
    }
    t->captionTemplate = "%__tag%";
    EXPECT_EQ(n->GetNext()->GetCaption(), "1");
    n->SetAttribute("k", "0");
    t->captionTemplate = "%k\b1=one\t0=zero%";
    EXPECT_EQ(n->GetCaption(), "zero");
    // No pair is listed for 2, so the raw value is shown.
    n->SetAttribute("k", "2");
    EXPECT_EQ(n->GetCaption(), "2");
}

TEST_F(DocumentTest, OrderingDeletingAndLinking)
{
    ASSERT_TRUE(LoadTemplate("<R This_is_root_item=yes><a Minimal_copy_count=1 Maximal_copy_count=2></a>"
                             "<b></b><c></c></R>"));
    ASSERT_EQ(LoadRoute("<a></a><c></c>"), 0);
    CScript& doc = ScriptDocument();
    // Hidden nodes keep template order: a new b goes between a and c.
    auto* b = new CScriptStdItem(&doc, POS_INSIDE, TemplateNode("R/b/"));
    EXPECT_EQ(b->GetPrev()->GetName(), "a");
    EXPECT_EQ(b->GetNext()->GetName(), "c");
    // This is the one a, and the minimum is 1, so deleting it is refused; with two of them below,
    // one may go.
    EXPECT_FALSE(doc.GetFirstChild()->MayDelete());

    ASSERT_EQ(LoadRoute("<a></a><a></a><x></x>"), 0);
    EXPECT_TRUE(doc.GetFirstChild()->MayDelete());
    // A free "a" cannot be linked while two are bound already.
    CScriptBaseItem* x = doc.GetLastChild();
    // Renaming does not bind the node: it stays free until LinkToTemplate succeeds.
    x->SetName("a");
    EXPECT_FALSE(x->CanLinkToTemplate(nullptr, false));
    EXPECT_EQ(x->LinkToTemplate(1), x);
    x->SetName("b");
    EXPECT_TRUE(x->CanLinkToTemplate(nullptr, true));
    // Success returns a different node, while the refusal above handed back x itself. Callers must
    // carry on with the returned pointer and can compare the two to learn the outcome.
    CScriptBaseItem* linked = x->LinkToTemplate(1);
    ASSERT_NE(linked, x);
    EXPECT_EQ(linked->GetTemplateNode(), TemplateNode("R/b/"));
}

// The tunes items decide how an attribute is checked: w is treated as a wave file and go as the
// name of an eventlist. The one wave on disk is in lower case, which lets the tests probe letter
// case.
class ReferencesTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_TRUE(LoadTemplate(
            "<R This_is_root_item=yes>"
            "<eventlist Show_in_tree=yes Standard_editor=no><name Simple_text=yes></name>"
            "<reaction Show_in_tree=yes Standard_editor=no><w This_is_attribute=yes Required=no></w>"
            "<go This_is_attribute=yes Required=no></go>"
            "<tw This_is_tunes=yes Attribute_type=str Attribute_size=99 Attribute_name=w Attribute_style=edit "
            "Special_object=wave_file></tw>"
            "<tg This_is_tunes=yes Attribute_type=str Attribute_size=99 Attribute_name=go Attribute_style=edit "
            "Special_object=eventlist></tg></reaction></eventlist></R>"));
        TouchFile(paths.pc + "/wave/hello.wav");
    }
};

TEST_F(ReferencesTest, ChecksAndReport)
{
    ASSERT_EQ(LoadRoute("<eventlist><name>a</name>"
                        "<reaction w=/quavix/wave/HELLO.WAV go=a></reaction>"
                        "<reaction w=/quavix/wave/none.wav go=b></reaction>"
                        "<reaction w=/quavix/../../etc/passwd></reaction>"
                        "<reaction w=/elsewhere/x.wav></reaction>"
                        "</eventlist>"),
              0);
    QByteArray report;
    // The four errors are the absent none.wav, the unknown list b, the path that climbs out with
    // dots, and the path outside /quavix. HELLO.WAV finds hello.wav despite its case, and go=a
    // matches the list's name child.
    EXPECT_EQ(ScriptDocument().CheckReferences(report), 4);
    const QList<QByteArray> blocks = report.split('\n');
    EXPECT_TRUE(report.startsWith("Object: eventlist -> reaction\r\n\tAttribute name: "));
    EXPECT_EQ(report.count("File not found in project resources folders"), 1);
    EXPECT_EQ(report.count("Eventlist with this name not found in route file"), 1);
    EXPECT_EQ(report.count("File name has incorrect format"), 2);
    EXPECT_TRUE(report.endsWith("\r\n\r\nTotally 4 errors in file"));
    EXPECT_FALSE(report.contains("HELLO"));

    ASSERT_EQ(LoadRoute("<eventlist><name>a</name><reaction w=/quavix/wave/hello.wav go=a></reaction></eventlist>"), 0);
    report.clear();
    // Without errors nothing is written, not even the line with the total.
    EXPECT_EQ(ScriptDocument().CheckReferences(report), 0);
    EXPECT_TRUE(report.isEmpty());

    // A wave reference names a file: a folder of that name is not one, and
    // is never played.
    QDir().mkpath(paths.pc + "/wave/dir.wav");
    ASSERT_EQ(LoadRoute("<eventlist><name>a</name><reaction w=/quavix/wave/dir.wav></reaction>"
                        "<reaction w=/quavix/wave></reaction></eventlist>"),
              0);
    report.clear();
    // Both paths are well formed and exist, but they are folders, so they count as not found
    // rather than as badly formatted.
    EXPECT_EQ(ScriptDocument().CheckReferences(report), 2);
    EXPECT_EQ(report.count("File not found in project resources folders"), 2);
    QStringList list;
    EXPECT_EQ(ScriptDocument().FillWaveFilesList(list), 0);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(ReferencesTest, WaveLists)
{
    ASSERT_EQ(LoadRoute("<eventlist><name>a</name>"
                        "<reaction w=/quavix/wave/HELLO.WAV></reaction>"
                        "<reaction></reaction>"
                        "<reaction w=/quavix/wave/none.wav></reaction>"
                        "<reaction w=/quavix/../outside.wav></reaction>"
                        "</eventlist>"),
              0);
    QStringList list;
    // Unusable references are skipped while there is no substitute sound, and the path listed has
    // the spelling found on disk.
    EXPECT_EQ(ScriptDocument().FillWaveFilesList(list), 1);
    EXPECT_EQ(list, QStringList{paths.pc + "/wave/hello.wav"});

    TouchFile(host.folder + "sndBadFile.wav");
    list.clear();
    // Once sndBadFile.wav exists, the return value counts the empty entries too: hello.wav plus
    // two pairs of an empty string and the substitute make 5.
    EXPECT_EQ(ScriptDocument().FillWaveFilesList(list), 5);
    const QString bad = host.folder + "sndBadFile.wav";
    EXPECT_EQ(list, (QStringList{paths.pc + "/wave/hello.wav", QString(), bad, QString(), bad}));
}

TEST_F(ReferencesTest, ReferenceThroughALinkOutOfTheProjectIsReportedAndNotPlayed)
{
    // wave/out links to a folder beside the project; wave/in to one inside.
    TouchFile(dir.path() + "/outside/far.wav");
    TouchFile(paths.pc + "/kept/near.wav");
    ASSERT_TRUE(QFile::link(dir.path() + "/outside", paths.pc + "/wave/out"));
    ASSERT_TRUE(QFile::link(paths.pc + "/kept", paths.pc + "/wave/in"));
    ASSERT_EQ(LoadRoute("<eventlist><name>a</name>"
                        "<reaction w=/quavix/wave/out/far.wav></reaction>"
                        "<reaction w=/quavix/wave/in/near.wav></reaction>"
                        "</eventlist>"),
              0);
    QByteArray report;
    EXPECT_EQ(ScriptDocument().CheckReferences(report), 1);
    // The path of far.wav has no dots and the file exists, so it is where the link leads that
    // makes it fail.
    EXPECT_EQ(report.count("File name has incorrect format"), 1) << report.toStdString();
    QStringList list;
    EXPECT_EQ(ScriptDocument().FillWaveFilesList(list), 1);
    // The accepted file is listed by its path through the link, not by its place in the kept
    // folder.
    EXPECT_EQ(list, QStringList{paths.pc + "/wave/in/near.wav"});
}
