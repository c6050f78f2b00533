/*
 * Exercises array containers, binary searches, rings and scope guards on small inputs whose
 * results can be worked out by hand. The comparators define the order for the sorted cases, and
 * Fill writes elements without touching sortedLength, which a test then sets to say how much of
 * the array is in order. Watched records the virtual notifications, so a replaced array can be
 * told from a mere change of count. Ring positions pair a slot index with a generation, which is
 * how an old position is recognised after wrapping. Within a test the steps build on the state
 * left by earlier ones, so they cannot be reordered freely.
 */
#include "library/Buffers.h"
#include "library/MessagesSystem.h"

#include <gtest/gtest.h>

#include <QString>
#include <stdexcept>
#include <vector>

using namespace kestrin;

namespace {

// The result is the sign of key against item, in that argument order: key 3 and item 5 give -1.
// Comparing instead of subtracting keeps extreme values from overflowing.
int CompareInt(const void* key, const int* item)
{
    const int k = *static_cast<const int*>(key);
    return k < *item ? -1 : k > *item ? 1 : 0;
}

// Adapts the same order to the search overload that takes an element size and untyped items, so
// both overloads must return the same index.
int CompareRaw(const void* key, const void* item)
{
    return CompareInt(key, static_cast<const int*>(item));
}

// The count has to be set before the loop, because operator[] writes into existing elements and
// does not make room.
template <class B>
void Fill(B& buffer, std::initializer_list<int> values)
{
    buffer.SetCount(int(values.size()));
    int i = 0;
    for (int v : values)
        buffer[i++] = v;
}

// Counts the notifications a buffer gets.
struct Watched : CSimpleBuffer<int> {
    using CSimpleBuffer<int>::CSimpleBuffer;
    void OnClear() override { ++clears; }
    // While the base constructor runs, virtual calls do not reach these overrides, so sizing a
    // Watched at construction leaves no record here.
    void OnResize(int n) override { resizes.push_back(n); }
    int clears = 0;
    std::vector<int> resizes;
};

} // namespace

TEST(SimpleBuffer, SetCountGrowsExactlyAndNeverShrinks)
{
    Watched b;
    // A negative count is refused before anything changes: no array and no notification.
    EXPECT_FALSE(b.SetCount(-1));
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_TRUE(b.resizes.empty());

    ASSERT_TRUE(b.SetCount(3));
    EXPECT_EQ(b.capacity, 3);
    b[0] = 7;
    b[2] = 9;
    int* array = b.data;
    // Count 0 keeps the array and its capacity, so the pointer stays the same and the 7 is still
    // there when the count rises to 2.
    ASSERT_TRUE(b.SetCount(0));
    EXPECT_EQ(b.capacity, 3);
    EXPECT_EQ(b.data, array);
    ASSERT_TRUE(b.SetCount(2));
    EXPECT_EQ(b[0], 7) << "lowering the count keeps the elements";
    // 5 exceeds the capacity of 3, so the capacity becomes exactly 5 and the old elements are
    // carried over.
    ASSERT_TRUE(b.SetCount(5));
    EXPECT_EQ(b.capacity, 5);
    EXPECT_EQ(b[0], 7);
    // Each accepted count is reported, lower ones too; the refused -1 is missing from the list.
    EXPECT_EQ(b.resizes, (std::vector<int>{3, 0, 2, 5}));
}

TEST(SimpleBuffer, SizedConstructionAndAssignment)
{
    CSimpleBuffer<QString> sized(2);
    EXPECT_EQ(sized.count, 2);
    EXPECT_EQ(sized.capacity, 2);
    EXPECT_TRUE(sized[1].isEmpty());
    sized[0] = QStringLiteral("a");
    sized[1] = QStringLiteral("b");

    Watched small;
    small.SetCount(1);
    Watched big(4);
    for (int i = 0; i < 4; ++i)
        big[i] = i * 10;
    // Earlier steps may have counted clears already, so the test looks at the difference.
    const int clearsBefore = small.clears;
    // The cast picks the base assignment. Watched's own would also copy clears and resizes from
    // big and spoil the count.
    static_cast<CSimpleBuffer<int>&>(small) = big;  // more than its capacity: a new array and a clear
    EXPECT_EQ(small.clears, clearsBefore + 1);
    EXPECT_EQ(small.count, 4);
    EXPECT_EQ(small.capacity, 4);
    EXPECT_EQ(small[3], 30);

    Watched shorter(2);
    shorter[0] = 1;
    static_cast<CSimpleBuffer<int>&>(big) = shorter;  // fits: SetCount only
    EXPECT_EQ(big.count, 2);
    EXPECT_EQ(big.capacity, 4);
    EXPECT_EQ(big[0], 1);

    CSimpleBuffer<QString> copy(sized);
    EXPECT_EQ(copy[1], QStringLiteral("b"));
    CSimpleBuffer<int> empty, target(3);
    // Assigning an empty buffer must drop the three old elements instead of leaving the target as
    // it was.
    target = empty;
    EXPECT_EQ(target.count, 0);
}

