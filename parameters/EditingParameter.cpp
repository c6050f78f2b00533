/*
 * Holds one editable parameter of a tree: its type, style, limits, texts and value, and the checks
 * on them. Numbers live in ValueBits, strings and data in ValueBuffer, which PrepareValue sizes
 * before a write. Type and Style fall into classes, and a change of class drops the data that
 * belonged to the old one. Parameters do not point at their parent: GroupID holds its ID and Owner
 * looks it up, so names, activity and link checks walk upwards step by step. CheckValue brings
 * these together, judging the value only when the parameter is active.
 */
#include "parameters/EditingParameter.h"

#include "library/Conversions.h"
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "platform/TextCodec.h"

#include <bit>
#include <cmath>
#include <limits>
#include <new>

using namespace kestrin;

namespace {

// Keeps a single form of "no text": an empty string is stored as a null one.
QString NullIfEmpty(const QString& text) { return text.isEmpty() ? QString() : text; }

// Gives -1, 0 or 1. The 64-bit arguments hold signed and unsigned 32-bit numbers alike without a
// change of value.
int ThreeWay(int64_t a, int64_t b) { return (a > b) - (a < b); }

// A chain of parents that loops never ends; no real tree is this deep.
constexpr int MAX_ANCESTOR_STEPS = 1 << 22;

} // namespace

// Splits "key=text" entries at tabs. Only the first '=' divides, so "1=a=b" gives key "1" and text
// "a=b"; an entry without '=' is all key. Empty entries are kept, so an index here is the position
// in the list.
QList<VALUE_LIST_ENTRY> ParseValueList(const QString& list)
{
    QList<VALUE_LIST_ENTRY> entries;
    if (list.isEmpty())
        return entries;
    const QStringList parts = list.split(QLatin1Char('\t'));
    entries.reserve(parts.size());
    for (const QString& part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            entries.append({part, QString()});
        else
            entries.append({part.left(eq), part.mid(eq + 1)});
    }
    return entries;
}

// Sets the starting values. ID 0 with GroupID -1 is the pair that IsLinkedToRoot accepts as the
// root, so a parameter meant for another place needs both set afterwards.
void EDITING_PARAMETER::Init()
{
    ID = 0;
    Name = Name_RU = Name_EN = SecondText = QString();
    GroupID = -1;
    Owner = nullptr;
    Size = 0;
    Type = 0;
    Style = 0;
    ReadOnly = false;
    State = PS_UNDEFINED;
    MinS = MaxS = 0;
    MinU = MaxU = 0;
    MinD = MaxD = 0.0;
    MaxNoOfSimbols = CiphersPastDot = 0;
    AutoTrim = AutoRange = false;
    ClearStyleData();
    FreeEditingText = false;
    ValueBits = 0;
    ValueBuffer.clear();
    ValueBuffer.shrink_to_fit();
}

// Drops the data that depends on the style, including the value lists and the rules for children.
// SetStyle calls it only when the style class changes.
void EDITING_PARAMETER::ClearStyleData()
{
    GroupView = 0;
    Format = QString();
    EnableClearBtn = ShowWeekNumbers = false;
    ExtraCode = 0;
    Increment = 0;
    HexPrefix = QString();
    ValueList = ValueList_RU = ValueList_EN = QString();
    ValueS = 0;
    ValueSText = QString();
    DisableChildren = 0;
    RadioFunc = 0;
    Make_children_invisible = false;
}

// Releases the texts and the buffer but leaves numbers, links and state, so it is followed by Init
// in Reset and by CopyFrom in Assign.
void EDITING_PARAMETER::Free()
{
    Name = Name_RU = Name_EN = SecondText = QString();
    Format = HexPrefix = QString();
    ValueList = ValueList_RU = ValueList_EN = QString();
    ValueSText = QString();
    ValueBuffer.clear();
    ValueBuffer.shrink_to_fit();
}

