/*
 * Shows processor load or heap use as an indicator with bars and as a chart of recent history, and
 * manages the windows that do so. A window holds a list of curves, each a kind and a 16-byte task
 * name, and looks their samples up in the shared history pool of the device or the bench when it
 * draws. Values are hundredths of a percent, so 10000 is 100 %, and ages are differences of 16-bit
 * ticks. A timer and incoming messages lead to Repaint, which redraws the indicator and rebuilds
 * the chart from ComputeGraph's layout. The window pools give each window a 1-based id that picks
 * its settings section; Install has to run before they can load or create windows.
 */
#include "monitoring/ui/LoadHistoryF.h"

#include "library/MessagesSystem.h"
#include "library/SafeNames.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DataDialogs.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "monitoring/ui/TuneDrawParamsF.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QActionGroup>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QGraphicsPathItem>
#include <QGroupBox>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

using namespace kestrin;

namespace {

// The name stored for a total curve that is added without one; bar hints and settings then have a
// text to show.
const QString TotalName = QStringLiteral("Общая загрузка");
const QString NoRoomHint = QStringLiteral("Диаграма текущей загрузки (нет места для отображения)");
const QString BarsHint = QStringLiteral("Диаграма текущей загрузки");

// Round upper ends for the value axis, in hundredths of a percent: 8 is 0.08 % and 10000 is 100 %.
// GetScaleMax takes the first one that is large enough, so the order must stay ascending.
constexpr int Ladder[] = {8,   10,  12,  16,   25,   32,   40,   50,   64,   80,   100,  125,  160,  200,  250, 320,
                          400, 500, 640, 800,  1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400, 8000, 10000};
// Distances between value lines in the same unit, finest first, because ComputeGraph stops at the
// first one that leaves enough room.
constexpr int GridSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
// Percent of the largest value shown, with 0 for a fixed 100 % scale. The order matches the names
// in BuildMenu, and the values must fit the uint8_t they are stored in.
constexpr int ScaleTags[] = {100, 110, 125, 150, 200, 0};

QFont PictureFont(bool bold)
{
    // The system sans font in place of Arial.
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSize(10);
    f.setBold(bold);
    return f;
}

// Total kinds have a single history per pool, found without a task name.
bool IsTotalKind(uint8_t kind)
{
    return kind == LH_TOTAL_LOAD || kind == LH_TOTAL_HEAP;
}

// The indicator: paints through its window, hints on mouse moves.
class CPaintBox : public QWidget {
public:
    // Without mouse tracking, moves arrive only while a button is held and the hints would not
    // follow the pointer.
    CPaintBox(TLoadHistoryForm* form, QWidget* parent) : QWidget(parent), m_form(form) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The image is drawn anew for each paint, so calling update() is enough to bring in new
        // samples, a new size or another style.
        m_form->LoadMCUPicturePaint();
        QPainter(this).drawImage(0, 0, m_form->m_LoadBitmap);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const QString hint = m_form->BarHintAt(e->position().toPoint().x(), e->position().toPoint().y());
        // An empty hint leaves the field to the widget's own tool tip, which the indicator style
        // sets.
        if (!hint.isEmpty())
            QToolTip::showText(e->globalPosition().toPoint(), hint, this);
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { m_form->ShowTotalLoadItemClick(); }

private:
    TLoadHistoryForm* m_form;
};

// A caption a narrow stripe cuts: shown cut with "...", told whole by the
// tool tip; the box's width does not have to hold it.
class CCaptionGroupBox : public QGroupBox {
public:
    // The whole caption is kept apart, since title() may hold the cut form.
    CCaptionGroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent), m_caption(caption) {}

    QSize minimumSizeHint() const override
    {
        QSize size = QGroupBox::minimumSizeHint();
        const int shortest = TitleMargins() + fontMetrics().horizontalAdvance(QStringLiteral("Wwww\u2026 "));
        // The width needed is that of a short cut caption, or of the full one if that is smaller
        // still, but not less than the layout inside the box asks for.
        size.setWidth(std::max(QWidget::minimumSizeHint().width(), std::min(size.width(), shortest)));
        return size;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QGroupBox::resizeEvent(event);
        FitCaption();
    }
    void changeEvent(QEvent* event) override
    {
        QGroupBox::changeEvent(event);
        // Another font or style changes the width of the text or of the frame, so the cut has to
        // be worked out again without a resize.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            FitCaption();
    }

private:
    // What the box takes beside the text of its title.
    int TitleMargins() const
    {
        // The style is asked for the size of a box around the present title, and the text's own
        // width is taken off again; what remains is the frame and its spacing.
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const int text = fontMetrics().horizontalAdvance(title() + QLatin1Char(' '));
        return style()->sizeFromContents(QStyle::CT_GroupBox, &option, QSize(text, fontMetrics().height()), this).width()
               - text;
    }
    void FitCaption()
    {
        const QFontMetrics metrics = fontMetrics();
        const int room = width() - TitleMargins() - metrics.horizontalAdvance(QLatin1Char(' '));
        // Cutting starts from the whole caption and not from the title, so a box that grows wider
        // gets its text back.
        const QString shown = metrics.elidedText(m_caption, Qt::ElideRight, std::max(room, 0));
        if (shown != title())
            setTitle(shown);
        setToolTip(shown == m_caption ? QString() : m_caption);
    }

    QString m_caption;
};

class CHistoryView : public QChartView {
public:
    CHistoryView(TLoadHistoryForm* form, QWidget* parent) : QChartView(parent), m_form(form) {}

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        // The graph is laid out in pixels, with margins, grid steps and labels chosen by size, so
        // a new size needs a full rebuild and not just scaling.
        QChartView::resizeEvent(e);
        m_form->HistoryMCUPicturePaint();
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { m_form->ShowTotalLoadItemClick(); }

private:
    TLoadHistoryForm* m_form;
};

// Device and bench keep the number of their windows in separate sections.
QString Section(bool bench)
{
    return QStringLiteral("LoadHistoryFormsPool") + (bench ? QStringLiteral("_BENCH") : QString());
}

} // namespace

QString TASK_NAME::Name() const
{
    // A name that fills all 16 bytes has no terminator, so the length is limited here. The bytes
    // are in code page 1251.
    return fromCp1251(QByteArrayView(name.data(), qsizetype(qstrnlen(name.data(), 16))));
}

// ---- window ----

