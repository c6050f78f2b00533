/*
 * Gives script tree nodes their behaviour: a bound node reads its name, caption, look, saving
 * rules and copy limits from a template node it points to, while a free node carries its own name.
 * Binding turns a free node into a new bound one and destroys the old object; a template change
 * rebinds, moves or deletes a bound node in place. Both routes go through SetTemplate, which also
 * puts the node in template order among its siblings. File references found in node text or
 * attributes are mapped from device paths to PC paths and must stay in the project folder before
 * they are checked or listed. Project paths, settings and the editor window are reached through
 * the shared accessors, and the code copes with the paths and the editor being absent.
 */
#include "scripts/ScriptNodes.h"

#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptConversion.h"
#include "scripts/ScriptTmplItem.h"

#include <QDir>
#include <QFileInfo>

#include <typeinfo>

namespace kestrin {

namespace {

// Null in gives null out, and so does a node of another class, so callers test the result and not
// the node.
CScriptTmplItem* AsTemplate(CScriptBaseItem* node)
{
    return dynamic_cast<CScriptTmplItem*>(node);
}

// Unlike AsTemplate, this rejects classes derived from the template item. The null test comes
// first because typeid on a dereferenced null pointer throws.
bool IsExactlyTemplate(CScriptBaseItem* node)
{
    return node && typeid(*node) == typeid(CScriptTmplItem);
}

// Only direct children of the parent count, so nodes kept in a group below it are not seen. The
// copy limits in MayDelete, CanLinkToTemplate and LinkToTemplate rest on this number.
int CountBound(CScriptBaseItem* parent, CScriptBaseItem* templateNode)
{
    int n = 0;
    if (parent)
        for (CScriptBaseItem* c = parent->GetFirstChild(); c; c = c->GetNext())
            if (c->GetTemplateNode() == templateNode)
                ++n;
    return n;
}

// Field n of text split at separator; a negative n counts from the end.
QByteArray PickField(const QByteArray& text, int n, const QByteArray& separator)
{
    // An empty separator is handled first because the search loop would find it at the same place
    // for ever. The text is then one field, reachable as 0 or -1.
    if (separator.isEmpty())
        return n == 0 || n == -1 ? text : QByteArray();
    QList<QByteArray> fields;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(separator, from);
        if (at < 0) {
            fields.append(text.mid(from));
            break;
        }
        // Empty fields are kept: "a,,b" split at "," has three fields, the middle one empty.
        fields.append(text.mid(from, at - from));
        from = at + separator.size();
    }
    // With three fields, -1 becomes 2, the last one; -4 becomes -1 and is refused by the range
    // test below.
    if (n < 0)
        n = int(fields.size()) + n;
    if (n < 0 || n >= fields.size())
        return QByteArray();
    return fields[n];
}

QByteArray ReadSetting(const QByteArray& keyAndDefault)
{
    // The first colon splits, so a default may hold colons itself: "k:a:b" is key "k" with default
    // "a:b".
    const qsizetype colon = keyAndDefault.indexOf(':');
    const QByteArray key = colon < 0 ? keyAndDefault : keyAndDefault.left(colon);
    const QByteArray def = colon < 0 ? QByteArray() : keyAndDefault.mid(colon + 1);
    // Unescaping is done on what the host returns, so a default handed back by it is unescaped
    // like a stored value.
    return UnescapeBytes(toCp1251(ScriptHost().ReadAutoinformer(fromCp1251(key), fromCp1251(def))));
}

} // namespace

namespace {

// Whether the path stays in the project once links are followed: the
// deepest part of it that exists is looked up as the disk has it.
bool StaysInProject(const QString& path, const QString& base)
{
    // canonicalFilePath is empty for a folder that does not exist. There is then no link to
    // follow, and the caller's comparison of the path text decides.
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (realBase.isEmpty())
        return true;
    // A path that does not exist has no canonical form, so trailing parts are dropped until
    // something exists. For "/p/a/new.wav" with only "/p/a" on disk, "/p/a" is tested. The length
    // test stops the walk at the base.
    QString existing = path;
    while (!existing.isEmpty() && !QFileInfo(existing).exists() && existing.size() > base.size())
        existing = existing.left(existing.lastIndexOf(u'/'));
    const QString real = QFileInfo(existing).canonicalFilePath();
    // The slash matters: without it "/proj2" would pass as lying inside "/proj".
    return real == realBase || real.startsWith(realBase + u'/');
}

} // namespace

