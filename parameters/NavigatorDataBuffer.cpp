/*
 * Keeps the navigator's value blocks and its list of parameter names in memory, and turns the
 * names into display texts and a nested menu. Blocks sit in one array with a hash from place and
 * ID to position, so whatever moves a block must also renew the hash. Names answers are first
 * parsed into a temporary list, then merged into the names list in ID order. Texts and menu items
 * are built by following each entry's group number to the entry with that ID. Pointers handed out
 * point into the arrays and should not be kept across a change of the list.
 */
#include "parameters/NavigatorDataBuffer.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "parameters/ParamRecords.h"
#include "platform/TextCodec.h"

#include <QMenu>
#include <QSet>
#include <algorithm>
#include <vector>

using namespace kestrin;

int PARAM_NAME_ITEM::Compare(const void* key, const PARAM_NAME_ITEM* item)
{
    // The key is a whole PARAM_NAME_ITEM, not a bare number, which is why the lookups below fill a
    // temporary one. Both IDs are 16-bit, so the int difference cannot overflow.
    const int a = static_cast<const PARAM_NAME_ITEM*>(key)->ID;
    return a - int(item->ID);
}

CNavigatorDataBuffer::CNavigatorDataBuffer()
    : m_blocks(nullptr, 64), m_names(&PARAM_NAME_ITEM::Compare, 64), m_pending(nullptr, 16)
{
    // The timers only get their period and handler here; neither runs until something starts it.
    TimeoutTimer.setInterval(100);
    QObject::connect(&TimeoutTimer, &QTimer::timeout, [this] { OnTimer(); });
    NamesTimer.setInterval(10000);
    QObject::connect(&NamesTimer, &QTimer::timeout, [this] { OnNamesTimer(); });
}

CNavigatorDataBuffer::~CNavigatorDataBuffer()
{
    // Stopped before the blocks go, so that no tick works on a buffer being emptied.
    TimeoutTimer.stop();
    NamesTimer.stop();
    Clear();
}

bool CNavigatorDataBuffer::DebugMode()
{
    const TData* data = TData::Instance();
    return data && data->DebugMode;
}

// ---- blocks ----

void CNavigatorDataBuffer::Clear()
{
    // Each block's bytes are let go explicitly before the list is emptied. The names list and the
    // current mode stay as they are.
    for (NAVIGATOR_DATA& block : m_blocks)
        block.data = QByteArray();
    m_blocks.Clear();
    m_blockIndex.clear();
    // A navigator starting anew answers nothing asked of the one before.
    m_owed.clear();
    // A read in progress goes on, but the flag records that blocks it had already brought are
    // lost.
    if (m_mode == DBM_READ)
        m_clearedDuringRead = true;
    m_loaded = 0;
    m_versionNewParams = 0;
}

bool CNavigatorDataBuffer::HasChanges() const
{
    for (const NAVIGATOR_DATA& block : m_blocks)
        if (block.changed)
            return true;
    return false;
}

NAVIGATOR_DATA* CNavigatorDataBuffer::FindData(uint8_t place, uint32_t id)
{
    const auto it = m_blockIndex.constFind(BlockKey(place, id));
    // The position is checked against the count as well, so an index entry beyond the list gives
    // null and not a stale block.
    if (it == m_blockIndex.cend() || it.value() >= m_blocks.count)
        return nullptr;
    return &m_blocks.data[it.value()];
}

NAVIGATOR_DATA* CNavigatorDataBuffer::StoreBlock(const NAVIGATOR_DATA& block)
{
    // A replaced block keeps its position, so the index needs no change. The whole record is
    // overwritten, including the changed mark and the received bytes.
    if (NAVIGATOR_DATA* old = FindData(block.place, block.ID)) {
        *old = block;
        return old;
    }
    if (!m_blocks.Append(block))
        return nullptr;
    m_blockIndex.insert(BlockKey(block.place, block.ID), m_blocks.count - 1);
    return &m_blocks.data[m_blocks.count - 1];
}