TLoadHistoryForm::TLoadHistoryForm(TData& data, QWidget* parent) : QWidget(parent), m_data(data)
{
    setObjectName(QStringLiteral("LoadHistoryForm"));
    resize(722, 207);
    move(2, 79);
    MCUPanel = AddContentPanel(this, QStringLiteral("MCUPanel"));
    MCUPanel->resize(722, 207);
    m_panel = MCUPanel;
    auto* layout = new QVBoxLayout(MCUPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    MCUSplitter = new QSplitter(Qt::Horizontal, MCUPanel);
    MCUSplitter->setObjectName(QStringLiteral("MCUSplitter"));
    MCUSplitter->setHandleWidth(3);
    MCUSplitter->setOpaqueResize(true);
    layout->addWidget(MCUSplitter);

    QFont groupFont = PictureFont(false);
    MCULoadGroup = new QGroupBox(QStringLiteral("Загрузка МК (текущая)"), MCUSplitter);
    MCULoadGroup->setObjectName(QStringLiteral("MCULoadGroup"));
    MCULoadGroup->setStyleSheet(QStringLiteral("QGroupBox { color: blue; }"));
    MCULoadGroup->setFont(groupFont);
    auto* loadLayout = new QVBoxLayout(MCULoadGroup);
    LoadMCUPicture = new CPaintBox(this, MCULoadGroup);
    LoadMCUPicture->setObjectName(QStringLiteral("LoadMCUPicture"));
    LoadMCUPicture->setProperty("Tag", 1);
    LoadMCUPicture->setToolTip(QStringLiteral("Текущая загрузка микроконтроллера"));
    loadLayout->addWidget(LoadMCUPicture);

    MCUHistoryGroup = new CCaptionGroupBox(QStringLiteral("Хронология загрузки МК (за последние 5 минут)"), MCUSplitter);
    MCUHistoryGroup->setObjectName(QStringLiteral("MCUHistoryGroup"));
    MCUHistoryGroup->setStyleSheet(QStringLiteral("QGroupBox { color: blue; }"));
    MCUHistoryGroup->setFont(groupFont);
    auto* historyLayout = new QVBoxLayout(MCUHistoryGroup);
    HistoryMCUPicture = new CHistoryView(this, MCUHistoryGroup);
    HistoryMCUPicture->setObjectName(QStringLiteral("HistoryMCUPicture"));
    HistoryMCUPicture->setProperty("Tag", 2);
    HistoryMCUPicture->chart()->legend()->hide();
    HistoryMCUPicture->chart()->setBackgroundBrush(Qt::black);
    HistoryMCUPicture->chart()->setBackgroundRoundness(0);
    HistoryMCUPicture->chart()->setMargins(QMargins(0, 0, 0, 0));
    HistoryMCUPicture->chart()->layout()->setContentsMargins(0, 0, 0, 0);
    HistoryMCUPicture->setBackgroundBrush(Qt::black);
    historyLayout->addWidget(HistoryMCUPicture);
    // Extra width goes to the history; the indicator keeps its own.
    MCUSplitter->setStretchFactor(1, 1);
    MCUSplitter->setSizes({m_loadWidth, 722 - m_loadWidth});
    // Only the width the user gives the bar chart is remembered. The other style has a fixed width
    // that must not replace it.
    connect(MCUSplitter, &QSplitter::splitterMoved, this, [this] {
        if (m_nCurLoadStyle == 2)
            m_loadWidth = MCUSplitter->sizes().value(0);
    });

    BuildMenu();
    // The workspace finds the menu of a control through this property and merges its own items in.
    LoadMCUPicture->setProperty("PopupMenu", QVariant::fromValue(static_cast<QObject*>(MCUHistoryMenu)));
    HistoryMCUPicture->setProperty("PopupMenu", QVariant::fromValue(static_cast<QObject*>(MCUHistoryMenu)));

    // The timer is only prepared here; SetShowed and showEvent start it. It moves the graph on
    // when no new data arrives.
    RepaintTimer.setInterval(1000);
    connect(&RepaintTimer, &QTimer::timeout, this, &TLoadHistoryForm::Repaint);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TLoadHistoryForm::OnDataMessage));
}

// The order matters: settings are saved while the curves are still listed, since saving an empty
// list would delete the stored ones. After that each curve's history is disabled, and the panel
// goes last.
TLoadHistoryForm::~TLoadHistoryForm()
{
    RepaintTimer.stop();
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TLoadHistoryForm::OnDataMessage));
    SaveSettings();
    RemoveAllCurves();
    // A docked panel is no longer a child of this window, so deleting the window alone would leave
    // it behind in the workspace.
    DeleteDockedPanel(this, m_panel);
}

// Builds the menu once. The check marks, the visibility of the submenus and the list of tasks are
// brought up to date by PreparePopup each time before it opens.
void TLoadHistoryForm::BuildMenu()
{
    MCUHistoryMenu = new QMenu(this);
    MCUHistoryMenu->setObjectName(QStringLiteral("MCUHistoryMenu"));
    ShowTotalLoadItem = MCUHistoryMenu->addAction(QStringLiteral("Показать общую загрузку"), this,
                                                  &TLoadHistoryForm::ShowTotalLoadItemClick);
    ShowTotalLoadItem->setCheckable(true);
    MCUHistoryMenu->setDefaultAction(ShowTotalLoadItem);
    auto* params = new QMenu(QStringLiteral("Отображение общей загрузки"), MCUHistoryMenu);
    MCULoadShowParamsGroup = MCUHistoryMenu->addMenu(params);
    MCULoadLineColorItem =
        params->addAction(QStringLiteral("Цвет линии графика"), this, &TLoadHistoryForm::MCULoadLineColorItemClick);
    auto* widths = new QMenu(QStringLiteral("Толщина линии"), params);
    params->addMenu(widths);
    // The action group makes the widths exclude each other.
    auto* widthGroup = new QActionGroup(widths);
    const char* names[4] = {"1 пиксель", "2 пикселя", "3 пикселя", "4 пикселя"};
    for (int w = 1; w <= 4; ++w) {
        MCULoadLineWidthItems[w - 1] =
            widths->addAction(QString::fromUtf8(names[w - 1]), this, [this, w] { SetTotalLineWidth(w); });
        MCULoadLineWidthItems[w - 1]->setCheckable(true);
        widthGroup->addAction(MCULoadLineWidthItems[w - 1]);
    }
    params->addSeparator();
    MCULoadPrecisionTunesItem = params->addAction(QStringLiteral("Детальная настройка"), this,
                                                  &TLoadHistoryForm::MCULoadPrecisionTunesItemClick);
    MCUHistoryMenu->addSeparator();
    ShowTaskLoadGroup = MCUHistoryMenu->addMenu(new QMenu(QStringLiteral("Показать загрузку по задачам"), MCUHistoryMenu));
    MCUHistoryMenu->addSeparator();
    auto* styles = new QMenu(QStringLiteral("Стиль индикатора"), MCUHistoryMenu);
    CurLoadStyleGroup = MCUHistoryMenu->addMenu(styles);
    auto* styleGroup = new QActionGroup(styles);
    TotalLoadItem = styles->addAction(QStringLiteral("Индикатор общей загрузки"), this, [this] { SetCurLoadStyle(1); });
    BarChartItem = styles->addAction(QStringLiteral("Столбиковая диаграмма"), this, [this] { SetCurLoadStyle(2); });
    for (QAction* a : {TotalLoadItem, BarChartItem}) {
        a->setCheckable(true);
        styleGroup->addAction(a);
    }
    auto* scales = new QMenu(QStringLiteral("Масштаб графика..."), MCUHistoryMenu);
    HistoryScaleGroup = MCUHistoryMenu->addMenu(scales);
    auto* scaleGroup = new QActionGroup(scales);
    const char* scaleNames[6] = {"По максимальному значению", "110% от максимального", "125% от максимального",
                                 "150% от максимального",     "200% от максимального", "Всегда 100%"};
    for (int i = 0; i < 6; ++i) {
        if (i == 5)
            scales->addSeparator();
        const int tag = ScaleTags[i];
        QAction* a = scales->addAction(QString::fromUtf8(scaleNames[i]), this, [this, tag] { ScaleItemClick(tag); });
        a->setCheckable(true);
        // PreparePopup compares this tag with the scale in force to set the check mark.
        a->setData(tag);
        scaleGroup->addAction(a);
        ScaleItems << a;
    }
    MCUHistoryMenu->addSeparator();
    ShowTasksTableItem = MCUHistoryMenu->addAction(QStringLiteral("Перейти к таблице задач"));
    ShowTasksTableItem->setVisible(false);
    StayOnTopItem = MCUHistoryMenu->addAction(QStringLiteral("Поверх других окон"));
    StayOnTopItem->setVisible(false);
}

CLoadMCUHistoryPool& TLoadHistoryForm::Pool() const
{
    // Windows of the same side share one pool, so the colours and line width set on a history show
    // in each window that draws it.
    return CLoadMCUHistoryPoolPool::Get(m_bench);
}

