/*
 * Tests the load histories: a ring of 1024 time-stamped samples, the pool that finds rings by kind
 * and task name, and the colours and fonts each ring keeps in the settings file. A walk runs from
 * the newest sample back until it meets a word with the stop bit, and expiry works by setting that
 * bit on old words. Time comes from a virtual clock counted in ticks of 128 ms, so ages can be set
 * exactly. Error messages are collected by a scripted responder and compared as text. The pool
 * outlives a test, so the fixture clears it before and after each one.
 */
#include "link/LoadHistory.h"

#include "library/MessagesSystem.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

class LoadHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ini = std::make_unique<IniFile>(dir.filePath(QStringLiteral("Kestrin.ini")));
        // The pool gets a plain pointer while the fixture keeps ownership, so TearDown has to take
        // it back before ini is destroyed.
        CLoadMCUHistoryPoolPool::SetSettings(ini.get());
        pool.Clear();
    }
    void TearDown() override
    {
        pool.Clear();
        CLoadMCUHistoryPoolPool::SetSettings(nullptr);
    }
    // Takes history ticks, not milliseconds: Ticks(10) moves the clock by 1280 ms.
    void Ticks(uint32_t n) { clock.advance(n * 128); }
    QStringList Errors() const
    {
        QStringList out;
        for (const auto& b : responder.boxes)
            out << b.text;
        return out;
    }
    // The values a walk from the newest sample returns, the stopped word included.
    static std::vector<uint32_t> Walk(CLoadMCUHistory& h)
    {
        std::vector<uint32_t> out;
        uint32_t w = h.GetFirstPoint();
        out.push_back(w);
        // The size limit ends the loop if no stopped word is ever met. A correct walk has at most
        // 1024 entries.
        while (!CLoadMCUHistory::Stopped(w) && out.size() < 2000)
            out.push_back(w = h.GetNextPoint());
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<IniFile> ini;
    // Starts at tick 7000, far enough from zero that subtracting the 2500-tick lifetime does not
    // wrap.
    VirtualClock clock{7 * 128 * 1000};
    ScopedClock scoped{clock};
    CScriptedResponder responder;
    // Declared after the responder it refers to, so it is destroyed first; the same order holds
    // for the clock and its scope above.
    ScopedResponder scopedResponder{responder};
    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
};

TEST_F(LoadHistoryTest, TickIsMillisecondsOver128In16Bits)
{
    clock.setTick(0xFFFFFFFFu);
    EXPECT_EQ(CLoadMCUHistory::GetTick(), 0xFFFF);
    // 70000 does not fit in 16 bits and wraps to 4464.
    clock.setTick(128 * 70000);
    EXPECT_EQ(CLoadMCUHistory::GetTick(), uint16_t(70000 - 65536));
}

TEST_F(LoadHistoryTest, FirstSampleTakesSlotZeroAndStopsTheNext)
{
    CLoadMCUHistory h(false, LH_TOTAL_LOAD);
    // The head starts on the last slot, so the first sample advances it around to slot 0.
    EXPECT_EQ(h.Head(), 1023);
    CLoadMCUHistory::AddPoint(&h, 4200);
    EXPECT_EQ(h.Head(), 0);
    EXPECT_EQ(CLoadMCUHistory::ValueOf(h.PointAt(0)), 4200);
    EXPECT_FALSE(CLoadMCUHistory::Stopped(h.PointAt(0)));
    EXPECT_TRUE(CLoadMCUHistory::Stopped(h.PointAt(1)));
    const auto walk = Walk(h);
    ASSERT_EQ(walk.size(), 2u);
    EXPECT_EQ(CLoadMCUHistory::ValueOf(walk[0]), 4200);
    EXPECT_EQ(CLoadMCUHistory::ValueOf(walk[1]), 0);
    // Reaching the stopped word ends the walk and resets the iterator to -1, the state in which
    // GetNextPoint reports an error.
    EXPECT_EQ(h.m_nIter, -1);
    CLoadMCUHistory::AddPoint(nullptr, 1); // nothing happens
}