// The value is made relative to the device project, then that relative path is made absolute under
// the PC folder. The result need not exist; ExistingProjectFile looks on the disk.
QString ResolveProjectFile(const QByteArray& value)
{
    CScriptProjectPaths* paths = ScriptProjectPaths();
    if (!paths)
        return QString();
    const QString file = fromCp1251(value);
    QString root = paths->DeviceProjectPath();
    // Both paths must agree on the leading slash to be compared, so the root gets one when only
    // the file has it.
    if (file.startsWith(u'/') && !root.startsWith(u'/'))
        root.prepend(u'/');
    const std::optional<QString> relative = MakeRelativePath(file, root, PathFlagsSlash);
    if (!relative)
        return QString();
    const QString folder = paths->PcProjectFolder();
    const std::optional<QString> absolute = MakeAbsolutePath(*relative, folder, PathFlagsSlash);
    if (!absolute)
        return QString();
    // Every "." and ".." resolved, the file must still lie in the project.
    const QString clean = QDir::cleanPath(ToSlashes(*absolute));
    // The folder is cleaned the same way as the file, so that the prefix test compares like with
    // like. The length test refuses the project folder itself, which names no file.
    const QString base = QDir::cleanPath(ToSlashes(folder));
    if (!clean.startsWith(base + u'/') || clean.size() <= base.size() + 1 || !StaysInProject(clean, base))
        return QString();
    return clean;
}

namespace {

// The existing PC file of a resolved reference, matched without regard to case.
QString ExistingProjectFile(const QString& resolved)
{
    // The argument must come from ResolveProjectFile: the base and its slash are cut off by length
    // alone. The project test is repeated because the match found on disk may be spelled
    // differently and so run through another folder or link.
    CScriptProjectPaths* paths = ScriptProjectPaths();
    if (!paths || resolved.isEmpty())
        return QString();
    const QString base = QDir::cleanPath(ToSlashes(paths->PcProjectFolder()));
    const QString found = FindPathIgnoringCase(base, resolved.mid(base.size() + 1));
    // A reference names a file; a folder of that name is none.
    return QFileInfo(found).isFile() && StaysInProject(found, base) ? found : QString();
}

} // namespace

// --- CScriptStdItem --------------------------------------------------------

CScriptStdItem::CScriptStdItem(CScriptBaseItem* anchor, int position, CScriptBaseItem* templateNode)
    : CScriptBaseItem(anchor, position)
{
    // The base constructor has already linked the node at the anchor, which lets SetTemplate order
    // it among its siblings.
    SetTemplate(templateNode);
    SetModified();
}

CScriptStdItem::~CScriptStdItem() = default;

// The template is not owned here. A null is reported under the caller's name and still returned,
// so each caller must choose its own fallback.
CScriptTmplItem* CScriptStdItem::TemplateOrReport(const char* method)
{
    if (!m_template)
        ReportInternalError("%s: Template=NULL", method);
    return m_template;
}

bool CScriptStdItem::MayInclude(int position)
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::MayInclude");
    if (!t)
        return false;
    // A node whose template has a select operation is a placeholder, and takes only the position
    // equal to that operation.
    if (t->selectOperation == SELECT_NONE)
        return true;
    return position == t->selectOperation;
}

QByteArray CScriptStdItem::GetName()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetName");
    return t ? t->GetName() : QByteArray();
}

// The name belongs to the template and is never changed here. Setting the same name passes
// silently; a different one is only reported.
void CScriptStdItem::SetName(const QByteArray& name)
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::SetName");
    if (t && name != t->GetName())
        ReportInternalError("%s[2]: %s", "CScriptStdItem::SetName", qUtf8Printable(Texts.Text(51)));
}

QByteArray CScriptStdItem::GetCaption()
{
    return CaptionUpTo(std::numeric_limits<qsizetype>::max());
}

QByteArray CScriptStdItem::GetCaptionStart(qsizetype most)
{
    // One byte more than asked for is built, so a result longer than most tells the caller that
    // the caption was cut.
    return CaptionUpTo(most + 1);
}

