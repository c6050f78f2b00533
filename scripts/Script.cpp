/*
 * Parses tag-based script text into a tree of nodes and binds that tree to one of several
 * alternative roots in a template, which is itself a document of the same kind. A loaded text is
 * kept as the stored copy and parsed once per template root until one leaves no critical nodes;
 * the counts from the other attempts stay in the list of tries. The parser makes a node at the end
 * of its tag name, but places a template-bound node when its opening tag ends, adding tagless
 * group nodes where the template has them. Script nodes and tries point into the template tree, so
 * the script must let go of them before that tree is replaced. The add menus share per-position
 * lists with node creation, so a menu has to be filled before an entry is created from it.
 */
#include "scripts/Script.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/ScriptConversion.h"
#include "scripts/ScriptNodes.h"
#include "scripts/ScriptTmplItem.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace kestrin {

namespace {

// Gives null both for a null node and for a node of another kind, so callers test the result once
// instead of testing the kind first.
CScriptTmplItem* AsTemplate(CScriptBaseItem* node)
{
    return dynamic_cast<CScriptTmplItem*>(node);
}

void ReportState(const char* format, const char* method, short text)
{
    ReportInternalError(format, method, qUtf8Printable(Texts.Text(text)));
}

// A text repeats a few tag and attribute names over and over: every node
// shares one copy of each, so a large route holds no name array per node,
// and the walks over its nodes read names that stay in the cache.
class NameTable {
public:
    QByteArray Get(const char* text, int length)
    {
        // The key views the caller's bytes, so a name that is already kept is found without
        // allocating.
        const std::string_view key(text, size_t(length));
        if (const auto it = m_names.find(key); it != m_names.end())
            return it->second;
        // The stored copy and the returned array share one buffer, so the key viewing name's bytes
        // stays valid in the table. Later calls return that same buffer, which is what lets
        // ParseCore compare names by address.
        QByteArray name(text, length);
        // Names past the bound (an element of thousands of attributes) are
        // not kept: each of them is met once.
        if (m_names.size() < MaxNames)
            m_names.emplace(std::string_view(name.constData(), size_t(length)), name);
        return name;
    }

private:
    static constexpr size_t MaxNames = 512;
    // The keys view the kept arrays' own bytes, which never change.
    std::unordered_map<std::string_view, QByteArray> m_names;
};

} // namespace

// Codes 0 to 12 map to texts 630 to 642, so code 9 gives text 639. A code outside that range falls
// back to 631, the text of code 1.
QString ScriptParseErrorText(int code)
{
    if (code < 0 || code > 12)
        return Texts.Text(631);
    return Texts.Text(short(630 + code));
}

CScript& TemplateDocument()
{
    static CScript document(nullptr);
    return document;
}

// Naming TemplateDocument() in the initializer constructs the template first, so at exit it is
// destroyed after the script whose nodes point into it.
CScript& ScriptDocument()
{
    static CScript document(&TemplateDocument());
    return document;
}

CScript::CScript(CScript* templateDocument)
    : CScriptBaseItem(nullptr, POS_NONE),
      m_templateRef(templateDocument ? templateDocument->GetDocument() : nullptr)
{
}

CScript::~CScript()
{
    ClearContent();
}

// A document takes no name: the call is reported and changes nothing.
void CScript::SetName(const QByteArray&)
{
    ReportState("%s: %s", "CScript::SetName", 51);
}

int CScript::CheckReferences(QByteArray& report)
{
    const int errors = CScriptBaseItem::CheckReferences(report);
    if (errors)
        report += "\r\n\r\n" + toCp1251(Texts.Format(653, unsigned(errors)));
    return errors;
}

// With a null buffer the room is zero and the total is still returned, so a first call can
// measure. Bit 0 of flags also makes the written bytes the stored copy; for a total of 250 and a
// size of 100, the first 100 bytes are kept.
int CScript::ConvertToText(char* buffer, int size, int flags)
{
    char* p = buffer;
    int left = buffer ? size : 0;
    const int total = WriteChildrenText(this, p, left, flags);
    if ((flags & 1) && buffer)
        KeepStoredCopy(QByteArray(buffer, std::min(total, size)));
    return total;
}

void CScript::KeepStoredCopy(const QByteArray& text)
{
    // The same text needs no recount, provided the tries still describe it; after an invalidation
    // the flag is false and the work is done even for equal text.
    if (text == m_storedCopy && m_triesOfStoredCopy)
        return;
    m_storedCopy = text;
    InvalidateTemplateTries();
    // Set last, because InvalidateTemplateTries resets this flag.
    m_triesOfStoredCopy = true;
}

// A script is first bound to its template root as a whole, then the base class carries on with the
// nodes; a template has nothing to be bound to and skips the first step.
void CScript::ApplyTemplate(int menuIndex, int flags)
{
    if (!IsTemplate())
        UseTemplate(this, m_templateRef, menuIndex, flags);
    CScriptBaseItem::ApplyTemplate(menuIndex, flags);
}

// Modes 2 and 3 give the prefix of a full path; without the colon these are the names
// FindDocumentRoot resolves to the two shared documents.
QByteArray CScript::GetFullName(int mode)
{
    switch (mode) {
    case 0: return QByteArrayLiteral("<>");
    case 1: return QByteArray();
    case 2:
    case 3: return IsTemplate() ? QByteArrayLiteral("$T:") : QByteArrayLiteral("$S:");
    default:
        ReportState("%s: %s", "CScript::GetFullName", 51);
        return QByteArray();
    }
}

QByteArray CScript::GetFullCaptionCore(bool withParents, int)
{
    return withParents ? QByteArray() : QByteArrayLiteral("<Root item>");
}