TEST(BinarySearch, LeftmostMatchAndInsertPositions)
{
    const int values[] = {1, 3, 3, 3, 5, 8};
    // found is the leftmost match, insertAfter the last element strictly below the key, both -1 if
    // there is none. For key 3 these are 1 and 0, for key 4 they are -1 and 3. A new element
    // belongs at insertAfter + 1, ahead of its equals.
    struct Row {
        int key;
        int found;
        int insertAfter;
    } rows[] = {
        {0, -1, -1}, {1, 0, -1}, {3, 1, 0}, {4, -1, 3}, {5, 4, 3}, {8, 5, 4}, {9, -1, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(BinarySearch(&r.key, values, 6, CompareInt), r.found);
        EXPECT_EQ(BinarySearch(&r.key, values, int(sizeof(int)), 6, CompareRaw), r.found);
        EXPECT_EQ(BinarySearchInsertPos(&r.key, values, 6, CompareInt), r.insertAfter);
        EXPECT_EQ(BinarySearchInsertPos(&r.key, values, int(sizeof(int)), 6, CompareRaw), r.insertAfter);
    }
    const int key = 3;
    EXPECT_EQ(BinarySearch(&key, values, 0, CompareInt), -1);
    EXPECT_EQ(BinarySearchInsertPos(&key, values, 0, CompareInt), -1);
    // CompareInt dereferences its key, so the search has to settle a null key without calling it.
    EXPECT_EQ(BinarySearchInsertPos(nullptr, values, 6, CompareInt), 5) << "a null key sorts last";
}

TEST(Buffer, FindSearchesPrefixThenTail)
{
    CBuffer<int> b(CompareInt);
    Fill(b, {2, 4, 4, 9, 7, 4, 1});
    // Set by hand after filling: the first four elements are searched as sorted, the other three
    // one by one.
    b.sortedLength = 4;  // 2 4 4 9 | 7 4 1
    struct Row {
        int key;
        int index;
    } rows[] = {{4, 1}, {9, 3}, {7, 4}, {1, 6}, {5, -1}};
    // Key 4 is also in the tail at 5, but the prefix match at 1 wins. Key 7 is missing from the
    // prefix and turns up in the tail at 4.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(b.Find(&r.key), r.index);
    }
    // The tail candidate must be below the key and above the prefix's.
    const int three = 3, eight = 8, zero = 0;
    EXPECT_EQ(b.FindInsertPos(&three), 0) << "1 in the tail is below 3 but not above the prefix's 2";
    EXPECT_EQ(b.FindInsertPos(&eight), 4) << "7 is the largest element below 8 after the prefix's 4";
    EXPECT_EQ(b.FindInsertPos(&zero), -1);
    EXPECT_EQ(b.FindInsertPos(nullptr), 3) << "null key: no tail element is above the prefix's last";

    // sortedLength may not exceed the count, so lowering the count to 2 pulls it down from 4.
    b.SetCount(2);
    EXPECT_EQ(b.sortedLength, 2);
    b.Clear();
    EXPECT_EQ(b.sortedLength, 0);
}

TEST(Buffer, SearchWithoutComparatorIsAnInternalError)
{
    CScriptedResponder responder;
    ScopedResponder scope(responder);
    CBuffer<int> b;
    Fill(b, {1});
    const int key = 1;
    // Both searches return -1, the same value as for a key that is not there; the message box is
    // what tells the two cases apart.
    EXPECT_EQ(b.Find(&key), -1);
    EXPECT_EQ(b.FindInsertPos(&key), -1);
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONEXCLAMATION));
}

TEST(DynamicBuffer, GrowsByAQuarterWithStepZero)
{
    CDynamicBuffer<int> b;
    std::vector<int> capacities;
    // With step 0 the capacity grows by a quarter, rounded down but at least 1: 7 goes to 8, 8 to
    // 10, 10 to 12 and 12 to 15. A capacity is noted when it differs from the last one.
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(b.Insert(i, b.count));
        if (capacities.empty() || capacities.back() != b.capacity)
            capacities.push_back(b.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 15}));

    // A step of 8 grows the capacity in eights: the first element brings it to 8, the ninth to 16.
    CDynamicBuffer<int> stepped(nullptr, 8);
    stepped.Append(1);
    EXPECT_EQ(stepped.capacity, 8);
    EXPECT_EQ(stepped.count, 1);
    for (int i = 0; i < 8; ++i)
        stepped.Append(i);
    EXPECT_EQ(stepped.capacity, 16);
}

