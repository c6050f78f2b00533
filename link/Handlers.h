#pragma once
// The list of message handlers through which every window hears the navigator,
// the test bench and the data module's own events.

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <cstdint>
#include <cstring>
#include <type_traits>

class CVorelMessage;

// Codes of the data module's internal events (the message type of an event).
enum TDataEvent : uint8_t {
    EV_CHANNEL_STATE = 53,   // channel alive or lost; 0: a link was found
    EV_PORT_CLOSED = 54,
    EV_LINK_ERROR = 55,      // 1 no port/baud, 2 bad packets, 3 baud search gave up
    EV_PORT_OPENED = 56,
    EV_CHANNEL_CREATED = 57,
    EV_DB_CONNECTED = 58,
    EV_DB_TEXT = 59,
    EV_DB_CLOSED = 60,
    EV_DB_NAVIGATOR_ID = 61,
    EV_MESSAGE_DELIVERED = 62,
    EV_MESSAGE_DROPPED = 63,
    EV_WAITING_SENT = 64,
    EV_WAITING_DROPPED = 65,
    EV_OPERATION_STATE = 66,
    // The navigator on the line may have changed: what was learned from it
    // belongs to the session ended. Parameter: the ended session's number.
    EV_NAVIGATOR_SESSION_ENDED = 67,
    EV_ENUMERATOR_CHANGED = 68,
    EV_TEXTS_CHANGED = 69,
    EV_NAVIGATOR_STATUS = 70,
    EV_NAVIGATOR_MODE = 71,
    EV_PROGRAMMING_STEP_DONE = 72,
    EV_PROGRAMMING_NEXT_STEP = 73,
    EV_SYSTEM_MESSAGE_LOGGED = 74,
};

// Types the data module keeps for its own events: no peer's message has one.
constexpr bool IsLinkEventType(uint8_t type)
{
    return type >= EV_CHANNEL_STATE && type <= EV_SYSTEM_MESSAGE_LOGGED;
}

// A bound method: an object and one of its members taking a message.
// Two closures are equal when both the object and the member are.
class TVorelMessageEvent {
public:
    TVorelMessageEvent() = default;

    template <class T>
    TVorelMessageEvent(T* object, void (T::*method)(CVorelMessage*)) : m_object(object)
    {
        using Method = void (T::*)(CVorelMessage*);
        static_assert(sizeof(Method) <= sizeof(m_method), "member pointer too large");
        std::memcpy(m_method, &method, sizeof(Method));
        m_invoke = [](void* obj, const unsigned char* raw, CVorelMessage* message) {
            Method m;
            std::memcpy(&m, raw, sizeof(Method));
            (static_cast<T*>(obj)->*m)(message);
        };
    }

    explicit operator bool() const { return m_invoke != nullptr; }
    void operator()(CVorelMessage* message) const
    {
        if (m_invoke)
            m_invoke(m_object, m_method, message);
    }
    bool operator==(const TVorelMessageEvent& other) const
    {
        return m_object == other.m_object && m_invoke == other.m_invoke
            && std::memcmp(m_method, other.m_method, sizeof(m_method)) == 0;
    }

private:
    void* m_object = nullptr;
    alignas(void*) unsigned char m_method[2 * sizeof(void*)] = {};
    void (*m_invoke)(void*, const unsigned char*, CVorelMessage*) = nullptr;
};

// Handlers in subscription order, each listed once.
class CMessageHandlerList {
public:
    // False when an equal closure is listed already.
    bool Add(const TVorelMessageEvent& handler);
    // Removes every equal entry; nothing for one that is not listed.
    void Remove(const TVorelMessageEvent& handler);
    bool Contains(const TVorelMessageEvent& handler) const;
    int Count() const { return int(m_handlers.size()); }

    // Calls, in order, every handler listed when the dispatch began that is
    // still listed when its turn comes, each once: a handler that unsubscribes
    // itself or another cannot make a later one miss the message. Handlers
    // added meanwhile hear the next message.
    void Dispatch(CVorelMessage* message) const;

private:
    QList<TVorelMessageEvent> m_handlers;
};

// Wakes the data module to dispatch the received messages waiting in its
// queue. One wakes it for a whole batch: every post wakes the event loop,
// which costs more than the message itself.
class CPostedVorelMessage final : public QEvent {
public:
    static QEvent::Type EventType();
    CPostedVorelMessage() : QEvent(EventType()) {}
};
