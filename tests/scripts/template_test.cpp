/*
 * Checks what a template turns into once it is loaded: node settings, icon indexes, expanded
 * copies, parameters and path names. The tests pass template text to LoadTemplate, then fetch
 * nodes by path with TemplateNode and compare their fields. A copy that cannot be made does not
 * make LoadTemplate return false, so those tests look for an emptied tree and for texts in the
 * message boxes instead. Settings, the edit flag, the collected boxes and the parameter ID counter
 * are state that a test sets or clears before the step that depends on it.
 */
#include "ScriptTestSupport.h"

#include "library/Textsu.h"
#include "scripts/ScriptParameter.h"

using namespace kestrin;
using namespace kestrin::test;

class TemplateTest : public ScriptTest {};

TEST_F(TemplateTest, TuneValueForms)
{
    // Serves the row whose colour is \aColour:1: the value comes from this setting, and $0000FF is
    // 255.
    host.settings["Colour"] = "$0000FF";
    struct Case {
        const char* tunes;
        // 0 stands for a missing or unknown word, 1 for yes or always, 2 for never; letter case
        // does not matter.
        int simpleText;
        // The size words map to signed steps, from smallest as -3 to biggest as 4; an unknown word
        // such as huge gives 0.
        int fontSize;
        bool bold;
        // Red sits in the lowest byte and blue in the third, so clRed is 0x0000FF and clNavy
        // 0x800000. A name without the cl prefix, or an unknown one, falls back to
        // ScriptColorWindowText.
        uint32_t color;
    } cases[] = {
        {"", 0, 0, false, ScriptColorWindowText},
        {"Simple_text=Always Font_size=BIGGEST Bold_font=TRUE", 1, 4, true, ScriptColorWindowText},
        {"Simple_text=yes Font_size=bigger Bold_font=0 Text_color=255", 1, 2, false, 255},
        {"Simple_text=NEVER Font_size=smallest Bold_font=abc Text_color=\\aColour:1", 2, -3, false, 255},
        {"Simple_text=maybe Font_size=huge Text_color=nonsense", 0, 0, false, ScriptColorWindowText},
        {"Text_color=clRed", 0, 0, false, 0x0000FF},
        {"Text_color=CLNAVY", 0, 0, false, 0x800000},
        {"Text_color=clMoneyGreen", 0, 0, false, 0xC0DCC0},
        {"Text_color=clHighlight", 0, 0, false, 0x8000000D},
        {"Text_color=clNone", 0, 0, false, 0x1FFFFFFF},
        {"Text_color=Red", 0, 0, false, ScriptColorWindowText},
        {"Text_color=clNoSuchColour", 0, 0, false, ScriptColorWindowText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tunes);
        ASSERT_TRUE(LoadTemplate(QByteArray("<n ") + c.tunes + "></n>"));
        CScriptTmplItem* n = TemplateNode("n/");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->simpleText, c.simpleText);
        EXPECT_EQ(n->fontSize, c.fontSize);
        EXPECT_EQ(n->bold, c.bold);
        EXPECT_EQ(n->textColor, c.color);
        EXPECT_EQ(n->menuCaption, "n");
    }
    ASSERT_TRUE(LoadTemplate("<p Add_operation_for_select=After></p><q Add_operation_for_select=before Empty_menu_text=None></q>"));
    EXPECT_EQ(TemplateNode("p/")->selectOperation, SELECT_AFTER);
    // Unlike n above, which takes its name as caption, p has a select operation and no
    // Empty_menu_text, so its caption stays empty.
    EXPECT_TRUE(TemplateNode("p/")->menuCaption.isEmpty());
    EXPECT_EQ(TemplateNode("q/")->menuCaption, "None");
}

