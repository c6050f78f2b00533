/*
 * Checks the load history windows from their settings to their pixels. Samples go into shared
 * history pools, one for the device and one for the bench; windows from the matching form pool
 * hold curves that name those histories, then draw them as bars and as a graph. The fixture moves
 * a virtual clock in ticks, so ages, gaps and expiry are exact. Tests look at the ini file, the
 * computed layout, the chart series and the drawn images. The window pools must be given their
 * data before a window is made, and the windows destroyed before that data goes.
 */
#include "link/LoadHistory.h"
#include "link/ui/DataDialogs.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "monitoring/ui/TuneDrawParamsF.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGraphicsPathItem>
#include <QGroupBox>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <cstring>

using namespace kestrin;

namespace {

// Starts each test with empty history pools, a tasks table of its own and no windows; the short
// helpers always mean the device side, not the bench.
class LoadHistoryForms : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        // Numbers and captions are compared as text, so the decimal point must not depend on the
        // machine's language.
        QLocale::setDefault(QLocale::c());
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        CLoadMCUHistoryPoolPool::Get(true).Clear();
        tasks = std::make_unique<TTasksForm>(*data);
        // Windows made later use this data and tasks table; the null in the middle leaves them
        // without a parent to be placed in.
        TLoadHistoryFormPoolPool::Install(data.get(), nullptr, tasks.get());
    }
    void TearDown() override
    {
        // The reverse of SetUp: the windows go first, then the pool forgets its pointers, and only
        // then is the tasks table destroyed.
        TLoadHistoryFormPoolPool::DestroyWindows();
        TLoadHistoryFormPoolPool::Install(nullptr, nullptr, nullptr);
        tasks.reset();
        CLoadMCUHistoryPoolPool::Get(false).Clear();
        CLoadMCUHistoryPoolPool::Get(true).Clear();
        MonitoringFixture::TearDown();
    }
    CustomIniFile& Ini() { return *data->Settings(); }
    TLoadHistoryFormPool& Device() { return TLoadHistoryFormPoolPool::Get(false); }
    CLoadMCUHistoryPool& Histories() { return CLoadMCUHistoryPoolPool::Get(false); }
    // One tick is 128 ms, so 50 ticks are 6.4 seconds.
    void Ticks(uint32_t n) { Advance(n * 128); }
    void Task(const char* name)
    {
        // The record starts zeroed and the name is copied without its ending zero, so the rest of
        // the field ends it. The name must be shorter than the field.
        VOREL_DATA6 d{};
        std::memcpy(d.name, name, std::strlen(name));
        Inject(6, QByteArray(reinterpret_cast<const char*>(&d), sizeof d));
    }
    // A window of its own, bound as number id.
    TLoadHistoryForm* Window(int id, int showHeap)
    {
        // Windows are taken from the pool until there are enough: Window(2, 1) on an empty pool
        // makes two, both of the heap kind. A number that already exists is found and loaded from
        // the settings again.
        TLoadHistoryForm* w = nullptr;
        while (Device().Count() < id)
            w = Device().GetFreeForm(showHeap);
        if (!w || w->Id() != id) {
            w = Device().FindByID(id);
            w->LoadSettings(id, showHeap);
        }
        return w;
    }

    std::unique_ptr<TTasksForm> tasks;
};

TEST_F(LoadHistoryForms, FirstStartGivesALoadAndAHeapWindow)
{
    // With no settings stored, loading has to make the default pair itself.
    TLoadHistoryFormPoolPool::Load();
    ASSERT_EQ(Device().Count(), 2);
    EXPECT_EQ(TLoadHistoryFormPoolPool::Get(true).Count(), 0) << "no bench window";
    TLoadHistoryForm* load = Device().FindByID(1);
    TLoadHistoryForm* heap = Device().FindByID(2);
    ASSERT_TRUE(load && heap);
    EXPECT_EQ(load->m_nTotalKind, LH_TOTAL_LOAD);
    EXPECT_EQ(heap->m_nTotalKind, LH_TOTAL_HEAP);
    EXPECT_EQ(heap->m_nTaskKind, LH_TASK_HEAP);
    EXPECT_TRUE(load->HasCurve(LH_TOTAL_LOAD, QString()));
    EXPECT_TRUE(heap->HasCurve(LH_TOTAL_HEAP, QString()));
    EXPECT_EQ(heap->y(), load->y() + load->height()) << "the heap window sits below the load window";
    for (TLoadHistoryForm* w : {load, heap}) {
        EXPECT_EQ(w->m_nCurLoadStyle, 2);
        EXPECT_EQ(w->m_nFloatScale, 110);
    }
    // ShowHeap is in the settings although nothing has called Save, so loading itself writes it.
    EXPECT_EQ(Ini().ReadString("LOAD_HISTORY_FORM_1", "ShowHeap", ""), "0");
    EXPECT_EQ(Ini().ReadString("LOAD_HISTORY_FORM_2", "ShowHeap", ""), "1");
    EXPECT_EQ(load->windowTitle(), "Загрузка процессора (MCU) - устройство");
    EXPECT_EQ(heap->windowTitle(), "Использование системной кучи - устройство");
    // First and Next walk the windows in the order of their numbers and end with null.
    EXPECT_EQ(Device().First(), load);
    EXPECT_EQ(Device().Next(load), heap);
    EXPECT_EQ(Device().Next(heap), nullptr);
}

