#pragma once
// A sparse array over 32-bit indices, built from 32-way index nodes down to
// data leaves of 32 elements. The index keeps the nodes and leaves it no
// longer needs in pools; the global cleaner trims pools unused for a while
// from its worker thread.
//
// Not thread-safe by itself: an owner that shares an index with the
// cleaner holds the cleaner's lock while it works on the index.

#include "library/Buffers.h"
#include "library/Sync.h"
#include "library/ThreadAssist.h"

#include <cstdint>

namespace kestrin {

class CIndexator;
class CIndexatorItem;
class CDataItem;

// "No index": -1 is never a valid index.
constexpr uint32_t INDEX_NONE = 0xFFFFFFFFu;

class CBaseItem {
public:
    CBaseItem(CBaseItem* parent, CIndexator* owner) : m_pParent(parent), m_pOwner(owner) {}
    CBaseItem(const CBaseItem&) = delete;
    CBaseItem& operator=(const CBaseItem&) = delete;

    // New items come from the index's pools and go back to them; an item
    // hands these requests to its parent.
    virtual CIndexatorItem* GetNewIndexatorItem();
    virtual CDataItem* GetNewDataItem();
    virtual void FreeItem(CBaseItem* item);
    virtual ~CBaseItem() = default;
    virtual int ItemKind() const { return 0; }

    // The element of an index (created, zeroed, on request), or null.
    virtual void* GetItem(uint32_t index, bool create) = 0;
    // The used index at or after / at or before an index; INDEX_NONE when none.
    virtual uint32_t NextIndex(uint32_t index) const = 0;
    virtual uint32_t PrevIndex(uint32_t index) const = 0;
    // Frees an index; true when the item is then empty.
    virtual bool FreeIndex(uint32_t index) = 0;
    virtual void ClearItems() = 0;
    virtual uint32_t CountItems() const = 0;
    // Puts replacement where child stood (a leaf that grows into a node).
    virtual void ReplaceChild(CBaseItem* child, CBaseItem* replacement) = 0;

    CBaseItem* m_pParent;
    CIndexator* m_pOwner;
};

class CIndexatorItem final : public CBaseItem {
public:
    CIndexatorItem(CBaseItem* parent, CIndexator* owner, uint16_t shift = 5);
    ~CIndexatorItem() override; // deletes the children
    int ItemKind() const override { return 1; }

    void* GetItem(uint32_t index, bool create) override;
    uint32_t NextIndex(uint32_t index) const override;
    uint32_t PrevIndex(uint32_t index) const override;
    bool FreeIndex(uint32_t index) override;
    void ClearItems() override;
    uint32_t CountItems() const override;
    void ReplaceChild(CBaseItem* child, CBaseItem* replacement) override;

    uint16_t usedCount = 0;
    uint16_t shift; // a child covers 2^shift indices
    CBaseItem* children[32] = {};
};

class CDataItem final : public CBaseItem {
public:
    CDataItem(CBaseItem* parent, CIndexator* owner, int elementSize);
    ~CDataItem() override;
    int ItemKind() const override { return 2; }

    void* GetItem(uint32_t index, bool create) override;
    uint32_t NextIndex(uint32_t index) const override;
    uint32_t PrevIndex(uint32_t index) const override;
    bool FreeIndex(uint32_t index) override;
    void ClearItems() override { mask = 0; }
    uint32_t CountItems() const override;
    void ReplaceChild(CBaseItem*, CBaseItem*) override {}

    unsigned char* elements;
    int elementSize;
    uint32_t mask = 0; // one bit per used element
};

// The index: its top item and the pools of free nodes and leaves.
class CIndexator final : public CBaseItem {
public:
    // poolLimit: items a pool keeps when trimmed; negative: never trimmed.
    explicit CIndexator(int elementSize, int poolLimit = -1);
    ~CIndexator() override;

    CIndexatorItem* GetNewIndexatorItem() override;
    CDataItem* GetNewDataItem() override;
    void FreeItem(CBaseItem* item) override;

    void* GetItem(uint32_t index, bool create) override;
    uint32_t NextIndex(uint32_t index) const override;
    uint32_t PrevIndex(uint32_t index) const override;
    bool FreeIndex(uint32_t index) override;
    void ClearItems() override;
    uint32_t CountItems() const override;
    void ReplaceChild(CBaseItem* child, CBaseItem* replacement) override;

    // Deletes pooled items above the limit from a pool unused for 900000 ms.
    void TrimPools();

    static constexpr uint32_t PoolAgeMs = 900000;

    const int elementSize;
    CBaseItem* top = nullptr;
    CSimpleBuffer<CIndexatorItem*> freeNodes;
    CSimpleBuffer<CDataItem*> freeLeaves;
    int poolLimit;
    uint32_t nodesUsedTick = 0;
    uint32_t leavesUsedTick = 0;
    bool nodesUsed = false;
    bool leavesUsed = false;
};

// Trims the pools of the registered indexes from a worker, one index at a
// time under the lock. The worker is configured, not started.
class CIndexatorsCleaner {
public:
    CIndexatorsCleaner();
    ~CIndexatorsCleaner();
    CIndexatorsCleaner(const CIndexatorsCleaner&) = delete;
    CIndexatorsCleaner& operator=(const CIndexatorsCleaner&) = delete;

    void Register(CIndexator* index);
    void Unregister(CIndexator* index);
    static void CleanupPass(void* cleaner);

    static constexpr uint32_t PeriodMs = 100000;

    CCriticalSection lock;
    CSimpleBuffer<CIndexator*> indexators; // null slots are skipped
    CThreadAssist worker;
};

extern CIndexatorsCleaner IndexatorsCleaner;

} // namespace kestrin
