/*
 * Runs the window that prints book labels and reader cards, on paper or into a PDF. Both ways go
 * through printLabels(), which collects the chosen records, asks before a long run, has paint()
 * draw them and then keeps the sheet's measures. Those measures are edited in the spin boxes, held
 * per kind in m_lapas while the window lives, and stored in etiketes.ini between runs. They stay
 * in millimetres until paint() converts them to the printer's units; it checks that everything
 * fits before it starts drawing.
 */
#include "lending/etiketes.h"
#include "ui_etiketes.h"

#include "data/codes.h"
#include "data/datumodulis.h"
#include "engine/engine.h"
#include "lending/barcode.h"
#include "lending/printout.h"
#include "lending/saraksti.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QSettings>
#include <QShowEvent>
#include <QTextLayout>

#include <algorithm>
#include <limits>

TfEtiketes *fEtiketes = nullptr;

namespace {

// What a desk scanner reads well: modules no narrower than a quarter of a
// millimetre, and bars no lower than 6 mm; wider or taller only wastes label.
constexpr double kMinModule = 0.25;
// paint() uses the widest module the label has room for, up to this limit, and refuses a label
// that cannot reach kMinModule. The bars' height is treated the same way between kMinBars and
// kMaxBars.
constexpr double kMaxModule = 0.4;
constexpr double kMinBars = 6;
constexpr double kMaxBars = 15;
constexpr double kAboveBars = 1;   // between the words and the bars
constexpr double kUnderBars = 0.5; // between the bars and the code written under them
constexpr int kAskFromPages = 50;  // more pages than this are asked about first

// The groups of etiketes.ini, in the order index() numbers the kinds; m_lapas follows the same
// order. Renaming a group would make desks lose the measures they have stored.
const QString kGroups[] = {QStringLiteral("gramatas"), QStringLiteral("lasitaji")};

int index(TfEtiketes::Veids veids)
{
    return veids == TfEtiketes::Veids::Gramatas ? 0 : 1;
}

QString mmText(double mm)
{
    // Five significant digits without trailing zeros, in the locale's notation: 37 stays "37", and
    // 13.5 gets the local decimal sign.
    return QLocale().toString(mm, 'g', 5);
}

QFont labelFont(double points, bool bold = false)
{
    // a font that has the Latvian letters, as the program's look chooses
    QFont font(QStringLiteral("Liberation Sans"));
    // Where the named font is missing, Qt is asked for another one without serifs.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// What the labels of one kind write above the bars, and how.
struct Words
{
    QFont heading = labelFont(7);      // a card's heading
    QFont title = labelFont(10, true); // a book's title, a reader's name
    QFont author = labelFont(9);
    QFont code = labelFont(9);
    // Room for this many lines is reserved on each label, even when the title takes only one.
    int titleLines = 2;
};

Words wordsFor(TfEtiketes::Veids veids)
{
    Words w;
    if (veids == TfEtiketes::Veids::Lasitaji) {
        w.title = labelFont(12, true);
        w.code = labelFont(10);
    }
    return w;
}

const QString kCardHeading = QStringLiteral("Bibliotēkas lasītāja karte");
const QString kUndated = QStringLiteral("Grāmatām, kas ievadītas, pirms reģistrs sāka glabāt pievienošanas datumus, "
                                        "datums nav zināms: to etiķetes drukājiet pēc kodiem.");

// `text` broken into at most `most` lines of `width`; the last one cut short
// with an ellipsis when the text goes on.
QStringList linesOf(const QString &text, const QFont &font, qreal width, int most, QPaintDevice *device)
{
    // Line positions below are offsets into this cleaned text, so the layout and the slices must
    // both use it.
    const QString whole = text.simplified();
    QTextLayout layout(whole, font, device);
    QTextOption option;
    // Breaks inside a word only when the word alone is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line receives all the remaining text, and elidedText() shortens it only
        // if it does not fit. With `most` at 2, everything after the first break lands on the
        // second line.
        if (int(out.size()) == most - 1) {
            const QString rest = whole.mid(line.textStart());
            out << QFontMetricsF(font, device).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << whole.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

qreal lineHeight(const QFont &font, QPaintDevice *device)
{
    return QFontMetricsF(font, device).lineSpacing();
}

// Where the parts of every label of a sheet go, in the device's units from
// the top left corner of the label's inside.
struct Places
{
    qreal words = 0; // height taken by the words
    // The tops are offsets from the inner rectangle. No horizontal offset is kept, because
    // everything is centred in the inner width.
    qreal barsTop = 0;
    qreal barsHeight = 0;
    qreal codeTop = 0;
    qreal module = 0;
};

QString sheetFault(const EtiketuLapa &lapa, const QSizeF &paper)
{
    // There is one gap fewer than there are columns or rows. The card sheet takes 15 + 2 × 85 + 1
    // × 10 = 195 mm across and 13.5 + 5 × 54 = 283.5 mm down, which fits 210 × 297. The right and
    // bottom margins are not counted.
    const double across = lapa.left + lapa.columns * lapa.width + (lapa.columns - 1) * lapa.gapX;
    const double down = lapa.top + lapa.rows * lapa.height + (lapa.rows - 1) * lapa.gapY;
    // a tenth of a millimetre for sheets whose measures are rounded
    if (across > paper.width() + 0.1)
        return QStringLiteral("Etiķetes neietilpst lapas platumā: kreisā mala, kolonnas (%1) un atstarpes starp tām "
                              "aizņem %2 mm, bet lapa ir %3 mm plata.")
            .arg(lapa.columns)
            .arg(mmText(across), mmText(paper.width()));
    if (down > paper.height() + 0.1)
        return QStringLiteral("Etiķetes neietilpst lapas augstumā: augšējā mala, rindas (%1) un atstarpes starp tām "
                              "aizņem %2 mm, bet lapa ir %3 mm augsta.")
            .arg(lapa.rows)
            .arg(mmText(down), mmText(paper.height()));
    // The padding is taken from both sides, so a measure no greater than twice the padding leaves
    // nothing to draw in.
    if (2 * lapa.padding >= lapa.width || 2 * lapa.padding >= lapa.height)
        return QStringLiteral("Atkāpe etiķetes iekšpusē (%1 mm no katras malas) neatstāj vietas etiķetes saturam.")
            .arg(mmText(lapa.padding));
    return {};
}

} // namespace

TfEtiketes::TfEtiketes(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfEtiketes>())
    , m_lapas{defaults(Veids::Gramatas), defaults(Veids::Lasitaji)}
{
    ui->setupUi(this);
    // These boxes hold an int while codes are qlonglong; FormShow() cuts a larger code to the
    // box's maximum.
    for (QSpinBox *box : {ui->eNo, ui->eLidz})
        box->setRange(1, std::numeric_limits<int>::max());
    ui->ePedejie->setRange(1, 1000000);
    ui->ePedejie->setValue(24);
    ui->eKops->setDate(QDate::currentDate().addDays(-30));
    // Ranges come before showLapa(), because a spin box forces a value into the range it has at
    // that moment.
    ui->eKolonnas->setRange(1, 20);
    ui->eRindas->setRange(1, 40);
    // LapaChange() raises this maximum to the number of labels on the sheet.
    ui->eSakt->setRange(1, 1);
    for (QDoubleSpinBox *box : {ui->ePlatums, ui->eAugstums})
        box->setRange(5, 300);
    for (QDoubleSpinBox *box : {ui->eKreisaMala, ui->eAugsmala})
        box->setRange(0, 150);
    for (QDoubleSpinBox *box : {ui->eAtstarpeKolonnam, ui->eAtstarpeRindam})
        box->setRange(0, 100);
    ui->eAtkape->setRange(0, 20);
    for (QDoubleSpinBox *box : {ui->ePlatums, ui->eAugstums, ui->eKreisaMala, ui->eAugsmala, ui->eAtstarpeKolonnam,
                                ui->eAtstarpeRindam, ui->eAtkape}) {
        // Set before any value is shown, since the box rounds values to its decimals.
        box->setDecimals(1);
        box->setSingleStep(0.5);
        box->setSuffix(QStringLiteral(" mm"));
        widgets::connectHandler(box, &QDoubleSpinBox::valueChanged, this, &TfEtiketes::LapaChange);
    }
    for (QSpinBox *box : {ui->eKolonnas, ui->eRindas})
        widgets::connectHandler(box, &QSpinBox::valueChanged, this, &TfEtiketes::LapaChange);
    showLapa(m_lapas[0]);
    // One button's signal serves both directions of the change. This relies on the two kinds
    // excluding each other, as veids() reads the other button.
    widgets::connectHandler(ui->rbGramatas, &QRadioButton::toggled, this, &TfEtiketes::rbGramatasToggled);
    widgets::connectHandler(ui->BtnNoklusetie, &QPushButton::clicked, this, &TfEtiketes::BtnNoklusetieClick);
    widgets::connectHandler(ui->BtnDrukat, &QPushButton::clicked, this, &TfEtiketes::BtnDrukatClick);
    widgets::connectHandler(ui->BtnPdf, &QPushButton::clicked, this, &TfEtiketes::BtnPdfClick);
    widgets::connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfEtiketes::BtnAizvertClick);
}

TfEtiketes::~TfEtiketes() = default;

EtiketuLapa TfEtiketes::defaults(Veids veids)
{
    // books: the common A4 sheet of 3 × 8 labels of 70 × 37 mm; cards: the
    // A4 sheet of 2 × 5 cards of 85 × 54 mm
    if (veids == Veids::Gramatas)
        return {};
    EtiketuLapa cards;
    cards.columns = 2;
    cards.rows = 5;
    cards.width = 85;
    cards.height = 54;
    // The margins centre the block on A4: (210 − 2 × 85 − 10) / 2 = 15 across and (297 − 5 × 54) /
    // 2 = 13.5 down.
    cards.left = 15;
    cards.top = 13.5;
    cards.gapX = 10;
    cards.gapY = 0;
    cards.padding = 5;
    return cards;
}

QString TfEtiketes::settingsPath()
{
    return QFileInfo(engine::Database::configPath()).absolutePath() + QStringLiteral("/etiketes.ini");
}

EtiketuLapa TfEtiketes::stored(Veids veids)
{
    // Each read offers the current value as its fallback, so a missing key keeps the default.
    // Values are not checked here; the spin boxes force them into range when shown, and 0 columns
    // become 1.
    EtiketuLapa l = defaults(veids);
    QSettings ini(settingsPath(), QSettings::IniFormat);
    ini.beginGroup(kGroups[index(veids)]);
    const auto whole = [&ini](const char *key, int &value) { value = ini.value(key, value).toInt(); };
    const auto mm = [&ini](const char *key, double &value) { value = ini.value(key, value).toDouble(); };
    whole("kolonnas", l.columns);
    whole("rindas", l.rows);
    mm("platums", l.width);
    mm("augstums", l.height);
    mm("kreisa_mala", l.left);
    mm("augsmala", l.top);
    mm("atstarpe_starp_kolonnam", l.gapX);
    mm("atstarpe_starp_rindam", l.gapY);
    mm("atkape", l.padding);
    return l;
}

void TfEtiketes::keep(Veids veids, const EtiketuLapa &l)
{
    // stored() answers with the defaults when nothing was saved, so a desk that prints on the
    // usual sheet gets no entries in the file.
    if (l == stored(veids))
        return;
    QSettings ini(settingsPath(), QSettings::IniFormat);
    ini.beginGroup(kGroups[index(veids)]);
    ini.setValue("kolonnas", l.columns);
    ini.setValue("rindas", l.rows);
    ini.setValue("platums", l.width);
    ini.setValue("augstums", l.height);
    ini.setValue("kreisa_mala", l.left);
    ini.setValue("augsmala", l.top);
    ini.setValue("atstarpe_starp_kolonnam", l.gapX);
    ini.setValue("atstarpe_starp_rindam", l.gapY);
    ini.setValue("atkape", l.padding);
    ini.endGroup();
    // Writes at once instead of when `ini` is destroyed, so that status() can tell whether it
    // worked. A failure is only shown and not thrown, because the labels have been drawn by then.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        widgets::dialogs().error(this, QStringLiteral("Etiķešu lapas izmērus neizdevās saglabāt failā «%1». Šoreiz "
                                                      "tie izmantoti, bet nākamreiz būs jāievada vēlreiz.")
                                           .arg(QDir::toNativeSeparators(settingsPath())));
}

