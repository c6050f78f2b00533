/*
 * Keeps script nodes in a tree of doubly linked siblings and supplies the default behaviour that
 * node classes override. A parent owns its children: destroying a node destroys its subtree and
 * takes the node out of its sibling list. Include, Unlink and MoveTo maintain the links, while
 * text, value iteration and attribute index live in a side structure created on first need.
 * Subtree work, such as reading tunes, counting, copying and writing, goes down the children
 * through virtual calls, so a class can change one step for its own nodes. Creation budget,
 * expansion stack and deletion counter are process-wide variables used without locking.
 */
#include "scripts/ScriptBaseItem.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptNodes.h"
#include "scripts/ScriptTmplItem.h"

#include <algorithm>
#include <typeinfo>

namespace kestrin {

namespace {

void ReportStateError(const char* method, short text)
{
    ReportInternalError("%s: %s", method, qUtf8Printable(Texts.Text(text)));
}

} // namespace

// Latin-1 maps each byte to the code unit of the same value and back, so the two conversions
// themselves alter no byte, whatever code page the text is in. Text without a backslash skips
// them.
QByteArray UnescapeBytes(const QByteArray& text)
{
    if (!text.contains('\\'))
        return text;
    return UnescapeText(QString::fromLatin1(text)).toLatin1();
}

// Reads an optional sign and then decimal digits, or hex digits after "$", "x" or "0x". The whole
// text must be used up: an empty text, a prefix alone, a trailing blank or a value out of range
// gives def. So "-$1" is -1, while "12 " is def.
int ScriptTextToInt(const QByteArray& text, int def)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    bool hex = false;
    if (i < n && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return def;
    uint64_t v = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return def;
        v = v * (hex ? 16 : 10) + uint64_t(d);
        // Checked after every digit, so v is below 2^32 before the next multiplication and the
        // 64-bit value cannot wrap, however long the text is.
        if (v > 0xFFFFFFFFull)
            return def;
    }
    if (!hex) {
        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" gives
        // def.
        if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull)
            return def;
        return negative ? int(-int64_t(v)) : int(v);
    }
    // Hex digits are a 32-bit pattern, not a magnitude: "$FFFFFFFF" becomes -1, and with a minus
    // sign it is negated modulo 2^32 to 1.
    const uint32_t u = negative ? uint32_t(0) - uint32_t(v) : uint32_t(v);
    return int(u);
}

QByteArray TextBytes(short number)
{
    return toCp1251(Texts.Text(number));
}

// --- Creation budget -------------------------------------------------------

namespace {
int g_budgetDepth = 0;
int g_budgetLeft = 0;
bool g_budgetReported = false;
} // namespace

// Scopes may nest. Only the outermost one refills the budget and rearms the report, so an
// operation started inside another draws on the same allowance.
CreationBudget::CreationBudget()
{
    if (g_budgetDepth++ == 0) {
        g_budgetLeft = ScriptMaxCreatedNodes;
        g_budgetReported = false;
    }
}

CreationBudget::~CreationBudget()
{
    --g_budgetDepth;
}

// Asks leave for one new node. Outside a budget scope nothing is counted and the answer is yes;
// once the allowance is spent, each further request is refused, but the report is made once per
// outermost scope.
bool CreationBudget::Take(const char* method)
{
    if (g_budgetDepth == 0)
        return true;
    if (g_budgetLeft > 0) {
        --g_budgetLeft;
        return true;
    }
    if (!g_budgetReported) {
        g_budgetReported = true;
        ReportInternalError("%s: more than %d new nodes", method, ScriptMaxCreatedNodes);
    }
    return false;
}

bool CreationBudget::Exhausted()
{
    return g_budgetDepth > 0 && g_budgetLeft <= 0;
}

namespace {
// Nodes whose expansion is in progress, outermost first. The entries are plain pointers, so a node
// must outlive its guard.
std::vector<CScriptBaseItem*> g_expanding;
} // namespace

ExpansionGuard::ExpansionGuard(CScriptBaseItem* node)
{
    g_expanding.push_back(node);
}

// Removes the last entry without looking at it, so guards must end in the reverse order of their
// making, as local variables do.
ExpansionGuard::~ExpansionGuard()
{
    g_expanding.pop_back();
}

// True when the node is being expanded or is an ancestor of one that is. Copying such a node would
// take in the place the copy is going to.
bool ExpansionGuard::Covers(CScriptBaseItem* node)
{
    for (CScriptBaseItem* e : g_expanding)
        if (CScriptBaseItem::IsInside(e, node))
            return true;
    return false;
}

// --- Construction and links ------------------------------------------------