TEST_F(LoadHistoryForms, CurvesRoundTripAndStaleKeysGo)
{
    TLoadHistoryForm* w = Window(1, 0);
    // The total curve already has place 0, so A to D take places 1 to 4 and D is stored under
    // TaskName_4.
    for (const char* t : {"A", "B", "C", "D"})
        EXPECT_TRUE(w->AddCurve(LH_TASK_LOAD, t, false));
    EXPECT_FALSE(w->AddCurve(LH_TASK_HEAP, "A", false)) << "a kind the window does not show";
    w->ScaleItemClick(0);
    w->SaveSettings();
    const QString s = w->Section();
    EXPECT_EQ(Ini().ReadString(s, "TaskType_4", ""), "1");
    EXPECT_EQ(Ini().ReadString(s, "TaskName_4", ""), "D");
    EXPECT_EQ(Ini().ReadString(s, "FloatScale", ""), "0");
    EXPECT_FALSE(Ini().ValueExists(s, "StayOnTop"));
    // Only the total and A are left, in places 0 and 1. Keys 2 to 4 have to be erased, or the next
    // load would bring the removed curves back.
    for (const char* t : {"B", "C", "D"})
        w->RemoveCurve(LH_TASK_LOAD, t);
    w->SaveSettings();
    EXPECT_EQ(Ini().ReadString(s, "TaskName_1", ""), "A");
    EXPECT_FALSE(Ini().ValueExists(s, "TaskType_2"));
    EXPECT_FALSE(Ini().ValueExists(s, "TaskName_4"));

    // Number -1 belongs to no window and empties the curves, so those seen after the next call
    // were read from the settings.
    w->LoadSettings(-1, 2);
    EXPECT_TRUE(w->Curves().empty());
    w->LoadSettings(1, 2);
    ASSERT_EQ(w->Curves().size(), 2u);
    EXPECT_EQ(w->Curves()[1].Name(), "A");
    EXPECT_EQ(w->m_nFloatScale, 0);
}

TEST_F(LoadHistoryForms, ReadingStopsAtTheFirstGapAndEmptySectionsStayEmpty)
{
    // Places 0 and 2 are filled and place 1 is not. Reading counts upward until a key is missing,
    // so Y is not reached.
    Ini().WriteInteger("LOAD_HISTORY_FORM_1", "TaskType_0", 1);
    Ini().WriteString("LOAD_HISTORY_FORM_1", "TaskName_0", "X");
    Ini().WriteInteger("LOAD_HISTORY_FORM_1", "TaskType_2", 1);
    Ini().WriteString("LOAD_HISTORY_FORM_1", "TaskName_2", "Y");
    Ini().WriteInteger("LOAD_HISTORY_FORM_2", "FloatScale", 125); // a section without curves
    TLoadHistoryFormPoolPool::Load();
    ASSERT_EQ(Device().Count(), 2) << "a window without curves still keeps its number";
    EXPECT_EQ(Device().FindByID(1)->Curves().size(), 1u);
    EXPECT_TRUE(Device().FindByID(2)->Curves().empty());
    EXPECT_EQ(Device().FindByID(2)->m_nFloatScale, 125);
}

TEST_F(LoadHistoryForms, WindowWithoutCurvesKeepsItsPlace)
{
    // Window 1 was emptied by the user; taking the first free window would
    // bind it twice and never make window 2.
    Ini().WriteInteger("LOAD_HISTORY_FORM_1", "FloatScale", 150);
    TLoadHistoryFormPoolPool::Load();
    ASSERT_EQ(Device().Count(), 2);
    EXPECT_TRUE(Device().FindByID(1)->Curves().empty());
    // Window 2 has no stored section at all, which is why it gets the default heap curve while
    // window 1 stays empty.
    ASSERT_NE(Device().FindByID(2), nullptr);
    EXPECT_TRUE(Device().FindByID(2)->HasCurve(LH_TOTAL_HEAP, QString()));
}

TEST_F(LoadHistoryForms, DeviceNamesAreStoredSafely)
{
    TLoadHistoryForm* w = Window(1, 0);
    // The bracket, the CR and the LF each become an underscore, giving x___y. A raw line break
    // would split the entry in the ini file and spoil the keys after it.
    ASSERT_TRUE(w->AddCurve(LH_TASK_LOAD, "x]\r\ny", false));
    ASSERT_TRUE(w->AddCurve(LH_TASK_LOAD, "plain", false));
    w->SaveSettings();
    EXPECT_EQ(Ini().ReadString(w->Section(), "TaskName_1", ""), "x___y");
    EXPECT_EQ(Ini().ReadString(w->Section(), "TaskName_2", ""), "plain");
    EXPECT_EQ(Ini().ReadString(w->Section(), "FloatScale", ""), "110") << "the keys after it were written";
}

TEST_F(LoadHistoryForms, PoolCountIsBounded)
{
    // A negative count gives no windows, and a huge one stops at MaxCount, so a damaged setting
    // can't open thousands of windows.
    const struct {
        int stored, windows;
    } rows[] = {{-5, 0}, {0, 0}, {3, 3}, {100000, TLoadHistoryFormPool::MaxCount}};
    for (const auto& r : rows) {
        // Each row starts from no windows, or those of the row before would be counted.
        TLoadHistoryFormPoolPool::DestroyWindows();
        Ini().WriteInteger("LoadHistoryFormsPool", "Count", r.stored);
        TLoadHistoryFormPoolPool::Load();
        EXPECT_EQ(Device().Count(), r.windows) << r.stored;
    }
    // The stored 100000 is replaced by the number of windows really there.
    TLoadHistoryFormPoolPool::Save();
    EXPECT_EQ(Ini().ReadInteger("LoadHistoryFormsPool", "Count", 0), TLoadHistoryFormPool::MaxCount);
}

TEST_F(LoadHistoryForms, RemovingTheLastCurveClosesWindowsAboveTwo)
{
    TLoadHistoryForm* two = Window(2, 0);
    TLoadHistoryForm* three = Window(3, 0);
    EXPECT_EQ(three->windowTitle(), "Загрузка процессора (MCU) (2) - устройство");
    for (TLoadHistoryForm* w : {two, three}) {
        w->AddCurve(LH_TASK_LOAD, "T", false);
        w->show();
    }
    // This takes the total curve off as well, so T is the only curve in window 2 when it is
    // removed. Windows 1 and 2 stay open even when empty.
    two->RemoveAllCurves();
    two->AddCurve(LH_TASK_LOAD, "T", false);
    two->RemoveCurve(LH_TASK_LOAD, "T");
    three->RemoveCurve(LH_TASK_LOAD, "T");
    EXPECT_TRUE(two->isVisible());
    EXPECT_FALSE(three->isVisible());
    EXPECT_FALSE(three->IsInUse());
    // Window 2 is free though still visible: having no curves decides this, not being hidden.
    // Window 1 still shows its total, so it is passed over.
    EXPECT_EQ(Device().GetFreeForm(0), Device().FindByID(2)) << "a free window is handed out again";
}