// Takes over ID, GroupID and the Owner pointer as well: the copy refers to the same set and
// resolves the same parent, but is not entered in the set here.
void EDITING_PARAMETER::CopyFrom(const EDITING_PARAMETER& o)
{
    ID = o.ID;
    Name = NullIfEmpty(o.Name);
    Name_RU = NullIfEmpty(o.Name_RU);
    Name_EN = NullIfEmpty(o.Name_EN);
    SecondText = NullIfEmpty(o.SecondText);
    GroupID = o.GroupID;
    Owner = o.Owner;
    Size = o.Size;
    Type = o.Type;
    Style = o.Style;
    ReadOnly = o.ReadOnly;
    State = o.State;
    MinS = o.MinS;
    MaxS = o.MaxS;
    MinU = o.MinU;
    MaxU = o.MaxU;
    MinD = o.MinD;
    MaxD = o.MaxD;
    MaxNoOfSimbols = o.MaxNoOfSimbols;
    CiphersPastDot = o.CiphersPastDot;
    AutoTrim = o.AutoTrim;
    AutoRange = o.AutoRange;
    GroupView = o.GroupView;
    Format = NullIfEmpty(o.Format);
    EnableClearBtn = o.EnableClearBtn;
    ShowWeekNumbers = o.ShowWeekNumbers;
    ExtraCode = o.ExtraCode;
    Increment = o.Increment;
    HexPrefix = NullIfEmpty(o.HexPrefix);
    ValueList = NullIfEmpty(o.ValueList);
    ValueList_RU = NullIfEmpty(o.ValueList_RU);
    ValueList_EN = NullIfEmpty(o.ValueList_EN);
    ValueS = o.ValueS;
    ValueSText = NullIfEmpty(o.ValueSText);
    DisableChildren = o.DisableChildren;
    RadioFunc = o.RadioFunc;
    Make_children_invisible = o.Make_children_invisible;
    FreeEditingText = o.FreeEditingText;
    ValueBits = o.ValueBits;
    // Check and radio parameters hold a plain 0 or 1, never a buffer.
    if (TypeClass(o.Type) == 3 && StyleClass(o.Style) != 4)
        ValueBuffer = o.ValueBuffer;
    else
        ValueBuffer.clear();
}

EDITING_PARAMETER& EDITING_PARAMETER::Assign(const EDITING_PARAMETER& other)
{
    // Without this test a self-assignment would free the texts and the buffer before copying them.
    if (this != &other) {
        Free();
        CopyFrom(other);
    }
    return *this;
}

void EDITING_PARAMETER::Reset(CParametersSet* owner)
{
    Free();
    Init();
    // Has to come last, because Init clears Owner.
    Owner = owner;
}

// Groups types by where the value lives: 1 integers and 2 floats in ValueBits, 3 strings and data
// in ValueBuffer, 0 the rest.
int EDITING_PARAMETER::TypeClass(uint8_t type)
{
    switch (type) {
    case ptInt:
    case ptUInt:
    case ptHex:
        return 1;
    case ptFloat:
        return 2;
    case ptStr:
    case ptData:
        return 3;
    default:
        return 0;
    }
}

// Groups styles that share the same extra data; class 4 keeps a checked state instead of a buffer.
// Styles not listed, such as psGroup, psIP and psTelNo, are class 0.
int EDITING_PARAMETER::StyleClass(uint8_t style)
{
    switch (style) {
    case psEdit:
    case psDate:
    case psTime:
        return 1;
    case psSpinEdit:
    case psSpinner:
    case psTrackBar:
        return 2;
    case psCombo:
    case psRadioGroup:
    case psCheckGroup:
        return 3;
    case psCheck:
    case psRadio:
        return 4;
    default:
        return 0;
    }
}

// Sets the limits to 0, so the caller has to supply a range: until then CheckValue accepts only 0
// for an active number. Floats also get 255 as the widest digit settings.
void EDITING_PARAMETER::ResetLimits(int typeClass)
{
    MinS = MaxS = 0;
    MinU = MaxU = 0;
    MinD = MaxD = 0.0;
    if (typeClass == 2) {
        MaxNoOfSimbols = 255;
        CiphersPastDot = 255;
        AutoTrim = true;
        AutoRange = false;
    }
}