struct CScriptBaseItem::ValueIteration {
    // The owner itself while its own text and attributes are given, then each child in turn, and
    // null when nothing is left.
    CScriptBaseItem* child = nullptr;
    // -1 before the own text was considered, then the number of the next attribute, and -2 once
    // the walk has gone on to the children.
    int index = -1;
    // Tells whether the current child's own iteration has begun, which decides between its
    // FirstValue and its NextValue.
    bool childStarted = false;
    // The path prefix of the child being walked.
    QByteArray prefix;
    // How many children bear each name, and how many of them were passed:
    // the same-name index of every child without a walk over its siblings.
    QHash<QByteArray, int> total;
    QHash<QByteArray, int> passed;
};

// Kept out of the node itself so that a node without text, iteration or a long attribute list pays
// for one pointer only.
struct CScriptBaseItem::Extra {
    QByteArray text;
    std::unique_ptr<ValueIteration> iteration;
    // Names to indexes, built once a node has many attributes, so that
    // reading an element of thousands of them stays linear; dropped by
    // every change but an append.
    std::unique_ptr<QHash<QByteArray, int>> attributeIndex;
};

// Const with a cast, because a search in a const node may have to build the attribute index here.
CScriptBaseItem::Extra& CScriptBaseItem::TakeExtra() const
{
    auto& extra = const_cast<std::unique_ptr<Extra>&>(m_extra);
    if (!extra)
        extra = std::make_unique<Extra>();
    return *extra;
}

// Returns a reference, to a shared empty text when there is no side structure. It must not be held
// across SetOwnText or ClearContent on the same node.
const QByteArray& CScriptBaseItem::OwnText() const
{
    static const QByteArray none;
    return m_extra ? m_extra->text : none;
}

// An empty text for a node without the side structure is already the state it is in, so nothing is
// allocated.
void CScriptBaseItem::SetOwnText(const QByteArray& text)
{
    if (m_extra || !text.isEmpty())
        TakeExtra().text = text;
}

void CScriptBaseItem::DropAttributeIndex()
{
    if (m_extra)
        m_extra->attributeIndex.reset();
}

// When the target refuses, the node is still constructed but has no parent, so nobody in the tree
// owns it. The same holds for POS_NONE, without the report.
CScriptBaseItem::CScriptBaseItem(CScriptBaseItem* parent, int position)
{
    if (!Include(parent, position))
        ReportStateError("CScriptBaseItem::CScriptBaseItem", 50);
}

namespace {
// Grows with every destroyed node of any tree, so an unchanged value means that no node pointer
// has gone stale in between.
uint64_t g_deletions = 0;
} // namespace

uint64_t CScriptBaseItem::Deletions()
{
    return g_deletions;
}

CScriptBaseItem::~CScriptBaseItem()
{
    ++g_deletions;
    // Each child's destructor unlinks it, which moves m_firstChild on to the next one; that is
    // what ends this loop.
    while (m_firstChild)
        delete m_firstChild;
    // Must precede Unlink, which clears m_parent: a removed child leaves no other trace for
    // IsModified to find.
    if (m_parent)
        m_parent->m_modified = true;
    Unlink();
}

// Links the node at a place relative to the target, if the target allows it. The node must not be
// linked already: its old neighbours are not repaired here. POS_NONE succeeds without a target and
// changes nothing.
bool CScriptBaseItem::Include(CScriptBaseItem* target, int position)
{
    if (position == POS_NONE)
        return true;
    if (!target || !target->MayInclude(position))
        return false;
    CScriptBaseItem* parent = nullptr;
    CScriptBaseItem* prev = nullptr;
    CScriptBaseItem* next = nullptr;
    switch (position) {
    case POS_BEFORE:
        parent = target->m_parent;
        prev = target->m_prev;
        next = target;
        break;
    case POS_AFTER:
        parent = target->m_parent;
        prev = target;
        next = target->m_next;
        break;
    case POS_INSIDE:
        parent = target;
        // Goes back from the end to the last child that lets something follow it, so children
        // refusing that stay at the end. With A, B, Z where Z refuses, the new node lands between
        // B and Z; if every child refuses, it becomes the first.
        for (CScriptBaseItem* c = target->m_lastChild; c; c = c->m_prev) {
            if (c->MayInclude(POS_AFTER)) {
                prev = c;
                break;
            }
        }
        next = prev ? prev->m_next : target->m_firstChild;
        break;
    default:
        ReportInternalError("%s: type=%d", "CScriptBaseItem::Include", position);
        return true;
    }
    m_parent = parent;
    m_prev = prev;
    m_next = next;
    if (prev)
        prev->m_next = this;
    if (next)
        next->m_prev = this;
    // Beside a target that has no parent the node joins the sibling list only, and there are no
    // child ends to update.
    if (parent) {
        if (!prev)
            parent->m_firstChild = this;
        if (!next)
            parent->m_lastChild = this;
    }
    return true;
}

// Takes the node out together with its subtree. All three links end null, so a second call, such
// as the one from the destructor, does nothing.
void CScriptBaseItem::Unlink()
{
    if (m_prev)
        m_prev->m_next = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    if (m_parent) {
        if (m_parent->m_firstChild == this)
            m_parent->m_firstChild = m_next;
        if (m_parent->m_lastChild == this)
            m_parent->m_lastChild = m_prev;
    }
    m_parent = m_prev = m_next = nullptr;
}