TEST_F(LoadHistoryForms, CloseQuestionCountsTheCurves)
{
    TLoadHistoryForm* w = Window(1, 0);
    w->AddCurve(LH_TASK_LOAD, "A", false);
    w->AddCurve(LH_TASK_LOAD, "B", false);
    // The total curve counts along with A and B.
    ASSERT_EQ(w->Curves().size(), 3u);
    // The rows build on each other: Cancel and No both leave the three curves in place, so Yes
    // still has three to remove.
    const struct {
        int answer;
        bool closes;
        size_t curves;
    } rows[] = {{IDCANCEL, false, 3}, {IDNO, true, 3}, {IDYES, true, 0}};
    for (const auto& r : rows) {
        // No closes the window, so it is shown again before each answer.
        w->show();
        responder.Push(r.answer);
        w->close();
        EXPECT_EQ(!w->isVisible(), r.closes) << r.answer;
        EXPECT_EQ(w->Curves().size(), r.curves) << r.answer;
    }
    ASSERT_EQ(responder.boxes.size(), 3);
    EXPECT_EQ(responder.boxes[0].text, "В окне показаны графики задач (3). Прекратить их показ?");
    EXPECT_EQ(responder.boxes[0].caption, "Внимание!");
    EXPECT_EQ(responder.boxes[0].flags & MB_TYPEMASK, unsigned(MB_YESNOCANCEL));
    w->show();
    // No answer is queued here; the unchanged count of boxes shows that none was needed.
    w->close();
    EXPECT_EQ(responder.boxes.size(), 3) << "a window without curves closes without asking";
}

TEST_F(LoadHistoryForms, CurvesMatchWithoutCaseAndCountTheirDisplays)
{
    TLoadHistoryForm* w = Window(1, 0);
    EXPECT_TRUE(w->AddCurve(LH_TASK_LOAD, "Idle", false));
    // The result is true although nothing is added: it tells that the curve is shown, not that it
    // is new. Two curves remain, the total and Idle.
    EXPECT_TRUE(w->AddCurve(LH_TASK_LOAD, "IDLE", false));
    EXPECT_TRUE(w->AddCurve(LH_TASK_LOAD, "Idle", false));
    EXPECT_EQ(w->Curves().size(), 2u);
    // LH_ANY finds a history in any state but doesn't create one, so null would mean that the add
    // had made none.
    CLoadMCUHistory* h = Histories().Get(LH_TASK_LOAD, "Idle", LH_ANY);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->m_bAlive) << "a curve the user adds touches its history";
    // Three adds count as one display, so a single removal brings the count back to zero.
    EXPECT_EQ(h->m_nShown, 1);
    w->RemoveCurve(LH_TASK_LOAD, "idle");
    EXPECT_EQ(w->Curves().size(), 1u);
    EXPECT_EQ(h->m_nShown, 0);
    EXPECT_EQ(Histories().Get(LH_TASK_LOAD, "IDLE", LH_ANY), nullptr)
        << "a second curve differing in case only is never created";
}

TEST_F(LoadHistoryForms, TaskMenuListsTheTableAndShownCurves)
{
    // The records fill the tasks table, from which the menu takes its list.
    Task("IDLE");
    Task("GPS");
    TLoadHistoryForm* heap = Window(2, 1);
    heap->AddCurve(LH_TASK_HEAP, "GONE", false);
    // The argument chooses whose menu is prepared: 2 shows the scale choices of the graph, 1 the
    // style choices of the bars.
    heap->PreparePopup(2);
    EXPECT_FALSE(heap->CurLoadStyleGroup->isVisible());
    EXPECT_TRUE(heap->HistoryScaleGroup->isVisible());
    QStringList texts;
    // Each entry is written as its text, with "+" if checked and "-" for a separator. GONE is
    // shown as a curve but missing from the table, so it comes after the separator.
    for (QAction* a : heap->ShowTaskLoadGroup->menu()->actions())
        texts << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "+" : ""));
    EXPECT_EQ(texts, (QStringList{"IDLE", "GPS", "-", "GONE+"}));
    // The first entry is IDLE; clicking it adds a curve of the kind this window shows.
    heap->TaskItemClick(heap->ShowTaskLoadGroup->menu()->actions()[0]);
    EXPECT_TRUE(heap->HasCurve(LH_TASK_HEAP, "IDLE")) << "a heap window adds heap curves";
    EXPECT_FALSE(heap->HasCurve(LH_TASK_LOAD, "IDLE"));
    heap->PreparePopup(1);
    EXPECT_TRUE(heap->CurLoadStyleGroup->isVisible());
    EXPECT_FALSE(heap->HistoryScaleGroup->isVisible());
    EXPECT_TRUE(heap->ShowTotalLoadItem->isChecked());
    EXPECT_TRUE(heap->MCULoadLineWidthItems[1]->isChecked());
}