TEST_F(LoadHistoryTest, RingHoldsAtMost1023Samples)
{
    CLoadMCUHistory h(false, LH_TOTAL_LOAD);
    // Fills slots 0 to 1022. Slot 1023 stays stopped, because one slot always has to separate the
    // newest sample from the oldest.
    for (uint32_t i = 1; i <= 1023; ++i)
        CLoadMCUHistory::AddPoint(&h, i);
    auto walk = Walk(h);
    ASSERT_EQ(walk.size(), 1024u) << "1023 samples and the stopped slot after the head";
    EXPECT_EQ(CLoadMCUHistory::ValueOf(walk[1022]), 1);
    // The stopped word keeps what it held before.
    CLoadMCUHistory::AddPoint(&h, 1024);
    walk = Walk(h);
    ASSERT_EQ(walk.size(), 1024u);
    EXPECT_EQ(CLoadMCUHistory::ValueOf(walk[0]), 1024);
    EXPECT_EQ(CLoadMCUHistory::ValueOf(walk[1022]), 2) << "the oldest sample was overwritten";
    EXPECT_EQ(CLoadMCUHistory::ValueOf(walk[1023]), 1) << "its value stays readable behind the stop bit";
}

TEST_F(LoadHistoryTest, ValuesKeepFifteenBits)
{
    const struct {
        uint32_t in;
        // Only the low 15 bits survive: 40000 - 32768 = 7232, and 0x18000 has none of them set.
        uint16_t stored;
    } rows[] = {{0, 0}, {10000, 10000}, {12000, 12000}, {32767, 32767}, {40000, 7232}, {0x18000, 0}};
    CLoadMCUHistory h(false, LH_TASK_LOAD);
    for (const auto& r : rows) {
        CLoadMCUHistory::AddPoint(&h, r.in);
        EXPECT_EQ(CLoadMCUHistory::ValueOf(h.GetLastPoint()), r.stored) << r.in;
    }
}

TEST_F(LoadHistoryTest, MaxValueLooksAtTheGraphSpanOnly)
{
    EXPECT_EQ(CLoadMCUHistory::GetMaxValue(nullptr), 0);
    CLoadMCUHistory h(false, LH_TOTAL_LOAD);
    EXPECT_EQ(CLoadMCUHistory::GetMaxValue(&h), 0);
    CLoadMCUHistory::AddPoint(&h, 9000);
    // The samples are taken at ticks 7000 and 9000. The maximum is 9000 up to tick 9344 and drops
    // to 3000 at 9345, although the older sample is not stopped yet.
    Ticks(2000);
    CLoadMCUHistory::AddPoint(&h, 3000);
    EXPECT_EQ(CLoadMCUHistory::GetMaxValue(&h), 9000);
    Ticks(344);
    EXPECT_EQ(CLoadMCUHistory::GetMaxValue(&h), 9000) << "2344 ticks old still counts";
    Ticks(1);
    EXPECT_EQ(CLoadMCUHistory::GetMaxValue(&h), 3000) << "2345 ticks old is ignored before any expiry";
}

TEST_F(LoadHistoryTest, ExpiryStopsSamplesFrom2500TicksAcrossTheWrap)
{
    // The first sample gets tick 65436. After 2499 ticks the counter has wrapped to 2399, and the
    // age is right only if the difference is taken in 16 bits: 2399 - 65436 + 65536 = 2499.
    clock.setTick(uint32_t(65536 - 100) * 128); // the tick wraps in between
    CLoadMCUHistory h(false, LH_TOTAL_LOAD);
    CLoadMCUHistory::AddPoint(&h, 100);
    Ticks(10);
    CLoadMCUHistory::AddPoint(&h, 200);
    Ticks(2489);
    CLoadMCUHistory::ExpireOld(&h);
    EXPECT_EQ(Walk(h).size(), 3u) << "2499 ticks: nothing expired";
    Ticks(1);
    CLoadMCUHistory::ExpireOld(&h);
    auto walk = Walk(h);
    // The second sample is 2490 ticks old and remains. The first is still returned, but as the
    // stopped word that ends the walk.
    ASSERT_EQ(walk.size(), 2u);
    EXPECT_EQ(CLoadMCUHistory::ValueOf(walk[1]), 100) << "the expired word keeps its value";
    CLoadMCUHistory::ExpireOld(nullptr);
}