bool CScriptBaseItem::MayMoveTo(CScriptBaseItem* target, int position)
{
    if (!target || !target->MayInclude(position))
        return false;
    if (position == POS_NONE)
        return true;
    CScriptBaseItem* newParent = position == POS_INSIDE ? target : target->m_parent;
    // A new parent inside the moved node would close a ring cut off from the tree. A target
    // without a parent cannot take siblings by a move.
    if (!newParent || IsInside(newParent, this))
        return false;
    CScriptBaseItem* tmpl = GetTemplateNode();
    if (!tmpl)
        return true;
    // A bound node may go only below a node bound to its template's parent, which keeps the two
    // trees parallel. If its template T lies under P, the new parent's template node must be P
    // itself; an unbound node is not held to this.
    return newParent->GetTemplateNode() == tmpl->GetParent();
}

bool CScriptBaseItem::MoveTo(CScriptBaseItem* target, int position)
{
    if (!MayMoveTo(target, position))
        return false;
    // Already there: unlinking first would leave a move onto itself linked
    // to nothing.
    if ((target == this && (position == POS_BEFORE || position == POS_AFTER))
        || (position == POS_BEFORE && target == m_next && m_parent)
        || (position == POS_AFTER && target == m_prev && m_parent))
        return true;
    // Comes before Include, which overwrites the links without mending the old list, and whose
    // search for a last child must not find this very node. After a move to POS_NONE the node
    // belongs to the caller.
    Unlink();
    if (!Include(target, position))
        ReportStateError("CScriptBaseItem::MoveTo", 51);
    m_modified = true;
    return true;
}

// --- Virtual defaults ------------------------------------------------------

CScript* CScriptBaseItem::GetDocument()
{
    return m_parent ? m_parent->GetDocument() : nullptr;
}

CScriptBaseItem* CScriptBaseItem::GetRootItem()
{
    return m_parent ? m_parent->GetRootItem() : nullptr;
}

bool CScriptBaseItem::MayInclude(int)
{
    return true;
}

QByteArray CScriptBaseItem::GetCaption()
{
    return GetName();
}

// Gives one byte more than asked for, so that the caller can tell a longer caption from one of
// exactly that length.
QByteArray CScriptBaseItem::GetCaptionStart(qsizetype most)
{
    return GetCaption().left(most + 1);
}

bool CScriptBaseItem::ChangeTemplate(CONVERTION_CONTEXT_ITEM* context)
{
    for (CScriptBaseItem* c = m_firstChild; c;) {
        // Read before the call, so the walk does not depend on the child still being there
        // afterwards. A refusal stops at once, and children already changed stay changed.
        CScriptBaseItem* next = c->m_next;
        if (!c->ChangeTemplate(context))
            return false;
        c = next;
    }
    return true;
}

uint32_t CScriptBaseItem::GetTextColor()
{
    return ScriptColorWindowText;
}

int CScriptBaseItem::GetAddingFontSize()
{
    return 0;
}

bool CScriptBaseItem::GetBold()
{
    return false;
}

bool CScriptBaseItem::GetItalic()
{
    return false;
}

bool CScriptBaseItem::GetUnderline()
{
    return false;
}

int CScriptBaseItem::GetIconIdx(int state)
{
    switch (state) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 0;
    default: return -1;
    }
}

CScriptBaseItem* CScriptBaseItem::GetTemplateNode()
{
    return nullptr;
}

bool CScriptBaseItem::IsShowInTree()
{
    return true;
}

bool CScriptBaseItem::IsAlways2Tags()
{
    return true;
}

bool CScriptBaseItem::IsTagUsed()
{
    return true;
}

bool CScriptBaseItem::SaveNodeText()
{
    return true;
}

bool CScriptBaseItem::SaveWithoutChildren()
{
    return true;
}

void CScriptBaseItem::ClearContent()
{
    while (m_firstChild)
        delete m_firstChild;
    m_attributes.clear();
    m_extra.reset();
    // Reset after the children are gone, since each child's destructor marks this node as
    // modified.
    m_modified = false;
    m_tag = 0;
}

QByteArray CScriptBaseItem::GetBasePath()
{
    return QByteArray();
}

void CScriptBaseItem::ReadTunes()
{
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        c->ReadTunes();
}

bool CScriptBaseItem::ExpandCopies()
{
    ExpansionGuard guard(this);
    for (CScriptBaseItem* c = m_firstChild; c;) {
        const bool ok = c->ExpandCopies();
        // Read after the expansion, so siblings put right behind the child by it are visited too.
        // A child therefore must not delete itself but return false; it is deleted here, and its
        // failure does not fail this node.
        CScriptBaseItem* next = c->m_next;
        if (!ok)
            delete c;
        c = next;
    }
    return true;
}

