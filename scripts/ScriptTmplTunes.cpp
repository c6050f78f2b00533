/*
 * Builds an editable list of rows from a template node's attributes and writes the list back to
 * the node. FillTunesGrid starts the list for a chosen kind, and AddTunesRow puts in the node's
 * stored value where there is one, else a proposed value. ChooseValue changes a row and rebuilds
 * the rows that depend on it, which are recognised by a flag bit in their kind. The node stays
 * untouched until SaveAttributes, which like ChangedAttributes takes its names from
 * AttributeNames, one entry per row, so the two agree on what would be written.
 */
#include "scripts/ScriptTmplTunes.h"

#include "scripts/ScriptParameter.h"
#include "scripts/ScriptTmplItem.h"

#include <map>

namespace kestrin {

namespace {

// Indexed by the TK_ constants, as is Markers: a kind added to the enum needs its entry at the
// same place in both arrays.
const char* const KindNameTexts[TK_COUNT] = {"Node", "Attribute", "Edit tunes", "Copy of...", "Root item", "Convertor",
                                             "Conv_item"};
const char* const Markers[TK_COUNT] = {"This_is_tag", "This_is_attribute", "This_is_tunes", "This_is_copying_item",
                                       "This_is_root_item", "This_is_convertor", "This_is_convertor_item"};

QList<QByteArray> Words(std::initializer_list<const char*> words)
{
    QList<QByteArray> out;
    for (const char* w : words)
        out << QByteArray(w);
    return out;
}

// A null node or a missing attribute gives false and leaves value as it was. An attribute that
// exists with an empty value still gives true.
bool NodeAttribute(CScriptTmplItem* node, const QByteArray& name, QByteArray& value)
{
    const int i = node ? node->FindAttribute(name) : -1;
    if (i < 0)
        return false;
    value = node->Attribute(i).value;
    return true;
}

// The first row of that name counts. The found flag tells a missing row from one whose value is
// empty.
QByteArray RowValue(const QList<TUNES_ROW>& rows, const char* name, bool& found)
{
    for (const TUNES_ROW& r : rows)
        if (r.name == name) {
            found = true;
            return r.value;
        }
    found = false;
    return QByteArray();
}

} // namespace

QList<QByteArray> CTmplTunesRows::KindNames()
{
    QList<QByteArray> out;
    for (const char* n : KindNameTexts)
        out << QByteArray(n);
    return out;
}

// The first test that holds decides, so their order is the precedence: a node with both
// isAttribute and copying set is TK_ATTRIBUTE. A null node, or one that passes no test, is
// TK_NODE.
int CTmplTunesRows::KindIndex(CScriptTmplItem* node)
{
    if (!node)
        return TK_NODE;
    if (CScriptTmplItem::IsTunesNode(node))
        return TK_TUNES;
    if (node->isAttribute)
        return TK_ATTRIBUTE;
    if (node->copying)
        return TK_COPYING;
    if (node->rootItem)
        return TK_ROOT;
    if (node->convertor)
        return TK_CONVERTOR;
    if (node->conversionItem)
        return TK_CONV_ITEM;
    return TK_NODE;
}

QByteArray CTmplTunesRows::KindMarker(int kind)
{
    return kind >= 0 && kind < TK_COUNT ? QByteArray(Markers[kind]) : QByteArray();
}

QList<QByteArray> CTmplTunesRows::ValueList(uint32_t kind)
{
    // The mask drops the flags, so a dependent row gets the same list as a plain one: 5 | TR_STYLE
    // is 133, and 133 & 31 is 5. A row with TR_FREE alone masks to 0 and has no list.
    switch (kind & TR_LIST) {
    case 1: return Words({"no", "yes"});
    case 2: return Words({"no_data", "int", "uint", "hex_int", "float", "string", "data"});
    case 3:
        return Words({"group", "edit", "date", "time", "spin", "spinner", "track", "color", "combo_box", "check_box",
                      "radio_button", "radio_group", "check_group", "ip", "tel_no", "label"});
    case 4: return Words({"equal", "not_equal", "tag_exists", "tag_not_exists"});
    case 5: return Words({"never", "unchecked", "checked"});
    case 6: return Words({"no", "yes", "never"});
    case 7: return Words({"none", "wave_file", "text_file", "eventlist", "route_name", "subroute_name"});
    case 8: return Words({"bit_setted", "bit_not_setted", "value_equal", "value_not_equal", "tag_exists", "tag_not_exists"});
    case 9: return Words({"panel", "tree"});
    case 10: return Words({"none", "version"});
    case 11: return Words({"none", "before", "after"});
    case 12:
        return Words({"Select directly", "-", "clActiveBorder", "clActiveCaption", "clAppWorkSpace", "clBackground",
                      "clBtnFace", "clBtnHighlight", "clBtnShadow", "clBtnText", "clCaptionText",
                      "clGradientActiveCaption", "clGradientInactiveCaption", "clGrayText", "clHighlight",
                      "clHighlightText", "clHotLight", "clInactiveBorder", "clInactiveCaption", "clInactiveCaptionText",
                      "clInfoBk", "clInfoText", "clMenu", "clMenuBar", "clMenuHighlight", "clMenuText", "clScrollBar",
                      "cl3DDkShadow", "cl3DLight", "clWindow", "clWindowFrame", "clWindowText"});
    case 13: return Words({"biggest", "bigger", "big", "normal", "small", "smaller", "smallest"});
    case 14: return Words({"Add", "Delete"});
    case 15: return Words({"always", "if_base_path_exists", "if_attribute_exists"});
    case 16: return Words({"Flat", "Banner", "Standard", "TopLine", "Underline", "None", "Raised", "Lowered"});
    default: return {};
    }
}

int CTmplTunesRows::NumberOf(int row) const
{
    // Empty numbered rows are not written, so they take no number: a middle
    // row left empty does not cut off the rows after it.
    int n = 0;
    // With Add_tag rows "a", "" and "b", the third row gets 1, as only "a" counts before it.
    for (int i = 0; i < row; ++i)
        if (rows[i].IsNumbered() && rows[i].name == rows[row].name && !rows[i].value.isEmpty())
            ++n;
    return n;
}

int CTmplTunesRows::AddTunesRow(const QByteArray& name, const QByteArray& initial, uint32_t kind, int position)
{
    TUNES_ROW row{name, initial, kind};
    QByteArray lookup = name;
    if (row.IsNumbered()) {
        // The number to read is the count of rows already bearing the name, empty ones included:
        // with two Add_tag rows present the new one looks up Add_tag_2. Rows must therefore be
        // added in number order when the grid is filled.
        int others = 0;
        for (const TUNES_ROW& r : rows)
            if (r.name == name)
                ++others;
        lookup = name + '_' + QByteArray::number(others);
    }
    QByteArray stored;
    // A stored value replaces the proposed one even when it is empty.
    if (!name.isEmpty() && NodeAttribute(m_node, lookup, stored))
        row.value = stored;
    if (position < 0 || position >= rows.size()) {
        // A single blank row is the placeholder that FillTunesGrid and DeleteTunesRow leave. The
        // first real row takes its place, otherwise a blank line would stay at the top.
        if (rows.size() == 1 && rows[0].name.isEmpty() && rows[0].value.isEmpty() && rows[0].kind == 0) {
            rows[0] = row;
            return 0;
        }
        rows << row;
        return int(rows.size()) - 1;
    }
    rows.insert(position, row);
    return position;
}

bool CTmplTunesRows::DeleteTunesRow(int row)
{
    if (row < 0 || row >= rows.size())
        return false;
    rows.removeAt(row);
    // The list keeps at least one row; the blank one has no name, so saving passes it over.
    if (rows.isEmpty())
        rows << TUNES_ROW{};
    return true;
}

int CTmplTunesRows::RemoveDependentRows(uint32_t flag, uint32_t low)
{
    int noted = -1;
    // Going from the bottom up keeps the indexes still to be visited valid after a deletion. A
    // noted row lies below i, so a deletion moves it up: noted 5 becomes 4 when row 3 goes. Later
    // matches overwrite noted, which leaves the topmost.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        if (rows[i].kind & flag) {
            DeleteTunesRow(i);
            if (noted > i)
                --noted;
            continue;
        }
        if ((rows[i].kind & TR_LIST) == low)
            noted = i;
    }
    return noted;
}

