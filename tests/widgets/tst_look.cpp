/*
 * Compares scroll bars under the installed look with bars drawn by a plain Fusion style, pixel by
 * pixel, and checks the captions of a message box. The first test feeds the same value and enabled
 * state to both bars through one helper and compares the grabbed images. The second clicks the
 * details button to see both of its captions.
 */
#include "widgets/look.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <memory>

// The look's kept scroll bars must show exactly what the style itself draws,
// for every place of the slider and every state, never an older picture.
class TestLook : public QObject
{
    Q_OBJECT

    static QImage drawn(QScrollBar &bar, int value, bool enabled)
    {
        bar.setValue(value);
        bar.setEnabled(enabled);
        return bar.grab().toImage();
    }

private Q_SLOTS:
    void scrollBarsLookAsTheStyleDrawsThem()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
        widgets::installLook(*qApp);
        // Without a proxy in place both bars could be drawn by a plain style, and the comparison
        // would prove nothing.
        QVERIFY(qobject_cast<QProxyStyle *>(QApplication::style()));
        QVERIFY(plain);
        for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            QScrollBar kept(orientation);
            QScrollBar direct(orientation);
            // A widget does not own its style, so the plain style is declared outside the loop and
            // outlives the bar.
            direct.setStyle(plain.get());
            for (QScrollBar *bar : {&kept, &direct}) {
                bar->setRange(0, 1000);
                bar->setPageStep(100);
                bar->resize(orientation == Qt::Vertical ? QSize(16, 240) : QSize(240, 16));
            }
            // 500 comes twice, the second time after 1000, so a picture kept from the first visit
            // must still be right.
            for (const int value : {0, 500, 1000, 500}) {
                for (const bool enabled : {true, false}) {
                    const QImage shown = drawn(kept, value, enabled);
                    QCOMPARE(shown, drawn(direct, value, enabled));
                    // Guards against images that match because the slider is missing. This leaves
                    // the bar at 0, but the next call sets its value again.
                    if (value == 500)
                        QVERIFY(shown != drawn(kept, 0, enabled));
                }
            }
        }
    }

    // A box's details button reads in Latvian both ways (Qt's translation
    // has no text for it), as do its standard buttons.
    void detailsButtonIsLatvian()
    {
        widgets::installLook(*qApp);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("biblioteka"), QStringLiteral("Kļūda."), QMessageBox::Ok);
        box.setDetailedText(QStringLiteral("server closed the connection unexpectedly"));
        box.show();
        QPushButton *details = nullptr;
        for (QAbstractButton *b : box.findChildren<QAbstractButton *>())
            if (box.buttonRole(b) == QMessageBox::ActionRole)
                details = qobject_cast<QPushButton *>(b);
        QVERIFY(details);
        QCOMPARE(details->text(), QStringLiteral("Rādīt sīkāk"));
        details->click();
        QCOMPARE(details->text(), QStringLiteral("Slēpt sīkāk"));
        // Measured while the other caption shows: the button must stay wide enough for both.
        QVERIFY(details->width() >= details->fontMetrics().horizontalAdvance(QStringLiteral("Rādīt sīkāk")));
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("Labi"));
    }
};

QTEST_MAIN(TestLook)
#include "tst_look.moc"