// Expands the template's caption pattern: plain bytes are copied and each %field% is replaced by a
// value. Building stops as soon as limit bytes are reached, so long values cost little when only
// the start is needed.
QByteArray CScriptStdItem::CaptionUpTo(qsizetype limit)
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetCaption");
    if (!t)
        return QByteArray();
    const QByteArray& tmpl = t->captionTemplate;
    QByteArray out;
    // Values are shared, not copied, until a part of them is appended.
    const auto add = [&out, limit](const QByteArray& part) { out += part.left(limit - out.size()); };
    qsizetype i = 0;
    while (i < tmpl.size() && out.size() < limit) {
        const char c = tmpl[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype close = tmpl.indexOf('%', i + 1);
        // A percent sign without a partner is plain text: the rest is added as it stands, sign
        // included.
        if (close < 0) {
            add(tmpl.mid(i));
            break;
        }
        QByteArray field = tmpl.mid(i + 1, close - i - 1);
        i = close + 1;
        // "%%" stands for one percent sign.
        if (field.isEmpty()) {
            out += '%';
            continue;
        }
        const QByteArray lower = field.toLower();
        if (lower == "__name") {
            add(GetName());
        } else if (lower == "__text") {
            add(OwnText());
        } else if (lower == "__tag") {
            add(QByteArray::number(GetSameNameIndex()));
        } else if (field.startsWith('@')) {
            add(ReadSetting(field.mid(1)));
        } else {
            // An attribute field reads name, then optionally ":default", a backspace with a value
            // map, and a vertical tab with a field number and separator. The suffixes are cut from
            // the back, so colons in the map or the separator are not taken for the start of a
            // default.
            QByteArray indexPart, map, def;
            bool hasIndex = false;
            const qsizetype vt = field.indexOf('\v');
            if (vt >= 0) {
                hasIndex = true;
                indexPart = field.mid(vt + 1);
                field.truncate(vt);
            }
            const qsizetype bs = field.indexOf('\b');
            if (bs >= 0) {
                map = field.mid(bs + 1);
                field.truncate(bs);
            }
            const qsizetype colon = field.indexOf(':');
            if (colon >= 0) {
                def = field.mid(colon + 1);
                field.truncate(colon);
            }
            QByteArray value;
            // The default steps in when GetAttribute returns false; an empty value returned with
            // true stays empty.
            if (!GetAttribute(field, value))
                value = def;
            if (!map.isEmpty()) {
                // The first matching entry wins and an unlisted value stays as it is. With default
                // "0" and map "0=off", tab, "1=on", a missing attribute shows as "off".
                for (const QByteArray& entry : map.split('\t')) {
                    const qsizetype eq = entry.indexOf('=');
                    if (eq >= 0 && entry.left(eq) == value) {
                        value = entry.mid(eq + 1);
                        break;
                    }
                }
            }
            if (hasIndex) {
                const qsizetype vt2 = indexPart.indexOf('\v');
                // The pick works on the mapped value. Number -1 with separator "/" turns "a/b/c"
                // into "c". A number that does not parse counts as 0, and without a separator only
                // 0 and -1 give anything.
                const QByteArray number = vt2 < 0 ? indexPart : indexPart.left(vt2);
                const QByteArray separator = vt2 < 0 ? QByteArray() : indexPart.mid(vt2 + 1);
                value = PickField(value, number.trimmed().toInt(), separator);
            }
            add(value);
        }
    }
    return out;
}