CLoadMCUHistory* TLoadHistoryForm::TotalHistory(unsigned flags) const
{
    return Pool().Get(m_nTotalKind, QString(), flags);
}

CLoadMCUHistory* TLoadHistoryForm::CurveHistory(const TASK_NAME& curve) const
{
    // A total history is created when it isn't there yet, while a task's history is only looked
    // up. The result can be null, and the drawing code skips such a curve.
    return IsTotalKind(curve.kind) ? Pool().Get(curve.kind, QString(), LH_CREATE | LH_TOUCH)
                                   : Pool().Get(curve.kind, curve.Name(), 0);
}

void TLoadHistoryForm::RepaintTasksTable() const
{
    // Bench windows have no tasks table.
    if (m_pTasksForm)
        m_pTasksForm->Grid()->viewport()->update();
}

void TLoadHistoryForm::SetShowed(int showed)
{
    // A repeated value must not restart the timer or repaint.
    if (showed == m_showed)
        return;
    m_showed = showed;
    if (showed) {
        RepaintTimer.start();
        Repaint();
    } else {
        RepaintTimer.stop();
    }
}

// Binds the window to a place and reads its section. The steps depend on each other: the section
// name and the two kinds must be set before curves are added, because AddCurve refuses a kind that
// doesn't belong to the window.
void TLoadHistoryForm::LoadSettings(int id, int showHeap)
{
    // The curves of the former binding are disabled first, while m_nTotalKind and the pool still
    // belong to them.
    RemoveAllCurves();
    m_id = id;
    // An id of zero or below releases the window: it has no curves and Repaint does nothing until
    // it is bound again.
    if (id <= 0) {
        m_showed = 0;
        return;
    }
    m_pTasksForm = m_bench ? nullptr : TLoadHistoryFormPoolPool::TasksForm();
    m_Section = QStringLiteral("LOAD_HISTORY_FORM_%1%2").arg(id).arg(m_bench ? QStringLiteral("_BENCH") : QString());
    CustomIniFile* ini = m_data.Settings();
    // Taken before this method writes into the section; it tells a window that is new from one
    // whose curves were all removed on purpose.
    const bool sectionExisted = ini->SectionExists(m_Section);
    m_data.LoadFormPlacement(this, false, m_Section);
    // The value 2 means undecided: the stored choice wins, and without one the second window shows
    // the heap and the others the load.
    if (showHeap == 2) {
        showHeap = ini->ReadInteger(m_Section, QStringLiteral("ShowHeap"), 2);
        if (showHeap == 2)
            showHeap = id == 2 ? 1 : 0;
    }
    m_nTotalKind = showHeap ? LH_TOTAL_HEAP : LH_TOTAL_LOAD;
    m_nTaskKind = showHeap ? LH_TASK_HEAP : LH_TASK_LOAD;
    m_nFloatScale = uint8_t(ini->ReadInteger(m_Section, QStringLiteral("FloatScale"), 110));
    // The list ends at the first missing number, so the stored curves must be numbered without a
    // gap.
    for (int i = 0;; ++i) {
        const int type = ini->ReadInteger(m_Section, QStringLiteral("TaskType_%1").arg(i), -1);
        if (type == -1)
            break;
        AddCurve(uint8_t(type), ini->ReadString(m_Section, QStringLiteral("TaskName_%1").arg(i), QString()), true);
    }
    // The first two windows begin with their total curve, but only if their section is new. A
    // stored window without curves stays empty.
    if (id < 3 && m_Curves.empty() && !sectionExisted) {
        AddCurve(m_nTotalKind, QString(), true);
        // The second window would otherwise open on top of the first.
        if (id == 2)
            move(x(), y() + height());
    }
    const int style = ini->ReadInteger(m_Section, QStringLiteral("CurLoadStyle"), 2);
    // Zero matches no style, so SetCurLoadStyle doesn't return early when the stored style equals
    // the former one, and it doesn't write the former window width into the new section.
    m_nCurLoadStyle = 0;
    SetCurLoadStyle(style);
    m_stayOnTop = ini->ReadBool(m_Section, QStringLiteral("StayOnTop"), false);
    RepaintTasksTable();
    m_Caption = showHeap ? QStringLiteral("Использование системной кучи") : QStringLiteral("Загрузка процессора (MCU)");
    // Windows 1 and 2 are told apart by their captions, so numbering starts with the third: id 3
    // gets "(2)".
    if (id > 2)
        m_Caption += QStringLiteral(" (%1)").arg(id - 1);
    setWindowTitle(m_Caption + (m_bench ? QStringLiteral(" - стенд") : QStringLiteral(" - устройство")));
    // Makes the choice permanent for this place, so that later loads no longer depend on the
    // default by id.
    if (!ini->ValueExists(m_Section, QStringLiteral("ShowHeap"))) {
        ini->WriteInteger(m_Section, QStringLiteral("ShowHeap"), showHeap ? 1 : 0);
        ini->UpdateFile();
    }
}

void TLoadHistoryForm::SaveSettings()
{
    // A window that was not yet bound has no section to write to.
    if (m_Section.isEmpty())
        return;
    CustomIniFile* ini = m_data.Settings();
    if (m_nCurLoadStyle == 2)
        ini->WriteInteger(m_Section, QStringLiteral("MCULoadGroupWidth"), m_loadWidth);
    const int n = int(m_Curves.size());
    for (int i = 0; i < n; ++i) {
        ini->WriteInteger(m_Section, QStringLiteral("TaskType_%1").arg(i), m_Curves[size_t(i)].kind);
        // A line break in a device's name would not read back.
        ini->WriteString(m_Section, QStringLiteral("TaskName_%1").arg(i), SafeSectionName(m_Curves[size_t(i)].Name()));
    }
    // Numbers left over from a longer list are deleted. If five curves were stored and three
    // remain, 3 and 4 go; otherwise LoadSettings would read on and bring them back.
    for (int j = n; ini->ValueExists(m_Section, QStringLiteral("TaskType_%1").arg(j)); ++j) {
        ini->DeleteKey(m_Section, QStringLiteral("TaskType_%1").arg(j));
        ini->DeleteKey(m_Section, QStringLiteral("TaskName_%1").arg(j));
    }
    ini->WriteInteger(m_Section, QStringLiteral("FloatScale"), m_nFloatScale);
    m_data.SaveFormPlacement(this, false, m_Section);
}

