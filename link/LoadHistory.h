#pragma once
// Load and heap histories of the navigator and the bench: the points the
// system messages feed, which the load graphs draw.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrin {

class CLoadMCUHistory {
public:
    struct Point {
        uint16_t value; // low 15 bits of the sample
        uint32_t tick;
    };
    enum Kind { TotalLoad = 0, TaskLoad = 1, TotalHeap = 2, TaskHeap = 3 };

    CLoadMCUHistory(int kind, QString task) : m_kind(kind), m_task(std::move(task)) {}

    // Appends a point (nothing for null).
    static void AddPoint(CLoadMCUHistory* history, uint32_t value);

    int Kind() const { return m_kind; }
    const QString& Task() const { return m_task; }
    const std::vector<Point>& Points() const { return m_points; }
    // False once the navigator was reset after the last point.
    bool SinceReset() const { return m_sinceReset; }

private:
    friend class CLoadMCUHistoryPool;
    int m_kind;
    QString m_task;
    std::vector<Point> m_points;
    bool m_sinceReset = true;
};

class CLoadMCUHistoryPool {
public:
    static constexpr int TaskNameLength = 16;
    enum Flags { CreateMissing = 1 };

    // The history of a kind (and task for the task kinds); with CreateMissing
    // a missing one is made. Another kind is an internal error: null.
    CLoadMCUHistory* Get(int kind, const QString& task, unsigned flags);
    // The navigator's microcontroller was reset now.
    void MarkReset();

    const std::vector<uint32_t>& Resets() const { return m_resets; }
    const std::vector<std::unique_ptr<CLoadMCUHistory>>& Histories() const { return m_histories; }

private:
    std::vector<std::unique_ptr<CLoadMCUHistory>> m_histories;
    std::vector<uint32_t> m_resets;
};

// The program's two pools: the navigator's (0) and the bench's (1).
class CLoadMCUHistoryPoolPool {
public:
    static CLoadMCUHistoryPool& Get(bool bench);
};

} // namespace kestrin
