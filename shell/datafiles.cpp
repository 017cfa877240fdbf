#include "shell/datafiles.h"

#include "data/datumodulis.h"
#include "data/exchange.h"
#include "data/savefile.h"
#include "engine/database.h"
#include "engine/error.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>

namespace {

struct Choice
{
    QString table;
    QString caption;
};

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
    QProgressDialog progress(QStringLiteral("Tiek rakstīts fails %1…").arg(QFileInfo(path).fileName()), QString(), 0, 0, parent);
    progress.setWindowTitle(QStringLiteral("Eksportēt CSV"));
    progress.setMinimumDuration(1000);
    progress.setWindowModality(Qt::WindowModal);
    try {
        qint64 rows = 0;
        files::save(path, [&](QIODevice &file) {
            rows = exchange::exportTable(*DM->db, choice.table, file, [&progress](qint64 done) {
                progress.setLabelText(QStringLiteral("Ierakstītas %L1 rindas…").arg(done));
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            });
        });
        progress.close();
        widgets::dialogs().notice(parent, QStringLiteral("%1: %L2 rindas ierakstītas failā %3.")
                                              .arg(choice.caption)
                                              .arg(rows)
                                              .arg(QDir::toNativeSeparators(path)));
    } catch (const engine::Error &e) {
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
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw engine::fileError(QStringLiteral("Failu «%1» nevar atvērt.").arg(QDir::toNativeSeparators(path)),
                                    file.errorString());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        exchange::Plan plan;
        try {
            plan = exchange::analyse(*DM->db, choice.table, file);
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        // what it would do, before anything is stored
        QMessageBox box(parent);
        box.setWindowTitle(widgets::boxCaption());
        box.setIcon(plan.refused.isEmpty() ? QMessageBox::Question : QMessageBox::Warning);
        const QString counts = QStringLiteral("Failā %1 (%2):\n%L3 jaunas rindas, %L4 mainītas, %L5 nemainītas, %L6 atteiktas.")
                                   .arg(QFileInfo(path).fileName(), choice.caption)
                                   .arg(plan.added)
                                   .arg(plan.changed)
                                   .arg(plan.unchanged)
                                   .arg(plan.refused.size());
        if (!plan.refused.isEmpty()) {
            box.setText(counts + QStringLiteral("\n\nNekas netiks saglabāts, kamēr atteiktās rindas nav izlabotas "
                                                "(sīkāk — «Rādīt sīkāk»)."));
            box.setDetailedText(plan.summary(1000));
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
            return;
        }
        if (plan.added + plan.changed == 0) {
            widgets::dialogs().notice(parent, counts + QStringLiteral("\nReģistrā nekas nav jāmaina."));
            return;
        }
        box.setText(counts + QStringLiteral("\n\nSaglabāt jaunās un mainītās rindas?"));
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        if (box.exec() != QMessageBox::Save)
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            exchange::store(*DM->db, plan);
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        widgets::dialogs().notice(parent, QStringLiteral("Saglabāts: %L1 jaunas un %L2 mainītas rindas.").arg(plan.added).arg(plan.changed));
    } catch (const engine::Error &e) {
        widgets::reportError(parent, e);
    }
}