// Each insertion continues from the index AddTunesRow returned, so the added rows keep their order
// directly below the given row.
void CTmplTunesRows::InsertRows(int after, const QList<TUNES_ROW>& added)
{
    int at = after + 1;
    for (const TUNES_ROW& r : added)
        at = AddTunesRow(r.name, r.value, r.kind, at < rows.size() ? at : -1) + 1;
}

// The old dependent rows are dropped first, so repeated calls do not pile up duplicates. The new
// ones pass through AddTunesRow and start from the node's stored values or the proposals; text
// typed into a dropped row but not saved does not come back.
void CTmplTunesRows::AddTypeRows()
{
    const int typeRow = RemoveDependentRows(TR_TYPE, TR_TYPE_LIST);
    if (typeRow < 0 || rows[typeRow].name != "Attribute_type")
        return;
    const uint32_t f = TR_FREE | TR_TYPE;
    const uint8_t type = SCRIPT_PARAMETER::ParseType(rows[typeRow].value);
    const TUNES_ROW minimum{"Attribute_minimum", {}, f}, maximum{"Attribute_maximum", {}, f};
    if (type >= 1 && type <= 3)
        InsertRows(typeRow, {minimum, maximum});
    else if (type == 4)
        InsertRows(typeRow, {{"MaxNoOfSimbols", "255", f},
                             {"CiphersPastDot", "255", f},
                             {"AutoTrim", "yes", TR_YES_NO | TR_TYPE},
                             {"AutoRange", "yes", TR_YES_NO | TR_TYPE},
                             minimum,
                             maximum});
}