void CScriptBaseItem::LinkReferenceKinds()
{
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        c->LinkReferenceKinds();
}

int CScriptBaseItem::CheckReferences(QByteArray& report)
{
    int sum = 0;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        sum += c->CheckReferences(report);
    return sum;
}

int CScriptBaseItem::FillWaveFilesList(QStringList& list)
{
    int sum = 0;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        sum += c->FillWaveFilesList(list);
    return sum;
}

bool CScriptBaseItem::CanLinkToTemplate(CScriptBaseItem*, bool)
{
    return false;
}

CScriptBaseItem* CScriptBaseItem::LinkToTemplate(int)
{
    ReportStateError("CScriptBaseItem::LinkToTemplate", 51);
    return this;
}

// A child whose own tag does not count is looked through, so something to save deeper down still
// makes the answer true.
bool CScriptBaseItem::HasSavedChildren()
{
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next) {
        if (c->IsTagUsed() && c->SaveWithoutChildren())
            return true;
        if (c->HasSavedChildren())
            return true;
    }
    return false;
}

// A node with nothing to save below counts as simple text even when its text is empty; value
// iteration then gives an empty value for it.
bool CScriptBaseItem::IsSimpleText()
{
    return !OwnText().isEmpty() || !HasSavedChildren();
}

int CScriptBaseItem::ConvertToText(char* buffer, int size, int flags)
{
    return WriteText(buffer, size, flags);
}

bool CScriptBaseItem::MayShowAttributes()
{
    return true;
}

void CScriptBaseItem::ApplyTemplate(int menuIndex, int flags)
{
    // Bit 0 asks for the whole subtree. Without it this default does nothing, as the node has no
    // template of its own to apply here.
    if (!(flags & 1))
        return;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        c->ApplyTemplate(menuIndex, flags);
}

bool CScriptBaseItem::MayDelete()
{
    return true;
}

bool CScriptBaseItem::CopyFrom(CScriptBaseItem* source, bool attributesOnly, bool keepChildren)
{
    return CopyFromBase(source, attributesOnly, keepChildren);
}

void CScriptBaseItem::ShowAttributes(QWidget* panel, QWidget* tree)
{
    if (CScriptEditorUi* ui = ScriptEditorUi())
        ui->ShowAttributes(this, panel, tree);
}

void CScriptBaseItem::HideAttributes()
{
    if (CScriptEditorUi* ui = ScriptEditorUi())
        ui->HideAttributes(this);
}

bool CScriptBaseItem::ChangedAttributes()
{
    CScriptEditorUi* ui = ScriptEditorUi();
    return ui && ui->ChangedAttributes(this);
}

bool CScriptBaseItem::CheckAttributes(bool quiet)
{
    CScriptEditorUi* ui = ScriptEditorUi();
    // With no editor interface there is nothing to object, so checking and saving succeed, while
    // ChangedAttributes reports no change.
    return !ui || ui->CheckAttributes(this, quiet);
}

bool CScriptBaseItem::SaveAttributes()
{
    CScriptEditorUi* ui = ScriptEditorUi();
    return !ui || ui->SaveAttributes(this);
}

bool CScriptBaseItem::MayToUseFile(const QString&)
{
    return false;
}

bool CScriptBaseItem::UseFile(const QString&)
{
    return false;
}

// Mode 0 gives the node's own part, other modes the path from the top. The index appears only
// among siblings of one name: two nodes "a" read "a[0]" and "a[1]", a single one just "a".
QByteArray CScriptBaseItem::GetFullName(int mode)
{
    QByteArray own = GetName();
    const int index = GetSameNameIndex();
    if (index >= 0)
        own += '[' + QByteArray::number(index) + ']';
    if (mode == 0)
        return own;
    const QByteArray parent = m_parent ? m_parent->GetFullName(mode) : QByteArray();
    return parent + '/' + own;
}

// Mode 1 leaves out nodes not shown in the tree. Mode 2 does the reverse and ends at the first
// shown node, so its path holds only the hidden nodes below that one and is empty for a shown
// node.
QByteArray CScriptBaseItem::GetFullCaptionCore(bool withParents, int mode)
{
    if (mode == 2 && IsShowInTree())
        return QByteArray();
    QByteArray prefix;
    if (withParents && m_parent)
        prefix = m_parent->GetFullCaptionCore(true, mode);
    if (mode == 1 && !IsShowInTree())
        return prefix;
    if (!prefix.isEmpty())
        prefix += " -> ";
    // A path names each node by its caption's start: a caption of a long
    // value would make every path below it as long, in menus and reports.
    constexpr qsizetype MostPart = 256;
    const QByteArray own = GetCaptionStart(MostPart);
    // 256 bytes are kept whole; from 257 on the part is cut to 256 and byte 0x85, the ellipsis of
    // code page 1251, is added.
    return prefix + (own.size() > MostPart ? own.left(MostPart) + "\x85" : own);
}

