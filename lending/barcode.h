#pragma once
// Code 128 barcodes for labels and cards: zint encodes, QPainter draws the
// bars from zint's vector output, so a PDF keeps them as rectangles and the
// printer makes them as sharp as it can.

#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

namespace barcode {

// Code 128 wants a quiet zone of ten modules on either side of the bars.
constexpr int kQuietModules = 10;

// One Code 128 symbol: its width in modules and its bars, measured in
// modules from its left edge.
struct Code128
{
    struct Bar
    {
        qreal x = 0;
        qreal width = 0;
    };
    int modules = 0;
    QList<Bar> bars;

    // The width of the bars and both quiet zones at `module` per module.
    qreal widthWith(qreal module) const { return (modules + 2 * kQuietModules) * module; }
};

// Encodes `text` (printable ASCII). Throws engine::Error when zint refuses it.
Code128 code128(const QString &text);

// Draws `symbol` at `module` painter units per module, centred across
// `area` and as tall as it, and returns the rectangle of the bars. The quiet
// zones are left to the caller: they are only kept white. Never throws.
QRectF drawCode128(QPainter &painter, const QRectF &area, const Code128 &symbol, qreal module);

} // namespace barcode