TfEtiketes::Veids TfEtiketes::veids() const
{
    return ui->rbLasitaji->isChecked() ? Veids::Lasitaji : Veids::Gramatas;
}

EtiketuLapa TfEtiketes::lapa() const
{
    // A new measure has to be added here and in showLapa(), stored() and keep(), or it is lost
    // when the kind changes or the program ends.
    EtiketuLapa l;
    l.columns = ui->eKolonnas->value();
    l.rows = ui->eRindas->value();
    l.width = ui->ePlatums->value();
    l.height = ui->eAugstums->value();
    l.left = ui->eKreisaMala->value();
    l.top = ui->eAugsmala->value();
    l.gapX = ui->eAtstarpeKolonnam->value();
    l.gapY = ui->eAtstarpeRindam->value();
    l.padding = ui->eAtkape->value();
    return l;
}

void TfEtiketes::showLapa(const EtiketuLapa &l)
{
    ui->eKolonnas->setValue(l.columns);
    ui->eRindas->setValue(l.rows);
    ui->ePlatums->setValue(l.width);
    ui->eAugstums->setValue(l.height);
    ui->eKreisaMala->setValue(l.left);
    ui->eAugsmala->setValue(l.top);
    ui->eAtstarpeKolonnam->setValue(l.gapX);
    ui->eAtstarpeRindam->setValue(l.gapY);
    ui->eAtkape->setValue(l.padding);
    // setValue() emits nothing when the value stays the same, so the summary is refreshed
    // explicitly. It also settles the text after the calls above, during which old and new
    // measures were mixed.
    LapaChange();
}