TEST_F(LoadHistoryForms, BenchWindowHasNoTasksTable)
{
    TLoadHistoryFormPool& bench = TLoadHistoryFormPoolPool::Get(true);
    TLoadHistoryForm* w = bench.GetFreeForm(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->IsBench(), 1);
    EXPECT_EQ(w->Section(), "LOAD_HISTORY_FORM_1_BENCH");
    EXPECT_TRUE(w->windowTitle().endsWith(" - стенд"));
    // The record fills the device's table, which a bench window doesn't use, so its task menu
    // keeps a single entry and stays disabled.
    Task("IDLE");
    w->PreparePopup(2);
    EXPECT_EQ(w->ShowTaskLoadGroup->menu()->actions().size(), 1);
    EXPECT_FALSE(w->ShowTaskLoadGroup->isEnabled());
    // A curve already shown is listed even without a table, which brings the second entry and
    // enables the menu.
    w->AddCurve(LH_TASK_LOAD, "B1", false);
    w->PreparePopup(2);
    EXPECT_EQ(w->ShowTaskLoadGroup->menu()->actions().size(), 2);
    EXPECT_TRUE(w->ShowTaskLoadGroup->isEnabled());
    // The history is made in the bench pool only, so equal task names on both sides don't mix.
    EXPECT_NE(CLoadMCUHistoryPoolPool::Get(true).Get(LH_TASK_LOAD, "B1", LH_ANY), nullptr);
    EXPECT_EQ(Histories().Get(LH_TASK_LOAD, "B1", LH_ANY), nullptr);
}

TEST_F(LoadHistoryForms, LoadGroupWidthComesBack)
{
    // Written before the window exists, so the width can only come from loading.
    Ini().WriteInteger("LOAD_HISTORY_FORM_1", "MCULoadGroupWidth", 123);
    TLoadHistoryForm* w = Window(1, 0);
    EXPECT_EQ(w->LoadGroupWidth(), 123);
    EXPECT_EQ(w->MCULoadGroup->title(), "Диаграмма загрузки");
    w->SetCurLoadStyle(1);
    EXPECT_EQ(w->MCULoadGroup->title(), "Общая загр.");
    EXPECT_EQ(Ini().ReadInteger(w->Section(), "CurLoadStyle", 0), 1);
    // The stored width changes while style 1 is active. Going back to style 2 reads it again, so
    // the result is 140 and not the remembered 123.
    Ini().WriteInteger(w->Section(), "MCULoadGroupWidth", 140);
    w->SetCurLoadStyle(2);
    EXPECT_EQ(w->LoadGroupWidth(), 140);
}

TEST_F(LoadHistoryForms, TotalCurveCommands)
{
    TLoadHistoryForm* w = Window(1, 0);
    ASSERT_TRUE(w->HasCurve(LH_TOTAL_LOAD, QString()));
    // The command is a toggle: the first click takes the curve off, the second puts it at the end
    // of the list.
    w->ShowTotalLoadItemClick();
    EXPECT_FALSE(w->HasCurve(LH_TOTAL_LOAD, QString()));
    w->ShowTotalLoadItemClick();
    // The curve is kept under an empty name, and Name gives the readable caption in its place.
    EXPECT_EQ(w->Curves().back().Name(), "Общая загрузка");
    w->SetTotalLineWidth(3);
    EXPECT_EQ(Ini().ReadInteger("TotalMCULoadDRAW", "LineWidth", 0), 3);
    CScriptedDataDialogs dialogs;
    // The first answer is the colour already in use, the second a new one.
    dialogs.colors = {LhRgb(0, 255, 0), LhRgb(0, 0, 200)};
    IDataDialogs* previous = SetDataDialogs(&dialogs);
    w->MCULoadLineColorItemClick();
    EXPECT_FALSE(Ini().ValueExists("TotalMCULoadDRAW", "ColorLineGood")) << "the same colour writes nothing";
    w->MCULoadLineColorItemClick();
    SetDataDialogs(previous);
    EXPECT_EQ(Ini().ReadInteger("TotalMCULoadDRAW", "ColorLineGood", 0), int(LhRgb(0, 0, 200)));
    // The bar gets a darker shade than the line: 255 goes with 180, and 200 * 180 / 255 = 141.2
    // gives 141.
    EXPECT_EQ(Ini().ReadInteger("TotalMCULoadDRAW", "ColorBarGood", 0), int(LhRgb(0, 0, 141)));
    EXPECT_EQ(Ini().ReadInteger("TotalMCULoadDRAW", "ColorBarBad", 0), int(LhRgb(180, 0, 0)));
}

// ---- drawing ----

TEST_F(LoadHistoryForms, BarCaptions)
{
    // Values are hundredths of a percent, so 4200 is 42 %.
    TLoadHistoryForm* w = Window(1, 0);
    w->SetCurLoadStyle(1);
    EXPECT_EQ(w->BarCaption(4200, 50), "42%");
    // Style 1 of a load window shows whole percents, rounded: 42.5 becomes 43. The width given
    // doesn't matter there.
    EXPECT_EQ(w->BarCaption(4250, 50), "43%");
    EXPECT_EQ(w->BarCaption(12000, 50), "120%");
    TLoadHistoryForm* heap = Window(2, 1);
    heap->SetCurLoadStyle(1);
    // A heap window keeps two decimals in the same style.
    EXPECT_EQ(heap->BarCaption(2512, 50), "25.12%");
    // In style 2 the caption shrinks with the bar: the percent sign goes at 50 pixels, the second
    // decimal by 40, the first at 30, and at 16 nothing is written. The pairs 51 and 50, 31 and
    // 30, 17 and 16 stand on both sides of such a limit.
    w->SetCurLoadStyle(2);
    const struct {
        int width;
        const char* caption;
    } rows[] = {{60, "42.00%"}, {51, "42.00%"}, {50, "42.00"}, {45, "42.00"}, {40, "42.0"},
                {35, "42.0"},   {31, "42.0"},   {30, "42"},    {20, "42"},    {17, "42"},
                {16, ""},       {10, ""}};
    for (const auto& r : rows)
        EXPECT_EQ(w->BarCaption(4200, r.width), r.caption) << r.width;
}

// Pixels of one colour inside a rectangle.
int CountColor(const QImage& image, const QRect& r, const QColor& c)
{
    // The right and bottom edges of a QRect are its last pixels, hence <= in both loops. Colours
    // must match exactly, so smoothed edges of text don't count.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += image.pixelColor(x, y) == c;
    return n;
}