TEST_F(LoadHistoryTest, WalkWithoutStartIsReportedAndRestartsAtTheHead)
{
    CLoadMCUHistory h(false, LH_TOTAL_LOAD);
    CLoadMCUHistory::AddPoint(&h, 77);
    // GetFirstPoint was not called, so the call reports the error and still returns the newest
    // sample.
    EXPECT_EQ(CLoadMCUHistory::ValueOf(h.GetNextPoint()), 77);
    EXPECT_EQ(Errors(), QStringList{QStringLiteral("CLoadMCUHistory::GetNextPoint: Недопустимый контекст")});
}

TEST_F(LoadHistoryTest, LookupFlags)
{
    // Without flags Get returns only a history that is alive. LH_ANY also returns one that is not,
    // LH_CREATE adds a missing one without making it alive, and LH_TOUCH makes it alive.
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), 0), nullptr);
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), LH_ANY), nullptr) << "not created without LH_CREATE";
    CLoadMCUHistory* created = pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), LH_CREATE);
    EXPECT_EQ(created, nullptr) << "created, but not alive";
    CLoadMCUHistory* idle = pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), LH_ANY);
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(idle->m_bAlive);
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), LH_TOUCH), idle);
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), 0), idle);

    // Totals do not use the name, so the lookup with an empty name below finds the same object.
    CLoadMCUHistory* total = pool.Get(LH_TOTAL_LOAD, QStringLiteral("ignored"), LH_CREATE | LH_TOUCH);
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(pool.Get(LH_TOTAL_LOAD, QString(), 0), total);
    EXPECT_EQ(pool.Get(LH_TASK_HEAP, QStringLiteral("IDLE"), LH_ANY), nullptr) << "kinds are apart";

    // A reset makes task histories not alive but keeps the objects. Touching one later revives the
    // same pointer with its samples, and totals stay alive throughout.
    pool.MarkReset();
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), 0), nullptr) << "gone with the reset";
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), LH_ANY), idle);
    EXPECT_EQ(pool.Get(LH_TOTAL_LOAD, QString(), 0), total) << "totals keep theirs";
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), LH_CREATE | LH_TOUCH), idle);
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("IDLE"), 0), idle);

    // Kind 4 is not a valid one: nothing is created, and the error is reported once.
    EXPECT_EQ(pool.Get(4, QString(), LH_CREATE), nullptr);
    EXPECT_EQ(Errors(), QStringList{QStringLiteral("Недопустимый тип истории загрузки системы #4")});
}

TEST_F(LoadHistoryTest, TaskNamesCountSixteenBytesWithCase)
{
    const unsigned f = LH_CREATE | LH_TOUCH;
    CLoadMCUHistory* a = pool.Get(LH_TASK_LOAD, QStringLiteral("ABCDEFGHIJKLMNOP_one"), f);
    // Both names share their first 16 bytes, so they lead to one history.
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("ABCDEFGHIJKLMNOP_two"), f), a);
    CLoadMCUHistory* lower = pool.Get(LH_TASK_LOAD, QStringLiteral("abcdefghijklmnop"), f);
    EXPECT_NE(lower, a);
    EXPECT_EQ(pool.Tasks().size(), 2u);
    EXPECT_EQ(a->Section(), QStringLiteral("TASK_DRAW_ABCDEFGHIJKLMNOP"));
    // Sorted by kind, then bytes: capitals first.
    EXPECT_EQ(CLoadMCUHistoryPool::TaskName(pool.Tasks()[0].name), QStringLiteral("ABCDEFGHIJKLMNOP"));
    // Cyrillic names are keyed by their Windows-1251 bytes.
    CLoadMCUHistory* ru = pool.Get(LH_TASK_HEAP, QStringLiteral("Задача"), f);
    EXPECT_EQ(ru->Section(), QStringLiteral("HEAP_DRAW_Задача"));
    EXPECT_EQ(pool.Get(LH_TASK_HEAP, QStringLiteral("Задача"), 0), ru);
}