void TfEtiketes::LapaChange()
{
    const EtiketuLapa l = lapa();
    // Lowering the maximum pulls the current value down with it: a start at 20 becomes 10 on a
    // sheet of 2 × 5.
    ui->eSakt->setMaximum(l.perPage());
    // While measures are being edited they are judged against A4; paint() judges them again by the
    // printer's actual paper.
    const QString fault = sheetFault(l, QPageSize(QPageSize::A4).size(QPageSize::Millimeter));
    ui->LblLapa->setStyleSheet(fault.isEmpty() ? QString() : QStringLiteral("color: #b00000"));
    ui->LblLapa->setText(
        fault.isEmpty()
            ? QStringLiteral("Etiķešu skaits lapā: %1 (%2 × %3).").arg(l.perPage()).arg(l.columns).arg(l.rows)
            : fault);
}

void TfEtiketes::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // shown by the program, not restored from the task bar: what is on screen stays then
    if (!event->spontaneous())
        widgets::guard(this, [this] { FormShow(); });
}

void TfEtiketes::FormShow()
{
    if (!m_started) {
        // this desk's sheets, read once: what the librarian changes stays while the program runs
        m_lapas = {stored(Veids::Gramatas), stored(Veids::Lasitaji)};
        showLapa(m_lapas[index(veids())]);
        // the newest record to begin with: the one a librarian has most likely just added
        if (const qlonglong largest = showLargest())
            for (QSpinBox *box : {ui->eNo, ui->eLidz})
                box->setValue(int(std::min<qlonglong>(largest, box->maximum())));
        // Set last, so that if reading the registry throws, the next showing starts over.
        m_started = true;
        return;
    }
    // Later showings refresh only the largest code; the range and the sheet stay as the librarian
    // left them.
    showLargest();
}