// Accepts only a node that is its own root item, and only on a script. A refused call is reported
// and leaves the previous reference in place.
void CScript::SetTemplateRef(CScriptBaseItem* root)
{
    if (IsTemplate()) {
        ReportState("%s[1]: %s", "CScript::SetTemplateRef", 51);
        return;
    }
    if (!root || root->GetRootItem() != root) {
        ReportState("%s[2]: %s", "CScript::SetTemplateRef", 50);
        return;
    }
    m_templateRef = root;
}

// With keep, the stored copy and the tries survive, which FillByText relies on when it parses the
// stored copy again under a forced root.
void CScript::Clear(bool keep)
{
    ClearContent();
    m_triesOfStoredCopy = false;
    m_errorText.clear();
    m_errorPosition = m_errorLine = m_errorColumn = -1;
    // Goes back from the chosen root to the whole template document, so the next load again starts
    // with no root picked.
    if (m_templateRef)
        m_templateRef = m_templateRef->GetDocument();
    if (!keep) {
        m_storedCopy.clear();
        m_tries.clear();
        m_triesFlag = false;
    }
}

// --- Loading the template file ---------------------------------------------

bool CScript::LoadTemplateFile(bool onlyIfChanged, CScriptImageList* imageList)
{
    if (!IsTemplate())
        return false;
    QString path = ScriptHost().ProgramFolder();
    if (!path.endsWith(u'/'))
        path += u'/';
    path += Texts.Text(625);
    if (onlyIfChanged && path == m_templateFileName)
        return false;
    // Remembered before the file is opened: after a failed read, a call with onlyIfChanged returns
    // false for the same path, while a call without it tries again.
    m_templateFileName = path;
    if (ScriptHost().EditScriptTemplate())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < 0 || size > ScriptTemplateMaxSize)
        return false;
    const QByteArray data = file.read(size);
    // A short read is refused here, before LoadTemplateText drops the current template, so a
    // partly read file does not replace it.
    if (data.size() != size)
        return false;
    LoadTemplateText(data.constData(), int(data.size()), imageList);
    // True means the text was handed over, not that it parsed; the outcome of the parse is in the
    // error text and position.
    return true;
}

// Drops the nodes and tries that point into the template and moves the reference back to the
// template document. The stored copy stays, so the script can be parsed again once a new template
// is loaded.
void CScript::ForgetTemplate()
{
    ClearContent();
    m_tries.clear();
    m_triesFlag = false;
    m_triesOfStoredCopy = false;
    m_errorText.clear();
    m_errorPosition = m_errorLine = m_errorColumn = -1;
    m_templateRef = &TemplateDocument();
}

namespace {
// Counts loads into a template document, including texts that then fail to parse. Two differing
// values tell a caller that template nodes it held may be gone.
uint64_t g_templateLoads = 0;
} // namespace

uint64_t CScript::TemplateLoads()
{
    return g_templateLoads;
}

// The order matters: the text is parsed, copies are expanded in the finished tree, and references
// are linked last, when the expanded nodes exist. Calls on a script are ignored.
void CScript::LoadTemplateText(const char* text, int length, CScriptImageList* imageList)
{
    if (!IsTemplate())
        return;
    ++g_templateLoads;
    // The script's nodes and tries point into the template being replaced.
    if (this == &TemplateDocument())
        ScriptDocument().ForgetTemplate();
    // The first two images are not the template's own and stay; the rest belong to the template
    // being replaced.
    if (imageList && imageList->Count() > 2)
        imageList->DeleteFrom(2);
    m_imageList = imageList;
    m_icons.clear();
    m_copyFailed = false;
    copiedNodes = 0;
    FillByText(text, length, nullptr);
    ExpandCopies();
    // A failed copy leaves an empty template rather than one expanded halfway.
    if (m_copyFailed)
        ClearContent();
    LinkReferenceKinds();
    // The list is borrowed for the duration of the load; outside it GetIconIndex answers -1.
    m_imageList = nullptr;
    // The remembered root may belong to the replaced tree; with null, GetNextTemplateRoot ends the
    // walk instead of stepping from a deleted node.
    m_rootIterator = nullptr;
}

// Loads each bitmap at most once per template load. The cache is sorted by path without regard to
// case; -2 marks a path not tried yet, -1 one that failed, and other values are indexes in the
// image list. A failure is remembered too, so a missing file named by many nodes is tried once.
int CScript::GetIconIndex(const QByteArray& iconFile)
{
    if (!m_imageList || iconFile.isEmpty())
        return -1;
    QString path = ScriptHost().ProgramFolder();
    if (!path.endsWith(u'/'))
        path += u'/';
    path = (path + fromCp1251(iconFile)).left(260);
    auto less = [](const ICON_INFO& a, const QString& b) { return a.path.compare(b, Qt::CaseInsensitive) < 0; };
    auto it = std::lower_bound(m_icons.begin(), m_icons.end(), path, less);
    // lower_bound gave the place where the path belongs, so inserting there keeps the order the
    // next search needs.
    if (it == m_icons.end() || it->path.compare(path, Qt::CaseInsensitive) != 0)
        it = m_icons.insert(it, ICON_INFO{path, -2});
    if (it->imageIndex == -2) {
        const int index = m_imageList->AddBitmapFile(path);
        it->imageIndex = index < 0 ? -1 : index;
    }
    return it->imageIndex;
}

// --- Roots -----------------------------------------------------------------

CScriptBaseItem* CScript::FindDocumentRoot(CScript* document, const QByteArray& name)
{
    // An empty name and "$" mean the document passed in, which may be null. The two shared
    // documents are found even without a document; other names are looked for among its direct
    // children that are marked as roots.
    if (name.isEmpty() || name == "$")
        return document;
    if (name == "$S")
        return &ScriptDocument();
    if (name == "$T")
        return &TemplateDocument();
    if (!document)
        return nullptr;
    for (CScriptBaseItem* c = document->GetFirstChild(); c; c = c->GetNext()) {
        CScriptTmplItem* t = AsTemplate(c);
        if (t && t->rootItem && t->GetName() == name)
            return t;
    }
    return nullptr;
}