// Moves this node to the template node that the context finds for it. A check-only run skips both
// the rebinding and the deletion, and reports only whether the change would work.
bool CScriptStdItem::ChangeTemplate(CONVERTION_CONTEXT_ITEM* parentContext)
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::ChangeTemplate");
    if (!t || !parentContext)
        return false;
    CONVERTION_CONTEXT_ITEM context(parentContext);
    if (!context.Fill(this))
        return false;
    if (context.destination && !context.checkOnly) {
        CONVERTION_CONTEXT_ITEM* mapped = parentContext->FindNearestMapped();
        CScriptBaseItem* anchor = mapped ? mapped->node : nullptr;
        // Set before the group chain is looked up, so code that asks this node for its template
        // already gets the new one.
        m_template = AsTemplate(context.destination);
        CExtraFindIndexes* indexes = context.item ? &context.item->extraIndexes : nullptr;
        if (indexes && mapped) {
            const int distance = GetDistance(context.destination, mapped->destination, 0);
            // The lowest int gives start 0; any other distance starts one lower, so 3 gives 2.
            indexes->SetStart(distance == int(0x80000000u) ? 0 : distance - 1);
        }
        CScriptBaseItem* destParent = anchor ? CScript::FindOrCreateGroupChain(anchor, this, indexes) : nullptr;
        if (!destParent) {
            ReportInternalError("%s[2]: pParent=NULL", "CScriptStdItem::ChangeTemplate");
            return false;
        }
        // The node is moved only when its parent changes. It goes right after the topmost unmapped
        // node if that one lies under the new parent, otherwise inside the parent.
        if (destParent != GetParent()) {
            CONVERTION_CONTEXT_ITEM* top = parentContext->FindTopUnmapped();
            CScriptBaseItem* after = top ? top->node : nullptr;
            Unlink();
            if (after && after->GetParent() == destParent)
                Include(after, POS_AFTER);
            else
                Include(destParent, POS_INSIDE);
            SetModified();
        }
        // The pointer is already set; this call is for the ordering, which has to be done among
        // the new siblings.
        SetTemplate(m_template);
    }
    const bool result = CScriptBaseItem::ChangeTemplate(&context);
    // No destination means the node has no place in the new template, so it deletes itself once
    // the base call has succeeded. The caller must not touch the node after a true result unless
    // it knows a destination was found.
    if (!context.destination && !context.checkOnly && result)
        delete this;
    return result;
}

uint32_t CScriptStdItem::GetTextColor()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetTextColor");
    return t ? t->textColor : ScriptColorWindowText;
}

int CScriptStdItem::GetAddingFontSize()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetAddingFontSize");
    return t ? t->fontSize : 0;
}

bool CScriptStdItem::GetBold()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetBold");
    return t && t->bold;
}

bool CScriptStdItem::GetItalic()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetItalic");
    return t && t->italic;
}

bool CScriptStdItem::GetUnderline()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetUnderline");
    return t && t->underline;
}

int CScriptStdItem::GetIconIdx(int state)
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::GetIconIdx");
    if (!t)
        return -1;
    switch (state) {
    case 0: return t->iconIndex;
    case 1: return t->selectedIconIndex;
    case 2: return t->activeIconIndex;
    default: return -1;
    }
}

CScriptBaseItem* CScriptStdItem::GetTemplateNode()
{
    return m_template;
}

// Without a template this query and the four after it answer true, so an unbound node is shown and
// written in full. Two of them invert a "dont" flag of the template.
bool CScriptStdItem::IsShowInTree()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::IsShowInTree");
    return !t || t->showInTree;
}

bool CScriptStdItem::IsAlways2Tags()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::IsAlways2Tags");
    return !t || t->always2Tags;
}

bool CScriptStdItem::IsTagUsed()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::IsTagUsed");
    return !t || !t->dontUseTag;
}

bool CScriptStdItem::SaveNodeText()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::SaveNodeText");
    return !t || t->simpleText != 2;
}

bool CScriptStdItem::SaveWithoutChildren()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::SaveWithoutChildren");
    return !t || !t->dontSaveWithoutChildren;
}

bool CScriptStdItem::IsSimpleText()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::IsSimpleText");
    if (!t)
        return false;
    // The order decides: own text makes the node simple whatever else it holds, then saved
    // children rule it out. The template's setting matters only for a node with neither.
    if (!OwnText().isEmpty())
        return true;
    if (HasSavedChildren())
        return false;
    return t->simpleText == 1;
}

int CScriptStdItem::ConvertToText(char* buffer, int size, int flags)
{
    // A node whose tag is not used writes just its children. The size is forced to 0 for a null
    // buffer, so no length is passed on without memory behind it.
    if (m_template && m_template->dontUseTag) {
        if (!buffer)
            size = 0;
        return WriteChildrenText(this, buffer, size, flags);
    }
    return WriteText(buffer, size, flags);
}

bool CScriptStdItem::MayShowAttributes()
{
    CScriptTmplItem* t = TemplateOrReport("CScriptStdItem::MayShowAttributes");
    if (!t)
        return false;
    if (t->selectOperation == SELECT_NONE)
        return true;
    // A placeholder has no attributes to show; asking for them opens its add pop-up instead, so
    // this query has a visible effect.
    SelectAddPopup(nullptr, false);
    return false;
}

void CScriptStdItem::ApplyTemplate(int menuIndex, int flags)
{
    CreationBudget budget;
    UseTemplate(this, m_template, menuIndex, flags);
    CScriptBaseItem::ApplyTemplate(menuIndex, flags);
}