void CNavigatorDataBuffer::DropWantedBlocks()
{
    // The older copies of what a read asks for go: a value that loads while
    // the read runs is then one the read brought, and one that never comes
    // is named missing instead of showing the previous read's.
    QSet<uint32_t> items, records;
    if (m_requestFlags & RQ_SYSINFO)
        for (unsigned int id : *m_sysInfoIds)
            items.insert(id);
    // Only the low 16 bits of an entry are the record's ID: 0x00031234 stands for record 0x1234.
    if (m_requestFlags & (RQ_RECORDS_LOW | RQ_RECORDS_HIGH))
        for (unsigned int entry : *m_recordIds)
            records.insert(uint16_t(entry));
    auto wanted = [&](const NAVIGATOR_DATA& b) {
        switch (b.place) {
        case 0:
            return (m_requestFlags & RQ_BLOCKS) && int(b.ID) < m_blocksWanted->bitCount && m_blocksWanted->GetBit(int(b.ID));
        case 1:
            return items.contains(b.ID);
        case 2:
            return records.contains(b.ID);
        default:
            return false;
        }
    };
    // Compacts in place, keeping the order. With blocks A, B, C and only B wanted, C moves from
    // position 2 to 1 and kept ends at 2.
    int kept = 0;
    for (int i = 0; i < m_blocks.count; ++i) {
        if (wanted(m_blocks.data[i]))
            continue;
        if (kept != i)
            m_blocks.data[kept] = std::move(m_blocks.data[i]);
        ++kept;
    }
    // Nothing was dropped, so no block moved and the index still holds.
    if (kept == m_blocks.count)
        return;
    // The slots past the kept blocks are reset by hand, so their byte arrays are released whatever
    // becomes of the slots.
    for (int i = kept; i < m_blocks.count; ++i)
        m_blocks.data[i] = NAVIGATOR_DATA();
    m_blocks.SetCount(kept);
    // Blocks behind a dropped one have new positions, so the index is rebuilt from the start.
    m_blockIndex.clear();
    for (int i = 0; i < kept; ++i)
        m_blockIndex.insert(BlockKey(m_blocks.data[i].place, m_blocks.data[i].ID), i);
}

// ---- names ----

PARAM_NAME_ITEM* CNavigatorDataBuffer::CurrentName()
{
    if (m_namesCursor >= 0 && m_namesCursor < m_names.count)
        return &m_names.data[m_namesCursor];
    // Running off the end parks the cursor at -1; NextName then keeps returning null until
    // FirstName starts over.
    m_namesCursor = -1;
    return nullptr;
}

PARAM_NAME_ITEM* CNavigatorDataBuffer::FirstName()
{
    m_namesCursor = 0;
    return CurrentName();
}

PARAM_NAME_ITEM* CNavigatorDataBuffer::NextName()
{
    if (m_namesCursor < 0)
        return nullptr;
    ++m_namesCursor;
    return CurrentName();
}

PARAM_NAME_ITEM* CNavigatorDataBuffer::FindName(uint32_t id)
{
    // Narrowing a larger ID would find a different entry: 0x10005 would become 5.
    if (id > 0xFFFF)
        return nullptr;
    PARAM_NAME_ITEM key;
    key.ID = uint16_t(id);
    const int i = m_names.Find(&key);
    return i < 0 ? nullptr : &m_names.data[i];
}

PARAM_NAME_ITEM* CNavigatorDataBuffer::FindOrAddName(uint16_t id, uint16_t group)
{
    PARAM_NAME_ITEM item;
    item.ID = id;
    item.group = group;
    const int i = m_names.FindOrAdd(&item, item);
    return i < 0 ? nullptr : &m_names.data[i];
}