qlonglong TfEtiketes::showLargest()
{
    const bool books = veids() == Veids::Gramatas;
    // An empty registry has no largest code. It is returned as 0, which FormShow() takes to mean
    // there is nothing to fill in.
    const std::optional<qlonglong> largest = codes::largest(*DM->db, books ? codes::Of::Books : codes::Of::Readers);
    if (!largest) {
        ui->LblLielakais->setText(books ? QStringLiteral("Reģistrā nav nevienas grāmatas.")
                                        : QStringLiteral("Reģistrā nav neviena lasītāja."));
        return 0;
    }
    if (books)
        ui->LblLielakais->setText(QStringLiteral("Lielākais grāmatas kods: %1.%2")
                                      .arg(*largest)
                                      .arg(undatedBooks() ? u' ' + kUndated : QString()));
    else
        ui->LblLielakais->setText(QStringLiteral("Lielākais lasītāja kods: %1. Reģistrs neglabā, kad lasītājs "
                                                 "pievienots: pēdējie pievienotie ir tie ar lielākajiem kodiem.")
                                      .arg(*largest));
    return *largest;
}

bool TfEtiketes::undatedBooks() const
{
    return codes::undatedBooks(*DM->db);
}

void TfEtiketes::rbGramatasToggled()
{
    // m_shown still names the previous kind here. The measures on screen must go into its slot
    // before it changes and the other kind's measures replace them.
    m_lapas[index(m_shown)] = lapa();
    m_shown = veids();
    showLapa(m_lapas[index(m_shown)]);
    // only books have dates
    const bool books = m_shown == Veids::Gramatas;
    // Readers cannot be chosen by date, so the choice moves to the code range before the date
    // button is disabled; otherwise it would stay checked and out of reach.
    if (!books && ui->rbKops->isChecked())
        ui->rbDiapazons->setChecked(true);
    ui->rbKops->setEnabled(books);
    ui->eKops->setEnabled(books);
    // The captions repeat the sheets of defaults() and have to change along with them; "&" marks
    // the shortcut key.
    ui->BtnNoklusetie->setText(m_shown == Veids::Gramatas ? QStringLiteral("Parastā lapa (&3 × 8)")
                                                          : QStringLiteral("Parastā lapa (&2 × 5)"));
    showLargest();
}