// Scans from the given node along its siblings and remembers the root it finds. That position is a
// single field of the document, so two walks over the roots of one template cannot be interleaved.
CScriptBaseItem* CScript::GetTemplateRootCore(CScriptBaseItem* from)
{
    if (!IsTemplate()) {
        ReportState("%s: %s", "CScript::GetTemplateRootCore", 50);
        return nullptr;
    }
    for (CScriptBaseItem* n = from; n; n = n->GetNext()) {
        if (n->GetRootItem() == n) {
            m_rootIterator = n;
            return n;
        }
    }
    m_rootIterator = nullptr;
    return nullptr;
}

CScriptBaseItem* CScript::GetFirstTemplateRoot()
{
    return GetTemplateRootCore(GetFirstChild());
}

CScriptBaseItem* CScript::GetNextTemplateRoot()
{
    if (!IsTemplate()) {
        ReportState("%s: %s", "CScript::GetTemplateRootCore", 50);
        return nullptr;
    }
    // Null both before the first call and after the last root, so calling on past the end keeps
    // returning null.
    if (!m_rootIterator)
        return nullptr;
    return GetTemplateRootCore(m_rootIterator->GetNext());
}

// --- The parser ------------------------------------------------------------

bool CScript::IsNameChar(CScript* document, char c)
{
    // Script names are lower case letters only, while a template also takes capitals, digits and
    // underscores. A tag "event2" is therefore a name in a template, but in a script it stops at
    // the 2 with code 4.
    if (c >= 'a' && c <= 'z')
        return true;
    if (document && document->IsTemplate())
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return false;
}

namespace {

// While a text is read, nodes are only appended: the group a parent's
// tagless children went into stays the first of its kind, and the next
// child of that group finds it again without a walk over its siblings.
struct GroupChainMemo {
    // Number of open scopes. At zero the memo is off, because outside a parse a node may be
    // inserted ahead of the remembered group.
    int active = 0;
    CScriptBaseItem* parent = nullptr;
    CScriptBaseItem* group = nullptr;
    CScriptBaseItem* found = nullptr;
    // Deletion count at the time of remembering; a different count now means the pointers may be
    // stale.
    uint64_t deletions = 0;
};
GroupChainMemo g_chainMemo;

class GroupChainMemoScope {
public:
    GroupChainMemoScope()
    {
        ++g_chainMemo.active;
        // Cleared on entry and on exit, so a group found in one parse is not offered to another.
        g_chainMemo.found = nullptr;
    }
    ~GroupChainMemoScope()
    {
        --g_chainMemo.active;
        g_chainMemo.found = nullptr;
    }
    GroupChainMemoScope(const GroupChainMemoScope&) = delete;
    GroupChainMemoScope& operator=(const GroupChainMemoScope&) = delete;
};

CScriptBaseItem* RememberedGroup(CScriptBaseItem* parent, CScriptBaseItem* group)
{
    const GroupChainMemo& m = g_chainMemo;
    // The deletion count has to be compared before found is dereferenced below, since after a
    // deletion it may point to a freed node.
    if (m.active == 0 || !m.found || m.parent != parent || m.group != group || m.deletions != CScriptBaseItem::Deletions())
        return nullptr;
    return m.found->GetParent() == parent && m.found->GetTemplateNode() == group ? m.found : nullptr;
}

void RememberGroup(CScriptBaseItem* parent, CScriptBaseItem* group, CScriptBaseItem* found)
{
    if (g_chainMemo.active == 0)
        return;
    g_chainMemo.parent = parent;
    g_chainMemo.group = group;
    g_chainMemo.found = found;
    g_chainMemo.deletions = CScriptBaseItem::Deletions();
}

} // namespace

// Replaces the tree with the one read from the text. Returns 0 or an error code, with
// m_errorPosition at the byte where reading stopped; after an error the nodes read so far are
// still there, and FillByText removes them.
int CScript::ParseText(const char* text, int length)
{
    ClearContent();
    m_errorPosition = 0;
    GroupChainMemoScope memo;
    return ParseCore(text, length, nullptr, 0);
}

// Parses in portions: a resume without a current node starts afresh, and ParseStopped asks for
// another call with the same resume. Each call needs the same whole text and length, because the
// saved position is an offset into it and the end of the text is where unclosed elements are
// detected.
int CScript::ParseSlice(const char* text, int length, int stopAt, ParseResume& resume)
{
    if (!resume.current) {
        ClearContent();
        m_errorPosition = 0;
        resume = ParseResume{0, this, 0, false, nullptr, nullptr, nullptr};
    }
    GroupChainMemoScope memo;
    return ParseCore(text, length, &resume, stopAt);
}

