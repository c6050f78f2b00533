/*
 * Builds the cable window in code and keeps its grid in step with a CCableList. The first show, a
 * one-second timer, clicks on the grid and the buttons all call into that list, which scans or
 * programs and returns whether the grid must be rewritten. ShowCableList then redraws everything
 * from the list's records and does no scanning itself. The icons are painted at run time, so the
 * window loads no picture files.
 */
#include "cabletool/ui/TamrixMain.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr int kRowHeight = 33;
constexpr int kPortWidth = 120; // wide enough for "/dev/ttyUSB10"
constexpr int kStateWidth = 127;

QPixmap blankIcon()
{
    QPixmap pm(16, 16);
    // A new QPixmap of a given size has undefined contents, so it must be filled before anything
    // is drawn on it.
    pm.fill(Qt::transparent);
    return pm;
}

// Draws a state icon on a blank 16 x 16 picture.
template <class Draw>
QIcon stateIcon(Draw draw)
{
    QPixmap pm = blankIcon();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    // Drawing must be finished before the icon takes its copy of the pixmap.
    p.end();
    return QIcon(pm);
}

void disc(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(1, 1, 14, 14));
}

// A blue disc with a white dot: a cable still to program.
QIcon notProgrammedIcon()
{
    return stateIcon([](QPainter& p) {
        disc(p, QColor(0, 0, 255));
        // disc() left the pen off, so the dot gets no outline. Its 4 x 4 square at (6, 6) is
        // centred on (8, 8), like the disc.
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 6, 4, 4));
    });
}

// A green tick.
QIcon programmedIcon()
{
    return stateIcon([](QPainter& p) {
        p.setPen(QPen(QColor(0, 150, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(2.5, 8.5);
        tick.lineTo(6.5, 12.5);
        tick.lineTo(13.5, 3.5);
        p.drawPath(tick);
    });
}

// A red disc with a white cross.
QIcon errorIcon()
{
    return stateIcon([](QPainter& p) {
        disc(p, QColor(255, 0, 0));
        // disc() turned the pen off; without a new one the cross would not be drawn.
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
    });
}

// The window's own icon: a plug.
QIcon plugIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    p.drawRoundedRect(QRectF(8, 10, 16, 16), 3, 3);
    p.drawRect(QRectF(11, 2, 3, 9));
    p.drawRect(QRectF(18, 2, 3, 9));
    p.setPen(QPen(QColor(60, 60, 60), 3));
    p.drawLine(QPointF(16, 26), QPointF(16, 31));
    return QIcon(pm);
}

QFont formFont()
{
    QFont f(QStringLiteral("Arial"));
    // Sizes are given in pixels, not points, so the text keeps its proportion to the row height,
    // column widths and button sizes, which are fixed in pixels too.
    f.setPixelSize(16);
    return f;
}

QFont buttonFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(17);
    f.setBold(true);
    return f;
}

} // namespace