// A change within a class, such as ptInt to ptHex, keeps value and limits. Both classes are worked
// out before Type is overwritten.
void EDITING_PARAMETER::SetType(uint8_t type)
{
    const int oldClass = TypeClass(Type);
    const int newClass = TypeClass(type);
    if (oldClass == 3 && newClass != 3) {
        if (StyleClass() == 4) {
            ValueSText = QString();
            ValueS = 0;
        }
        ValueBuffer.clear();
        ValueBuffer.shrink_to_fit();
    }
    if (oldClass != newClass) {
        // The same bits mean different things in each class: the double 1.0 read as an integer
        // would be 4607182418800017408.
        ValueBits = 0;
        ValueBuffer.clear();
        ValueBuffer.shrink_to_fit();
        ResetLimits(newClass);
    }
    Type = type;
}

// Within a class the extra data survives: going from psCombo to psRadioGroup keeps the value
// lists.
void EDITING_PARAMETER::SetStyle(uint8_t style)
{
    const int newClass = StyleClass(style);
    if (StyleClass() != newClass) {
        ClearStyleData();
        // ClearStyleData has just set the step to 0, so the spin styles get a usable one here.
        if (newClass == 2) {
            Increment = 1;
            HexPrefix = QStringLiteral("$");
        }
        // A check or radio keeps its state in the value, never a buffer.
        if (newClass == 4)
            ValueBuffer.clear();
    }
    Style = style;
}

void EDITING_PARAMETER::SetName(const QString& text) { Name = NullIfEmpty(text); }
void EDITING_PARAMETER::SetNameRu(const QString& text) { Name_RU = NullIfEmpty(text); }
void EDITING_PARAMETER::SetNameEn(const QString& text) { Name_EN = NullIfEmpty(text); }

int EDITING_PARAMETER::CurrentLanguage() { return Texts.GetCurrentLanguage(); }

// A missing translation falls back to the common Name, which may itself be empty.
QString EDITING_PARAMETER::GetNameIn(int language) const
{
    if (language == 0 && !Name_EN.isEmpty())
        return Name_EN;
    if (language == 1 && !Name_RU.isEmpty())
        return Name_RU;
    return Name;
}

QString EDITING_PARAMETER::GetValueListIn(int language) const
{
    if (language == 0 && !ValueList_EN.isEmpty())
        return ValueList_EN;
    if (language == 1 && !ValueList_RU.isEmpty())
        return ValueList_RU;
    return ValueList;
}

// Looked up anew on each call, so a change of GroupID takes effect at once. The root's -1 turns
// into 0xFFFFFFFF in the cast, which is why the upward walks stop at ID 0 before asking for a
// parent.
EDITING_PARAMETER* EDITING_PARAMETER::Parent() const
{
    return Owner ? Owner->GetParameter(uint32_t(GroupID)) : nullptr;
}

// Joins the names from the top group down with dots and leaves out the root's own name, unless the
// parameter is the root. The walk ends at the root, at a missing parent, on coming back to this
// parameter, or at the step limit if the loop lies further up.
QString EDITING_PARAMETER::GetFullName() const
{
    if (ID == 0)
        return GetName();
    QStringList parts{GetName()};
    const EDITING_PARAMETER* p = Parent();
    for (int steps = 0; p && p->ID != 0 && p != this && steps < MAX_ANCESTOR_STEPS; ++steps) {
        parts.prepend(p->GetName());
        p = p->Parent();
    }
    return parts.join(QLatin1Char('.'));
}

// Reads the shared 64 bits as a double without converting them, so it is meaningful only while the
// type is ptFloat.
double EDITING_PARAMETER::GetDouble() const { return std::bit_cast<double>(ValueBits); }
void EDITING_PARAMETER::SetDouble(double v) { ValueBits = std::bit_cast<uint64_t>(v); }