// One pass over the bytes with five states. For "<a b=1/>" the name ends at offset 2 and the node
// is made, "b" ends at offset 4, the value "1" ends at the slash at offset 6, then the node is
// bound and the parser is back in Text at the parent with depth 0.
int CScript::ParseCore(const char* s, int n, ParseResume* resume, int stopAt)
{
    enum { Text, TagName, InsideTag, AttrName, AttrValue } state = Text;
    const int from = resume ? resume->at : 0;
    CScriptBaseItem* current = resume ? resume->current : this;
    CScriptBaseItem* openingParent = this;
    // A bound node is placed only when its opening tag ends; until then it is ours.
    std::unique_ptr<CScriptBaseItem> unplaced;
    // The node whose attribute room is already reserved, carried between slices so that a long tag
    // is not counted again in each.
    CScriptBaseItem* counted = nullptr;
    if (resume && resume->insideTag) {
        state = InsideTag;
        openingParent = resume->openingParent;
        unplaced = std::move(resume->unplaced);
        counted = resume->counted;
    }
    bool textPending = false;
    int textStart = 0;
    bool closing = false;
    int nameStart = 0;
    int tagStart = 0;
    int attrNameStart = 0;
    bool inName = false;
    QByteArray attrName;
    NameTable names;
    // The template node of a tag under a parent's template: the same for
    // every element of that name there, so it is looked up once.
    QHash<std::pair<CScriptBaseItem*, QByteArray>, CScriptBaseItem*> templateOfTag;
    // The last answer again: siblings mostly repeat one tag, whose name the
    // name table hands out as the same array, so no hash is computed.
    CScriptBaseItem* lastParentTemplate = nullptr;
    QByteArray lastName;
    CScriptBaseItem* lastTemplate = nullptr;
    bool haveLast = false;
    int valueStart = 0;
    // Counts open tags, not nodes: tagless groups added while binding do not use up the allowed
    // depth.
    int depth = resume ? resume->depth : 0;
    const bool inTemplate = IsTemplate();
    // Records where reading failed. On the way out unplaced frees a node whose opening tag had not
    // ended.
    const auto fail = [&](int code, int position) {
        m_errorPosition = position;
        return code;
    };
    const auto bind = [&]() {
        CScriptBaseItem* node = current;
        // A free or template node went into its parent when it was made;
        // only a bound node waits to be placed.
        if (unplaced.get() != node)
            return true;
        // Ownership is given up before the call, because BindParsedNode may delete the node and
        // put a free one in its place. After a failure the node is deleted here only if no parent
        // has taken it.
        unplaced.release();
        const bool ok = BindParsedNode(openingParent, node);
        if (!ok || !node->GetParent()) {
            if (!node->GetParent())
                delete node;
            return false;
        }
        // The node may have been exchanged for a free one, so the pointer is read back.
        current = node;
        return true;
    };

    for (int i = from; i < n; ++i) {
        const char c = s[i];
        m_errorPosition = i;
        switch (state) {
        case Text:
            if (c == '<') {
                if (textPending) {
                    int end = i;
                    // Blanks before the text were skipped when textStart was set, so only the tail
                    // is trimmed. The cast matters: with a signed char, bytes from 128 up, such as
                    // Cyrillic letters in cp1251, would be negative and be cut off as blanks.
                    while (end > textStart && static_cast<unsigned char>(s[end - 1]) <= 32)
                        --end;
                    QByteArray block(s + textStart, end - textStart);
                    // Quotes protect outer blanks: the five bytes ' x ' become the three bytes
                    // between the quotes. A bare pair of quotes is left as it is.
                    if (block.size() > 2 && block.startsWith('\'') && block.endsWith('\''))
                        block = block.mid(1, block.size() - 2);
                    current->SetOwnText(block);
                    textPending = false;
                }
                // Before a tag nothing but the open node and the depth is
                // carried on: a slice may end here.
                if (resume && i >= stopAt && i > from) {
                    *resume = ParseResume{i, current, depth, false, nullptr, nullptr, nullptr};
                    // Requiring i > from means a slice does not stop where it began, so each call
                    // advances even when stopAt has already been passed.
                    return ParseStopped;
                }
                if (i + 1 >= n)
                    return fail(8, i);
                tagStart = i;
                closing = s[i + 1] == '/';
                if (closing)
                    ++i;
                nameStart = i + 1;
                state = TagName;
            } else if (!IsSpaceChar(c)) {
                // Text needs an open element; directly under the document it is error 3.
                if (current == this)
                    return fail(3, i);
                if (!textPending) {
                    // An element holds one run of text. In "<a>x<b/>y</a>" the y fails with code
                    // 10, because x is already stored.
                    if (!current->OwnText().isEmpty())
                        return fail(10, i);
                    textPending = true;
                    textStart = i;
                }
            }
            break;
        case TagName: {
            if (IsNameChar(this, c))
                break;
            if (c != '>' && c != '/' && !IsSpaceChar(c))
                return fail(4, i);
            const QByteArray name = names.Get(s + nameStart, i - nameStart);
            if (closing) {
                // Blanks are allowed between the name of a closing tag and its '>'.
                int j = i;
                while (j < n && IsSpaceChar(s[j]))
                    ++j;
                if (j >= n)
                    return fail(8, n);
                if (s[j] != '>')
                    return fail(6, j);
                if (name != current->GetName())
                    return fail(9, j);
                // Climbs past the tagless groups that binding put between the element and its
                // parent in the text, so the next closing tag is compared with a node that has a
                // tag.
                do
                    current = current->GetParent();
                while (current && !current->IsTagUsed());
                if (!current)
                    return fail(2, j);
                --depth;
                i = j;
                state = Text;
                break;
            }
            // Too deep a nesting is reported at the '<' of the tag; a parent that takes no
            // children is reported at the end of the name.
            if (++depth > ScriptMaxDepth || !current->MayInclude(POS_INSIDE))
                return fail(2, depth > ScriptMaxDepth ? tagStart : i);
            // The parent according to the text. Binding may move the node under a group, so a
            // self-closing tag returns here rather than to the node's own parent.
            openingParent = current;
            CScriptBaseItem* node;
            if (!inTemplate) {
                CScriptBaseItem* parentTemplate = current->GetTemplateNode();
                // Names are compared by address, which suffices because the name table returns one
                // shared array per kept name; an equal name in another array merely takes the hash
                // lookup. Holding lastName keeps its buffer alive, so the address cannot be reused
                // for a different name.
                if (!haveLast || parentTemplate != lastParentTemplate || name.constData() != lastName.constData()
                    || name.size() != lastName.size()) {
                    // A null answer is kept as well, so unknown tags are searched for once per
                    // parent template. No script node is passed because the attributes are not
                    // read yet; BindParsedNode repeats the search when they are.
                    const auto key = std::make_pair(parentTemplate, name);
                    auto known = templateOfTag.constFind(key);
                    if (known == templateOfTag.constEnd())
                        known = templateOfTag.insert(key, FindTemplateNode(parentTemplate, name, nullptr, true));
                    lastParentTemplate = parentTemplate;
                    lastName = name;
                    lastTemplate = known.value();
                    haveLast = true;
                }
                CScriptBaseItem* t = lastTemplate;
                if (t) {
                    // Made without a position, so it is in no list of children until bind() places
                    // it; unplaced owns it meanwhile.
                    unplaced.reset(new CScriptStdItem(current, POS_NONE, t));
                    node = unplaced.get();
                } else {
                    node = new CScriptFreeItem(current, POS_INSIDE);
                }
            } else {
                node = new CScriptTmplItem(current, POS_INSIDE);
            }
            node->SetName(name);
            current = node;
            if (c == '>') {
                if (!bind())
                    return fail(2, i);
                state = Text;
            } else {
                state = InsideTag;
                // Steps back so that InsideTag meets the slash itself and checks that '>' follows.
                if (c == '/')
                    --i;
            }
            break;
        }
        case InsideTag:
            if (IsSpaceChar(c))
                break;
            if (c == '/') {
                if (i + 1 >= n)
                    return fail(8, i);
                if (s[i + 1] != '>')
                    return fail(6, i);
                ++i;
                if (!bind())
                    return fail(2, i);
                current = openingParent;
                --depth;
                state = Text;
            } else if (c == '>') {
                if (!bind())
                    return fail(2, i);
                state = Text;
            } else if (IsNameChar(this, c)) {
                // One tag may hold most of a route in its attributes: a
                // slice may end before any of them too.
                if (resume && i >= stopAt && i > from) {
                    // The lists of so long a tag take their room once: grown
                    // by doubling, one turn would copy them whole.
                    if (counted != current) {
                        // Each attribute has one '=' before its value, and a '>' ends the tag even
                        // within a value, so the count up to there estimates what is still to
                        // come: "a=1 b=2>" reserves two more. Without a '>' the rest of the text
                        // is counted.
                        const char* end = static_cast<const char*>(std::memchr(s + i, '>', size_t(n - i)));
                        current->ReserveAttributes(current->AttributeCount()
                                                   + int(std::count(s + i, end ? end : s + n, '=')));
                        counted = current;
                    }
                    *resume = ParseResume{i, current, depth, true, openingParent, std::move(unplaced), counted};
                    return ParseStopped;
                }
                attrNameStart = i;
                inName = true;
                state = AttrName;
            } else {
                return fail(5, i);
            }
            break;
        case AttrName:
            // Once a blank has ended the name, only more blanks or '=' may follow: "a =1" is read,
            // while "a b=1" fails at the b with code 12.
            if (inName && IsNameChar(this, c))
                break;
            if (IsSpaceChar(c) || c == '=') {
                if (inName) {
                    attrName = names.Get(s + attrNameStart, i - attrNameStart);
                    inName = false;
                }
                if (c == '=') {
                    valueStart = i + 1;
                    state = AttrValue;
                }
                break;
            }
            return fail(inName ? 5 : 12, i);
        case AttrValue: {
            // A slash ends the value only before '>' or at the end of the text, so "a=b/c" keeps
            // its slash. Quotes have no meaning here, and a value ends at the first blank even
            // between them.
            const bool end = c == '>' || IsSpaceChar(c) || (c == '/' && (i + 1 >= n || s[i + 1] == '>'));
            if (!end)
                break;
            int from = valueStart;
            while (from < i && static_cast<unsigned char>(s[from]) <= 32)
                ++from;
            // A repeated attribute is an error, code 11, instead of overwriting the first value.
            if (current->FindAttribute(attrName) >= 0)
                return fail(11, i);
            current->SetAttribute(attrName, QByteArray(s + from, i - from));
            if (c == '/') {
                if (i + 1 >= n)
                    return fail(8, i);
                ++i;
                if (!bind())
                    return fail(2, i);
                current = openingParent;
                --depth;
                state = Text;
            } else if (c == '>') {
                if (!bind())
                    return fail(2, i);
                state = Text;
            } else {
                state = InsideTag;
            }
            break;
        }
        }
    }
    m_errorPosition = n;
    // Code 6 means the text ended inside a tag, code 7 that an element was left open. Text still
    // pending at the end needs an open element, so it ends in code 7 too.
    if (state != Text)
        return 6;
    if (current != this)
        return 7;
    return 0;
}