TEST_F(TemplateTest, IconsAreLoadedOncePerFile)
{
    TouchFile(host.folder + "five.bmp");
    FakeImageList images;
    images.count = 7;
    // b repeats a's file in other letter case and must share its index; gone.bmp is never created,
    // which exercises the fallbacks.
    ASSERT_TRUE(LoadTemplate("<a Icon_file=five.bmp></a><b Icon_file=FIVE.bmp Icon_selected_file=gone.bmp></b>"
                             "<c Icon_active_file=gone.bmp></c><d></d>",
                             &images));
    EXPECT_EQ(images.loaded.size(), 2) << images.loaded.join(",").toStdString();
    CScriptTmplItem* a = TemplateNode("a/");
    CScriptTmplItem* b = TemplateNode("b/");
    CScriptTmplItem* c = TemplateNode("c/");
    CScriptTmplItem* d = TemplateNode("d/");
    // Index 2 follows the default icons 0 and 1 seen on d below; the 7 images counted before
    // loading do not shift it.
    EXPECT_EQ(a->iconIndex, 2);
    // With just Icon_file given, the same icon also serves the selected and active states.
    EXPECT_EQ(a->selectedIconIndex, 2);
    EXPECT_EQ(a->activeIconIndex, 2);
    EXPECT_EQ(b->iconIndex, 2);
    // The selected file is missing, so b falls back to its own icon, not to the default 1.
    EXPECT_EQ(b->selectedIconIndex, 2);
    EXPECT_EQ(c->activeIconIndex, 0);
    EXPECT_EQ(d->iconIndex, 0);
    EXPECT_EQ(d->selectedIconIndex, 1);
    EXPECT_EQ(d->activeIconIndex, 0);
}

TEST_F(TemplateTest, LoadingTheTemplateFile)
{
    const QString path = host.folder + "AutoInformer.stmp";
    ASSERT_TRUE(LoadTemplate("<a></a>"));
    EXPECT_FALSE(TemplateDocument().LoadTemplateFile(true, nullptr));
    EXPECT_TRUE(TemplateDocument().GetFirstChild());

    QByteArray big("<a></a>");
    // Pads with blanks to exactly ScriptTemplateMaxSize bytes, the largest text that is still
    // accepted.
    big += QByteArray(int(ScriptTemplateMaxSize) - big.size(), ' ');
    ASSERT_TRUE(LoadTemplate(big));
    EXPECT_EQ(TemplateDocument().GetFirstChild()->GetName(), "a");
    // Seven new bytes replace six old ones, so this text is one byte over the limit. Its first
    // node is b, which would show if it were loaded after all.
    EXPECT_FALSE(LoadTemplate("<b></b>" + big.mid(6)));
    EXPECT_EQ(TemplateDocument().GetFirstChild()->GetName(), "a") << "the previous template stays";

    // Reloading the template drops the script nodes bound to the old one.
    ASSERT_EQ(LoadRoute("<a></a>"), 0);
    ASSERT_TRUE(ScriptDocument().GetFirstChild());
    TemplateDocument().LoadTemplateText("<a></a>", 7, nullptr);
    EXPECT_FALSE(ScriptDocument().GetFirstChild());
    EXPECT_TRUE(ScriptDocument().Tries().empty());
    // The nodes and tries are gone, but the route text they were read from is kept.
    EXPECT_EQ(ScriptDocument().StoredCopy(), "<a></a>");

    host.editTemplate = true;
    EXPECT_FALSE(LoadTemplate("<c></c>"));
    host.editTemplate = false;
    EXPECT_FALSE(ScriptDocument().LoadTemplateFile(false, nullptr));
    QFile::remove(path);
    EXPECT_FALSE(TemplateDocument().LoadTemplateFile(false, nullptr));
}