TEST(DynamicBuffer, InsertAndDeleteBounds)
{
    CDynamicBuffer<QString> b;
    // Valid positions run from 0 to count inclusive, so 1 is refused while the buffer is empty.
    EXPECT_FALSE(b.Insert(QStringLiteral("x"), -1));
    EXPECT_FALSE(b.Insert(QStringLiteral("x"), 1));
    EXPECT_TRUE(b.Insert(QStringLiteral("b"), 0));
    EXPECT_TRUE(b.Insert(QStringLiteral("a"), 0));
    EXPECT_TRUE(b.Insert(QStringLiteral("c"), 2)) << "at count appends";
    EXPECT_FALSE(b.Insert(QStringLiteral("x"), 4));
    ASSERT_EQ(b.count, 3);
    EXPECT_EQ(b[0] + b[1] + b[2], QStringLiteral("abc"));
    // Inserting an element of the buffer itself while it grows.
    EXPECT_TRUE(b.Insert(b[0], 1));
    EXPECT_EQ(b[1], QStringLiteral("a"));

    // There are four elements now. Unlike Insert, Delete refuses an index equal to the count.
    EXPECT_FALSE(b.Delete(4));
    EXPECT_FALSE(b.Delete(-1));
    EXPECT_TRUE(b.Delete(0));
    EXPECT_EQ(b[0] + b[1] + b[2], QStringLiteral("abc"));
}

TEST(DynamicBuffer, DeleteShortensSortedPrefixOnlyInside)
{
    CDynamicBuffer<int> b(CompareInt);
    Fill(b, {1, 2, 3, 9, 8});
    b.sortedLength = 3;
    // Index 4 lies in the unsorted tail, so the prefix keeps its length. Index 1 below lies inside
    // it and shortens it to 2, leaving 1 3 | 9.
    b.Delete(4);
    EXPECT_EQ(b.sortedLength, 3);
    b.Delete(1);
    EXPECT_EQ(b.sortedLength, 2);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b[1], 3);
}

TEST(DynamicBuffer, FindOrAddKeepsSortedBufferSorted)
{
    CDynamicBuffer<int> b(CompareInt);
    const int keys[] = {5, 1, 9, 3, 5, 7, 1};
    // The index of the element, whether found or added. 5, 1, 9 and 3 build 1 3 5 9; the second 5
    // is found at 2, then 7 goes in at 3 and the second 1 is found at 0.
    const int expectedResults[] = {0, 0, 2, 1, 2, 3, 0};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(b.FindOrAdd(&keys[i], keys[i]), expectedResults[i]);
        EXPECT_EQ(b.sortedLength, b.count);
    }
    ASSERT_EQ(b.count, 5);
    for (int i = 1; i < b.count; ++i)
        EXPECT_LT(b[i - 1], b[i]);
}

TEST(DynamicBuffer, FindOrAddAppendsKeysThatSortInsideTheTail)
{
    CDynamicBuffer<int> b(CompareInt);
    Fill(b, {1, 5, 3});
    b.sortedLength = 2;  // 1 5 | 3
    const int four = 4, zero = 0;
    EXPECT_EQ(b.FindOrAdd(&four, 4), 3) << "3 in the tail is below 4 and above 1: appended";
    EXPECT_EQ(b.sortedLength, 2);
    // 0 sorts ahead of the whole prefix, so it goes in at 0 and lengthens it: 0 1 5 | 3 4. That
    // moves the 4 from index 3 to 4.
    EXPECT_EQ(b.FindOrAdd(&zero, 0), 0);
    EXPECT_EQ(b.sortedLength, 3);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b.FindOrAdd(&four, 4), 4) << "found in the tail";
}

TEST(CircleBuffer, PositionsAfterWrapping)
{
    CCircleBuffer<int> ring(3);
    RING_POSITION pos;
    // Five values go into three slots: 1 2 3 in generation 0, then 4 and 5 over slots 0 and 1 in
    // generation 1. The slots end up as 4 5 3.
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(ring.Add(&i, &pos), RING_OK);
    EXPECT_EQ(ring.stored, 3);
    EXPECT_EQ(ring.total, 5);
    EXPECT_EQ(ring.lastIndex, 1);
    EXPECT_EQ(ring.generation, 1u);
    EXPECT_EQ(pos.index, 1);
    EXPECT_EQ(pos.generation, 1u);

    // A position is readable while its slot still holds that generation. Slot 1 of generation 0
    // has been overwritten, while slot 2 of generation 1 has not been written yet and counts as
    // invalid.
    struct Row {
        int index;
        uint32_t generation;
        unsigned char code;
        int value;
    } rows[] = {
        {2, 0, RING_OK, 3}, {0, 1, RING_OK, 4}, {1, 1, RING_OK, 5}, {1, 0, RING_OVERWRITTEN, 0},
        {2, 1, RING_INVALID_POSITION, 0}, {-1, 0, RING_INVALID_POSITION, 0}, {0, 2, RING_INVALID_POSITION, 0},
        // Slot numbers past the ring, from a generation that looks current enough.
        {3, 0, RING_INVALID_POSITION, 0}, {1000, 0, RING_INVALID_POSITION, 0}, {3, 1, RING_INVALID_POSITION, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.index << "/" << r.generation);
        int out = 0;
        EXPECT_EQ(ring.Get({r.index, r.generation}, &out), r.code);
        if (r.code == RING_OK) {
            EXPECT_EQ(out, r.value);
        }
    }
    EXPECT_EQ(ring.Get({2, 0}, nullptr), RING_NULL_ARGUMENT);
    EXPECT_EQ(ring.Add(nullptr), RING_NULL_ARGUMENT);
}

