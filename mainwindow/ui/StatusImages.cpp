/*
 * Paints small icons in code and hands them out as three lists. Each public getter builds its list
 * on the first call and returns a reference to that same list from then on. The Make functions
 * pass Paint one drawing function per icon; Paint supplies a clear pixmap 16 pixels high with a
 * painter on it, and shapes such as Drum, Plug and Cross are placed on that. Callers pick an icon
 * by its position, so the order of the appends must match the numbers in the header.
 */
#include "mainwindow/ui/StatusImages.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

constexpr int kHeight = 16;

// Runs draw before it returns and does not keep it, so a lambda may capture the caller's locals by
// reference.
QPixmap Paint(int width, const std::function<void(QPainter&)>& draw)
{
    QPixmap p(width, kHeight);
    // A new pixmap has undefined content; this clears it and leaves the area around the shapes
    // see-through.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    draw(g);
    return p;
}

const QColor kGreen(0, 150, 0);
const QColor kRed(210, 0, 0);
const QColor kGrey(150, 150, 150);
const QColor kBlue(30, 90, 200);

// A database drum at x.
void Drum(QPainter& g, qreal x, const QColor& colour)
{
    g.setPen(colour.darker(150));
    g.setBrush(colour);
    QPainterPath body;
    body.addRect(QRectF(x, 3, 10, 10));
    g.drawPath(body);
    g.drawEllipse(QRectF(x, 10, 10, 4));
    // Drawn last so that its whole outline lies over the body as the lid.
    g.drawEllipse(QRectF(x, 1, 10, 4));
}

// A serial plug at x: body and two pins.
void Plug(QPainter& g, qreal x, const QColor& colour)
{
    g.setPen(colour.darker(150));
    g.setBrush(colour);
    g.drawRoundedRect(QRectF(x, 4, 9, 8), 2, 2);
    g.drawRect(QRectF(x + 9, 5.5, 4, 1.5));
    g.drawRect(QRectF(x + 9, 9, 4, 1.5));
}

void Cross(QPainter& g, const QRectF& r, const QColor& colour)
{
    g.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(r.topLeft(), r.bottomRight());
    g.drawLine(r.topRight(), r.bottomLeft());
}

void Tick(QPainter& g, qreal x, const QColor& colour)
{
    g.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    g.drawPolyline(QPolygonF({{x, 8}, {x + 3.5, 12}, {x + 10, 3}}));
}

// A round arrow, for reconnecting.
void RoundArrow(QPainter& g, qreal x, const QColor& colour)
{
    g.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    g.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc runs from the top round the left side to three o'clock, leaving the upper right quarter
    // open for the arrowhead.
    g.drawArc(QRectF(x, 2, 11, 11), 90 * 16, 270 * 16);
    g.setBrush(colour);
    g.drawPolygon(QPolygonF({{x + 5.5, 0}, {x + 9.5, 2.5}, {x + 5.5, 5}}));
}

QVector<QPixmap> MakeConnection()
{
    constexpr int w = 30;
    QVector<QPixmap> list;
    // The first append is index 0; an icon inserted in the middle would shift the meaning of those
    // after it.
    list << Paint(w, [](QPainter& g) { Drum(g, 2, kGrey.lighter(130)); });
    list << Paint(w, [](QPainter& g) {
        Drum(g, 2, kGrey);
        Cross(g, QRectF(17, 4, 8, 8), kRed);
    });
    list << Paint(w, [](QPainter& g) {
        Drum(g, 2, QColor(90, 160, 230));
        Tick(g, 16, kGreen);
    });
    list << Paint(w, [](QPainter& g) {
        Plug(g, 2, kGrey);
        Cross(g, QRectF(19, 4, 8, 8), kRed);
    });
    list << Paint(w, [](QPainter& g) {
        Plug(g, 2, kGreen);
        // The first plug's pins end at 2 + 9 + 4 = 15, just where this body starts, so the two
        // look joined.
        Plug(g, 15, kGreen);
    });
    list << Paint(w, [](QPainter& g) {
        Plug(g, 2, kGrey);
        RoundArrow(g, 17, kBlue);
    });
    list << Paint(w, [](QPainter& g) {
        Drum(g, 2, kGrey);
        RoundArrow(g, 17, kBlue);
    });
    list << Paint(w, [](QPainter& g) { // tune: a slider
        g.setPen(QPen(kGrey.darker(130), 2));
        g.drawLine(QPointF(3, 8), QPointF(25, 8));
        g.setPen(kBlue.darker(130));
        g.setBrush(kBlue);
        g.drawRect(QRectF(11, 3, 5, 10));
    });
    list << Paint(w, [](QPainter& g) { // statistics: bars
        g.setPen(Qt::NoPen);
        g.setBrush(kBlue);
        // Bars stand on y = 15 and are 6 pixels apart: the last starts at 4 + 3 * 6 = 22, and its
        // top is at 15 - 13 = 2.
        const qreal heights[] = {6, 11, 8, 13};
        for (int i = 0; i < 4; ++i)
            g.drawRect(QRectF(4 + i * 6, 15 - heights[i], 4, heights[i]));
    });
    return list;
}

QVector<QPixmap> MakeOperationStates()
{
    constexpr int w = 16;
    QVector<QPixmap> list;
    list << Paint(w, [](QPainter& g) {
        g.setPen(kGrey);
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(QRectF(3, 3, 10, 10));
    });
    list << Paint(w, [](QPainter& g) { // running: an arrow going on
        g.setPen(kBlue.darker(130));
        g.setBrush(kBlue);
        g.drawPolygon(QPolygonF({{3, 2}, {14, 8}, {3, 14}}));
    });
    list << Paint(w, [](QPainter& g) { Tick(g, 3, kGreen); });
    list << Paint(w, [](QPainter& g) { Cross(g, QRectF(3.5, 3.5, 9, 9), kRed); });
    return list;
}

QVector<QPixmap> MakeScanDirectory()
{
    constexpr int w = 20;
    auto folder = [](QPainter& g) {
        g.setPen(QColor(170, 130, 20));
        g.setBrush(QColor(240, 200, 80));
        g.drawPolygon(QPolygonF({{1, 4}, {6, 4}, {8, 6}, {15, 6}, {15, 14}, {1, 14}}));
    };
    QVector<QPixmap> list;
    list << Paint(w, folder);
    list << Paint(w, [&](QPainter& g) {
        // The folder goes first, as the lens is painted over its corner; the handle reaches x =
        // 19, past the folder's edge at 15.
        folder(g);
        g.setPen(QPen(kBlue, 1.6));
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(QRectF(10, 3, 6, 6));
        g.drawLine(QPointF(15, 8), QPointF(19, 12));
    });
    return list;
}

} // namespace

const QVector<QPixmap>& ConnectionImages()
{
    // Built on the first call because a QPixmap needs the GUI application to exist, so do not call
    // this before then.
    static const QVector<QPixmap> list = MakeConnection();
    return list;
}

const QVector<QPixmap>& ManualOperationStateImages()
{
    static const QVector<QPixmap> list = MakeOperationStates();
    return list;
}

const QVector<QPixmap>& ScanDirectoryImages()
{
    static const QVector<QPixmap> list = MakeScanDirectory();
    return list;
}