int CScriptBaseItem::CountNodesWithoutTemplate(StatisticInfo* statistics, int* attributes)
{
    // Not recursive, because the loop below reaches each child's attributes by its own call; going
    // down here as well would count them repeatedly.
    if (attributes)
        *attributes += CountAttributesWithoutTemplate(this, false, nullptr, nullptr);
    int sum = 0;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        sum += c->CountNodesWithoutTemplate(statistics, attributes);
    return sum;
}

int CScriptBaseItem::FillFreeItemsMenu(ScriptMenu* menu)
{
    int sum = 0;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        sum += c->FillFreeItemsMenu(menu);
    return sum;
}

// --- Questions about the tree ----------------------------------------------

int CScriptBaseItem::GetDepth()
{
    // Only ancestors whose tag is used add a level, so nodes without a tag cause no extra indent
    // in the written text.
    int depth = 0;
    for (CScriptBaseItem* p = m_parent; p; p = p->m_parent)
        if (p->IsTagUsed())
            ++depth;
    return depth;
}

// Returns -1 for a name no sibling shares, otherwise the number of earlier siblings with it, 0 for
// the first. It may walk the whole sibling list, which is why value iteration counts the names
// ahead.
int CScriptBaseItem::GetSameNameIndex()
{
    const QByteArray name = GetName();
    int before = 0;
    for (CScriptBaseItem* p = m_prev; p; p = p->m_prev)
        if (p->GetName() == name)
            ++before;
    if (before)
        return before;
    for (CScriptBaseItem* n = m_next; n; n = n->m_next)
        if (n->GetName() == name)
            return 0;
    return -1;
}

// A node counts as inside itself. A null on either side gives false.
bool CScriptBaseItem::IsInside(CScriptBaseItem* node, CScriptBaseItem* other)
{
    for (CScriptBaseItem* p = node; p; p = p->m_parent)
        if (p == other)
            return true;
    return false;
}

// Counts the steps from a up to b. Bit 0 also tries from b up to a, and bit 1 makes that result
// negative: for b a grandchild of a, flags 0 gives 0x80000000, 1 gives 2 and 3 gives -2. The
// lowest int stands for no relation, since 0 means the same node.
int CScriptBaseItem::GetDistance(CScriptBaseItem* a, CScriptBaseItem* b, int flags)
{
    if (!a || !b)
        return int(0x80000000u);
    int steps = 0;
    for (CScriptBaseItem* p = a; p; p = p->m_parent, ++steps)
        if (p == b)
            return steps;
    if (flags & 1) {
        steps = 0;
        for (CScriptBaseItem* p = b; p; p = p->m_parent, ++steps)
            if (p == a)
                return (flags & 2) ? -steps : steps;
    }
    return int(0x80000000u);
}

// The nearest node holding both, which may be a or b itself; null when they lie in different
// trees.
CScriptBaseItem* CScriptBaseItem::GetCommonParent(CScriptBaseItem* a, CScriptBaseItem* b)
{
    for (CScriptBaseItem* p = a; p; p = p->m_parent)
        if (IsInside(b, p))
            return p;
    return nullptr;
}

// Needs the same exact class, not a common base, and the same template node; two unbound nodes of
// one class match. The null test comes first because typeid of a dereferenced null pointer throws.
bool CScriptBaseItem::IsSameKind(CScriptBaseItem* a, CScriptBaseItem* b)
{
    if (!a || !b || typeid(*a) != typeid(*b))
        return false;
    return a->GetTemplateNode() == b->GetTemplateNode();
}

bool CScriptBaseItem::IsModified() const
{
    if (m_modified)
        return true;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        if (c->IsModified())
            return true;
    return false;
}

void CScriptBaseItem::ClearModified()
{
    m_modified = false;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        c->ClearModified();
}

int CScriptBaseItem::ChildCount() const
{
    int n = 0;
    for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
        ++n;
    return n;
}

// --- Attributes ------------------------------------------------------------

namespace {
// Below this many attributes a search is cheaper than an index.
constexpr int AttributeIndexFrom = 32;
} // namespace

int CScriptBaseItem::FindAttribute(const QByteArray& name) const
{
    if (int(m_attributes.size()) < AttributeIndexFrom) {
        // From the end, so the last of equal names is found, as in the index.
        for (int i = int(m_attributes.size()) - 1; i >= 0; --i)
            if (m_attributes[i].name == name)
                return i;
        return -1;
    }
    std::unique_ptr<QHash<QByteArray, int>>& index = TakeExtra().attributeIndex;
    if (!index) {
        index = std::make_unique<QHash<QByteArray, int>>();
        // The room the list was given: a tag read in slices said how many come.
        index->reserve(int(m_attributes.capacity()));
        // In rising order, because insert replaces an earlier entry: of equal names the last
        // position stays, and crossing the threshold does not change the answer.
        for (int i = 0; i < int(m_attributes.size()); ++i)
            index->insert(m_attributes[i].name, i);
    }
    return index->value(name, -1);
}

