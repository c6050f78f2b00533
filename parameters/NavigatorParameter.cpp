/*
 * Keeps one navigator parameter in step in three places: its record, its PARAMETER_n section in
 * the description ini, and its tree item. LoadFromIni fills the record from the section,
 * CreateNode gives it an item under its parent's, CreateListNodes adds list entries, and
 * ShowValueInTree puts the value into the caption or images. Clicks change the value and mark it
 * PS_CHANGED without redrawing. DifferFromIni and SaveToIni take order and parentage from the
 * tree, so moving an item is enough to change Tag and GroupID. Record and item point at each
 * other, and both links must be kept in agreement.
 */
#include "parameters/NavigatorParameter.h"

#include "library/Conversions.h"
#include "library/DateTime.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "parameters/DateTimeFormat.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"

#include <QSet>
#include <QTreeWidgetItem>
#include <QVariant>

using namespace kestrin;

namespace {

// These roles hold the link to the record and the two image numbers in column 0. The images are
// plain data here, not item icons.
constexpr int ROLE_PARAMETER = Qt::UserRole;
constexpr int ROLE_IMAGE = Qt::UserRole + 1;
constexpr int ROLE_SELECTED_IMAGE = Qt::UserRole + 2;

// An unsigned limit as written (decimal up to 2^64 - 1), or what the signed
// reader makes of it (hexadecimal, negative); the default when neither reads.
uint64_t ReadUnsignedLimit(const QString& text, uint64_t def)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qulonglong v = t.toULongLong(&ok, 10);
    // Qt reads a leading plus as part of a number, so such text is sent to the signed reader
    // explicitly.
    if (ok && !t.startsWith(QLatin1Char('+')))
        return v;
    // The default survives the trip through the signed type with its bits unchanged: 2^64 - 1 goes
    // in as -1 and comes back as 2^64 - 1.
    return uint64_t(TextToInt64(t, int64_t(def)));
}

bool FloatsDiffer(double a, double b) { return a + 5e-7 < b || b + 5e-7 < a; }

// Decides whether the key ValueS belongs to ValueSText or to the number ValueS. Loading, comparing
// and writing must all ask this same question, or a saved check value comes back in the wrong
// field.
bool ValueSIsText(uint8_t type) { return type == ptStr || type == ptData; }

} // namespace

// ---- node data ----

NAVIGATOR_PARAMETER* NodeParameter(const QTreeWidgetItem* node)
{
    if (!node)
        return nullptr;
    // The pointer is stored as an integer. An item that never had one set gives 0, hence nullptr,
    // the same answer as for a list entry, so callers must expect null. The item does not own the
    // record.
    return reinterpret_cast<NAVIGATOR_PARAMETER*>(node->data(0, ROLE_PARAMETER).value<quintptr>());
}

void SetNodeParameter(QTreeWidgetItem* node, NAVIGATOR_PARAMETER* parameter)
{
    if (node)
        node->setData(0, ROLE_PARAMETER, QVariant::fromValue(quintptr(parameter)));
}

// A null node gives -1, but an item whose images were never set gives 0, because an empty QVariant
// converts to 0.
int NodeImage(const QTreeWidgetItem* node) { return node ? node->data(0, ROLE_IMAGE).toInt() : -1; }
int NodeSelectedImage(const QTreeWidgetItem* node) { return node ? node->data(0, ROLE_SELECTED_IMAGE).toInt() : -1; }

void SetNodeImages(QTreeWidgetItem* node, int image, int selected)
{
    if (!node)
        return;
    node->setData(0, ROLE_IMAGE, image);
    node->setData(0, ROLE_SELECTED_IMAGE, selected);
}

// ---- record ----

NAVIGATOR_PARAMETER::NAVIGATOR_PARAMETER(const NAVIGATOR_PARAMETER& other) : EDITING_PARAMETER(other)
{
    // Copying moves the tree link: if the source has a node, NodeParameter(Node) returns the new
    // copy afterwards, although the source still holds the same Node.
    CopyNavigatorFields(other);
}

NAVIGATOR_PARAMETER& NAVIGATOR_PARAMETER::Assign(const NAVIGATOR_PARAMETER& other)
{
    if (this != &other) {
        // The base fields go first, so that the node is handed over only when the rest of the
        // record is in place.
        EDITING_PARAMETER::Assign(other);
        CopyNavigatorFields(other);
    }
    return *this;
}

// Drops the node pointer without deleting the item or clearing the link stored in it; whoever
// resets a record that is in the tree has to deal with the item.
void NAVIGATOR_PARAMETER::InitNavigatorFields()
{
    Node = nullptr;
    ParamIdx = -1;
    StartPos = 0;
    Place = PLACE_RECORD;
    Tag = 0;
}

void NAVIGATOR_PARAMETER::CopyNavigatorFields(const NAVIGATOR_PARAMETER& other)
{
    Node = other.Node;
    ParamIdx = other.ParamIdx;
    StartPos = other.StartPos;
    Place = other.Place;
    Tag = other.Tag;
    // The node always points at the last copy made.
    if (Node)
        SetNodeParameter(Node, this);
}

void NAVIGATOR_PARAMETER::Reset(CParametersSet* owner)
{
    EDITING_PARAMETER::Reset(owner);
    InitNavigatorFields();
}

CNavigatorParameters* NAVIGATOR_PARAMETER::GetParametersSet() const
{
    // The cast is unchecked, so Owner must be null or a CNavigatorParameters. Null stays null, and
    // the callers here test for it.
    return static_cast<CNavigatorParameters*>(Owner);
}