int TLoadHistoryForm::FindCurve(uint8_t kind, const QString& name) const
{
    // The wanted name is passed through the same key as stored names, so a name that is too long
    // for the key is compared in its shortened form.
    const QString wanted = CLoadMCUHistoryPool::TaskName(CLoadMCUHistoryPool::TaskKey(name));
    for (int i = int(m_Curves.size()) - 1; i >= 0; --i) {
        const TASK_NAME& c = m_Curves[size_t(i)];
        if (c.kind != kind)
            continue;
        // For a total curve the kind alone decides, whatever its name says.
        if (IsTotalKind(kind) || c.Name().compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TLoadHistoryForm::HasCurve(uint8_t kind, const QString& name) const
{
    return FindCurve(kind, name) >= 0;
}

// Puts a curve on the list and enables its history; each success here is paired with a Disable
// when the curve is removed. The result says whether the curve is shown afterwards, so a curve
// already on the list gives true and isn't enabled twice.
bool TLoadHistoryForm::AddCurve(uint8_t kind, const QString& name, bool fromSettings)
{
    // Load and heap curves don't mix: a window takes just the total and the task kind of its own
    // measure.
    if (kind != m_nTotalKind && kind != m_nTaskKind)
        return false;
    if (FindCurve(kind, name) >= 0)
        return true;
    // A curve read from settings doesn't touch its history; one the user switches on does.
    CLoadMCUHistory* history = Pool().Get(kind, name, LH_CREATE | LH_ANY | (fromSettings ? 0u : unsigned(LH_TOUCH)));
    // Nothing is listed if the history can't be enabled, so there is no entry without its matching
    // Enable.
    if (!CLoadMCUHistory::Enable(history))
        return false;
    TASK_NAME entry;
    // The name is stored in its 16-byte key form, the one FindCurve compares with.
    const std::array<char, 16> key =
        CLoadMCUHistoryPool::TaskKey(IsTotalKind(kind) && name.isEmpty() ? TotalName : name);
    std::memcpy(entry.name.data(), key.data(), key.size());
    entry.kind = kind;
    m_Curves.push_back(entry);
    return true;
}

bool TLoadHistoryForm::RemoveCurve(uint8_t kind, const QString& name)
{
    const int i = FindCurve(kind, name);
    if (i < 0)
        return true;
    // Copied, because erasing the element would leave a reference dangling, and the name is still
    // needed to find the history.
    const TASK_NAME entry = m_Curves[size_t(i)];
    m_Curves.erase(m_Curves.begin() + i);
    CLoadMCUHistory::Disable(Pool().Get(entry.kind, entry.Name(), LH_ANY));
    // An additional window without curves closes itself, while the first two stay open. The curve
    // is already off the list at this point, so CloseQuery finds nothing to ask about.
    if (m_Curves.empty() && m_id > 2)
        close();
    return true;
}

void TLoadHistoryForm::RemoveAllCurves()
{
    // Disable is called once for each listed curve, matching the Enable in AddCurve. The list is
    // cleared afterwards, so a second call does nothing.
    for (const TASK_NAME& c : m_Curves)
        if (CLoadMCUHistory* h = Pool().Get(c.kind, c.Name(), LH_ANY))
            CLoadMCUHistory::Disable(h);
    m_Curves.clear();
}

// Yes removes the curves and lets the window close, No closes it with the curves kept, and Cancel
// keeps it open. Without curves there is no question.
bool TLoadHistoryForm::CloseQuery()
{
    if (m_Curves.empty())
        return true;
    const int answer = MessagesSystem.MessageBox(
        QStringLiteral("В окне показаны графики задач (%1). Прекратить их показ?").arg(m_Curves.size()),
        QStringLiteral("Внимание!"), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL)
        return false;
    if (answer == IDYES) {
        RemoveAllCurves();
        RepaintTasksTable();
    }
    return true;
}

void TLoadHistoryForm::closeEvent(QCloseEvent* event)
{
    if (!CloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // A docked window closes by leaving its screen.
    if (TExtraPagesForm* workspace = TLoadHistoryFormPoolPool::Workspace())
        if (QWidget* screen = workspace->ScreenPanelOf(MCUPanel))
            workspace->HideScreen(screen);
}

void TLoadHistoryForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Repaint still returns at once while m_showed is 0, so being visible isn't enough to draw.
    RepaintTimer.start();
    Repaint();
}

void TLoadHistoryForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    RepaintTimer.stop();
}

void TLoadHistoryForm::SetCurLoadStyle(int style)
{
    // Setting the same style again would write the settings for nothing. LoadSettings gets past
    // this check by clearing the style first.
    if (style == m_nCurLoadStyle)
        return;
    // Until the window is bound there is no section, and the style changes on screen only.
    CustomIniFile* ini = m_Section.isEmpty() ? nullptr : m_data.Settings();
    if (style == 1) {
        // The bar width is stored on leaving that style, since the other branch reads it back from
        // the section.
        if (m_nCurLoadStyle == 2 && ini)
            ini->WriteInteger(m_Section, QStringLiteral("MCULoadGroupWidth"), m_loadWidth);
        MCULoadGroup->setTitle(QStringLiteral("Общая загр."));
        // The single indicator has a fixed width of 80 px, and the splitter's handle is hidden
        // below so that it can't be dragged.
        MCUSplitter->setSizes({80, std::max(MCUSplitter->width() - 80, 1)});
        LoadMCUPicture->setToolTip(QStringLiteral("Индикатор общей загрузки"));
        // Handle 1 is the one between the two groups; handle 0 lies before the first widget and
        // isn't used by a splitter.
        MCUSplitter->handle(1)->hide();
    } else if (style == 2) {
        MCULoadGroup->setTitle(QStringLiteral("Диаграмма загрузки"));
        // The present width serves as the default when none is stored.
        if (ini)
            m_loadWidth = ini->ReadInteger(m_Section, QStringLiteral("MCULoadGroupWidth"), m_loadWidth);
        MCUSplitter->setSizes({m_loadWidth, std::max(MCUSplitter->width() - m_loadWidth, 1)});
        MCUSplitter->handle(1)->show();
        // Bars have hints of their own from BarHintAt, which a fixed tool tip would overlay.
        LoadMCUPicture->setToolTip(QString());
    }
    m_nCurLoadStyle = uint8_t(style);
    if (ini) {
        ini->WriteInteger(m_Section, QStringLiteral("CurLoadStyle"), style);
        ini->UpdateFile();
    }
}

// ---- menu ----

bool TLoadHistoryForm::OwnContextPopup(QWidget* control, QPoint)
{
    // The chart view is a scroll area, so a click on the graph may arrive from its viewport and
    // not from the view itself.
    if (control == LoadMCUPicture)
        PreparePopup(1);
    else if (control == HistoryMCUPicture || control == HistoryMCUPicture->viewport())
        PreparePopup(2);
    // Returning false lets the workspace go on and bring its own items up to date.
    return false;
}

void TLoadHistoryForm::PreparePopup(int pictureTag)
{
    CLoadMCUHistory* total = TotalHistory(LH_CREATE | LH_TOUCH);
    ShowTotalLoadItem->setChecked(HasCurve(m_nTotalKind, QString()));
    for (int w = 1; w <= 4; ++w)
        MCULoadLineWidthItems[w - 1]->setChecked(total && total->m_nLineWidth == w);
    // The style belongs to the indicator and the scale to the graph, so only the submenu that fits
    // the clicked picture is shown.
    CurLoadStyleGroup->setVisible(pictureTag == 1);
    HistoryScaleGroup->setVisible(pictureTag != 1);
    for (QAction* a : ScaleItems)
        a->setChecked(a->data().toInt() == m_nFloatScale);
    TotalLoadItem->setChecked(m_nCurLoadStyle == 1);
    BarChartItem->setChecked(m_nCurLoadStyle == 2);

    QMenu* tasks = ShowTaskLoadGroup->menu();
    // The menu owns the task items, so clearing it deletes them together with their connections.
    tasks->clear();
    // The names taken from the table, against which the second pass checks the curves.
    QStringList listed;
    if (m_pTasksForm) {
        const QTableWidget* grid = m_pTasksForm->Grid();
        for (int r = 0; r < grid->rowCount(); ++r) {
            const QString name = kestrin::CellText(grid, r, 0);
            if (name.isEmpty())
                continue;
            listed << name;
            QAction* item = tasks->addAction(name);
            item->setCheckable(true);
            item->setChecked(HasCurve(m_nTaskKind, name));
            connect(item, &QAction::triggered, this, [this, item] { TaskItemClick(item); });
        }
    }
    tasks->addSeparator();
    // Tasks that are drawn but no longer in the table are added after the separator, so that their
    // curves can still be switched off.
    for (const TASK_NAME& c : m_Curves) {
        if (c.kind != m_nTaskKind)
            continue;
        const QString name = c.Name();
        const bool inTable = std::any_of(listed.begin(), listed.end(),
                                         [&](const QString& l) { return l.compare(name, Qt::CaseInsensitive) == 0; });
        if (inTable)
            continue;
        QAction* item = tasks->addAction(name);
        item->setCheckable(true);
        item->setChecked(true);
        connect(item, &QAction::triggered, this, [this, item] { TaskItemClick(item); });
    }
    // The separator counts as an action too, so a single action means that there is no task to
    // offer.
    ShowTaskLoadGroup->setEnabled(tasks->actions().size() > 1);
}

void TLoadHistoryForm::ShowTotalLoadItemClick()
{
    if (HasCurve(m_nTotalKind, QString()))
        RemoveCurve(m_nTotalKind, QString());
    else
        AddCurve(m_nTotalKind, QString(), false);
    Repaint();
}

void TLoadHistoryForm::MCULoadLineColorItemClick()
{
    CLoadMCUHistory* h = TotalHistory(LH_CREATE | LH_ANY);
    if (!h)
        return;
    // The dialog changes this copy; the history is written only after the dialog was confirmed
    // with another colour.
    uint32_t color = h->GetColor(CLoadMCUHistory::PartLine, false);
    if (!DataDialogs().RunColorDialog(color) || color == h->GetColor(CLoadMCUHistory::PartLine, false))
        return;
    h->SetColor(CLoadMCUHistory::PartLine, false, color);
    h->AdjustByLine(false);
    // The second set of colours is used for values above 100 % and for outdated ones. Its line
    // stays red whatever colour was chosen for the first.
    h->SetColor(CLoadMCUHistory::PartLine, true, LhRgb(255, 0, 0));
    h->AdjustByLine(true);
    Repaint();
}

void TLoadHistoryForm::SetTotalLineWidth(int width)
{
    CLoadMCUHistory* h = TotalHistory(LH_CREATE | LH_ANY);
    // The exclusive menu also reports a click on the width already set.
    if (!h || h->m_nLineWidth == width)
        return;
    h->SetLineWidth(uint8_t(width));
    Repaint();
}

void TLoadHistoryForm::MCULoadPrecisionTunesItemClick()
{
    CLoadMCUHistory* h = TotalHistory(LH_CREATE | LH_ANY);
    if (!h || !TuneDrawParamsForm)
        return;
    TuneDrawParamsForm->Execute(h, QStringLiteral("Параметры отображения общей загрузки MCU"));
    Repaint();
}

void TLoadHistoryForm::ScaleItemClick(int scale)
{
    m_nFloatScale = uint8_t(scale);
    // Only the graph depends on the scale, so the indicator isn't redrawn. The new value reaches
    // the settings with the next SaveSettings.
    HistoryMCUPicturePaint();
}

void TLoadHistoryForm::TaskItemClick(QAction* item)
{
    // A menu text may contain an ampersand that marks the shortcut letter; curves are looked up
    // without it.
    const QString name = item->text().remove(QLatin1Char('&'));
    if (HasCurve(m_nTaskKind, name))
        RemoveCurve(m_nTaskKind, name);
    else
        AddCurve(m_nTaskKind, name, false);
    RepaintTasksTable();
    Repaint();
}

void TLoadHistoryForm::Repaint()
{
    // The timer and messages may call in while the window isn't shown, and rebuilding the chart
    // then would be wasted work.
    if (!m_showed)
        return;
    LoadMCUPicture->update();
    HistoryMCUPicturePaint();
}

void TLoadHistoryForm::OnDataMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        // Messages from the other side, device or bench, are passed over, as are those that arrive
        // while a repaint is already waiting.
        if (message->Type() != 74 || (message->BenchFlag() != 0) != m_bench || m_repaintPosted)
            return;
        // A device that floods its records gets one repaint per event-loop turn.
        m_repaintPosted = true;
        // With this window as the context, Qt drops the waiting call if the window is destroyed
        // before its turn.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before drawing, so that a message arriving from then on can post the
                // next repaint.
                m_repaintPosted = false;
                Repaint();
            },
            Qt::QueuedConnection);
    });
}