bool CScriptStdItem::MayDelete()
{
    if (!m_template)
        return true;
    // With a minimum of 1, one of two copies may go but the last may not. A node that has a
    // template but no parent counts 0 copies and is refused.
    return uint32_t(CountBound(GetParent(), m_template)) > m_template->minimalCopyCount;
}

bool CScriptStdItem::MayToUseFile(const QString& fileName)
{
    if (!m_template)
        return false;
    if (m_template->selectOperation != SELECT_NONE)
        return SelectAddPopup(&fileName, true);
    return m_template->AcceptsFile(fileName);
}

// For a placeholder the file is not used yet: it is kept in pendingFileName while the pop-up
// offers choices, hence false. MayToUseFile asks the same question without showing anything.
bool CScriptStdItem::UseFile(const QString& fileName)
{
    if (!m_template)
        return false;
    if (m_template->selectOperation != SELECT_NONE) {
        SelectAddPopup(&fileName, false);
        return false;
    }
    return m_template->PutFileReference(fileName, this);
}

int CScriptStdItem::FillFreeItemsMenu(ScriptMenu* menu)
{
    int added = 0;
    const int free = CountAttributesWithoutTemplate(this, false, nullptr, nullptr);
    // At most one entry stands for all the node's unmatched attributes, with the node's address as
    // its tag. The result counts it even when the menu is null or full.
    if (free > 0) {
        if (menu && menu->Takes())
            menu->entries.push_back({toCp1251(Texts.Format(706, free)) + ' ' + GetFullCaption(this, true, 1),
                                     intptr_t(this), true});
        ++added;
    }
    return added + CScriptBaseItem::FillFreeItemsMenu(menu);
}

// Binds the node and puts it in template order among its siblings. Say the template order is A, B,
// C, all hidden, and A is added after B and C: the backward pass finds A ahead of C, then ahead of
// B, and moves it before B. The forward pass mirrors this, and runs only if the first made no
// move. Without a parent just the pointer is set.
void CScriptStdItem::SetTemplate(CScriptBaseItem* templateNode)
{
    m_template = AsTemplate(templateNode);
    if (!m_template || !GetParent())
        return;
    for (int pass = 0; pass < 2; ++pass) {
        const bool backward = pass == 0;
        CScriptBaseItem* target = nullptr;
        CScriptBaseItem* targetTemplate = nullptr;
        CScriptBaseItem* lastTemplate = nullptr;
        for (CScriptBaseItem* s = backward ? GetPrev() : GetNext(); s; s = backward ? s->GetPrev() : s->GetNext()) {
            CScriptBaseItem* st = s->GetTemplateNode();
            // An unbound sibling or another copy of the same template ends the search, so the node
            // never jumps over either.
            if (!st || st == m_template)
                break;
            CScriptTmplItem* stItem = AsTemplate(st);
            // Two nodes that both show in the tree keep the order they have; reordering needs at
            // least one hidden node in the pair.
            if (stItem && stItem->showInTree && m_template->showInTree)
                break;
            // Neighbours with the same template give the same answer, so the template list is
            // walked once per run. The branch below then stretches the target to the far end of
            // the run, which keeps copies together.
            if (st != lastTemplate) {
                lastTemplate = st;
                for (CScriptBaseItem* x = backward ? st->GetPrev() : st->GetNext(); x;
                     x = backward ? x->GetPrev() : x->GetNext()) {
                    if (x == m_template) {
                        target = s;
                        targetTemplate = st;
                        break;
                    }
                }
            } else if (target && st == targetTemplate) {
                target = s;
            }
        }
        if (target) {
            MoveTo(target, backward ? POS_BEFORE : POS_AFTER);
            return;
        }
    }
}

