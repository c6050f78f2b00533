#pragma once
// Objects shared by counted links: each holder takes a link, the last one
// to let go deletes the object (on whichever thread that is).

#include <atomic>
#include <utility>

namespace kestrin {

class CDynamicLinkObject {
public:
    CDynamicLinkObject() = default;
    CDynamicLinkObject(const CDynamicLinkObject&) = delete;
    CDynamicLinkObject& operator=(const CDynamicLinkObject&) = delete;
    // Reports deleting an object that still has links.
    virtual ~CDynamicLinkObject();

    // Both do nothing for null.
    static void AddRef(CDynamicLinkObject* object);
    static void Release(CDynamicLinkObject* object);

    std::atomic<long> refCount{0};
};

// A link held for a scope or as a member.
template <class T>
class CDynamicLink {
public:
    CDynamicLink() = default;
    explicit CDynamicLink(T* object) : m_object(object) { CDynamicLinkObject::AddRef(m_object); }
    CDynamicLink(const CDynamicLink& other) : CDynamicLink(other.m_object) {}
    CDynamicLink(CDynamicLink&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~CDynamicLink() { CDynamicLinkObject::Release(m_object); }
    CDynamicLink& operator=(CDynamicLink other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

} // namespace kestrin
