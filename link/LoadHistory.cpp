/*
 * Keeps load and heap histories for the device and the bench, with the colours and line style of
 * each. A history is a ring of words, each with a value and a 16-bit tick, walked from the newest
 * back to one marked with StopBit. A pool finds or creates histories in Get, marks resets and has
 * a timer retire what has grown old. Both pools share one settings object, which must be installed
 * before the first Get if stored styles are to be read when a history is created.
 */
#include "link/LoadHistory.h"

#include "library/MessagesSystem.h"
#include "library/SafeNames.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstring>

using namespace kestrin;

namespace {

const char* const ColorKeys[6] = {"ColorLineGood", "ColorLineBad", "ColorBarGood",
                                  "ColorBarBad",   "ColorFontGood", "ColorFontBad"};

constexpr uint32_t Red = LhRgb(255, 0, 0);

int ColorIndex(int part, bool bad)
{
    // Follows the order of ColorKeys: part 1 when bad gives 3, ColorBarBad.
    return part * 2 + (bad ? 1 : 0);
}

CustomIniFile* g_settings = nullptr;

void Flush(CustomIniFile* ini)
{
    if (ini)
        ini->UpdateFile();
}

// Sorts by kind, then by name up to its zero byte. Bytes compare unsigned, since Cyrillic letters
// in code page 1251 lie above 127 and a signed char would put them before Latin ones.
int CompareKeys(uint8_t kindA, const std::array<char, 16>& a, uint8_t kindB, const std::array<char, 16>& b)
{
    if (kindA != kindB)
        return kindA < kindB ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto ca = uint8_t(a[i]), cb = uint8_t(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            break;
    }
    return 0;
}

} // namespace

// ---- one history ----

CLoadMCUHistory::CLoadMCUHistory(bool bench, uint8_t kind) : m_nKind(kind), m_bBench(bench)
{
    // With a stop mark in every slot, a walk over an empty history ends at its first word.
    m_Points.fill(StopBit);
    m_Colors = {LhRgb(0, 255, 0), LhRgb(255, 0, 0), LhRgb(0, 180, 0), LhRgb(190, 0, 0), LhRgb(0, 255, 0), Red};
}

uint16_t CLoadMCUHistory::GetTick()
{
    // One unit is 128 counts of the clock. The number wraps to 0 after 65535, so ticks are
    // compared by distance, not by size.
    return uint16_t((Clock::current().tickCount() >> 7) & 0xFFFFu);
}

void CLoadMCUHistory::AddPoint(CLoadMCUHistory* history, uint32_t value)
{
    if (!history)
        return;
    history->m_nHead = NextIndex(history->m_nHead);
    // The value keeps its low 15 bits, in bits 16 to 30: value 5 at tick 3 gives 0x00050003. This
    // also wipes a stop mark left in the slot.
    history->m_Points[size_t(history->m_nHead)] = ((value & 0x7FFFu) << 16) | GetTick();
    // Once the ring is full the next slot holds the oldest word; the mark keeps a walk from
    // running on into the newest points again.
    history->m_Points[size_t(NextIndex(history->m_nHead))] |= StopBit;
}

uint32_t CLoadMCUHistory::GetFirstPoint()
{
    // One past the newest word, since GetNextPoint steps back before it reads.
    m_nIter = m_nHead + 1;
    return GetNextPoint();
}

uint32_t CLoadMCUHistory::GetNextPoint()
{
    if (m_nIter == -1) {
        ReportInternalError("CLoadMCUHistory::GetNextPoint: Недопустимый контекст");
        m_nIter = m_nHead;
    } else {
        m_nIter = m_nIter == 0 ? Size - 1 : m_nIter - 1;
    }
    const uint32_t word = m_Points[size_t(m_nIter)];
    // The stop word is still returned, so the caller must test for it; asking again without
    // GetFirstPoint is reported as an error and restarts at the newest word.
    if (Stopped(word))
        m_nIter = -1;
    return word;
}