// ---- indicator ----

bool TLoadHistoryForm::IsExpired(const CLoadMCUHistory* history) const
{
    const uint32_t p = history->GetLastPoint();
    const uint16_t now = CLoadMCUHistory::GetTick();
    // A sample is outdated when the history has stopped or when its age has reached the limit.
    if (CLoadMCUHistory::Stopped(p) || CLoadMCUHistory::Age(CLoadMCUHistory::TickOf(p), now) >= CLoadMCUHistory::FreshLimit)
        return true;
    const uint16_t reset = Pool().GetFirstReset();
    // The 16-bit difference tells whether the last reset followed the sample closely. With the
    // reset at tick 105 and the sample at 100 it is 5, so the value is from before the reset. The
    // other way round it wraps to 65531, a large number, and the sample stands.
    return uint16_t(reset - CLoadMCUHistory::TickOf(p)) < CLoadMCUHistory::FreshLimit;
}

QString TLoadHistoryForm::BarCaption(uint16_t v, int w) const
{
    const QLocale locale;
    if (m_nCurLoadStyle == 1) {
        // Adding 50 rounds to the nearest percent: 4567 becomes 4617 / 100 = 46. Heap use is given
        // with two decimals instead.
        if (m_nTotalKind == LH_TOTAL_LOAD)
            return QString::number((v + 50) / 100) + QLatin1Char('%');
        return locale.toString(v / 100.0, 'f', 2) + QLatin1Char('%');
    }
    QString text;
    // The narrower the bar, the shorter its caption. The value 4567 has two decimals above 40 px,
    // one above 30 px, is rounded to 46 above 16 px and is left out below that; the percent sign
    // needs more than 50 px.
    if (w > 40)
        text = locale.toString(v / 100.0, 'f', 2);
    else if (w > 30)
        text = locale.toString(v / 100.0, 'f', 1);
    else if (w > 16)
        text = QString::number((v + 50) / 100);
    else
        return QString();
    if (w > 50)
        text += QLatin1Char('%');
    return text;
}

// Draws into an image of its own, black wherever there is nothing to show. An unknown style has no
// bars and leaves the image black.
QImage TLoadHistoryForm::DrawIndicator(int width, int height) const
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    const int n = m_nCurLoadStyle == 1 ? 1 : m_nCurLoadStyle == 2 ? int(m_Curves.size()) : 0;
    // Needed are 15 px of margin on each side, at least 3 px for each bar, and a height that holds
    // the bar and its caption. BarHintAt repeats this test, so both must be changed together.
    if (n == 0 || height < 35 || width < 3 * n + 30)
        return image;
    std::vector<CLoadMCUHistory*> bars;
    if (m_nCurLoadStyle == 1) {
        if (CLoadMCUHistory* h = TotalHistory(LH_CREATE | LH_TOUCH))
            bars.push_back(h);
    } else {
        // Curves without a history are left out, and the bars behind them move up to the left. The
        // step still counts all curves, which leaves the free room at the right.
        for (const TASK_NAME& c : m_Curves)
            if (CLoadMCUHistory* h = CurveHistory(c))
                bars.push_back(h);
    }
    QPainter p(&image);
    const double x0 = 15, step = (width - 30) / double(n);
    for (size_t k = 0; k < bars.size(); ++k) {
        // The right edge of a bar and the left edge of the next come from the same expression, so
        // rounding leaves neither gap nor overlap. With a width of 140 and four bars the step is
        // 27.5 and the edges are 15, 42, 70, 97 and 125.
        const int left = int(x0 + double(k) * step), right = int(x0 + double(k + 1) * step);
        const int top = 6, bottom = height - 23;
        const CLoadMCUHistory* h = bars[k];
        const uint16_t raw = CLoadMCUHistory::ValueOf(h->GetLastPoint());
        const int w = right - left;
        const QString caption = BarCaption(raw, w);
        // The caption shows the raw value, even above 100 %, while the bar's height is limited
        // below.
        const bool bad = IsExpired(h) || raw > 10000;
        const int v = std::min<int>(raw, 10000);
        const QFont font = PictureFont(h->m_bBoldFont);
        p.setFont(font);
        p.setPen(FromColorRef(h->GetColor(CLoadMCUHistory::PartCaption, bad)));
        const QFontMetrics fm(font);
        p.drawText(left + (w - fm.horizontalAdvance(caption)) / 2, bottom + 3 + fm.ascent(), caption);
        // For a height of 100, bottom is 77 and 70 px are left to scale. The value 5000 gives 76 -
        // 35 = 41, 10000 gives 6, which is the top, and 0 gives 76, so one row stays filled.
        const int yv = bottom - 1 - v * (bottom - top - 1) / 10000;
        const QColor bar = FromColorRef(h->GetColor(CLoadMCUHistory::PartBar, bad));
        // The part above the value is hatched and the part below it solid, both in the same
        // colour.
        p.fillRect(QRect(left, top, w, yv - top), QBrush(bar, Qt::DiagCrossPattern));
        p.fillRect(QRect(left, yv, w, bottom - yv), bar);
    }
    return image;
}

