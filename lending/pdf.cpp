#include "lending/pdf.h"

#include "engine/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>

void pdf::write(QPrinter &printer, const QString &path, const std::function<void()> &print)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    const QString failed = QStringLiteral("Failu «%1» neizdevās ierakstīt. Pārbaudiet, vai mapē var rakstīt "
                                          "un vai disks nav pilns.")
                               .arg(QDir::toNativeSeparators(path));
    // the printer says nothing when it cannot write: an old file left in place would look like success
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw engine::Error(failed);
    print();
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw engine::Error(failed);
}