bool CScriptStdItem::SelectAddPopup(const QString* fileName, bool testOnly, ScriptMenu* menu)
{
    if (!m_template || m_template->selectOperation == SELECT_NONE)
        return false;
    CScript* document = GetDocument();
    if (!document)
        return false;
    ScriptMenu own;
    ScriptMenu* m = menu ? menu : &own;
    const int position = m_template->selectOperation;
    // The caller's menu is filled when given, and filtering below changes that same menu.
    document->FillAddMenu(m, this, position, nullptr, m_template->dontShowInactiveItems ? 1 : 0);
    if (fileName) {
        std::vector<ScriptMenuEntry> kept;
        for (const ScriptMenuEntry& e : m->entries) {
            // An entry's tag is an index into the template infos for this position, so both
            // lookups must use the same position.
            TMPL_INFO* info = document->GetTmplInfo(position, int(e.tag));
            CScriptTmplItem* t = info ? AsTemplate(info->templateNode) : nullptr;
            if (t && t->AcceptsFile(*fileName))
                kept.push_back(e);
        }
        m->entries = kept;
    }
    if (m->enabled && !m->entries.empty()) {
        if (!testOnly) {
            // Set before the pop-up is shown, and emptied when no file is given, so a name from an
            // earlier call cannot linger. A test run leaves it alone.
            pendingFileName = fileName ? *fileName : QString();
            if (CScriptEditorUi* ui = ScriptEditorUi())
                ui->ShowSelectPopup(this, *m, true);
        }
        return true;
    }
    // With nothing to offer, the template's menu caption is shown as a single entry that cannot be
    // acted on, and the result stays false.
    if (!testOnly && !m_template->menuCaption.isEmpty()) {
        m->entries.clear();
        m->entries.push_back({m_template->menuCaption, 0, true});
        if (CScriptEditorUi* ui = ScriptEditorUi())
            ui->ShowSelectPopup(this, *m, false);
    }
    return false;
}

int CScriptStdItem::CheckReferences(QByteArray& report)
{
    int errors = 0;
    if (m_template) {
        // The template itself covers the node's own text; its direct children cover the
        // attributes.
        errors += CheckNodeReferences(this, report, m_template);
        for (CScriptBaseItem* c = m_template->GetFirstChild(); c; c = c->GetNext())
            errors += CheckNodeReferences(this, report, c);
    }
    return errors + CScriptBaseItem::CheckReferences(report);
}

namespace {

// The value a reference of this template node names in the node; false when
// there is nothing to check.
bool ReferencedValue(CScriptBaseItem* node, CScriptBaseItem* templateNode, QByteArray& value)
{
    // Callers cast the template node without a check of their own once this has returned true, so
    // this test must stay.
    if (!IsExactlyTemplate(templateNode))
        return false;
    auto* t = static_cast<CScriptTmplItem*>(templateNode);
    if (t->referenceKind == REF_NONE)
        return false;
    // The node's own template refers to its text, an attribute template to the attribute of that
    // name. A missing attribute or an empty value counts as no reference, not as an error.
    if (t == node->GetTemplateNode()) {
        value = node->OwnText();
    } else if (t->isAttribute) {
        const int i = node->FindAttribute(t->GetName());
        if (i < 0)
            return false;
        value = node->Attribute(i).value;
    } else {
        return false;
    }
    return !value.isEmpty();
}

} // namespace

int CScriptStdItem::CheckNodeReferences(CScriptBaseItem* node, QByteArray& report, CScriptBaseItem* templateNode)
{
    QByteArray value;
    if (!node || !ReferencedValue(node, templateNode, value))
        return 0;
    auto* t = static_cast<CScriptTmplItem*>(templateNode);
    short error = 0;
    if (t->referenceKind == REF_FILE) {
        // Without project paths no file can be looked up, so nothing is reported.
        if (!ScriptProjectPaths())
            return 0;
        const QString resolved = ResolveProjectFile(value);
        // The two numbers pick the report text: 654 when the value does not resolve inside the
        // project, 655 when it does but no such file exists.
        if (resolved.isEmpty())
            error = 654;
        else if (ExistingProjectFile(resolved).isEmpty())
            error = 655;
    } else if (t->referenceKind == REF_EVENTLIST) {
        // Climbs to the nearest ancestor named "eventlist". The value must then equal the "name/"
        // attribute of some child of that list's parent; outside such a list there is nothing to
        // check.
        CScriptBaseItem* eventlist = node->GetParent();
        while (eventlist && eventlist->GetName() != "eventlist")
            eventlist = eventlist->GetParent();
        if (!eventlist || !eventlist->GetParent())
            return 0;
        bool found = false;
        for (CScriptBaseItem* c = eventlist->GetParent()->GetFirstChild(); c && !found; c = c->GetNext()) {
            QByteArray name;
            found = c->GetAttribute("name/", name) && name == value;
        }
        if (!found)
            error = 656;
    }
    if (!error)
        return 0;
    // Entries are parted by a blank line, and each call adds at most one, so summing the results
    // counts the errors.
    if (!report.isEmpty())
        report += "\r\n\r\n";
    report += TextBytes(658) + ' ' + GetFullCaption(node, true, 1) + "\r\n\t" + TextBytes(659) + ' '
        + GetFullCaption(node, true, 2) + "\r\n\t" + TextBytes(660) + ' ' + value + "\r\n\t" + TextBytes(661) + ' '
        + TextBytes(error);
    return 1;
}