void TLoadHistoryForm::LoadMCUPicturePaint()
{
    m_LoadBitmap = DrawIndicator(LoadMCUPicture->width(), LoadMCUPicture->height());
}

QString TLoadHistoryForm::BarHintAt(int x, int y) const
{
    // The single indicator needs no bar names; the empty result leaves its tool tip in force.
    if (m_nCurLoadStyle == 1)
        return QString();
    const int width = LoadMCUPicture->width(), height = LoadMCUPicture->height();
    const int n = int(m_Curves.size());
    if (n == 0 || height < 35 || width < 3 * n + 30)
        return NoRoomHint;
    const double x0 = 15, step = (width - 30) / double(n);
    // The small addend keeps a position exactly on a bar's edge from falling into the bar before
    // it through rounding. To the right of the last bar the index matches nothing and the general
    // hint is returned.
    const int i = int((x - x0) / step + 0.0000005);
    if (y < 6 || y > height - 23 || x < x0)
        return BarsHint;
    // Count the bars as the painter packs them: curves without a history have none.
    int place = 0;
    for (const TASK_NAME& c : m_Curves) {
        if (!CurveHistory(c))
            continue;
        if (place == i)
            return c.Name();
        ++place;
    }
    return BarsHint;
}

// ---- graph ----

int TLoadHistoryForm::GetScaleMax() const
{
    if (m_nFloatScale == 0)
        return 10000;
    int m = 0;
    for (const TASK_NAME& c : m_Curves) {
        // Measuring must not create or touch a history, so the totals are looked up with other
        // flags than in CurveHistory.
        const CLoadMCUHistory* h = IsTotalKind(c.kind) ? Pool().Get(c.kind, QString(), LH_ANY) : Pool().Get(c.kind, c.Name(), 0);
        m = std::max<int>(m, CLoadMCUHistory::GetMaxValue(h));
    }
    // At 110 % a largest value of 3000 gives 3300, and the ladder rounds it up to 4000, that is 40
    // %. If all values are zero the target is 0 and the scale ends at the smallest step, 0.08 %.
    const int target = m_nFloatScale * m / 100;
    if (target > 10000)
        return 10000;
    for (int v : Ladder)
        if (v >= target)
            return v;
    return 10000;
}

// Works out the geometry of the graph in pixels and ages without touching the chart: scale,
// margins, grid lines, gaps without data and reset marks. RebuildGraph turns the result into axes
// and series.
GRAPH_LAYOUT TLoadHistoryForm::ComputeGraph(int width, int height) const
{
    GRAPH_LAYOUT g;
    g.S = GetScaleMax();
    // The plot is the graph less 30 px left and right, 6 above and 24 below.
    g.H = height - 30;
    g.g = 5000;
    // Takes the finest step whose rows are higher than 17 px. For S = 4000 and H = 170 a step of
    // 200 makes 20 rows of 8 px, which is too tight, and 500 makes 8 rows of 21 px. If none fits,
    // 5000 stays.
    for (int step : GridSteps)
        if (g.H / ((g.S - 1) / step + 1) > 17) {
            g.g = step;
            break;
        }
    // Rounded up, so the last line may lie above the scale: S = 32 with a step of 5 gives 7 lines
    // and ends at 35. RebuildGraph leaves out the lines beyond S.
    g.N = (g.S - 1) / g.g + 1;
    g.pl = 30;
    g.pt = 6;
    g.pr = width - 30;
    g.pb = g.pt + g.H;
    // Finer steps need labels with more digits, so both margins grow by the same amount.
    if (g.g < 100) {
        g.pl += 4;
        g.pr -= 4;
    }
    if (g.g < 10) {
        g.pl += 7;
        g.pr -= 7;
    }
    for (int j = 1; j <= g.N; ++j) {
        const int value = j * g.g;
        QString label;
        // When a row has less than 25 px on average, the odd lines lose their label. With 8 lines
        // on 170 px, 200 is more than 170, and only every second line is labelled.
        if (!(j % 2 == 1 && g.N * 25 > g.H)) {
            if (g.g >= 100)
                label = QString::number(value / 100);
            else
                label = QLocale().toString(value / 100.0, 'f', g.g >= 10 ? 1 : 2);
            label += QLatin1Char('%');
        }
        g.valueLines.emplace_back(value, label);
    }
    // The value labels stand in the margins beside the plot: a margin narrower
    // than its widest label would cut them to "0.0...".
    const QFontMetrics metrics(PictureFont(false));
    int widest = 0;
    for (const auto& line : g.valueLines)
        widest = std::max(widest, metrics.horizontalAdvance(line.second));
    const int margin = widest + 6;
    if (g.pl < margin) {
        // The right margin grows by as much as the left one, since the same labels stand on both
        // sides.
        g.pr -= margin - g.pl;
        g.pl = margin;
    }
    g.W = g.pr - g.pl;
    // The height at which 100 % would lie. It falls above the plot when the scale ends lower: for
    // H = 170 and S = 4000 it is 177 - 425 = -248.
    g.p100 = g.pb + 1 - (g.pb - g.pt) * 10000 / g.S;
    if (g.W > 60)
        for (int k = 29; k >= 1; --k)
            if (g.W > 180 || k % 3 == 0)
                g.timeLines.emplace_back(k, k % 6 == 0 ? k / 6 : 0);
    const uint16_t now = CLoadMCUHistory::GetTick();
    if (CLoadMCUHistory* total = TotalHistory(LH_CREATE | LH_TOUCH)) {
        // Starting from now makes the time since the newest sample count as a gap as well, if it
        // is long enough.
        uint16_t prevTick = now;
        int prevAge = 0;
        uint32_t w = total->GetFirstPoint();
        // The walk goes from the newest sample to older ones; the limit by the size of the history
        // ends it even if no stop mark turns up.
        for (int n = 0; n < CLoadMCUHistory::Size + 1; ++n) {
            const bool stopped = CLoadMCUHistory::Stopped(w);
            // A stop mark has no usable time, so it is treated as a point of the expiry age, and
            // the stretch before the first sample shows as a gap.
            const uint16_t tick = stopped ? uint16_t(now - CLoadMCUHistory::ExpiryAge) : CLoadMCUHistory::TickOf(w);
            const int age = CLoadMCUHistory::Age(tick, now);
            // The unsigned difference stays right when the tick counter wraps between two samples.
            // The older end is cut off at the left edge of the graph.
            if (uint16_t(prevTick - tick) >= CLoadMCUHistory::FreshLimit)
                g.gaps.emplace_back(std::min<int>(age, CLoadMCUHistory::GraphSpan), prevAge);
            if (stopped || age >= CLoadMCUHistory::GraphSpan)
                break;
            prevAge = age;
            prevTick = tick;
            w = total->GetNextPoint();
        }
        // GetNextPoint takes no position, so the state of the walk lies in the shared history; it
        // is put back once the walk is over.
        total->m_nIter = -1;
    }
    // Marks closer than a pixel are drawn as one: a device in a boot loop
    // resets many times a second.
    CLoadMCUHistoryPool& pool = Pool();
    // The lower limit of 1 avoids a division by zero in a window without room for the plot.
    const double pixelTicks = double(CLoadMCUHistory::GraphSpan) / std::max(g.W, 1);
    int lastPixel = -1;
    // Resets come newest first and their ages grow, so comparing with the last pixel is enough. At
    // 10 ticks a pixel, the ages 41 and 47 both fall on pixel 4 and leave one mark.
    for (uint16_t r = pool.GetFirstReset(); CLoadMCUHistory::Age(r, now) < CLoadMCUHistory::GraphSpan; r = pool.GetPrevReset()) {
        const int age = CLoadMCUHistory::Age(r, now);
        const int pixel = int(age / pixelTicks);
        if (pixel == lastPixel)
            continue;
        lastPixel = pixel;
        g.resets.push_back(age);
    }
    return g;
}

