/*
 * Checks the sparse index CIndexator, which keeps elements of a fixed size under 32-bit numbers
 * and walks them in both directions, then its pools of freed leaves and nodes, the cleaner that
 * trims those pools, and reference-counted links. The index is compared with a std::map that
 * receives the same changes. A scripted responder records the message boxes raised on misuse, and
 * a virtual clock lets the pools age without waiting.
 */
#include "library/DynamicLink.h"
#include "library/IndexTree.h"
#include "library/MessagesSystem.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace kestrin;

namespace {

class IndexTreeTest : public ::testing::Test {
protected:
    CScriptedResponder responder;
    ScopedResponder scope{responder};
};

// Walks the index both ways and compares with the model.
void expectSameAs(const CIndexator& index, const std::map<uint32_t, int>& model)
{
    // The map keeps its keys in ascending order, so the expected list is sorted whatever the order
    // of insertion.
    std::vector<uint32_t> forward, backward, expected;
    for (const auto& [i, v] : model)
        expected.push_back(i);
    // NextIndex includes its starting point, so the walk goes on from i + 1. 0xFFFFFFFE is the
    // highest usable index; one more would be INDEX_NONE, so the loop stops there.
    for (uint32_t i = index.NextIndex(0); i != INDEX_NONE; i = i == 0xFFFFFFFEu ? INDEX_NONE : index.NextIndex(i + 1))
        forward.push_back(i);
    // At 0 the walk must stop, as i - 1 would wrap round to 0xFFFFFFFF. Inserting at the front
    // turns the descending walk into an ascending list.
    for (uint32_t i = index.PrevIndex(0xFFFFFFFEu); i != INDEX_NONE; i = i == 0 ? INDEX_NONE : index.PrevIndex(i - 1))
        backward.insert(backward.begin(), i);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(index.CountItems(), model.size());
}

TEST_F(IndexTreeTest, StoresSparseIndicesAndWalksThem)
{
    CIndexator index(sizeof(int));
    std::map<uint32_t, int> model;
    // The values lie around 32 and 1024, on both sides of the sign bit and at the top of the
    // range, and are not sorted, so the tree has to take in both higher and lower numbers later.
    const uint32_t indices[] = {5, 0, 31, 32, 33, 1000, 1023, 1024, 40000, 1u << 20, 0x7FFFFFFFu, 0x80000000u,
                                0xFFFFFFFEu, 64, 63, 999999};
    int value = 1;
    for (uint32_t i : indices) {
        SCOPED_TRACE(i);
        int* element = static_cast<int*>(index.GetItem(i, true));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(*element, 0); // a new element is zeroed
        *element = value;
        model[i] = value++;
        // Comparing after each insertion shows which index broke the walk.
        expectSameAs(index, model);
    }
    // Read back once all are stored, to show that later growth neither moved nor overwrote earlier
    // values.
    for (const auto& [i, v] : model) {
        SCOPED_TRACE(i);
        const int* element = static_cast<int*>(index.GetItem(i, false));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(*element, v);
    }
    // With false as the second argument a lookup creates nothing, even for 6, right beside the
    // stored 5.
    EXPECT_EQ(index.GetItem(6, false), nullptr);
    EXPECT_EQ(index.GetItem(1u << 21, false), nullptr);
    // Nothing is stored between 1000 and 1023, so the walks from 1001 up and from 1022 down must
    // each cross the gap.
    EXPECT_EQ(index.NextIndex(1001), 1023u);
    EXPECT_EQ(index.PrevIndex(1022), 1000u);
    EXPECT_EQ(index.NextIndex(0xFFFFFFFFu), INDEX_NONE);

    // 77 was never stored; freeing it must change nothing.
    for (uint32_t i : {32u, 0u, 0x80000000u, 1u << 20, 77u}) {
        index.FreeIndex(i);
        model.erase(i);
    }
    expectSameAs(index, model);
    EXPECT_EQ(index.GetItem(32, false), nullptr);

    index.ClearItems();
    EXPECT_EQ(index.CountItems(), 0u);
    EXPECT_EQ(index.NextIndex(0), INDEX_NONE);
    // Clearing keeps the emptied leaves and nodes in the pools for later use.
    EXPECT_GT(index.freeLeaves.count, 0);
    EXPECT_GT(index.freeNodes.count, 0);
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(IndexTreeTest, FreedItemsGoToThePoolsAndComeBack)
{
    CIndexator index(8);
    ASSERT_NE(index.GetItem(3, true), nullptr);
    // 5000 is far enough from 3 to need a leaf of its own, so freeing it fills the pool while 3
    // stays reachable.
    ASSERT_NE(index.GetItem(5000, true), nullptr);
    const int leaves = index.freeLeaves.count;
    index.FreeIndex(5000);
    EXPECT_GT(index.freeLeaves.count, leaves);
    EXPECT_NE(index.GetItem(3, false), nullptr);
    const int pooled = index.freeLeaves.count;
    ASSERT_NE(index.GetItem(5000, true), nullptr);
    // Storing 5000 again takes exactly one leaf back out of the pool.
    EXPECT_EQ(index.freeLeaves.count, pooled - 1);
    // FreeIndex returns true only when the index has become empty: 5000 is still stored here, and
    // gone after the next call.
    EXPECT_TRUE(index.FreeIndex(3) == false);
    EXPECT_TRUE(index.FreeIndex(5000)); // the index is empty now
    EXPECT_EQ(index.top, nullptr);
}

TEST_F(IndexTreeTest, RefusesMinusOneAndOrphans)
{
    CIndexator index(4);
    // Looking up INDEX_NONE just finds nothing; only the attempt to create it is reported.
    EXPECT_EQ(index.GetItem(INDEX_NONE, false), nullptr);
    EXPECT_TRUE(responder.boxes.isEmpty());
    EXPECT_EQ(index.GetItem(INDEX_NONE, true), nullptr);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.startsWith("CIndexatorItem::GetItem: unIndex=-1"));
    ASSERT_NE(index.GetItem(1, true), nullptr);
    // Repeated now that an element exists, so the refusal is checked on an empty and on a filled
    // index.
    EXPECT_EQ(index.GetItem(INDEX_NONE, true), nullptr);
    EXPECT_EQ(responder.boxes.size(), 2);

    // A leaf with no parent can serve index 2 by itself, while 40 lies beyond its range.
    CDataItem orphan(nullptr, nullptr, 4);
    EXPECT_NE(orphan.GetItem(2, true), nullptr);
    EXPECT_EQ(orphan.GetItem(40, true), nullptr); // growing needs a node from the parent
    ASSERT_EQ(responder.boxes.size(), 3);
    EXPECT_TRUE(responder.boxes[2].text.startsWith("CBaseItem::GetNewIndexatorItem: m_pParent=NULL"));
    orphan.FreeItem(nullptr);
    EXPECT_TRUE(responder.boxes[3].text.startsWith("CBaseItem::FreeItem: m_pParent=NULL"));
}

TEST_F(IndexTreeTest, PoolsAreTrimmedOnlyWhenAged)
{
    VirtualClock clock(1000);
    ScopedClock use(clock);
    // The second argument is how many leaves and how many nodes survive a trim; -1, used further
    // down, turns trimming off.
    CIndexator index(4, 1);
    // Steps of 64 spread the indices 0 to 576 over several leaves, so there is more in the pool
    // than the one to keep.
    for (uint32_t i = 0; i < 10; ++i)
        index.GetItem(i * 64, true);
    index.ClearItems();
    const int leaves = index.freeLeaves.count;
    ASSERT_GT(leaves, 1);

    index.TrimPools();
    EXPECT_EQ(index.freeLeaves.count, leaves);
    // An age of exactly PoolAgeMs still counts as young; the extra millisecond below makes the
    // pools due.
    clock.advance(CIndexator::PoolAgeMs);
    index.TrimPools();
    EXPECT_EQ(index.freeLeaves.count, leaves); // not yet more than the age
    clock.advance(1);

    IndexatorsCleaner.Register(&index);
    // Runs one pass on the test's own thread, so no worker has to be started or waited for.
    CIndexatorsCleaner::CleanupPass(&IndexatorsCleaner);
    EXPECT_EQ(index.freeLeaves.count, 1);
    EXPECT_EQ(index.freeNodes.count, 1);

    CIndexator untrimmed(4, -1);
    untrimmed.GetItem(100, true);
    untrimmed.ClearItems();
    clock.advance(10 * CIndexator::PoolAgeMs);
    untrimmed.TrimPools();
    EXPECT_GT(untrimmed.freeLeaves.count, 0);
}

TEST_F(IndexTreeTest, CleanerIsConfiguredNotStartedAndForgetsDeletedIndexes)
{
    EXPECT_FALSE(IndexatorsCleaner.worker.IsRunning());
    EXPECT_EQ(IndexatorsCleaner.worker.Period(), CIndexatorsCleaner::PeriodMs);
    EXPECT_EQ(IndexatorsCleaner.worker.StackSize(), 4096u);
    {
        CIndexator index(4, 0);
        // Registering the same index twice must take up one slot only.
        IndexatorsCleaner.Register(&index);
        IndexatorsCleaner.Register(&index);
        int copies = 0;
        for (CIndexator* slot : IndexatorsCleaner.indexators)
            copies += slot == &index;
        EXPECT_EQ(copies, 1);
    }
    // The index removed itself from its slot on destruction; otherwise the next pass would follow
    // a dangling pointer.
    for (CIndexator* slot : IndexatorsCleaner.indexators)
        EXPECT_EQ(slot, nullptr);
    CIndexatorsCleaner::CleanupPass(&IndexatorsCleaner); // null slots skipped
}

// Counts its destructions in a variable outside the object, which can still be read once the
// object is gone.
struct Counted : CDynamicLinkObject {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

TEST_F(IndexTreeTest, CountedLinks)
{
    int deaths = 0;
    // A new object starts with no references, so two AddRef calls need two Release calls, and the
    // second deletes it.
    auto* object = new Counted(&deaths);
    CDynamicLinkObject::AddRef(object);
    CDynamicLinkObject::AddRef(object);
    CDynamicLinkObject::Release(object);
    EXPECT_EQ(deaths, 0);
    CDynamicLinkObject::Release(object);
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(responder.boxes.isEmpty());

    CDynamicLinkObject::AddRef(nullptr);
    CDynamicLinkObject::Release(nullptr);

    {
        CDynamicLink<Counted> a(new Counted(&deaths));
        // A copy adds a reference, giving 2 for a and b. The move below hands a's reference to c,
        // so the count stays at 2 and a is empty.
        CDynamicLink<Counted> b = a;
        EXPECT_EQ(a->refCount.load(), 2);
        CDynamicLink<Counted> c = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(c->refCount.load(), 2);
    }
    EXPECT_EQ(deaths, 2);
    EXPECT_TRUE(responder.boxes.isEmpty());

    auto* held = new Counted(&deaths);
    CDynamicLinkObject::AddRef(held);
    // Deleting directly while a reference is still held makes the destructor report it.
    delete held;
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.startsWith("CDynamicLinkObject::~CDynamicLinkObject: "));
}

} // namespace
