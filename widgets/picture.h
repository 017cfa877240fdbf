#pragma once
#include <QPainter>
#include <QPixmap>
#include <functional>

namespace widgets {

// A picture of our own: drawn on a transparent pixmap, with smooth edges.
inline QPixmap drawPicture(QSize size, const std::function<void(QPainter &)> &paint)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    p.end(); // finished before the pixmap is handed on
    return pixmap;
}

} // namespace widgets