// The result tells only whether the name was new. False covers both a changed and an equal value,
// and only a real change sets m_modified.
bool CScriptBaseItem::SetAttribute(const QByteArray& name, const QByteArray& value)
{
    const int i = FindAttribute(name);
    if (i >= 0) {
        if (m_attributes[i].value != value) {
            m_attributes[i].value = value;
            m_modified = true;
        }
        return false;
    }
    // The list grows in proportion: room for one first (most nodes of a
    // route hold one), and a long list is not copied again at every step.
    m_attributes.append(TAG_ATTRIBUTE{name, value});
    // An append shifts no earlier position, so the index is extended instead of dropped. An
    // unbuilt one is left for the next search.
    if (m_extra && m_extra->attributeIndex)
        m_extra->attributeIndex->insert(name, int(m_attributes.size()) - 1);
    m_modified = true;
    return true;
}

bool CScriptBaseItem::RemoveAttribute(const QByteArray& name)
{
    const int i = FindAttribute(name);
    if (i < 0)
        return false;
    m_attributes.removeAt(i);
    // Every later attribute has moved down by one, so the stored positions no longer hold; the
    // next search in a long list builds them again.
    DropAttributeIndex();
    m_modified = true;
    return true;
}

void CScriptBaseItem::ClearAttributes()
{
    if (int(m_attributes.size()) > 0)
        m_modified = true;
    m_attributes.clear();
    DropAttributeIndex();
}

void CScriptBaseItem::ReserveAttributes(int count)
{
    m_attributes.reserve(count);
    if (m_extra && m_extra->attributeIndex)
        m_extra->attributeIndex->reserve(count);
}

void CScriptBaseItem::DropLastAttributes(int count)
{
    // A negative count drops nothing and one beyond the size drops everything: of 5 attributes, 2
    // leaves 3 and 9 leaves 0.
    const qsizetype keep = std::max<qsizetype>(0, m_attributes.size() - std::max(0, count));
    if (keep == m_attributes.size())
        return;
    DropAttributeIndex();
    m_attributes.resize(keep);
    m_modified = true;
}

// --- Value iteration -------------------------------------------------------

bool CScriptBaseItem::FirstValue(QByteArray& path, QByteArray& value)
{
    std::unique_ptr<ValueIteration>& iteration = TakeExtra().iteration;
    // Starts over even if an earlier iteration was left halfway. It holds plain child pointers and
    // an attribute number, so nodes and attributes should not be removed until NextValue has
    // returned false.
    iteration = std::make_unique<ValueIteration>();
    iteration->child = this;
    return IterationStep(path, value);
}

bool CScriptBaseItem::NextValue(QByteArray& path, QByteArray& value)
{
    // Also the answer after the last value, since reaching the end discards the iteration.
    if (!m_extra || !m_extra->iteration)
        return false;
    return IterationStep(path, value);
}

bool CScriptBaseItem::IterationStep(QByteArray& path, QByteArray& value)
{
    ValueIteration& it = *m_extra->iteration;
    while (true) {
        if (it.child == this) {
            // The own text comes first, under an empty path, and only once. A node with saved
            // children but no text skips it and begins with its attributes.
            if (it.index == -1) {
                it.index = 0;
                if (IsSimpleText()) {
                    path.clear();
                    value = OwnText();
                    return true;
                }
            }
            if (it.index >= 0 && it.index < int(m_attributes.size())) {
                const TAG_ATTRIBUTE& a = m_attributes[it.index++];
                path = a.name;
                value = a.value;
                return true;
            }
            it.child = m_firstChild;
            it.index = -2;
            it.childStarted = false;
            // Children the tree shows give no values: a list of a million
            // of them is not counted by name.
            CScriptBaseItem* hidden = m_firstChild;
            while (hidden && hidden->IsShowInTree())
                hidden = hidden->m_next;
            if (!hidden) {
                // A null child sends the next round straight to the end of the iteration.
                it.child = nullptr;
                continue;
            }
            for (CScriptBaseItem* c = m_firstChild; c; c = c->m_next)
                ++it.total[c->GetName()];
            continue;
        }
        CScriptBaseItem* c = it.child;
        if (!c) {
            // Destroys what the reference above refers to, so nothing may use it after this.
            m_extra->iteration.reset();
            return false;
        }
        if (!it.childStarted) {
            const QByteArray name = c->GetName();
            int& passed = it.passed[name];
            // Gives the numbers of GetSameNameIndex. For children a, a, b the totals are 2 and 1:
            // the first a gets 0, the second 1, and b gets -1, hence no brackets.
            const int index = passed > 0 ? passed : (it.total.value(name) > 1 ? 0 : -1);
            // Counted before shown children are skipped, so that they still take up a number among
            // siblings of their name.
            ++passed;
            if (c->IsShowInTree()) {
                it.child = c->m_next;
                continue;
            }
            it.prefix = name;
            if (index >= 0)
                it.prefix += '[' + QByteArray::number(index) + ']';
            it.prefix += '/';
        }
        QByteArray childPath;
        // Each child keeps its own iteration, so nesting needs no stack here. An attribute n of
        // the second a comes out as "a[1]/n", the child's own text as "a[1]/".
        const bool ok = it.childStarted ? c->NextValue(childPath, value) : c->FirstValue(childPath, value);
        it.childStarted = true;
        if (ok) {
            path = it.prefix + childPath;
            return true;
        }
        it.child = c->m_next;
        it.childStarted = false;
    }
}

