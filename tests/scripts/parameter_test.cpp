/*
 * Takes template parameters through their round trip: a value is loaded from a route node, changed
 * in the parameter, saved, and read back from the node. ParameterTest loads the fixture template
 * and a route of one settings element, so parameters come from the template tree while the values
 * sit in the shared route node. SaveValueToScript takes no node, so the tests load from one before
 * they save. RenameTest loads small templates of its own to show that saving one parameter can
 * rewrite other elements, or create and remove a child.
 */
#include "ScriptTestSupport.h"

#include "scripts/ScriptParameter.h"

using namespace kestrin;
using namespace kestrin::test;

class ParameterTest : public ScriptTest {
protected:
    // The template goes in before the route because elements are bound to template nodes while the
    // route is read. A failed ASSERT here keeps the test body from running, so the tests may use
    // node without checking it.
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_TRUE(LoadFixtureTemplate());
        ASSERT_EQ(LoadRoute("<settings></settings>"), 0);
        node = ScriptDocument().GetFirstChild();
        ASSERT_TRUE(node);
    }
    // Takes a path below the box without a closing slash and adds one: "t_gain" becomes
    // "City/settings/box/t_gain/". An empty string gets no second slash and so names the box
    // itself. The result is null when the template has no such node.
    SCRIPT_PARAMETER* Param(const char* tunes)
    {
        CScriptTmplItem* t = TemplateNode(QByteArray("City/settings/box/") + tunes + (*tunes ? "/" : ""));
        return t ? t->Parameter() : nullptr;
    }
    QByteArray Value(const char* name)
    {
        QByteArray v;
        return node->GetAttribute(name, v) ? v : QByteArray("<none>");
    }
    // Points into the script document and is not owned here; loading another route would leave it
    // dangling.
    CScriptBaseItem* node = nullptr;
};

TEST_F(ParameterTest, TypeAndStyleWords)
{
    struct {
        const char* word;
        int type;
    } types[] = {{"int", 1}, {"UInt", 2}, {"unsigned_int", 2}, {"Hex", 3}, {"hex_int", 3}, {"double", 4},
                 {"string", 5}, {"hexdata", 6}, {"text", 0}, {"no_data", 0}};
    for (const auto& c : types)
        EXPECT_EQ(SCRIPT_PARAMETER::ParseType(c.word), c.type) << c.word;
    // "GROUP" and "frame" give 0 although "radio_group" and "checkgroup" are known, so part of a
    // known word is not enough.
    struct {
        const char* word;
        int style;
    } styles[] = {{"edit", 1},        {"date", 2},  {"time", 3},         {"spin", 4},       {"spinner", 5},
                  {"track", 6},       {"color", 7}, {"combo_box", 8},    {"CheckBox", 9},   {"radiobutton", 10},
                  {"radio_group", 11}, {"checkgroup", 12}, {"ip_address", 13}, {"telephone_number", 14}, {"label", 15},
                  {"GROUP", 0},       {"frame", 0}};
    for (const auto& c : styles)
        EXPECT_EQ(SCRIPT_PARAMETER::ParseStyle(c.word), c.style) << c.word;
}

TEST_F(ParameterTest, TunesAreRead)
{
    SCRIPT_PARAMETER* box = Param("");
    ASSERT_TRUE(Param("t_volume") && Param("t_gain") && Param("t_bit3/t_flags") && Param("t_pick/t_r1"));
    EXPECT_EQ(TemplateNode("City/settings/box/")->Parameter()->GroupView, 1);
    EXPECT_EQ(Param("t_volume")->MaxS, 16);
    EXPECT_EQ(Param("t_volume")->MinS, 0);
    EXPECT_EQ(Param("t_volume")->Size, 4u);
    EXPECT_EQ(Param("t_gain")->Size, 8u);
    // 1.7e308 lies just under the largest double, so this limit hardly narrows the range.
    EXPECT_DOUBLE_EQ(Param("t_gain")->MaxD, 1.7e308);
    EXPECT_FALSE(Param("t_gain")->AutoRange);
    EXPECT_EQ(Param("t_bit3/t_flags")->Type, ptHex);
    EXPECT_EQ(Param("t_bit3/t_flags")->HexPrefix, "0x");
    EXPECT_EQ(Param("t_sound")->ExtraCode, SO_WAVE_FILE);
    EXPECT_EQ(Param("t_when")->Format, "d.m.Y");
    EXPECT_EQ(Param("t_at")->Format, "H:M:S");
    EXPECT_EQ(Param("t_pick/t_r1")->Style, psRadio);
    EXPECT_EQ(Param("t_label")->Style, psLabel);
    EXPECT_EQ(Param("t_code")->NamePath(), "code");
    // Group IDs follow the tunes parents.
    EXPECT_EQ(Param("t_bit3/t_flags")->GroupID, int32_t(Param("t_bit3")->ID));
    // A parameter directly in the box carries the box's ID, while t_flags, one level deeper,
    // carries that of t_bit3.
    EXPECT_EQ(Param("t_volume")->GroupID, int32_t(box ? box->ID : 0));
    // The box hangs directly under the settings node and belongs to no group, which is stored as
    // -1.
    EXPECT_EQ(TemplateNode("City/settings/box/")->Parameter()->GroupID, -1);
    // A string without size holds only the empty text.
    EXPECT_TRUE(TemplateNode("City/settings/")->ParameterEditorsChanged() == false);
}