TEST_F(LoadHistoryTest, NamesThatWouldBreakTheSettingsFileBecomeSafeSections)
{
    const struct {
        QString name;
        QString section;
    } rows[] = {
        {QStringLiteral("GPS]"), QStringLiteral("TASK_DRAW_GPS_")},
        {QStringLiteral("[x"), QStringLiteral("TASK_DRAW__x")},
        {QStringLiteral("a\r\nb"), QStringLiteral("TASK_DRAW_a__b")},
        {QStringLiteral("plain"), QStringLiteral("TASK_DRAW_plain")},
    };
    for (const auto& r : rows) {
        CLoadMCUHistory* h = pool.Get(LH_TASK_LOAD, r.name, LH_CREATE | LH_ANY);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->Section(), r.section) << qPrintable(r.name);
        // 3 differs from the default width of 2, so the setter really writes and the section
        // appears in the file.
        h->SetLineWidth(3);
        EXPECT_EQ(ini->ReadInteger(r.section, QStringLiteral("LineWidth"), 0), 3);
    }
    EXPECT_EQ(ini->ReadSections().size(), 4);
}

TEST_F(LoadHistoryTest, SectionsAreSharedWithoutCase)
{
    ini->WriteInteger(QStringLiteral("TASK_DRAW_IDLE"), QStringLiteral("LineWidth"), 4);
    // The pool tells idle from IDLE, but the settings file ignores case in section names, so the
    // new history picks up the stored width 4.
    CLoadMCUHistory* lower = pool.Get(LH_TASK_LOAD, QStringLiteral("idle"), LH_CREATE | LH_ANY);
    EXPECT_EQ(lower->m_nLineWidth, 4);
}

TEST_F(LoadHistoryTest, PaletteFollowsTheTaskCountOfBothKinds)
{
    for (int i = 0; i < 18; ++i) {
        const uint8_t kind = i % 2 ? LH_TASK_HEAP : LH_TASK_LOAD;
        // The colour index is the number of task histories of both kinds at creation, modulo 17.
        // T17 is the eighteenth and gets colour 0 again.
        CLoadMCUHistory* h = pool.Get(kind, QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0')), LH_CREATE | LH_ANY);
        EXPECT_EQ(h->GetColor(CLoadMCUHistory::PartLine, false), CLoadMCUHistoryPool::Palette[size_t(i % 17)]) << i;
    }
    EXPECT_EQ(pool.Get(LH_TASK_HEAP, QStringLiteral("T17"), LH_ANY)->GetColor(0, false), LhRgb(128, 0, 0));
}

TEST_F(LoadHistoryTest, TaskHistoriesKeepTheMostRecentlyReportedNames)
{
    const int bound = CLoadMCUHistoryPool::MaxTaskHistories;
    const auto name = [](int i) { return QStringLiteral("T%1").arg(i); };
    CLoadMCUHistory* shown = pool.Get(LH_TASK_LOAD, QStringLiteral("SHOWN"), LH_CREATE | LH_ANY);
    // A history on display is not dropped, even though this one is never reported again.
    ASSERT_TRUE(CLoadMCUHistory::Enable(shown));
    pool.Get(LH_TASK_HEAP, QStringLiteral("HEAP"), LH_CREATE);
    for (int i = 0; i < 20000; ++i) {
        pool.Get(LH_TASK_LOAD, name(i), LH_CREATE | LH_TOUCH);
        // One name reported all along stays.
        pool.Get(LH_TASK_LOAD, name(0), LH_TOUCH);
    }
    int loads = 0;
    for (const TASK_LOAD_HISTORY& e : pool.Tasks())
        loads += e.kind == LH_TASK_LOAD;
    EXPECT_EQ(loads, bound);
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, QStringLiteral("SHOWN"), LH_ANY), shown) << "shown in a window";
    EXPECT_NE(pool.Get(LH_TASK_LOAD, name(0), LH_ANY), nullptr);
    EXPECT_NE(pool.Get(LH_TASK_LOAD, name(19999), LH_ANY), nullptr);
    // SHOWN and T0 take two of the places, which leaves bound - 2 for the newest names. Those run
    // from 19999 down to 19999 - bound + 3.
    EXPECT_NE(pool.Get(LH_TASK_LOAD, name(19999 - bound + 3), LH_ANY), nullptr);
    EXPECT_EQ(pool.Get(LH_TASK_LOAD, name(19999 - bound + 2), LH_ANY), nullptr) << "the oldest went";
    EXPECT_NE(pool.Get(LH_TASK_HEAP, QStringLiteral("HEAP"), LH_ANY), nullptr) << "kinds are bounded apart";
    CLoadMCUHistory::Disable(shown);
}