bool NAVIGATOR_PARAMETER::IsActive() const
{
    // System information is excluded first, whatever the base class would answer.
    if (Place == PLACE_SYSTEM_INFO)
        return false;
    return EDITING_PARAMETER::IsActive();
}

// The position among siblings is what SaveToIni stores as Tag. Without a node it is -1; an item
// with neither a parent nor a tree counts as position 0.
int NAVIGATOR_PARAMETER::NodeIndex() const
{
    if (!Node)
        return -1;
    if (QTreeWidgetItem* parent = Node->parent())
        return parent->indexOfChild(Node);
    if (QTreeWidget* tree = Node->treeWidget())
        return tree->indexOfTopLevelItem(Node);
    return 0;
}

// ---- sections ----

QString NAVIGATOR_PARAMETER::SectionName(uint32_t id) { return QStringLiteral("PARAMETER_%1").arg(id); }

// Each key falls back to the field's present value, so a missing key leaves the field alone. False
// means no section, an unknown type or style, or a Size out of range; the fields read up to then
// keep their new values.
bool NAVIGATOR_PARAMETER::LoadFromIni()
{
    CNavigatorParameters* set = GetParametersSet();
    MemIniFile* ini = set ? set->DescriptionFile() : nullptr;
    const QString s = SectionName(ID);
    if (!ini || !ini->SectionExists(s))
        return false;
    // A freshly loaded record has no place in the tree yet. CreateNode returns at once while Node
    // is set, so an old pointer here would keep it from making an item.
    Node = nullptr;

    Name = ini->ReadString(s, QStringLiteral("Name"), Name);
    Name_RU = ini->ReadString(s, QStringLiteral("Name_RU"), Name_RU);
    Name_EN = ini->ReadString(s, QStringLiteral("Name_EN"), Name_EN);
    GroupID = ini->ReadInteger(s, QStringLiteral("GroupID"), GroupID);
    // Narrowed to 16 bits: 65537 in the file becomes 1. DiffersFromSection narrows the same way,
    // so such a value is not seen as a change.
    Tag = uint16_t(ini->ReadInteger(s, QStringLiteral("Tag"), Tag));
    // Type and Style have to be set before the switches below, which use them to pick the keys to
    // read.
    SetType(uint8_t(ini->ReadInteger(s, QStringLiteral("Type"), Type)));
    SetStyle(uint8_t(ini->ReadInteger(s, QStringLiteral("Style"), Style)));
    // No place on the navigator holds more than one message carries, and
    // text and byte values take storage of their Size at every read.
    const int64_t size = ini->ReadInteger(s, QStringLiteral("Size"), int(Size));
    // A bad Size does not stop the load: the old Size stays, the other keys are still read, and
    // only the result at the end is false.
    const bool sizeFits = size >= 0 && size <= int64_t(MAX_PLACE_BYTES);
    if (sizeFits)
        Size = uint32_t(size);
    StartPos = ini->ReadInteger(s, QStringLiteral("StartPos"), StartPos);
    ParamIdx = ini->ReadInteger(s, QStringLiteral("ParamIdx"), ParamIdx);
    ReadOnly = ini->ReadBool(s, QStringLiteral("ReadOnly"), ReadOnly);
    Place = uint8_t(ini->ReadInteger(s, QStringLiteral("Place"), Place));
    SecondText = ini->ReadString(s, QStringLiteral("SecondText"), SecondText);
    // Gives empty texts one form, the null string, whichever form the ini reader returned.
    Name = Name.isEmpty() ? QString() : Name;
    Name_RU = Name_RU.isEmpty() ? QString() : Name_RU;
    Name_EN = Name_EN.isEmpty() ? QString() : Name_EN;
    SecondText = SecondText.isEmpty() ? QString() : SecondText;

    switch (Type) {
    case ptInt:
        MaxS = TextToInt64(ini->ReadString(s, QStringLiteral("MaxS"), QString()), MaxS);
        MinS = TextToInt64(ini->ReadString(s, QStringLiteral("MinS"), QString()), MinS);
        break;
    case ptUInt:
    case ptHex:
        MaxU = ReadUnsignedLimit(ini->ReadString(s, QStringLiteral("MaxU"), QString()), MaxU);
        MinU = ReadUnsignedLimit(ini->ReadString(s, QStringLiteral("MinU"), QString()), MinU);
        break;
    case ptFloat: {
        double v = 0;
        // An absent key is read as empty text, so the key must also exist before the parsed number
        // may replace the limit.
        if (ParseFloat(ini->ReadString(s, QStringLiteral("MinD"), QString()), &v) && ini->ValueExists(s, QStringLiteral("MinD")))
            MinD = v;
        if (ParseFloat(ini->ReadString(s, QStringLiteral("MaxD"), QString()), &v) && ini->ValueExists(s, QStringLiteral("MaxD")))
            MaxD = v;
        break;
    }
    case ptNoData:
    case ptStr:
    case ptData:
        break;
    default:
        return false;
    }

    switch (Style) {
    case psDate:
        EnableClearBtn = ini->ReadBool(s, QStringLiteral("EnableClearBtn"), EnableClearBtn);
        ShowWeekNumbers = ini->ReadBool(s, QStringLiteral("ShowWeekNumbers"), ShowWeekNumbers);
        // A date has its two options and then the Format key that it shares with edits and times.
        [[fallthrough]];
    case psEdit:
    case psTime:
        Format = ini->ReadString(s, QStringLiteral("Format"), Format);
        break;
    case psSpinner:
        // At most four characters of the prefix are kept, so "0x000" is cut to "0x00".
        HexPrefix = ini->ReadString(s, QStringLiteral("HexPrefix"), HexPrefix).left(4);
        [[fallthrough]];
    case psSpinEdit:
    case psTrackBar:
        Increment = uint32_t(ini->ReadInteger(s, QStringLiteral("Increment"), int(Increment)));
        break;
    case psCombo:
        FreeEditingText = ini->ReadBool(s, QStringLiteral("FreeEditingText"), FreeEditingText);
        [[fallthrough]];
    case psRadioGroup:
    case psCheckGroup:
        ValueList = ini->ReadString(s, QStringLiteral("ValueList"), ValueList);
        ValueList_RU = ini->ReadString(s, QStringLiteral("ValueList_RU"), ValueList_RU);
        ValueList_EN = ini->ReadString(s, QStringLiteral("ValueList_EN"), ValueList_EN);
        break;
    case psCheck:
    case psRadio:
        // A text type keeps its check value as a text of its own.
        if (ValueSIsText(Type))
            ValueSText = ini->ReadString(s, QStringLiteral("ValueS"), ValueSText);
        else
            ValueS = ini->ReadInteger(s, QStringLiteral("ValueS"), ValueS);
        DisableChildren = uint8_t(ini->ReadInteger(s, QStringLiteral("DisableChildren"), DisableChildren));
        RadioFunc = uint8_t(ini->ReadInteger(s, QStringLiteral("RadioFunc"), RadioFunc));
        break;
    case psGroup:
    case psColor:
    case psIP:
    case psTelNo:
        break;
    default:
        return false;
    }
    return sizeFits;
}