TEST_F(TemplateTest, CopyingNodes)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    CScriptTmplItem* copy = TemplateNode("Intercity/eventlist/block[1]/");
    ASSERT_TRUE(copy);
    // The mark is down again once the copy has been made, and the expansion does not count as a
    // modification of the document.
    EXPECT_FALSE(copy->copying);
    EXPECT_EQ(copy->menuCaption, "Copied block");
    EXPECT_EQ(copy->ChildCount(), 1);
    EXPECT_EQ(copy->GetFirstChild()->GetName(), "note");
    EXPECT_FALSE(TemplateDocument().IsModified());

    struct Case {
        const char* text;
        // Number of the text that names the cause: 668 no source given, 669 source not found, 670
        // a source that encloses the copy or leads back to it, 672 a Set_value_0 that is not
        // accepted. It appears along with text 673.
        short failure;
    } cases[] = {
        {"<a><c This_is_copying_item=yes></c></a>", 668},
        {"<a><c This_is_copying_item=yes Item_for_copying=none></c></a>", 669},
        {"<a><s><c This_is_copying_item=yes Item_for_copying=..></c></s></a>", 670},
        {"<a><x This_is_copying_item=yes Item_for_copying=y></x><y This_is_copying_item=yes Item_for_copying=x></y></a>", 670},
        {"<a><s><k></k></s><c This_is_copying_item=yes Item_for_copying=s Set_value_0=novalue></c></a>", 672},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Text 673 is expected in all the cases, so a box left from the previous one would satisfy
        // the check.
        responder.boxes.clear();
        ASSERT_TRUE(LoadTemplate(c.text));
        EXPECT_FALSE(TemplateDocument().GetFirstChild()) << "one failing copy empties the template";
        EXPECT_TRUE(SomeBoxContains(Texts.Text(673)));
        EXPECT_TRUE(SomeBoxContains(Texts.Text(c.failure)));
    }
}

TEST_F(TemplateTest, CopiesThatWouldNestTooDeepFail)
{
    QByteArray deep = "<a><s>";
    // Counting a as level 1, s is level 2 and the k chain ends at ScriptMaxDepth - 3, which is
    // within the limit. The copy sits at level 6, so the same chain below it would end at
    // ScriptMaxDepth + 1.
    for (int i = 0; i < ScriptMaxDepth - 5; ++i)
        deep += "<k>";
    for (int i = 0; i < ScriptMaxDepth - 5; ++i)
        deep += "</k>";
    // Source paths start from the copy's parent: from w, four steps up reach a, and then s is
    // found.
    deep += "</s><t><u><v><w><c This_is_copying_item=yes Item_for_copying=../../../../s></c></w></v></u></t></a>";
    ASSERT_TRUE(LoadTemplate(deep));
    EXPECT_FALSE(TemplateDocument().GetFirstChild());
    EXPECT_TRUE(SomeBoxContains(Texts.Text(671)));
}

TEST_F(TemplateTest, CopiesOfCopiesStopAtAMillionNodes)
{
    // Every level copies the one before twice: 2^21 nodes by level 20.
    QByteArray text = "<a><s0><k></k></s0>";
    // Below s0 there is one node, below s1 four (x, y and a k in each), below s2 ten. The text
    // itself has just 63 nodes, so it is the copying that runs into the limit.
    for (int i = 1; i <= 20; ++i) {
        const QByteArray prev = "s" + QByteArray::number(i - 1);
        text += "<s" + QByteArray::number(i) + "><x This_is_copying_item=yes Item_for_copying=../" + prev
            + "></x><y This_is_copying_item=yes Item_for_copying=../" + prev + "></y></s" + QByteArray::number(i) + ">";
    }
    text += "</a>";
    ASSERT_TRUE(LoadTemplate(text));
    EXPECT_FALSE(TemplateDocument().GetFirstChild());
    EXPECT_TRUE(SomeBoxContains(Texts.Text(671)));
    // Copying has to stop before the counter passes the limit, not after the whole tree has been
    // built.
    EXPECT_LE(TemplateDocument().copiedNodes, ScriptMaxCopiedNodes);
}