TEST_F(LoadHistoryTest, DefaultsAreDerivedAndStoredValuesWin)
{
    CLoadMCUHistory* heap = pool.Get(LH_TOTAL_HEAP, QString(), LH_CREATE | LH_ANY);
    EXPECT_EQ(heap->Section(), QStringLiteral("TotalHeapUsed"));
    EXPECT_EQ(heap->GetColor(0, false), LhRgb(0, 0, 255));
    // The bar colour is a darker form of the line colour, 255 becoming 180, while the font colour
    // equals the line's.
    EXPECT_EQ(heap->GetColor(1, false), LhRgb(0, 0, 180));
    EXPECT_EQ(heap->GetColor(2, false), LhRgb(0, 0, 255));
    EXPECT_EQ(heap->GetColor(0, true), LhRgb(255, 0, 0));
    EXPECT_EQ(heap->GetColor(1, true), LhRgb(180, 0, 0));
    EXPECT_EQ(heap->GetColor(2, true), LhRgb(255, 0, 0));
    EXPECT_TRUE(heap->m_bBoldFont);
    EXPECT_EQ(heap->m_nLineWidth, 2);
    EXPECT_TRUE(ini->ReadSections().isEmpty()) << "reading writes nothing";

    // Settings are read when a history is created, so the stored values must be in the file before
    // the Get below.
    ini->WriteInteger(QStringLiteral("TotalMCULoadDRAW_BENCH"), QStringLiteral("ColorBarBad"), 12345);
    ini->WriteBool(QStringLiteral("TotalMCULoadDRAW_BENCH"), QStringLiteral("BoldFont"), false);
    CLoadMCUHistory* bench = CLoadMCUHistoryPoolPool::Get(true).Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_ANY);
    EXPECT_EQ(bench->Section(), QStringLiteral("TotalMCULoadDRAW_BENCH"));
    EXPECT_EQ(bench->GetColor(1, true), 12345u);
    EXPECT_FALSE(bench->m_bBoldFont);
    // The fixture clears only the other pool, so the bench one has to be emptied here, while its
    // settings are still attached.
    CLoadMCUHistoryPoolPool::Get(true).Clear();
}

TEST_F(LoadHistoryTest, SettersWriteOnlyChanges)
{
    CLoadMCUHistory* h = pool.Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_ANY);
    const QString s = QStringLiteral("TotalMCULoadDRAW");
    h->SetColor(0, false, LhRgb(0, 255, 0));
    EXPECT_FALSE(ini->SectionExists(s)) << "the same colour writes nothing";
    h->SetColor(1, true, 99);
    EXPECT_EQ(ini->ReadSection(s), QStringList{QStringLiteral("ColorBarBad")});
    // The last argument makes the bar and font colours follow the line, so 180 and 255 are written
    // under their own keys.
    h->SetLineColor(LhRgb(255, 0, 0), false, true);
    EXPECT_EQ(ini->ReadInteger(s, QStringLiteral("ColorBarGood"), 0), int(LhRgb(180, 0, 0)));
    EXPECT_EQ(ini->ReadInteger(s, QStringLiteral("ColorFontGood"), 0), int(LhRgb(255, 0, 0)));
    h->SetColor(1, true, LhRgb(1, 2, 3));
    // Recomputes the bar from the bad line colour, which is still the default red, and so discards
    // the 1, 2, 3 just set.
    h->AdjustByLine(true);
    EXPECT_EQ(h->GetColor(1, true), LhRgb(180, 0, 0));
    h->SetBoldFont(true); // unchanged
    EXPECT_FALSE(ini->ValueExists(s, QStringLiteral("BoldFont")));
    h->SetBoldFont(false);
    EXPECT_TRUE(ini->ValueExists(s, QStringLiteral("BoldFont")));
    // A part outside 0 to 2 yields this fixed value and an error. Setting one only reports the
    // error.
    EXPECT_EQ(h->GetColor(3, false), 0x1FFFFFFFu);
    h->SetColor(-1, false, 5);
    EXPECT_EQ(Errors(), (QStringList{QStringLiteral("Недопустимый тип цвета #3"), QStringLiteral("Недопустимый тип цвета #-1")}));
}

