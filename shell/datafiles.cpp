/*
 * Writes one of four tables to a CSV file, or reads such a file back into its table. Both commands
 * begin with pick() and a file dialog, and end quietly when either is cancelled. Export streams
 * the rows into the file while a progress window counts them. Import hands over to ImportDialog,
 * whose analyse() turns the file into an exchange::Plan; the same plan is described on screen,
 * stored by the save button and counted in the closing notice.
 */
#include "shell/datafiles.h"
#include "ui_datafiles.h"

#include "data/datumodulis.h"
#include "data/exchange.h"
#include "data/savefile.h"
#include "engine/database.h"
#include "engine/error.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>

namespace {

// A table's name with the caption shown for it. A default one, with its table empty, means that
// nothing was picked.
struct Choice
{
    QString table;
    QString caption;
};

// Offered for export and import alike. pick() finds the table again by its caption's position, so
// no two captions may be equal.
const QList<Choice> &choices()
{
    static const QList<Choice> all = {
        {QStringLiteral("autori"), QStringLiteral("Autori")},
        {QStringLiteral("gramatas"), QStringLiteral("Grāmatas")},
        {QStringLiteral("personas"), QStringLiteral("Lasītāji")},
        {QStringLiteral("uzskaite"), QStringLiteral("Aizdevumi")},
    };
    return all;
}

// The table the librarian picks; empty when cancelled.
Choice pick(QWidget *parent, const QString &title)
{
    QStringList captions;
    for (const Choice &c : choices())
        captions << c.caption;
    bool ok = false;
    const QString chosen = QInputDialog::getItem(parent, title, QStringLiteral("Tabula:"), captions, 0, false, &ok);
    if (!ok)
        return {};
    // The position leads back to the table: "Grāmatas" is at 1 and gives "gramatas". A caption not
    // found gives -1, for which value() returns an empty Choice, the same as cancelling.
    return choices().value(int(captions.indexOf(chosen)));
}

} // namespace

void exportCsv(QWidget *parent)
{
    const Choice choice = pick(parent, QStringLiteral("Eksportēt CSV"));
    if (choice.table.isEmpty())
        return;
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Eksportēt: %1").arg(choice.caption),
                                                      choice.table + QStringLiteral(".csv"),
                                                      QStringLiteral("CSV faili (*.csv);;Visi faili (*)"));
    if (path.isEmpty())
        return;
    // The number of rows is not known beforehand, so the range 0 to 0 shows a busy bar instead of
    // a share done. The empty button text leaves out the cancel button.
    QProgressDialog progress(QStringLiteral("Tiek rakstīts fails %1…").arg(QFileInfo(path).fileName()), QString(), 0, 0, parent);
    progress.setWindowTitle(QStringLiteral("Eksportēt CSV"));
    progress.setMinimumDuration(1000);
    progress.setWindowModality(Qt::WindowModal);
    try {
        qint64 rows = 0;
        files::save(path, [&](QIODevice &file) {
            rows = exchange::exportTable(*DM->db, choice.table, file, [&progress](qint64 done) {
                progress.setLabelText(QStringLiteral("Ierakstītas %L1 rindas…").arg(done));
                // Lets the label repaint and the progress window's delay run out. Clicks and keys
                // wait, so the user cannot start another command halfway through the table.
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            });
        });
        progress.close();
        widgets::dialogs().notice(parent, QStringLiteral("%1: %L2 rindas ierakstītas failā %3.")
                                              .arg(choice.caption)
                                              .arg(rows)
                                              .arg(QDir::toNativeSeparators(path)));
    } catch (const engine::Error &e) {
        // Closed before the message here as well, so that the progress window does not stay up
        // behind it.
        progress.close();
        widgets::reportError(parent, e);
    }
}

void importCsv(QWidget *parent)
{
    const Choice choice = pick(parent, QStringLiteral("Importēt CSV"));
    if (choice.table.isEmpty())
        return;
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Importēt: %1").arg(choice.caption), QString(),
                                                      QStringLiteral("CSV faili (*.csv);;Visi faili (*)"));
    if (path.isEmpty())
        return;
    ImportDialog dialog(*DM->db, choice.table, choice.caption, path, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog object outlives exec(), so the plan that was stored is still there to take the
    // counts from.
    widgets::dialogs().notice(
        parent, QStringLiteral("Saglabāts: %L1 jaunas un %L2 mainītas rindas.").arg(dialog.plan().added).arg(dialog.plan().changed));
}