// Works as AddTypeRows does, but with its own flag, so changing the style leaves the type's rows
// alone and the other way round. A style without a case just loses its dependent rows.
void CTmplTunesRows::AddStyleRows()
{
    const int styleRow = RemoveDependentRows(TR_STYLE, TR_STYLE_LIST);
    if (styleRow < 0 || rows[styleRow].name != "Attribute_style")
        return;
    const uint32_t f = TR_FREE | TR_STYLE, yn = TR_YES_NO | TR_STYLE;
    const TUNES_ROW increment{"Attribute_increment", {}, f}, valueList{"Attribute_value_list", {}, f};
    const QList<TUNES_ROW> checkTail = {{"Disable_children_if", {}, 5 | TR_STYLE},
                                        {"Make_children_invisible", "no", yn},
                                        {"Control_caption", {}, f},
                                        {"Save_operations_if_checked", {}, f},
                                        {"Save_operations_if_unchecked", {}, f}};
    QList<TUNES_ROW> added;
    switch (SCRIPT_PARAMETER::ParseStyle(rows[styleRow].value)) {
    case 0: added = {{"Group_type", "Flat", 16 | TR_STYLE}}; break;
    case 1: added = {{"Special_object", "none", 7 | TR_STYLE}, {"Display_format", {}, f}}; break;
    case 2:
        added = {{"Enable_clear_button", "no", yn}, {"Show_week_numbers", "no", yn}, {"Date_time_format", "d.m.Y", f}};
        break;
    case 3: added = {{"Date_time_format", "H:M:S", f}}; break;
    case 4:
    case 6: added = {increment}; break;
    case 5: added = {{"Attribute_hex_prefix", "$", f}, increment}; break;
    case 8: added = {{"Special_object", "none", 10 | TR_STYLE}, {"Free_editing_text", "no", yn}, valueList}; break;
    // The explicit QList type is needed because a bare braced list cannot be an operand of +.
    case 9: added = QList<TUNES_ROW>{{"Check_function", "bit_setted", 8 | TR_STYLE}, {"Check_value", {}, f}} + checkTail; break;
    case 10: added = QList<TUNES_ROW>{{"Radio_function", "equal", 4 | TR_STYLE}, {"Radio_value", {}, f}} + checkTail; break;
    case 11:
    case 12: added = {valueList}; break;
    default: break;
    }
    InsertRows(styleRow, added);
}

void CTmplTunesRows::AddSimpleTextRows()
{
    // The low bits of a kind never exceed 31, so 0xFFFF matches no row. Only the deletion is
    // wanted here, as the new rows go to the end of the list and need no anchor.
    RemoveDependentRows(TR_SIMPLE_TEXT, 0xFFFF);
    bool found = false;
    const QByteArray value = RowValue(rows, "Simple_text", found);
    if (!found)
        return;
    const uint32_t f = TR_FREE | TR_SIMPLE_TEXT;
    // Only "yes" gives the first pair; "no", "never" and other texts give the copy counts.
    if (value == "yes") {
        AddTunesRow("Required", "yes", TR_YES_NO | TR_SIMPLE_TEXT);
        AddTunesRow("Default", {}, f);
    } else {
        AddTunesRow("Maximal_copy_count", "1000000", f);
        AddTunesRow("Minimal_copy_count", "0", f);
    }
}

