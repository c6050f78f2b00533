/*
 * Keeps a list of message handlers without duplicates and calls them in order, and supplies the
 * event type that wakes the dispatch.
 */
#include "link/Handlers.h"

#include "link/Vorelmessagec.h"

bool CMessageHandlerList::Add(const TVorelMessageEvent& handler)
{
    if (!handler || m_handlers.contains(handler))
        return false;
    m_handlers.append(handler);
    return true;
}

void CMessageHandlerList::Remove(const TVorelMessageEvent& handler)
{
    // Going from the end, a removal shifts only entries already tested.
    for (qsizetype i = m_handlers.size(); i-- > 0;)
        if (m_handlers[i] == handler)
            m_handlers.removeAt(i);
}

bool CMessageHandlerList::Contains(const TVorelMessageEvent& handler) const
{
    return m_handlers.contains(handler);
}

void CMessageHandlerList::Dispatch(CVorelMessage* message) const
{
    // The copy keeps the order of the start; the list itself may change under us.
    const QList<TVorelMessageEvent> snapshot = m_handlers;
    for (const TVorelMessageEvent& handler : snapshot)
        if (m_handlers.contains(handler))
            handler(message);
}

QEvent::Type CPostedVorelMessage::EventType()
{
    // Qt may give another number if this one is taken; the static registers it once for all
    // events.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType(QEvent::User + 1));
    return type;
}

