#include "data/savefile.h"

#include "engine/error.h"

#include <QDir>
#include <QSaveFile>

namespace files {

void save(const QString &path, const std::function<void(QIODevice &)> &write)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QString failed = QStringLiteral("Failu «%1» neizdevās ierakstīt.").arg(shown);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw engine::fileError(QStringLiteral("Failu «%1» nevar izveidot.").arg(shown), file.errorString());
    try {
        write(file);
    } catch (const engine::Error &) {
        // the writer's own words would be the system's English
        if (file.error() != QFileDevice::NoError)
            throw engine::fileError(failed, file.errorString());
        throw;
    }
    // Qt's commit flushes its buffer unchecked: a small file would be put in place empty
    if (!file.flush() || !file.commit())
        throw engine::fileError(failed, file.errorString());
}

} // namespace files