TEST_F(LoadHistoryForms, IndicatorBarAtItsPixels)
{
    TLoadHistoryForm* w = Window(1, 0);
    w->SetCurLoadStyle(1);
    // LH_CREATE makes the history if it is missing, and LH_TOUCH marks it as alive.
    CLoadMCUHistory::AddPoint(Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH), 4200);
    const int width = 80, height = 100;
    QImage image = w->DrawIndicator(width, height);
    // The bar leaves 15 pixels on each side, 6 above and 23 below: in an image of 80 by 100 it
    // covers columns 15 to 64 and rows 6 to 76.
    const QRect bar(15, 6, width - 30, height - 29);
    // The level in integer arithmetic: 4200 * 70 / 10000 = 29, so the top filled row is 76 - 29 =
    // 47, and 30 rows of 50 pixels are solid.
    const int yv = bar.bottom() + 1 - 1 - 4200 * (bar.height() - 1) / 10000;
    const QColor good(0, 180, 0);
    EXPECT_EQ(image.pixelColor(bar.left(), yv), good);
    EXPECT_EQ(image.pixelColor(bar.right(), bar.bottom()), good);
    EXPECT_EQ(CountColor(image, QRect(bar.left(), yv, bar.width(), bar.bottom() + 1 - yv), good),
              bar.width() * (bar.bottom() + 1 - yv)) << "solid below the level";
    // A hatch paints some of the pixels and leaves others, so the count lies strictly between none
    // and all.
    const int hatch = CountColor(image, QRect(bar.left(), bar.top(), bar.width(), yv - bar.top()), good);
    EXPECT_GT(hatch, 0);
    EXPECT_LT(hatch, bar.width() * (yv - bar.top())) << "cross-hatched above it";
    EXPECT_EQ(image.pixelColor(bar.left() - 1, bar.bottom()), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(bar.right() + 1, bar.bottom()), QColor(Qt::black));
    // The caption, in its colour, under the bar only.
    EXPECT_GT(CountColor(image, QRect(bar.left(), bar.bottom() + 4, bar.width(), height - bar.bottom() - 4), QColor(0, 255, 0)), 0);
    EXPECT_EQ(CountColor(image, QRect(0, 0, width, bar.bottom() + 1), QColor(0, 255, 0)), 0);

    // An overload: a full bar in the bad colours.
    CLoadMCUHistory::AddPoint(Histories().Get(LH_TOTAL_LOAD, QString(), LH_ANY), 12000);
    // 12000 is 120 %, but the height stops at full, so the bad colour reaches the top row and only
    // the caption gives the excess.
    image = w->DrawIndicator(width, height);
    EXPECT_EQ(image.pixelColor(bar.left(), bar.top() + 1), QColor(180, 0, 0));
    EXPECT_GT(CountColor(image, QRect(0, bar.bottom() + 4, width, 20), QColor(255, 0, 0)), 0);
}

TEST_F(LoadHistoryForms, ExpiryAndResetsMakeBarsBad)
{
    TLoadHistoryForm* w = Window(1, 0);
    CLoadMCUHistory* total = Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH);
    CLoadMCUHistory::AddPoint(total, 5000);
    EXPECT_FALSE(w->IsExpired(total));
    // 50 ticks are still in time and 52 are too old.
    Ticks(50);
    EXPECT_FALSE(w->IsExpired(total));
    Ticks(2);
    EXPECT_TRUE(w->IsExpired(total)) << "52 ticks old";
    CLoadMCUHistory::AddPoint(total, 5000);
    // 10 ticks are well within the age limit, so only the reset can make the sample expire here.
    Ticks(10);
    Histories().MarkReset();
    EXPECT_TRUE(w->IsExpired(total)) << "a reset 10 ticks after the sample";

    // Task bars vanish with the reset until their task reports again.
    Task("T");
    w->AddCurve(LH_TASK_LOAD, "T", false);
    // The record came before the curve was added, so the task counts as reporting and its history
    // is given out.
    EXPECT_NE(w->CurveHistory(w->Curves().back()), nullptr);
    Histories().MarkReset();
    EXPECT_EQ(w->CurveHistory(w->Curves().back()), nullptr);
    const QImage image = w->DrawIndicator(120, 100);
    // The 120 pixels less 15 on each side leave 90 for two places of 45. A second bar would cover
    // column 65; row 76 is the lowest of the bars.
    const double step = 90 / 2.0;
    EXPECT_EQ(image.pixelColor(int(15 + step + 5), 100 - 24), QColor(Qt::black)) << "no second bar";
    EXPECT_EQ(image.pixelColor(20, 100 - 24), QColor(180, 0, 0)) << "the total bar, bad after the reset";
}

TEST_F(LoadHistoryForms, HintNamesTheBarUnderTheMouse)
{
    TLoadHistoryForm* w = Window(1, 0);
    w->LoadMCUPicture->resize(120, 100);
    Task("B");
    // With true the history isn't touched, unlike for a curve the user adds, so A has no bar until
    // its task reports.
    w->AddCurve(LH_TASK_LOAD, "A", true); // no sample since the reset: no bar
    w->AddCurve(LH_TASK_LOAD, "B", false);
    // Three curves, two bars: total, then B packed into the second place.
    const double step = 90 / 3.0;
    EXPECT_EQ(w->BarHintAt(int(15 + 0.5 * step), 50), "Общая загрузка");
    EXPECT_EQ(w->BarHintAt(int(15 + 1.5 * step), 50), "B");
    EXPECT_EQ(w->BarHintAt(int(15 + 2.5 * step), 50), "Диаграма текущей загрузки");
    // Column 10 lies in the left margin, before the first place.
    EXPECT_EQ(w->BarHintAt(10, 50), "Диаграма текущей загрузки");
    // A width of 30 is used up by the two margins, so no bar fits and the hint says so.
    w->LoadMCUPicture->resize(30, 100);
    EXPECT_EQ(w->BarHintAt(20, 50), "Диаграма текущей загрузки (нет места для отображения)");
}