// The list keeps references to chip and ports, so both must outlive the form. No scan runs here:
// the closing ShowCableList finds no records and leaves the one-row message with both commands
// off. It needs the grid, the buttons and TableImages, so it comes last.
TMainForm::TMainForm(CableChip& chip, CablePortLookup& ports, QWidget* parent)
    : QWidget(parent), m_list(chip, ports)
{
    setWindowTitle(QStringLiteral("Tamrix"));
    setWindowIcon(plugIcon());
    setFont(formFont());
    setGeometry(21, 124, 791, 234);
    setMinimumSize(417, 187);
    // The order must follow the values of TCableIcon (0, 1, 2), because ShowCableList uses the
    // enum value as the index.
    TableImages = {notProgrammedIcon(), programmedIcon(), errorIcon()};

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(13, 8, 13, 8);
    top->setSpacing(16);
    TableCaption = new QLabel(QStringLiteral("Show errors:"), Panel1);
    AlwaysRadio = new QRadioButton(QStringLiteral("Always"), Panel1);
    OneTimeRadio = new QRadioButton(QStringLiteral("1 time"), Panel1);
    NeverRadio = new QRadioButton(QStringLiteral("Never"), Panel1);
    NeverRadio->setChecked(true); // the choice is not kept between runs
    top->addWidget(TableCaption);
    top->addWidget(AlwaysRadio);
    top->addWidget(OneTimeRadio);
    top->addWidget(NeverRadio);
    top->addStretch();

    CableList = new QTableWidget(1, 3, this);
    CableList->setObjectName(QStringLiteral("CableList"));
    CableList->setHorizontalHeaderLabels(
        {QStringLiteral("Port"), QStringLiteral("State"), QStringLiteral("Serial Number")});
    CableList->verticalHeader()->hide();
    CableList->verticalHeader()->setDefaultSectionSize(kRowHeight);
    CableList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    CableList->horizontalHeader()->setSectionsClickable(false);
    // Column 2 takes what the first two leave.
    CableList->horizontalHeader()->setStretchLastSection(true);
    CableList->setColumnWidth(0, kPortWidth);
    CableList->setColumnWidth(1, kStateWidth);
    CableList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With selection and focus off the grid still emits cellClicked, which is all that programming
    // by click needs.
    CableList->setSelectionMode(QAbstractItemView::NoSelection);
    CableList->setFocusPolicy(Qt::NoFocus);
    CableList->setShowGrid(true);
    CableList->setIconSize(QSize(16, 16));
    CableList->viewport()->setCursor(Qt::IBeamCursor);
    connect(CableList, &QTableWidget::cellClicked, this, &TMainForm::CableListClick);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(6, 8, 6, 8);
    bottom->setSpacing(8);
    RenewBtn = new QToolButton(Panel2);
    RenewBtn->setText(QStringLiteral("Renew all"));
    RenewBtn->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    RenewBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    RenewBtn->setFixedSize(118, 31);
    ProgaramAllBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("Program all"),
                                     Panel2);
    ProgaramAllBtn->setFixedSize(136, 31);
    CloseBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Close"), Panel2);
    CloseBtn->setFixedSize(100, 31);
    // The casts give the braced list one element type; three different pointer types would not
    // compile here.
    for (QWidget* b : {static_cast<QWidget*>(RenewBtn), static_cast<QWidget*>(ProgaramAllBtn),
                       static_cast<QWidget*>(CloseBtn)}) {
        b->setFont(buttonFont());
        b->setCursor(Qt::PointingHandCursor);
        bottom->addWidget(b);
    }
    bottom->addStretch();
    connect(RenewBtn, &QToolButton::clicked, this, &TMainForm::RenewBtnClick);
    connect(ProgaramAllBtn, &QPushButton::clicked, this, &TMainForm::ProgaramAllBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &TMainForm::CloseBtnClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(CableList, 1);
    layout->addWidget(Panel2);

    // Moving the choice toggles two buttons, the old one off and the new one on, so the handler
    // runs twice. It reads the buttons' present state, so the extra call does no harm.
    for (QRadioButton* r : {AlwaysRadio, OneTimeRadio, NeverRadio})
        connect(r, &QRadioButton::toggled, this, &TMainForm::ShowErrorsChanged);
    // NeverRadio was checked before the signals were connected, so the starting mode has to be
    // passed to the list by hand.
    ShowErrorsChanged();

    UpdateTimer = new QTimer(this);
    UpdateTimer->setInterval(1000);
    connect(UpdateTimer, &QTimer::timeout, this, &TMainForm::UpdateTimerTimer);
    UpdateTimer->start();

    ShowCableList();
}

TMainForm::~TMainForm() = default;

void TMainForm::ShowErrorsChanged()
{
    if (NeverRadio->isChecked())
        m_list.SetShowErrors(TShowErrors::Never);
    else if (OneTimeRadio->isChecked())
        m_list.SetShowErrors(TShowErrors::OneTime);
    else
        m_list.SetShowErrors(TShowErrors::Always);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        // A window can get more show events later, so the flag limits the immediate scan to the
        // first. It is set before the scan because a warning box there runs its own event loop.
        m_shown = true;
        FormShow();
    }
}

void TMainForm::FormShow()
{
    UpdateCableList();
}

void TMainForm::UpdateCableList()
{
    // False also comes back when a scan or programming run is still in progress; the grid then
    // stays as it is.
    if (m_list.UpdateCableList())
        ShowCableList();
}

