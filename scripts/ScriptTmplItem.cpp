/*
 * Implements the template nodes that describe what a script may contain, how its nodes look and
 * which parameters edit them. ReadTunes turns a node's attributes into fields, and the other
 * methods rely on those fields, so it has to run first and again after the attributes change.
 * ExpandCopies replaces a copying node's content with that of another node and then reads the
 * tunes anew. A node with m_parameter is a tunes node; such nodes nest into groups, which the
 * parameter methods walk. The conversion methods pair nodes of this template with nodes of another
 * one.
 */
#include "scripts/ScriptTmplItem.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "parameters/NavigatorParameter.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptConversion.h"
#include "scripts/ScriptParameter.h"

#include <typeinfo>

namespace kestrin {

namespace {

// Shared by all template nodes, so parameters of different documents draw from one sequence.
uint32_t g_parameterIdCounter = 0;

// Compares the exact class, so an object of a derived class does not pass, unlike with
// dynamic_cast.
bool IsExactlyTemplate(CScriptBaseItem* node)
{
    return node && typeid(*node) == typeid(CScriptTmplItem);
}

// A leaf has height 0, so the depth of a node plus its height is the depth of its deepest
// descendant.
int SubtreeHeight(CScriptBaseItem* node)
{
    int height = 0;
    for (CScriptBaseItem* c = node->GetFirstChild(); c; c = c->GetNext())
        height = std::max(height, SubtreeHeight(c) + 1);
    return height;
}

// Includes the node itself: a leaf counts 1.
int SubtreeSize(CScriptBaseItem* node)
{
    int size = 1;
    for (CScriptBaseItem* c = node->GetFirstChild(); c; c = c->GetNext())
        size += SubtreeSize(c);
    return size;
}

} // namespace

// Hands out 0 to 0xFFFFFFF0 and then starts again at 0. The values above are kept free because
// GetParameter and FirstInGroup give 0xFFFFFFFE and 0xFFFFFFFF meanings of their own.
uint32_t NewScriptParameterId()
{
    if (g_parameterIdCounter > 0xFFFFFFF0u)
        g_parameterIdCounter = 0;
    return g_parameterIdCounter++;
}

void ResetScriptParameterIdCounter(uint32_t value)
{
    g_parameterIdCounter = value;
}

uint32_t ScriptColorFromText(const QByteArray& text)
{
    uint32_t named = 0;
    if (ColorFromName(QString::fromLatin1(text.trimmed()), named))
        return named;
    constexpr int NotANumber = int(0x7FFFFFFF);
    const int value = ScriptTextToInt(text.trimmed(), NotANumber);
    // 0x7FFFFFFF doubles as the mark for "not a number", so the one decimal text that really means
    // it is let through by comparing the text.
    if (value == NotANumber && text.trimmed() != "2147483647")
        return ScriptColorWindowText;
    return uint32_t(value);
}

CScriptTmplItem::CScriptTmplItem(CScriptBaseItem* anchor, int position)
    : CScriptFreeItem(anchor, position)
{
}

CScriptTmplItem::~CScriptTmplItem() = default;

// A true result is what makes the static_casts and the unchecked uses of m_parameter in this code
// valid.
bool CScriptTmplItem::IsTunesNode(CScriptBaseItem* node)
{
    return IsExactlyTemplate(node) && static_cast<CScriptTmplItem*>(node)->m_parameter;
}

// Climbs to the nearest node marked as root, itself included, and gives null when no ancestor
// carries the mark. Paths that begin with '/' start from this node.
CScriptBaseItem* CScriptTmplItem::GetRootItem()
{
    if (rootItem)
        return this;
    return GetParent() ? GetParent()->GetRootItem() : nullptr;
}

uint32_t CScriptTmplItem::GetTextColor()
{
    return CScriptBaseItem::GetTextColor();
}

int CScriptTmplItem::GetAddingFontSize()
{
    return CScriptBaseItem::GetAddingFontSize();
}

bool CScriptTmplItem::GetBold()
{
    return CScriptBaseItem::GetBold();
}

bool CScriptTmplItem::GetItalic()
{
    return CScriptBaseItem::GetItalic();
}

bool CScriptTmplItem::GetUnderline()
{
    return CScriptBaseItem::GetUnderline();
}

int CScriptTmplItem::GetIconIdx(int state)
{
    return CScriptBaseItem::GetIconIdx(state);
}

// Depends on the host's template editing mode, not on showInTree, which applies to the script
// nodes made from this template.
bool CScriptTmplItem::IsShowInTree()
{
    return ScriptHost().EditScriptTemplate();
}

// What is left when no special role applies: an element that scripts contain as a tag. UseTemplate
// creates minimum copies only of these.
bool CScriptTmplItem::IsTagNode() const
{
    return !isAttribute && !m_parameter && !copying && !rootItem && !convertor && !conversionItem;
}

// Builds the path from the outer groups inwards. With "a/" from the parent, "+b/" gives "a/b/",
// "b/" gives "b/", "-" gives an empty path and no text keeps "a/". A node without a parameter
// gives an empty path.
QByteArray CScriptTmplItem::GetBasePath()
{
    if (!m_parameter)
        return QByteArray();
    QByteArray found;
    const bool present = GetAttribute("Use_base_path", found);
    const QByteArray text = present ? GetAttributeText(this, "Use_base_path", QByteArray()) : QByteArray();
    CScriptBaseItem* parent = GetParent();
    const QByteArray parentPath = parent ? parent->GetBasePath() : QByteArray();
    if (text.isEmpty())
        return parentPath;
    if (text == "-")
        return QByteArray();
    if (text.startsWith('+'))
        return parentPath + text.mid(1);
    return text;
}

// Reads each tune with its default, so a second call also resets fields whose attribute has gone.
// Some steps depend on earlier ones: rootItem decides where defaultValue comes from, and iconIndex
// is the fallback of the other icons.
void CScriptTmplItem::ReadTunes()
{
    isAttribute = GetAttributeBool(this, "This_is_attribute", false);
    showInTree = GetAttributeBool(this, "Show_in_tree", false);
    always2Tags = GetAttributeBool(this, "Always_2_tags", true);
    const QByteArray simple = GetAttributeText(this, "Simple_text", "no").toLower();
    // 0 is the ordinary case, 1 a node that has a text, 2 one that never does; an unknown word
    // counts as 0. MaySetAttributeByPath demands 1 before it promises that a text node can be
    // made.
    simpleText = simple == "never" ? 2 : (simple == "yes" || simple == "always") ? 1 : 0;
    required = GetAttributeBool(this, "Required", true);
    definer = GetAttributeBool(this, "Definer", false);
    dontSaveWithoutChildren = GetAttributeBool(this, "Dont_save_without_children", false);
    copying = GetAttributeBool(this, "This_is_copying_item", false);
    rootItem = GetAttributeBool(this, "This_is_root_item", false);
    convertor = GetAttributeBool(this, "This_is_convertor", false);
    conversionItem = GetAttributeBool(this, "This_is_convertor_item", false);
    standardEditor = GetAttributeBool(this, "Standard_editor", true);
    dontUseTag = GetAttributeBool(this, "Dont_use_tag", false);
    captionTemplate = GetAttributeText(this, "Caption_template", "%__name%");
    // A root has no default value of its own, so the field carries its list of tags instead.
    if (rootItem)
        defaultValue = GetAttributeText(this, "Importante_tags", "eventlist;block;event");
    else
        defaultValue = GetAttributeText(this, "Default", QByteArray());
    menuCaption = GetAttributeText(this, "Menu_caption", QByteArray());
    if (menuCaption.isEmpty())
        menuCaption = GetName();
    extraAddOperations = GetAttributeText(this, "Extra_add_operations", QByteArray());
    maximalCopyCount = uint32_t(GetAttributeInt(this, "Maximal_copy_count", 1000000));
    minimalCopyCount = uint32_t(GetAttributeInt(this, "Minimal_copy_count", 0));
    textColor = ScriptColorFromText(GetAttributeText(this, "Text_color", "clWindowText"));
    const QByteArray size = GetAttributeText(this, "Font_size", "normal").toLower();
    // Steps relative to the normal size; a word not listed here gives 0.
    fontSize = size == "biggest" ? 4 : size == "bigger" ? 2 : size == "big" ? 1 : size == "small" ? -1
        : size == "smaller" ? -2 : size == "smallest" ? -3 : 0;
    bold = GetAttributeBool(this, "Bold_font", false);
    italic = GetAttributeBool(this, "Italic_font", false);
    underline = GetAttributeBool(this, "Underline_font", false);

    CScript* document = GetDocument();
    auto icon = [&](const char* tune) {
        const QByteArray file = GetAttributeText(this, tune, QByteArray());
        return document ? document->GetIconIndex(file) : -1;
    };
    // A tune without a usable file gives -1. With none of the three set the indexes become 0, 1
    // and 0.
    iconIndex = icon("Icon_file");
    if (iconIndex == -1)
        iconIndex = 0;
    selectedIconIndex = icon("Icon_selected_file");
    if (selectedIconIndex == -1)
        selectedIconIndex = iconIndex > 0 ? iconIndex : 1;
    activeIconIndex = icon("Icon_active_file");
    if (activeIconIndex == -1)
        activeIconIndex = iconIndex;

    const QByteArray select = GetAttributeText(this, "Add_operation_for_select", "none").toLower();
    selectOperation = select == "before" ? SELECT_BEFORE : select == "after" ? SELECT_AFTER : SELECT_NONE;
    // With a select operation the caption is replaced by the text for an empty menu, and the
    // fallback to the node's name above no longer applies.
    if (selectOperation != SELECT_NONE)
        menuCaption = GetAttributeText(this, "Empty_menu_text", QByteArray());
    dontShowInactiveItems = GetAttributeBool(this, "Dont_show_inactive_items", false);
    alwaysShowAddMenu = GetAttributeBool(this, "Always_show_add_menu", false);

    // An existing parameter object is kept while the node stays a tunes node, so its ID survives
    // another read and the group numbers held by its children stay valid.
    const bool tunes = GetAttributeBool(this, "This_is_tunes", false);
    if (!tunes && m_parameter) {
        m_parameter.reset();
    } else if (tunes && !m_parameter) {
        CScriptBaseItem* parent = GetParent();
        // The group is the parent's parameter ID, so the parent must have been read before its
        // children. Outside a group it is -1, which as uint32_t is the 0xFFFFFFFF that
        // FirstInGroup takes for the top level.
        const int32_t group = IsTunesNode(parent) ? int32_t(static_cast<CScriptTmplItem*>(parent)->m_parameter->ID) : -1;
        m_parameter = std::make_unique<SCRIPT_PARAMETER>(this, group);
    }
    if (m_parameter)
        m_parameter->LoadParamsFromScript();
    // Cleared here and set by LinkReferenceKinds, which therefore has to run after the tunes are
    // read.
    referenceKind = REF_NONE;
    CScriptBaseItem::ReadTunes();
}

// The guard marks this node as being expanded for the whole call, and ExpandCopy asks it about
// each source, which is how a circle of copies is noticed. The node's own copy is made first,
// before the base class carries on.
bool CScriptTmplItem::ExpandCopies()
{
    ExpansionGuard guard(this);
    const QByteArray failure = ExpandCopy();
    if (!failure.isEmpty()) {
        ReportInternalError("%s %s: %s", qUtf8Printable(Texts.Text(673)), GetFullName(1).constData(),
                            failure.constData());
        if (CScript* document = GetDocument())
            document->MarkCopyFailed();
        return false;
    }
    return CScriptBaseItem::ExpandCopies();
}

// Returns an empty text on success or when the node copies nothing, else the message that
// ExpandCopies reports.
QByteArray CScriptTmplItem::ExpandCopy()
{
    if (!copying)
        return QByteArray();
    const QByteArray path = GetAttributeText(this, "Item_for_copying", QByteArray());
    if (path.isEmpty())
        return TextBytes(668);
    QByteArray last;
    // The added slash makes the whole path name a node, so last must come back empty. The path
    // starts at the parent, so a plain name finds a sibling.
    CScriptBaseItem* source = GetParent() ? ResolvePath(GetParent(), path + '/', last, false) : nullptr;
    if (!source || !last.isEmpty())
        return TextBytes(669);
    // A source that holds this node, or one whose copy leads back here, could
    // only be expanded by expanding it again.
    if (ExpansionGuard::Covers(source))
        return TextBytes(670);
    // The source is expanded first, so that its size and height below include what it copies
    // itself.
    if (!source->ExpandCopies()) {
        // A source that is still being expanded further up the call chain must not be freed under
        // its callers.
        if (!ExpansionGuard::Covers(source))
            delete source;
        return TextBytes(670);
    }
    // The operations are collected before CopyFrom changes this node. Numbering starts at 0 and
    // ends at the first gap: with _0 and _2 present only _0 is used. Deletions come first, then
    // additions, then values, so a value can go into a tag just added. "a/", "b/" and "b/x=1"
    // become "-a/;+b/;b/x=1;".
    QByteArray operations;
    static const char* const names[3] = {"Delete_tag_%1", "Add_tag_%1", "Set_value_%1"};
    static const char* const prefixes[3] = {"-", "+", ""};
    for (int kind = 0; kind < 3; ++kind) {
        for (int n = 0;; ++n) {
            const QByteArray name = QByteArray(names[kind]).replace("%1", QByteArray::number(n));
            QByteArray value;
            if (!GetAttribute(name, value))
                break;
            operations += prefixes[kind] + UnescapeBytes(value) + ';';
        }
    }
    CScript* document = GetDocument();
    // The source's top node falls together with this one, so it is not counted as new.
    const int copied = SubtreeSize(source) - 1;
    if (GetDepth() + SubtreeHeight(source) > ScriptMaxDepth
        || (document && document->copiedNodes + copied > ScriptMaxCopiedNodes))
        return TextBytes(671);
    // The total runs over the whole document and is charged before copying, which also limits many
    // small copies that multiply one another.
    if (document)
        document->copiedNodes += copied;
    if (!CopyFrom(source, false, true))
        return TextBytes(671);
    if (!ApplyCommands(this, operations))
        return TextBytes(672);
    // The copy and the operations may have changed this node's attributes, so the fields read
    // before are out of date.
    ReadTunes();
    // Expansion is part of loading the template and should not show as an edit.
    ClearModified();
    return QByteArray();
}

// Asks the parameters below this node at each level of grouping, not the node's own one. Children
// that are not tunes nodes are skipped together with what they hold.
bool CScriptTmplItem::AcceptsFile(const QString& fileName)
{
    for (CScriptBaseItem* c = GetFirstChild(); c; c = c->GetNext()) {
        if (!IsTunesNode(c))
            continue;
        auto* t = static_cast<CScriptTmplItem*>(c);
        if (t->m_parameter->AcceptsFile(fileName) || t->AcceptsFile(fileName))
            return true;
    }
    return false;
}

// Tries the parameters in tree order, each before its own subgroup, and stops at the first that
// both takes the file and can be written. A refused write is not final; the search goes on.
bool CScriptTmplItem::PutFileReference(const QString& fileName, CScriptBaseItem* scriptNode)
{
    if (!scriptNode)
        return false;
    for (CScriptBaseItem* c = GetFirstChild(); c; c = c->GetNext()) {
        if (!IsTunesNode(c))
            continue;
        auto* t = static_cast<CScriptTmplItem*>(c);
        SCRIPT_PARAMETER* p = t->m_parameter.get();
        // Without a control shown (the editor puts files into its controls)
        // a taking editor gets the file straight into the node.
        if (p->AcceptsFile(fileName) && scriptNode->SetAttributeByPath(p->NamePath(), toCp1251(fileName)))
            return true;
        if (t->PutFileReference(fileName, scriptNode))
            return true;
    }
    return false;
}

// Looks at the parameters below this node; its own state is left to the caller.
bool CScriptTmplItem::ParameterEditorsChanged()
{
    for (CScriptBaseItem* c = GetFirstChild(); c; c = c->GetNext()) {
        if (!IsTunesNode(c))
            continue;
        auto* t = static_cast<CScriptTmplItem*>(c);
        if (t->m_parameter->State == PS_CHANGED || t->ParameterEditorsChanged())
            return true;
    }
    return false;
}

// Copies the kind of reference an edit parameter handles onto the template node that declares the
// edited attribute, where it can be read without knowing the parameter.
void CScriptTmplItem::LinkReferenceKinds()
{
    CScriptBaseItem::LinkReferenceKinds();
    if (!m_parameter || m_parameter->Style != psEdit)
        return;
    uint8_t kind = REF_NONE;
    if (m_parameter->ExtraCode == SO_WAVE_FILE || m_parameter->ExtraCode == SO_TEXT_FILE)
        kind = REF_FILE;
    else if (m_parameter->ExtraCode == SO_EVENTLIST)
        kind = REF_EVENTLIST;
    if (kind == REF_NONE)
        return;
    // NamePath counts from the node that the parameters describe, which is the first ancestor
    // outside the tunes groups. GetTemplate accepts a null owner and returns null, so a missing
    // one needs no test here.
    CScriptBaseItem* owner = GetParent();
    while (owner && IsTunesNode(owner))
        owner = owner->GetParent();
    if (auto* declaration = dynamic_cast<CScriptTmplItem*>(GetTemplate(owner, m_parameter->NamePath())))
        declaration->referenceKind = kind;
}

// The limit matches NewScriptParameterId, whose highest id is 0xFFFFFFF0. With climb set the
// enclosing groups are compared first, and the search then continues downwards from the node that
// holds the outermost group.
CScriptTmplItem* CScriptTmplItem::FindByParamID(uint32_t id, bool climb)
{
    if (id >= 0xFFFFFFF1u) {
        ReportInternalError("%s: ParamID=%d", "CScriptTmplItem::FindByParamID", int(id));
        return nullptr;
    }
    if (m_parameter && m_parameter->ID == id)
        return this;
    CScriptBaseItem* n = this;
    if (climb) {
        while (n && IsTunesNode(n)) {
            if (n != this && static_cast<CScriptTmplItem*>(n)->m_parameter->ID == id)
                return static_cast<CScriptTmplItem*>(n);
            n = n->GetParent();
        }
        if (!n)
            return nullptr;
    }
    while (n) {
        for (CScriptBaseItem* c = n->GetFirstChild(); c; c = c->GetNext()) {
            if (!IsTunesNode(c))
                continue;
            if (CScriptTmplItem* found = static_cast<CScriptTmplItem*>(c)->FindByParamID(id, false))
                return found;
            break;
        }
        if (!IsTunesNode(n) || !n->GetNext())
            return nullptr;
        n = n->GetNext();
    }
    return nullptr;
}

// 0xFFFFFFFF stands for no parameter and 0xFFFFFFFE for this node's own, which may be null. Both
// are handled before the search, because FindByParamID reports such values as errors.
EDITING_PARAMETER* CScriptTmplItem::GetParameter(uint32_t id)
{
    if (id == 0xFFFFFFFFu)
        return nullptr;
    if (id == 0xFFFFFFFEu)
        return m_parameter.get();
    CScriptTmplItem* found = FindByParamID(id, true);
    return found ? found->m_parameter.get() : nullptr;
}

// Starts a walk over one group: 0xFFFFFFFE is the group this node is in, 0xFFFFFFFF the top level,
// anything else the group of that parameter. The place is kept in m_groupCursor, so a node can
// serve one walk at a time and the node under the cursor must not be deleted meanwhile.
EDITING_PARAMETER* CScriptTmplItem::FirstInGroup(uint32_t groupId)
{
    CScriptBaseItem* holder = nullptr;
    if (groupId == 0xFFFFFFFEu) {
        holder = GetParent();
    } else if (groupId == 0xFFFFFFFFu) {
        holder = this;
        while (holder && IsTunesNode(holder))
            holder = holder->GetParent();
    } else {
        holder = FindByParamID(groupId, true);
    }
    m_groupCursor = holder ? holder->GetFirstChild() : nullptr;
    while (m_groupCursor && !IsTunesNode(m_groupCursor))
        m_groupCursor = m_groupCursor->GetNext();
    return m_groupCursor ? static_cast<CScriptTmplItem*>(m_groupCursor)->m_parameter.get() : nullptr;
}

// Goes on from the last FirstInGroup. At the end the cursor becomes null, and further calls keep
// returning null until a new walk begins.
EDITING_PARAMETER* CScriptTmplItem::NextInGroup()
{
    if (!m_groupCursor)
        return nullptr;
    do
        m_groupCursor = m_groupCursor->GetNext();
    while (m_groupCursor && !IsTunesNode(m_groupCursor));
    return m_groupCursor ? static_cast<CScriptTmplItem*>(m_groupCursor)->m_parameter.get() : nullptr;
}

uint32_t CScriptTmplItem::NewParameterId()
{
    return NewScriptParameterId();
}

bool CScriptTmplItem::CopyFrom(CScriptBaseItem* source, bool attributesOnly, bool keepChildren)
{
    return CScriptFreeItem::CopyFrom(source, attributesOnly, keepChildren);
}

// For a root, mode 1 gives an empty name, so paths inside the document do not repeat it, and mode
// 2 ends the name with the ':' that FindSubItem expects before the slash of a path into another
// document.
QByteArray CScriptTmplItem::GetFullName(int mode)
{
    if (!rootItem)
        return CScriptBaseItem::GetFullName(mode);
    switch (mode) {
    case 1: return QByteArray();
    case 2: return CScriptBaseItem::GetFullName(0) + ':';
    case 0:
    case 3: return CScriptBaseItem::GetFullName(mode);
    default:
        ReportInternalError("%s: %s", "CScriptTmplItem::GetFullName", qUtf8Printable(Texts.Text(51)));
        return QByteArray();
    }
}

QByteArray CScriptTmplItem::GetFullCaptionCore(bool withParents, int mode)
{
    if (rootItem && withParents)
        return QByteArray();
    return CScriptBaseItem::GetFullCaptionCore(rootItem ? false : withParents, mode);
}

int CScriptTmplItem::CountNodesWithoutTemplate(StatisticInfo* statistics, int* attributes)
{
    return CScriptBaseItem::CountNodesWithoutTemplate(statistics, attributes);
}

int CScriptTmplItem::FillFreeItemsMenu(ScriptMenu* menu)
{
    return CScriptBaseItem::FillFreeItemsMenu(menu);
}

// Decides whether a script node fits this declaration. A given name replaces the script node's own
// in the comparison, and without a script node the name alone decides.
bool CScriptTmplItem::Matches(CScriptBaseItem* templateNode, CScriptBaseItem* scriptNode, const QByteArray* name)
{
    if (!templateNode)
        return false;
    const QByteArray own = templateNode->GetName();
    if (name && *name != own)
        return false;
    if (!scriptNode)
        return true;
    if (!name && scriptNode->GetName() != own)
        return false;
    for (CScriptBaseItem* c = templateNode->GetFirstChild(); c; c = c->GetNext()) {
        auto* d = dynamic_cast<CScriptTmplItem*>(c);
        if (!d || !d->isAttribute || !d->definer)
            continue;
        QByteArray value;
        // Only a definer attribute that is present with another value rules the template out. With
        // a definer Type of default "1", a node with Type "2" fails, while one without Type fits.
        if (scriptNode->GetAttribute(d->GetName(), value) && value != d->defaultValue)
            return false;
    }
    return true;
}

// Fills entry only after all checks have passed, so on false it is unchanged. The source is looked
// up in this node's own template and the destination in the other one; the two roots must differ.
bool CScriptTmplItem::ReadConversionItem(CONVERTION_MAP_ITEM& entry, CScriptBaseItem* destinationRoot)
{
    if (!conversionItem || !destinationRoot || destinationRoot == GetRootItem() || !IsExactlyTemplate(destinationRoot))
        return false;
    const QByteArray sourcePath = GetAttributeText(this, "Source_item", QByteArray());
    if (sourcePath.isEmpty())
        return false;
    QByteArray last;
    CScriptBaseItem* source = ResolvePath(GetRootItem(), sourcePath, last, false);
    if (!source || !last.isEmpty())
        return false;
    CScriptBaseItem* destination = nullptr;
    const QByteArray destinationPath = GetAttributeText(this, "Destination_item", QByteArray());
    // A missing destination path is allowed and leaves destination null, whereas a path that leads
    // nowhere is an error.
    if (!destinationPath.isEmpty()) {
        destination = ResolvePath(destinationRoot, destinationPath, last, false);
        if (!destination || !last.isEmpty())
            return false;
    }
    CExtraFindIndexes indexes;
    if (!indexes.Parse(GetAttributeText(this, "Extra_indexes", QByteArray())))
        return false;
    entry.source = source;
    entry.destination = destination;
    entry.extraIndexes = indexes;
    entry.recursionCount = GetAttributeInt(this, "Recursion_count", -1);
    return true;
}

// Collects this convertor's template children into a map for the named destination template and
// passes it to the script document. An unknown root, the convertor's own root or an empty map ends
// it before the document is touched.
bool CScriptTmplItem::ConvertScript(bool checkOnly)
{
    if (!convertor)
        return false;
    const QByteArray rootName = GetAttributeText(this, "Destination_root", QByteArray());
    if (rootName.isEmpty())
        return false;
    CScriptBaseItem* root = CScript::FindDocumentRoot(GetDocument(), rootName);
    if (!root || root == GetRootItem() || !IsExactlyTemplate(root))
        return false;
    CConversionMap map(root);
    for (CScriptBaseItem* c = GetFirstChild(); c; c = c->GetNext())
        if (IsExactlyTemplate(c))
            map.Add(c);
    if (map.IsEmpty())
        return false;
    return ScriptDocument().ConvertWithMap(&map, checkOnly);
}

// One caption may hold several menu entries, one per line. A '\r' before the line break is
// removed, and a line out of range gives an empty text.
QByteArray CScriptTmplItem::MenuCaptionLine(int line) const
{
    const QList<QByteArray> lines = menuCaption.split('\n');
    if (line < 0 || line >= lines.size())
        return QByteArray();
    QByteArray text = lines[line];
    if (text.endsWith('\r'))
        text.chop(1);
    return text;
}

// Sorts by caption regardless of letter case and puts null entries last: with only a present the
// result is -1.
int CScriptTmplItem::CompareMenuEntries(CScriptTmplItem* a, int lineA, CScriptTmplItem* b, int lineB)
{
    if (!a || !b)
        return a ? -1 : b ? 1 : 0;
    return a->MenuCaptionLine(lineA).compare(b->MenuCaptionLine(lineB), Qt::CaseInsensitive);
}

} // namespace kestrin