TEST_F(LoadHistoryForms, GraphScale)
{
    TLoadHistoryForm* w = Window(1, 0);
    CLoadMCUHistory* total = Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH);
    // The maximum is the largest value times the scale in percent, rounded up to a round number:
    // 1000 at 110 gives 1100 and so 1250. It doesn't go below 8 or above 10000, and scale 0 always
    // means 10000.
    const struct {
        uint32_t value;
        int scale;
        int S;
    } rows[] = {{0, 110, 8}, {9500, 110, 10000}, {1000, 110, 1250}, {1000, 100, 1000}, {1000, 200, 2000},
                {7, 100, 8}, {9, 100, 10},       {500, 0, 10000},   {30000, 100, 10000}};
    for (const auto& r : rows) {
        CLoadMCUHistory::AddPoint(total, r.value);
        // Without this wait the larger value of an earlier row would still set the scale; the
        // second point then puts a sample inside the span.
        Ticks(2400); // the older samples leave the span
        CLoadMCUHistory::AddPoint(total, r.value);
        w->m_nFloatScale = uint8_t(r.scale);
        EXPECT_EQ(w->GetScaleMax(), r.S) << r.value << " at " << r.scale;
    }
}

TEST_F(LoadHistoryForms, GraphGridSteps)
{
    TLoadHistoryForm* w = Window(1, 0);
    w->m_nFloatScale = 0;
    // 30 pixels of the height go to the margins, leaving 116. Five steps of 2000 make up the
    // 10000.
    GRAPH_LAYOUT g = w->ComputeGraph(400, 146);
    EXPECT_EQ(g.H, 116);
    EXPECT_EQ(g.S, 10000);
    EXPECT_EQ(g.g, 2000);
    EXPECT_EQ(g.N, 5);
    std::vector<std::pair<int, QString>> labelled;
    // A line without a label carries an empty text. In this low graph only every second line is
    // labelled, at 4000 and 8000.
    for (const auto& l : g.valueLines)
        if (!l.second.isEmpty())
            labelled.push_back(l);
    EXPECT_EQ(labelled, (std::vector<std::pair<int, QString>>{{4000, "40%"}, {8000, "80%"}}));
    // A taller plot has room for finer steps, and the top line now gets its label.
    g = w->ComputeGraph(400, 600);
    EXPECT_EQ(g.g, 500);
    EXPECT_EQ(g.valueLines.back(), (std::pair<int, QString>{10000, "100%"}));
    EXPECT_EQ(g.p100, g.pt + 1);

    // Small steps narrow the plot and take decimals.
    CLoadMCUHistory::AddPoint(Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH), 0);
    // At scale 100 a sample of 0 gives the smallest maximum, 8, so the step is 2, which is 0.02 %.
    w->m_nFloatScale = 100;
    g = w->ComputeGraph(400, 146); // S = 8
    EXPECT_EQ(g.g, 2);
    EXPECT_GE(g.pl, 41);
    // The margin is the same on both sides, as the labels stand on both.
    EXPECT_EQ(g.pr, 400 - g.pl);
    EXPECT_EQ(g.valueLines.front().second, "0.02%");
    // Every label fits its margin, whatever the font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(10);
    for (const auto& line : g.valueLines)
        EXPECT_LT(QFontMetrics(font).horizontalAdvance(line.second), g.pl) << qPrintable(line.second);
}

TEST_F(LoadHistoryForms, GraphTimeLines)
{
    TLoadHistoryForm* w = Window(1, 0);
    // A fixed scale keeps the value labels, and with them the margins, the same at each width
    // tried.
    w->m_nFloatScale = 0;
    // Returns the positions of the lines and, apart from them, the minute numbers; a zero stands
    // for a line without one.
    const auto ks = [&](int width) {
        QList<int> out, minutes;
        for (const auto& [k, m] : w->ComputeGraph(width, 200).timeLines) {
            out << k;
            if (m)
                minutes << m;
        }
        return std::make_pair(out, minutes);
    };
    // The plot's width decides, whatever the margins the labels take.
    const int margins = 400 - w->ComputeGraph(400, 200).W;
    EXPECT_TRUE(ks(60 + margins).first.isEmpty()) << "a 60-px plot has no time lines";
    const auto mid = ks(180 + margins);
    // Six positions make a minute: 24, 18, 12 and 6 are labelled 4, 3, 2 and 1. At 180 pixels
    // every third position has a line, and one pixel more gives all 29.
    EXPECT_EQ(mid.first, (QList<int>{27, 24, 21, 18, 15, 12, 9, 6, 3}));
    EXPECT_EQ(mid.second, (QList<int>{4, 3, 2, 1}));
    EXPECT_EQ(ks(181 + margins).first.size(), 29);
}

TEST_F(LoadHistoryForms, GraphGapsAndResetMarks)
{
    TLoadHistoryForm* w = Window(1, 0);
    CLoadMCUHistory* total = Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH);
    Histories().MarkReset(); // will be 2400 + 52 ticks old: no mark
    Ticks(2400);
    CLoadMCUHistory::AddPoint(total, 1000);
    Ticks(20);
    Histories().MarkReset();
    Ticks(32);
    GRAPH_LAYOUT g = w->ComputeGraph(400, 200);
    ASSERT_FALSE(g.gaps.empty());
    // Ages are in ticks before now: the sample is 20 + 32 = 52 old and the second reset 32. The
    // span shown ends at 2344, so the first reset, 2452 old, is left out.
    EXPECT_EQ(g.gaps.front(), (std::pair<int, int>{52, 0})) << "from the newest sample to now";
    EXPECT_EQ(g.gaps.back(), (std::pair<int, int>{2344, 52})) << "and before the first sample";
    EXPECT_EQ(g.resets, std::vector<int>{32});
    // The new sample has age 0, so the gap up to now is gone and the one between the two samples
    // takes its place.
    CLoadMCUHistory::AddPoint(total, 1000);
    g = w->ComputeGraph(400, 200);
    EXPECT_EQ(g.gaps.size(), 2u) << "the 52-tick stretch between the samples";
}