int CScriptStdItem::FillWaveFilesList(QStringList& list)
{
    if (!m_template)
        return 0;
    // The files of a "reaction" node are set apart from earlier ones by an empty string. It is not
    // added to an empty list, so the list never starts with one from here.
    const bool reaction = GetName() == "reaction";
    bool gap = false;
    if (reaction && !list.isEmpty()) {
        list.append(QString());
        gap = true;
    }
    int added = 0;
    added += CollectWaveFiles(this, list, m_template);
    for (CScriptBaseItem* c = m_template->GetFirstChild(); c; c = c->GetNext())
        added += CollectWaveFiles(this, list, c);
    added += CScriptBaseItem::FillWaveFilesList(list);
    // If nothing was added the separator is still the last element and can be taken back.
    // Otherwise it counts: three files after a separator give 4.
    if (gap && added == 0) {
        list.removeLast();
        return 0;
    }
    return added + (gap ? 1 : 0);
}

int CScriptStdItem::CollectWaveFiles(CScriptBaseItem* node, QStringList& list, CScriptBaseItem* templateNode)
{
    QByteArray value;
    if (!node || !ReferencedValue(node, templateNode, value))
        return 0;
    if (static_cast<CScriptTmplItem*>(templateNode)->referenceKind != REF_FILE)
        return 0;
    if (ExtOfFileName(fromCp1251(value)).toLower() != u"wav")
        return 0;
    const QString existing = ExistingProjectFile(ResolveProjectFile(value));
    // An unresolved reference comes back empty from the first call and stays empty through the
    // second, so it takes the fallback below too.
    if (!existing.isEmpty()) {
        list.append(existing);
        return 1;
    }
    const QString bad = ScriptHost().ProgramFolder() + QStringLiteral("sndBadFile.wav");
    if (QFileInfo::exists(bad)) {
        list.append(bad);
        return 1;
    }
    return 0;
}

// --- CScriptFreeItem -------------------------------------------------------

CScriptFreeItem::CScriptFreeItem(CScriptBaseItem* anchor, int position)
    : CScriptBaseItem(anchor, position)
{
}

CScriptFreeItem::~CScriptFreeItem() = default;

void CScriptFreeItem::SetName(const QByteArray& name)
{
    if (name != m_name) {
        m_name = name;
        SetModified();
    }
}

namespace {

// Gives a template only when the root is itself a template item, that is, when the free node sits
// in a template tree. It then takes the root's look; elsewhere the getters fall back to red and
// bold.
CScriptTmplItem* FreeLook(CScriptBaseItem* node)
{
    return AsTemplate(node->GetRootItem());
}

} // namespace

uint32_t CScriptFreeItem::GetTextColor()
{
    CScriptTmplItem* t = FreeLook(this);
    return t ? t->textColor : ScriptColorRed;
}

int CScriptFreeItem::GetAddingFontSize()
{
    CScriptTmplItem* t = FreeLook(this);
    return t ? t->fontSize : 0;
}

bool CScriptFreeItem::GetBold()
{
    CScriptTmplItem* t = FreeLook(this);
    return t ? t->bold : true;
}

bool CScriptFreeItem::GetItalic()
{
    CScriptTmplItem* t = FreeLook(this);
    return t && t->italic;
}

bool CScriptFreeItem::GetUnderline()
{
    CScriptTmplItem* t = FreeLook(this);
    return t && t->underline;
}

int CScriptFreeItem::GetIconIdx(int state)
{
    CScriptBaseItem* root = GetRootItem();
    // Icons come from the template the root is bound to, not from the root itself as the colours
    // and fonts do.
    CScriptTmplItem* t = root ? AsTemplate(root->GetTemplateNode()) : nullptr;
    if (!t)
        return CScriptBaseItem::GetIconIdx(state);
    switch (state) {
    case 0: return t->iconIndex;
    case 1: return t->selectedIconIndex;
    case 2: return t->activeIconIndex;
    default: return -1;
    }
}