// Tells whether saving would change the file. Without a node the parameter counts as removed, so a
// section that still exists is a difference. With a node, the position and parent in the tree are
// checked before the stored keys.
bool NAVIGATOR_PARAMETER::DifferFromIni()
{
    CNavigatorParameters* set = GetParametersSet();
    MemIniFile* ini = set ? set->DescriptionFile() : nullptr;
    const QString s = SectionName(ID);
    const bool exists = ini && ini->SectionExists(s);
    if (!Node)
        return exists;
    // Tag holds the position at the last load or save. If a sibling is inserted in front and this
    // item goes from 2 to 3, it differs although none of its own fields was edited.
    if (NodeIndex() != Tag)
        return true;
    // ID 0 is the root and takes no GroupID from a parent, so only other parameters are compared
    // with the item above them.
    if (ID != 0 && Node->parent()) {
        const NAVIGATOR_PARAMETER* parent = NodeParameter(Node->parent());
        if (!parent) {
            ReportInternalError("%s: ID=%d, pParent=NULL", "NAVIGATOR_PARAMETER::DifferFromIni", int(ID));
            return false;
        }
        if (int64_t(parent->ID) != int64_t(GroupID))
            return true;
    }
    if (!exists)
        return true;
    return DiffersFromSection();
}

// A key that is missing counts as a difference even when its default would match the field. The
// keys asked for per type and style must be the ones WriteSectionKeys writes: an extra one here
// would make a parameter differ after each save, and a forgotten one would hide an edit.
bool NAVIGATOR_PARAMETER::DiffersFromSection() const
{
    CNavigatorParameters* set = GetParametersSet();
    MemIniFile* ini = set ? set->DescriptionFile() : nullptr;
    const QString s = SectionName(ID);
    if (!ini || !ini->SectionExists(s))
        return true;

    auto text = [&](const char* key, const QString& field) {
        const QString k = QLatin1String(key);
        return !ini->ValueExists(s, k) || ini->ReadString(s, k, QString()) != field;
    };
    auto integer = [&](const char* key, auto field) {
        const QString k = QLatin1String(key);
        if (!ini->ValueExists(s, k))
            return true;
        using F = decltype(field);
        // The stored number is narrowed to the field's own type before comparing, as the load
        // does, so an unsigned field written as a negative number still matches.
        return F(ini->ReadInteger(s, k, 0)) != field;
    };
    auto boolean = [&](const char* key, bool field) {
        const QString k = QLatin1String(key);
        return !ini->ValueExists(s, k) || ini->ReadBool(s, k, false) != field;
    };

    if (text("Name", Name) || text("Name_RU", Name_RU) || text("Name_EN", Name_EN) || integer("GroupID", GroupID)
        || integer("Tag", Tag) || integer("Type", Type) || integer("Style", Style) || integer("Size", Size)
        || integer("StartPos", StartPos) || integer("ParamIdx", ParamIdx) || boolean("ReadOnly", ReadOnly)
        || integer("Place", Place) || text("SecondText", SecondText))
        return true;

    auto signedLimit = [&](const char* key, int64_t field) {
        const QString k = QLatin1String(key);
        return !ini->ValueExists(s, k) || TextToInt64(ini->ReadString(s, k, QString()), 0) != field;
    };
    auto unsignedLimit = [&](const char* key, uint64_t field) {
        const QString k = QLatin1String(key);
        return !ini->ValueExists(s, k) || ReadUnsignedLimit(ini->ReadString(s, k, QString()), 0) != field;
    };
    auto floatLimit = [&](const char* key, double field) {
        const QString k = QLatin1String(key);
        double v = 0;
        return !ini->ValueExists(s, k) || !ParseFloat(ini->ReadString(s, k, QString()), &v) || FloatsDiffer(v, field);
    };
    switch (Type) {
    case ptInt:
        if (signedLimit("MaxS", MaxS) || signedLimit("MinS", MinS))
            return true;
        break;
    case ptUInt:
    case ptHex:
        if (unsignedLimit("MaxU", MaxU) || unsignedLimit("MinU", MinU))
            return true;
        break;
    case ptFloat:
        if (floatLimit("MinD", MinD) || floatLimit("MaxD", MaxD))
            return true;
        break;
    case ptNoData:
    case ptStr:
    case ptData:
        break;
    default:
        return false;
    }

    switch (Style) {
    case psDate:
        return boolean("EnableClearBtn", EnableClearBtn) || boolean("ShowWeekNumbers", ShowWeekNumbers)
            || text("Format", Format);
    case psEdit:
    case psTime:
        return text("Format", Format);
    case psSpinner:
        return text("HexPrefix", HexPrefix) || integer("Increment", Increment);
    case psSpinEdit:
    case psTrackBar:
        return integer("Increment", Increment);
    case psCombo:
        if (boolean("FreeEditingText", FreeEditingText))
            return true;
        [[fallthrough]];
    case psRadioGroup:
    case psCheckGroup:
        return text("ValueList", ValueList) || text("ValueList_RU", ValueList_RU) || text("ValueList_EN", ValueList_EN);
    case psCheck:
    case psRadio:
        if (ValueSIsText(Type) ? text("ValueS", ValueSText) : integer("ValueS", ValueS))
            return true;
        return integer("DisableChildren", DisableChildren) || integer("RadioFunc", RadioFunc);
    // Groups, colours, IP addresses and telephone numbers have no keys of their own, so the common
    // and type keys above have already settled the answer.
    default:
        return false;
    }
}

