/*
 * Carries the end of a subject to the boxes bound to it. A subject's destruction or Break reaches
 * the State that copies of a bond share, which latches the flag and emits brokenNow once; OnBreak
 * hangs callbacks on that signal.
 */
#include "library/BoxBond.h"

#include <QEventLoop>

#include <vector>

namespace kestrin {

CBoxSubject::~CBoxSubject() = default;

void CBoxSubject::Break()
{
    emit broken();
}

class CBoxBond::State final : public QObject {
    Q_OBJECT
public:
    bool broken = false;
    void Break()
    {
        if (broken)
            return;
        // Set before the signal, so slots see the bond as broken and a nested Break returns at
        // once.
        broken = true;
        emit brokenNow();
    }

signals:
    void brokenNow();
};

CBoxBond::CBoxBond(std::initializer_list<const QObject*> subjects)
    : m_state(std::make_shared<State>())
{
    State* state = m_state.get();
    for (const QObject* subject : subjects) {
        if (!subject) {
            state->broken = true;
            continue;
        }
        QObject::connect(subject, &QObject::destroyed, state, &State::Break);
        if (auto* s = qobject_cast<const CBoxSubject*>(subject))
            QObject::connect(s, &CBoxSubject::broken, state, &State::Break);
    }
}

bool CBoxBond::IsBroken() const
{
    return m_state && m_state->broken;
}

void CBoxBond::OnBreak(QObject* owner, std::function<void()> whenBroken) const
{
    if (!m_state || !whenBroken)
        return;
    if (m_state->broken) {
        whenBroken();
        return;
    }
    // The connection does not keep the State alive: some copy of the bond must last until the
    // break, or whenBroken is not called.
    QObject::connect(m_state.get(), &State::brokenNow, owner, std::move(whenBroken), Qt::DirectConnection);
}

void WaitUntilBroken(const CBoxBond& bond)
{
    if (!bond.IsBound() || bond.IsBroken())
        return;
    QEventLoop loop;
    bond.OnBreak(&loop, [&loop] { loop.quit(); });
    loop.exec();
}

} // namespace kestrin

#include "BoxBond.moc"
