#pragma once
// What the link and the parameters hand to the monitoring windows: the
// processor-load histories and the parameter-load history. The histories are
// plain data kept here; the windows that draw them live above the link.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct LOAD_POINT {
    uint16_t value = 0; // low 15 bits of the reported value
    uint32_t tick = 0;
};

// One history: a ring of points; the slot after the newest marks the end.
class CLoadMCUHistory {
public:
    static constexpr size_t Capacity = 4096;
    enum Kind : int { TOTAL_LOAD = 0, TASK_LOAD = 1, TOTAL_HEAP = 2, TASK_HEAP = 3 };

    CLoadMCUHistory(int kind, QString task) : m_kind(kind), m_task(std::move(task)) {}

    // Nothing for a null history.
    static void AddPoint(CLoadMCUHistory* history, uint32_t value);

    int Kind() const { return m_kind; }
    const QString& Task() const { return m_task; }
    size_t Count() const { return m_count; }
    // i = 0 is the oldest point kept.
    const LOAD_POINT& Point(size_t i) const;
    size_t End() const { return m_end; }
    bool SinceReset() const { return m_sinceReset; }
    void ClearResetFlag() { m_sinceReset = false; }

private:
    int m_kind;
    QString m_task;
    std::vector<LOAD_POINT> m_points;
    size_t m_end = 0;
    size_t m_count = 0;
    bool m_sinceReset = false;
};

// The histories of one device (the navigator or the bench).
class CLoadMCUHistoryPool {
public:
    enum Flags : unsigned { CREATE = 1 };
    static constexpr int TaskNameLength = 16;

    // The history of the kind (and task, for the kinds 1 and 3); with CREATE a
    // missing one is made. Another kind is an internal error and gives null.
    CLoadMCUHistory* Get(int kind, const QString& task, unsigned flags);
    // A reset of the navigator's processor now; every history's reset flag clears.
    void MarkReset();
    const std::vector<uint32_t>& Resets() const { return m_resets; }
    size_t Count() const { return m_histories.size(); }

private:
    std::vector<std::unique_ptr<CLoadMCUHistory>> m_histories;
    std::vector<uint32_t> m_resets;
};

// The program-wide pool of pools: 0 the navigator, 1 the bench.
class CLoadMCUHistoryPoolPool {
public:
    static CLoadMCUHistoryPool& Get(int bench);

private:
    static std::array<CLoadMCUHistoryPool, 2>& Pools();
};

// The parameter-load history window (page 0 parameters, 1 configuration).
class IParamsLoadLog {
public:
    virtual ~IParamsLoadLog() = default;
    virtual void AddLine(int page, int code, const QString& text) = 0;
};
// Not owned; null drops the lines.
void SetParamsLoadLog(IParamsLoadLog* log);
// TParamsLoadLogForm::AddLine as the link and the parameters call it.
void ParamsLoadLogAddLine(int page, int code, const QString& text = QString());