void TfEtiketes::BtnNoklusetieClick()
{
    // Changes only what is on screen. The file follows after the next successful printing, through
    // keep().
    showLapa(defaults(veids()));
}

QList<Etikete> TfEtiketes::chosen() const
{
    const bool books = veids() == Veids::Gramatas;
    const codes::Of of = books ? codes::Of::Books : codes::Of::Readers;
    QList<codes::Coded> rows;
    const bool last = ui->rbPedejie->isChecked();
    // Testing `books` as well keeps a date choice from ever applying to readers. When neither this
    // nor `last` holds, the code range is used.
    const bool since = books && ui->rbKops->isChecked();
    const QDate day = ui->eKops->date();
    if (since) {
        rows = codes::booksAddedSince(*DM->db, day);
    } else if (last) {
        rows = codes::newest(*DM->db, of, ui->ePedejie->value());
    } else {
        const qlonglong from = ui->eNo->value();
        const qlonglong to = ui->eLidz->value();
        // A reversed range gets its own message, as the general one would suggest that the codes
        // are missing from the registry.
        if (from > to)
            throw engine::Error(
                QStringLiteral("Kodu diapazons ir tukšs: «no» (%1) ir lielāks par «līdz» (%2).").arg(from).arg(to));
        rows = codes::inRange(*DM->db, of, from, to);
    }
    // An empty choice always ends in an error, worded for the way of choosing. printLabels()
    // relies on that when it takes the first and last label.
    if (rows.isEmpty()) {
        if (since)
            throw engine::Error(
                QStringLiteral("Kopš %1 reģistrā nav pievienota neviena grāmata.%2")
                    .arg(engine::shownDay(day), undatedBooks() ? u' ' + kUndated : QString()));
        if (last)
            throw engine::Error(books ? QStringLiteral("Reģistrā nav nevienas grāmatas.")
                                      : QStringLiteral("Reģistrā nav neviena lasītāja."));
        throw engine::Error(QStringLiteral("%1 ar kodiem no %2 līdz %3 reģistrā nav.")
                                .arg(books ? QStringLiteral("Grāmatu") : QStringLiteral("Lasītāju"))
                                .arg(ui->eNo->value())
                                .arg(ui->eLidz->value()));
    }
    QList<Etikete> out;
    out.reserve(rows.size());
    for (const codes::Coded &row : std::as_const(rows)) {
        Etikete e;
        e.code = row.code;
        if (books) {
            // Line breaks and repeated spaces are removed, because each text is drawn as single
            // lines.
            e.title = row.first.toString().simplified();
            e.author = row.second.toString().simplified();
        } else {
            e.title = person::name(row.first, row.second).simplified();
        }
        out << e;
    }
    return out;
}

