#pragma once
// The library's containers and scope guards. Every list of both programs is
// one of the four buffer templates; owners use the public fields directly.

#include <atomic>
#include <cstdint>
#include <utility>

namespace kestrin {

// Reports "find without a comparator" (lives in Buffers.cpp so that this
// header does not pull in the message channel).
void ReportUnsortedFind();

namespace detail {
// count and capacity are read by other threads without a lock: writes go
// through an atomic exchange so a reader sees the old or the new value.
inline void AtomicSet(int& field, int value) { std::atomic_ref<int>(field).exchange(value); }
inline void AtomicIncrement(int& field) { std::atomic_ref<int>(field).fetch_add(1); }
inline void AtomicSet(int64_t& field, int64_t value) { std::atomic_ref<int64_t>(field).exchange(value); }
inline void AtomicIncrement(int64_t& field) { std::atomic_ref<int64_t>(field).fetch_add(1); }

// Leftmost index whose element compares equal, -1 when none.
template <class CompareAt>
int BisectEqual(int count, CompareAt compareAt)
{
    int lo = 0, hi = count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = compareAt(mid);
        if (c > 0)
            lo = mid + 1;
        else if (c < 0)
            hi = mid;
        else if (mid == 0 || compareAt(mid - 1) != 0)
            return mid;
        else
            hi = mid;
    }
    return -1;
}

// Index of the last element less than the key; -1 when none.
template <class CompareAt>
int BisectInsert(int count, CompareAt compareAt)
{
    int lo = 0, hi = count;
    while (hi > lo) {
        const int mid = (lo + hi) / 2;
        if (compareAt(mid) <= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return hi - 1;
}
} // namespace detail

// Untyped bisection over base[0..count), elementSize bytes apart.
// comparator(key, element): <0 key first, 0 equal, >0 key after.
using RawComparator = int (*)(const void* key, const void* element);
int BinarySearch(const void* key, const void* base, int elementSize, int count, RawComparator comparator);
// The last element less than the key (insert at result + 1); a null key
// sorts after everything.
int BinarySearchInsertPos(const void* key, const void* base, int elementSize, int count, RawComparator comparator);

template <class T>
int BinarySearch(const void* key, const T* base, int count, int (*comparator)(const void*, const T*))
{
    if (count < 1)
        return -1;
    return detail::BisectEqual(count, [&](int i) { return comparator(key, base + i); });
}

template <class T>
int BinarySearchInsertPos(const void* key, const T* base, int count, int (*comparator)(const void*, const T*))
{
    if (count <= 0)
        return -1;
    if (!key)
        return count - 1;
    return detail::BisectInsert(count, [&](int i) { return comparator(key, base + i); });
}

// Growable array. The capacity never shrinks; lowering count keeps the
// elements above it in the array. A buffer of pointers owns the pointers only.
template <class T>
class CSimpleBuffer {
public:
    T* data = nullptr;
    int count = 0;
    int capacity = 0;

    CSimpleBuffer() = default;
    explicit CSimpleBuffer(int n)
    {
        if (n > 0) {
            data = new T[n]();
            detail::AtomicSet(count, n);
            detail::AtomicSet(capacity, n);
        }
        OnClear();
    }
    CSimpleBuffer(const CSimpleBuffer& other) { CSimpleBuffer::operator=(other); }
    virtual ~CSimpleBuffer() { delete[] data; }

    virtual void OnClear() {}
    virtual void OnResize(int /*newCount*/) {}

    bool SetCount(int n)
    {
        if (n < 0)
            return false;
        if (n > capacity) {
            T* grown = new T[n]();
            // count <= capacity < n; the bound also tells the compiler so.
            const int keep = count < n ? count : n;
            for (int i = 0; i < keep; ++i)
                grown[i] = data[i];
            delete[] data;
            data = grown;
            detail::AtomicSet(capacity, n);
        }
        detail::AtomicSet(count, n);
        OnResize(n);
        return true;
    }

    CSimpleBuffer& operator=(const CSimpleBuffer& other)
    {
        if (this == &other)
            return *this;
        if (other.count > capacity) {
            delete[] data;
            data = nullptr;
            detail::AtomicSet(count, other.count);
            detail::AtomicSet(capacity, other.count);
            if (other.count > 0)
                data = new T[other.count]();
            OnClear();
        } else {
            SetCount(other.count);
        }
        for (int i = 0; i < other.count; ++i)
            data[i] = other.data[i];
        return *this;
    }

    // Count 0 (the array stays) and the owner's clear notification.
    void Clear()
    {
        detail::AtomicSet(count, 0);
        OnResize(0);
        OnClear();
    }

    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }
    bool IsEmpty() const { return count == 0; }
};

// CSimpleBuffer with a comparator and a sorted prefix [0, sortedLength).
// When the tail is searched for an insert position, two elements are
// compared by passing one of them as the key: keys must accept an element.
template <class T>
class CBuffer : public CSimpleBuffer<T> {
public:
    using Comparator = int (*)(const void* key, const T* item);
    using CSimpleBuffer<T>::data;
    using CSimpleBuffer<T>::count;

