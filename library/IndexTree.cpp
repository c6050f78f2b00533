/*
 * Finds, creates, counts and frees elements by walking a tree: a node picks a child by index >>
 * shift and passes the low bits down, until a leaf uses the last 0..31 as a mask bit and an array
 * slot. The tree starts as one leaf and gains nodes as larger indices are created. Requests for
 * items climb the parent links to the index, which serves them from its pools or with new, and
 * freed items go back the same way. A worker pass shortens the pools under the cleaner's lock.
 */
#include "library/IndexTree.h"

#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "platform/Clock.h"

#include <cstring>

namespace kestrin {

namespace {

void reportNoParent(const char* where)
{
    ReportInternalError("%s: m_pParent=NULL", where);
}

// w must not be 0, where __builtin_ctz is undefined; NextIndex tests its mask first. The same
// holds for highestBit and PrevIndex.
int lowestBit(uint32_t w)
{
    return __builtin_ctz(w);
}

int highestBit(uint32_t w)
{
    return 31 - __builtin_clz(w);
}

// Indices below 2^bits, without overflowing at 32.
uint32_t lowMask(unsigned bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
}

template <class T>
void push(CSimpleBuffer<T*>& pool, T* item)
{
    const int at = pool.count;
    pool.SetCount(at + 1);
    pool[at] = item;
}

template <class T>
T* pop(CSimpleBuffer<T*>& pool)
{
    if (pool.count == 0)
        return nullptr;
    T* item = pool[pool.count - 1];
    pool.SetCount(pool.count - 1);
    return item;
}

} // namespace

// Nodes and leaves have no pools: the request climbs from parent to parent until CIndexator's
// override answers it. An item must therefore be linked to a parent before it asks for or frees
// others.
CIndexatorItem* CBaseItem::GetNewIndexatorItem()
{
    if (!m_pParent) {
        reportNoParent("CBaseItem::GetNewIndexatorItem");
        return nullptr;
    }
    return m_pParent->GetNewIndexatorItem();
}

CDataItem* CBaseItem::GetNewDataItem()
{
    if (!m_pParent) {
        reportNoParent("CBaseItem::GetNewDataItem");
        return nullptr;
    }
    return m_pParent->GetNewDataItem();
}

void CBaseItem::FreeItem(CBaseItem* item)
{
    if (!m_pParent) {
        reportNoParent("CBaseItem::FreeItem");
        return;
    }
    m_pParent->FreeItem(item);
}

// ---- index node ----

CIndexatorItem::CIndexatorItem(CBaseItem* parent, CIndexator* owner, uint16_t s)
    : CBaseItem(parent, owner), shift(s)
{
}

// Deletes the subtree directly, past the pools. A pooled node had its slots nulled by ClearItems,
// so deleting it takes no children along.
CIndexatorItem::~CIndexatorItem()
{
    for (CBaseItem*& child : children) {
        delete child;
        child = nullptr;
    }
}

// Resolves one level and leaves the rest to the child. With create, index 1000000 raises a node of
// shift 5 to shift 15; slot 30 then gets the rest 16960, for which a node of shift 10 is made.
void* CIndexatorItem::GetItem(uint32_t index, bool create)
{
    // INDEX_NONE needs its own test: at shift 30 it gives slot 3 and would pass the range check.
    if (index == INDEX_NONE) {
        if (create)
            ReportInternalError("%s: unIndex=-1", "CIndexatorItem::GetItem");
        return nullptr;
    }
    if ((index >> shift) > 31) {
        if (!create)
            return nullptr;
        // Grow upward: the present children move one level down.
        while ((index >> shift) > 31) {
            if (shift + 5 > 30) {
                ReportInternalError("%s: %s", "CIndexatorItem::GetItem",
                                    qUtf8Printable(LibraryText(LibText::IncorrectIncreaseOfIndex)));
                return nullptr;
            }
            // An empty node just takes the larger shift. Otherwise its children move to a new node
            // with the old shift, placed in slot 0 because their indices are the lowest part of
            // the wider range. Their parent links must follow, or a leaf that grows later would
            // call ReplaceChild on the wrong node.
            if (usedCount) {
                CIndexatorItem* down = GetNewIndexatorItem();
                if (!down)
                    return nullptr;
                down->m_pParent = this;
                down->shift = shift;
                down->usedCount = usedCount;
                for (int i = 0; i < 32; ++i) {
                    down->children[i] = children[i];
                    if (children[i])
                        children[i]->m_pParent = down;
                    children[i] = nullptr;
                }
                children[0] = down;
                usedCount = 1;
            }
            shift = uint16_t(shift + 5);
        }
    }
    const uint32_t c = index >> shift;
    const uint32_t rest = index & lowMask(shift);
    if (!children[c]) {
        if (!create)
            return nullptr;
        CBaseItem* child;
        // Unneeded levels are left out: a rest below 32 gets a leaf even under a high node, and a
        // new node's shift drops until the rest selects slot 1 or above, or the shift is 5. Under
        // shift 15, a rest of 40 gets a node of shift 5, which can grow later.
        if (rest < 32) {
            child = GetNewDataItem();
        } else {
            CIndexatorItem* node = GetNewIndexatorItem();
            if (node) {
                node->shift = uint16_t(shift - 5);
                while (node->shift > 5 && rest < (1u << node->shift))
                    node->shift = uint16_t(node->shift - 5);
            }
            child = node;
        }
        if (!child)
            return nullptr;
        child->m_pParent = this;
        children[c] = child;
        ++usedCount;
    }
    return children[c]->GetItem(rest, create);
}

// The low bits limit the search in the first slot alone; later slots are searched from 0. With 3
// and 40 in use, NextIndex(4) finds nothing in leaf 0, then bit 8 in leaf 1: 32 | 8 = 40.
uint32_t CIndexatorItem::NextIndex(uint32_t index) const
{
    if (index == INDEX_NONE || (index >> shift) > 31)
        return INDEX_NONE;
    const uint32_t first = index >> shift;
    for (uint32_t c = first; c < 32; ++c) {
        if (!children[c])
            continue;
        const uint32_t found = children[c]->NextIndex(c == first ? index & lowMask(shift) : 0);
        if (found != INDEX_NONE)
            return (c << shift) | found;
    }
    return INDEX_NONE;
}

// Mirrors NextIndex. An index beyond the node's range starts at the last slot, so INDEX_NONE
// yields the highest used index. With 3 and 40 in use, PrevIndex(39) tries leaf 1 up to bit 7,
// then returns 3 from leaf 0.
uint32_t CIndexatorItem::PrevIndex(uint32_t index) const
{
    uint32_t first = 31;
    uint32_t rest = lowMask(shift);
    if ((index >> shift) <= 31) {
        first = index >> shift;
        rest = index & lowMask(shift);
    }
    for (int c = int(first); c >= 0; --c) {
        if (!children[c])
            continue;
        const uint32_t found = children[c]->PrevIndex(uint32_t(c) == first ? rest : lowMask(shift));
        if (found != INDEX_NONE)
            return (uint32_t(c) << shift) | found;
    }
    return INDEX_NONE;
}

bool CIndexatorItem::FreeIndex(uint32_t index)
{
    if (index != INDEX_NONE && (index >> shift) <= 31) {
        const uint32_t c = index >> shift;
        // An emptied child is unhooked before it goes to a pool, so the tree keeps no pointer to
        // an item that may be handed out again.
        if (children[c] && children[c]->FreeIndex(index & lowMask(shift))) {
            CBaseItem* child = children[c];
            children[c] = nullptr;
            --usedCount;
            FreeItem(child);
        }
    }
    return usedCount == 0;
}

// FreeItem leads to the index, which calls ClearItems on the child before pooling it, so a subtree
// empties from the bottom while its parent links still work.
void CIndexatorItem::ClearItems()
{
    for (CBaseItem*& child : children) {
        if (!child)
            continue;
        CBaseItem* item = child;
        child = nullptr;
        FreeItem(item);
    }
    usedCount = 0;
}

uint32_t CIndexatorItem::CountItems() const
{
    uint32_t n = 0;
    for (const CBaseItem* child : children)
        if (child)
            n += child->CountItems();
    return n;
}

void CIndexatorItem::ReplaceChild(CBaseItem* child, CBaseItem* replacement)
{
    for (CBaseItem*& c : children)
        if (c == child)
            c = replacement;
}

// ---- data leaf ----

CDataItem::CDataItem(CBaseItem* parent, CIndexator* owner, int size)
    : CBaseItem(parent, owner),
      elements(new unsigned char[size_t(32) * size_t(size > 0 ? size : 0)]()),
      elementSize(size > 0 ? size : 0)
{
}

CDataItem::~CDataItem()
{
    delete[] elements;
}

void* CDataItem::GetItem(uint32_t index, bool create)
{
    if (index >= 32) {
        if (index == INDEX_NONE && create)
            ReportInternalError("%s: unIndex=-1", "CIndexatorItem::GetItem");
        if (!create || index == INDEX_NONE)
            return nullptr;
        // Too far for a leaf: a node takes this leaf's place and holds it.
        CIndexatorItem* node = GetNewIndexatorItem();
        if (!node)
            return nullptr;
        // For index 40, a node of shift 5 takes this leaf as slot 0 and makes a second leaf in
        // slot 1. The leaf is relinked, not copied, so pointers to its elements stay valid.
        CBaseItem* parent = m_pParent;
        node->m_pParent = parent;
        node->shift = 5;
        node->children[0] = this;
        node->usedCount = 1;
        parent->ReplaceChild(this, node);
        m_pParent = node;
        return node->GetItem(index, create);
    }
    const uint32_t bit = 1u << index;
    unsigned char* element = elements + size_t(index) * size_t(elementSize);
    if (!(mask & bit)) {
        if (!create)
            return nullptr;
        // FreeIndex and ClearItems reset bits but leave the bytes, so old contents must be wiped
        // when an element is created again.
        std::memset(element, 0, size_t(elementSize));
        mask |= bit;
    }
    return element;
}

uint32_t CDataItem::NextIndex(uint32_t index) const
{
    if (index >= 32)
        return INDEX_NONE;
    const uint32_t m = mask & ~lowMask(index);
    return m ? uint32_t(lowestBit(m)) : INDEX_NONE;
}

uint32_t CDataItem::PrevIndex(uint32_t index) const
{
    // The bound is inclusive, hence index + 1. From 31 up the whole mask counts; for INDEX_NONE
    // the sum would wrap to 0.
    const uint32_t m = mask & lowMask(index >= 31 ? 32 : index + 1);
    return m ? uint32_t(highestBit(m)) : INDEX_NONE;
}

bool CDataItem::FreeIndex(uint32_t index)
{
    if (index < 32)
        mask &= ~(1u << index);
    return mask == 0;
}

uint32_t CDataItem::CountItems() const
{
    return uint32_t(__builtin_popcount(mask));
}

// ---- the index ----

CIndexator::CIndexator(int size, int limit)
    : CBaseItem(nullptr, this), elementSize(size > 0 ? size : 0), poolLimit(limit)
{
}

CIndexator::~CIndexator()
{
    // Comes first: Unregister takes the cleaner's lock, so a pass trimming these pools finishes
    // before they are deleted.
    IndexatorsCleaner.Unregister(this);
    delete top;
    for (CIndexatorItem* item : freeNodes)
        delete item;
    for (CDataItem* item : freeLeaves)
        delete item;
}

CIndexatorItem* CIndexator::GetNewIndexatorItem()
{
    nodesUsed = true;
    nodesUsedTick = Clock::current().tickCount();
    CIndexatorItem* item = pop(freeNodes);
    if (!item)
        return new CIndexatorItem(this, this);
    // A reused node may have grown, so its shift returns to the smallest. Its slots and count were
    // cleared when it was freed.
    item->m_pParent = this;
    item->shift = 5;
    return item;
}

CDataItem* CIndexator::GetNewDataItem()
{
    leavesUsed = true;
    leavesUsedTick = Clock::current().tickCount();
    CDataItem* item = pop(freeLeaves);
    if (!item)
        return new CDataItem(this, this, elementSize);
    item->m_pParent = this;
    return item;
}

void CIndexator::FreeItem(CBaseItem* item)
{
    if (!item)
        return;
    item->ClearItems(); // a node's children go to the pools first
    if (item->ItemKind() == 1) {
        nodesUsed = true;
        nodesUsedTick = Clock::current().tickCount();
        push(freeNodes, static_cast<CIndexatorItem*>(item));
    } else if (item->ItemKind() == 2) {
        leavesUsed = true;
        leavesUsedTick = Clock::current().tickCount();
        push(freeLeaves, static_cast<CDataItem*>(item));
    } else {
        ReportInternalError("%s: %s", "CIndexator::FreeItem", qUtf8Printable(LibraryText(LibText::UnknownTypeOfItem)));
    }
}

// The first element starts with a leaf whatever its index. A leaf that is too small puts a node in
// its place through ReplaceChild, which changes top during the call below.
void* CIndexator::GetItem(uint32_t index, bool create)
{
    if (!top) {
        if (!create)
            return nullptr;
        if (index == INDEX_NONE) {
            ReportInternalError("%s: unIndex=-1", "CIndexatorItem::GetItem");
            return nullptr;
        }
        top = GetNewDataItem();
    }
    return top->GetItem(index, create);
}

uint32_t CIndexator::NextIndex(uint32_t index) const
{
    return top ? top->NextIndex(index) : INDEX_NONE;
}

uint32_t CIndexator::PrevIndex(uint32_t index) const
{
    return top ? top->PrevIndex(index) : INDEX_NONE;
}

bool CIndexator::FreeIndex(uint32_t index)
{
    if (top && top->FreeIndex(index)) {
        CBaseItem* item = top;
        top = nullptr;
        FreeItem(item);
    }
    return top == nullptr;
}

void CIndexator::ClearItems()
{
    if (top) {
        CBaseItem* item = top;
        top = nullptr;
        FreeItem(item);
    }
}

uint32_t CIndexator::CountItems() const
{
    return top ? top->CountItems() : 0;
}

void CIndexator::ReplaceChild(CBaseItem* child, CBaseItem* replacement)
{
    if (top == child)
        top = replacement;
}

// A pool is trimmed when more than 900000 ms have passed since an item was last taken or returned.
// A tick ahead of now, as after a wrap of the 32-bit counter, also counts as aged. With a limit of
// 10, a pool of 25 loses 15 items.
void CIndexator::TrimPools()
{
    if (poolLimit < 0)
        return;
    const uint32_t now = Clock::current().tickCount();
    auto aged = [&](bool used, uint32_t tick) { return used && (now < tick || now - tick > PoolAgeMs); };
    if (aged(nodesUsed, nodesUsedTick))
        while (freeNodes.count > poolLimit)
            delete pop(freeNodes);
    if (aged(leavesUsed, leavesUsedTick))
        while (freeLeaves.count > poolLimit)
            delete pop(freeLeaves);
}

// ---- the cleaner ----

CIndexatorsCleaner IndexatorsCleaner;

CIndexatorsCleaner::CIndexatorsCleaner() : worker(4096)
{
    worker.SetCallback(&CIndexatorsCleaner::CleanupPass, this);
    worker.SetPeriod(PeriodMs);
}

CIndexatorsCleaner::~CIndexatorsCleaner()
{
    worker.Stop();
}

void CIndexatorsCleaner::Register(CIndexator* index)
{
    if (!index)
        return;
    CAutoCSLock guard(lock);
    for (CIndexator*& slot : indexators) {
        if (slot == index)
            return;
        if (!slot) {
            slot = index;
            return;
        }
    }
    push(indexators, index);
}

// Slots are nulled, not removed, so the positions a pass counts through do not shift; Register
// fills them again.
void CIndexatorsCleaner::Unregister(CIndexator* index)
{
    CAutoCSLock guard(lock);
    for (CIndexator*& slot : indexators)
        if (slot == index)
            slot = nullptr;
}

void CIndexatorsCleaner::CleanupPass(void* argument)
{
    auto* cleaner = static_cast<CIndexatorsCleaner*>(argument);
    for (int i = 0;; ++i) {
        // Locked anew for each slot, with the count read again under the lock, so owners can use
        // their indexes between two steps of a pass.
        CAutoCSLock guard(cleaner->lock);
        if (i >= cleaner->indexators.count)
            break;
        if (CIndexator* index = cleaner->indexators[i])
            index->TrimPools();
    }
}

} // namespace kestrin