TEST(CircleBuffer, EmptyRingsAndResets)
{
    CCircleBuffer<int> none;
    const int v = 1;
    int out = 0;
    EXPECT_EQ(none.Add(&v), RING_NO_SLOTS);
    EXPECT_EQ(none.Get({0, 0}, &out), RING_NO_SLOTS);

    CCircleBuffer<int> ring(2);
    EXPECT_EQ(ring.Get({0, 0}, &out), RING_INVALID_POSITION) << "nothing added yet";
    // Three additions to two slots wrap once, so the newest element is slot 0 of generation 1; the
    // copy must carry these counters to read it back.
    ring.Add(&v);
    ring.Add(&v);
    ring.Add(&v);
    CCircleBuffer<int> copy;
    copy = ring;
    EXPECT_EQ(copy.count, 2);
    EXPECT_EQ(copy.total, 3);
    EXPECT_EQ(copy.generation, 1u);
    EXPECT_EQ(copy.Get({0, 1}, &out), RING_OK);

    ring.SetCount(4);  // a new size empties the ring
    EXPECT_EQ(ring.stored, 0);
    EXPECT_EQ(ring.total, 0);
    EXPECT_EQ(ring.lastIndex, -1);
    EXPECT_EQ(ring.generation, 0u);
}

namespace {
// Write runs on Add and Read on Get: 10 is stored as 20 and read as 21, so a skipped or repeated
// step would show.
struct Doubling {
    static void Write(int& slot, const int& item) { slot = item * 2; }
    static void Read(const int& slot, int& out) { out = slot + 1; }
};
} // namespace

TEST(CircleBuffer, ElementsGoThroughThePolicy)
{
    CCircleBuffer<int, Doubling> ring(2);
    const int v = 10;
    RING_POSITION pos;
    ring.Add(&v, &pos);
    int out = 0;
    ASSERT_EQ(ring.Get(pos, &out), RING_OK);
    EXPECT_EQ(out, 21);
}

namespace {
// Counts live objects through a shared int. The destructor is virtual because a Derived is deleted
// through a Counted pointer below.
struct Counted {
    explicit Counted(int* alive) : m_alive(alive) { ++*m_alive; }
    virtual ~Counted() { --*m_alive; }
    int* m_alive;
};
struct Derived : Counted {
    using Counted::Counted;
};
} // namespace

TEST(ScopeGuards, AutoPtrOwnsAndReleases)
{
    int alive = 0;
    {
        AutoPtr<Counted> p(new Derived(&alive));
        EXPECT_EQ(alive, 1);
        // Reset destroys the Derived it held and takes the new object, so the number alive is 1
        // again.
        p.Reset(new Counted(&alive));
        EXPECT_EQ(alive, 1);
        AutoPtr<Counted> moved(std::move(p));
        EXPECT_FALSE(p);
        // Release gives up ownership without destroying the object, so the test has to delete it.
        // The object set afterwards is left for the end of the scope.
        Counted* raw = moved.Release();
        EXPECT_EQ(alive, 1);
        delete raw;
        moved.Reset(new Counted(&alive));
    }
    EXPECT_EQ(alive, 0);
    AutoPtr<char[]> bytes(new char[16]);
    bytes[15] = 'x';
    EXPECT_EQ(bytes.get()[15], 'x');
}

TEST(ScopeGuards, StackAssistRestoresOnEveryExit)
{
    bool flag = false;
    {
        StackAssist<bool> guard(&flag, true);
        EXPECT_TRUE(flag);
    }
    EXPECT_FALSE(flag);

    int level = 1;
    try {
        // Unwinding destroys the guard before the handler runs, so level is back at 1 after the
        // throw.
        StackAssist<int> guard(&level, 5);
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(level, 1);

    auto early = [&]() {
        // The return value 9 is copied out before the guard's destructor puts level back to 1.
        StackAssist<int> guard(&level, 9);
        if (level == 9)
            return level;
        return 0;
    };
    EXPECT_EQ(early(), 9);
    EXPECT_EQ(level, 1);
}