TEST_F(TemplateTest, ParameterIdsAndGroups)
{
    // 0xFFFFFFF0 is the last ID before the counter wraps to 0. The values above it are not handed
    // out, which keeps 0xFFFFFFFE and 0xFFFFFFFF free for their special uses below.
    ResetScriptParameterIdCounter(0xFFFFFFF0u);
    EXPECT_EQ(NewScriptParameterId(), 0xFFFFFFF0u);
    EXPECT_EQ(NewScriptParameterId(), 0u);
    EXPECT_EQ(NewScriptParameterId(), 1u);

    ASSERT_TRUE(LoadTemplate("<n><t1 This_is_tunes=yes></t1><x></x><t2 This_is_tunes=yes>"
                             "<t3 This_is_tunes=yes></t3></t2></n>"));
    CScriptTmplItem* n = TemplateNode("n/");
    CScriptTmplItem* t1 = TemplateNode("n/t1/");
    CScriptTmplItem* t2 = TemplateNode("n/t2/");
    CScriptTmplItem* t3 = TemplateNode("n/t2/t3/");
    const uint32_t id2 = t2->Parameter()->ID;
    EXPECT_EQ(t3->Parameter()->GroupID, int32_t(id2));
    // The search covers the node itself and goes upwards: t3 finds its parent t2, while n does not
    // find its child and t1 not its sibling.
    EXPECT_EQ(t2->FindByParamID(id2, true), t2);
    EXPECT_EQ(t3->FindByParamID(id2, true), t2);
    EXPECT_EQ(n->FindByParamID(id2, true), nullptr);
    EXPECT_EQ(t1->FindByParamID(id2, false), nullptr);
    EXPECT_EQ(t3->GetParameter(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(t3->GetParameter(0xFFFFFFFEu), t3->Parameter());
    EXPECT_EQ(t3->Parameter()->Parent(), t2->Parameter());
    EXPECT_EQ(n->FirstInGroup(0xFFFFFFFFu), t1->Parameter());
    // n remembers where the walk stands. It skips x, which has no parameter, and ends after t2,
    // because t3 belongs to the group of t2.
    EXPECT_EQ(n->NextInGroup(), t2->Parameter());
    EXPECT_EQ(n->NextInGroup(), nullptr);
    EXPECT_EQ(t3->FirstInGroup(0xFFFFFFFEu), t3->Parameter());
    responder.boxes.clear();
    // This value lies just above the highest ID the counter gives, so the lookup also reports an
    // error box naming the method.
    EXPECT_EQ(n->FindByParamID(0xFFFFFFF1u, true), nullptr);
    EXPECT_TRUE(SomeBoxContains("CScriptTmplItem::FindByParamID"));

    // Turning the tune off frees the parameter; on again gives a new ID.
    t2->SetAttribute("This_is_tunes", "no");
    t2->ReadTunes();
    EXPECT_FALSE(t2->HasParameter());
    t2->SetAttribute("This_is_tunes", "yes");
    t2->ReadTunes();
    ASSERT_TRUE(t2->HasParameter());
    EXPECT_NE(t2->Parameter()->ID, id2);
}

TEST_F(TemplateTest, BasePathsAndFullNames)
{
    // The blank after a trailing slash keeps the reader from taking "/>" as the end of an empty
    // tag.
    ASSERT_TRUE(LoadTemplate("<R This_is_root_item=yes><n><a This_is_tunes=yes Use_base_path=a/ >"
                             "<b This_is_tunes=yes></b><c This_is_tunes=yes Use_base_path=-></c>"
                             "<d This_is_tunes=yes Use_base_path=+b/ ></d><e This_is_tunes=yes Use_base_path=c/ ></e>"
                             "</a></n></R>"));
    ASSERT_TRUE(TemplateNode("R/n/a/e/"));
    // b inherits the base path of a, "-" clears it, a leading "+" appends to it, and a plain value
    // replaces it.
    EXPECT_EQ(TemplateNode("R/n/a/b/")->GetBasePath(), "a/");
    EXPECT_EQ(TemplateNode("R/n/a/c/")->GetBasePath(), "");
    EXPECT_EQ(TemplateNode("R/n/a/d/")->GetBasePath(), "a/b/");
    EXPECT_EQ(TemplateNode("R/n/a/e/")->GetBasePath(), "c/");
    EXPECT_EQ(TemplateNode("R/n/a/")->GetFullName(2), "R:/n/a");
    EXPECT_EQ(TemplateNode("R/n/")->GetFullName(1), "/n");
    EXPECT_EQ(TemplateNode("R/")->GetFullName(0), "R");
    EXPECT_EQ(TemplateNode("R/")->GetFullName(1), "");
    EXPECT_EQ(TemplateDocument().GetFullName(2), "$T:");
    QByteArray value;
    // An attribute is addressed by the node's full name in form 2, a slash and the attribute name.
    EXPECT_TRUE(TemplateDocument().GetAttribute("R:/n/a/Use_base_path", value));
    EXPECT_EQ(value, "a/");
}
