/*
 * Lets the user change how a load history is drawn, with a live preview of a sample line graph and
 * two sample bars. Open attaches a history and copies its values into the controls; from then on
 * each control writes straight to that history and redraws the pictures it affects. There is no
 * separate apply or cancel step, so closing the dialog keeps the changes. The attached history
 * pointer also acts as a switch: while it is null, the handlers write nothing and the preview is
 * not drawn.
 */
#include "monitoring/ui/TuneDrawParamsF.h"
#include "library/ui/BoundDialog.h"

#include "link/DataM.h"
#include "link/LoadHistory.h"
#include "link/ui/DataDialogs.h"
#include "monitoring/ui/LoadHistoryF.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QValueAxis>
#include <QVBoxLayout>

// Set by InstallMonitorWindows and not by the form's constructor, so it is null until the windows
// are installed.
TTuneDrawParamsForm* TuneDrawParamsForm = nullptr;

namespace {

// The line picture's size also serves as its axis ranges, and the bar size as the size of the
// images drawn for the labels.
constexpr int LineW = 177, LineH = 105, BarW = 73, BarH = 129;

QLabel* Image(QWidget* parent, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(w, h);
    return label;
}

} // namespace

TTuneDrawParamsForm::TTuneDrawParamsForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("TuneDrawParamsForm"));
    setWindowTitle(QStringLiteral("Параметры отображения общей загрузки MCU"));
    resize(537, 305);
    auto* layout = new QGridLayout(this);

    auto* line = new QGroupBox(QStringLiteral("Линия на графике"), this);
    auto* lineLayout = new QVBoxLayout(line);
    ImageLine = new QChartView(line);
    ImageLine->setObjectName(QStringLiteral("ImageLine"));
    ImageLine->setFixedSize(LineW, LineH);
    ImageLine->chart()->legend()->hide();
    ImageLine->chart()->setBackgroundBrush(Qt::black);
    ImageLine->chart()->setBackgroundRoundness(0);
    ImageLine->chart()->setMargins(QMargins(0, 0, 0, 0));
    // With no margins and a plot area as large as the view, one axis unit is one pixel, so the
    // sample points can be given in pixels.
    ImageLine->chart()->setPlotArea(QRectF(0, 0, LineW, LineH));
    lineLayout->addWidget(ImageLine);
    lineLayout->addWidget(new QLabel(QStringLiteral("Толщина линии, пиксели"), line));
    LineWidth = new QSpinBox(line);
    LineWidth->setObjectName(QStringLiteral("LineWidth"));
    // The spin box clamps what Open puts in: a stored width of 6 would show as 4. The history
    // keeps its 6, because it is not attached at that moment.
    LineWidth->setRange(1, 4);
    LineWidth->setValue(2);
    lineLayout->addWidget(LineWidth);
    LineColorBtn = new QPushButton(QStringLiteral("Выбрать основной цвет"), line);
    OverloadColorBtn = new QPushButton(QStringLiteral("Выбрать цвет \"Overload\""), line);
    lineLayout->addWidget(LineColorBtn);
    lineLayout->addWidget(OverloadColorBtn);
    layout->addWidget(line, 0, 0);

    // The pointer parameters are references to the form's members, so one call both builds a group
    // and fills in its five members. The picture spans the four rows of controls beside it.
    const auto barGroup = [this](const QString& title, QLabel*& image, QPushButton*& byLine, QPushButton*& color,
                                 QPushButton*& text, QCheckBox*& bold) {
        auto* group = new QGroupBox(title, this);
        auto* l = new QGridLayout(group);
        image = Image(group, BarW, BarH);
        l->addWidget(image, 0, 0, 4, 1);
        byLine = new QPushButton(QStringLiteral("Подстроить под график"), group);
        color = new QPushButton(QStringLiteral("Выбрать цвет столбика"), group);
        text = new QPushButton(QStringLiteral("Выбрать цвет подписи"), group);
        bold = new QCheckBox(QStringLiteral("Жирный шрифт подписи"), group);
        l->addWidget(byLine, 0, 1);
        l->addWidget(color, 1, 1);
        l->addWidget(text, 2, 1);
        l->addWidget(bold, 3, 1);
        return group;
    };
    layout->addWidget(barGroup(QStringLiteral("Столбик на диаграмме (обычные данные)"), ImageBarNorm, BarNormByLineBtn,
                               BarNormColorBtn, BarNormTextColorBtn, BarBoldText1Check),
                      0, 1);
    layout->addWidget(barGroup(QStringLiteral("Столбик на диаграмме (устаревшие данные)"), ImageBarExp, BarExpByLineBtn,
                               BarExpColorBtn, BarExpTextColorBtn, BarBoldText2Check),
                      0, 2);
    ImageBarNorm->setObjectName(QStringLiteral("ImageBarNorm"));
    ImageBarExp->setObjectName(QStringLiteral("ImageBarExp"));
    BarBoldText1Check->setObjectName(QStringLiteral("BarBoldText1Check"));
    BarBoldText2Check->setObjectName(QStringLiteral("BarBoldText2Check"));
    CloseBtn = new QPushButton(QStringLiteral("Закрыть"), this);
    QFont bold = CloseBtn->font();
    bold.setBold(true);
    bold.setPixelSize(15);
    CloseBtn->setFont(bold);
    layout->addWidget(CloseBtn, 1, 2, Qt::AlignRight);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);

    // This signal also fires when code sets the value, which is why Open detaches the history
    // first. The range of 1 to 4 makes the narrowing to a byte lossless.
    connect(LineWidth, &QSpinBox::valueChanged, this, [this](int w) {
        if (!m_pHistory)
            return;
        m_pHistory->SetLineWidth(uint8_t(w));
        DrawPreview(1);
    });
    connect(LineColorBtn, &QPushButton::clicked, this, [this] { ChooseColor(CLoadMCUHistory::PartLine, false); });
    connect(OverloadColorBtn, &QPushButton::clicked, this, [this] { ChooseColor(CLoadMCUHistory::PartLine, true); });
    connect(BarNormColorBtn, &QPushButton::clicked, this, [this] { ChooseColor(CLoadMCUHistory::PartBar, false); });
    connect(BarNormTextColorBtn, &QPushButton::clicked, this, [this] { ChooseColor(CLoadMCUHistory::PartCaption, false); });
    connect(BarExpColorBtn, &QPushButton::clicked, this, [this] { ChooseColor(CLoadMCUHistory::PartBar, true); });
    connect(BarExpTextColorBtn, &QPushButton::clicked, this, [this] { ChooseColor(CLoadMCUHistory::PartCaption, true); });
    // This changes the normal bar, so just that picture is redrawn; the button for the expired bar
    // does the same with mask 4.
    connect(BarNormByLineBtn, &QPushButton::clicked, this, [this] {
        if (m_pHistory) {
            m_pHistory->AdjustByLine(false);
            DrawPreview(2);
        }
    });
    connect(BarExpByLineBtn, &QPushButton::clicked, this, [this] {
        if (m_pHistory) {
            m_pHistory->AdjustByLine(true);
            DrawPreview(4);
        }
    });
    // The clicked signal comes from the user and not from setChecked, so BoldClicked can set the
    // other box without being called again.
    connect(BarBoldText1Check, &QCheckBox::clicked, this, [this] { BoldClicked(true); });
    connect(BarBoldText2Check, &QCheckBox::clicked, this, [this] { BoldClicked(false); });
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TTuneDrawParamsForm::OnDataMessage));
}