QColor TMainForm::colourOf(TCableColour c) const
{
    switch (c) {
    case TCableColour::Red:
        return QColor(255, 0, 0);
    case TCableColour::Blue:
        return QColor(0, 0, 255);
    case TCableColour::WindowText:
        break;
    }
    // Read from the palette at each call, so the ordinary text colour follows the current theme
    // the next time the grid is rewritten.
    return palette().color(QPalette::WindowText);
}

// Rewrites the whole grid so that grid row i is record i of m_Cables; CableListClick relies on
// this. Two cables give rows 0 and 1, while an empty list gives a single row for the message.
void TMainForm::ShowCableList()
{
    const auto& cables = m_list.m_Cables;
    // The grid keeps one row under the header: with no cable it says so.
    const bool none = cables.count <= 0;
    const int rows = none ? 1 : cables.count;
    // An earlier empty list may have left row 0 spanning all three columns, which would hide the
    // state and path of the first cable.
    CableList->clearSpans();
    CableList->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        // r is null just for the message row of an empty list. CableLook still returns an icon and
        // a colour then, so the text and icon below test r as well.
        const CABLE_INFO* r = row < cables.count ? &cables[row] : nullptr;
        const CABLE_LOOK look = CableLook(r);
        const QString texts[3] = {r ? r->Port : QString(), r ? look.text : QString(),
                                  r ? QString::fromLatin1(r->Path) : QString()};
        for (int col = 0; col < 3; ++col) {
            auto* item = new QTableWidgetItem(texts[col]);
            item->setForeground(colourOf(look.colour));
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            if (r && col == 1 && !texts[col].isEmpty())
                item->setIcon(TableImages[int(look.icon)]);
            // The table takes ownership of the item and deletes the one it replaces, so repeated
            // rewrites do not pile up items.
            CableList->setItem(row, col, item);
        }
    }
    if (none) {
        // One row by three columns. The loop above has already put an item in cell (0, 0), so it
        // can be used without a null check.
        CableList->setSpan(0, 0, 1, 3);
        // Before the first scan nothing is known but that none is listed.
        const QString& why = m_list.EmptyReason();
        CableList->item(0, 0)->setText(why.isEmpty() ? QStringLiteral("No cable attached") : why);
        CableList->item(0, 0)->setForeground(palette().color(QPalette::Disabled, QPalette::WindowText));
    }
    // Nothing to program or renew: the commands say so by being off.
    ProgaramAllBtn->setEnabled(!none);
    // The timer goes on scanning while the list is empty, so a cable attached later turns both
    // buttons on again.
    RenewBtn->setEnabled(!none);
}

// The row serves directly as the record index. On the empty grid a click on the message gives row
// 0, which is not below a count of 0, so nothing happens.
void TMainForm::CableListClick(int row, int column)
{
    // Only the State cell of a listed cable programs it.
    if (column != 1 || row < 0 || row >= m_list.m_Cables.count || row >= CableList->rowCount())
        return;
    // ProgramClicked ends with a new scan, so the state shown afterwards comes from the string
    // read back from the cable, not from the result of the write.
    if (m_list.ProgramClicked(row))
        ShowCableList();
}

void TMainForm::ProgaramAllBtnClick()
{
    // Records already marked as programmed are passed over without being opened, so pressing the
    // button again tries just the remaining ones.
    if (m_list.ProgramAll())
        ShowCableList();
}

void TMainForm::RenewBtnClick()
{
    // RenewAll also forgets which warnings were shown, so in the "1 time" mode each kind can
    // appear once more.
    if (m_list.RenewAll())
        ShowCableList();
}

void TMainForm::UpdateTimerTimer()
{
    // Ticks keep arriving while a warning box is open, since its modal loop runs timers; the
    // list's busy flag turns them away.
    UpdateCableList();
}

void TMainForm::CloseBtnClick()
{
    // This hides the form without deleting it, as WA_DeleteOnClose is not set. By default Qt
    // leaves the event loop once the last window is closed, and main() then destroys the form.
    close();
}

} // namespace kestrin