// Sorted once and merged into the list in one pass: an answer in descending
// IDs would otherwise shift the list at each entry. An ID the answer gives
// twice takes its last; a new entry hangs under the group of its high byte.
template <class Entry, class Apply>
void CNavigatorDataBuffer::MergeIntoNames(std::vector<Entry>& answer, Apply apply)
{
    if (answer.empty())
        return;
    // The sort must be stable: entries of equal ID stay in the order of arrival, which is what
    // makes the last of a run the latest.
    std::stable_sort(answer.begin(), answer.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    // The merge below walks both lists once and relies on ascending IDs in each.
    std::stable_sort(m_names.begin(), m_names.end(),
                     [](const PARAM_NAME_ITEM& a, const PARAM_NAME_ITEM& b) { return a.ID < b.ID; });
    std::vector<PARAM_NAME_ITEM> merged;
    merged.reserve(size_t(m_names.count) + answer.size());
    int old = 0;
    // With names 1 and 5 and an answer of 3, 5, 5, the result is 1, 3, 5: the first 5 of the
    // answer is skipped and the second is applied to the existing entry.
    for (size_t i = 0; i < answer.size(); ++i) {
        const uint16_t id = answer[i].id;
        // Only the last of an ID's run counts.
        if (i + 1 < answer.size() && answer[i + 1].id == id)
            continue;
        while (old < m_names.count && m_names.data[old].ID < id)
            merged.push_back(std::move(m_names.data[old++]));
        if (old < m_names.count && m_names.data[old].ID == id) {
            merged.push_back(std::move(m_names.data[old++]));
        } else {
            PARAM_NAME_ITEM entry;
            entry.ID = id;
            // ID 0x0312 goes under group 3; an ID below 0x100 gets group 0, the top level.
            entry.group = uint16_t(id >> 8);
            merged.push_back(std::move(entry));
        }
        // An existing entry was moved over whole, so fields that apply does not set, such as the
        // name during a layout answer, survive.
        apply(merged.back(), answer[i]);
    }
    while (old < m_names.count)
        merged.push_back(std::move(m_names.data[old++]));
    // Room grows by half again at least, so that answers one after another
    // do not copy the list each time.
    const int count = int(merged.size());
    // The first SetCount is only there to raise the capacity: from 64, a list of 70 makes room for
    // 96. The second sets the true count.
    if (count > m_names.capacity)
        m_names.SetCount(std::max(count, m_names.capacity + m_names.capacity / 2));
    m_names.SetCount(count);
    std::move(merged.begin(), merged.end(), m_names.data);
    m_namesPlaced += uint64_t(count);
    // The merged list is in ID order throughout, so all of it is marked sorted.
    m_names.sortedLength = count;
}

void CNavigatorDataBuffer::StoreNames(const unsigned char* data, uint32_t length)
{
    struct Named {
        uint16_t id;
        QString name;
    };
    std::vector<Named> answer;
    uint32_t at = 0;
    // The ID is low byte first. The bytes 05 00 41 42 00 give ID 5 with the name "AB", and the
    // next entry starts at offset 5.
    while (at + 2 <= length) {
        const uint16_t id = uint16_t(data[at] | (data[at + 1] << 8));
        uint32_t end = at + 2;
        while (end < length && data[end] != 0)
            ++end;
        // A name without its zero runs to the end of the message: not taken.
        if (end >= length)
            break;
        answer.push_back({id, fromCp1251(QByteArrayView(reinterpret_cast<const char*>(data + at + 2), qsizetype(end - at - 2)))});
        at = end + 1;
    }
    MergeIntoNames(answer, [](PARAM_NAME_ITEM& entry, const Named& n) { entry.SetName(n.name); });
}

void CNavigatorDataBuffer::StoreNameLayouts(const unsigned char* data, uint32_t length, uint8_t layout)
{
    struct Layout {
        uint16_t id, group;
        uint8_t elementSize, count, kind;
    };
    std::vector<Layout> answer;
    ParamRecordCursor c(data, length, layout == PRL_LONG ? 1 : 0);
    // Stops at the first record that does not fit the message; those read before it are still
    // merged.
    while (c.remaining && c.Fits()) {
        answer.push_back({ParamRecord::Id(c), ParamRecord::Group(c), ParamRecord::ElementSize(c), ParamRecord::Count(c),
                          ParamRecord::Kind(c)});
        c.Next();
    }
    MergeIntoNames(answer, [](PARAM_NAME_ITEM& entry, const Layout& l) {
        entry.group = l.group;
        entry.elementSize = l.elementSize;
        entry.count = l.count;
        entry.kind = l.kind;
    });
}

QString CNavigatorDataBuffer::NameText(uint32_t id, int style) { return ParamDisplayName(FindName(id), style); }

// Style 0 gives the own name and type, style 2 the group path without the type, other styles both.
// In style 1, a two-byte integer "Speed" with count 4 in group "Motor" reads "Motor.Speed -
// INT[2](0-3)". A null entry gives the placeholder text.
QString CNavigatorDataBuffer::ParamDisplayName(const PARAM_NAME_ITEM* entry, int style)
{
    static const QString noParameter = QStringLiteral("<No parameter>");
    if (!entry)
        return noParameter;
    const bool debug = DebugMode();
    auto ownName = [debug](const PARAM_NAME_ITEM* e) {
        if (e->name.isEmpty())
            return QStringLiteral("#%1").arg(e->ID);
        if (debug)
            return QStringLiteral("%1 - #%2(%3)").arg(e->name).arg(e->ID).arg(e->group);
        return e->name;
    };

    // The path of groups, walked without recursion; an entry whose group is
    // already on the chain counts as top-level, so a loop ends.
    QString text;
    if (style != 0) {
        QStringList path;
        QSet<uint16_t> chain{entry->ID};
        const PARAM_NAME_ITEM* cur = entry;
        while (cur->group != 0 && !chain.contains(cur->group)) {
            const PARAM_NAME_ITEM* g = FindName(cur->group);
            if (!g) {
                // A group number without an entry still shows in the path, as the placeholder, and
                // ends the walk.
                path.prepend(noParameter);
                break;
            }
            path.prepend(ownName(g));
            chain.insert(g->ID);
            cur = g;
        }
        for (const QString& part : path)
            text += part + QLatin1Char('.');
    }
    text += ownName(entry);
    if (style != 2) {
        switch (entry->kind) {
        case 1:
            text += QStringLiteral(" - INT[%1]").arg(entry->elementSize);
            break;
        case 2:
            text += QStringLiteral(" - STR[%1]").arg(entry->elementSize);
            break;
        case 3:
            text += QStringLiteral(" - FLT[%1]").arg(entry->elementSize);
            break;
        case 0:
            if (style != 0)
                text += QStringLiteral(" - UNKNOWN");
            break;
        default:
            text += QStringLiteral(" - TYPE%1[%2]").arg(entry->kind).arg(entry->elementSize);
            break;
        }
        if (entry->count > 1)
            text += QStringLiteral("(0-%1)").arg(entry->count - 1);
    }
    return text;
}

namespace {
// Searches depth first for an item by its command number, the ID plus 1. An action without data
// reads as 0, so the offset keeps ID 0 apart from it. The ".." items carry their group's number
// too and are passed over, since the group's own item is wanted.
QAction* FindCommand(QMenu* menu, int command, int depth = 0)
{
    if (!menu || depth > 256)
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->data().toInt() == command && action->text() != QLatin1String(".."))
            return action;
        if (QAction* inner = FindCommand(action->menu(), command, depth + 1))
            return inner;
    }
    return nullptr;
}

