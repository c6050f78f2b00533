#pragma once
// Load and heap histories of the navigator and the bench: five minutes of the
// samples the system messages feed, with the display settings of each curve,
// which the load history windows, their dialog and the tasks table draw.
//
// A sample word: bits 0-15 the history tick (128 ms, wrapping every 65536),
// bits 16-30 the value in 0.01 %, bit 31 the stop bit that ends every walk.

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;

namespace kestrin {
class CustomIniFile;
}

enum : uint8_t { LH_TOTAL_LOAD = 0, LH_TASK_LOAD = 1, LH_TOTAL_HEAP = 2, LH_TASK_HEAP = 3 };
enum : unsigned { LH_CREATE = 1, LH_TOUCH = 2, LH_ANY = 4 };

// RGB(r, g, b) as a COLORREF: red in the low byte.
constexpr uint32_t LhRgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (g << 8) | (b << 16);
}

class CLoadMCUHistory {
public:
    static constexpr int Size = 1024;
    static constexpr uint32_t StopBit = 0x80000000u;
    static constexpr uint16_t FreshLimit = 51;
    static constexpr uint16_t GraphSpan = 2344;
    static constexpr uint16_t ExpiryAge = 2500;
    enum ColorPart { PartLine = 0, PartBar = 1, PartCaption = 2 };

    CLoadMCUHistory(bool bench, uint8_t kind);

    static uint16_t GetTick();
    static int NextIndex(int index) { return index == Size - 1 ? 0 : index + 1; }
    static int PrevIndex(int index) { return index == 0 ? Size - 1 : index - 1; }
    static uint16_t TickOf(uint32_t word) { return uint16_t(word & 0xFFFFu); }
    static uint16_t ValueOf(uint32_t word) { return uint16_t((word >> 16) & 0x7FFFu); }
    static bool Stopped(uint32_t word) { return (word & StopBit) != 0; }
    // (now - tick) modulo 65536.
    static uint16_t Age(uint16_t tick, uint16_t now) { return uint16_t(now - tick); }

    // Nothing for a null history.
    static void AddPoint(CLoadMCUHistory* history, uint32_t value);
    uint32_t GetLastPoint() const { return m_Points[size_t(m_nHead)]; }
    uint32_t GetFirstPoint();
    uint32_t GetNextPoint();
    static uint16_t GetMaxValue(const CLoadMCUHistory* history);
    static void ExpireOld(CLoadMCUHistory* history);

    uint32_t GetColor(int part, bool bad) const;
    void SetColor(int part, bool bad, uint32_t color);
    void SetLineColor(uint32_t color, bool bad, bool save);
    void AdjustByLine(bool bad);
    void SetBoldFont(bool bold);
    void SetLineWidth(uint8_t width);
    void LoadSettings(const QString& section, uint32_t defaultLineColor);

    static bool Enable(CLoadMCUHistory* history);
    static void Disable(CLoadMCUHistory* history);

    // The bar shade of a line colour: each byte x 180 / 255.
    static uint32_t BarShade(uint32_t color);

    const QString& Section() const { return m_Section; }
    uint32_t PointAt(int index) const { return m_Points[size_t(index)]; }
    int Head() const { return m_nHead; }

    std::array<uint32_t, Size> m_Points;
    int m_nHead = Size - 1;
    int m_nIter = -1;
    std::array<uint32_t, 6> m_Colors;
    uint8_t m_nShown = 0;
    bool m_bBoldFont = false;
    uint8_t m_nLineWidth = 2;
    uint8_t m_nKind;
    QString m_Section;
    bool m_bAlive = false;
    bool m_bBench;

private:
    void WriteColor(int index);
};

struct TASK_LOAD_HISTORY {
    std::array<char, 16> name{}; // Windows-1251, zero-padded; 16 characters have no zero
    std::unique_ptr<CLoadMCUHistory> history;
    uint8_t kind = LH_TASK_LOAD;
    uint64_t reported = 0; // the pool's report count when the name was last reported
};

class CLoadMCUHistoryPool {
public:
    static constexpr int TaskNameLength = 16;
    // Task histories kept per kind: a device that renames its tasks would
    // otherwise add one for every name it ever reported.
    static constexpr int MaxTaskHistories = 256;
    static const std::array<uint32_t, 17> Palette;

    explicit CLoadMCUHistoryPool(bool bench);
    ~CLoadMCUHistoryPool();
    CLoadMCUHistoryPool(const CLoadMCUHistoryPool&) = delete;
    CLoadMCUHistoryPool& operator=(const CLoadMCUHistoryPool&) = delete;

    // The history of a kind (and task name for the task kinds); flags LH_*.
    CLoadMCUHistory* Get(uint8_t kind, const QString& name, unsigned flags);
    void MarkReset();
    // The navigator's session ended: a reset as far as the curves go.
    void MarkSessionEnd();
    uint16_t GetFirstReset();
    uint16_t GetPrevReset();
    void ExpireAll();

    // A task name as the pool keys it: its Windows-1251 bytes up to the first
    // zero, at most 16.
    static std::array<char, 16> TaskKey(const QString& name);
    static QString TaskName(const std::array<char, 16>& key);

    const std::vector<uint16_t>& Resets() const { return m_Resets; }
    const std::vector<TASK_LOAD_HISTORY>& Tasks() const { return m_Tasks; }
    bool IsBench() const { return m_bBench; }
    // Tests: every history and reset dropped.
    void Clear();

private:
    void StartExpiry();
    // Past the bound: the kind's history reported least recently goes,
    // unless a window shows it.
    void DropOldestTask(uint8_t kind);

    std::unique_ptr<CLoadMCUHistory> m_TotalLoad;
    std::unique_ptr<CLoadMCUHistory> m_TotalHeap;
    std::vector<TASK_LOAD_HISTORY> m_Tasks; // sorted by kind, then name bytes
    std::vector<uint16_t> m_Resets;        // oldest first
    int m_nResetIter = -1;
    bool m_bEndMarked = false; // the newest mark is a session's end
    uint64_t m_nReports = 0;
    QPointer<QTimer> m_ExpireTimer;
    bool m_bBench;
};

// The program's two pools: the navigator's (0) and the bench's (1).
class CLoadMCUHistoryPoolPool {
public:
    static CLoadMCUHistoryPool& Get(bool bench);
    // The settings file the histories read and write (not owned); null: none.
    static void SetSettings(kestrin::CustomIniFile* settings);
    static kestrin::CustomIniFile* Settings();
};