ImportDialog::ImportDialog(engine::Database &db, const QString &table, const QString &caption, const QString &path,
                           QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ImportDialog>())
    , m_db(db)
    , m_table(table)
    , m_caption(caption)
    , m_path(path)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Importēt: %1").arg(caption));
    ui->LblFails->setText(QStringLiteral("Fails %1 tabulai «%2».").arg(QDir::toNativeSeparators(path), caption));
    // Connected after setupUi(), so filling the combo box does not read the file; the first
    // reading is the call at the end of this constructor.
    widgets::connectHandler(ui->cbKodejums, &QComboBox::currentIndexChanged, this, &ImportDialog::cbKodejumsChange);
    widgets::connectHandler(ui->BtnSaglabat, &QPushButton::clicked, this, &ImportDialog::BtnSaglabatClick);
    connect(ui->BtnAtcelt, &QPushButton::clicked, this, &QDialog::reject);
    analyse();
}

ImportDialog::~ImportDialog() = default;

void ImportDialog::cbKodejumsChange()
{
    analyse();
}

// Reads the file in the encoding chosen and says what storing it would do;
// a file that is no such table says why, with nothing to store.
void ImportDialog::analyse()
{
    // The combo box's entries must stand in this order. With none selected the index is -1, which
    // the clamp turns into 0, automatic detection.
    static const csv::Encoding chosen[] = {csv::Encoding::Auto, csv::Encoding::Utf8, csv::Encoding::Windows1257};
    const csv::Encoding encoding = chosen[std::clamp(ui->cbKodejums->currentIndex(), 0, 2)];
    // The old plan goes and the button is disabled before anything can fail, so a file that cannot
    // be read in the new encoding leaves nothing from the previous reading to store.
    m_plan = exchange::Plan();
    ui->BtnSaglabat->setEnabled(false);
    ui->LblNolasits->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Puts the cursor back on the early return after an error as well as at the normal end.
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    try {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            throw engine::fileError(QStringLiteral("Failu «%1» nevar atvērt.").arg(QDir::toNativeSeparators(m_path)),
                                    file.errorString());
        m_plan = exchange::analyse(m_db, m_table, file, encoding);
    } catch (const engine::Error &e) {
        ui->mmPlans->setPlainText(e.message());
        ui->LblJautajums->setText(QStringLiteral("Šo failu nevar importēt tabulā «%1».").arg(m_caption));
        return;
    }
    ui->LblNolasits->setText(QStringLiteral("nolasīts kā %1").arg(csv::encodingName(m_plan.encoding)));
    // The summary's first line is cut off, as the counts here take its place: of "A\nB\nC" there
    // remains "B\nC". It is filled in last, so a percent sign with a digit in its text is not
    // taken for a placeholder.
    ui->mmPlans->setPlainText(QStringLiteral("%L1 jaunas rindas, %L2 mainītas, %L3 nemainītas, %L4 atteiktas.\n%5")
                                  .arg(m_plan.added)
                                  .arg(m_plan.changed)
                                  .arg(m_plan.unchanged)
                                  .arg(m_plan.refused.size())
                                  .arg(m_plan.summary(1000).section(u'\n', 1)));
    if (!m_plan.refused.isEmpty())
        ui->LblJautajums->setText(QStringLiteral("Nekas netiks saglabāts, kamēr atteiktās rindas nav izlabotas."));
    else if (m_plan.added + m_plan.changed == 0)
        ui->LblJautajums->setText(QStringLiteral("Reģistrā nekas nav jāmaina."));
    else
        ui->LblJautajums->setText(QStringLiteral("Saglabāt jaunās un mainītās rindas?"));
    // One refused row blocks the whole file: 3 new and 2 refused leave the button disabled, as
    // does a file with nothing new or changed.
    ui->BtnSaglabat->setEnabled(m_plan.refused.isEmpty() && m_plan.added + m_plan.changed > 0);
}

void ImportDialog::BtnSaglabatClick()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        // When this throws, the guard restores the cursor and accept() is not reached, so the
        // window stays open with its plan. The inner block ends before accept(), so the wait
        // cursor is gone by the time the window closes.
        exchange::store(m_db, m_plan);
    }
    accept();
}
