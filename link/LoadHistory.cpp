#include "link/LoadHistory.h"

#include "platform/Clock.h"

#include <QDebug>

namespace kestrin {

void CLoadMCUHistory::AddPoint(CLoadMCUHistory* history, uint32_t value)
{
    if (!history)
        return;
    history->m_points.push_back({uint16_t(value & 0x7FFF), Clock::current().tickCount()});
    history->m_sinceReset = true;
}

CLoadMCUHistory* CLoadMCUHistoryPool::Get(int kind, const QString& task, unsigned flags)
{
    if (kind < CLoadMCUHistory::TotalLoad || kind > CLoadMCUHistory::TaskHeap) {
        qWarning("CLoadMCUHistoryPool::Get: unknown history kind %d", kind);
        return nullptr;
    }
    const bool perTask = kind == CLoadMCUHistory::TaskLoad || kind == CLoadMCUHistory::TaskHeap;
    const QString name = perTask ? task.left(TaskNameLength) : QString();
    for (const auto& h : m_histories)
        if (h->Kind() == kind && h->Task() == name)
            return h.get();
    if (!(flags & CreateMissing))
        return nullptr;
    m_histories.push_back(std::make_unique<CLoadMCUHistory>(kind, name));
    return m_histories.back().get();
}

void CLoadMCUHistoryPool::MarkReset()
{
    m_resets.push_back(Clock::current().tickCount());
    for (const auto& h : m_histories)
        h->m_sinceReset = false;
}

CLoadMCUHistoryPool& CLoadMCUHistoryPoolPool::Get(bool bench)
{
    static CLoadMCUHistoryPool pools[2];
    return pools[bench ? 1 : 0];
}

} // namespace kestrin