void TLoadHistoryForm::HistoryMCUPicturePaint()
{
    RebuildGraph();
}

// Throws the old series and axes away and builds the chart anew from the current samples. The gaps
// are added first and the curves after them, and the reset marks lie on top as an item of their
// own.
void TLoadHistoryForm::RebuildGraph()
{
    ++GraphBuilds;
    QChart* chart = HistoryMCUPicture->chart();
    chart->removeAllSeries();
    // Once removed, an axis belongs to the caller again, so it has to be deleted here or each
    // rebuild would leave some behind.
    for (QAbstractAxis* axis : chart->axes())
        chart->removeAxis(axis), delete axis;
    // Made once and reused: removing the series doesn't affect it, and as a child of the chart it
    // goes with the chart.
    if (!m_resetMarks) {
        m_resetMarks = new QGraphicsPathItem(chart);
        m_resetMarks->setPen(QPen(QColor(252, 252, 130), 1));
        m_resetMarks->setZValue(10); // over the curves
    }
    // Emptied before the size check, so that a view that has become too small doesn't keep the old
    // marks.
    m_resetMarks->setPath(QPainterPath());
    const int width = HistoryMCUPicture->width(), height = HistoryMCUPicture->height();
    if (width < 150 || height < 60)
        return;
    const GRAPH_LAYOUT g = ComputeGraph(width, height);
    chart->setPlotArea(QRectF(g.pl, g.pt, g.W, g.H));
    chart->setPlotAreaBackgroundVisible(true);
    chart->setPlotAreaBackgroundBrush(Qt::black);
    chart->setPlotAreaBackgroundPen(QPen(QColor(0, 150, 0), 1));

    const QPen gridPen(QColor(0, 150, 0), 1, Qt::DotLine);
    const QFont font = PictureFont(false);
    auto* time = new QCategoryAxis;
    time->setObjectName(QStringLiteral("TimeAxis"));
    // Time runs as negative age: now is 0 at the right edge, and older samples lie to the left.
    time->setRange(-CLoadMCUHistory::GraphSpan, 0);
    time->setStartValue(-CLoadMCUHistory::GraphSpan);
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    QString blank;
    for (const auto& [k, minutes] : g.timeLines) {
        blank += QLatin1Char(' '); // labels must be unique
        // A category axis accepts only ascending positions. The lines come with k from 29 down to
        // 1, so the values rise from -29/30 of the span to -1/30.
        time->append(minutes ? QString::number(minutes) : blank, -CLoadMCUHistory::GraphSpan * k / 30.0);
    }
    time->setGridLinePen(gridPen);
    time->setLabelsColor(QColor(0, 255, 0));
    time->setLabelsFont(font);
    time->setLinePen(Qt::NoPen);
    // The plot's margins are fixed and fit the labels; the chart's own
    // estimate of their room is too tight and would show "..." instead.
    time->setTruncateLabels(false);
    chart->addAxis(time, Qt::AlignBottom);
    QCategoryAxis* values[2];
    // Both axes carry the same labels. The right one is there for reading only: it draws no grid,
    // and no series is attached to it.
    for (int side = 0; side < 2; ++side) {
        auto* axis = new QCategoryAxis;
        axis->setObjectName(side ? QStringLiteral("ValueAxisRight") : QStringLiteral("ValueAxis"));
        axis->setRange(0, g.S);
        axis->setStartValue(0);
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        QString spaces;
        for (const auto& [value, label] : g.valueLines) {
            if (value > g.S)
                break;
            // Lines without a label get a growing run of blanks, since the axis refuses a label it
            // already has.
            spaces += QLatin1Char(' ');
            axis->append(label.isEmpty() ? spaces : label, value);
        }
        axis->setGridLinePen(gridPen);
        axis->setGridLineVisible(side == 0);
        axis->setLabelsColor(QColor(0, 255, 0));
        axis->setLabelsFont(font);
        axis->setLinePen(Qt::NoPen);
        axis->setTruncateLabels(false);
        chart->addAxis(axis, side ? Qt::AlignRight : Qt::AlignLeft);
        values[side] = axis;
    }
    // A series has to be in the chart before axes can be attached to it, and adding it hands it
    // over to the chart.
    const auto attach = [&](QAbstractSeries* s) {
        chart->addSeries(s);
        s->attachAxis(time);
        s->attachAxis(values[0]);
    };

    for (const auto& [older, newer] : g.gaps) {
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        // A gap covers the full height of the scale, from its older to its newer end.
        upper->append({QPointF(-older, g.S), QPointF(-newer, g.S)});
        lower->append({QPointF(-older, 0), QPointF(-newer, 0)});
        auto* area = new QAreaSeries(upper, lower);
        area->setObjectName(QStringLiteral("Gap"));
        area->setBrush(QBrush(QColor(255, 0, 0), Qt::BDiagPattern));
        area->setPen(Qt::NoPen);
        attach(area);
    }

    const uint16_t now = CLoadMCUHistory::GetTick();
    for (const TASK_NAME& c : m_Curves) {
        CLoadMCUHistory* h = CurveHistory(c);
        if (!h)
            continue;
        // One series per colour run: a segment is bad when either end is above 100 %.
        QLineSeries* run = nullptr;
        bool runBad = false;
        const auto point = [&](uint32_t w) {
            const bool stopped = CLoadMCUHistory::Stopped(w);
            const uint16_t tick = stopped ? uint16_t(now - CLoadMCUHistory::ExpiryAge) : CLoadMCUHistory::TickOf(w);
            return QPointF(-double(CLoadMCUHistory::Age(tick, now)), std::min<int>(CLoadMCUHistory::ValueOf(w), 10000));
        };
        uint32_t w = h->GetFirstPoint();
        // The line starts at now with the newest value, so a flat piece joins the last sample to
        // the right edge.
        QPointF prev(0, std::min<int>(CLoadMCUHistory::ValueOf(w), 10000));
        bool prevOver = CLoadMCUHistory::ValueOf(w) > 10000;
        for (int n = 0; n < CLoadMCUHistory::Size + 1; ++n) {
            // The end of the samples: nothing came before it.
            if (CLoadMCUHistory::Stopped(w) && run)
                break;
            const QPointF pt = point(w);
            const bool over = CLoadMCUHistory::ValueOf(w) > 10000;
            const bool bad = over || prevOver;
            // Going back through 9000, 10500, 9500 and 9400, the pieces next to 10500 are both
            // bad, and the normal colour returns with the piece from 9500 to 9400.
            if (!run || bad != runBad) {
                run = new QLineSeries;
                run->setObjectName(c.Name());
                run->setPen(QPen(FromColorRef(h->GetColor(CLoadMCUHistory::PartLine, bad)), h->m_nLineWidth));
                // A new run begins at the last point of the one before it, so no piece is missing
                // where the colour changes.
                run->append(prev);
                runBad = bad;
                attach(run);
            }
            run->append(pt);
            prev = pt;
            prevOver = over;
            // Checked after the point was added, so the line is drawn up to or past the left edge
            // and doesn't end short of it.
            if (CLoadMCUHistory::Stopped(w) || pt.x() <= -CLoadMCUHistory::GraphSpan)
                break;
            w = h->GetNextPoint();
        }
        h->m_nIter = -1;
    }

    // Reset marks: a vertical line with an arrow head at each end, 3 x 7 px,
    // all in one path: its cost does not grow with the resets.
    QPainterPath marks;
    const QRectF plot = chart->plotArea();
    for (int age : g.resets) {
        // Age 0 falls on the right edge of the plot and an age of the full span on the left, as on
        // the time axis.
        const double x = plot.left() + plot.width() * (CLoadMCUHistory::GraphSpan - age) / CLoadMCUHistory::GraphSpan;
        const double top = plot.top(), bottom = plot.bottom();
        marks.moveTo(x - 3, bottom - 7);
        marks.lineTo(x, bottom);
        marks.lineTo(x + 3, bottom - 7);
        marks.moveTo(x, bottom);
        marks.lineTo(x, top);
        marks.moveTo(x - 3, top + 7);
        marks.lineTo(x, top);
        marks.lineTo(x + 3, top + 7);
    }
    m_resetMarks->setPath(marks);
}