uint16_t CLoadMCUHistory::GetMaxValue(const CLoadMCUHistory* history)
{
    if (!history)
        return 0;
    const uint16_t now = GetTick();
    uint16_t best = 0;
    int i = history->m_nHead;
    for (int n = 0; n < Size; ++n, i = PrevIndex(i)) {
        const uint32_t w = history->m_Points[size_t(i)];
        // Points behind this one are older still, so the search can end here. A point aged exactly
        // GraphSpan still counts.
        if (Stopped(w) || Age(TickOf(w), now) >= GraphSpan + 1)
            break;
        best = std::max(best, ValueOf(w));
    }
    return best;
}

void CLoadMCUHistory::ExpireOld(CLoadMCUHistory* history)
{
    if (!history)
        return;
    const uint16_t now = GetTick();
    int i = history->m_nHead;
    for (int n = 0; n < Size; ++n, i = PrevIndex(i)) {
        uint32_t& w = history->m_Points[size_t(i)];
        if (Stopped(w))
            break;
        // The mark is set after the stop test, so the loop goes on to mark the older points too.
        // Left unmarked, they would look recent again when the 16-bit tick comes round.
        if (Age(TickOf(w), now) >= ExpiryAge)
            w |= StopBit;
    }
}

uint32_t CLoadMCUHistory::GetColor(int part, bool bad) const
{
    if (part < 0 || part > 2) {
        ReportInternalError("Недопустимый тип цвета #%d", part);
        return 0x1FFFFFFF;
    }
    return m_Colors[size_t(ColorIndex(part, bad))];
}

// Leaves the flush to the caller, so that a change of three colours updates the file once.
void CLoadMCUHistory::WriteColor(int index)
{
    if (CustomIniFile* ini = CLoadMCUHistoryPoolPool::Settings(); ini && !m_Section.isEmpty())
        ini->WriteInteger(m_Section, QLatin1String(ColorKeys[index]), int(m_Colors[size_t(index)]));
}

void CLoadMCUHistory::SetColor(int part, bool bad, uint32_t color)
{
    if (part < 0 || part > 2) {
        ReportInternalError("Недопустимый тип цвета #%d", part);
        return;
    }
    const int index = ColorIndex(part, bad);
    if (m_Colors[size_t(index)] == color)
        return;
    m_Colors[size_t(index)] = color;
    if (!m_Section.isEmpty()) {
        WriteColor(index);
        Flush(CLoadMCUHistoryPoolPool::Settings());
    }
}

// Scales each byte by 180/255, rounding down: 255 becomes 180 and 128 becomes 90.
uint32_t CLoadMCUHistory::BarShade(uint32_t color)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= (((color >> shift) & 0xFFu) * 180 / 255) << shift;
    return out;
}

// Derives bar and caption colours from the line's, replacing those set through SetColor. With save
// false nothing is written, which lets LoadSettings lay down defaults in memory alone.
void CLoadMCUHistory::SetLineColor(uint32_t color, bool bad, bool save)
{
    m_Colors[size_t(ColorIndex(PartLine, bad))] = color;
    m_Colors[size_t(ColorIndex(PartCaption, bad))] = color;
    m_Colors[size_t(ColorIndex(PartBar, bad))] = BarShade(color);
    if (save && !m_Section.isEmpty()) {
        for (int part : {PartLine, PartBar, PartCaption})
            WriteColor(ColorIndex(part, bad));
        Flush(CLoadMCUHistoryPoolPool::Settings());
    }
}

void CLoadMCUHistory::AdjustByLine(bool bad)
{
    SetLineColor(m_Colors[size_t(ColorIndex(PartLine, bad))], bad, true);
}

