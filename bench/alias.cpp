/*
 * Reads the alias's INI section into a map, from which the SQLite file is worked out, and writes
 * replacement INI files. Both writers end in one process-wide environment variable, so the latest
 * call wins and child processes inherit it.
 */
#include "bench/alias.h"

#include "engine/database.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace bench {

QHash<QString, QString> aliasSettings()
{
    QHash<QString, QString> out;
    const QString path = engine::Database::configPath();
    if (!QFileInfo::exists(path))
        return out;
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Tovrel"));
    // Lower-cased keys let "Driver=" in the file answer a lookup of "driver".
    for (const QString &key : ini.childKeys())
        out.insert(key.toLower(), ini.value(key).toString().trimmed());
    return out;
}

QString sqliteFile()
{
    const QHash<QString, QString> settings = aliasSettings();
    if (settings.isEmpty())
        return engine::Database::defaultSqlitePath(QStringLiteral("Tovrel"));
    if (settings.value(QStringLiteral("driver")).toLower() == u"sqlite")
        return settings.value(QStringLiteral("path"));
    // A section naming another driver, or none, ends here.
    return {};
}

QString pointAliasAt(const QTemporaryDir &dir, const QString &fileName, const QString &section)
{
    const QString path = dir.filePath(fileName);
    QFile ini(path);
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ini.write("[Tovrel]\n" + section.toUtf8());
    // Only the path is stored: `dir` must outlive later readers, since its destructor deletes the
    // file.
    qputenv("BIBLIOTEKA_ENGINE_CONFIG", path.toUtf8());
    return path;
}

QString pointAliasAtSqlite(const QTemporaryDir &dir, const QString &sqlitePath)
{
    // Made absolute so the path holds whatever the reader's working directory.
    return pointAliasAt(dir, QStringLiteral("engine.ini"),
                        QStringLiteral("driver=sqlite\npath=%1\n").arg(QFileInfo(sqlitePath).absoluteFilePath()));
}

} // namespace bench