// Rewrites the section from nothing and refreshes Tag and GroupID in the record from the tree. For
// a parameter without a node, the erased section is the finished result and counts as success.
bool NAVIGATOR_PARAMETER::SaveToIni()
{
    CNavigatorParameters* set = GetParametersSet();
    MemIniFile* ini = set ? set->DescriptionFile() : nullptr;
    if (!ini)
        return false;
    const QString s = SectionName(ID);
    // Erasing first removes keys left from a former type or style; a combo turned into an edit
    // would otherwise keep its ValueList.
    ini->EraseSection(s);
    if (!Node)
        return true;
    Tag = uint16_t(NodeIndex());
    if (ID != 0 && Node->parent()) {
        const NAVIGATOR_PARAMETER* parent = NodeParameter(Node->parent());
        if (!parent) {
            ReportInternalError("%s: ID=%d, pParent=NULL", "NAVIGATOR_PARAMETER::SaveToIni", int(ID));
            return false;
        }
        GroupID = int32_t(parent->ID);
    }
    return WriteSectionKeys(Tag, GroupID,
                            [&](QLatin1String key, const QString& v) { ini->WriteString(s, key, v); });
}

// Hands the section to the sink as key and text pairs, in file order, and leaves the record
// untouched. Tag and group come as arguments, so a caller can supply the values from the tree. On
// an unknown type or style it returns false after the earlier keys have already gone to the sink.
bool NAVIGATOR_PARAMETER::WriteSectionKeys(uint16_t tag, int32_t groupId, const SectionKeySink& put) const
{
    auto text = [&](const char* key, const QString& v) { put(QLatin1String(key), v); };
    auto integer = [&](const char* key, int64_t v) { put(QLatin1String(key), QString::number(v)); };
    auto boolean = [&](const char* key, bool v) { put(QLatin1String(key), v ? QStringLiteral("1") : QStringLiteral("0")); };

    text("Name", Name);
    text("Name_RU", Name_RU);
    text("Name_EN", Name_EN);
    integer("GroupID", groupId);
    integer("Tag", tag);
    integer("Type", Type);
    integer("Style", Style);
    integer("Size", int32_t(Size));
    integer("StartPos", StartPos);
    integer("ParamIdx", ParamIdx);
    boolean("ReadOnly", ReadOnly);
    integer("Place", Place);
    text("SecondText", SecondText);

    switch (Type) {
    case ptInt:
        text("MaxS", Int64ToText(MaxS));
        text("MinS", Int64ToText(MinS));
        break;
    case ptUInt:
    case ptHex:
        // Unsigned limits are written as unsigned numbers, which ReadUnsignedLimit reads back over
        // the full range; the signed reader alone would not cover values from 2^63 up.
        text("MaxU", UInt64ToText(MaxU));
        text("MinU", UInt64ToText(MinU));
        break;
    case ptFloat:
        text("MinD", DoubleToText(MinD, ".", ""));
        text("MaxD", DoubleToText(MaxD, ".", ""));
        break;
    case ptNoData:
    case ptStr:
    case ptData:
        break;
    default:
        return false;
    }

    switch (Style) {
    case psDate:
        boolean("EnableClearBtn", EnableClearBtn);
        boolean("ShowWeekNumbers", ShowWeekNumbers);
        [[fallthrough]];
    case psEdit:
    case psTime:
        text("Format", Format);
        break;
    case psSpinner:
        text("HexPrefix", HexPrefix);
        // A spinner writes its prefix and then shares the Increment key with the other stepping
        // styles.
        [[fallthrough]];
    case psSpinEdit:
    case psTrackBar:
        integer("Increment", int32_t(Increment));
        break;
    case psCombo:
        boolean("FreeEditingText", FreeEditingText);
        [[fallthrough]];
    case psRadioGroup:
    case psCheckGroup:
        text("ValueList", ValueList);
        text("ValueList_RU", ValueList_RU);
        text("ValueList_EN", ValueList_EN);
        break;
    case psCheck:
    case psRadio:
        if (ValueSIsText(Type))
            text("ValueS", ValueSText);
        else
            integer("ValueS", ValueS);
        integer("DisableChildren", DisableChildren);
        integer("RadioFunc", RadioFunc);
        break;
    case psGroup:
    case psColor:
    case psIP:
    case psTelNo:
        break;
    default:
        return false;
    }
    return true;
}