TEST_F(LoadHistoryTest, HistoryWithoutSectionChangesInMemoryOnly)
{
    CLoadMCUHistory h(false, LH_TASK_LOAD);
    h.LoadSettings(QString(), LhRgb(1, 1, 1));
    // The base colour passed in is ignored as well, so the line stays green. The setters below
    // still work, but have no section to write to.
    EXPECT_EQ(h.GetColor(0, false), LhRgb(0, 255, 0)) << "no section: the constructor's colours stay";
    h.SetColor(0, false, 7);
    h.SetLineWidth(4);
    h.SetBoldFont(true);
    h.AdjustByLine(false);
    EXPECT_EQ(h.GetColor(0, false), 7u);
    EXPECT_EQ(h.m_nLineWidth, 4);
    EXPECT_TRUE(ini->ReadSections().isEmpty());
}

TEST_F(LoadHistoryTest, DisplayCounter)
{
    CLoadMCUHistory h(false, LH_TOTAL_LOAD);
    // Disabling at zero reports an error and leaves the counter at 0 instead of wrapping around to
    // 255.
    CLoadMCUHistory::Disable(&h);
    EXPECT_EQ(h.m_nShown, 0);
    CLoadMCUHistory::Disable(nullptr);
    EXPECT_EQ(Errors().size(), 2);
    EXPECT_EQ(Errors().value(0), QStringLiteral("Отменяется вывод истории, который не был включен"));
    EXPECT_FALSE(CLoadMCUHistory::Enable(nullptr));
    // The counter stops at 255. One more would wrap an 8-bit count to 0 and make a displayed
    // history look unused.
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(CLoadMCUHistory::Enable(&h));
    EXPECT_FALSE(CLoadMCUHistory::Enable(&h)) << "a 256th display is refused";
    EXPECT_EQ(h.m_nShown, 255);
}

TEST_F(LoadHistoryTest, ResetWalkAndExpiry)
{
    const uint16_t now = CLoadMCUHistory::GetTick();
    EXPECT_EQ(pool.GetFirstReset(), uint16_t(now - 2500)) << "no reset recorded";
    pool.MarkReset();
    Ticks(100);
    pool.MarkReset();
    EXPECT_EQ(pool.GetFirstReset(), uint16_t(now + 100));
    EXPECT_EQ(pool.GetPrevReset(), now);
    // After the last recorded reset the walk returns one end value, the newest reset minus 2500:
    // 7100 - 2500 = 4600. Only the call after that is an error.
    EXPECT_EQ(pool.GetPrevReset(), uint16_t(now + 100 - 2500));
    EXPECT_TRUE(responder.boxes.isEmpty());
    pool.GetPrevReset(); // past the end of the walk
    EXPECT_EQ(Errors(), QStringList{QStringLiteral("CLoadMCUHistoryPool::GetPrevReset: Недопустимый контекст")});

    CLoadMCUHistory* task = pool.Get(LH_TASK_LOAD, QStringLiteral("T"), LH_CREATE | LH_TOUCH);
    CLoadMCUHistory::AddPoint(task, 10);
    // At tick 9500 the reset from 7000 is 2500 old and goes, while the one from 7100 and the
    // sample are 2400 old and stay. A hundred ticks later both reach the limit.
    Ticks(2400);
    pool.ExpireAll();
    EXPECT_EQ(pool.Resets().size(), 1u) << "the reset 2500 ticks old is dropped";
    EXPECT_FALSE(CLoadMCUHistory::Stopped(task->GetLastPoint()));
    Ticks(100);
    pool.ExpireAll();
    EXPECT_TRUE(pool.Resets().empty());
    EXPECT_TRUE(CLoadMCUHistory::Stopped(task->GetLastPoint()));
}

} // namespace