TTuneDrawParamsForm::~TTuneDrawParamsForm()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TTuneDrawParamsForm::OnDataMessage));
    // Another instance may be the global one, and its pointer must survive the destruction of this
    // form.
    if (TuneDrawParamsForm == this)
        TuneDrawParamsForm = nullptr;
}

// With a null history the title still changes, but the controls and the preview keep their last
// state and the form stays detached.
void TTuneDrawParamsForm::Open(CLoadMCUHistory* history, const QString& caption)
{
    m_pHistory = nullptr; // the controls take the history's values without writing back
    setWindowTitle(caption);
    if (!history)
        return;
    // Both boxes show the same flag, as the history has one bold setting for the two bars.
    BarBoldText1Check->setChecked(history->m_bBoldFont);
    BarBoldText2Check->setChecked(history->m_bBoldFont);
    LineWidth->setValue(history->m_nLineWidth);
    m_pHistory = history;
    DrawPreview(7);
    CloseBtn->setFocus();
}

// Disable is called only if Enable returned true, which keeps the two calls paired and leaves
// alone a hold that was not taken here.
void TTuneDrawParamsForm::Execute(CLoadMCUHistory* history, const QString& caption)
{
    Open(history, caption);
    // Shown while the dialog is open: the pool keeps it.
    const bool held = CLoadMCUHistory::Enable(history);
    kestrin::ExecBound(*this);
    if (held)
        CLoadMCUHistory::Disable(history);
}

// The clicked box is copied to its twin even with no history attached, so the two cannot drift
// apart. Mask 6 is 2 + 4 and redraws both bars; the line graph has no caption to change.
void TTuneDrawParamsForm::BoldClicked(bool first)
{
    QCheckBox* from = first ? BarBoldText1Check : BarBoldText2Check;
    QCheckBox* to = first ? BarBoldText2Check : BarBoldText1Check;
    to->setChecked(from->isChecked());
    if (!m_pHistory)
        return;
    m_pHistory->SetBoldFont(from->isChecked());
    DrawPreview(6);
}

void TTuneDrawParamsForm::ChooseColor(int part, bool bad)
{
    if (!m_pHistory)
        return;
    // The variable carries the current colour into the dialog and the chosen one back. If the
    // dialog returns false, the history is left untouched.
    uint32_t color = m_pHistory->GetColor(part, bad);
    if (!DataDialogs().RunColorDialog(color))
        return;
    m_pHistory->SetColor(part, bad, color);
    DrawPreview(7);
}