// --- Counting and copying --------------------------------------------------

bool CScriptBaseItem::CopyFromBase(CScriptBaseItem* source, bool attributesOnly, bool keepChildren)
{
    // Also refuses a null source. From here on the function returns true, even if some child could
    // not be copied.
    if (!IsSameKind(this, source))
        return false;
    // Into its own ancestor or into its own subtree the copy would take in
    // what it is copying.
    if (!attributesOnly && (IsInside(source, this) || IsInside(this, source)))
        return false;
    // Done for attributesOnly too: the text goes along with the attributes, and only the children
    // are left out.
    SetOwnText(source->OwnText());
    m_attributes = source->m_attributes;
    DropAttributeIndex();
    m_modified = true;
    if (attributesOnly)
        return true;
    // With keepChildren the copies are added to the existing children instead of replacing them.
    if (!keepChildren) {
        while (m_firstChild)
            delete m_firstChild;
    }
    ReadTunes();
    // The source's last child is fixed first: copies appended to a node inside
    // the source must not be copied again.
    CScriptBaseItem* last = source->m_lastChild;
    for (CScriptBaseItem* c = source->m_firstChild; c; c = c->m_next) {
        CScriptBaseItem* copy = nullptr;
        // Bound nodes first: a route is mostly made of them, and each type
        // compared unequal costs a comparison of names.
        const std::type_info& type = typeid(*c);
        // Exact classes are compared, and a child of any other class is passed over. The
        // constructor links the copy under this node, which then owns it.
        if (type == typeid(CScriptStdItem))
            copy = new CScriptStdItem(this, POS_INSIDE, c->GetTemplateNode());
        else if (type == typeid(CScriptTmplItem))
            copy = new CScriptTmplItem(this, POS_INSIDE);
        else if (type == typeid(CScriptFreeItem))
            copy = new CScriptFreeItem(this, POS_INSIDE);
        // The destructor unlinks the failed copy again, so a refused child leaves no half-filled
        // node behind and the others are still copied.
        if (copy && !copy->CopyFrom(c, attributesOnly, keepChildren))
            delete copy;
        // Tested after the copying, so the last child is included.
        if (c == last)
            break;
    }
    m_modified = true;
    return true;
}

int CScriptBaseItem::CountAttributesWithoutTemplate(CScriptBaseItem* node, bool recursive, AttributeFilter filter, void* argument)
{
    if (!node)
        return 0;
    int count = 0;
    // An unbound node has nothing to compare its attributes with and adds none, but its children
    // are still visited when recursive is set. A filter that returns false keeps an attribute out
    // of the count.
    if (node->GetTemplateNode()) {
        for (int i = int(node->m_attributes.size()) - 1; i >= 0; --i) {
            const TAG_ATTRIBUTE& a = node->m_attributes[i];
            if (GetTemplate(node, a.name))
                continue;
            if (filter && !filter(argument, node, a))
                continue;
            ++count;
        }
    }
    if (recursive)
        for (CScriptBaseItem* c = node->m_firstChild; c; c = c->m_next)
            count += CountAttributesWithoutTemplate(c, true, filter, argument);
    return count;
}

// Takes over text, attributes, tag and a running iteration. Children and tree links stay as they
// are on both nodes.
void CScriptBaseItem::TakeOver(CScriptBaseItem* source)
{
    if (!source)
        return;
    if (source->m_extra && source->m_extra->iteration) {
        std::unique_ptr<ValueIteration>& iteration = TakeExtra().iteration;
        iteration = std::move(source->m_extra->iteration);
        // The iteration knows its own-values phase by child being the owner, so the pointer must
        // follow the new owner. The attribute number stays right because the list is copied in the
        // same order.
        if (iteration->child == source)
            iteration->child = this;
    } else if (m_extra) {
        m_extra->iteration.reset();
    }
    m_tag = source->m_tag;
    SetOwnText(source->OwnText());
    m_attributes = source->m_attributes;
    DropAttributeIndex();
    m_modified = true;
}

QByteArray CScriptBaseItem::GetFullCaption(CScriptBaseItem* node, bool withParents, int mode)
{
    if (!node)
        return QByteArray();
    QByteArray caption = node->GetFullCaptionCore(withParents, mode);
    // In mode 2 an empty caption means that the node itself is shown in the tree; a fixed text
    // stands in for it.
    if (mode == 2 && caption.isEmpty())
        caption = TextBytes(629);
    return caption;
}

