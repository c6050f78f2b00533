/*
 * Counts by tag, parses per-level find indexes and works out where a script node lands under
 * another template root. For the last, CConversionMap::Add collects entries from a template tree,
 * and contexts linked through parent follow the script downwards. Each Fill asks the map for an
 * entry, then takes the destination from that entry or searches for it below the parent context's
 * destination. So the map has to be built before any Fill, and a parent context filled before its
 * children.
 */
#include "scripts/ScriptConversion.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "scripts/Script.h"
#include "scripts/ScriptTmplItem.h"

#include <typeinfo>

namespace kestrin {

// --- StatisticInfo ---------------------------------------------------------

StatisticInfo::StatisticInfo(const QByteArray& tags, const QByteArray& separator)
{
    if (!SetTags(tags, separator))
        ReportInternalError("%s: %s", "StatisticInfo::StatisticInfo", qUtf8Printable(Texts.Text(50)));
}

bool StatisticInfo::SetTags(const QByteArray& tags, const QByteArray& separator)
{
    QList<QByteArray> fields;
    // An empty separator is taken out first: indexOf would find it at from itself, from would not
    // advance and the loop would never end. Otherwise empty fields are kept, so "a;b;" split at
    // ";" gives "a", "b" and an empty third tag.
    if (separator.isEmpty()) {
        fields.append(tags);
    } else {
        qsizetype from = 0;
        while (true) {
            const qsizetype at = tags.indexOf(separator, from);
            if (at < 0) {
                fields.append(tags.mid(from));
                break;
            }
            fields.append(tags.mid(from, at - from));
            from = at + separator.size();
        }
    }
    SetCount(int(fields.size()));
    for (int i = 0; i < count; ++i)
        data[i].tag = fields[i];
    Reset();
    return true;
}

void StatisticInfo::Reset()
{
    for (int i = 0; i < count; ++i)
        data[i].count = 0;
    otherCount = 0;
}

bool StatisticInfo::Add(const QByteArray& tag, int n)
{
    // Searched from the end, so of two equal tags the last takes all the counts and the first
    // stays at 0.
    for (int i = count - 1; i >= 0; --i) {
        if (data[i].tag == tag) {
            data[i].count += n;
            return true;
        }
    }
    otherCount += n;
    return false;
}

// Sums the listed tags only; what Add put into otherCount is left out.
int StatisticInfo::Total() const
{
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += data[i].count;
    return total;
}

// --- CExtraFindIndexes -----------------------------------------------------

bool CExtraFindIndexes::Parse(const QByteArray& text)
{
    // Pieces are gathered first because the size depends on the highest level, and because a bad
    // piece must return before the old indexes are touched. "2=5, 0=-1" gives highest 2, so three
    // entries: -1, 0, 5.
    std::vector<std::pair<int, int>> pieces;
    int highest = -1;
    if (!text.trimmed().isEmpty()) {
        for (const QByteArray& raw : text.split(',')) {
            const QByteArray piece = raw.trimmed();
            const qsizetype eq = piece.indexOf('=');
            const QByteArray levelText = eq < 0 ? piece : piece.left(eq).trimmed();
            const QByteArray indexText = eq < 0 ? QByteArray() : piece.mid(eq + 1).trimmed();
            const int level = ScriptTextToInt(levelText, -1);
            // An unreadable index becomes 2147483647 and an unreadable level -1, both outside the
            // ranges tested next, so one bad piece rejects the whole text.
            const int index = ScriptTextToInt(indexText, 2147483647);
            if (level < 0 || level > 100 || index < -100 || index > 100)
                return false;
            pieces.emplace_back(level, index);
            highest = std::max(highest, level);
        }
    }
    SetCount(highest + 1);
    for (int i = 0; i < count; ++i)
        data[i] = 0;
    // A level given twice keeps its last index.
    for (const auto& [level, index] : pieces)
        data[level] = index;
    currentLevel = -1;
    return true;
}

void CExtraFindIndexes::SetStart(int level)
{
    // Zero and negative levels are ignored, so a start once raised is not lowered to 0 by this
    // call.
    if (level > 0)
        startLevel = level;
}

int CExtraFindIndexes::First(CExtraFindIndexes* indexes)
{
    if (!indexes)
        return 0;
    indexes->currentLevel = indexes->startLevel;
    return indexes->Get(indexes->currentLevel);
}

int CExtraFindIndexes::Next(CExtraFindIndexes* indexes)
{
    if (!indexes)
        return 0;
    // Still -1 when First has not run since the last Parse: there is no level to step on from.
    if (indexes->currentLevel < 0) {
        ReportInternalError("%s: CurrIdx=%d", "CExtraFindIndexes::Next", indexes->currentLevel);
        return 0;
    }
    ++indexes->currentLevel;
    return indexes->Get(indexes->currentLevel);
}

int CExtraFindIndexes::Get(int level) const
{
    if (level < 0) {
        ReportInternalError("%s: Idx=%d", "CExtraFindIndexes::Get", level);
        return 0;
    }
    // Levels beyond the parsed ones read as 0, so a walk may go deeper than the text described.
    return level < count ? data[level] : 0;
}

// --- CConversionMap --------------------------------------------------------

CConversionMap::CConversionMap(CScriptBaseItem* root)
    : CDynamicBuffer<CONVERTION_MAP_ITEM>(nullptr, 4), destinationRoot(root)
{
}

// Walks the template tree depth first, appending a node's entry before those of its children, and
// returns how many were added. This order matters, since Find takes the first entry that fits. A
// node without an entry of its own still has its children visited.
int CConversionMap::Add(CScriptBaseItem* templateNode)
{
    auto* t = dynamic_cast<CScriptTmplItem*>(templateNode);
    if (!t)
        return 0;
    int added = 0;
    CONVERTION_MAP_ITEM item;
    if (t->ReadConversionItem(item, destinationRoot)) {
        if (!item.source) {
            ReportInternalError("%s[1]: Src=NULL", "CConversionMap::Add");
            return 0;
        }
        if (item.destination && !dynamic_cast<CScriptTmplItem*>(item.destination)) {
            ReportInternalError("%s[2]: type(Dst)!=TmplItem", "CConversionMap::Add");
            return 0;
        }
        // A source that is itself a template node is compared with the templates of script nodes,
        // any other source with the script nodes themselves.
        item.matchTemplate = dynamic_cast<CScriptTmplItem*>(item.source) ? 1 : 0;
        Append(item);
        added = 1;
    }
    for (CScriptBaseItem* c = t->GetFirstChild(); c; c = c->GetNext())
        if (dynamic_cast<CScriptTmplItem*>(c))
            added += Add(c);
    return added;
}

bool CConversionMap::Find(CONVERTION_CONTEXT_ITEM* context, CScriptBaseItem* scriptNode)
{
    if (!context || !scriptNode)
        return false;
    for (int i = 0; i < count; ++i) {
        CONVERTION_MAP_ITEM& item = data[i];
        CScriptBaseItem* compared = item.matchTemplate ? scriptNode->GetTemplateNode() : scriptNode;
        // The cast turns a recursionCount of -1 into 4294967295, which in effect lets the climb
        // run to the root; 0 allows only the starting node. With the source two parents up, a
        // count of 1 misses it and 2 finds it at level 2.
        for (uint32_t level = 0; compared && level <= uint32_t(item.recursionCount); ++level) {
            if (compared == item.source) {
                // The pointer goes into the map's own storage, so entries must not be added while
                // contexts still use theirs. An earlier entry wins even if a later one would match
                // at a lower level.
                context->item = &item;
                context->level = int(level);
                return true;
            }
            compared = compared->GetParent();
        }
    }
    return false;
}

// --- CONVERTION_CONTEXT_ITEM -----------------------------------------------

CONVERTION_CONTEXT_ITEM::CONVERTION_CONTEXT_ITEM(CConversionMap* m, bool check)
    : map(m), checkOnly(check ? 1 : 0)
{
    // The top context stands for the whole document. Its item stays null and its level -1, so a
    // node directly below it is expected to match at level 0.
    CScript& document = ScriptDocument();
    sourceTemplate = document.GetTemplateNode();
    destination = m ? m->destinationRoot : nullptr;
    node = &document;
}

CONVERTION_CONTEXT_ITEM::CONVERTION_CONTEXT_ITEM(CONVERTION_CONTEXT_ITEM* p)
    : parent(p), map(p ? p->map : nullptr), checkOnly(p ? p->checkOnly : 0)
{
}

bool CONVERTION_CONTEXT_ITEM::Fill(CScriptBaseItem* scriptNode)
{
    if (!scriptNode || !map)
        return false;
    // Find has already set item and level when a later test fails, so after false the context must
    // not be used as filled.
    if (!map->Find(this, scriptNode) || !item || !item->source)
        return false;
    sourceTemplate = scriptNode->GetTemplateNode();
    if (!dynamic_cast<CScriptTmplItem*>(sourceTemplate))
        return false;
    node = scriptNode;
    if (level > 0) {
        // A node below an entry's source relies on its parent context having matched the same
        // entry one level higher. A mismatch is reported, but the work goes on.
        if (!parent || parent->item != item || parent->level != level - 1)
            ReportInternalError("%s: %s", "CONVERTION_CONTEXT_ITEM::Fill", qUtf8Printable(Texts.Text(51)));
        if (parent && parent->destination) {
            if (!dynamic_cast<CScriptTmplItem*>(parent->destination))
                return false;
            destination = CScript::FindTemplateNode(parent->destination, sourceTemplate->GetName(), scriptNode, false);
            if (!destination)
                return false;
        } else {
            // Nothing to search under: the node counts as filled but unmapped, and Fill still
            // returns true.
            destination = nullptr;
        }
    } else {
        destination = item->destination;
        if (destination) {
            auto* d = dynamic_cast<CScriptTmplItem*>(destination);
            if (!d || !CScriptTmplItem::Matches(d, scriptNode, nullptr))
                return false;
        }
    }
    return true;
}

CONVERTION_CONTEXT_ITEM* CONVERTION_CONTEXT_ITEM::FindNearestMapped()
{
    for (CONVERTION_CONTEXT_ITEM* c = this; c; c = c->parent)
        if (c->destination)
            return c;
    return nullptr;
}

// Climbs to the highest context of the unbroken unmapped run that ends at this one. With A mapped
// and B and C below it unmapped, C gives B. A mapped context, or one without a parent, gives null.
CONVERTION_CONTEXT_ITEM* CONVERTION_CONTEXT_ITEM::FindTopUnmapped()
{
    if (destination || !parent)
        return nullptr;
    CONVERTION_CONTEXT_ITEM* top = this;
    while (top->parent && !top->parent->destination)
        top = top->parent;
    return top;
}

} // namespace kestrin
