/*
 * Paints the state images and animation frames of the test views, draws the grid cells that show
 * them, and plays the frames on a label. The image lists are built once, on first use, and shared
 * by the delegate and the animation. The delegate gets a row's image index and a cell's colour
 * from callbacks, while the animation is steered only through dynamic properties of its label. A
 * property change leads to Sync, which shows a still image or starts the timer; each timeout leads
 * to Step, which shows the next frame and starts the timer again.
 */
#include "mainwindow/ui/TestGridDelegates.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int kSize = 32;

QPixmap Blank()
{
    QPixmap p(kSize, kSize);
    p.fill(Qt::transparent);
    return p;
}

// A disc with a white mark on it.
QPixmap Badge(const QColor& colour, const std::function<void(QPainter&)>& mark)
{
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(colour.darker(130));
    g.setBrush(colour);
    g.drawEllipse(QRectF(2, 2, kSize - 4, kSize - 4));
    // The mark starts with this white round pen and no brush; it may replace them, as nothing is
    // drawn after it.
    g.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    mark(g);
    return p;
}

QVector<QPixmap> MakeResults()
{
    QVector<QPixmap> list;
    list << Badge(QColor(160, 160, 160), [](QPainter& g) { // waiting: clock hands
        g.drawLine(QPointF(16, 16), QPointF(16, 8));
        g.drawLine(QPointF(16, 16), QPointF(22, 19));
    });
    list << Badge(QColor(0, 128, 0), [](QPainter& g) { g.drawPolyline(QPolygonF({{9, 16}, {14, 22}, {23, 10}})); });
    list << Badge(QColor(255, 0, 0), [](QPainter& g) {
        g.drawLine(QPointF(11, 11), QPointF(21, 21));
        g.drawLine(QPointF(21, 11), QPointF(11, 21));
    });
    list << Badge(QColor(150, 150, 0), [](QPainter& g) { g.drawLine(QPointF(10, 16), QPointF(22, 16)); });
    QPixmap fatal = Blank();
    {
        // The inner block ends this painter before the pixmap is put in the list.
        QPainter g(&fatal);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QColor(128, 0, 0));
        g.setBrush(QColor(255, 0, 0));
        g.drawPolygon(QPolygonF({{16, 2}, {30, 29}, {2, 29}}));
        g.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(16, 11), QPointF(16, 20));
        g.drawPoint(QPointF(16, 25));
    }
    list << fatal;
    list << Badge(QColor(0, 128, 0), [](QPainter& g) { // some devices absent
        g.drawPolyline(QPolygonF({{9, 16}, {14, 22}, {23, 10}}));
        // The tick above is the one of index 1; changing the pen only now keeps it white and makes
        // the dash below it olive.
        g.setPen(QPen(QColor(150, 150, 0), 3));
        g.drawLine(QPointF(20, 25), QPointF(28, 25));
    });
    return list;
}

// Frames of a dot circling: navy and slow for a start, blue for a running test.
QVector<QPixmap> MakeMoving(const QColor& colour, int frames)
{
    QVector<QPixmap> list;
    for (int f = 0; f < frames; ++f) {
        QPixmap p = Blank();
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QPen(colour.lighter(170), 2));
        g.drawEllipse(QRectF(5, 5, kSize - 10, kSize - 10));
        // Frame 0 puts the dot at the top, and as y grows downwards the dot goes clockwise: with 8
        // frames, frame 2 has angle 0 and sits at (27, 16). A full turn is not among the frames,
        // so the wrap to frame 0 is a step like the others.
        const double angle = 2 * M_PI * f / frames - M_PI / 2;
        g.setPen(Qt::NoPen);
        g.setBrush(colour);
        g.drawEllipse(QPointF(16 + 11 * std::cos(angle), 16 + 11 * std::sin(angle)), 4, 4);
        list << p;
    }
    return list;
}

} // namespace

const QVector<QPixmap>& TestResultsImages()
{
    static const QVector<QPixmap> list = MakeResults();
    return list;
}

const QVector<QPixmap>& StartMoveImages()
{
    static const QVector<QPixmap> list = MakeMoving(QColor(0, 0, 128), 8);
    return list;
}

const QVector<QPixmap>& FindMoveImages()
{
    static const QVector<QPixmap> list = MakeMoving(QColor(0, 0, 255), 12);
    return list;
}

