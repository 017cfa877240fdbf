/*
 * Builds a dialog around the backup copies found beside a registry and puts the chosen one in its
 * place. The constructor gathers the copies once, selects the best and words the message by what
 * it found. The list and the file dialog both end in restoreFrom(), which closes the dialog only
 * after success, so a failed copy leaves the user free to try another. Starting with an empty
 * registry also ends in accept(), but with m_restored empty, and the caller can tell the two apart
 * by restored().
 */
#include "engine/field.h"
#include "shell/atjaunot.h"

#include "data/backups.h"
#include "engine/error.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Used for the rows and for the message, so that one copy shows the same date in both places.
QString shownDate(const QString &copy, const QString &registry)
{
    return engine::shownMoment(backups::takenAt(copy, registry));
}

} // namespace

TfAtjaunot::TfAtjaunot(const QString &registry, const QString &problem, QWidget *parent)
    : QDialog(parent)
    , m_registry(registry)
    , m_text(new QLabel(this))
    , m_copies(new QListWidget(this))
    , m_restore(new QPushButton(QStringLiteral("&Atjaunot"), this))
{
    setObjectName(QStringLiteral("fAtjaunot"));
    setWindowTitle(QStringLiteral("Atjaunot no rezerves kopijas"));
    m_text->setObjectName(QStringLiteral("lProblema"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copies->setObjectName(QStringLiteral("lbKopijas"));
    m_restore->setObjectName(QStringLiteral("BtnAtjaunot"));
    auto *other = new QPushButton(QStringLiteral("&Cits fails…"), this);
    other->setObjectName(QStringLiteral("BtnFails"));
    auto *close = new QPushButton(QStringLiteral("Ai&zvērt"), this);
    close->setObjectName(QStringLiteral("BtnAizvert"));

    // the newest sound copy is the one to offer; older ones are checked only when chosen
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QStringList copies = backups::copies(registry);
    // May take a while, hence the wait cursor. It is empty when no copy can be restored, and then
    // it matches no row below.
    const QString best = backups::newestRestorable(registry);
    QApplication::restoreOverrideCursor();
    for (const QString &copy : copies) {
        auto *item = new QListWidgetItem(
            QStringLiteral("%1   %2").arg(shownDate(copy, registry), QFileInfo(copy).fileName()), m_copies);
        // The row shows just the date and the file name; the full path is kept here for
        // BtnAtjaunotClick().
        item->setData(Qt::UserRole, copy);
        if (copy == best)
            m_copies->setCurrentItem(item);
    }
    QString text = QStringLiteral("Reģistrs «%1» nav lietojams: %2\n\n").arg(QDir::toNativeSeparators(registry), problem);
    // Three damaged copies give the second text and are still listed; the third text is for an
    // empty list.
    if (!best.isEmpty())
        text += QStringLiteral("Jaunākā veselā rezerves kopija ir «%1» (%2). To var ielikt reģistra vietā; pašreizējo "
                               "reģistra failu programma saglabās blakus ar citu nosaukumu. Darbs, kas paveikts pēc "
                               "kopijas izveidošanas, kopijā nav.")
                    .arg(QFileInfo(best).fileName(), shownDate(best, registry));
    else if (!copies.isEmpty())
        text += QStringLiteral("Neviena no rezerves kopijām blakus reģistram nav vesela. Izvēlieties citu kopiju "
                               "ar «Cits fails…».");
    else
        text += QStringLiteral("Blakus reģistram nav rezerves kopiju. Izvēlieties kopiju ar «Cits fails…».");
    text += QStringLiteral("\n\nTo pašu dara komanda «biblioteka-admin --restore KOPIJA».");
    m_text->setText(text);
    // Set by hand because the rows were filled and selected before the signal below was connected.
    m_restore->setEnabled(m_copies->currentItem() != nullptr);
    connect(m_copies, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *item) { m_restore->setEnabled(item != nullptr); });

    auto *buttons = new QDialogButtonBox(this);
    // The role only places the button: the box's accepted() signal is not connected, so a click
    // does not close the dialog before the restore has succeeded.
    buttons->addButton(m_restore, QDialogButtonBox::AcceptRole);
    buttons->addButton(other, QDialogButtonBox::ActionRole);
    // A damaged registry that still exists does not get this button; it is offered only when there
    // is no file at that path.
    if (!QFileInfo::exists(registry)) {
        // a registry moved away on purpose: the librarian may start anew
        auto *empty = new QPushButton(QStringLiteral("Sākt ar &tukšu reģistru"), this);
        empty->setObjectName(QStringLiteral("BtnJauns"));
        buttons->addButton(empty, QDialogButtonBox::ActionRole);
        connect(empty, &QPushButton::clicked, this, &QDialog::accept);
    }
    buttons->addButton(close, QDialogButtonBox::RejectRole);
    m_restore->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_copies, 1);
    layout->addWidget(buttons);
    resize(640, 420);

    widgets::connectHandler(m_restore, &QPushButton::clicked, this, &TfAtjaunot::BtnAtjaunotClick);
    widgets::connectHandler(other, &QPushButton::clicked, this, &TfAtjaunot::BtnFailsClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TfAtjaunot::BtnAtjaunotClick()
{
    // There may be no current row, and then the click does nothing.
    if (QListWidgetItem *item = m_copies->currentItem())
        restoreFrom(item->data(Qt::UserRole).toString());
}

void TfAtjaunot::BtnFailsClick()
{
    const QString copy = QFileDialog::getOpenFileName(
        this, QStringLiteral("Rezerves kopija"), QFileInfo(m_registry).absolutePath(),
        QStringLiteral("Reģistra kopijas (*.sqlite *.db);;Visi faili (*)"));
    // A cancelled file dialog gives an empty name, and this dialog simply stays open.
    if (!copy.isEmpty())
        restoreFrom(copy);
}

void TfAtjaunot::restoreFrom(const QString &copy)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Assigned only when restore() returns, so after an error m_aside and m_restored keep
        // their former values.
        m_aside = backups::restore(m_registry, copy);
    } catch (const engine::Error &e) {
        // The cursor is put back before the message appears, or the user would have to answer it
        // under a wait cursor.
        QApplication::restoreOverrideCursor();
        widgets::dialogs().detailedError(this, e.message(), e.details());
        return;
    }
    QApplication::restoreOverrideCursor();
    m_restored = copy;
    QString said = QStringLiteral("Reģistrs atjaunots no kopijas «%1».").arg(QDir::toNativeSeparators(copy));
    if (!m_aside.isEmpty())
        said += QStringLiteral("\nIepriekšējais reģistra fails saglabāts: «%1».").arg(QDir::toNativeSeparators(m_aside));
    // Shown before accept(), while this dialog is still open to be the parent of the notice.
    widgets::dialogs().notice(this, said);
    accept();
}