// Returns the first match in child order. With descend, tagless groups are searched in their
// place, so a match inside an earlier group wins over a later direct child; a null parent template
// gives null.
CScriptBaseItem* CScript::FindTemplateNode(CScriptBaseItem* parentTemplate, const QByteArray& name,
                                           CScriptBaseItem* scriptNode, bool descend)
{
    if (!parentTemplate)
        return nullptr;
    for (CScriptBaseItem* c = parentTemplate->GetFirstChild(); c; c = c->GetNext()) {
        CScriptTmplItem* t = AsTemplate(c);
        if (!t)
            continue;
        if (descend && t->dontUseTag) {
            if (CScriptBaseItem* found = FindTemplateNode(t, name, scriptNode, true))
                return found;
            // A tag of the text never stands for a tagless group: bound to
            // one it would lose its tag when written.
            continue;
        }
        if (CScriptTmplItem::Matches(t, scriptNode, &name))
            return t;
    }
    return nullptr;
}

// Places a node whose opening tag is complete. Without a parent template, or for a node that is
// not template-bound, nothing changes. If no template node fits, the node is replaced by a free
// one with the same name and attributes and the old one is deleted, so the caller must go on with
// the pointer it gets back.
bool CScript::BindParsedNode(CScriptBaseItem* parent, CScriptBaseItem*& node)
{
    if (!parent || !node)
        return false;
    CScriptBaseItem* parentTemplate = parent->GetTemplateNode();
    if (!parentTemplate)
        return true;
    auto* bound = dynamic_cast<CScriptStdItem*>(node);
    if (!bound)
        return true;
    // Searched again now that the attributes are there, so the result can differ from the template
    // picked by name at the opening tag.
    CScriptBaseItem* t = FindTemplateNode(parentTemplate, node->GetName(), node, true);
    if (t) {
        // Has to come before the group chain is built, since that reads the node's template to
        // learn which groups lie above it.
        bound->SetTemplate(t);
        CScriptBaseItem* properParent = FindOrCreateGroupChain(parent, node, nullptr);
        return properParent && node->MoveTo(properParent, POS_INSIDE);
    }
    auto* free = new CScriptFreeItem(parent, POS_INSIDE);
    free->SetName(node->GetName());
    QByteArray path, value;
    for (bool more = node->FirstValue(path, value); more; more = node->NextValue(path, value))
        if (!path.isEmpty())
            free->SetAttribute(path, value);
    delete node;
    node = free;
    return true;
}