// --- The writer ------------------------------------------------------------

namespace {

// Writes bytes while room is left and counts every byte of the full text.
struct BoundedOut {
    // References to the caller's variables: every write moves them on, so the caller can pass the
    // same pair to another writer and then continue here.
    char*& p;
    int& size;
    int total = 0;

    void put(char c)
    {
        ++total;
        if (size > 0) {
            *p++ = c;
            --size;
        }
    }
    void put(const QByteArray& text)
    {
        const int n = int(text.size());
        total += n;
        // With 4 bytes of room and 10 to write, 4 are copied and the room falls to 0, while total
        // still grows by 10.
        const int k = n < size ? n : size;
        if (k > 0) {
            memcpy(p, text.constData(), size_t(k));
            p += k;
            size -= k;
        }
    }
    void tabs(int n)
    {
        // A negative count writes nothing, which is what the indent of a node without counted
        // ancestors comes to.
        for (int i = 0; i < n; ++i)
            put('\t');
    }
    void eol()
    {
        put('\r');
        put('\n');
    }
};

// Whether the reader would not give the text back as it stands: it skips
// leading blanks, cuts blanks and control bytes at the end, and takes
// enclosing apostrophes away. Enclosed, each of them survives.
bool NeedsEnclosing(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    // The cast matters where char is signed: bytes from 128 up, letters in code page 1251, would
    // otherwise be negative and pass for control bytes.
    return IsSpaceChar(text.front()) || static_cast<unsigned char>(text.back()) <= 32
        || (text.size() > 2 && text.startsWith('\'') && text.endsWith('\''));
}

} // namespace

// Copies what fits and adds no terminator; a null destination or a size of zero or less copies
// nothing.
void CScriptBaseItem::CopyBounded(char* destination, const QByteArray& text, int size)
{
    const int n = int(text.size()) < size ? int(text.size()) : size;
    if (destination && n > 0)
        memcpy(destination, text.constData(), size_t(n));
}

int CScriptBaseItem::WriteChildrenText(CScriptBaseItem* node, char*& buffer, int& size, int flags)
{
    int total = 0;
    for (CScriptBaseItem* c = node->m_firstChild; c; c = c->m_next) {
        // The child gets pointer and room by value, so they are moved on here. With room for 10
        // and children of 8 and 5 bytes, the second writes 2 but returns 5: the total is 13 and
        // the room 0.
        const int n = c->ConvertToText(buffer, size, flags);
        total += n;
        const int k = n < size ? n : size;
        if (k > 0) {
            buffer += k;
            size -= k;
        }
    }
    return total;
}

// Returns the full length whether or not it fitted, so a call with a null buffer measures the text
// and a result above size means it was cut. No terminator is written.
int CScriptBaseItem::WriteText(char* buffer, int size, int flags)
{
    const bool saved = HasSavedChildren();
    const QByteArray& text = OwnText();
    if (!SaveWithoutChildren() && !saved && text.isEmpty())
        return 0;
    // No room means that nothing is written through the null pointer, while the counting goes on
    // as usual.
    if (!buffer)
        size = 0;
    BoundedOut out{buffer, size};
    const int indent = GetDepth() - 1;
    const QByteArray name = GetName();
    out.tabs(indent);
    out.put('<');
    out.put(name);
    for (int i = 0; i < int(m_attributes.size()); ++i) {
        out.put(' ');
        out.put(m_attributes[i].name);
        out.put('=');
        out.put(m_attributes[i].value);
    }
    // An unquoted last value ending in a slash would run into the bracket as "/>", the mark of a
    // tag without content. The blank put in below keeps them apart: "b=c/ >".
    const bool slash = int(m_attributes.size()) > 0 && m_attributes[int(m_attributes.size()) - 1].value.endsWith('/');
    const bool saveText = SaveNodeText();
    // The short form needs all of this: no saved children, no text that would be written, and a
    // class that does not insist on an end tag.
    if (!saved && (text.isEmpty() || !saveText) && !IsAlways2Tags()) {
        out.put(' ');
        out.put('/');
        out.put('>');
        out.eol();
        return out.total;
    }
    if (slash)
        out.put(' ');
    out.put('>');
    // The parser takes one text block before the first child, so it is
    // written there.
    const auto putText = [&] {
        if (NeedsEnclosing(text)) {
            out.put('\'');
            out.put(text);
            out.put('\'');
        } else {
            out.put(text);
        }
    };
    if (saved) {
        if (saveText)
            putText();
        out.eol();
        // The children write past the counter of this writer, so their length is added by hand.
        // Its pointer and room are already right, being references to the buffer and size passed
        // here.
        out.total += WriteChildrenText(this, buffer, size, flags);
        out.tabs(indent);
    } else if (saveText) {
        putText();
    }
    out.put('<');
    out.put('/');
    out.put(name);
    out.put('>');
    out.eol();
    return out.total;
}

} // namespace kestrin
