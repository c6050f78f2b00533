// The template node editor: rows per kind, dependent rows, numbered rows,
// saving; then the same on the editor's attribute panel.

#include "EditorTestSupport.h"

#include "scripts/ScriptTmplTunes.h"

#include <QComboBox>
#include <QTableWidget>

using namespace kestrin;
using namespace kestrin::test;

namespace {

const QByteArray Template = "<root This_is_root_item=yes Menu_caption=R>\n"
                            "<item Show_in_tree=yes Maximal_copy_count=5>\n"
                            "<val This_is_tunes=yes Attribute_type=float Attribute_style=edit Attribute_name=v "
                            "MaxNoOfSimbols=10>\n"
                            "<sub This_is_tunes=yes Attribute_type=int></sub>\n"
                            "</val>\n"
                            "</item>\n"
                            "</root>\n";

QList<QByteArray> Names(const CTmplTunesRows& t)
{
    QList<QByteArray> out;
    for (const TUNES_ROW& r : t.rows)
        out << r.name;
    return out;
}

int RowOf(const CTmplTunesRows& t, const QByteArray& name)
{
    for (int i = 0; i < t.rows.size(); ++i)
        if (t.rows[i].name == name)
            return i;
    return -1;
}

QByteArray Value(const CTmplTunesRows& t, const QByteArray& name)
{
    const int i = RowOf(t, name);
    return i < 0 ? QByteArray("<none>") : t.rows[i].value;
}

} // namespace

class TemplateEditorTest : public ScriptTest {
public:
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_TRUE(LoadTemplate(Template));
        host.editTemplate = true;
    }
};