int TfEtiketes::paint(QPrinter &printer, Veids veids, const QList<Etikete> &labels, const EtiketuLapa &lapa, int startAt)
{
    printer.setFullPage(true); // the sheet is measured from the paper's edges
    // The paper set on the printer may differ from the A4 that LapaChange() assumed.
    const QString fault = sheetFault(lapa, printer.pageLayout().fullRect(QPageLayout::Millimeter).size());
    if (!fault.isEmpty())
        throw engine::Error(fault);
    if (labels.isEmpty())
        return 0;
    // A start beyond the sheet would put the first label outside it, as only one page is open when
    // drawing begins.
    startAt = std::clamp(startAt, 1, lapa.perPage());

    // measured on the printer before anything is drawn: a refusal leaves no file behind
    QPaintDevice *device = &printer;
    // There are 25.4 mm to an inch, so at 1200 dots per inch a millimetre is about 47.24 units.
    const qreal mm = device->logicalDpiX() / 25.4;
    const Words words = wordsFor(veids);
    const qreal innerWidth = (lapa.width - 2 * lapa.padding) * mm;
    const qreal innerHeight = (lapa.height - 2 * lapa.padding) * mm;

    Places at;
    // The full number of title lines is counted whatever the titles are, which puts the bars at
    // the same height on all labels. One more line is for the author on a book label or the
    // heading on a card.
    at.words = words.titleLines * lineHeight(words.title, device);
    at.words += veids == Veids::Gramatas ? lineHeight(words.author, device) : lineHeight(words.heading, device);
    at.codeTop = innerHeight - lineHeight(words.code, device);
    // Suppose 44 mm inside, 14 mm of words and a code line of 4 mm. Then codeTop is 40 and the
    // room is 40 − 0.5 − 14 − 1 = 24.5 mm. The bars are cut to 15 mm and start at 40 − 0.5 − 15 =
    // 24.5 mm, leaving the spare room above them.
    const qreal room = at.codeTop - kUnderBars * mm - at.words - kAboveBars * mm;
    if (room < kMinBars * mm)
        throw engine::Error(QStringLiteral("Etiķetē nepietiek vietas svītrkodam: zem teksta tam paliek %1 mm, "
                                           "vajag vismaz %2 mm. Palieliniet etiķetes augstumu vai samaziniet atkāpi.")
                                .arg(mmText(std::max<qreal>(0, room / mm)), mmText(kMinBars)));
    at.barsHeight = std::min<qreal>(room, kMaxBars * mm);
    // the bars and their code at the foot of the label, the words at its head
    at.barsTop = at.codeTop - kUnderBars * mm - at.barsHeight;

    // One module width for the whole run, the widest code's: every label alike.
    barcode::Code128 widest;
    // Every code is measured, not just the largest: Code 128 packs digits in pairs, so five digits
    // can need more modules than six. A code that cannot be encoded also throws here, before
    // drawing starts.
    for (const Etikete &e : labels) {
        const barcode::Code128 symbol = barcode::code128(QString::number(e.code));
        if (symbol.modules > widest.modules)
            widest = symbol;
    }
    // widthWith(1) is the width in modules, quiet zones included. For 68 modules it is 88: on 75
    // mm that would allow 0.85 mm a module, which is cut to 0.4, while at least 88 × 0.25 = 22 mm
    // is required.
    at.module = std::min<qreal>(kMaxModule * mm, innerWidth / widest.widthWith(1));
    if (at.module < kMinModule * mm)
        throw engine::Error(QStringLiteral("Svītrkods neietilpst etiķetes platumā: garākajam kodam ar klusajām zonām "
                                           "abās pusēs vajag %1 mm, bet etiķetē tam ir %2 mm. Palieliniet etiķetes "
                                           "platumu vai samaziniet atkāpi.")
                                .arg(mmText(widest.widthWith(kMinModule)), mmText(innerWidth / mm)));

    QPainter painter;
    // Starting the painter is what opens the PDF or the print job, hence the two messages for a
    // failure.
    if (!painter.begin(&printer))
        throw engine::Error(printer.outputFormat() == QPrinter::PdfFormat
                                ? printout::pdfNotWritten(printer.outputFileName())
                                : QStringLiteral("Drukāšanu neizdevās sākt: printeris nav pieejams."));
    int pages = 1;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // Places count from 0 across all sheets. Starting at label 9 of 10, the first label takes
        // place 8 and the third takes place 10, the first one on page 2.
        const qsizetype place = startAt - 1 + i;
        // Places grow by one and the first lies on page 1, so one new page at a time is enough.
        // Adding it only when a label needs it leaves no blank page at the end.
        if (place / lapa.perPage() + 1 > pages) {
            printer.newPage();
            ++pages;
        }
        const int onPage = int(place % lapa.perPage());
        const int row = onPage / lapa.columns;
        const int column = onPage % lapa.columns;
        // Sheets fill row by row. On the card sheet, place 7 is row 3, column 1, both counted from
        // 0: its inside starts at 15 + 95 + 5 = 115 mm across and 13.5 + 3 × 54 + 5 = 180.5 mm
        // down.
        const QRectF inner((lapa.left + column * (lapa.width + lapa.gapX) + lapa.padding) * mm,
                           (lapa.top + row * (lapa.height + lapa.gapY) + lapa.padding) * mm, innerWidth, innerHeight);
        const Etikete &e = labels[i];

        qreal y = inner.top();
        // Draws one centred line at `y` and moves `y` below it, so the order of the calls is the
        // order on the label.
        const auto line = [&](const QString &text, const QFont &font) {
            painter.setFont(font);
            const qreal height = lineHeight(font, device);
            painter.drawText(QRectF(inner.left(), y, inner.width(), height),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
            y += height;
        };
        if (veids == Veids::Lasitaji)
            line(kCardHeading, words.heading);
        const QStringList title = linesOf(e.title, words.title, inner.width(), words.titleLines, device);
        for (const QString &text : title)
            line(text, words.title);
        if (veids == Veids::Gramatas) {
            // the author's surname right under the title, however many lines it took
            line(QFontMetricsF(words.author, device).elidedText(e.author, Qt::ElideRight, inner.width()), words.author);
        }

        const QString code = QString::number(e.code);
        // A code narrower than the widest is centred and gets more white at its sides. The quiet
        // zones hold for all of them, since the module width was fitted with both zones included.
        barcode::drawCode128(painter, QRectF(inner.left(), inner.top() + at.barsTop, inner.width(), at.barsHeight),
                             barcode::code128(code), at.module);
        // Jumps to the line reserved at the foot, however many lines the title took.
        y = inner.top() + at.codeTop;
        line(code, words.code);
    }
    painter.end();
    return pages;
}