TEST_F(LoadHistoryForms, ChartSeriesAndPicture)
{
    TLoadHistoryForm* w = Window(1, 0);
    w->resize(722, 207);
    w->show();
    w->SetShowed(1);
    CLoadMCUHistory* total = Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH);
    // A sample every 10 ticks leaves no gap inside the curve, and the single 12000 in the middle
    // is the overload.
    for (int i = 0; i < 100; ++i) {
        CLoadMCUHistory::AddPoint(total, i == 60 ? 12000 : 5000);
        Ticks(10);
    }
    Ticks(100); // a gap to now
    w->m_nFloatScale = 0;
    w->Repaint();
    QChart* chart = w->HistoryMCUPicture->chart();
    int gaps = 0, curves = 0, bad = 0;
    for (QAbstractSeries* s : chart->series()) {
        // The series are told apart by class and name: areas are gaps, and lines with the caption
        // of the total are pieces of its curve. One line has one colour, so the overload splits
        // the curve in three.
        if (auto* area = qobject_cast<QAreaSeries*>(s)) {
            ++gaps;
            EXPECT_EQ(area->brush().style(), Qt::BDiagPattern);
            EXPECT_EQ(area->brush().color(), QColor(255, 0, 0));
        } else if (auto* line = qobject_cast<QLineSeries*>(s); line && line->objectName() == "Общая загрузка") {
            ++curves;
            bad += line->pen().color() == QColor(255, 0, 0);
            for (const QPointF& p : line->points())
                EXPECT_LE(p.y(), 10000) << "values above 100 % at 100 %";
        }
    }
    EXPECT_GE(gaps, 1);
    EXPECT_EQ(curves, 3) << "good, the overload segments, good again";
    EXPECT_EQ(bad, 1);
    auto* time = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
    ASSERT_NE(time, nullptr);
    // Time runs from minus the span to 0, so a sample's x is its age with a minus sign.
    EXPECT_EQ(time->min(), -2344);
    EXPECT_EQ(time->max(), 0);
    EXPECT_EQ(chart->axes(Qt::Vertical).size(), 2) << "value labels on both sides";

    const QImage grab = w->HistoryMCUPicture->grab().toImage();
    const QRectF plot = chart->plotArea();
    const auto near = [&](const QColor& c) {
        int n = 0;
        for (int y = int(plot.top()); y < int(plot.bottom()); ++y)
            for (int x = int(plot.left()); x < int(plot.right()); ++x) {
                // Smoothing mixes the curve's colour with the background, so each channel may
                // differ by up to 29.
                const QColor p = grab.pixelColor(x, y);
                n += std::abs(p.red() - c.red()) < 30 && std::abs(p.green() - c.green()) < 30 && std::abs(p.blue() - c.blue()) < 30;
            }
        return n;
    };
    EXPECT_GT(near(QColor(0, 255, 0)), 0) << "the curve";
    EXPECT_GT(near(QColor(255, 0, 0)), 0) << "the hatch and the overload";
}

// A device in a boot loop: ten resets a second for nearly the whole graph.
// The marks are one path, one mark per pixel at most, and a burst of load
// records repaints the graph once.
TEST_F(LoadHistoryForms, ABootLoopsResetMarksCostBoundedTime)
{
    TLoadHistoryForm* w = Window(1, 0);
    w->resize(722, 207);
    w->show();
    w->SetShowed(1);
    CLoadMCUHistory* total = Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH);
    // 2900 resets at 100 ms take 290 seconds, about 2265 ticks, so they all lie inside the 2344
    // shown.
    for (int i = 0; i < 2900; ++i) {
        Histories().MarkReset();
        CLoadMCUHistory::AddPoint(total, 5000);
        Advance(100);
    }
    w->Repaint();
    QChart* chart = w->HistoryMCUPicture->chart();
    EXPECT_LT(chart->series().size(), 10) << "no series per reset";
    // The layout is computed for the chart's present size, so its width is the one the drawn marks
    // were thinned to.
    const GRAPH_LAYOUT g = w->ComputeGraph(w->HistoryMCUPicture->width(), w->HistoryMCUPicture->height());
    EXPECT_GT(g.resets.size(), 100u);
    // A plot of W pixels has W + 1 possible places, counting both edges.
    EXPECT_LE(g.resets.size(), size_t(g.W) + 1) << "marks closer than a pixel are one";
    ASSERT_NE(w->ResetMarks(), nullptr);
    // Each mark adds 8 elements to the path, so the count shows that all of them are in this one
    // path.
    EXPECT_EQ(w->ResetMarks()->path().elementCount(), 8 * int(g.resets.size()));

    // The once-a-second refresh comes on a busy machine too: not counted here.
    w->RepaintTimer.stop();
    const int builds = w->GraphBuilds;
    // The events only ask for a repaint; the graph is built when the event loop runs, once for all
    // fifty.
    for (int i = 0; i < 50; ++i)
        InjectEvent(74, 0);
    EXPECT_EQ(w->GraphBuilds, builds) << "not inside the records' turn";
    QCoreApplication::processEvents();
    EXPECT_EQ(w->GraphBuilds, builds + 1);
}

// ---- display settings dialog ----