// ---- pools ----

TLoadHistoryForm* TLoadHistoryFormPool::Create()
{
    TData* data = TLoadHistoryFormPoolPool::Data();
    if (!data) {
        ReportInternalError("Невозможно создать окно");
        return nullptr;
    }
    auto* form = new TLoadHistoryForm(*data);
    // The side must be known before LoadSettings, which builds the section name and picks the
    // history pool by it.
    form->SetBench(m_bench);
    // The place in this list is the window's id minus one, so entries are only appended and not
    // moved.
    m_forms.push_back(form);
    if (TExtraPagesForm* workspace = TLoadHistoryFormPoolPool::Workspace())
        workspace->AddScreenForm(form);
    return form;
}

// Reuses the first window that isn't in use and creates one only when there is none. Binding it to
// its place plus one gives it back the section that belongs to that place.
TLoadHistoryForm* TLoadHistoryFormPool::GetFreeForm(int showHeap)
{
    int place = -1;
    for (size_t i = 0; i < m_forms.size(); ++i)
        if (m_forms[i] && !m_forms[i]->IsInUse()) {
            place = int(i);
            break;
        }
    if (place < 0) {
        if (!Create())
            return nullptr;
        place = int(m_forms.size()) - 1;
    }
    m_forms[size_t(place)]->LoadSettings(place + 1, showHeap);
    return m_forms[size_t(place)];
}

TLoadHistoryForm* TLoadHistoryFormPool::FindByID(int id) const
{
    if (id < 1 || id > int(m_forms.size()))
        return nullptr;
    TLoadHistoryForm* f = m_forms[size_t(id - 1)];
    // A released window still has its place but another id, so it isn't found.
    return f && f->Id() == id ? f : nullptr;
}

TLoadHistoryForm* TLoadHistoryFormPool::First() const
{
    return m_forms.empty() ? nullptr : m_forms.front().data();
}

TLoadHistoryForm* TLoadHistoryFormPool::Next(TLoadHistoryForm* form) const
{
    if (!form)
        return nullptr;
    // Ids count from 1 and places from 0, so the id of a window is also the place of the one after
    // it. The last window, or one that isn't at its place in this pool, gives null.
    const int id = form->Id();
    if (id < 1 || id >= int(m_forms.size()) || m_forms[size_t(id - 1)] != form)
        return nullptr;
    return m_forms[size_t(id)];
}

void TLoadHistoryFormPool::Save()
{
    // Only the number of windows is written here; each window stores its curves and style in its
    // own section.
    if (TData* data = TLoadHistoryFormPoolPool::Data())
        data->Settings()->WriteInteger(Section(m_bench), QStringLiteral("Count"), int(m_forms.size()));
}

void TLoadHistoryFormPool::Load()
{
    TData* data = TLoadHistoryFormPoolPool::Data();
    if (!data)
        return;
    // A bad count must not make thousands of windows.
    const int count =
        std::clamp(data->Settings()->ReadInteger(Section(m_bench), QStringLiteral("Count"), m_bench ? 0 : 2), 0, MaxCount);
    // All windows are released before any is bound, so that windows beyond the stored count stay
    // free and their curves are disabled.
    for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
        if (*it)
            (*it)->LoadSettings(-1, 2);
    // Each stored window at its own place: a window whose section lists no
    // curve is free, and taking the first free one would bind it again.
    for (int i = 0; i < count; ++i) {
        if (i < int(m_forms.size()) && m_forms[size_t(i)]) {
            m_forms[size_t(i)]->LoadSettings(i + 1, 2);
            continue;
        }
        if (TLoadHistoryForm* form = Create())
            form->LoadSettings(int(m_forms.size()), 2);
    }
}

// Deleting a window makes it save its settings, so the data object must still be alive at this
// point. Entries whose window is already gone are null, and deleting them does nothing.
void TLoadHistoryFormPool::DestroyWindows()
{
    for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
        delete it->data();
    m_forms.clear();
}

namespace {
// The pointers to the data, the workspace and the tasks table don't own anything and turn null
// when the object is destroyed, which is why callers check them.
struct PoolPoolState {
    TLoadHistoryFormPool device{false};
    TLoadHistoryFormPool bench{true};
    QPointer<TData> data;
    QPointer<TExtraPagesForm> workspace;
    QPointer<TTasksForm> tasks;
};
PoolPoolState& State()
{
    // Built at the first use, so it doesn't depend on the order in which other static objects are
    // set up.
    static PoolPoolState state;
    return state;
}
} // namespace

TLoadHistoryFormPool& TLoadHistoryFormPoolPool::Get(bool bench)
{
    return bench ? State().bench : State().device;
}

void TLoadHistoryFormPoolPool::Save()
{
    State().bench.Save();
    State().device.Save();
}

void TLoadHistoryFormPoolPool::Load()
{
    State().bench.Load();
    State().device.Load();
}

// Has to come before Load and Create: without the data the first does nothing, and the second
// reports an error and returns null. Windows created without a workspace are not registered with
// it.
void TLoadHistoryFormPoolPool::Install(TData* data, TExtraPagesForm* workspace, TTasksForm* tasks)
{
    State().data = data;
    State().workspace = workspace;
    State().tasks = tasks;
}

TData* TLoadHistoryFormPoolPool::Data()
{
    return State().data;
}

TExtraPagesForm* TLoadHistoryFormPoolPool::Workspace()
{
    return State().workspace;
}

TTasksForm* TLoadHistoryFormPoolPool::TasksForm()
{
    return State().tasks;
}

// Belongs before the data object's end, because the windows save their settings and take back
// their message handlers as they go.
void TLoadHistoryFormPoolPool::DestroyWindows()
{
    State().bench.DestroyWindows();
    State().device.DestroyWindows();
}