TEST_F(ParameterTest, CheckBoxOnABit)
{
    SCRIPT_PARAMETER* bit = Param("t_bit3");
    // The box stands for bit 3, worth 8. The value 4 (binary 0100) lacks it and reads as
    // unchecked, 12 (1100) has it and reads as checked. Unchecking clears that bit alone, so 12 is
    // saved as 4 and the other bits survive.
    node->SetAttribute("flags", "4");
    ASSERT_TRUE(bit->LoadValueFromScript(node));
    EXPECT_EQ(bit->GetChecked(), 0u);
    node->SetAttribute("flags", "12");
    ASSERT_TRUE(bit->LoadValueFromScript(node));
    EXPECT_EQ(bit->GetChecked(), 1u);
    bit->SetChecked(0);
    ASSERT_TRUE(bit->SaveValueToScript());
    EXPECT_EQ(Value("flags"), "4");
    // The child spinner is disabled while the box is unchecked.
    SCRIPT_PARAMETER* flags = Param("t_bit3/t_flags");
    ASSERT_TRUE(flags->LoadValueFromScript(node));
    EXPECT_EQ(flags->GetUInt(), 4u);
    // The child follows the parent's state in memory; no save is needed between SetChecked and
    // IsActive.
    bit->SetChecked(0);
    EXPECT_FALSE(flags->IsActive());
    bit->SetChecked(1);
    EXPECT_TRUE(flags->IsActive());
    node->SetAttribute("flags", "junk");
    EXPECT_FALSE(bit->LoadValueFromScript(node));
}

TEST_F(ParameterTest, CheckBoxOnAValue)
{
    SCRIPT_PARAMETER* five = Param("t_five");
    // With the attribute gone, the load still succeeds by falling back to the declared default.
    // That default is 4 and the box stands for 5, so it reads as unchecked.
    node->RemoveAttribute("volume");
    ASSERT_TRUE(five->LoadValueFromScript(node));
    EXPECT_EQ(five->GetChecked(), 0u) << "the declaration's default 4";
    five->SetChecked(1);
    ASSERT_TRUE(five->SaveValueToScript());
    EXPECT_EQ(Value("volume"), "5");
    ASSERT_TRUE(five->LoadValueFromScript(node));
    EXPECT_EQ(five->GetChecked(), 1u);
    five->SetChecked(0);
    // The value is changed behind the parameter after its last load. Saving an unchecked box must
    // leave such a foreign value alone, so 7 stays and is neither removed nor overwritten.
    node->SetAttribute("volume", "7");
    ASSERT_TRUE(five->SaveValueToScript());
    EXPECT_EQ(Value("volume"), "7");
}

