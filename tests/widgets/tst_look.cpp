#include "widgets/look.h"

#include <QApplication>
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
        QVERIFY(qobject_cast<QProxyStyle *>(QApplication::style()));
        QVERIFY(plain);
        for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            QScrollBar kept(orientation);
            QScrollBar direct(orientation);
            direct.setStyle(plain.get());
            for (QScrollBar *bar : {&kept, &direct}) {
                bar->setRange(0, 1000);
                bar->setPageStep(100);
                bar->resize(orientation == Qt::Vertical ? QSize(16, 240) : QSize(240, 16));
            }
            for (const int value : {0, 500, 1000, 500}) {
                for (const bool enabled : {true, false}) {
                    const QImage shown = drawn(kept, value, enabled);
                    QCOMPARE(shown, drawn(direct, value, enabled));
                    if (value == 500)
                        QVERIFY(shown != drawn(kept, 0, enabled));
                }
            }
        }
    }
};

QTEST_MAIN(TestLook)
#include "tst_look.moc"
