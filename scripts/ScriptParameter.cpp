/*
 * Turns one declaration node of a script template into an editable parameter and carries its value
 * between the script text and typed memory. LoadParamsFromScript fills type, style, limits and
 * check rules; LoadValueFromScript then binds the parameter to a script node and parses its
 * attribute; SaveValueToScript formats the value back into that same bound node, so a load has to
 * come before a save. Numbers travel between the two as 64-bit patterns through ParseNumber and
 * NumberText. Saving a route, subroute or version name can also rewrite matching values elsewhere
 * in the document, so that references keep pointing at the renamed thing.
 */
#include "scripts/ScriptParameter.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptTmplItem.h"

#include <cmath>

namespace kestrin {

namespace {

QByteArray Tune(CScriptTmplItem* owner, const char* name, const QByteArray& def = QByteArray())
{
    return CScriptBaseItem::GetAttributeText(owner, name, def);
}

// The default is lowered as well, so the result can be matched directly against lower-case words.
QByteArray LowerTune(CScriptTmplItem* owner, const char* name, const QByteArray& def = QByteArray())
{
    return Tune(owner, name, def).toLower();
}

// The comparison is case-sensitive, which is why callers pass a lowered word. A missing or unknown
// word yields the code given in other, so a misspelt attribute falls back instead of failing.
int WordIndex(const QByteArray& word, std::initializer_list<std::pair<const char*, int>> words, int other)
{
    for (const auto& [w, code] : words)
        if (word == w)
            return code;
    return other;
}

// Splits at the first colon: "a:b:c" gives "a" here and "b:c" in AfterColon. Without a colon the
// whole value counts as the second part, so this half is empty while AfterColon returns the text
// unchanged.
QByteArray BeforeColon(const QByteArray& value)
{
    const qsizetype colon = value.indexOf(':');
    return colon < 0 ? QByteArray() : value.left(colon);
}

QByteArray AfterColon(const QByteArray& value)
{
    const qsizetype colon = value.indexOf(':');
    return colon < 0 ? value : value.mid(colon + 1);
}

// Visits the descendants in document order, parents before children; the starting node itself is
// not passed to f, and a null start does nothing. The callback must not delete the node it gets,
// because its children and its next sibling are read afterwards.
template <class F>
void ForEachNode(CScriptBaseItem* node, const F& f)
{
    for (CScriptBaseItem* c = node ? node->GetFirstChild() : nullptr; c; c = c->GetNext()) {
        f(c);
        ForEachNode(c, f);
    }
}

void RefreshCaptions()
{
    ScriptHost().RefreshNodeCaptions();
}

} // namespace

SCRIPT_PARAMETER::SCRIPT_PARAMETER(CScriptTmplItem* owner, int32_t groupId) : m_owner(owner)
{
    Owner = owner;
    // Identifiers come from the owner when there is one, otherwise from the global counter
    // function, so a parameter without an owner still gets an ID.
    ID = owner ? owner->NewParameterId() : NewScriptParameterId();
    GroupID = groupId;
}

SCRIPT_PARAMETER::~SCRIPT_PARAMETER() = default;

// Several spellings share one code, and an unknown word gives 0. The codes also index defaultSizes
// in LoadParamsFromScript, so a new type needs an entry there too.
uint8_t SCRIPT_PARAMETER::ParseType(const QByteArray& word)
{
    return uint8_t(WordIndex(word.toLower(),
                             {{"int", 1}, {"uint", 2}, {"unsigned", 2}, {"unsigned_int", 2}, {"hexint", 3}, {"hex_int", 3},
                              {"hex", 3}, {"float", 4}, {"flt", 4}, {"double", 4}, {"str", 5}, {"string", 5},
                              {"data", 6}, {"hexdata", 6}, {"hex_data", 6}},
                             0));
}

// Matching ignores case, and an unknown word gives 0. Note that "spin" and "spinner" are two
// different styles, 4 and 5: the hexadecimal prefix is read and applied for the spinner alone.
uint8_t SCRIPT_PARAMETER::ParseStyle(const QByteArray& word)
{
    return uint8_t(WordIndex(word.toLower(),
                             {{"edit", 1}, {"date", 2}, {"time", 3}, {"spin", 4}, {"spinner", 5}, {"track", 6},
                              {"color", 7}, {"combo", 8}, {"combobox", 8}, {"combo_box", 8}, {"check", 9},
                              {"check_box", 9}, {"checkbox", 9}, {"radio", 10}, {"radio_button", 10},
                              {"radiobutton", 10}, {"radio_group", 11}, {"radiogroup", 11}, {"check_group", 12},
                              {"checkgroup", 12}, {"ip", 13}, {"ipaddress", 13}, {"ip_address", 13}, {"telno", 14},
                              {"tel_no", 14}, {"telephone", 14}, {"telephonenumber", 14}, {"telephone_number", 14},
                              {"label", 15}},
                             0));
}

QByteArray SCRIPT_PARAMETER::NamePath() const
{
    return toCp1251(Name);
}

void SCRIPT_PARAMETER::LoadParamsFromScript()
{
    CScriptTmplItem* o = m_owner;
    if (!o)
        return;
    // The type has to be set first: the name path, the default size and the numeric limits below
    // all depend on it.
    SetType(ParseType(Tune(o, "Attribute_type")));
    const QByteArray name = Tune(o, "Attribute_name");
    // A parameter that carries data gets its owner's base path in front of its name, which makes
    // Name a full path from the script node. One without data keeps the bare name.
    SetName(fromCp1251((Type != ptNoData ? o->GetBasePath() : QByteArray()) + name));
    static const int defaultSizes[7] = {0, 4, 4, 4, 8, 0, 0};
    // The check keeps Type from indexing past the seven-entry table. An undeclared size is taken
    // from it, for example 4 bytes for an int and 8 for a float, while strings and data default to
    // 0.
    if (Type > PARAM_TYPE_LAST)
        ReportInternalError("%s: Type=%d", "SCRIPT_PARAMETER::LoadParamsFromScript", int(Type));
    else
        Size = uint32_t(CScriptBaseItem::GetAttributeInt(o, "Attribute_size", defaultSizes[Type]));
    SetStyle(ParseStyle(Tune(o, "Attribute_style")));
    ReadOnly = CScriptBaseItem::GetAttributeBool(o, "Attribute_read_only", false);

    if (Type >= ptInt && Type <= ptFloat) {
        // The first pass sets the minimum and the second the maximum, each in the member that fits
        // the type: D for floats, S for signed, U for unsigned and hex.
        for (int which = 0; which < 2; ++which) {
            const bool maximum = which == 1;
            const QByteArray text = Tune(o, maximum ? "Attribute_maximum" : "Attribute_minimum").trimmed();
            // This limit of the type at its declared size is the fallback when the attribute is
            // missing or does not parse, so both bounds end up set. Size must already be known
            // here.
            const long double limit = NumericLimit(Type, Size, maximum);
            int64_t v = 0;
            double d = 0;
            if (Type == ptFloat) {
                const bool ok = !text.isEmpty() && ParseFloat(text.constData(), &d);
                (maximum ? MaxD : MinD) = ok ? d : double(limit);
            } else if (Type == ptInt) {
                const bool ok = ParseInt64(&v, text.constData(), false, "0x");
                (maximum ? MaxS : MinS) = ok ? v : int64_t(limit);
            } else {
                const bool ok = ParseInt64(&v, text.constData(), false, "0x");
                (maximum ? MaxU : MinU) = ok ? uint64_t(v) : uint64_t(limit);
            }
        }
    }
    if (Type == ptFloat) {
        MaxNoOfSimbols = uint8_t(CScriptBaseItem::GetAttributeInt(o, "MaxNoOfSimbols", 255));
        CiphersPastDot = uint8_t(CScriptBaseItem::GetAttributeInt(o, "CiphersPastDot", 255));
        AutoTrim = CScriptBaseItem::GetAttributeBool(o, "AutoTrim", true);
        AutoRange = CScriptBaseItem::GetAttributeBool(o, "AutoRange", false);
    }

    switch (Style) {
    case psGroup:
        GroupView = uint8_t(WordIndex(LowerTune(o, "Group_type", "flat"),
                                      {{"flat", 0}, {"banner", 1}, {"standard", 2}, {"topline", 3}, {"underline", 4},
                                       {"none", 5}, {"raised", 6}, {"lowered", 7}},
                                      0));
        break;
    case psEdit:
        ExtraCode = uint8_t(WordIndex(LowerTune(o, "Special_object"),
                                      {{"wave_file", 1}, {"text_file", 2}, {"eventlist", 3}, {"route_name", 4},
                                       {"subroute_name", 5}},
                                      0));
        Format = fromCp1251(Tune(o, "Display_format"));
        break;
    case psDate:
    case psTime:
        if (Style == psDate) {
            EnableClearBtn = CScriptBaseItem::GetAttributeBool(o, "Enable_clear_button", false);
            ShowWeekNumbers = CScriptBaseItem::GetAttributeBool(o, "Show_week_numbers", false);
        }
        Format = fromCp1251(Tune(o, "Date_time_format", Style == psDate ? "d.m.Y" : "H:M:S"));
        break;
    case psSpinner:
        // At most four bytes of the prefix are kept. The case then falls through on purpose, as a
        // spinner needs the increment just like the other two styles.
        HexPrefix = fromCp1251(Tune(o, "Attribute_hex_prefix", "$").left(4));
        [[fallthrough]];
    case psSpinEdit:
    case psTrackBar:
        Increment = uint32_t(CScriptBaseItem::GetAttributeInt(o, "Attribute_increment", 1));
        break;
    case psCombo: {
        const QByteArray special = LowerTune(o, "Special_object");
        // For a combo box the code is just a flag. When set, SaveValueToScript also renames the
        // old value in the eventlists of the document.
        ExtraCode = special == "version" || special == "display" ? 1 : 0;
        FreeEditingText = CScriptBaseItem::GetAttributeBool(o, "Free_editing_text", false);
        ValueList = fromCp1251(Tune(o, "Attribute_value_list"));
        break;
    }
    case psRadioGroup:
    case psCheckGroup:
        ValueList = fromCp1251(Tune(o, "Attribute_value_list"));
        break;
    case psCheck:
    case psRadio: {
        const bool check = Style == psCheck;
        if (check) {
            RadioFunc = uint8_t(WordIndex(LowerTune(o, "Check_function", "bit_setted"),
                                          {{"bit_setted", CF_BIT_SET}, {"bit_not_setted", CF_BIT_CLEAR},
                                           {"value_equal", CF_VALUE_EQUAL}, {"value_not_equal", CF_VALUE_NOT_EQUAL},
                                           {"tag_exists", CF_TAG_EXISTS}, {"tag_not_exists", CF_TAG_NOT_EXISTS}},
                                          CF_BIT_SET));
        } else {
            // Radio codes 0 and 1 mean equal and not equal, whereas the same numbers mean the bit
            // functions for a check box; Function translates them before use. A missing or unknown
            // word leaves RadioFunc as it was.
            RadioFunc = uint8_t(WordIndex(LowerTune(o, "Radio_function"),
                                          {{"equal", 0}, {"not_equal", 1}, {"tag_exists", CF_TAG_EXISTS},
                                           {"tag_not_exists", CF_TAG_NOT_EXISTS}},
                                          RadioFunc));
        }
        // The declared value has two uses: with a bit function ValueS is the bit number, with an
        // equality function it is the value to compare with or write. Floats go to checkFloat and
        // strings to ValueSText instead. An integer that fails to parse leaves ValueS untouched.
        const QByteArray value = Tune(o, check ? "Check_value" : "Radio_value").trimmed();
        int64_t v = 0;
        switch (Type) {
        case ptInt:
        case ptUInt:
            if (ParseInt64(&v, value.constData(), false, "0x"))
                ValueS = int32_t(v);
            break;
        case ptHex:
            if (ParseInt64(&v, value.constData(), true, "0x"))
                ValueS = int32_t(v);
            break;
        case ptFloat:
            ParseFloat(value.constData(), &checkFloat);
            break;
        case ptStr:
            ValueSText = fromCp1251(value);
            break;
        default:
            break;
        }
        DisableChildren = uint8_t(WordIndex(LowerTune(o, "Disable_children_if"), {{"checked", 2}, {"unchecked", 1}}, 0));
        Make_children_invisible = CScriptBaseItem::GetAttributeBool(o, "Make_children_invisible", false);
        SecondText = fromCp1251(Tune(o, "Control_caption"));
        operationsChecked = Tune(o, "Save_operations_if_checked");
        operationsUnchecked = Tune(o, "Save_operations_if_unchecked");
        break;
    }
    default:
        break;
    }
    // Undeclared positions and sizes become -1 and replace the initial values given in the header,
    // such as the width of 201.
    controlTop = CScriptBaseItem::GetAttributeInt(o, "Control_top", -1);
    controlLeft = CScriptBaseItem::GetAttributeInt(o, "Control_left", -1);
    controlHeight = CScriptBaseItem::GetAttributeInt(o, "Control_height", -1);
    controlWidth = CScriptBaseItem::GetAttributeInt(o, "Control_width", -1);
    useDefault = CScriptBaseItem::GetAttributeBool(o, "Use_default_value", true);
    showOnTree = LowerTune(o, "Show_control_on", "panel") == "tree";
    visibleCondition = uint8_t(WordIndex(LowerTune(o, "Control_visible"),
                                         {{"if_base_path_exists", VISIBLE_IF_BASE_PATH},
                                          {"if_attribute_exists", VISIBLE_IF_ATTRIBUTE}},
                                         VISIBLE_ALWAYS));
}

// Callers must switch on the returned code and not on RadioFunc. A radio button with RadioFunc 1
// yields CF_VALUE_NOT_EQUAL, which is 3; read directly, the 1 would be taken for CF_BIT_CLEAR.
bool SCRIPT_PARAMETER::Function(uint8_t& function, const char* method) const
{
    function = RadioFunc;
    if (Style == psCheck)
        return true;
    switch (RadioFunc) {
    case 0: function = CF_VALUE_EQUAL; return true;
    case 1: function = CF_VALUE_NOT_EQUAL; return true;
    case CF_TAG_EXISTS:
    case CF_TAG_NOT_EXISTS: return true;
    default:
        ReportInternalError(method, int(RadioFunc));
        return false;
    }
}

// Packs any numeric type into one 64-bit pattern, so callers need a single variable. The integer
// -1 becomes all ones, and a float is stored as the bits of its double: "1" gives 1 for an int but
// 0x3FF0000000000000 for a float. Strings and data return false, and bits is left alone on
// failure.
bool SCRIPT_PARAMETER::ParseNumber(const QByteArray& text, uint64_t& bits) const
{
    int64_t v = 0;
    switch (Type) {
    case ptInt:
    case ptUInt:
        if (!ParseInt64(&v, text.constData()))
            return false;
        bits = uint64_t(v);
        return true;
    case ptHex: {
        // Only the spinner style supplies a prefix; the other styles, and a spinner with an empty
        // prefix, pass null. NumberText follows the same rule, so what it writes can be read back
        // here.
        const QByteArray prefix = Style == psSpinner ? toCp1251(HexPrefix) : QByteArray();
        if (!ParseInt64(&v, text.constData(), true, prefix.isEmpty() ? nullptr : prefix.constData()))
            return false;
        bits = uint64_t(v);
        return true;
    }
    case ptFloat: {
        double d = 0;
        if (text.isEmpty() || !ParseFloat(text.constData(), &d))
            return false;
        bits = std::bit_cast<uint64_t>(d);
        return true;
    }
    default:
        return false;
    }
}

// The reverse of ParseNumber; bits must hold the pattern for the current Type. The flag matters
// for ptInt alone: all ones print as "-1" when it is true and as 18446744073709551615 when it is
// false.
QByteArray SCRIPT_PARAMETER::NumberText(uint64_t bits, bool signedDecimal) const
{
    switch (Type) {
    case ptInt:
        return toCp1251(signedDecimal ? Int64ToText(int64_t(bits)) : UInt64ToText(bits));
    case ptUInt:
        return toCp1251(UInt64ToText(bits));
    case ptHex: {
        const QByteArray prefix = Style == psSpinner ? toCp1251(HexPrefix) : QByteArray();
        return toCp1251(UInt64ToText(bits, true, prefix.isEmpty() ? nullptr : prefix.constData()));
    }
    case ptFloat:
        return toCp1251(DoubleToText(std::bit_cast<double>(bits), ".", ""));
    default:
        return QByteArray();
    }
}

// Needs a non-null node, which SaveValueToScript checks first. That caller ignores the result and
// goes on with the text, so value is cleared on failure and an empty string means there was no old
// value.
bool SCRIPT_PARAMETER::OldValue(QByteArray& value) const
{
    if (node->GetAttribute(NamePath(), value))
        return true;
    value.clear();
    if (!useDefault)
        return false;
    auto* declaration = dynamic_cast<CScriptTmplItem*>(CScriptBaseItem::GetTemplate(node, NamePath()));
    if (!declaration)
        return false;
    value = declaration->defaultValue;
    return true;
}

bool SCRIPT_PARAMETER::LoadValueFromScript(CScriptBaseItem* scriptNode)
{
    ClearValue();
    // The node is remembered even when it is null, which detaches the parameter: SaveValueToScript
    // then returns false instead of writing to the node bound before.
    node = scriptNode;
    if (!node)
        return false;
    // Visibility is worked out afresh on each load and before the return for ptNoData, so a
    // parameter without a value can still be hidden, and its group members with it through
    // IsHiddenByParents.
    visible = true;
    if (visibleCondition == VISIBLE_IF_BASE_PATH) {
        QByteArray last;
        if (!CScriptBaseItem::ResolvePath(node, m_owner ? m_owner->GetBasePath() : QByteArray(), last, false))
            visible = false;
    }
    if (Type == ptNoData)
        return true;
    const bool checkLike = Style == psCheck || Style == psRadio;
    // The tag functions ask whether something exists, not what it holds. Moving State on skips the
    // attribute read below; otherwise a missing attribute could end the load with false before the
    // existence test was reached.
    if (checkLike && (RadioFunc == CF_TAG_EXISTS || RadioFunc == CF_TAG_NOT_EXISTS))
        State = PS_FROM_SCRIPT;
    QByteArray text;
    if (State == PS_UNDEFINED) {
        State = PS_FROM_SCRIPT;
        if (!node->GetAttribute(NamePath(), text)) {
            // A missing attribute hides the control even when a default is found for it just
            // below.
            if (visibleCondition == VISIBLE_IF_ATTRIBUTE)
                visible = false;
            if (!useDefault)
                return false;
            // The default comes from the declaration that the template gives for this node and
            // path, which is looked up again instead of using m_owner.
            auto* declaration = dynamic_cast<CScriptTmplItem*>(CScriptBaseItem::GetTemplate(node, NamePath()));
            if (!declaration)
                return false;
            text = declaration->defaultValue;
        }
    }
    if (checkLike) {
        uint8_t function = 0;
        if (!Function(function, "SCRIPT_PARAMETER::LoadValueFromScript[1]: Style=psRadio, RadioFunc=%d"))
            return false;
        bool checked = false;
        if (function == CF_TAG_EXISTS || function == CF_TAG_NOT_EXISTS) {
            QByteArray last;
            CScriptBaseItem* target = CScriptBaseItem::ResolvePath(node, NamePath(), last, false);
            // An empty last means that the path ends at a tag, so finding the target is enough.
            // Otherwise the path ends at an attribute, and the target must have it too.
            checked = target && (last.isEmpty() || target->FindAttribute(last) >= 0);
            if (function == CF_TAG_NOT_EXISTS)
                checked = !checked;
            SetChecked(checked ? 1 : 0);
            State = PS_FROM_FILE;
            return true;
        }
        if (Type == ptStr && function != CF_VALUE_EQUAL && function != CF_VALUE_NOT_EQUAL) {
            ReportInternalError("%s[3]: Type=ptnStr, CheckFunc=%d", "SCRIPT_PARAMETER::LoadValueFromScript", int(function));
            return false;
        }
        uint64_t bits = 0;
        if (Type != ptStr && !ParseNumber(text, bits))
            return false;
        switch (function) {
        case CF_BIT_SET:
        case CF_BIT_CLEAR: {
            const uint32_t n = uint32_t(ValueS);
            // Shifting a 64-bit number by 64 or more is undefined in C++, so such a bit number
            // counts as unchecked for both bit functions. A negative ValueS turns into a large
            // unsigned number and is caught here as well.
            if (n > 63) {
                checked = false;
                break;
            }
            // With bits 5 and n 2 the shift leaves 1, so the bit is set; with n 1 it leaves 2,
            // whose lowest bit is 0, so it is clear.
            const bool set = (bits >> n) & 1u;
            checked = function == CF_BIT_SET ? set : !set;
            break;
        }
        case CF_VALUE_EQUAL:
        case CF_VALUE_NOT_EQUAL: {
            bool equal;
            if (Type >= ptInt && Type <= ptHex)
                equal = bits == uint64_t(uint32_t(ValueS));
            else if (Type == ptFloat)
                equal = std::fabs(std::bit_cast<double>(bits) - checkFloat) <= 0.0000005;
            else if (Type == ptStr)
                equal = fromCp1251(text) == ValueSText;
            else {
                ReportInternalError("%s[4]: Type=%d", "SCRIPT_PARAMETER::LoadValueFromScript", int(Type));
                return false;
            }
            checked = function == CF_VALUE_EQUAL ? equal : !equal;
            break;
        }
        default:
            ReportInternalError("%s[5]: CheckFunc=%d", "SCRIPT_PARAMETER::LoadValueFromScript", int(function));
            return false;
        }
        SetChecked(checked ? 1 : 0);
        State = PS_FROM_FILE;
        return true;
    }
    if (Style == psEdit && (ExtraCode == SO_ROUTE_NAME || ExtraCode == SO_SUBROUTE_NAME)) {
        if (Type != ptStr) {
            ReportInternalError("%s[6]: %s", "SCRIPT_PARAMETER::LoadValueFromScript", qUtf8Printable(Texts.Text(52)));
            return false;
        }
        // The route edit and the subroute edit can share one attribute, each showing its half:
        // from "r1:s2" the first shows "r1" and the second "s2". SaveValueToScript puts the halves
        // together again.
        text = ExtraCode == SO_ROUTE_NAME ? BeforeColon(text) : AfterColon(text);
    }
    bool ok = true;
    switch (Type) {
    case ptInt:
    case ptUInt:
    case ptHex:
    case ptFloat: {
        uint64_t bits = 0;
        ok = ParseNumber(text, bits);
        if (ok)
            ValueBits = bits;
        break;
    }
    case ptStr:
        ok = SetTextValue(fromCp1251(text));
        break;
    case ptData: {
        if (!PrepareValue(true))
            return false;
        const int bytes = HexToBytes(ValueBuffer.data(), int(ValueBuffer.size()), text.constData(), int(text.size()), nullptr);
        // Each byte takes two digits, so the text must have been used up completely. "0A1B" with 2
        // bytes passes; a text of odd length cannot match, nor can one that holds more bytes than
        // the buffer takes.
        ok = int(text.size()) == 2 * bytes;
        break;
    }
    default:
        break;
    }
    if (!ok) {
        // Drops whatever a failed conversion may have left behind, so that no half-read value
        // remains to be saved.
        ClearValue();
        return false;
    }
    State = PS_FROM_FILE;
    return true;
}

// Check boxes, linked names and plain values each build their text in a branch of their own, and
// those that reach the end share the final write. The early returns with true mean that there is
// nothing more to write.
bool SCRIPT_PARAMETER::SaveValueToScript()
{
    if (!node)
        return false;
    QByteArray text;
    if (Style == psCheck || Style == psRadio) {
        const bool checked = GetChecked() != 0;
        // The commands run before the value is handled, so the old value read below already
        // reflects their changes. They run even if the value itself then needs no writing, and a
        // failure here stops the save.
        if (!CScriptBaseItem::ApplyCommands(node, checked ? operationsChecked : operationsUnchecked))
            return false;
        uint8_t function = 0;
        if (!Function(function, "SCRIPT_PARAMETER::SaveValueToScript[1]: RadioFunc=%d"))
            return false;
        switch (function) {
        case CF_BIT_SET:
        case CF_BIT_CLEAR: {
            QByteArray old;
            // A bit function changes one bit of the stored number and keeps the others, so several
            // check boxes can share an attribute. For the integer 4, setting bit 0 gives 5, and
            // clearing bit 2 gives 0.
            OldValue(old);
            if (Type < ptInt || Type > ptFloat) {
                ReportInternalError("%s[3]: Type=%d", "SCRIPT_PARAMETER::SaveValueToScript", int(Type));
                return false;
            }
            uint64_t bits = 0;
            if (!ParseNumber(old, bits))
                return false;
            uint64_t number = Type == ptFloat ? uint64_t(FloatToInt64(std::bit_cast<double>(bits))) : bits;
            const uint32_t n = uint32_t(ValueS);
            if (n <= 63) {
                const bool set = function == CF_BIT_SET ? checked : !checked;
                number = set ? number | (uint64_t(1) << n) : number & ~(uint64_t(1) << n);
            }
            text = Type == ptFloat ? NumberText(std::bit_cast<uint64_t>(double(number)), false) : NumberText(number, false);
            break;
        }
        case CF_VALUE_EQUAL:
        case CF_VALUE_NOT_EQUAL:
            // In this state the control merely says that the value is something other than the
            // declared one, so there is no definite value to write. An unchecked "equal" radio
            // button returns here and does not overwrite what the checked button of its group has
            // written.
            if (checked == (function == CF_VALUE_NOT_EQUAL))
                return true;
            switch (Type) {
            case ptInt: text = toCp1251(Int64ToText(ValueS)); break;
            case ptUInt: text = toCp1251(UInt64ToText(uint32_t(ValueS))); break;
            case ptHex: text = NumberText(uint32_t(ValueS), false); break;
            case ptFloat: text = NumberText(std::bit_cast<uint64_t>(checkFloat), false); break;
            case ptStr: text = toCp1251(ValueSText); break;
            default:
                ReportInternalError("%s[5]: Type=%d", "SCRIPT_PARAMETER::SaveValueToScript", int(Type));
                return false;
            }
            break;
        case CF_TAG_EXISTS:
        case CF_TAG_NOT_EXISTS: {
            // The tag has to exist when "exists" is checked or "not exists" is unchecked; in the
            // two other cases it has to go.
            const bool present = checked == (function == CF_TAG_EXISTS);
            QByteArray last;
            if (present) {
                // Passing true lets the path be created on the way. When last is empty the path
                // names a tag, and resolving it is the whole job.
                CScriptBaseItem* target = CScriptBaseItem::ResolvePath(node, NamePath(), last, true);
                if (!target)
                    return false;
                if (!last.isEmpty() && !ValueSText.isEmpty())
                    target->SetAttribute(last, toCp1251(ValueSText));
                return true;
            }
            // Passing false avoids creating a path just to remove its end. If nothing is found,
            // the wanted state is already there and the save succeeds.
            CScriptBaseItem* target = CScriptBaseItem::ResolvePath(node, NamePath(), last, false);
            if (!target)
                return true;
            if (!last.isEmpty()) {
                target->RemoveAttribute(last);
                return true;
            }
            // The edited node and its parents stay.
            if (target->IsShowInTree() || CScriptBaseItem::IsInside(node, target) || !target->GetParent())
                return false;
            // Pointers still held to the target are invalid from here on, so the function returns
            // without touching it again. The check above has made sure that node is not inside it.
            delete target;
            return true;
        }
        default:
            ReportInternalError("%s[2]: Style=%d", "SCRIPT_PARAMETER::SaveValueToScript", int(Style));
            return false;
        }
    } else if (Style == psLabel) {
        return true;
    } else if ((Style == psEdit && (ExtraCode == SO_ROUTE_NAME || ExtraCode == SO_SUBROUTE_NAME))
               || (Style == psCombo && ExtraCode)) {
        if (Type != ptStr) {
            ReportInternalError("%s[7]: Style = %d, Type = %d, ExtraCode = %d", "SCRIPT_PARAMETER::SaveValueToScript",
                                int(Style), int(Type), int(ExtraCode));
            return false;
        }
        QByteArray old;
        // The old text must be fetched before anything is written, because it is the key by which
        // references in other nodes are found.
        OldValue(old);
        const QByteArray edited = toCp1251(GetTextValue());
        CScriptBaseItem* document = node->GetDocument();
        if (Style == psCombo) {
            text = edited;
            // With no old value there is nothing to look for, and an unchanged one needs no
            // renaming. Otherwise each eventlist whose "ver" or "display" equals the old text gets
            // the new one; the two attributes are compared separately.
            if (!old.isEmpty() && old != edited) {
                bool changed = false;
                ForEachNode(document, [&](CScriptBaseItem* n) {
                    if (n->GetName() != "eventlist")
                        return;
                    for (const char* key : {"ver", "display"}) {
                        const int i = n->FindAttribute(key);
                        if (i >= 0 && n->Attribute(i).value == old) {
                            n->SetAttribute(key, edited);
                            changed = true;
                        }
                    }
                });
                if (changed)
                    RefreshCaptions();
            }
        } else if (ExtraCode == SO_ROUTE_NAME) {
            // Only the route half changes: editing "r1" to "r9" turns "r1:s2" into "r9:s2". The
            // other eventlists and the nextlists then get the same route, while this node is left
            // out because its own value is written at the end.
            text = edited + ':' + AfterColon(old);
            if (BeforeColon(old) != edited && RenameRouteReferences(document, node, edited))
                RefreshCaptions();
        } else {
            QByteArray route = BeforeColon(old);
            // A node with no name yet takes its route from the first sibling of the same template
            // node that has a value. If that sibling holds "r1:s1" and the user enters "s5", the
            // new name becomes "r1:s5".
            if (old.isEmpty() && node->GetParent()) {
                for (CScriptBaseItem* s = node->GetParent()->GetFirstChild(); s; s = s->GetNext()) {
                    QByteArray value;
                    if (s != node && s->GetTemplateNode() == node->GetTemplateNode() && s->GetAttribute(NamePath(), value)) {
                        route = BeforeColon(value);
                        break;
                    }
                }
            }
            text = route + ':' + edited;
            // A changed subroute affects just the nextlists that hold the complete old name, so
            // the search uses both halves and not the edited part alone.
            if (!old.isEmpty() && old != text && RenameReferences(document, old, text))
                RefreshCaptions();
        }
    } else {
        switch (Type) {
        case ptNoData:
            return true;
        case ptInt:
            text = NumberText(ValueBits, true);
            break;
        case ptUInt:
        case ptHex:
        case ptFloat:
            text = NumberText(ValueBits, false);
            break;
        case ptStr:
            text = toCp1251(GetTextValue());
            break;
        case ptData: {
            QByteArray hex(int(Size) * 2 + 1, '\0');
            // Pads with zero bytes or cuts to exactly Size bytes, so the conversion below does not
            // read past the end of the value. With Size 4, the bytes AB CD are saved as AB CD 00
            // 00.
            const QByteArray bytes = GetBytesValue().leftJustified(int(Size), '\0', true);
            const int n = BytesToHex(hex.data(), int(hex.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     int(Size), nullptr);
            text = hex.left(n);
            break;
        }
        default:
            return false;
        }
    }
    // A lone backspace character in a combo box is a marker and not a value: it becomes a command
    // made of "-" and the name path, and the character itself is not written to the attribute.
    if (Style == psCombo && text == "\b")
        return CScriptBaseItem::ApplyCommands(node, '-' + NamePath());
    return node->SetAttributeByPath(NamePath(), text);
}

// Starts with the parameter itself and climbs through its groups until one is invisible or the top
// is reached, where GroupID is negative. The step limit ends the walk if groups refer to each
// other in a circle. The cast requires that the parameters of an owner are SCRIPT_PARAMETER
// objects.
bool SCRIPT_PARAMETER::IsHiddenByParents() const
{
    const EDITING_PARAMETER* p = this;
    for (int steps = 0; p && steps <= ScriptMaxDepth; ++steps) {
        const auto* sp = static_cast<const SCRIPT_PARAMETER*>(p);
        if (!sp->visible)
            return true;
        if (p->GroupID < 0 || !p->Owner)
            break;
        p = p->Owner->GetParameter(uint32_t(p->GroupID));
    }
    return false;
}

// Being hidden, directly or through a group, overrides whatever the base class decides; IsEnabled
// applies the same rule.
bool SCRIPT_PARAMETER::IsActive() const
{
    return !IsHiddenByParents() && EDITING_PARAMETER::IsActive();
}

bool SCRIPT_PARAMETER::IsEnabled() const
{
    return !IsHiddenByParents() && EDITING_PARAMETER::IsEnabledByParents();
}

bool SCRIPT_PARAMETER::AcceptsFile(const QString& fileName) const
{
    if (Style != psEdit)
        return false;
    // A value ends at a blank or ">" and holds Windows-1251 only: a file
    // named otherwise could never be saved in the route.
    for (QChar c : fileName)
        if (c.isSpace() || c == u'>')
            return false;
    if (!CanEncodeCp1251(fileName))
        return false;
    // The extension is compared in lower case, so "A.WAV" fits a wave edit. Edits with any other
    // special object take no file.
    const QString ext = ExtOfFileName(fileName).toLower();
    if (ExtraCode == SO_WAVE_FILE)
        return ext == u"wav";
    if (ExtraCode == SO_TEXT_FILE)
        return ext == u"txt";
    return false;
}

QList<QByteArray> SCRIPT_PARAMETER::CollectEventlistNames(CScriptBaseItem* document)
{
    QList<QByteArray> names;
    // Names appear in document order, and duplicates are kept.
    ForEachNode(document, [&](CScriptBaseItem* n) {
        QByteArray value;
        if (n->GetName() == "eventlist" && n->GetAttribute("name/", value) && !value.isEmpty())
            names.append(value);
    });
    return names;
}

// Replaces the part before the colon and keeps the rest, so with route "r9" both "r1:s2" and a
// bare "s2" become "r9:s2". The return value tells the caller whether captions need refreshing.
bool SCRIPT_PARAMETER::RenameRouteReferences(CScriptBaseItem* document, CScriptBaseItem* except, const QByteArray& route)
{
    bool changed = false;
    ForEachNode(document, [&](CScriptBaseItem* n) {
        if (n == except)
            return;
        const QByteArray name = n->GetName();
        // An eventlist keeps its name under "name/" and a nextlist in its unnamed value, hence the
        // empty path. As empty is a real path here, "-" marks the nodes to skip.
        const QByteArray path = name == "eventlist" ? QByteArray("name/") : name == "nextlist" ? QByteArray() : QByteArray("-");
        QByteArray value;
        if (path == "-" || !n->GetAttribute(path, value))
            return;
        const QByteArray renamed = route + ':' + AfterColon(value);
        // Values that already have the route are not written again, so changed stays false when
        // nothing differs.
        if (renamed != value && n->SetAttributeByPath(path, renamed))
            changed = true;
    });
    return changed;
}

// Compares the whole value, unlike RenameRouteReferences: replacing "r1:s2" leaves a nextlist with
// "r1:s3" alone.
bool SCRIPT_PARAMETER::RenameReferences(CScriptBaseItem* document, const QByteArray& oldValue, const QByteArray& newValue)
{
    bool changed = false;
    ForEachNode(document, [&](CScriptBaseItem* n) {
        QByteArray value;
        if (n->GetName() == "nextlist" && n->GetAttribute("", value) && value == oldValue && n->SetAttributeByPath("", newValue))
            changed = true;
    });
    return changed;
}

} // namespace kestrin