// Makes sure the buffer can hold the value: Size bytes, plus one for the end of a ptStr, so Size
// 10 needs 11. False means there is no usable buffer, and callers must not write.
bool EDITING_PARAMETER::PrepareValue(bool clear)
{
    if (Style == psCheck || Style == psRadio) {
        ReportInternalError("%s[1]: %s", "EDITING_PARAMETER::PrepareValue",
                            qUtf8Printable(LibraryText(LibText::InvalidContext)));
        return false;
    }
    if (Type != ptStr && Type != ptData) {
        ReportInternalError("%s[2]: %s", "EDITING_PARAMETER::PrepareValue",
                            qUtf8Printable(LibraryText(LibText::InvalidContext)));
        return false;
    }
    // Computed in 64 bits: Size + 1 must not wrap to an empty buffer.
    const uint64_t need = uint64_t(Size) + (Type == ptStr ? 1 : 0);
    // Size alone must not decide how much memory is taken; past the limit the old buffer goes too.
    if (need > MAX_VALUE_STORAGE) {
        ValueBuffer.clear();
        ValueBuffer.shrink_to_fit();
        return false;
    }
    try {
        // Growing loses the old contents, and the new bytes are zero whatever clear says. A buffer
        // that is already large enough keeps its size.
        if (ValueBuffer.size() < need) {
            ValueBuffer.clear();
            ValueBuffer.shrink_to_fit();
            ValueBuffer.assign(size_t(need), 0);
        } else if (clear) {
            std::fill(ValueBuffer.begin(), ValueBuffer.end(), 0);
        }
    } catch (const std::bad_alloc&) {
        ValueBuffer.clear();
        return false;
    }
    return true;
}

void EDITING_PARAMETER::ClearValue()
{
    // Style is tested before type: a check or radio of type ptStr has no buffer, and PrepareValue
    // would report an internal error.
    if (Style == psCheck || Style == psRadio)
        SetChecked(0);
    else if (Type == ptStr || Type == ptData)
        PrepareValue(true);
    else
        ValueBits = 0;
    // Undefined also makes the parameter inactive, except for groups and labels, so CheckValue
    // passes it until a value is set.
    State = PS_UNDEFINED;
}

// Stops at the first zero byte or at the end of the buffer, so a text without a terminator is read
// within bounds.
QString EDITING_PARAMETER::GetTextValue() const
{
    if (ValueBuffer.empty())
        return QString();
    size_t n = 0;
    while (n < ValueBuffer.size() && ValueBuffer[n] != 0)
        ++n;
    return fromCp1251(QByteArrayView(reinterpret_cast<const char*>(ValueBuffer.data()), qsizetype(n)));
}

bool EDITING_PARAMETER::SetTextValue(const QString& text)
{
    if (!PrepareValue(true))
        return false;
    const QByteArray bytes = toCp1251(text);
    // At most Size bytes are copied, which leaves the last byte of a ptStr zero: with Size 4,
    // "ABCDEF" is stored as "ABCD" and a zero. The code page has one byte per character, so the
    // cut cannot split one.
    const size_t n = std::min<size_t>(size_t(bytes.size()), std::min<size_t>(Size, ValueBuffer.size()));
    std::copy(bytes.constData(), bytes.constData() + n, ValueBuffer.begin());
    return true;
}

// Gives the whole buffer, including the terminator and any zero padding of a string.
QByteArray EDITING_PARAMETER::GetBytesValue() const
{
    return QByteArray(reinterpret_cast<const char*>(ValueBuffer.data()), qsizetype(ValueBuffer.size()));
}

bool EDITING_PARAMETER::SetBytesValue(const QByteArray& bytes)
{
    if (!PrepareValue(true))
        return false;
    // The bound here is the buffer, not Size, so raw bytes can fill the terminator's place in a
    // ptStr; CheckValue then answers PC_OUT_OF_RANGE.
    const size_t n = std::min<size_t>(size_t(bytes.size()), ValueBuffer.size());
    std::copy(bytes.constData(), bytes.constData() + n, ValueBuffer.begin());
    return true;
}