int TfEtiketes::printLabels(QPrinter &printer)
{
    const QList<Etikete> labels = chosen();
    const EtiketuLapa l = lapa();
    const int start = ui->eSakt->value();
    // Rounds up, counting the places skipped on the first sheet: a start at 9 with 5 labels, 10 to
    // a sheet, gives (8 + 5 + 9) / 10 = 2 pages.
    const qsizetype pages = (start - 1 + labels.size() + l.perPage() - 1) / l.perPage();
    // Any answer but Yes leaves through engine::Abort before the painter starts, so nothing has
    // been drawn.
    if (pages > kAskFromPages
        && widgets::dialogs().confirm(
               this,
               QStringLiteral("Etiķešu skaits: %1, lapu skaits: %2. Vai drukāt tās visas?").arg(labels.size()).arg(pages))
               != widgets::Answer::Yes)
        throw engine::Abort();
    const bool books = veids() == Veids::Gramatas;
    // The name must be set before paint() begins the job.
    printer.setDocName(books ? QStringLiteral("Grāmatu etiķetes") : QStringLiteral("Lasītāju kartes"));
    const int printed = paint(printer, veids(), labels, l, start);
    // Reached only when paint() did not throw, so measures it refused are not stored.
    keep(veids(), l);
    ui->LblRezultats->setText(QStringLiteral("%1: %2, lapu skaits: %3 (kodi %4–%5).")
                                  .arg(books ? QStringLiteral("Etiķešu skaits") : QStringLiteral("Karšu skaits"))
                                  .arg(labels.size())
                                  .arg(printed)
                                  .arg(labels.first().code)
                                  .arg(labels.last().code));
    return int(labels.size());
}

