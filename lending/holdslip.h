#pragma once
// The hold slip: the note laid into a reserved book that came back, saying
// whom it waits for on the hold shelf and until when. It goes out at the
// return without a question (the next scan is already coming): to the
// folder set for the desk's slips as PDF, else to the system's default
// printer, else as PDF into the documents folder. Printed as the receipt is,
// on an 80 mm roll.

#include <QDateTime>
#include <QString>

#include <memory>

class QTextDocument;

namespace reservations {
struct Reservation;
}

namespace holdslip {

struct Slip
{
    QString libraryName;
    qlonglong reader = 0;
    QString readerName; // "Surname Name"
    qlonglong book = 0;
    QString title;
    QDateTime until; // picked up by the end of this day
};

Slip of(const reservations::Reservation &hold, const QString &libraryName);

std::unique_ptr<QTextDocument> document(const Slip &slip);

// Saves the slip as a PDF file. Throws engine::Error when the file cannot be written.
void savePdf(const QString &path, const Slip &slip);

// Sends the slip where the desk's slips go (see above); `folder` is the one
// set for them, empty when none is. Returns where it went: the file or the
// printer's name. Throws engine::Error when it could not go out.
QString issue(const Slip &slip, const QString &folder);

} // namespace holdslip