// The new rows are appended. While the grid is being filled they land right under
// Add_operation_for_select, but after a later choice they move to the bottom. The order of rows
// does not matter to ChangedAttributes, which compares by name.
void CTmplTunesRows::AddSelectRows()
{
    RemoveDependentRows(TR_SELECT, 0xFFFF);
    bool found = false;
    const QByteArray value = RowValue(rows, "Add_operation_for_select", found);
    if (!found)
        return;
    const uint32_t f = TR_FREE | TR_SELECT;
    if (value != "none") {
        AddTunesRow("Dont_show_inactive_items", "no", TR_YES_NO | TR_SELECT);
        AddTunesRow("Empty_menu_text", {}, f);
        AddTunesRow("Always_show_add_menu", "no", TR_YES_NO | TR_SELECT);
    } else {
        AddTunesRow("Menu_caption", {}, f);
    }
}

void CTmplTunesRows::AddDisplayRows(bool icons)
{
    AddTunesRow("Text_color", "clWindowText", TR_COLOR);
    AddTunesRow("Font_size", "normal", 13);
    for (const char* name : {"Bold_font", "Italic_font", "Underline_font"})
        AddTunesRow(name, "no", TR_YES_NO);
    if (icons)
        for (const char* name : {"Icon_file", "Icon_selected_file", "Icon_active_file"})
            AddTunesRow(name, {}, TR_FREE);
}

// The kind may differ from the node's present one: tunes with the same name keep the node's
// values, and the others get proposals. A kind out of range is treated as TK_NODE.
void CTmplTunesRows::FillTunesGrid(int kind)
{
    m_kind = kind >= 0 && kind < TK_COUNT ? kind : TK_NODE;
    rows = {TUNES_ROW{}};
    const uint32_t F = TR_FREE, YN = TR_YES_NO;
    auto add = [this](std::initializer_list<TUNES_ROW> list) {
        for (const TUNES_ROW& r : list)
            AddTunesRow(r.name, r.value, r.kind);
    };
    // Gives one row per stored number and a blank one for a new entry: Add_tag_0 and Add_tag_1
    // make three rows. The loop only tests that number n exists; AddTunesRow finds the same number
    // by counting rows. It ends at the first missing number.
    auto numbered = [this](const QByteArray& name) {
        const uint32_t kind = TR_FREE | TR_NUMBERED;
        QByteArray value;
        for (int n = 0; NodeAttribute(m_node, name + '_' + QByteArray::number(n), value); ++n)
            AddTunesRow(name, {}, kind);
        AddTunesRow(name, {}, kind);
    };
    switch (m_kind) {
    case TK_NODE:
        add({{"Show_in_tree", "no", YN},
             {"Always_2_tags", "yes", YN},
             {"Simple_text", "no", 6},
             {"Standard_editor", "yes", YN},
             {"Dont_use_tag", "no", YN},
             {"Dont_save_without_children", "no", YN},
             {"Caption_template", "%__name%", F},
             {"Extra_add_operations", {}, F},
             {"Add_operation_for_select", "none", 11}});
        AddSelectRows();
        AddDisplayRows(true);
        AddSimpleTextRows();
        break;
    case TK_ATTRIBUTE: add({{"Required", "yes", YN}, {"Default", {}, F}, {"Definer", "no", YN}}); break;
    case TK_TUNES: {
        add({{"Use_base_path", {}, F},
             {"Attribute_name", {}, F},
             {"Attribute_type", {}, TR_TYPE_LIST},
             {"Attribute_size", {}, F},
             {"Attribute_read_only", "no", YN},
             {"Attribute_style", {}, TR_STYLE_LIST},
             {"Control_top", "0", F},
             {"Control_left", "0", F},
             {"Control_height", "25", F},
             {"Control_width", "121", F}});
        AddDisplayRows(false);
        AddTunesRow("Use_default_value", "yes", YN);
        // A tunes node directly under another tunes node gets no row for its placement.
        if (!m_node || !CScriptTmplItem::IsTunesNode(m_node->GetParent()))
            AddTunesRow("Show_control_on", "panel", 9);
        AddTunesRow("Control_visible", "always", 15);
        // Both calls look for their anchor rows, Attribute_type and Attribute_style, so those must
        // already be in the list.
        AddTypeRows();
        AddStyleRows();
        break;
    }
    case TK_COPYING:
        AddTunesRow("Item_for_copying", {}, F);
        numbered("Delete_tag");
        numbered("Add_tag");
        numbered("Set_value");
        break;
    case TK_ROOT:
        add({{"Menu_caption", {}, F}, {"Importante_tags", "eventlist;block;event", F}});
        // With no name and kind 0 this is a label: it is shown, but AttributeNames gives it an
        // empty name and it is not saved.
        rows << TUNES_ROW{{}, "Free items view parameters:", TR_LABEL};
        AddDisplayRows(true);
        break;
    case TK_CONVERTOR:
        add({{"Menu_caption", {}, F},
             {"Destination_root", {}, F},
             {"Question_before", "Convert\\_script\\_to\\_enother\\_template?", F},
             {"Show_in_tree", "yes", YN}});
        break;
    case TK_CONV_ITEM:
        add({{"Source_item", {}, F}, {"Destination_item", {}, F}, {"Extra_indexes", {}, F}, {"Recursion_count", "-1", F}});
        break;
    default: break;
    }
}