QMenu* AttachSubmenu(QAction* item, const PARAM_NAME_ITEM& owner, QWidget* parent)
{
    auto* sub = new QMenu(parent);
    item->setMenu(sub);
    // A group that is also a parameter stays selectable through "..", because its own item now
    // opens the submenu.
    if (owner.kind)
        sub->addAction(QStringLiteral(".."))->setData(int(owner.ID) + 1);
    return sub;
}
} // namespace

int CNavigatorDataBuffer::AppendNamesToMenu(QMenu* menu)
{
    // Pointers from an earlier menu must go first: an entry with a submenu counts as already added
    // and would be skipped.
    for (PARAM_NAME_ITEM& entry : m_names)
        entry.submenu = nullptr;
    for (int i = 0; i < m_names.count; ++i)
        AddOneMenuItem(menu, &m_names.data[i], false);
    return m_names.count;
}

void CNavigatorDataBuffer::AddOneMenuItem(QMenu* menu, PARAM_NAME_ITEM* entry, bool withSubmenu)
{
    QList<uint16_t> chain;
    AddOneMenuItem(menu, entry, withSubmenu, chain);
}

// Groups nest a few levels deep; a longer chain goes in at the top.
constexpr int MAX_MENU_DEPTH = 64;

// chain: the entries whose items are being added; a parent already on it
// counts as absent, so a loop of groups ends.
void CNavigatorDataBuffer::AddOneMenuItem(QMenu* menu, PARAM_NAME_ITEM* entry, bool withSubmenu, QList<uint16_t>& chain)
{
    // A submenu already set means the entry went in earlier as some other entry's parent.
    if (!menu || !entry || entry->submenu)
        return;
    chain.append(entry->ID);
    PARAM_NAME_ITEM* parent = FindName(entry->group);
    if (parent && (chain.contains(parent->ID) || chain.size() >= MAX_MENU_DEPTH))
        parent = nullptr;
    // The list may name a child before or after its group. If the group's plain item is already in
    // the menu, it is turned into a submenu; otherwise the group is added first, with its own
    // parents, by recursion.
    if (parent && !parent->submenu) {
        if (QAction* item = FindCommand(menu, int(parent->ID) + 1))
            parent->submenu = AttachSubmenu(item, *parent, menu);
        else
            AddOneMenuItem(menu, parent, true, chain);
    }
    // Without a usable parent the item goes to the top level.
    QMenu* target = parent && parent->submenu ? parent->submenu : menu;
    QAction* item = target->addAction(ParamDisplayName(entry, 0));
    item->setData(int(entry->ID) + 1);
    if (withSubmenu)
        entry->submenu = AttachSubmenu(item, *entry, target);
}

void CNavigatorDataBuffer::OnNamesLoaded(uint8_t code)
{
    const TData* data = TData::Instance();
    // Only a silent end during a started names load operation brings up the box; other codes pass
    // without one.
    if (code == DC_SILENT && data && data->GetOperationState(OP_NAMES_LOAD) == OP_ACTION_START)
        Texts.MessageBox(363, 3, MB_ICONWARNING);
}