    Comparator comparator = nullptr;
    int sortedLength = 0;

    CBuffer() = default;
    explicit CBuffer(Comparator cmp) : comparator(cmp) {}
    explicit CBuffer(int n, Comparator cmp = nullptr) : CSimpleBuffer<T>(n), comparator(cmp) {}
    CBuffer(const CBuffer& other)
        : CSimpleBuffer<T>(other), comparator(other.comparator), sortedLength(other.sortedLength)
    {
    }
    ~CBuffer() override = default;

    CBuffer& operator=(const CBuffer& other)
    {
        if (this != &other) {
            CSimpleBuffer<T>::operator=(other);
            comparator = other.comparator;
            sortedLength = other.sortedLength;
        }
        return *this;
    }

    void OnClear() override { sortedLength = 0; }
    void OnResize(int n) override
    {
        if (n < sortedLength)
            sortedLength = n;
    }

    int SortedCount() const { return count < sortedLength ? count : sortedLength; }

    int Find(const void* key) const
    {
        if (!comparator) {
            ReportUnsortedFind();
            return -1;
        }
        const int found = BinarySearch(key, data, SortedCount(), comparator);
        if (found >= 0)
            return found;
        for (int i = sortedLength < 0 ? 0 : sortedLength; i < count; ++i)
            if (comparator(key, data + i) == 0)
                return i;
        return -1;
    }

    int FindInsertPos(const void* key) const
    {
        if (!comparator) {
            ReportUnsortedFind();
            return -1;
        }
        int candidate = BinarySearchInsertPos(key, data, SortedCount(), comparator);
        for (int i = sortedLength < 0 ? 0 : sortedLength; i < count; ++i) {
            const bool lessThanKey = !key || comparator(key, data + i) > 0;
            if (!lessThanKey)
                continue;
            if (candidate < 0 || comparator(data + i, data + candidate) > 0)
                candidate = i;
        }
        return candidate;
    }
};

// CBuffer with a growth step and insertion and removal at an index.
template <class T>
class CDynamicBuffer : public CBuffer<T> {
public:
    using typename CBuffer<T>::Comparator;
    using CSimpleBuffer<T>::data;
    using CSimpleBuffer<T>::count;
    using CSimpleBuffer<T>::capacity;
    using CBuffer<T>::sortedLength;

    // 0: grow by a quarter of the count.
    int growStep = 0;

    CDynamicBuffer() = default;
    explicit CDynamicBuffer(Comparator cmp, int step = 0) : CBuffer<T>(cmp), growStep(step) {}
    CDynamicBuffer(const CDynamicBuffer& other) : CBuffer<T>(other), growStep(other.growStep) {}
    ~CDynamicBuffer() override = default;

    CDynamicBuffer& operator=(const CDynamicBuffer& other)
    {
        if (this != &other) {
            CBuffer<T>::operator=(other);
            growStep = other.growStep;
        }
        return *this;
    }

    bool Insert(const T& item, int index)
    {
        if (unsigned(index) > unsigned(count))
            return false;
        const int before = count;
        // The item may live in this very array: keep a copy across growth.
        T copy = item;
        if (count == capacity)
            this->SetCount(count + (growStep ? growStep : count / 4));
        this->SetCount(before + 1);
        for (int i = before; i > index; --i)
            data[i] = data[i - 1];
        data[index] = std::move(copy);
        return true;
    }

    bool Append(const T& item) { return Insert(item, count); }

    bool Delete(int index)
    {
        if (unsigned(index) >= unsigned(count))
            return false;
        for (int i = index; i + 1 < count; ++i)
            data[i] = data[i + 1];
        if (index < sortedLength)
            --sortedLength;
        this->SetCount(count - 1);
        return true;
    }

    int FindOrAdd(const void* key, const T& item)
    {
        const int found = this->Find(key);
        if (found >= 0)
            return found;
        const int pos = this->FindInsertPos(key) + 1;
        if (unsigned(pos) > unsigned(sortedLength)) {
            const int at = count;
            return Insert(item, at) ? at : -1;
        }
        if (!Insert(item, pos))
            return -1;
        ++sortedLength;
        return pos;
    }
};

// Address of one ring element, as returned by CCircleBuffer::Add.
struct RING_POSITION {
    int32_t index = -1;
    uint32_t generation = 0;
};

// Element policy: plain assignment into and out of a slot.
template <class T>
struct CCopyMediator {
    static void Write(T& slot, const T& item) { slot = item; }
    static void Read(const T& slot, T& out) { out = slot; }
};

enum : unsigned char {
    RING_OK = 0,
    RING_NO_SLOTS = 1,
    RING_INVALID_POSITION = 2,
    RING_OVERWRITTEN = 3,
    RING_NULL_ARGUMENT = 4,
};

// Ring of fixed size (the base count); elements found stale once overwritten.
template <class T, class M1 = CCopyMediator<T>, class M2 = M1>
class CCircleBuffer : public CSimpleBuffer<T> {
public:
    using CSimpleBuffer<T>::data;
    using CSimpleBuffer<T>::count;

