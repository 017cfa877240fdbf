/*
 * Builds the HTML page of what privacy::readerRecord returns for one reader and offers it on paper
 * or as a PDF. show reads the record once, to refuse an unknown reader and to word the summary,
 * then runs the dialog, which keeps just the reader's code. Both output buttons go through
 * letters, whose pages function reads the record again when the printing code calls it, so the
 * printout follows the registry at that moment and not the summary on screen. pageHtml joins the
 * sections, and table lays out their rows.
 */
#include "lending/parmani.h"
#include "ui_parmani.h"

#include "data/datumodulis.h"
#include "data/journal.h"
#include "data/person.h"
#include "data/privacy.h"
#include "engine/engine.h"
#include "lending/saraksti.h"
#include "widgets/guard.h"

#include <QPushButton>

namespace parmani {

namespace {

// A table with a heading row; "Nav." when it has no rows.
QString table(const QString &heading, const QStringList &columns, const QList<QStringList> &rows)
{
    // Heading, column names and cells are escaped in this function, so callers hand over plain
    // text; markup passed in a cell would be printed as text.
    QString html = QStringLiteral("<h4>%1</h4>").arg(heading.toHtmlEscaped());
    if (rows.isEmpty())
        return html + QStringLiteral("<p>Nav.</p>");
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" "
                           "style=\"font-size: 9pt; border-collapse: collapse\"><tr>");
    for (const QString &c : columns)
        html += QStringLiteral("<th align=\"left\">%1</th>").arg(c.toHtmlEscaped());
    html += QStringLiteral("</tr>");
    for (const QStringList &row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString &cell : row)
            html += QStringLiteral("<td>%1</td>").arg(cell.toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

// A loan marked gone or without a title gets the shared wording for a missing book. Otherwise the
// title is trimmed and put in guillemets.
QString title(const circulation::HistoryLoan &loan)
{
    return loan.gone || loan.first.isEmpty() ? saraksti::goneText() : QStringLiteral("«%1»").arg(loan.first.trimmed());
}

// For an unknown reader this gives a sentence with the code instead of a table, so the page can
// still be built when the reader has left the registry between opening the dialog and printing.
QString recordHtml(const privacy::ReaderRecord &r)
{
    if (!r.known)
        return QStringLiteral("<h4>Lasītāja ieraksts</h4><p>Lasītāja ar kodu %1 reģistrā nav.</p>").arg(r.reader);
    return table(QStringLiteral("Lasītāja ieraksts"),
                 {QStringLiteral("Kods"), QStringLiteral("Uzvārds"), QStringLiteral("Vārds"), QStringLiteral("Adrese"),
                  QStringLiteral("Tālrunis")},
                 {{QString::number(r.reader), r.surname.trimmed(), r.name.trimmed(), r.address.trimmed(),
                   r.telephone.trimmed()}});
}

// The rows must match their own headings, because table does not compare the counts: four cells
// for an open loan, five for a returned one, which also names the author.
QString loansHtml(const privacy::ReaderRecord &r)
{
    QList<QStringList> open;
    for (const circulation::HistoryLoan &l : r.openLoans)
        open << QStringList{l.other.toString(), title(l), saraksti::dayText(l.lent), saraksti::dayText(l.due)};
    QList<QStringList> returned;
    for (const circulation::HistoryLoan &l : r.returnedLoans)
        returned << QStringList{l.other.toString(), title(l), l.second.trimmed(), saraksti::dayText(l.lent),
                                saraksti::dayText(l.returned)};
    return table(QStringLiteral("Neatdotās grāmatas"),
                 {QStringLiteral("Grāmatas kods"), QStringLiteral("Nosaukums"), QStringLiteral("Izsniegta"),
                  QStringLiteral("Termiņš")},
                 open)
           + table(QStringLiteral("Lasīšanas vēsture (atdotās grāmatas)"),
                   {QStringLiteral("Grāmatas kods"), QStringLiteral("Nosaukums"), QStringLiteral("Autors"),
                    QStringLiteral("Izsniegta"), QStringLiteral("Atdota")},
                   returned);
}

// One `now` is used for the whole list, so the states in the last column are judged at the same
// moment.
QString reservationsHtml(const privacy::ReaderRecord &r, const QDateTime &now)
{
    QList<QStringList> rows;
    for (const reservations::Reservation &res : r.reservations)
        rows << QStringList{QString::number(res.id), reservations::whatText(res), saraksti::timeText(res.placed),
                            reservations::stateText(res, now)};
    return table(QStringLiteral("Rezervācijas"),
                 {QStringLiteral("Nr."), QStringLiteral("Grāmata"), QStringLiteral("Rezervēta"), QStringLiteral("Stāvoklis")},
                 rows);
}

// Table and operation share the third cell, which keeps each row at the four cells the headings
// expect.
QString journalHtml(const privacy::ReaderRecord &r)
{
    QList<QStringList> rows;
    for (const journal::Entry &e : r.journal)
        rows << QStringList{saraksti::timeText(e.when), journal::staffText(e),
                            QStringLiteral("%1 %2").arg(journal::tableText(e.table), journal::operationText(e.operation)),
                            journal::changesText(e)};
    return table(QStringLiteral("Izmaiņu žurnāla ieraksti par lasītāju"),
                 {QStringLiteral("Laiks"), QStringLiteral("Darbinieks"), QStringLiteral("Kas"), QStringLiteral("Izmaiņas")},
                 rows);
}

// "Bērziņa Anna (kods 7): 2 neatdotas grāmatas, …"
QString summaryOf(const privacy::ReaderRecord &r)
{
    return QStringLiteral("Lasītājs: %1 (kods %2)\nNeatdotas grāmatas: %3; lasīšanas vēsturē: %4; rezervācijas: %5; "
                          "izmaiņu žurnāla ieraksti: %6.")
        .arg(person::name(r.surname, r.name))
        .arg(r.reader)
        .arg(r.openLoans.size())
        .arg(r.returnedLoans.size())
        .arg(r.reservations.size())
        .arg(r.journal.size());
}

} // namespace

// The day in the heading comes from the caller, while the reservations are judged by the clock at
// the moment of the call. The sections after the record are built for an unknown reader too; their
// empty lists come out as "Nav.".
QString pageHtml(const privacy::ReaderRecord &record, const QDate &today)
{
    return QStringLiteral("<h3>Ko reģistrs glabā par mani</h3><p>Izdruka sagatavota %1.</p>").arg(engine::shownDay(today))
           + recordHtml(record) + loansHtml(record) + reservationsHtml(record, QDateTime::currentDateTime())
           + journalHtml(record);
}

// The pages function outlives this call, so it captures the code by value. It yields one page,
// which makes the run a single letter. The code is part of the file stem: reader 7 gives
// lasitajs-7-dati.
printout::Letters letters(qlonglong reader)
{
    return {QStringLiteral("Ko reģistrs glabā par mani"), QStringLiteral("Drukāt: ko reģistrs glabā par lasītāju"),
            QStringLiteral("Saglabāt PDF failā: ko reģistrs glabā par lasītāju"),
            QStringLiteral("lasitajs-%1-dati").arg(reader), [reader] {
                const QDate today = QDate::currentDate();
                return QStringList{pageHtml(privacy::readerRecord(*DM->db, reader), today)};
            }};
}

// Saves without opening a dialog, so the caller supplies the full path; an existing file there is
// replaced.
void savePdf(const QString &path, qlonglong reader)
{
    printout::lettersPdf(path, letters(reader));
}

void show(QWidget *parent, qlonglong reader)
{
    // Read before the window is made, so an unknown reader ends in an error and no dialog appears.
    const privacy::ReaderRecord record = privacy::readerRecord(*DM->db, reader);
    if (!record.known)
        throw engine::Error(QStringLiteral("Lasītāja ar kodu %1 reģistrā nav.").arg(reader));
    TfParMani window(reader, summaryOf(record), parent);
    // exec returns once the dialog is closed, which is why the window can live on the stack.
    window.exec();
}

} // namespace parmani

TfParMani::TfParMani(qlonglong reader, const QString &summary, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfParMani>())
    , m_reader(reader)
{
    ui->setupUi(this);
    ui->LblLasitajs->setText(summary);
    widgets::connectHandler(ui->BtnDrukat, &QPushButton::clicked, this, &TfParMani::BtnDrukatClick);
    widgets::connectHandler(ui->BtnPdf, &QPushButton::clicked, this, &TfParMani::BtnPdfClick);
    widgets::connectHandler(ui->BtnAtcelt, &QPushButton::clicked, this, &TfParMani::BtnAtceltClick);
}

// Defined here because destroying the unique_ptr needs the full Ui type, and the header only
// declares it.
TfParMani::~TfParMani() = default;

void TfParMani::BtnDrukatClick()
{
    // An exception from printing skips accept, so the window stays open and the choice can be made
    // again.
    printout::lettersToPrinter(this, parmani::letters(m_reader));
    accept();
}

void TfParMani::BtnPdfClick()
{
    // The captions and the file stem are ready at once, but the pages function has not run yet, so
    // asking for a path reads nothing from the registry.
    const printout::Letters letters = parmani::letters(m_reader);
    // The path is asked for here rather than through printout::askLettersPdf, which returns
    // nothing and so could not tell a cancelled choice from a saved file.
    const QString path = printout::askPdfPath(
        this, letters.pdfCaption, QStringLiteral("%1-%2.pdf").arg(letters.fileStem, QDate::currentDate().toString(u"yyyy-MM-dd")));
    // cancelled: the choice stays open
    if (path.isEmpty())
        return;
    printout::lettersPdf(path, letters);
    accept();
}

void TfParMani::BtnAtceltClick()
{
    reject();
}