int TfEtiketes::savePdf(const QString &path)
{
    // Uses the same printLabels() as paper does, so the choice, the checks and the keeping of
    // measures are the same.
    return printout::toPdf(path, QPrinter::HighResolution, [this](QPrinter &printer) { return printLabels(printer); });
}

void TfEtiketes::BtnDrukatClick()
{
    printout::toPrinter(
        this,
        veids() == Veids::Gramatas ? QStringLiteral("Drukāt grāmatu etiķetes")
                                   : QStringLiteral("Drukāt lasītāju kartes"),
        QPrinter::HighResolution, [this](QPrinter &printer) { return printLabels(printer); },
        false); // which labels is chosen in this window
}

void TfEtiketes::BtnPdfClick()
{
    const bool books = veids() == Veids::Gramatas;
    // The proposed name carries the day as year, month, day, so that files sort by date. An empty
    // path saves nothing.
    const QString path = printout::askPdfPath(this,
                                              books ? QStringLiteral("Saglabāt grāmatu etiķetes PDF failā")
                                                    : QStringLiteral("Saglabāt lasītāju kartes PDF failā"),
                                              QStringLiteral("%1-%2.pdf")
                                                  .arg(books ? QStringLiteral("etiketes") : QStringLiteral("kartes"),
                                                       QDate::currentDate().toString(u"yyyy-MM-dd")));
    if (!path.isEmpty())
        savePdf(path);
}

void TfEtiketes::BtnAizvertClick()
{
    close();
}