QColor TestStateColour(int image)
{
    switch (image) {
    case 1:
        return QColor(0, 128, 0);
    case 2:
        return QColor(255, 0, 0);
    case 3:
        return QColor(150, 150, 0);
    // State 5 also lands here, so its text is not green although its image has a green disc.
    default:
        return QColor();
    }
}

const QVector<QPixmap>& TestImageList(const QString& name)
{
    if (name == QLatin1String("StartMoveImages"))
        return StartMoveImages();
    if (name == QLatin1String("FindMoveImages"))
        return FindMoveImages();
    // A label without the "imageList" property ends here too, since its name matches neither
    // moving list.
    return TestResultsImages();
}

// ---- grids ----

CTestGridDelegate::CTestGridDelegate(LOOK look, QObject* parent) : QStyledItemDelegate(parent), m_look(std::move(look)) {}

// Draws the whole cell without the base class, so selection and focus are not shown. Column 0
// shows only the image, and its own text is ignored.
void CTestGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const int column = index.column();
    const QPalette& palette = option.palette;
    painter->save();
    painter->fillRect(option.rect, row == 0 ? palette.button() : palette.base());
    painter->setFont(option.font);
    if (column == 0) {
        const QString name = index.sibling(row, 1).data(Qt::DisplayRole).toString();
        if (row >= 1 && !name.isEmpty() && m_look.rowImage) {
            const QVector<QPixmap>& images = TestResultsImages();
            const int image = m_look.rowImage(row);
            // An index outside the list, such as -1, leaves the cell with its fill only.
            if (image >= 0 && image < images.size())
                painter->drawPixmap(option.rect.left() + 5, option.rect.top() + 2, images[image]);
        }
    } else {
        // Asked for the header row as well, so the callback must cope with row 0.
        QColor colour = m_look.textColour ? m_look.textColour(column, row) : QColor();
        if (!colour.isValid())
            colour = palette.color(QPalette::WindowText);
        painter->setPen(colour);
        const QRect text = option.rect.adjusted(2, 0, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
    }
    painter->restore();
}

// ---- animation ----

CImageAnimation::CImageAnimation(QLabel* label) : QObject(label), m_label(label)
{
    // Single shot, because the wait may differ from frame to frame; Step starts it anew each time.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CImageAnimation::Step);
    label->installEventFilter(this);
    // Properties set before the filter was installed raise no event here, so they are read once
    // now.
    Sync();
}

bool CImageAnimation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label && event->type() == QEvent::DynamicPropertyChange)
        Sync();
    // The event is only watched and goes on to the label.
    return false;
}

// Runs after a change of any dynamic property of the label, not just those it reads. Set
// "imageList" and "frameDelay" before "animated", as the start uses the values it finds at that
// moment.
void CImageAnimation::Sync()
{
    const QVector<QPixmap>& list = TestImageList(m_label->property("imageList").toString());
    if (!m_label->property("animated").toBool()) {
        m_timer.stop();
        m_frame = 0;
        const int still = m_label->property("imageIndex").toInt();
        // An index out of range clears the label instead of leaving the old image on it.
        m_label->setPixmap(still >= 0 && still < list.size() ? list[still] : QPixmap());
        return;
    }
    // Without this, each property change during a run would jump back to frame 0. Step reads the
    // properties afresh, so new values count from the next timeout.
    if (m_timer.isActive())
        return; // the frames go on with the new delays
    m_frame = 0;
    if (!list.isEmpty())
        m_label->setPixmap(list[0]);
    m_timer.start(m_label->property("frameDelay").toInt());
}

void CImageAnimation::Step()
{
    const QVector<QPixmap>& list = TestImageList(m_label->property("imageList").toString());
    // Returning here leaves the timer stopped and keeps the remainder below from dividing by zero.
    if (list.isEmpty())
        return;
    // The remainder also covers a switch to a shorter list during a run: frame 10 of 12 goes to 11
    // % 8 = 3 in a list of 8.
    m_frame = (m_frame + 1) % int(list.size());
    m_label->setPixmap(list[m_frame]);
    // The last frame is held for the repeat delay before the first comes again.
    const bool last = m_frame == list.size() - 1;
    m_timer.start(m_label->property(last ? "repeatDelay" : "frameDelay").toInt());
}