// ---- tree nodes ----

namespace {
// Where a node of the tag goes among the children of a parent whose last
// child has a tag of at least as much: before the run of children from the
// end whose tags are at least as high (so among equal tags the later comes
// first), up to a child without a parameter. The load makes the children of
// a node in tag order, and only a radio or check group has children without
// a parameter (its list entries): elsewhere the children are in tag order
// and the place is found by bisection instead of a walk past every sibling.
int SiblingPlace(const QTreeWidgetItem* parentNode, const NAVIGATOR_PARAMETER* parent, uint16_t tag)
{
    const int n = parentNode->childCount();
    auto atLeast = [&](int i) {
        // Counts the siblings looked at, so a test can see how much work an insertion took.
        ++CNavigatorParameters::TestWork().siblingsSeen;
        const NAVIGATOR_PARAMETER* q = NodeParameter(parentNode->child(i));
        return q && q->Tag >= tag;
    };
    if (!parent || (parent->Style != psRadioGroup && parent->Style != psCheckGroup)) {
        // The caller has checked that the last child's tag is high enough, so an answer always
        // lies in 0 to n - 1. With tags 1, 3, 3, 5 and a new 3, the middle 1 qualifies, then 0
        // does not, and the result is 1, in front of both equal tags.
        int lo = 0, hi = n - 1;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (atLeast(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    // With three list entries followed by tags 2 and 4, a new 4 starts at index 4, sees the 2 at
    // index 3 and stops, so it goes in front of the old 4 and the list entries stay untouched.
    int at = n - 1;
    while (at > 0 && atLeast(at - 1))
        --at;
    return at;
}
} // namespace

// Returns the existing node if there is one. Otherwise it climbs through GroupID to collect the
// ancestors that lack a node, then creates items from the topmost down, because an item needs its
// parent's item to exist.
QTreeWidgetItem* NAVIGATOR_PARAMETER::CreateNode(QTreeWidgetItem* root)
{
    if (Node)
        return Node;
    if (!root)
        return nullptr;
    CNavigatorParameters* set = GetParametersSet();
    if (set && CNavigatorParameters::TestFaults().createNode && CNavigatorParameters::TestFaults().createNode())
        return nullptr;

    // The ancestors without a node, nearest first; made from the top down so
    // that a deep chain does not recurse.
    QList<NAVIGATOR_PARAMETER*> chain{this};
    QSet<NAVIGATOR_PARAMETER*> onChain{this};
    NAVIGATOR_PARAMETER* top = this;
    while (!top->Node) {
        NAVIGATOR_PARAMETER* parent = set && top->ID != 0 ? set->GetParameter(uint32_t(top->GroupID)) : nullptr;
        // The climb ends at a missing parent, at one that already has a node, or when the GroupIDs
        // form a loop. If A and B name each other as parent, the chain is A, B and the climb stops
        // on meeting A again.
        if (!parent || parent->Node || onChain.contains(parent))
            break;
        chain.append(parent);
        onChain.insert(parent);
        top = parent;
    }
    for (qsizetype i = chain.size() - 1; i >= 0; --i) {
        NAVIGATOR_PARAMETER* p = chain[i];
        if (p->Node)
            continue;
        NAVIGATOR_PARAMETER* parent = set && p->ID != 0 ? set->GetParameter(uint32_t(p->GroupID)) : nullptr;
        QTreeWidgetItem* parentNode = parent ? parent->Node : nullptr;
        // A loop ends up here: the topmost of the chain has a parent that is itself still waiting
        // for a node. It is reported instead of building a detached branch.
        if (parent && !parentNode) {
            ReportInternalError("%s: ID=%d, pParent=NULL", "NAVIGATOR_PARAMETER::CreateNode", int(p->ID));
            return nullptr;
        }
        if (!parentNode) {
            // Only ID 0 may do without a parent. Another parameter whose GroupID leads nowhere
            // gets no node.
            if (p->ID != 0)
                return nullptr;
            // The root parameter takes over the item passed in and creates none.
            p->Node = root;
            SetNodeParameter(root, p);
            // A description whose root has no name of its own is shown by the set's name.
            root->setText(0, p->GetName().isEmpty() && set ? set->DescriptionName : p->GetName());
            continue;
        }
        // Created without a parent because its position is not known yet; once added below, it
        // belongs to the parent item.
        auto* node = new QTreeWidgetItem();
        node->setText(0, p->GetName());
        SetNodeParameter(node, p);
        const int n = parentNode->childCount();
        const NAVIGATOR_PARAMETER* last = n ? NodeParameter(parentNode->child(n - 1)) : nullptr;
        // Parameters arriving in tag order are appended without a search. Only a tag no higher
        // than the last child's needs SiblingPlace; a last child that is a list entry also means
        // append.
        if (n == 0 || !last || last->Tag < p->Tag)
            parentNode->addChild(node);
        else
            parentNode->insertChild(SiblingPlace(parentNode, parent, p->Tag), node);
        p->Node = node;
    }
    return Node;
}

// Sets the starting images for a style. Checks and radios begin as off whatever their value is, so
// ShowValueInTree has to follow to show the real state.
void NAVIGATOR_PARAMETER::SetNodeImage(QTreeWidgetItem* node, uint8_t style)
{
    switch (style) {
    case psEdit:
    case psDate:
    case psTime:
    case psSpinEdit:
    case psSpinner:
    case psTrackBar:
    case psColor:
    case psCombo:
    case psIP:
    case psTelNo:
        SetNodeImages(node, IMG_EDITOR, IMG_EDITOR_SELECTED);
        break;
    case psCheck:
        SetNodeImages(node, IMG_CHECK_OFF, IMG_CHECK_OFF);
        break;
    case psRadio:
        SetNodeImages(node, IMG_RADIO_OFF, IMG_RADIO_OFF);
        break;
    default:
        SetNodeImages(node, IMG_GROUP, IMG_GROUP);
        break;
    }
}

void NAVIGATOR_PARAMETER::UpdateNodeImage() { SetNodeImage(Node, Style); }

// Adds one child per captioned list entry, in list order. Existing entries are not looked for, so
// a second call would add them a second time.
void NAVIGATOR_PARAMETER::CreateListNodes()
{
    if (!Node || (Style != psRadioGroup && Style != psCheckGroup))
        return;
    const int image = Style == psRadioGroup ? IMG_RADIO_OFF : IMG_CHECK_OFF;
    for (const VALUE_LIST_ENTRY& e : ParseValueList(GetValueList())) {
        // ShowValueInTree skips empty captions too. The two must agree, or it would look for a
        // node that was never made.
        if (e.caption.isEmpty())
            continue;
        auto* child = new QTreeWidgetItem(Node);
        // The trimmed caption is the only tie between the item and its list entry; clicks and
        // redrawing find each other by this text.
        child->setText(0, e.caption.trimmed());
        // The null parameter marks the child as a list entry, which is what SiblingPlace stops at.
        SetNodeParameter(child, nullptr);
        SetNodeImages(child, image, image);
    }
}

void NAVIGATOR_PARAMETER::OnRadioNodeClick(QTreeWidgetItem* clicked)
{
    if (!Node || !clicked)
        return;
    if (Style == psRadio) {
        // A click on any other item switches this radio off, so passing the same clicked item to
        // the radios of a group leaves only the clicked one on.
        SetChecked(clicked == Node ? 1 : 0);
        State = PS_CHANGED;
        return;
    }
    if (Style != psRadioGroup || clicked->parent() != Node)
        return;
    QString key;
    // The item holds only its caption, so the key is looked up again in the list. If two entries
    // share a caption, the first one's key is taken.
    for (const VALUE_LIST_ENTRY& e : ParseValueList(GetValueList()))
        if (e.caption.trimmed() == clicked->text(0)) {
            key = e.key;
            break;
        }
    switch (Type) {
    case ptInt:
    case ptUInt:
        // A key that does not read as a number leaves the value as it was.
        SetInt(TextToInt64(key, GetInt()));
        break;
    case ptHex:
        SetInt(TextToInt64(key, GetInt(), false, "0x"));
        break;
    case ptFloat: {
        double v = 0;
        if (ParseFloat(key, &v))
            SetDouble(v);
        break;
    }
    case ptStr:
        SetTextValue(key);
        break;
    case ptData:
        if (PrepareValue(true)) {
            const QByteArray hex = key.toLatin1();
            HexToBytes(ValueData(), int(ValueAllocated()), hex.constData(), int(hex.size()), nullptr);
        }
        break;
    default:
        return;
    }
    State = PS_CHANGED;
}

// A check toggles only when its own node is clicked. In a check group, the clicked entry's key is
// a bit number, and that bit of the value is flipped while the others stay.
void NAVIGATOR_PARAMETER::OnCheckNodeClick(QTreeWidgetItem* clicked)
{
    if (!Node || !clicked)
        return;
    if (Style == psCheck) {
        if (clicked == Node) {
            SetChecked(GetChecked() ? 0 : 1);
            State = PS_CHANGED;
        }
        return;
    }
    if (Style != psCheckGroup || clicked->parent() != Node)
        return;
    int64_t bit = -1;
    for (const VALUE_LIST_ENTRY& e : ParseValueList(GetValueList()))
        if (e.caption.trimmed() == clicked->text(0)) {
            bit = TextToInt64(e.key.trimmed(), -1);
            break;
        }
    // Size counts bytes, so a Size of 2 allows bits 0 to 15. An unknown caption or an unreadable
    // key has left -1 and ends here, with the value and its state unchanged.
    if (bit < 0 || uint64_t(bit) >= 8ull * Size)
        return;
    switch (Type) {
    case ptInt:
    case ptUInt:
    case ptHex:
        // A Size above 8 names bits the 64-bit value does not have.
        if (bit >= 64)
            return;
        ValueBits ^= uint64_t(1) << bit;
        break;
    case ptData:
        if (!PrepareValue(false) || uint64_t(bit / 8) >= ValueAllocated())
            return;
        // Bits are counted from the lowest bit of the first byte: bit 10 is byte 1, mask 0x04.
        // ShowValueInTree reads them by the same layout.
        ValueData()[bit / 8] ^= uint8_t(1u << (bit % 8));
        break;
    default:
        return;
    }
    State = PS_CHANGED;
}

// Besides being shown, this text is compared character by character with the list keys of combos
// and radio groups. A change to the number format here would stop the entries from being
// recognised.
QString NAVIGATOR_PARAMETER::ValueText() const
{
    switch (Type) {
    case ptInt:
        return Int64ToText(GetInt());
    case ptUInt:
        return UInt64ToText(GetUInt());
    case ptHex:
        return QStringLiteral("0x") + UInt64ToText(GetUInt(), true);
    case ptFloat:
        return DoubleToText(GetDouble());
    case ptStr:
    case ptData:
        return ListFormText();
    default:
        return QString();
    }
}

namespace {
struct NAMED_COLOR {
    uint32_t value;
    const char* name;
    // System and special colours are looked up by name but never shown as one.
    bool shown;
};
// The platform's colour constants by their 0x00BBGGRR value (system colours
// are 0x80000000 + the system index).
constexpr NAMED_COLOR NAMED_COLORS[] = {
    {0x000000, "Black", true},  {0x000080, "Maroon", true},     {0x008000, "Green", true},   {0x008080, "Olive", true},
    {0x800000, "Navy", true},   {0x800080, "Purple", true},     {0x808000, "Teal", true},    {0x808080, "Gray", true},
    {0xC0C0C0, "Silver", true}, {0x0000FF, "Red", true},        {0x00FF00, "Lime", true},    {0x00FFFF, "Yellow", true},
    {0xFF0000, "Blue", true},   {0xFF00FF, "Fuchsia", true},    {0xFFFF00, "Aqua", true},    {0xFFFFFF, "White", true},
    {0xC0DCC0, "MoneyGreen", true}, {0xF0CAA6, "SkyBlue", true}, {0xF0FBFF, "Cream", true}, {0xA4A0A0, "MedGray", true},
    {0x1FFFFFFF, "None", false}, {0x20000000, "Default", false},
    {0x80000000, "ScrollBar", false}, {0x80000001, "Background", false}, {0x80000002, "ActiveCaption", false},
    {0x80000003, "InactiveCaption", false}, {0x80000004, "Menu", false}, {0x80000005, "Window", false},
    {0x80000006, "WindowFrame", false}, {0x80000007, "MenuText", false}, {0x80000008, "WindowText", false},
    {0x80000009, "CaptionText", false}, {0x8000000A, "ActiveBorder", false}, {0x8000000B, "InactiveBorder", false},
    {0x8000000C, "AppWorkSpace", false}, {0x8000000D, "Highlight", false}, {0x8000000E, "HighlightText", false},
    {0x8000000F, "BtnFace", false}, {0x80000010, "BtnShadow", false}, {0x80000011, "GrayText", false},
    {0x80000012, "BtnText", false}, {0x80000013, "InactiveCaptionText", false}, {0x80000014, "BtnHighlight", false},
    {0x80000015, "3DDkShadow", false}, {0x80000016, "3DLight", false}, {0x80000017, "InfoText", false},
    {0x80000018, "InfoBk", false}, {0x8000001A, "HotLight", false}, {0x8000001B, "GradientActiveCaption", false},
    {0x8000001C, "GradientInactiveCaption", false}, {0x8000001D, "MenuHighlight", false}, {0x8000001E, "MenuBar", false},
};
} // namespace

// Gives the bare name without the "cl" prefix, or an empty string for a value that has no name to
// show, which ColorText takes as the sign to write numbers.
QString ColorName(uint32_t color)
{
    for (const NAMED_COLOR& c : NAMED_COLORS)
        if (c.shown && c.value == color)
            return QLatin1String(c.name);
    return QString();
}

// Needs the "cl" prefix in any letter case: "clred" sets 0x0000FF. Names that are never shown are
// found as well. On failure the colour passed in is left unchanged.
bool ColorFromName(QStringView name, uint32_t& color)
{
    if (!name.startsWith(QLatin1String("cl"), Qt::CaseInsensitive))
        return false;
    const QStringView bare = name.mid(2);
    for (const NAMED_COLOR& c : NAMED_COLORS)
        if (bare.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0) {
            color = c.value;
            return true;
        }
    return false;
}

QString ColorText(uint32_t color)
{
    const QString name = ColorName(color);
    if (!name.isEmpty())
        return name;
    // A value with anything in its top byte is not a plain RGB colour, so it is written whole, as
    // $8000000F. Otherwise red is the lowest byte: 0x010203 gives RGB(3,2,1) with a space after
    // it.
    if (color & 0xFF000000u)
        return QStringLiteral("$%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("RGB(%1,%2,%3) ").arg(color & 0xFF).arg((color >> 8) & 0xFF).arg((color >> 16) & 0xFF);
}

QString TelephoneText(const QString& text)
{
    QString out = QStringLiteral("+7(___)___-__-__");
    if (text.isEmpty())
        return out;
    // Only 11 characters starting with 8, or 12 starting with +7, are put into the mask. Other
    // text is returned as it is, and empty text gives the blank mask.
    const bool shape = (text.size() == 11 && text.startsWith(QLatin1Char('8')))
        || (text.size() == 12 && text.startsWith(QLatin1String("+7")));
    if (!shape)
        return text;
    // These are places in the mask counted from 1, hence the - 1 below. "81234567890" becomes
    // "+7(123)456-78-90".
    static const int positions[] = {4, 5, 6, 8, 9, 10, 12, 13, 15, 16};
    const QString digits = text.right(10);
    for (int i = 0; i < 10; ++i)
        if (digits[i].isDigit() && digits[i] < QLatin1Char(0x80))
            out[positions[i] - 1] = digits[i];
    return out;
}

void NAVIGATOR_PARAMETER::ClearValue()
{
    EDITING_PARAMETER::ClearValue();
    // Text and byte values also give back their storage here; checks and radios keep their buffer.
    if (Style != psCheck && Style != psRadio && (Type == ptStr || Type == ptData)) {
        ValueBuffer.clear();
        ValueBuffer.shrink_to_fit();
    }
}

// Gives the value as the style presents it, or an empty string when nothing should follow the
// name, as for groups, checks and radios.
QString NAVIGATOR_PARAMETER::TreeValueText() const
{
    const QString value = ValueText();
    switch (Style) {
    case psEdit:
    case psSpinEdit:
    case psSpinner:
    case psTrackBar:
        return value;
    case psDate:
    case psTime: {
        // Not loaded yet (nothing held): no value, rather than the day of
        // the date-time 0.
        if (State == PS_UNDEFINED && GetUInt() == 0)
            return QString();
        double dt = 0;
        if (Type == ptInt || Type == ptUInt || Type == ptHex) {
            const uint64_t seconds = GetUInt();
            // The converter takes 32-bit seconds, so larger values are refused before the cast
            // could cut them down to some other date. These, and seconds that do not convert, fall
            // back to 0.
            if (seconds != 0 && (seconds > 0xFFFFFFFFull || !SecondsToDateTime(unsigned(seconds), &dt)))
                dt = 0;
        } else if (Type == ptFloat) {
            dt = GetDouble();
        }
        // A date at or near 0 means no date and shows nothing. A time goes on to be formatted, so
        // 0 still appears as a time.
        if (Style == psDate && dt <= 5e-7)
            return QString();
        return FormatDateTimePattern(Format, dt);
    }
    case psColor:
        return ColorText(uint32_t(GetUInt()));
    case psCombo:
        // Shows the caption of the entry whose key equals the value. A value outside the list,
        // such as freely typed text, is shown itself.
        for (const VALUE_LIST_ENTRY& e : ParseValueList(GetValueList()))
            if (e.key == value)
                return e.caption.trimmed();
        return value;
    case psIP: {
        const uint32_t ip = uint32_t(GetUInt());
        if (ip == 0)
            return QString();
        // The first number is the lowest byte: 0x04030201 shows 1, 2, 3, 4 in that order. An
        // address of 0 counts as not set and shows nothing.
        return QStringLiteral("%1.%2.%3.%4").arg(ip & 0xFF).arg((ip >> 8) & 0xFF).arg((ip >> 16) & 0xFF).arg(ip >> 24);
    }
    case psTelNo:
        return TelephoneText(Type == ptStr ? GetTextValue() : value);
    default:
        return QString();
    }
}

// Brings the item up to date with the value. Checks, radios and list entries show it by image and
// keep the bare name as caption; the other styles put it after the name as text. A record without
// a node is skipped.
void NAVIGATOR_PARAMETER::ShowValueInTree()
{
    if (!Node)
        return;
    QString text;
    switch (Style) {
    case psCheck: {
        const int image = GetChecked() ? IMG_CHECK_ON : IMG_CHECK_OFF;
        SetNodeImages(Node, image, image);
        break;
    }
    case psRadio: {
        const int image = GetChecked() ? IMG_RADIO_ON : IMG_RADIO_OFF;
        SetNodeImages(Node, image, image);
        break;
    }
    case psRadioGroup:
    case psCheckGroup: {
        const QString value = ValueText();
        // The search goes on after the last match instead of from the start, so two entries with
        // the same caption each get their own node. It relies on the nodes standing in list order,
        // as CreateListNodes makes them.
        int from = 0;
        for (const VALUE_LIST_ENTRY& e : ParseValueList(GetValueList())) {
            if (e.caption.isEmpty())
                continue;
            const QString caption = e.caption.trimmed();
            QTreeWidgetItem* child = nullptr;
            for (int i = from; i < Node->childCount(); ++i)
                if (Node->child(i)->text(0) == caption) {
                    child = Node->child(i);
                    from = i + 1;
                    break;
                }
            // The list entries must have been created from the same list. At the first one
            // missing, the update ends with the remaining images and the caption as they were.
            if (!child) {
                ReportInternalError("%s: %s", "NAVIGATOR_PARAMETER::ShowValueInTree", qUtf8Printable(Texts.Text(323)));
                return;
            }
            int image;
            if (Style == psCheckGroup) {
                bool ok = false;
                const qlonglong bit = e.key.trimmed().toLongLong(&ok);
                bool set = false;
                if (ok && bit >= 0) {
                    // A bit beyond the allocated bytes shows as off, and the range test comes
                    // first so that the byte is not read.
                    if (Type == ptData)
                        set = uint64_t(bit / 8) < ValueAllocated() && (ValueData()[bit / 8] >> (bit % 8)) & 1;
                    else
                        set = bit < 64 && (ValueBits >> bit) & 1;
                }
                image = set ? IMG_CHECK_ON : IMG_CHECK_OFF;
            } else {
                // The key is compared untrimmed and as text, so it must be written exactly as
                // ValueText writes the value.
                image = e.key == value ? IMG_RADIO_ON : IMG_RADIO_OFF;
            }
            SetNodeImages(child, image, image);
        }
        break;
    }
    default:
        // A value never loaded shows as such, never as 0.
        if (State != PS_UNDEFINED)
            text = TreeValueText();
        break;
    }
    QString caption = GetName();
    // Name "Speed", value 40 and second text "km/h" give "Speed - 40 km/h". With no value text,
    // SecondText is left out as well.
    if (!text.isEmpty())
        caption += QStringLiteral(" - ") + text + QLatin1Char(' ') + SecondText;
    Node->setText(0, caption);
}