CScriptTmplItem* CScriptFreeItem::FindLinkTemplate(CScriptBaseItem* parentTemplate)
{
    if (!parentTemplate) {
        CScriptBaseItem* parent = GetParent();
        if (!parent)
            return nullptr;
        // A parent that is itself a template item serves directly; otherwise its template is used.
        // A parent without one leaves nothing to search, so binding has to go from the top down.
        parentTemplate = IsExactlyTemplate(parent) ? parent : parent->GetTemplateNode();
    }
    if (!parentTemplate)
        return nullptr;
    return AsTemplate(CScript::FindTemplateNode(parentTemplate, GetName(), this, true));
}

bool CScriptFreeItem::CanLinkToTemplate(CScriptBaseItem* parentTemplate, bool children)
{
    CScriptTmplItem* t = FindLinkTemplate(parentTemplate);
    // The limit counts copies already bound: with a maximum of 1 and one bound sibling, the answer
    // is no.
    if (!t || uint32_t(CountBound(GetParent(), t)) >= t->maximalCopyCount)
        return false;
    if (children) {
        for (CScriptBaseItem* c = GetFirstChild(); c; c = c->GetNext()) {
            auto* free = dynamic_cast<CScriptFreeItem*>(c);
            // The children are tested against t because this node is not bound yet and could not
            // supply a template for them.
            if (free && !IsExactlyTemplate(c) && !free->CanLinkToTemplate(t, true))
                return false;
        }
    }
    return true;
}

// Mode 0 moves the children over unbound, any other mode binds them as well, and 2 marks the
// nested calls. On success this object is gone and the new node is returned; on failure it returns
// itself unchanged.
CScriptBaseItem* CScriptFreeItem::LinkToTemplate(int mode)
{
    CScriptTmplItem* t = FindLinkTemplate(nullptr);
    CScriptBaseItem* parent = GetParent();
    if (!t || !parent || uint32_t(CountBound(parent, t)) >= t->maximalCopyCount)
        return this;
    // Fetched now because the node is deleted before the document is needed.
    CScript* document = GetDocument();
    auto* bound = new CScriptStdItem(this, POS_AFTER, t);
    bound->TakeOver(this);
    // A template that does not sit directly under the parent's template belongs in a group, which
    // is found or created before the node is moved into it.
    if (t->GetParent() != parent->GetTemplateNode()) {
        CScriptBaseItem* groupParent = CScript::FindOrCreateGroupChain(parent, bound, nullptr);
        if (groupParent && groupParent != bound->GetParent()) {
            bound->Unlink();
            bound->Include(groupParent, POS_INSIDE);
        }
    }
    while (CScriptBaseItem* c = GetFirstChild()) {
        // The child must be under the bound node before it is linked, since it looks for its
        // template through its parent. Linking may delete the child, so it is not used afterwards.
        c->Unlink();
        c->Include(bound, POS_INSIDE);
        c->SetModified();
        if (mode != 0 && dynamic_cast<CScriptFreeItem*>(c) && !IsExactlyTemplate(c))
            c->LinkToTemplate(2);
    }
    delete this;
    // The outermost call does this once for the whole branch, after all the nested links are made.
    if (mode != 2) {
        if (document)
            document->InvalidateTemplateTries();
        bound->ApplyTemplate(-1, 1);
    }
    return bound;
}

bool CScriptFreeItem::CopyFrom(CScriptBaseItem* source, bool attributesOnly, bool keepChildren)
{
    if (!CopyFromBase(source, attributesOnly, keepChildren))
        return false;
    // An attributes-only copy keeps this node's own name.
    if (!attributesOnly)
        m_name = source->GetName();
    return true;
}

int CScriptFreeItem::CountNodesWithoutTemplate(StatisticInfo* statistics, int* attributes)
{
    if (statistics)
        statistics->Add(m_name, 1);
    return CScriptBaseItem::CountNodesWithoutTemplate(statistics, attributes) + 1;
}

int CScriptFreeItem::FillFreeItemsMenu(ScriptMenu* menu)
{
    // The node counts itself even if the menu is null or full, so the total does not depend on how
    // many entries were made.
    if (menu && menu->Takes())
        menu->entries.push_back({TextBytes(705) + ' ' + GetFullCaption(this, true, 1), intptr_t(this), true});
    return CScriptBaseItem::FillFreeItemsMenu(menu) + 1;
}

} // namespace kestrin