// The spelling that keys in a value list must have, since FindValueInList compares text exactly.
// Hex values have a small "0x" and capital digits, and data has two digits per byte: bytes 1 and
// 32 give "0120".
QString EDITING_PARAMETER::ListFormText() const
{
    switch (Type) {
    case ptInt:
        return Int64ToText(GetInt());
    case ptUInt:
        return UInt64ToText(GetUInt());
    case ptHex:
        return QStringLiteral("0x") + UInt64ToText(GetUInt(), true).toUpper();
    case ptFloat:
        return DoubleToText(GetDouble(), ".", "");
    case ptStr:
        return GetTextValue();
    case ptData: {
        QString out;
        out.reserve(qsizetype(ValueBuffer.size()) * 2);
        for (unsigned char b : ValueBuffer) {
            out += QLatin1Char(HexDigit(b >> 4));
            out += QLatin1Char(HexDigit(b & 0x0F));
        }
        return out;
    }
    default:
        return QString();
    }
}

// Checks typed text in order: decimals, length, number, range. AutoTrim and AutoRange turn the
// first and last refusal into a correction, and the result is written only on FT_OK.
int EDITING_PARAMETER::CheckFloatText(const QString& input, double* result) const
{
    QString text = input;
    // Comma and dot both count as the decimal separator; the last one in the text decides.
    const qsizetype sep = std::max(text.lastIndexOf(QLatin1Char(',')), text.lastIndexOf(QLatin1Char('.')));
    const qsizetype decimals = sep < 0 ? 0 : text.size() - sep - 1;
    if (decimals > CiphersPastDot) {
        if (!AutoTrim)
            return FT_TOO_MANY_DECIMALS;
        // Digits are cut, not rounded: with two decimals allowed, "2.999" becomes "2.99". The
        // length test comes after this, so cut digits do not count against it.
        text.truncate(sep + 1 + CiphersPastDot);
    }
    if (text.size() > MaxNoOfSimbols)
        return FT_TOO_LONG;
    double value = 0;
    if (!ParseFloat(text, &value))
        return FT_NOT_A_NUMBER;
    // The margin of 5e-7 absorbs rounding at the limits. With MaxD 10, 10.0000004 passes
    // unchanged, while 10.1 is refused or, with AutoRange, set to 10.
    if (value + 5e-7 < MinD) {
        if (!AutoRange)
            return FT_OUT_OF_RANGE;
        value = MinD;
    } else if (value - 5e-7 > MaxD) {
        if (!AutoRange)
            return FT_OUT_OF_RANGE;
        value = MaxD;
    }
    if (result)
        *result = value;
    return FT_OK;
}

// Gives the position of the first entry whose key equals the value, or -1, also for styles that
// have no list to choose from.
int EDITING_PARAMETER::FindValueInList() const
{
    if (Style != psCombo && Style != psRadioGroup)
        return -1;
    const QString value = ListFormText();
    const QList<VALUE_LIST_ENTRY> entries = ParseValueList(GetValueList());
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].key == value)
            return int(i);
    return -1;
}

int EDITING_PARAMETER::CountSelected() const
{
    int count = 0;
    if (Owner) {
        // NextInGroup takes no argument, so the place in the walk is kept by Owner. Nothing inside
        // this loop may start another walk over the same set.
        for (EDITING_PARAMETER* child = Owner->FirstInGroup(ID); child; child = Owner->NextInGroup())
            if (child->Style == psRadio && child->GetChecked() != 0)
                ++count;
    }
    // A radio group can hold a choice of its own from its value list. Together with one checked
    // radio child that makes 2, which CheckValue treats as ambiguous.
    if (Style == psRadioGroup && FindValueInList() >= 0)
        ++count;
    return count;
}