    int stored = 0;
    // Every element ever added: a capture of days at line rate passes 2^31.
    int64_t total = 0;
    int lastIndex = -1;
    uint32_t generation = 0;

    CCircleBuffer() = default;
    explicit CCircleBuffer(int size) : CSimpleBuffer<T>(size) {}
    CCircleBuffer(const CCircleBuffer& other) : CSimpleBuffer<T>(other) { CopyRing(other); }
    ~CCircleBuffer() override = default;

    CCircleBuffer& operator=(const CCircleBuffer& other)
    {
        if (this != &other) {
            CSimpleBuffer<T>::operator=(other);
            CopyRing(other);
        }
        return *this;
    }

    void OnClear() override { Reset(); }
    void OnResize(int) override { Reset(); }

    unsigned char Add(const T* item, RING_POSITION* position = nullptr) { return Add<T>(item, position); }
    unsigned char Get(RING_POSITION position, T* out) const { return Get<T>(position, out); }

    // The item may be of another type that M1::Write takes (a mediator).
    template <class A>
    unsigned char Add(const A* item, RING_POSITION* position = nullptr)
    {
        if (!item)
            return RING_NULL_ARGUMENT;
        if (count <= 0)
            return RING_NO_SLOTS;
        detail::AtomicIncrement(total);
        if (stored < count)
            detail::AtomicIncrement(stored);
        if (++lastIndex >= count) {
            lastIndex = 0;
            ++generation;
        }
        M1::Write(data[lastIndex], *item);
        if (position) {
            position->index = lastIndex;
            position->generation = generation;
        }
        return RING_OK;
    }

    template <class B>
    unsigned char Get(RING_POSITION position, B* out) const
    {
        if (!out)
            return RING_NULL_ARGUMENT;
        if (count <= 0)
            return RING_NO_SLOTS;
        // A slot number past the ring never came from Add.
        if (position.index < 0 || position.index >= count || position.generation > generation
            || (position.generation == generation && position.index > lastIndex))
            return RING_INVALID_POSITION;
        int oldestIndex = lastIndex - stored + 1;
        uint32_t oldestGeneration = generation;
        if (oldestIndex < 0) {
            oldestIndex += count;
            oldestGeneration = generation - 1;
        }
        if (position.generation < oldestGeneration
            || (position.generation == oldestGeneration && position.index < oldestIndex))
            return RING_OVERWRITTEN;
        M2::Read(data[position.index], *out);
        return RING_OK;
    }

private:
    void Reset()
    {
        detail::AtomicSet(stored, 0);
        detail::AtomicSet(total, 0);
        lastIndex = -1;
        generation = 0;
    }
    void CopyRing(const CCircleBuffer& other)
    {
        detail::AtomicSet(stored, other.stored);
        detail::AtomicSet(total, other.total);
        lastIndex = other.lastIndex;
        generation = other.generation;
    }
};

namespace detail {
// The owning pointer; Free says how the object goes (delete or delete[]).
template <class T, class Free>
class OwnedPointer {
public:
    T* p = nullptr;

    OwnedPointer() = default;
    explicit OwnedPointer(T* owned) : p(owned) {}
    OwnedPointer(OwnedPointer&& other) noexcept : p(other.p) { other.p = nullptr; }
    OwnedPointer& operator=(OwnedPointer&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    OwnedPointer(const OwnedPointer&) = delete;
    OwnedPointer& operator=(const OwnedPointer&) = delete;
    ~OwnedPointer() { Free::Release(p); }

    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    void Reset(T* owned = nullptr)
    {
        if (owned != p) {
            Free::Release(p);
            p = owned;
        }
    }
    T* Release()
    {
        T* out = p;
        p = nullptr;
        return out;
    }
};

template <class T>
struct DeleteOne {
    static void Release(T* p) { delete p; }
};
template <class T>
struct DeleteArray {
    static void Release(T* p) { delete[] p; }
};
} // namespace detail

// Owns one object; AutoPtr<T[]> owns an array (a byte buffer, for example).
template <class T>
class AutoPtr : public detail::OwnedPointer<T, detail::DeleteOne<T>> {
public:
    using detail::OwnedPointer<T, detail::DeleteOne<T>>::OwnedPointer;
    T* operator->() const { return this->p; }
    T& operator*() const { return *this->p; }
};

template <class T>
class AutoPtr<T[]> : public detail::OwnedPointer<T, detail::DeleteArray<T>> {
public:
    using detail::OwnedPointer<T, detail::DeleteArray<T>>::OwnedPointer;
    T& operator[](int i) const { return this->p[i]; }
};

// Stores a new value into a variable and puts the old one back when the
// scope ends, whichever way it ends.
template <class T>
class StackAssist {
public:
    T saved;
    T* target;

    StackAssist(T* variable, T newValue) : saved(*variable), target(variable) { *target = std::move(newValue); }
    StackAssist(const StackAssist&) = delete;
    StackAssist& operator=(const StackAssist&) = delete;
    ~StackAssist()
    {
        if (target) {
            *target = saved;
            target = nullptr;
        }
    }
};

} // namespace kestrin