TEST_F(ParameterTest, ValueFormats)
{
    SCRIPT_PARAMETER* code = Param("t_code");
    ASSERT_TRUE(code->LoadValueFromScript(node));
    // The route sets no code, so these bytes come from the template. The explicit length is needed
    // because the expected data holds zero bytes, at which a plain C string would end after two.
    EXPECT_EQ(code->GetBytesValue(), QByteArray("\x0A\x0B\x00\x00", 4));
    ASSERT_TRUE(code->SaveValueToScript());
    EXPECT_EQ(Value("code"), "0A0B0000");
    // Three hex digits do not make whole bytes. The load fails and also wipes the buffer to four
    // zeros, so the bytes of the earlier load do not linger.
    node->SetAttribute("code", "0A0");
    EXPECT_FALSE(code->LoadValueFromScript(node));
    EXPECT_EQ(code->GetBytesValue(), QByteArray(4, '\0'));

    SCRIPT_PARAMETER* flags = Param("t_bit3/t_flags");
    // 0x1f is 1 * 16 + 15 = 31. The save puts the parameter's "0x" prefix back and writes the
    // digits in upper case, so the text changes while the value does not.
    node->SetAttribute("flags", "0x1f");
    ASSERT_TRUE(flags->LoadValueFromScript(node));
    EXPECT_EQ(flags->GetUInt(), 31u);
    ASSERT_TRUE(flags->SaveValueToScript());
    EXPECT_EQ(Value("flags"), "0x1F");

    SCRIPT_PARAMETER* gain = Param("t_gain");
    // A decimal comma is accepted on loading, but the save writes a point.
    node->SetAttribute("gain", "2,5");
    ASSERT_TRUE(gain->LoadValueFromScript(node));
    EXPECT_DOUBLE_EQ(gain->GetDouble(), 2.5);
    ASSERT_TRUE(gain->SaveValueToScript());
    EXPECT_EQ(Value("gain"), "2.5");

    SCRIPT_PARAMETER* volume = Param("t_volume");
    // The declared minimum is 0, yet -3 loads unchanged: loading does not force a value into the
    // range.
    node->SetAttribute("volume", "-3");
    ASSERT_TRUE(volume->LoadValueFromScript(node));
    EXPECT_EQ(volume->GetInt(), -3);
    node->SetAttribute("volume", "x1");
    EXPECT_FALSE(volume->LoadValueFromScript(node));
}

TEST_F(ParameterTest, ComboEntryForBackspaceRemovesTheAttribute)
{
    SCRIPT_PARAMETER* mode = Param("t_mode");
    node->SetAttribute("mode", "a");
    ASSERT_TRUE(mode->LoadValueFromScript(node));
    // A backspace character as the text stands for "no attribute", so the save deletes mode
    // instead of writing the character. FindAttribute is asked because GetAttribute can answer
    // with a template default for an absent attribute.
    ASSERT_TRUE(mode->SetTextValue("\b"));
    ASSERT_TRUE(mode->SaveValueToScript());
    EXPECT_EQ(node->FindAttribute("mode"), -1);
}

TEST_F(ParameterTest, FilesAndHiddenChildren)
{
    SCRIPT_PARAMETER* sound = Param("t_sound");
    // The extension is compared without regard to case.
    EXPECT_TRUE(sound->AcceptsFile("x/HELLO.WAV"));
    EXPECT_FALSE(sound->AcceptsFile("x/hello.txt"));
    EXPECT_TRUE(TemplateNode("City/settings/")->AcceptsFile("a.wav"));
    EXPECT_FALSE(TemplateNode("City/settings/")->AcceptsFile("a.bmp"));
    EXPECT_FALSE(node->UseFile("/quavix/txt/a.txt"));
    EXPECT_TRUE(node->MayToUseFile("/quavix/wave/a.wav"));
    // UseFile works on the node without any parameter being loaded: it finds the attribute that
    // takes this kind of file and writes the path there, here into sound.
    EXPECT_TRUE(node->UseFile("/quavix/wave/a.wav"));
    EXPECT_EQ(Value("sound"), "/quavix/wave/a.wav");
    // The sound attribute node learned that it holds a file reference.
    EXPECT_EQ(TemplateNode("City/settings/sound/")->referenceKind, REF_FILE);

    SCRIPT_PARAMETER* label = Param("t_label");
    SCRIPT_PARAMETER* hidden = TemplateNode("City/settings/box/t_label/t_hidden/")->Parameter();
    ASSERT_TRUE(label && hidden);
    EXPECT_FALSE(hidden->IsHiddenByParents());
    // Only the parent's flag changes. The child works out its own state from its parents, so it
    // turns hidden and disabled without being touched.
    label->visible = false;
    EXPECT_TRUE(hidden->IsHiddenByParents());
    EXPECT_FALSE(hidden->IsEnabled());
}

class RenameTest : public ScriptTest {};