bool CTmplTunesRows::ChooseValue(int row, const QByteArray& word)
{
    if (row < 0 || row >= rows.size())
        return false;
    if (rows[row].IsNumbered()) {
        // The row goes in directly, not through AddTunesRow, which could fill it with a stored
        // value. It starts empty and gets no number until it has text.
        if (word == "Add") {
            rows.insert(row + 1, TUNES_ROW{rows[row].name, {}, rows[row].kind});
            return true;
        }
        return word == "Delete" && DeleteTunesRow(row);
    }
    // Choosing the present word again changes nothing, so the dependent rows keep what was typed
    // into them.
    if (rows[row].value == word)
        return false;
    rows[row].value = word;
    // This refers into rows, which the calls below rebuild. It is read only before the chosen
    // call; neither it nor the row index may be relied on afterwards.
    const QByteArray& name = rows[row].name;
    if (name == "Attribute_type")
        AddTypeRows();
    else if (name == "Attribute_style")
        AddStyleRows();
    else if (name == "Simple_text")
        AddSimpleTextRows();
    else if (name == "Add_operation_for_select")
        AddSelectRows();
    return true;
}

bool CTmplTunesRows::MayTypeIn(int row) const
{
    return row >= 0 && row < rows.size() && (rows[row].kind & TR_FREE);
}

// The result runs parallel to rows, so index i means the same row in both. Set_value rows "a", ""
// and "b" give Set_value_0, an empty name and Set_value_1. An ordinary row with an empty value
// keeps its name and is written as an empty attribute.
QList<QByteArray> CTmplTunesRows::AttributeNames() const
{
    QList<QByteArray> out;
    for (int i = 0; i < rows.size(); ++i) {
        const TUNES_ROW& r = rows[i];
        if (r.IsLabel() || r.name.isEmpty() || (r.IsNumbered() && r.value.isEmpty()))
            out << QByteArray();
        else
            out << (r.IsNumbered() ? r.name + '_' + QByteArray::number(NumberOf(i)) : r.name);
    }
    return out;
}

// Compares the full set that saving would write, proposals included. A node that lacks an
// attribute for which the grid proposes a value therefore counts as changed even before anything
// is edited.
bool CTmplTunesRows::ChangedAttributes() const
{
    if (!m_node)
        return false;
    if (m_kind != KindIndex(m_node))
        return true;
    std::map<QByteArray, QByteArray> written;
    const QList<QByteArray> names = AttributeNames();
    for (int i = 0; i < rows.size(); ++i)
        if (!names[i].isEmpty())
            written[names[i]] = rows[i].value;
    // The marker has no row of its own but is an attribute of the node, so without it the counts
    // below would not agree.
    written[KindMarker(m_kind)] = "yes";
    if (int(written.size()) != m_node->AttributeCount())
        return true;
    // The counts are equal by now, so looking up each of the node's attributes also shows up a row
    // the node lacks.
    for (int i = 0; i < m_node->AttributeCount(); ++i) {
        const auto it = written.find(m_node->Attribute(i).name);
        if (it == written.end() || it->second != m_node->Attribute(i).value)
            return true;
    }
    return false;
}

bool CTmplTunesRows::SaveAttributes()
{
    if (!m_node)
        return true;
    const QList<QByteArray> names = AttributeNames();
    // Every name is tried first: clearing cannot leave the node half written.
    for (const QByteArray& name : names)
        if (!name.isEmpty() && !m_node->MaySetAttributeByPath(name))
            return false;
    // Clearing removes attributes that no longer have a row, such as those of the former kind or
    // the highest number after a numbered row was deleted.
    m_node->ClearAttributes();
    for (int i = 0; i < rows.size(); ++i)
        if (!names[i].isEmpty() && !m_node->SetAttributeByPath(names[i], rows[i].value))
            return false;
    if (!m_node->SetAttributeByPath(KindMarker(m_kind), "yes"))
        return false;
    m_node->SetModified();
    // Must follow the writes: it brings the node's fields, which KindIndex tests, in line with the
    // new attributes.
    m_node->ReadTunes();
    return true;
}

} // namespace kestrin