// Draws one sample bar on black with its caption underneath, using the normal or the expired
// colours according to the flag. It reads the history without changing it.
QImage TTuneDrawParamsForm::DrawBar(const CLoadMCUHistory& history, bool bad, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    // For the 73 by 129 preview this gives a bar 43 wide and 100 high, from y 6 to 105, with 23
    // pixels left below for the caption.
    const QRect bar(15, 6, width - 30, height - 29);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(10);
    font.setBold(history.m_bBoldFont);
    p.setFont(font);
    p.setPen(FromColorRef(history.GetColor(CLoadMCUHistory::PartCaption, bad)));
    const QString caption = QStringLiteral("50.00%");
    const QFontMetrics fm(font);
    // QRect::bottom is the last row inside the bar, hence the 1; the 3 is the gap. drawText takes
    // the baseline, so the ascent is added, which puts it at 109 plus the ascent in the preview. A
    // caption wider than the bar gives a negative offset and sticks out evenly on both sides.
    p.drawText(bar.left() + (bar.width() - fm.horizontalAdvance(caption)) / 2, bar.bottom() + 1 + 3 + fm.ascent(), caption);
    p.fillRect(bar, FromColorRef(history.GetColor(CLoadMCUHistory::PartBar, bad)));
    return image;
}

// The mask is a sum of bits: 1 for the line graph, 2 for the normal bar and 4 for the expired one,
// so 7 redraws all three.
void TTuneDrawParamsForm::DrawPreview(int mask)
{
    if (!m_pHistory)
        return;
    if (mask & 1) {
        QChart* chart = ImageLine->chart();
        // The graph is rebuilt from nothing on each call. The chart deletes its series itself, but
        // removeAxis hands the axis back to the caller, so it must be deleted here or each redraw
        // would leak two.
        chart->removeAllSeries();
        for (QAbstractAxis* axis : chart->axes())
            chart->removeAxis(axis), delete axis;
        auto* x = new QValueAxis;
        x->setRange(0, LineW);
        auto* y = new QValueAxis;
        y->setRange(0, LineH);
        y->setReverse(true); // y counts down from the top, as on the picture
        for (QValueAxis* a : {x, y}) {
            a->setLabelsVisible(false);
            a->setGridLinePen(QPen(QColor(0, 200, 0), 1, Qt::DotLine));
            a->setLinePen(Qt::NoPen);
        }
        // Dynamic ticks are counted from the anchor in both directions. This puts the vertical
        // grid lines at 10, 40, 70 and so on to 160, and the horizontal ones at 6, 36, 66 and 96.
        x->setTickType(QValueAxis::TicksDynamic);
        x->setTickAnchor(10);
        x->setTickInterval(30);
        y->setTickType(QValueAxis::TicksDynamic);
        y->setTickAnchor(36);
        y->setTickInterval(30);
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        // A series can be attached to an axis only when both belong to the chart, so the axes are
        // added above and the series is added before attachAxis. The chart then owns the series.
        const auto add = [&](const QList<QPointF>& points, const QColor& color, int width, const QString& name) {
            auto* s = new QLineSeries;
            s->setObjectName(name);
            s->append(points);
            s->setPen(QPen(color, width));
            chart->addSeries(s);
            s->attachAxis(x);
            s->attachAxis(y);
        };
        add({QPointF(0, 6), QPointF(LineW, 6)}, QColor(0, 200, 0), 1, QStringLiteral("Top"));
        const int w = m_pHistory->m_nLineWidth;
        const QColor good = FromColorRef(m_pHistory->GetColor(CLoadMCUHistory::PartLine, false));
        const QColor bad = FromColorRef(m_pHistory->GetColor(CLoadMCUHistory::PartLine, true));
        // A series has one pen, so the line is made of three that share the points (60, 6) and
        // (90, 6) and look continuous. The middle one runs along the top line in the overload
        // colour.
        add({QPointF(0, 60), QPointF(25, 70), QPointF(60, 6)}, good, w, QStringLiteral("Good"));
        add({QPointF(60, 6), QPointF(90, 6)}, bad, w, QStringLiteral("Bad"));
        add({QPointF(90, 6), QPointF(118, 65), QPointF(140, 75), QPointF(LineW, 70)}, good, w, QStringLiteral("Good"));
    }
    if (mask & 2) {
        BarNormImage = DrawBar(*m_pHistory, false, BarW, BarH);
        ImageBarNorm->setPixmap(QPixmap::fromImage(BarNormImage));
    }
    if (mask & 4) {
        // The expired bar differs from the normal one by the flag, which selects the other bar and
        // caption colours.
        BarExpImage = DrawBar(*m_pHistory, true, BarW, BarH);
        ImageBarExp->setPixmap(QPixmap::fromImage(BarExpImage));
    }
}