// Walks down from parent to the node under which the given node belongs, finding or making one
// group per level. If the template has g2 inside g1 below the parent's template and the node's
// template lies in g2, the first pass yields g1, the second g2, and g2 is returned. Null means the
// node's template does not lie below the parent's, or a group could not be placed.
CScriptBaseItem* CScript::FindOrCreateGroupChain(CScriptBaseItem* parent, CScriptBaseItem* node, CExtraFindIndexes* indexes)
{
    if (!parent || !node)
        return nullptr;
    CScriptBaseItem* parentTemplate = parent->GetTemplateNode();
    CScriptBaseItem* nodeTemplate = node->GetTemplateNode();
    if (!parentTemplate || !nodeTemplate)
        return nullptr;
    int index = CExtraFindIndexes::First(indexes);
    while (nodeTemplate->GetParent() != parentTemplate) {
        CScriptBaseItem* group = nodeTemplate;
        while (group && group->GetParent() != parentTemplate)
            group = group->GetParent();
        if (!group)
            return nullptr;
        const bool fromLast = index < 0;
        // A negative index counts from the last child: -1 becomes 0, the last group of this kind,
        // and -2 becomes 1, the one before it.
        if (fromLast)
            index = ~index;
        // The memo holds the first group of a kind, so it can answer only for index 0 counted from
        // the front.
        CScriptBaseItem* found = !fromLast && index == 0 ? RememberedGroup(parent, group) : nullptr;
        int k = 0;
        for (CScriptBaseItem* c = fromLast ? parent->GetLastChild() : parent->GetFirstChild(); c && !found;
             c = fromLast ? c->GetPrev() : c->GetNext()) {
            if (c->GetTemplateNode() == group && k++ == index) {
                found = c;
                break;
            }
        }
        if (!found) {
            // If the node already sits under this parent, the new group goes right after it and so
            // keeps its place among the siblings; otherwise the group is appended.
            if (node->GetParent() == parent)
                found = new CScriptStdItem(node, POS_AFTER, group);
            else
                found = new CScriptStdItem(parent, POS_INSIDE, group);
            if (!found->GetParent()) {
                delete found;
                return nullptr;
            }
            found->ApplyTemplate(-1, 0);
        }
        if (!fromLast && index == 0)
            RememberGroup(parent, group, found);
        parent = found;
        parentTemplate = group;
        index = CExtraFindIndexes::Next(indexes);
    }
    return parent;
}

// --- Loading a text --------------------------------------------------------

void CScript::ComputeTry(TEMPLATE_TRY_INFO& entry)
{
    // The counts are taken from the tree as it stands, so the stored text must already be parsed
    // under entry.root.
    CScriptTmplItem* root = AsTemplate(entry.root);
    StatisticInfo statistics(root ? root->defaultValue : QByteArrayLiteral("eventlist;block;event"), ";");
    int attributes = 0;
    entry.nodesWithoutTemplate = CountNodesWithoutTemplate(&statistics, &attributes);
    entry.criticalNodes = statistics.Total();
    entry.attributesWithoutTemplate = attributes;
    entry.pending = 0;
}