void CLoadMCUHistory::SetBoldFont(bool bold)
{
    if (m_bBoldFont == bold)
        return;
    m_bBoldFont = bold;
    if (CustomIniFile* ini = CLoadMCUHistoryPoolPool::Settings(); ini && !m_Section.isEmpty()) {
        ini->WriteBool(m_Section, QStringLiteral("BoldFont"), bold);
        Flush(ini);
    }
}

void CLoadMCUHistory::SetLineWidth(uint8_t width)
{
    if (m_nLineWidth == width)
        return;
    m_nLineWidth = width;
    if (CustomIniFile* ini = CLoadMCUHistoryPoolPool::Settings(); ini && !m_Section.isEmpty()) {
        ini->WriteInteger(m_Section, QStringLiteral("LineWidth"), width);
        Flush(ini);
    }
}

void CLoadMCUHistory::LoadSettings(const QString& section, uint32_t defaultLineColor)
{
    // An empty section keeps the name from an earlier call and reads its values again.
    if (!section.isEmpty())
        m_Section = section + (m_bBench ? QStringLiteral("_BENCH") : QString());
    if (m_Section.isEmpty())
        return;
    // Defaults come first because the reads below fall back on what m_Colors holds; without a
    // settings object they simply stay.
    SetLineColor(defaultLineColor, false, false);
    SetLineColor(Red, true, false);
    CustomIniFile* ini = CLoadMCUHistoryPoolPool::Settings();
    if (!ini)
        return;
    for (int index : {0, 4, 2, 1, 5, 3})
        m_Colors[size_t(index)] =
            uint32_t(ini->ReadInteger(m_Section, QLatin1String(ColorKeys[index]), int(m_Colors[size_t(index)])));
    m_bBoldFont = ini->ReadBool(m_Section, QStringLiteral("BoldFont"), true);
    m_nLineWidth = uint8_t(ini->ReadInteger(m_Section, QStringLiteral("LineWidth"), 2));
}

bool CLoadMCUHistory::Enable(CLoadMCUHistory* history)
{
    // m_nShown counts viewers in one byte. At 255 another is refused, since wrapping to 0 would
    // make a history on show look free to DropOldestTask. Only a call that returned true is to be
    // paired with Disable.
    if (!history || history->m_nShown == 255)
        return false;
    ++history->m_nShown;
    return true;
}

void CLoadMCUHistory::Disable(CLoadMCUHistory* history)
{
    if (history && history->m_nShown > 0) {
        --history->m_nShown;
        return;
    }
    ReportInternalError("Отменяется вывод истории, который не был включен");
}

// ---- one peer's histories ----

const std::array<uint32_t, 17> CLoadMCUHistoryPool::Palette = {
    LhRgb(128, 0, 0),     LhRgb(128, 128, 0),   LhRgb(0, 0, 128),     LhRgb(128, 0, 128),   LhRgb(0, 128, 128),
    LhRgb(128, 128, 128), LhRgb(192, 192, 192), LhRgb(0, 255, 0),     LhRgb(255, 255, 0),   LhRgb(0, 0, 255),
    LhRgb(255, 0, 255),   LhRgb(0, 255, 255),   LhRgb(255, 255, 255), LhRgb(192, 220, 192), LhRgb(166, 202, 240),
    LhRgb(255, 251, 240), LhRgb(160, 160, 164)};

CLoadMCUHistoryPool::CLoadMCUHistoryPool(bool bench) : m_bBench(bench) {}

CLoadMCUHistoryPool::~CLoadMCUHistoryPool()
{
    // The timer's callback holds this pool's address, so the timer must not outlive it.
    delete m_ExpireTimer.data();
}

void CLoadMCUHistoryPool::StartExpiry()
{
    // The timer needs the application's event loop, which static pools predate.
    if (m_ExpireTimer || !QCoreApplication::instance())
        return;
    m_ExpireTimer = new QTimer(QCoreApplication::instance());
    m_ExpireTimer->setInterval(5000);
    QObject::connect(m_ExpireTimer.data(), &QTimer::timeout, [this] { ExpireAll(); });
    m_ExpireTimer->start();
}