// DisableChildren 1 disables them while this is unchecked, 2 while it is checked; other values
// never do.
bool EDITING_PARAMETER::DisablesDescendants() const
{
    if (Style != psCheck && Style != psRadio)
        return false;
    return (DisableChildren == 1 && GetChecked() == 0) || (DisableChildren == 2 && GetChecked() != 0);
}

bool EDITING_PARAMETER::ActiveByOwnState() const
{
    // Groups and labels may be active while still undefined; other styles need a value first.
    return !ReadOnly && !(State == PS_UNDEFINED && Style != psGroup && Style != psLabel);
}

// One disabling check or radio at any level above is enough to make the parameter inactive. A
// read-only or undefined ancestor does not count.
bool EDITING_PARAMETER::IsActive() const
{
    if (!ActiveByOwnState())
        return false;
    const EDITING_PARAMETER* p = ID == 0 ? nullptr : Parent();
    for (int steps = 0; p && p != this && steps < MAX_ANCESTOR_STEPS; ++steps) {
        if (p->DisablesDescendants())
            return false;
        p = p->ID == 0 ? nullptr : p->Parent();
    }
    return true;
}

// Differs from IsActive in that the parameter's own state is ignored and only ancestors that also
// hide their children count.
bool EDITING_PARAMETER::IsEnabledByParents() const
{
    const EDITING_PARAMETER* p = ID == 0 ? nullptr : Parent();
    for (int steps = 0; p && p != this && steps < MAX_ANCESTOR_STEPS; ++steps) {
        if (p->Make_children_invisible && p->DisablesDescendants())
            return false;
        p = p->ID == 0 ? nullptr : p->Parent();
    }
    return true;
}

int EDITING_PARAMETER::CheckValue() const { return CheckValue(IsActive()); }

// Takes the activity as an argument, so a caller that already knows it saves the walk up the tree.
// Inactive parameters are valid whatever they hold.
int EDITING_PARAMETER::CheckValue(bool active) const
{
    if (!active)
        return PC_VALID;
    if (Style == psIP)
        return PC_VALID;
    // Checks and radios hold a state, so the limits of their type do not apply.
    if (Style != psCheck && Style != psRadio) {
        switch (Type) {
        case ptInt:
            if (GetInt() < MinS || GetInt() > MaxS)
                return PC_OUT_OF_RANGE;
            break;
        case ptUInt:
        case ptHex:
            if (GetUInt() < MinU || GetUInt() > MaxU)
                return PC_OUT_OF_RANGE;
            break;
        case ptFloat:
            // NaN compares with no limit (erased flash reads as one).
            if (!std::isfinite(GetDouble()) || GetDouble() < MinD || GetDouble() > MaxD)
                return PC_OUT_OF_RANGE;
            break;
        case ptStr:
            // A last byte other than zero means the text has lost its terminator. An empty buffer
            // passes as an empty text.
            if (!ValueBuffer.empty() && ValueBuffer.back() != 0)
                return PC_OUT_OF_RANGE;
            break;
        default:
            break;
        }
    }
    switch (Style) {
    case psCombo:
        if (!FreeEditingText && FindValueInList() < 0)
            return PC_NOT_SELECTED;
        break;
    // A radio is judged by its whole group: with none checked, each active radio there answers
    // PC_NOT_SELECTED, and with two checked, PC_NOT_DEFINED.
    case psRadio: {
        const EDITING_PARAMETER* parent = Parent();
        if (!parent)
            return PC_NOT_DEFINED;
        const int n = parent->CountSelected();
        if (n == 0)
            return PC_NOT_SELECTED;
        if (n > 1)
            return PC_NOT_DEFINED;
        break;
    }
    case psRadioGroup: {
        const int n = CountSelected();
        if (n == 0)
            return PC_NOT_SELECTED;
        if (n > 1)
            return PC_NOT_DEFINED;
        break;
    }
    // Accepts an empty text, or ten digits after "8" or "+7".
    case psTelNo: {
        const QString text = Type == ptStr ? GetTextValue() : ListFormText();
        if (text.isEmpty())
            break;
        const bool shape = (text.size() == 11 && text.startsWith(QLatin1Char('8')))
            || (text.size() == 12 && text.startsWith(QLatin1String("+7")));
        if (!shape)
            return PC_BAD_FORMAT;
        // Starting ten from the end skips the prefix, whether it is one character or two.
        for (qsizetype i = text.size() - 10; i < text.size(); ++i)
            if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
                return PC_BAD_FORMAT;
        break;
    }
    default:
        break;
    }
    return PC_VALID;
}

