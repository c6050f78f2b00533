#pragma once
// What an open box or dialog is about. A box runs a nested event loop under
// which a cable can be pulled, a tree reloaded or a route switched; opened
// bound to what it asks about, it closes unanswered when that goes, and its
// caller acts on nothing.

#include <QObject>
#include <QPointer>
#include <functional>
#include <initializer_list>
#include <memory>

namespace kestrin {

// Something boxes can be bound to: its holder breaks it when it ends or
// changes (a session ends, a tree is replaced). Destroying it breaks it too.
class CBoxSubject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CBoxSubject() override;
    // Every box bound to it so far closes unanswered; later boxes are not
    // affected (a tree reloaded is a new tree).
    void Break();

signals:
    void broken();
};

// The bond of one box to its subjects: broken once any of them breaks or is
// destroyed. Copies share one state. A default bond never breaks.
class CBoxBond {
public:
    CBoxBond() = default;
    CBoxBond(std::initializer_list<const QObject*> subjects);
    explicit CBoxBond(const QObject* subject) : CBoxBond({subject}) {}

    // A subject destroyed before the bond was made counts as gone.
    bool IsBroken() const;
    bool IsBound() const { return m_state != nullptr; }
    // Calls whenBroken once when the bond breaks while owner lives (at once
    // when it is broken already). The connection ends with owner.
    void OnBreak(QObject* owner, std::function<void()> whenBroken) const;

private:
    class State;
    std::shared_ptr<State> m_state;
};

// The one other nested loop of the program: runs the event loop until bond
// breaks (at once when it is broken already, or bound to nothing).
void WaitUntilBroken(const CBoxBond& bond);

} // namespace kestrin