void CScript::DescribeError(const QByteArray& text, int result)
{
    const int size = int(text.size());
    m_errorText = toCp1251(ScriptParseErrorText(result));
    if (result == 0)
        m_errorPosition = -1;
    if (m_errorPosition != -1) {
        int line = 1;
        int column = 1;
        const int stop = std::min(m_errorPosition, size);
        for (int i = 0; i < stop; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        m_errorLine = line;
        m_errorColumn = column;
        m_errorText += toCp1251(Texts.Format(652, unsigned(line), unsigned(column)));
    }
}

// With a forced root the text argument is ignored and the stored copy is parsed under that root.
// Otherwise the text becomes the stored copy and the template's roots are tried in order. A failed
// parse leaves no nodes, but the stored copy remains.
int CScript::FillByText(const char* text, int length, CScriptBaseItem* forcedRoot)
{
    Clear(true);
    int result = 0;
    if (forcedRoot) {
        SetTemplateRef(forcedRoot);
        result = ParseText(m_storedCopy.constData(), int(m_storedCopy.size()));
        if (result == 0)
            UpdateTemplateTryInfo();
    } else {
        m_tries.clear();
        m_triesFlag = false;
        m_storedCopy = text && length > 0 ? QByteArray(text, length) : QByteArray();
        const int size = int(m_storedCopy.size());
        CScript* templateDocument = IsTemplate() ? this : m_templateRef->GetDocument();
        CScriptBaseItem* firstRoot = IsTemplate() || !templateDocument ? nullptr : templateDocument->GetFirstTemplateRoot();
        if (!firstRoot) {
            result = ParseText(m_storedCopy.constData(), size);
            if (result == 0) {
                m_tries.push_back(TEMPLATE_TRY_INFO{});
                UpdateTemplateTryInfo();
            }
        } else {
            for (CScriptBaseItem* root = firstRoot; root; root = templateDocument->GetNextTemplateRoot()) {
                SetTemplateRef(root);
                result = ParseText(m_storedCopy.constData(), size);
                if (result != 0)
                    continue;
                TEMPLATE_TRY_INFO entry;
                entry.root = root;
                ComputeTry(entry);
                // No critical node lacks a template under this root, so it is accepted at once and
                // the earlier tries are dropped.
                if (entry.criticalNodes == 0) {
                    m_tries.assign(1, entry);
                    m_triesFlag = false;
                    break;
                }
                m_tries.push_back(entry);
                m_triesFlag = true;
            }
            // The tree belongs to the root tried last, while the first recorded one is to be used,
            // whatever its counts. If A left 3 critical nodes and B left 1, the text is parsed
            // again under A.
            if (m_triesFlag && m_tries.front().root != m_templateRef) {
                SetTemplateRef(m_tries.front().root);
                result = ParseText(m_storedCopy.constData(), size);
            }
        }
    }
    DescribeError(m_storedCopy, result);
    if (result == 0) {
        // Only template nodes read tunes: a route's walk would visit every
        // node for nothing.
        if (IsTemplate())
            ReadTunes();
        ApplyTemplate(-1, 1);
        // Comes after ApplyTemplate, so what the template fills in does not mark a freshly loaded
        // document as modified.
        ClearModified();
        m_triesOfStoredCopy = true;
    } else {
        ClearContent();
    }
    return result;
}

TEMPLATE_TRY_INFO* CScript::FindTemplateTry()
{
    // Searched from the back, so the latest entry wins if a root occurs twice.
    for (auto it = m_tries.rbegin(); it != m_tries.rend(); ++it) {
        CScriptBaseItem* wanted = it->root ? it->root : nullptr;
        if (wanted == m_templateRef)
            return &*it;
    }
    return nullptr;
}

// Only the entry of the current root can be recounted, because the tree is bound to that root;
// other pending entries stay pending.
void CScript::UpdateTemplateTryInfo()
{
    TEMPLATE_TRY_INFO* entry = FindTemplateTry();
    if (entry && entry->pending)
        ComputeTry(*entry);
}

bool CScript::InsertTemplateTry(const TEMPLATE_TRY_INFO& entry, int index)
{
    // An index equal to the size is allowed and appends.
    if (index < 0 || size_t(index) > m_tries.size())
        return false;
    m_tries.insert(m_tries.begin() + index, entry);
    return true;
}

void CScript::InvalidateTemplateTries()
{
    m_triesOfStoredCopy = false;
    for (TEMPLATE_TRY_INFO& entry : m_tries)
        entry.pending = 1;
    UpdateTemplateTryInfo();
}

QByteArray CScript::FormatTemplateTry(const TEMPLATE_TRY_INFO* entry)
{
    if (!entry)
        return QByteArray();
    QByteArray name;
    if (CScriptTmplItem* t = AsTemplate(entry->root))
        name = t->menuCaption;
    else if (entry->root && dynamic_cast<CScript*>(entry->root))
        name = entry->root->GetName();
    const QString n = fromCp1251(name);
    // Outdated counts are not shown: a pending entry gets the text that takes only the name.
    if (entry->pending)
        return toCp1251(Texts.Format(700, n));
    return toCp1251(Texts.Format(699, n, entry->nodesWithoutTemplate, entry->criticalNodes,
                                 entry->attributesWithoutTemplate));
}

// --- Add menus -------------------------------------------------------------

void CScript::FillAddMenu(ScriptMenu* menu, CScriptBaseItem* target, int position, CScriptBaseItem* copySource, int flags)
{
    if (!menu)
        return;
    menu->entries.clear();
    // A menu without entries must not leave the previous entries to CreateItemAt.
    if (position >= 0 && position <= 2)
        m_addLists[position].clear();
    if (!target)
        target = this;
    if (position < 0 || position > 2 || !target->MayInclude(position)) {
        menu->enabled = false;
        return;
    }
    // A template takes new nodes anywhere allowed, so the menu is enabled without entries, and
    // CreateItemAt uses index 0 on the empty list.
    if (IsTemplate()) {
        menu->enabled = true;
        return;
    }
    CScriptBaseItem* parentTemplate = target->GetTemplateNode();
    CScriptBaseItem* insertionParent = target;
    // Before or after the target, the new node becomes its sibling, so the choices and the counts
    // come from the parent's level.
    if (position != POS_INSIDE) {
        parentTemplate = parentTemplate ? parentTemplate->GetParent() : nullptr;
        insertionParent = target->GetParent();
    }
    const bool freeAllowed = ScriptHost().ScriptFreeEnable();
    if (!parentTemplate) {
        menu->enabled = freeAllowed;
        return;
    }
    std::vector<TMPL_INFO>& list = m_addLists[position];
    list.clear();
    const auto insertSorted = [&](const TMPL_INFO& entry) {
        CScriptTmplItem* t = AsTemplate(entry.templateNode);
        auto it = list.begin();
        for (; it != list.end(); ++it) {
            const int order = CScriptTmplItem::CompareMenuEntries(t, entry.menuLine, AsTemplate(it->templateNode), it->menuLine);
            // Entries that compare equal would look the same in the menu, so the later one is left
            // out.
            if (order == 0)
                return;
            if (order < 0)
                break;
        }
        list.insert(it, entry);
    };
    if (!copySource) {
        for (CScriptBaseItem* c = parentTemplate->GetFirstChild(); c; c = c->GetNext()) {
            CScriptTmplItem* t = AsTemplate(c);
            if (!t || !t->IsTagNode() || !t->showInTree || t->selectOperation != SELECT_NONE || t->menuCaption.isEmpty())
                continue;
            const int lines = int(t->menuCaption.count('\n')) + 1;
            for (int line = 0; line < lines; ++line)
                insertSorted(TMPL_INFO{t, 0, line});
        }
        // A null template node stands for a free node.
        if (freeAllowed)
            insertSorted(TMPL_INFO{nullptr, 0, 0});
    } else {
        list.push_back(TMPL_INFO{copySource->GetTemplateNode(), 0, -1});
    }
    if (insertionParent) {
        // Counts the direct children already bound to each listed template node; entries from
        // several lines of one caption get the same count and fill up together.
        for (CScriptBaseItem* k = insertionParent->GetFirstChild(); k; k = k->GetNext()) {
            CScriptBaseItem* kt = k->GetTemplateNode();
            if (!kt)
                continue;
            for (TMPL_INFO& e : list)
                if (e.templateNode == kt)
                    ++e.count;
        }
    }
    if (copySource) {
        const TMPL_INFO& e = list.front();
        CScriptTmplItem* t = AsTemplate(e.templateNode);
        // A source without a template is a free node and has no copy limit. Another source must
        // belong to the same parent template and still be below its limit.
        menu->enabled = !e.templateNode
            || (t && t->GetParent() == parentTemplate && uint32_t(e.count) < t->maximalCopyCount);
        return;
    }
    menu->enabled = !list.empty();
    if (!menu->enabled)
        return;
    for (size_t i = 0; i < list.size(); ++i) {
        const TMPL_INFO& e = list[i];
        CScriptTmplItem* t = AsTemplate(e.templateNode);
        const bool full = t && uint32_t(e.count) >= t->maximalCopyCount;
        if ((flags & 1) && full)
            continue;
        // The value is the index in the list, not the place in the menu, so leaving out full
        // entries does not shift what CreateItemAt picks.
        menu->entries.push_back({t ? t->MenuCaptionLine(e.menuLine) : TextBytes(624), intptr_t(i), !full});
    }
}

TMPL_INFO* CScript::GetTmplInfo(int position, int index)
{
    if (position < 0 || position > 2 || index < 0 || size_t(index) >= m_addLists[position].size())
        return nullptr;
    // Points into the list for that position, so it is valid until FillAddMenu fills that position
    // again.
    return &m_addLists[position][size_t(index)];
}

CScriptBaseItem* CScript::CreateItemAt(CScriptBaseItem* target, int position, int entryIndex)
{
    if (position < 0 || position > 2)
        return nullptr;
    if (!target) {
        if (position != POS_INSIDE)
            return nullptr;
        target = this;
    }
    if (!target->MayInclude(position))
        return nullptr;
    TMPL_INFO entry;
    const std::vector<TMPL_INFO>& list = m_addLists[position];
    // Index 0 with an empty list is no error: the entry keeps its initial state and a plain node
    // is made.
    if (entryIndex != 0 || !list.empty()) {
        if (entryIndex < 0 || size_t(entryIndex) >= list.size())
            return nullptr;
        entry = list[size_t(entryIndex)];
    }
    CScriptBaseItem* node;
    if (AsTemplate(entry.templateNode)) {
        node = new CScriptStdItem(target, position, entry.templateNode);
        node->ApplyTemplate(entry.menuLine, 1);
    } else {
        if (IsTemplate())
            node = new CScriptTmplItem(target, position);
        else
            node = new CScriptFreeItem(target, position);
        // All lower case, so the name is one the parser accepts in a script as well as in a
        // template.
        node->SetName("newnode");
    }
    return node;
}

// A null menu just counts. Entries are appended to those present, and each carries its template
// node as a number, usable only while that template stays loaded.
int CScript::FillConvertorsMenu(ScriptMenu* menu)
{
    CScriptTmplItem* root = AsTemplate(GetTemplateNode());
    if (!root)
        return 0;
    int count = 0;
    for (CScriptBaseItem* c = root->GetFirstChild(); c; c = c->GetNext()) {
        CScriptTmplItem* t = AsTemplate(c);
        if (!t || !t->convertor || !t->showInTree)
            continue;
        ++count;
        if (menu)
            menu->entries.push_back({t->menuCaption, intptr_t(t), true});
    }
    return count;
}

bool CScript::ConvertWithMap(CConversionMap* map, bool checkOnly)
{
    CScriptBaseItem* root = map ? map->destinationRoot : nullptr;
    if (!root || root->GetRootItem() != root || root == GetTemplateNode())
        return false;
    CONVERTION_CONTEXT_ITEM context(map, checkOnly);
    context.node = this;
    // Read before SetTemplateRef below, which rebinds the document to the destination.
    context.sourceTemplate = GetTemplateNode();
    if (!checkOnly) {
        SetTemplateRef(root);
        // A single accepted try follows the document to the new root, so that FindTemplateTry
        // still finds it.
        if (!m_triesFlag && m_tries.size() == 1)
            m_tries.front().root = root;
    }
    return ChangeTemplate(&context);
}

bool CScript::ConvertToTemplate(CScriptBaseItem* convertor, bool ask, const CBoxBond& bond)
{
    CScriptTmplItem* t = AsTemplate(convertor);
    if (!t)
        return false;
    // Asking converts nothing here: the call returns the user's answer, and a second call without
    // ask does the work.
    if (ask) {
        if (!t->ConvertScript(true))
            return false;
        const QByteArray question = GetAttributeText(t, "Question_before", "Convert script to enother template?");
        return MessagesSystem.MessageBox(fromCp1251(question), Texts.Text(3), MB_YESNO | MB_ICONQUESTION, bond) == IDYES;
    }
    // The conversion may already have changed the reference when it fails. The stored copy is then
    // parsed again under the old root, and if that fails too the document is emptied.
    CScriptBaseItem* remembered = m_templateRef;
    if (!t->ConvertScript(false)) {
        if (FillByText(nullptr, 0, remembered) != 0)
            Clear(false);
        return false;
    }
    ReadTunes();
    ApplyTemplate(-1, 1);
    return true;
}

} // namespace kestrin
