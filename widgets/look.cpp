#include "widgets/look.h"

#include <QApplication>
#include <QKeyEvent>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTranslator>

namespace widgets {

namespace {

// Enter on a focused button presses it, in every window, as desktop users expect.
class EnterPressesButtons : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto *button = qobject_cast<QPushButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
};

// Scroll bars drawn once per look and kept as pictures. Fusion draws a
// bar's edges with translucent lines, which the raster engine splits into
// one blend per pixel row, handed out to worker threads: about a fifth of
// a whole window's repaint went to its idle scroll bars.
class KeptScrollBars : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar || bar->rect.isEmpty()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const qreal ratio = painter->device()->devicePixelRatio();
        const QString key = QStringLiteral("biblioteka-scrollbar-%1x%2-%3-%4-%5-%6-%7-%8-%9-%10-%11-%12")
                                .arg(bar->rect.width())
                                .arg(bar->rect.height())
                                .arg(int(bar->orientation))
                                .arg(bar->minimum)
                                .arg(bar->maximum)
                                .arg(bar->sliderPosition)
                                .arg(bar->pageStep)
                                .arg(int(bar->state))
                                .arg(int(bar->activeSubControls))
                                .arg(int(bar->subControls))
                                .arg(bar->palette.cacheKey())
                                .arg(int(bar->direction) * 1000 + qRound(ratio * 100));
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            picture = QPixmap(bar->rect.size() * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(bar->palette.color(QPalette::Window));
            QPainter onPicture(&picture);
            QStyleOptionSlider moved(*bar);
            moved.rect.moveTo(0, 0);
            QProxyStyle::drawComplexControl(control, &moved, &onPicture, widget);
            onPicture.end();
            QPixmapCache::insert(key, picture);
        }
        painter->drawPixmap(bar->rect.topLeft(), picture);
    }
};

// Qt's texts that its Latvian translation lacks (the buttons of a box's details).
class OwnTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "QMessageBox") != 0)
            return {};
        if (qstrcmp(source, "Show Details...") == 0)
            return QStringLiteral("Rādīt sīkāk");
        if (qstrcmp(source, "Hide Details...") == 0)
            return QStringLiteral("Slēpt sīkāk");
        return {};
    }
    bool isEmpty() const override { return false; }
};

} // namespace

void installLook(QApplication &app)
{
    QLocale::setDefault(QLocale(QLocale::Latvian, QLocale::Latvia));
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Latvian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    QCoreApplication::installTranslator(new OwnTexts(&app)); // asked first: installed last
    // The designed fonts are not on Linux; metric twins stand in.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("RimTimes"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    QApplication::setFont(font);
    app.installEventFilter(new EnterPressesButtons(&app));
    // Fusion's own scroll bars have no animation a kept picture would freeze;
    // a style the desktop or -style chose instead is left as it is
    const QString style = QApplication::style()->name();
    if (style.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        QApplication::setStyle(new KeptScrollBars(QStyleFactory::create(style)));
}

} // namespace widgets