TEST_F(TemplateEditorTest, KindOfANodeAndItsRows)
{
    CScriptTmplItem* root = TemplateNode("root/");
    CScriptTmplItem* item = TemplateNode("root/item/");
    CScriptTmplItem* val = TemplateNode("root/item/val/");
    CScriptTmplItem* sub = TemplateNode("root/item/val/sub/");
    ASSERT_TRUE(root && item && val && sub);
    EXPECT_EQ(CTmplTunesRows::KindIndex(root), TK_ROOT);
    EXPECT_EQ(CTmplTunesRows::KindIndex(item), TK_NODE);
    EXPECT_EQ(CTmplTunesRows::KindIndex(val), TK_TUNES);

    struct Case {
        CScriptTmplItem* node;
        int kind;
        QList<QByteArray> names;
    } cases[] = {
        {item, TK_ATTRIBUTE, {"Required", "Default", "Definer"}},
        {item, TK_CONV_ITEM, {"Source_item", "Destination_item", "Extra_indexes", "Recursion_count"}},
        {item, TK_CONVERTOR, {"Menu_caption", "Destination_root", "Question_before", "Show_in_tree"}},
        {root, TK_ROOT, {"Menu_caption", "Importante_tags", "", "Text_color", "Font_size", "Bold_font", "Italic_font",
                         "Underline_font", "Icon_file", "Icon_selected_file", "Icon_active_file"}},
        // A float tunes node: the float rows right after the type, the edit's after the style.
        {val, TK_TUNES, {"Use_base_path", "Attribute_name", "Attribute_type", "MaxNoOfSimbols", "CiphersPastDot",
                         "AutoTrim", "AutoRange", "Attribute_minimum", "Attribute_maximum", "Attribute_size",
                         "Attribute_read_only", "Attribute_style", "Special_object", "Display_format", "Control_top",
                         "Control_left", "Control_height", "Control_width", "Text_color", "Font_size", "Bold_font",
                         "Italic_font", "Underline_font", "Use_default_value", "Show_control_on", "Control_visible"}},
        // Under a tunes node: no Show_control_on; an empty style is a group box.
        {sub, TK_TUNES, {"Use_base_path", "Attribute_name", "Attribute_type", "Attribute_minimum", "Attribute_maximum",
                         "Attribute_size", "Attribute_read_only", "Attribute_style", "Group_type", "Control_top",
                         "Control_left", "Control_height", "Control_width", "Text_color", "Font_size", "Bold_font",
                         "Italic_font", "Underline_font", "Use_default_value", "Control_visible"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CTmplTunesRows t(c.node);
        t.FillTunesGrid(c.kind);
        EXPECT_EQ(Names(t), c.names);
    }
    // Values: the node's own, else the proposed ones.
    CTmplTunesRows t(val);
    t.FillTunesGrid(TK_TUNES);
    EXPECT_EQ(Value(t, "MaxNoOfSimbols"), "10");
    EXPECT_EQ(Value(t, "CiphersPastDot"), "255");
    EXPECT_EQ(Value(t, "Control_width"), "121");
    CTmplTunesRows r(root);
    r.FillTunesGrid(TK_ROOT);
    EXPECT_TRUE(r.rows[2].IsLabel());
    EXPECT_EQ(r.rows[2].value, "Free items view parameters:");
    EXPECT_EQ(Value(r, "Menu_caption"), "R");
}

TEST_F(TemplateEditorTest, DependentRowsFollowTheirRow)
{
    // A tag node switched to simple text loses its copy counts and gains Required and Default.
    CTmplTunesRows t(TemplateNode("root/item/"));
    t.FillTunesGrid(TK_NODE);
    EXPECT_EQ(Value(t, "Maximal_copy_count"), "5");
    EXPECT_EQ(Value(t, "Minimal_copy_count"), "0");
    EXPECT_EQ(Value(t, "Menu_caption"), "");
    ASSERT_TRUE(t.ChooseValue(RowOf(t, "Simple_text"), "yes"));
    EXPECT_EQ(RowOf(t, "Maximal_copy_count"), -1);
    EXPECT_EQ(RowOf(t, "Minimal_copy_count"), -1);
    EXPECT_EQ(Names(t).mid(Names(t).size() - 2), (QList<QByteArray>{"Required", "Default"}));
    // The select rows: other than "none" three rows take Menu_caption's place.
    ASSERT_TRUE(t.ChooseValue(RowOf(t, "Add_operation_for_select"), "after"));
    EXPECT_EQ(RowOf(t, "Menu_caption"), -1);
    EXPECT_GE(RowOf(t, "Dont_show_inactive_items"), 0);
    EXPECT_GE(RowOf(t, "Always_show_add_menu"), 0);
    // Choosing the word a row has changes nothing.
    EXPECT_FALSE(t.ChooseValue(RowOf(t, "Simple_text"), "yes"));

    // Float to int: the six float rows give way to the two limits, right after the type.
    CTmplTunesRows v(TemplateNode("root/item/val/"));
    v.FillTunesGrid(TK_TUNES);
    const int type = RowOf(v, "Attribute_type");
    const int before = int(v.rows.size());
    ASSERT_TRUE(v.ChooseValue(type, "int"));
    EXPECT_EQ(int(v.rows.size()), before - 4);
    EXPECT_EQ(v.rows[type + 1].name, "Attribute_minimum");
    EXPECT_EQ(v.rows[type + 2].name, "Attribute_maximum");
    EXPECT_EQ(v.rows[type + 3].name, "Attribute_size");
    EXPECT_EQ(RowOf(v, "AutoTrim"), -1);
    // The style: a radio button brings its function, value and the children's rows.
    ASSERT_TRUE(v.ChooseValue(RowOf(v, "Attribute_style"), "radio_button"));
    const int style = RowOf(v, "Attribute_style");
    EXPECT_EQ(RowOf(v, "Special_object"), -1);
    EXPECT_EQ(v.rows[style + 1].name, "Radio_function");
    EXPECT_EQ(v.rows[style + 1].value, "equal");
    EXPECT_EQ(v.rows[style + 3].name, "Disable_children_if");
    EXPECT_EQ(v.rows[style + 7].name, "Save_operations_if_unchecked");
}

TEST_F(TemplateEditorTest, NumberedRowsOfACopyingNode)
{
    CScriptTmplItem* node = TemplateNode("root/item/");
    node->ClearAttributes();
    for (auto [name, value] : {std::pair{"This_is_copying_item", "yes"}, std::pair{"Item_for_copying", "root/item"},
                               std::pair{"Delete_tag_0", "a"}, std::pair{"Delete_tag_1", "b"}})
        node->SetAttribute(name, value);
    node->ReadTunes();
    ASSERT_EQ(CTmplTunesRows::KindIndex(node), TK_COPYING);
    CTmplTunesRows t(node);
    t.FillTunesGrid(TK_COPYING);
    EXPECT_EQ(Names(t), (QList<QByteArray>{"Item_for_copying", "Delete_tag", "Delete_tag", "Delete_tag", "Add_tag",
                                          "Set_value"}));
    EXPECT_EQ(t.rows[1].value, "a");
    EXPECT_EQ(t.rows[2].value, "b");
    EXPECT_EQ(t.rows[3].value, "");
    // Shown as they are, nothing would change.
    EXPECT_FALSE(t.ChangedAttributes());
    // "Add" puts an empty row after the first; the numbers skip it, so "b"
    // stays Delete_tag_1 and is not cut off behind a gap.
    ASSERT_TRUE(t.ChooseValue(1, "Add"));
    EXPECT_EQ(t.rows[2].name, "Delete_tag");
    EXPECT_EQ(t.rows[2].value, "");
    EXPECT_FALSE(t.ChangedAttributes());
    t.rows[4].value = "c";
    EXPECT_TRUE(t.ChangedAttributes());
    ASSERT_TRUE(t.SaveAttributes());
    QByteArray value;
    EXPECT_TRUE(node->GetAttribute("Delete_tag_0", value) && value == "a");
    EXPECT_TRUE(node->GetAttribute("Delete_tag_1", value) && value == "b");
    EXPECT_TRUE(node->GetAttribute("Delete_tag_2", value) && value == "c");
    EXPECT_FALSE(node->GetAttribute("Delete_tag_3", value));
    EXPECT_FALSE(node->GetAttribute("Add_tag_0", value));
    EXPECT_TRUE(node->GetAttribute("This_is_copying_item", value) && value == "yes");
    EXPECT_FALSE(t.ChangedAttributes());
    // "Delete" removes the row.
    ASSERT_TRUE(t.ChooseValue(1, "Delete"));
    EXPECT_EQ(t.rows[1].value, "");
    EXPECT_TRUE(t.ChangedAttributes());
}

TEST_F(TemplateEditorTest, SavingWritesTheRowsAndTheKindMarker)
{
    CScriptTmplItem* item = TemplateNode("root/item/");
    CTmplTunesRows t(item);
    t.FillTunesGrid(TK_NODE);
    // The node lacks most rows: saving would change it.
    EXPECT_TRUE(t.ChangedAttributes());
    ASSERT_TRUE(t.SaveAttributes());
    EXPECT_TRUE(item->IsModified());
    QByteArray value;
    EXPECT_TRUE(item->GetAttribute("This_is_tag", value) && value == "yes");
    EXPECT_TRUE(item->GetAttribute("Caption_template", value) && value == "%__name%");
    EXPECT_FALSE(t.ChangedAttributes());
    // Now unchanged: a new view of it changes nothing either.
    CTmplTunesRows again(item);
    again.FillTunesGrid(CTmplTunesRows::KindIndex(item));
    EXPECT_FALSE(again.ChangedAttributes());
    // A kind change alone is a change; saving makes it an attribute node.
    again.FillTunesGrid(TK_ATTRIBUTE);
    EXPECT_TRUE(again.ChangedAttributes());
    ASSERT_TRUE(again.SaveAttributes());
    EXPECT_EQ(item->AttributeCount(), 4);
    EXPECT_TRUE(item->isAttribute);
}

// The editor window in template-editing mode.
TEST_F(EditorTest, TemplateNodeEditorOnThePanel)
{
    host.editTemplate = true;
    Make();
    form->AutoinformerPageShow();
    QTreeWidgetItem* event = nullptr;
    for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
        if (TScriptsEditorForm::DocumentNode(*it)->GetName() == "event") {
            event = *it;
            break;
        }
    ASSERT_TRUE(event);
    ASSERT_TRUE(form->SelectEventNode(event));
    CScriptAttributePanels& panels = form->Panels();
    QComboBox* combo = panels.KindCombo();
    QTableWidget* grid = panels.Grid();
    ASSERT_TRUE(combo && grid);
    EXPECT_EQ(combo->count(), TK_COUNT);
    EXPECT_EQ(combo->currentIndex(), TK_NODE);
    EXPECT_EQ(grid->item(0, 0)->text(), "Show_in_tree");
    EXPECT_EQ(grid->item(0, 1)->text(), "yes");
    // Shown, nothing is changed, though the node lacks rows it could have.
    EXPECT_FALSE(form->AttributesChanged());
    // Only free-text values take typing.
    const auto row = [&](const QString& name) {
        for (int i = 0; i < grid->rowCount(); ++i)
            if (grid->item(i, 0)->text() == name)
                return i;
        return -1;
    };
    EXPECT_FALSE(grid->item(row("Show_in_tree"), 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(grid->item(row("Caption_template"), 1)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid->item(row("Caption_template"), 0)->flags() & Qt::ItemIsEditable);

    // A click on a list row pops its words; the choice rebuilds the dependent rows.
    QStringList offered;
    panels.popupRunner = [&](QMenu& menu) {
        offered.clear();
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                offered << a->text();
        for (QAction* a : menu.actions())
            if (a->text() == "yes")
                a->trigger();
    };
    panels.OnTunesCellClick(row("Simple_text"), 1);
    EXPECT_EQ(offered, (QStringList{"no", "yes", "never"}));
    EXPECT_EQ(row("Maximal_copy_count"), -1);
    EXPECT_GE(row("Default"), 0);
    EXPECT_TRUE(form->AttributesChanged());
    // The colour row's "Select directly" asks the colour dialog.
    dialogs.colors.push_back(0x0000FF);
    panels.popupRunner = [](QMenu& menu) { menu.actions().first()->trigger(); };
    panels.OnTunesCellClick(row("Text_color"), 1);
    EXPECT_EQ(grid->item(row("Text_color"), 1)->text(), "clRed");
    // A blank typed into a value is refused by the check.
    grid->item(row("Caption_template"), 1)->setText("a b");
    EXPECT_FALSE(form->CheckNodeAttributes(true));
    grid->item(row("Caption_template"), 1)->setText("%__name%");
    ASSERT_TRUE(form->SaveNodeAttributes());
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(event);
    QByteArray value;
    EXPECT_TRUE(node->GetAttribute("Simple_text", value) && value == "yes");
    EXPECT_TRUE(node->GetAttribute("Text_color", value) && value == "clRed");
    EXPECT_TRUE(node->GetAttribute("This_is_tag", value));
    EXPECT_FALSE(form->AttributesChanged());
    // Another kind on the combo rebuilds the rows at once and writes nothing yet.
    combo->setCurrentIndex(TK_ATTRIBUTE);
    emit combo->activated(TK_ATTRIBUTE);
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_TRUE(form->AttributesChanged());
    EXPECT_FALSE(node->GetAttribute("This_is_attribute", value));
}