TEST_F(LoadHistoryForms, DialogPreviewsAndSettings)
{
    TTuneDrawParamsForm dialog(*data);
    // No touch here: the dialog needs the history's settings, not samples.
    CLoadMCUHistory* h = Histories().Get(LH_TASK_LOAD, "T", LH_CREATE | LH_ANY);
    // Set before the dialog opens and different from the default 2, so the field must have read it
    // from the history.
    h->SetLineWidth(3);
    dialog.Open(h, "Параметры отображения задачи T");
    EXPECT_EQ(dialog.windowTitle(), "Параметры отображения задачи T");
    EXPECT_EQ(dialog.LineWidth->value(), 3);
    EXPECT_TRUE(dialog.BarBoldText1Check->isChecked());

    QList<QLineSeries*> series;
    for (QAbstractSeries* s : dialog.ImageLine->chart()->series())
        series << qobject_cast<QLineSeries*>(s);
    ASSERT_EQ(series.size(), 4);
    // Each piece starts at the point where the one before ends, (60, 6) and (90, 6), so the
    // preview looks like one line with its middle in the overload colour.
    EXPECT_EQ(series[1]->points(), (QList<QPointF>{{0, 60}, {25, 70}, {60, 6}}));
    EXPECT_EQ(series[2]->points(), (QList<QPointF>{{60, 6}, {90, 6}}));
    EXPECT_EQ(series[3]->points(), (QList<QPointF>{{90, 6}, {118, 65}, {140, 75}, {177, 70}}));
    EXPECT_EQ(series[1]->pen().width(), 3);
    EXPECT_EQ(series[2]->pen().color(), QColor(255, 0, 0));

    const QImage& fresh = dialog.BarNormImage;
    const QColor bar = FromColorRef(h->GetColor(CLoadMCUHistory::PartBar, false));
    // The picture is 73 by 129 and the margins are those of the indicator, so the bar is 43 by 100
    // pixels, all of them solid.
    const QRect inside(15, 6, 73 - 30, 129 - 29);
    EXPECT_EQ(CountColor(fresh, inside, bar), inside.width() * inside.height());
    EXPECT_EQ(fresh.pixelColor(14, 50), QColor(Qt::black));
    EXPECT_GT(CountColor(fresh, QRect(0, 129 - 20, 73, 20), FromColorRef(h->GetColor(CLoadMCUHistory::PartCaption, false))), 0)
        << "50.00% under the bar";

    const QString s = h->Section();
    // The two check boxes show one setting, so a click on the first moves the second along with
    // it.
    dialog.BarBoldText1Check->click();
    EXPECT_FALSE(dialog.BarBoldText2Check->isChecked());
    EXPECT_FALSE(h->m_bBoldFont);
    // Read from the disk, not through the settings object: the change is already saved, and as one
    // key although two boxes changed.
    QFile file(data->Settings()->FileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("BoldFont"), 1);

    CScriptedDataDialogs dialogs;
    dialogs.colors = {h->GetColor(CLoadMCUHistory::PartBar, true)};
    IDataDialogs* previous = SetDataDialogs(&dialogs);
    dialog.ChooseColor(CLoadMCUHistory::PartBar, true);
    SetDataDialogs(previous);
    EXPECT_FALSE(data->Settings()->ValueExists(s, "ColorBarBad")) << "the same colour writes nothing";

    // The expired bar takes its shade from the line colour: red 255 gives 180, while the caption
    // keeps the full 255.
    dialog.BarExpByLineBtn->click();
    EXPECT_EQ(h->GetColor(CLoadMCUHistory::PartBar, true), LhRgb(180, 0, 0));
    EXPECT_EQ(h->GetColor(CLoadMCUHistory::PartCaption, true), LhRgb(255, 0, 0));

    // Each history shows its own width and weight.
    CLoadMCUHistory* other = Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_ANY);
    // Filling the fields for another history must not count as an edit of the one shown before.
    dialog.Open(other, "x");
    EXPECT_EQ(dialog.LineWidth->value(), 2);
    EXPECT_TRUE(dialog.BarBoldText2Check->isChecked());
    EXPECT_EQ(h->m_nLineWidth, 3) << "opening another history writes nothing back";
    // From here on an edit goes to the history opened last.
    dialog.LineWidth->setValue(4);
    EXPECT_EQ(other->m_nLineWidth, 4);
}

} // namespace

namespace {

// The texts the chart draws on its axes, as a person reads them.
QStringList AxisLabelTexts(QChart* chart)
{
    // The list grows while it is walked, so an index is used where an iterator would become
    // invalid. Every level of children is visited, and hidden texts are left out, since nobody
    // reads them.
    QStringList out;
    for (QGraphicsItem* item : chart->childItems()) {
        QList<QGraphicsItem*> all{item};
        for (int i = 0; i < all.size(); ++i) {
            all += all[i]->childItems();
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(all[i]))
                if (text->isVisible())
                    out << text->toPlainText();
        }
    }
    return out;
}

// A fresh start at the window's default size: the time axis reads its
// minutes, no label is cut to "...", and the curve holds only the samples
// that came, not a line from the graph's left edge.
TEST_F(LoadHistoryForms, AFreshGraphHasItsLabelsAndOnlyRealSamples)
{
    TLoadHistoryForm* w = Window(1, 0);
    w->show();
    w->SetShowed(1);
    CLoadMCUHistory* total = Histories().Get(LH_TOTAL_LOAD, QString(), LH_CREATE | LH_TOUCH);
    // Three samples 8 ticks apart: after the last wait the oldest is 24 ticks old, so no point may
    // lie left of -24.
    for (int i = 0; i < 3; ++i) {
        CLoadMCUHistory::AddPoint(total, 4000);
        Ticks(8);
    }
    w->Repaint();
    // The chart may lay out its labels only when the event loop runs, so they are read after that.
    QCoreApplication::processEvents();
    QChart* chart = w->HistoryMCUPicture->chart();
    const QStringList labels = AxisLabelTexts(chart);
    for (const QString& l : labels) {
        // Both spellings of a cut label are looked for, three dots and the single ellipsis
        // character.
        EXPECT_FALSE(l.contains(QStringLiteral("...")) || l.contains(QChar(0x2026))) << qPrintable(l);
    }
    for (const char* minute : {"1", "2", "3"})
        EXPECT_TRUE(labels.contains(QLatin1String(minute))) << minute << " in " << qPrintable(labels.join('|'));
    int curves = 0;
    for (QAbstractSeries* s : chart->series()) {
        auto* line = qobject_cast<QLineSeries*>(s);
        if (!line || line->objectName() != QStringLiteral("Общая загрузка"))
            continue;
        ++curves;
        for (const QPointF& p : line->points())
            EXPECT_GE(p.x(), -24) << "a point older than the first sample";
    }
    // No overload and no gap between the samples, so the curve is a single series.
    EXPECT_EQ(curves, 1);
}

} // namespace