// Cuts the name at a zero byte or after TaskNameLength bytes and fills up with zeros; names alike
// up to there share one history.
std::array<char, 16> CLoadMCUHistoryPool::TaskKey(const QString& name)
{
    std::array<char, 16> key{};
    const QByteArray bytes = toCp1251(name);
    const qsizetype n = std::min<qsizetype>(qstrnlen(bytes.constData(), size_t(bytes.size())), TaskNameLength);
    std::memcpy(key.data(), bytes.constData(), size_t(n));
    return key;
}

QString CLoadMCUHistoryPool::TaskName(const std::array<char, 16>& key)
{
    return fromCp1251(QByteArrayView(key.data(), qsizetype(qstrnlen(key.data(), key.size()))));
}

CLoadMCUHistory* CLoadMCUHistoryPool::Get(uint8_t kind, const QString& name, unsigned flags)
{
    StartExpiry();
    CLoadMCUHistory* history = nullptr;
    const bool create = (flags & LH_CREATE) != 0;
    switch (kind) {
    case LH_TOTAL_LOAD:
    case LH_TOTAL_HEAP: {
        std::unique_ptr<CLoadMCUHistory>& slot = kind == LH_TOTAL_LOAD ? m_TotalLoad : m_TotalHeap;
        if (!slot) {
            if (!create)
                return nullptr;
            slot = std::make_unique<CLoadMCUHistory>(m_bBench, kind);
            if (kind == LH_TOTAL_LOAD)
                slot->LoadSettings(QStringLiteral("TotalMCULoadDRAW"), LhRgb(0, 255, 0));
            else
                slot->LoadSettings(QStringLiteral("TotalHeapUsed"), LhRgb(0, 0, 255));
        }
        history = slot.get();
        break;
    }
    case LH_TASK_LOAD:
    case LH_TASK_HEAP: {
        const std::array<char, 16> key = TaskKey(name);
        const auto at = std::lower_bound(m_Tasks.begin(), m_Tasks.end(), 0, [&](const TASK_LOAD_HISTORY& e, int) {
            return CompareKeys(e.kind, e.name, kind, key) < 0;
        });
        if (at != m_Tasks.end() && CompareKeys(at->kind, at->name, kind, key) == 0) {
            history = at->history.get();
            // Looking an entry up without these flags does not renew its age, so it can still
            // become the oldest for DropOldestTask.
            if (flags & (LH_CREATE | LH_TOUCH))
                at->reported = ++m_nReports;
            break;
        }
        if (!create)
            return nullptr;
        TASK_LOAD_HISTORY entry;
        entry.name = key;
        entry.kind = kind;
        entry.reported = ++m_nReports;
        entry.history = std::make_unique<CLoadMCUHistory>(m_bBench, kind);
        // A device name becomes a section: brackets or line breaks would split it.
        const QString section =
            (kind == LH_TASK_LOAD ? QStringLiteral("TASK_DRAW_") : QStringLiteral("HEAP_DRAW_"))
            + SafeSectionName(TaskName(key));
        // The default colour goes by how many tasks of both kinds are listed: with 17 entries, the
        // eighteenth task gets the first colour again.
        entry.history->LoadSettings(section, Palette[m_Tasks.size() % Palette.size()]);
        // The entry moves into the list, but the history it owns keeps its address.
        history = entry.history.get();
        m_Tasks.insert(at, std::move(entry));
        DropOldestTask(kind);
        break;
    }
    default:
        ReportInternalError("Недопустимый тип истории загрузки системы #%d", int(kind));
        return nullptr;
    }
    if (flags & LH_TOUCH)
        history->m_bAlive = true;
    // After a reset a task's history stays stored but hidden, unless LH_ANY asks for it, until
    // LH_TOUCH revives it with its old points.
    return (flags & LH_ANY) || history->m_bAlive ? history : nullptr;
}

