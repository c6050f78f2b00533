#pragma once
// One navigator on the line, from the link's first word with it until the
// link says the navigator may have changed (the port closed, failed or
// reopened, another cable, a start message, the channel lost). The start
// message carries no serial number: the next session is never taken for the
// same navigator. What Kestrin learns from that navigator hangs on this object
// (its parts) or is keyed to its number, and goes with it.

#include "library/BoxBond.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

class TNavigatorSession final : public kestrin::CBoxSubject {
    Q_OBJECT
public:
    explicit TNavigatorSession(uint32_t number);
    ~TNavigatorSession() override;

    uint32_t Number() const { return m_number; }
    bool IsEnded() const { return m_ended; }
    // The navigator the session speaks to: the first heard in it (its
    // address), 0 until one is.
    uint8_t NavigatorAddress() const { return m_navigator; }

    // One holder's state for this navigator, made at its first use and
    // destroyed with the session. T is default-constructible.
    template <class T>
    T& Part()
    {
        if (T* found = FindPart<T>())
            return *found;
        auto made = std::make_shared<T>();
        T& part = *made;
        m_parts.emplace_back(std::type_index(typeid(T)), std::move(made));
        return part;
    }
    template <class T>
    T* FindPart() const
    {
        for (const auto& [type, part] : m_parts)
            if (type == std::type_index(typeid(T)))
                return static_cast<T*>(part.get());
        return nullptr;
    }

signals:
    // Once, from the event loop after the read that found the end, just
    // before the navigator-session-ended event reaches the handlers.
    void ended(uint32_t number);

private:
    friend class TData;
    void SetNavigatorAddress(uint8_t address) { m_navigator = address; }
    // Marks it ended and closes every box bound to it.
    void End();

    const uint32_t m_number;
    bool m_ended = false;
    uint8_t m_navigator = 0;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> m_parts;
};
