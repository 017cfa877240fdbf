/*
 * Draws small icons in code, with no image files. Each public function gives draw a lambda with
 * its strokes, and draw passes it to widgets::drawPicture and wraps the result in a QIcon.
 * Coordinates are laid out for a 16 by 16 square with y growing downwards, and later strokes cover
 * earlier ones.
 */
#include "editors/pictures.h"

#include "widgets/picture.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace pictures {

namespace {

QIcon draw(const std::function<void(QPainter &)> &paint)
{
    return QIcon(widgets::drawPicture(QSize(16, 16), paint));
}

QPen stroke(const QColor &color, qreal width = 2.4)
{
    // Round caps reach half the width past a line's ends: the bars in add, 3 wide and drawn from
    // 2.5 to 13.5, cover 1 to 15 and still fit the square.
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

const QColor kGreen(0x2e, 0x8b, 0x2e);
const QColor kRed(0xc0, 0x30, 0x30);

} // namespace

QIcon add()
{
    return draw([](QPainter &p) {
        p.setPen(stroke(kGreen, 3));
        p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
    });
}

QIcon remove()
{
    return draw([](QPainter &p) {
        p.setPen(stroke(QColor(0x55, 0x55, 0x55), 1.2));
        p.setBrush(QColor(0xd8, 0xd8, 0xd8));
        p.drawRect(QRectF(4, 5, 8, 9.5));
        p.drawLine(QPointF(2.5, 3.5), QPointF(13.5, 3.5));
        p.drawLine(QPointF(6.5, 2), QPointF(9.5, 2));
        p.setPen(stroke(kRed, 1.2));
        p.drawLine(QPointF(6.5, 7), QPointF(6.5, 12.5));
        p.drawLine(QPointF(9.5, 7), QPointF(9.5, 12.5));
    });
}

QIcon close()
{
    return draw([](QPainter &p) {
        p.setPen(stroke(QColor(0x6b, 0x4a, 0x2b), 1.2));
        p.setBrush(QColor(0xb0, 0x80, 0x50));
        p.drawRect(QRectF(3, 1.5, 8, 13));
        // The small dot takes the outline's dark colour and must follow the panel, whose fill
        // would otherwise hide it.
        p.setBrush(QColor(0x6b, 0x4a, 0x2b));
        p.drawEllipse(QPointF(9, 8), 0.9, 0.9);
        p.setPen(stroke(kGreen, 1.8));
        p.drawLine(QPointF(11.5, 8), QPointF(15, 8));
        p.drawLine(QPointF(13, 6), QPointF(15, 8));
        p.drawLine(QPointF(13, 10), QPointF(15, 8));
    });
}

QIcon confirm()
{
    return draw([](QPainter &p) {
        p.setPen(stroke(kGreen, 2.8));
        // One path instead of two lines, so the pen's round join shapes the corner at (6.5, 12.5).
        QPainterPath tick;
        tick.moveTo(2.5, 8.5);
        tick.lineTo(6.5, 12.5);
        tick.lineTo(13.5, 3.5);
        p.drawPath(tick);
    });
}

QIcon cancel()
{
    return draw([](QPainter &p) {
        p.setPen(stroke(kRed, 2.8));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    });
}

QIcon journal()
{
    // a written page
    return draw([](QPainter &p) {
        p.setPen(stroke(QColor(0x55, 0x55, 0x55), 1.2));
        p.setBrush(QColor(0xfa, 0xf6, 0xe8));
        p.drawRect(QRectF(3, 1.5, 10, 13));
        p.setPen(stroke(QColor(0x30, 0x50, 0xa0), 1.2));
        for (const qreal y : {5.0, 8.0, 11.0})
            p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    });
}

} // namespace pictures