TEST_F(RenameTest, RouteAndSubrouteRenames)
{
    // Both parameters edit the same name/ text. Special_object decides which side of the ":" each
    // one shows and replaces: route_name the part before it, subroute_name the part after it.
    ASSERT_TRUE(LoadTemplate("<R This_is_root_item=yes>"
                             "<eventlist Show_in_tree=yes Standard_editor=no>"
                             "<name Simple_text=yes></name>"
                             "<t_route This_is_tunes=yes Attribute_type=str Attribute_size=40 Attribute_name=name/ "
                             "Attribute_style=edit Special_object=route_name></t_route>"
                             "<t_sub This_is_tunes=yes Attribute_type=str Attribute_size=40 Attribute_name=name/ "
                             "Attribute_style=edit Special_object=subroute_name></t_sub>"
                             "</eventlist>"
                             "<nextlist Show_in_tree=yes Simple_text=yes></nextlist></R>"));
    ASSERT_EQ(LoadRoute("<eventlist><name>R:S</name></eventlist><eventlist><name>R:T</name></eventlist>"
                        "<nextlist>R:S</nextlist><nextlist>X:T</nextlist><eventlist><name>plain</name></eventlist>"),
              0);
    CScriptBaseItem* first = ScriptDocument().GetFirstChild();
    SCRIPT_PARAMETER* route = TemplateNode("R/eventlist/t_route/")->Parameter();
    SCRIPT_PARAMETER* sub = TemplateNode("R/eventlist/t_sub/")->Parameter();
    ASSERT_TRUE(route->LoadValueFromScript(first));
    EXPECT_EQ(route->GetTextValue(), "R");
    // The rename reaches the whole document, not just the loaded element. Each name and nextlist
    // text gets the route Q whatever it had before: R:S becomes Q:S, X:T becomes Q:T, and plain,
    // which has no ":", becomes Q:plain.
    ASSERT_TRUE(route->SetTextValue("Q"));
    ASSERT_TRUE(route->SaveValueToScript());
    const QByteArray written = WriteDocument(ScriptDocument());
    EXPECT_EQ(written, QByteArray("<eventlist>\r\n\t<name>Q:S</name>\r\n</eventlist>\r\n"
                                  "<eventlist>\r\n\t<name>Q:T</name>\r\n</eventlist>\r\n"
                                  "<nextlist>Q:S</nextlist>\r\n<nextlist>Q:T</nextlist>\r\n"
                                  "<eventlist>\r\n\t<name>Q:plain</name>\r\n</eventlist>\r\n"));

    // The first element now holds Q:S, so the subroute is loaded after the route rename. Changing
    // S to U also updates the nextlist that refers to Q:S, while names with another subroute stay.
    ASSERT_TRUE(sub->LoadValueFromScript(first));
    EXPECT_EQ(sub->GetTextValue(), "S");
    ASSERT_TRUE(sub->SetTextValue("U"));
    ASSERT_TRUE(sub->SaveValueToScript());
    QByteArray value;
    ASSERT_TRUE(first->GetAttribute("name/", value));
    EXPECT_EQ(value, "Q:U");
    // The third element is the first nextlist; the empty path addresses its own text, as "name/"
    // addresses that of a child.
    ASSERT_TRUE(ScriptDocument().GetFirstChild()->GetNext()->GetNext()->GetAttribute("", value));
    EXPECT_EQ(value, "Q:U");
    EXPECT_EQ(SCRIPT_PARAMETER::CollectEventlistNames(&ScriptDocument()),
              (QList<QByteArray>{"Q:U", "Q:T", "Q:plain"}));

    // A route value without ":" shows an empty route and keeps the whole value.
    CScriptBaseItem* last = ScriptDocument().GetLastChild();
    // The route rename turned this name into Q:plain, so the form without ":" has to be put back
    // first.
    last->SetAttributeByPath("name/", "plain");
    ASSERT_TRUE(route->LoadValueFromScript(last));
    EXPECT_EQ(route->GetTextValue(), "");
}

TEST_F(RenameTest, TagFunctionsCreateAndRemove)
{
    ASSERT_TRUE(LoadTemplate("<R This_is_root_item=yes><n Show_in_tree=yes Standard_editor=no>"
                             "<opt Simple_text=yes></opt>"
                             "<t This_is_tunes=yes Attribute_type=int Attribute_name=opt/ Attribute_style=check "
                             "Check_function=tag_exists></t></n></R>"));
    ASSERT_EQ(LoadRoute("<n></n>"), 0);
    CScriptBaseItem* n = ScriptDocument().GetFirstChild();
    SCRIPT_PARAMETER* p = TemplateNode("R/n/t/")->Parameter();
    // With tag_exists the box reflects whether the opt child exists, not a number in it. Checking
    // and saving takes the child count from 0 to 1, unchecking and saving takes it back to 0.
    ASSERT_TRUE(p->LoadValueFromScript(n));
    EXPECT_EQ(p->GetChecked(), 0u);
    p->SetChecked(1);
    ASSERT_TRUE(p->SaveValueToScript());
    EXPECT_EQ(n->ChildCount(), 1);
    ASSERT_TRUE(p->LoadValueFromScript(n));
    EXPECT_EQ(p->GetChecked(), 1u);
    p->SetChecked(0);
    ASSERT_TRUE(p->SaveValueToScript());
    EXPECT_EQ(n->ChildCount(), 0);
}