void CLoadMCUHistoryPool::DropOldestTask(uint8_t kind)
{
    int count = 0;
    auto oldest = m_Tasks.end();
    for (auto it = m_Tasks.begin(); it != m_Tasks.end(); ++it) {
        if (it->kind != kind)
            continue;
        ++count;
        // Histories on show count towards the limit but are never picked.
        if (it->history->m_nShown == 0 && (oldest == m_Tasks.end() || it->reported < oldest->reported))
            oldest = it;
    }
    if (count > MaxTaskHistories && oldest != m_Tasks.end())
        m_Tasks.erase(oldest);
}

void CLoadMCUHistoryPool::MarkReset()
{
    // A start message ends the session before it is logged: one mark for both.
    const uint16_t now = CLoadMCUHistory::GetTick();
    // The mark is skipped only if a session end set the last one in this same tick; one tick later
    // a second mark is added.
    if (!m_bEndMarked || m_Resets.empty() || m_Resets.back() != now)
        m_Resets.push_back(now);
    m_bEndMarked = false;
    for (TASK_LOAD_HISTORY& e : m_Tasks)
        e.history->m_bAlive = false;
}

void CLoadMCUHistoryPool::MarkSessionEnd()
{
    MarkReset();
    m_bEndMarked = true;
}

uint16_t CLoadMCUHistoryPool::GetFirstReset()
{
    m_nResetIter = int(m_Resets.size());
    return GetPrevReset();
}

uint16_t CLoadMCUHistoryPool::GetPrevReset()
{
    if (m_nResetIter < 0 || m_nResetIter > int(m_Resets.size())) {
        ReportInternalError("CLoadMCUHistoryPool::GetPrevReset: Недопустимый контекст");
        m_nResetIter = -1;
    } else {
        --m_nResetIter;
    }
    // Past the oldest mark the walk ends with a made-up one, ExpiryAge ticks back. A further call
    // without GetFirstReset is reported.
    if (m_nResetIter < 0)
        return uint16_t(CLoadMCUHistory::GetTick() - CLoadMCUHistory::ExpiryAge);
    return m_Resets[size_t(m_nResetIter)];
}

void CLoadMCUHistoryPool::ExpireAll()
{
    const uint16_t now = CLoadMCUHistory::GetTick();
    // Marks stand in order of time, so the loop can stop at the first young one.
    while (!m_Resets.empty() && CLoadMCUHistory::Age(m_Resets.front(), now) >= CLoadMCUHistory::ExpiryAge)
        m_Resets.erase(m_Resets.begin());
    for (auto it = m_Tasks.rbegin(); it != m_Tasks.rend(); ++it)
        CLoadMCUHistory::ExpireOld(it->history.get());
    CLoadMCUHistory::ExpireOld(m_TotalLoad.get());
    CLoadMCUHistory::ExpireOld(m_TotalHeap.get());
}

// Destroys the histories, so pointers obtained from Get are dead afterwards.
void CLoadMCUHistoryPool::Clear()
{
    m_TotalLoad.reset();
    m_TotalHeap.reset();
    m_Tasks.clear();
    m_Resets.clear();
    m_nResetIter = -1;
    m_bEndMarked = false;
}

// ---- both peers ----

CLoadMCUHistoryPool& CLoadMCUHistoryPoolPool::Get(bool bench)
{
    static CLoadMCUHistoryPool device(false);
    static CLoadMCUHistoryPool benchPool(true);
    return bench ? benchPool : device;
}

void CLoadMCUHistoryPoolPool::SetSettings(CustomIniFile* settings)
{
    // Only the pointer is kept: the object must live until another or null replaces it. With null,
    // styles still change in memory but are neither read nor saved.
    g_settings = settings;
}

CustomIniFile* CLoadMCUHistoryPoolPool::Settings()
{
    return g_settings;
}
