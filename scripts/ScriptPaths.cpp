// Node paths, template values and node commands.
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptNodes.h"
#include "scripts/ScriptTmplItem.h"

namespace kestrin {

namespace {

// "name[i]": the name without the brackets and i (0 when it is not a number).
QByteArray SplitIndex(const QByteArray& component, int& index, bool ignore)
{
    // The early returns below leave index at 0, so a plain name stands for the first child of that
    // name. With ignore set the brackets are still cut off, but i is not read.
    index = 0;
    if (!component.endsWith(']'))
        return component;
    const qsizetype open = component.lastIndexOf('[');
    if (open < 0)
        return component;
    if (!ignore) {
        bool ok = false;
        // For "event[12]" open is 5 and the size 9, so mid(6, 2) gives "12". A minus sign is
        // accepted too, which is how [-1] becomes a negative index.
        const int v = component.mid(open + 1, component.size() - open - 2).toInt(&ok, 10);
        index = ok ? v : 0;
    }
    return component.left(open);
}

// Counts from the front for an index of 0 or more and from the back for a negative one: [-1] is
// the last child of that name, [-2] the one before it. When nothing is found, matches holds the
// number of children with the name, from which FindSubItem works out how many to create.
CScriptBaseItem* FindNamedChild(CScriptBaseItem* node, const QByteArray& name, int index, int& matches)
{
    matches = 0;
    if (index >= 0) {
        for (CScriptBaseItem* c = node->GetFirstChild(); c; c = c->GetNext())
            if (c->GetName() == name && matches++ == index)
                return c;
    } else {
        const int wanted = -index - 1;
        for (CScriptBaseItem* c = node->GetLastChild(); c; c = c->GetPrev())
            if (c->GetName() == name && matches++ == wanted)
                return c;
    }
    return nullptr;
}

CScriptTmplItem* AsTemplate(CScriptBaseItem* node)
{
    return dynamic_cast<CScriptTmplItem*>(node);
}

} // namespace

// Takes one step along path. True with next set means go on from next with rest; true with next
// null means the node was not found; false means no step was completed, because path has no node
// part left or a creation was refused. Flag bits: 1 ignores [i], 2 lets a last component without a
// slash count as a node, 4 creates missing nodes, 8 creates only a node with nothing after its
// slash.
bool CScriptBaseItem::FindSubItem(const QByteArray& path, CScriptBaseItem*& next, QByteArray& rest, int flags)
{
    next = nullptr;
    const qsizetype slash = path.indexOf('/');
    QByteArray component;
    if (slash < 0) {
        if (!(flags & 2) || path.isEmpty())
            return false;
        component = path;
        rest.clear();
    } else if (slash > 0 && path[slash - 1] == ':') {
        // "Main:/block/" has its slash at 5, so the root sought is "Main" and rest is "block/".
        next = CScript::FindDocumentRoot(GetDocument(), path.left(slash - 1));
        rest = path.mid(slash + 1);
        return true;
    } else {
        component = path.left(slash);
        rest = path.mid(slash + 1);
    }
    if (component.isEmpty()) {
        // An empty component comes from a leading slash, so "/block/" starts at the root whatever
        // node the walk is on.
        next = GetRootItem();
        return true;
    }
    if (component == "..") {
        next = GetParent();
        return true;
    }
    int index = 0;
    const QByteArray name = SplitIndex(component, index, flags & 1);
    int matches = 0;
    next = FindNamedChild(this, name, index, matches);
    if (next)
        return true;
    const bool create = (flags & 4) || ((flags & 8) && rest.isEmpty());
    if (!create)
        return true;
    CScript* document = GetDocument();
    const bool inTemplate = document && document->IsTemplate();
    // GetTemplate calls back into FindSubItem with flags 3, which hold neither creation bit, so
    // this recursion cannot create nodes itself.
    CScriptBaseItem* tmpl = inTemplate ? nullptr : GetTemplate(this, name);
    CScriptTmplItem* tmplItem = AsTemplate(tmpl);
    // In a script a node is made this way only when a template declares its name and keeps it out
    // of the tree. The true result with next still null reads as "not found" to the callers.
    if (!inTemplate && (!tmplItem || tmplItem->showInTree)) {
        ReportInternalError("%s: %s", "CScriptBaseItem::FindSubItem", qUtf8Printable(Texts.Text(52)));
        return true;
    }
    // Children are appended until the wanted index exists: name[2] with one match present gives 2
    // + 1 - 1 = 2 new nodes, [1] and [2]. For [-1] with no match it gives -1 + 2 + 0 = 1.
    int count = index >= 0 ? index + 1 - matches : index + 2 + matches;
    CreationBudget budget;
    for (; count >= 1; --count) {
        if (!MayInclude(POS_INSIDE))
            return false;
        if (!CreationBudget::Take("CScriptBaseItem::FindSubItem")) {
            // An earlier round may have left next at a lower-numbered sibling, which must not pass
            // for the wanted node.
            next = nullptr;
            return false;
        }
        if (inTemplate) {
            next = new CScriptTmplItem(this, POS_INSIDE);
            next->SetName(name);
        } else {
            next = new CScriptStdItem(this, POS_INSIDE, tmplItem);
            next->ApplyTemplate(-1, 1);
            if (CreationBudget::Exhausted())
                return false;
        }
    }
    return true;
}

// Repeats FindSubItem until the path is used up. A component without a slash after it is not
// followed but handed back in last, so "a/b" gives node a with last "b", while "a/b/" gives node b
// with last empty. Null means a node on the way is missing. An empty path returns node at once and
// leaves last as the caller set it.
CScriptBaseItem* CScriptBaseItem::ResolvePath(CScriptBaseItem* node, const QByteArray& path, QByteArray& last, bool create)
{
    if (path.isEmpty() || !node)
        return node;
    CScriptBaseItem* current = node;
    QByteArray p = path;
    while (!p.isEmpty()) {
        CScriptBaseItem* next = nullptr;
        QByteArray rest;
        if (!current->FindSubItem(p, next, rest, create ? 4 : 0)) {
            last = p;
            return current;
        }
        if (!next) {
            last = rest;
            return nullptr;
        }
        current = next;
        p = rest;
    }
    last.clear();
    return current;
}

// Starts at node itself when it is a template, else at the template it was made from, and walks
// path there. Flags 3 make "block/event[4]" and "block/event" find the same declaration, as a
// template declares a name and not its copies.
CScriptBaseItem* CScriptBaseItem::GetTemplate(CScriptBaseItem* node, const QByteArray& path)
{
    if (!node)
        return nullptr;
    CScriptBaseItem* current = AsTemplate(node) ? node : node->GetTemplateNode();
    if (!current)
        return nullptr;
    QByteArray p = path;
    while (!p.isEmpty()) {
        CScriptBaseItem* next = nullptr;
        QByteArray rest;
        if (!current->FindSubItem(p, next, rest, 3) || !next)
            return nullptr;
        current = next;
        p = rest;
    }
    if (AsTemplate(current))
        return current;
    if (path.isEmpty())
        ReportInternalError("%s: %s", "CScriptBaseItem::GetTemplate", qUtf8Printable(Texts.Text(51)));
    return nullptr;
}

// Follows the node part of a path; `path` keeps what names the attribute.
bool CScriptBaseItem::WalkToLastItem(CScriptBaseItem*& current, QByteArray& path, int flags)
{
    while (true) {
        CScriptBaseItem* next = nullptr;
        QByteArray rest;
        // False is the normal end of the walk: what is left in path has no slash and names the
        // attribute.
        if (!current->FindSubItem(path, next, rest, flags))
            return true;
        if (!next)
            return false;
        current = next;
        path = rest;
    }
}

// "block/event[1]/Name" walks to the second event under block and reads its attribute Name. With
// nothing after the last slash the node's own text is read, if the node may have one; "@" reads
// its name and "#" its caption. On false, value is left as it was.
bool CScriptBaseItem::GetAttribute(const QByteArray& path, QByteArray& value)
{
    CScriptBaseItem* current = this;
    QByteArray p = path;
    if (!WalkToLastItem(current, p, 0))
        return false;
    if (p.isEmpty()) {
        if (!current->IsSimpleText())
            return false;
        value = current->OwnText();
        return true;
    }
    if (p == "@") {
        value = current->GetName();
        return true;
    }
    if (p == "#") {
        value = current->GetCaption();
        return true;
    }
    const int i = current->FindAttribute(p);
    if (i < 0)
        return false;
    value = current->m_attributes[i].value;
    return true;
}

bool CScriptBaseItem::SetAttributeByPath(const QByteArray& path, const QByteArray& value)
{
    CScriptBaseItem* current = this;
    QByteArray p = path;
    // Flag 8 lets "a/b/" create b to hold a text, but "a/b/x" fails when b is missing, since a
    // rest of "x" remains.
    if (!WalkToLastItem(current, p, 8))
        return false;
    if (p.isEmpty()) {
        if (!current->IsSimpleText())
            return false;
        // An equal text leaves the node unmodified, so writing back the same value does not count
        // as an edit.
        if (current->OwnText() != value) {
            current->SetOwnText(value);
            current->m_modified = true;
        }
        return true;
    }
    if (p == "@") {
        if (!current->IsNameEditable())
            return false;
        current->SetName(value);
        return true;
    }
    // A caption can be read by path but not written.
    if (p == "#")
        return false;
    current->SetAttribute(p, value);
    return true;
}

// Answers what SetAttributeByPath would allow without creating or changing a node, so the two need
// to be changed together.
bool CScriptBaseItem::MaySetAttributeByPath(const QByteArray& path)
{
    CScriptBaseItem* current = this;
    QByteArray p = path;
    while (true) {
        CScriptBaseItem* next = nullptr;
        QByteArray rest;
        if (!current->FindSubItem(p, next, rest, 0))
            break;
        if (!next) {
            // Only a last node followed by "/" alone is made, and only where
            // the template lets it stand without being shown.
            if (!rest.isEmpty() || !current->MayInclude(POS_INSIDE))
                return false;
            CScript* document = current->GetDocument();
            if (document && document->IsTemplate())
                return true;
            const qsizetype slash = p.indexOf('/');
            int index = 0;
            // The index is dropped, because the template is looked up by name alone.
            const QByteArray name = SplitIndex(p.left(slash), index, false);
            CScriptTmplItem* tmpl = AsTemplate(GetTemplate(current, name));
            return tmpl && !tmpl->showInTree && tmpl->simpleText == 1;
        }
        current = next;
        p = rest;
    }
    if (p.isEmpty())
        return current->IsSimpleText();
    if (p == "@")
        return current->IsNameEditable();
    return p != "#";
}

// A stored value that starts with '\a' refers to a setting: "\aVolume:5" reads the setting Volume
// with the default 5. Only the first colon divides, so the default may contain more of them. def
// passes the same test, so it may name a setting too.
QByteArray CScriptBaseItem::GetAttributeText(CScriptBaseItem* node, const QByteArray& path, const QByteArray& def)
{
    QByteArray value = def;
    QByteArray found;
    if (node && node->GetAttribute(path, found))
        value = UnescapeBytes(found);
    if (value.startsWith('\a')) {
        const QByteArray rest = value.mid(1);
        const qsizetype colon = rest.indexOf(':');
        const QByteArray key = colon < 0 ? rest : rest.left(colon);
        const QByteArray keyDefault = colon < 0 ? QByteArray() : rest.mid(colon + 1);
        const QString setting = ScriptHost().ReadAutoinformer(fromCp1251(key), fromCp1251(keyDefault));
        value = UnescapeBytes(toCp1251(setting));
    }
    return value;
}

// A missing attribute goes to ScriptTextToInt as empty text, with def beside it.
int CScriptBaseItem::GetAttributeInt(CScriptBaseItem* node, const QByteArray& path, int def)
{
    return ScriptTextToInt(GetAttributeText(node, path, QByteArray()), def);
}

// def is given twice, as a word for a missing attribute and as a number for a text that is none of
// the four words. Other numbers count as true unless they are 0.
bool CScriptBaseItem::GetAttributeBool(CScriptBaseItem* node, const QByteArray& path, bool def)
{
    const QByteArray text = GetAttributeText(node, path, def ? "yes" : "no").toLower();
    if (text == "yes" || text == "true")
        return true;
    if (text == "no" || text == "false")
        return false;
    return ScriptTextToInt(text, def ? 1 : 0) != 0;
}

// Runs commands separated by ';': "+a/" creates node a, "-a/" deletes it, "-x" removes attribute x
// and "a/x=1" sets a value. The first failure ends the run, and the commands before it stay
// applied.
bool CScriptBaseItem::ApplyCommands(CScriptBaseItem* node, const QByteArray& commands)
{
    if (!node)
        return false;
    CreationBudget budget;
    const QList<QByteArray> pieces = commands.split(';');
    for (const QByteArray& raw : pieces) {
        const QByteArray piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        QByteArray last;
        if (piece.startsWith('+')) {
            // The budget is asked separately because ResolvePath returns the last node it reached,
            // not null, when a creation is refused for lack of budget.
            if (!ResolvePath(node, piece.mid(1), last, true) || CreationBudget::Exhausted())
                return false;
        } else if (piece.startsWith('-')) {
            CScriptBaseItem* target = ResolvePath(node, piece.mid(1), last, false);
            // Deleting something that is not there counts as done.
            if (!target)
                continue;
            if (last.isEmpty()) {
                // The node running the commands, its ancestors and the nodes
                // being expanded must outlive the command.
                if (target->IsShowInTree() || IsInside(node, target) || ExpansionGuard::Covers(target)
                    || !target->GetParent())
                    return false;
                delete target;
            } else {
                target->RemoveAttribute(last);
            }
        } else {
            // The first '=' divides, so a value may contain '=', but not ';', which has already
            // split the commands.
            const qsizetype eq = piece.indexOf('=');
            if (eq < 0)
                return false;
            if (!node->SetAttributeByPath(piece.left(eq), piece.mid(eq + 1)))
                return false;
        }
    }
    return true;
}

// Fills node with what its template demands. A menuIndex of 0 or more first runs that line of the
// template's extra operations, so that the defaults and minimum copies below only add what those
// commands left out. Bit 1 of flags asks for the child tags as well as the attributes.
void CScriptBaseItem::UseTemplate(CScriptBaseItem* node, CScriptBaseItem* templateNode, int menuIndex, int flags)
{
    if (!templateNode) {
        ReportInternalError("%s: Template=NULL", "CScriptBaseItem::UseTemplate");
        return;
    }
    if (!node)
        return;
    CScriptTmplItem* own = AsTemplate(templateNode);
    if (menuIndex >= 0) {
        const QList<QByteArray> lines = own ? own->extraAddOperations.split('\n') : QList<QByteArray>();
        ApplyCommands(node, menuIndex < lines.size() ? lines[menuIndex] : QByteArray());
    }
    for (CScriptBaseItem* c = templateNode->GetFirstChild(); c; c = c->GetNext()) {
        CScriptTmplItem* t = AsTemplate(c);
        if (!t)
            continue;
        if (t->isAttribute) {
            if (!t->required)
                continue;
            QByteArray value;
            // An attribute that is present keeps its value, even an empty one.
            if (!node->GetAttribute(t->GetName(), value))
                node->SetAttribute(t->GetName(), t->defaultValue);
        } else if (t->IsTagNode() && (flags & 1)) {
            // Counted only as far as needed: an event list may hold
            // hundreds of thousands of children.
            int64_t missing = int64_t(t->minimalCopyCount);
            for (CScriptBaseItem* k = node->GetFirstChild(); k && missing > 0; k = k->GetNext())
                if (k->GetTemplateNode() == t)
                    --missing;
            if (missing < 1 || !node->MayInclude(POS_INSIDE))
                continue;
            CreationBudget budget;
            for (; missing > 0; --missing) {
                if (!CreationBudget::Take("CScriptBaseItem::UseTemplate"))
                    return;
                new CScriptStdItem(node, POS_INSIDE, t);
            }
        }
    }
}

} // namespace kestrin
