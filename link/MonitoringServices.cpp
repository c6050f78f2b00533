#include "link/MonitoringServices.h"

#include "link/VorelReports.h"
#include "platform/Clock.h"

#include <algorithm>

namespace {
IParamsLoadLog* g_paramsLog = nullptr;
}

void CLoadMCUHistory::AddPoint(CLoadMCUHistory* history, uint32_t value)
{
    if (!history)
        return;
    if (history->m_points.empty())
        history->m_points.resize(Capacity + 1);
    history->m_points[history->m_end] = {uint16_t(value & 0x7FFF), kestrin::Clock::current().tickCount()};
    history->m_end = (history->m_end + 1) % history->m_points.size();
    history->m_points[history->m_end] = LOAD_POINT{0xFFFF, 0};
    history->m_count = std::min(history->m_count + 1, Capacity);
    history->m_sinceReset = true;
}

const LOAD_POINT& CLoadMCUHistory::Point(size_t i) const
{
    const size_t size = m_points.size();
    return m_points[(m_end + size - m_count + i) % size];
}

CLoadMCUHistory* CLoadMCUHistoryPool::Get(int kind, const QString& task, unsigned flags)
{
    if (kind < CLoadMCUHistory::TOTAL_LOAD || kind > CLoadMCUHistory::TASK_HEAP) {
        VorelInternalError(QStringLiteral("CLoadMCUHistoryPool::Get: kind=%1").arg(kind));
        return nullptr;
    }
    const bool perTask = kind == CLoadMCUHistory::TASK_LOAD || kind == CLoadMCUHistory::TASK_HEAP;
    const QString name = perTask ? task.left(TaskNameLength) : QString();
    for (const auto& h : m_histories)
        if (h->Kind() == kind && h->Task() == name)
            return h.get();
    if (!(flags & CREATE))
        return nullptr;
    m_histories.push_back(std::make_unique<CLoadMCUHistory>(kind, name));
    return m_histories.back().get();
}

void CLoadMCUHistoryPool::MarkReset()
{
    m_resets.push_back(kestrin::Clock::current().tickCount());
    for (const auto& h : m_histories)
        h->ClearResetFlag();
}

std::array<CLoadMCUHistoryPool, 2>& CLoadMCUHistoryPoolPool::Pools()
{
    static std::array<CLoadMCUHistoryPool, 2> pools;
    return pools;
}

CLoadMCUHistoryPool& CLoadMCUHistoryPoolPool::Get(int bench)
{
    return Pools()[bench ? 1 : 0];
}

void SetParamsLoadLog(IParamsLoadLog* log)
{
    g_paramsLog = log;
}

void ParamsLoadLogAddLine(int page, int code, const QString& text)
{
    if (g_paramsLog)
        g_paramsLog->AddLine(page, code, text);
}