// Follows the parents for at most depth steps, so a loop ends in false. Depth 0 accepts only the
// root itself, which must also have GroupID -1.
bool EDITING_PARAMETER::IsLinkedToRoot(int depth) const
{
    const EDITING_PARAMETER* p = this;
    while (true) {
        if (p->ID == NO_PARAMETER_ID)
            return false;
        if (p->ID == 0)
            return p->GroupID == -1;
        if (depth <= 0)
            return false;
        const EDITING_PARAMETER* parent = p->Parent();
        if (!parent)
            return false;
        p = parent;
        --depth;
    }
}

// Walks up like IsLinkedToRoot but mends what it meets: a missing ID gets a new one, and a
// parameter whose parent is not found is hung under the root. It fails only when no ID can be had.
bool EDITING_PARAMETER::RepairLinks(int depth)
{
    EDITING_PARAMETER* p = this;
    while (true) {
        if (p->ID == NO_PARAMETER_ID) {
            const uint32_t id = p->Owner ? p->Owner->NewParameterId() : NO_PARAMETER_ID;
            if (id == NO_PARAMETER_ID)
                return false;
            p->ID = id;
        }
        if (p->ID == 0) {
            p->GroupID = -1;
            return true;
        }
        EDITING_PARAMETER* parent = p->Parent();
        // Running out of depth also breaks loops: if A and B are each other's parent, depth 2
        // leads from A over B back to A, which moves under the root and keeps B as its child.
        if (!parent || depth <= 0) {
            p->GroupID = 0;
            return true;
        }
        p = parent;
        --depth;
    }
}

int EDITING_PARAMETER::CompareById(const EDITING_PARAMETER& a, const EDITING_PARAMETER& b)
{
    // A difference of two 32-bit IDs does not fit an int: compare.
    return ThreeWay(a.ID, b.ID);
}

// GroupID is compared as signed, so the root with -1 sorts before its children, whose GroupID is
// 0.
int EDITING_PARAMETER::CompareByGroup(const EDITING_PARAMETER* a, const EDITING_PARAMETER* b)
{
    return ThreeWay(a->GroupID, b->GroupID);
}

// The range a number of this type and byte size can hold; a size that does not fit the type gives
// 0 for both ends. The 8-byte maximum is exact only where long double has 64 bits of mantissa or
// more.
long double NumericLimit(uint8_t type, uint32_t size, bool maximum)
{
    switch (type) {
    case ptInt:
        if (size >= 1 && size <= 8) {
            // Half the number of values: size 1 gives 128, so the range is -128 to 127.
            const long double half = std::ldexp(1.0L, int(8 * size - 1));
            return maximum ? half - 1 : -half;
        }
        return 0;
    case ptUInt:
    case ptHex:
        if (size >= 1 && size <= 8)
            return maximum ? std::ldexp(1.0L, int(8 * size)) - 1 : 0;
        return 0;
    case ptFloat:
        // The 4- and 8-byte bounds are rounded to just inside the real limits of the formats; size
        // 10 is left unbounded.
        if (size == 4)
            return maximum ? 3.4e38L : -3.4e38L;
        if (size == 8)
            return maximum ? 1.7e308L : -1.7e308L;
        if (size == 10)
            return maximum ? std::numeric_limits<long double>::infinity()
                           : -std::numeric_limits<long double>::infinity();
        return 0;
    default:
        return 0;
    }
}
