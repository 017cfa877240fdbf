/*
 * Encodes a text as Code 128 with zint and draws the result with QPainter. code128() converts
 * zint's rectangles into modules, a measure free of any device, and drawCode128() scales them to
 * the painter's units, so one encoded symbol can be drawn at any size.
 */
#include "lending/barcode.h"

#include "engine/error.h"

#include <QPainter>

#include <zint.h>

#include <memory>

namespace barcode {

Code128 code128(const QString &text)
{
    const auto refused = [&text](const QString &why) {
        return engine::Error(QStringLiteral("Kodu «%1» nevar attēlot kā svītrkodu.").arg(text),
                             engine::Error::Kind::Other, why);
    };
    // Within this range the conversion to Latin-1 below loses nothing.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            throw refused(QStringLiteral("only printable ASCII is drawn"));
    // The symbol is freed on each way out, the throws included.
    const std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(), &ZBarcode_Delete);
    if (!symbol)
        throw refused(QStringLiteral("zint: out of memory"));
    symbol->symbology = BARCODE_CODE128;
    symbol->show_hrt = 0; // the code is written under the bars in the label's own font
    symbol->output_options |= BARCODE_NO_QUIET_ZONES;
    const QByteArray data = text.toLatin1();
    int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()));
    // Codes below ZINT_ERROR are success or mere warnings, so the drawing goes on.
    if (rc < ZINT_ERROR)
        rc = ZBarcode_Buffer_Vector(symbol.get(), 0);
    if (rc >= ZINT_ERROR || !symbol->vector || symbol->width <= 0 || symbol->vector->width <= 0)
        throw refused(QStringLiteral("zint: %1").arg(QString::fromLatin1(symbol->errtxt)));
    Code128 out;
    out.modules = symbol->width;
    // the vector's units are zint's own: a module is the symbol's width over its modules
    const qreal unit = qreal(symbol->vector->width) / symbol->width;
    // With a vector 200 units wide over 100 modules, `unit` is 2 and a bar at x 46 lies at module
    // 23. Colour -1 marks zint's plain foreground.
    for (const zint_vector_rect *r = symbol->vector->rectangles; r; r = r->next)
        if (r->colour == -1)
            out.bars.append({r->x / unit, r->width / unit});
    return out;
}

QRectF drawCode128(QPainter &painter, const QRectF &area, const Code128 &symbol, qreal module)
{
    const qreal width = symbol.modules * module;
    // Nothing is clipped or shrunk: a symbol wider than `area` sticks out equally on both sides.
    const QRectF bars(area.center().x() - width / 2, area.top(), width, area.height());
    painter.save();
    // Smoothed edges would turn grey and blur the widths a scanner measures.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Code128::Bar &bar : symbol.bars)
        painter.fillRect(QRectF(bars.left() + bar.x * module, bars.top(), bar.width * module, bars.height()), Qt::black);
    painter.restore();
    return bars;
}

} // namespace barcode
