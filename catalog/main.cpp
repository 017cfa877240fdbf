// The public web catalogue: serves the registry's books to readers over HTTP.

#include "catalog/workers.h"
#include "data/schema.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

namespace {

// The defaults and ranges in this text are typed by hand. They repeat the field values of Options
// and the checks in parse(), so a change there needs the same change here.
const char *const kUsage =
    "Lietošana: biblioteka-katalogs [--listen ADRESE:PORTS] [--database FAILS|AIZSTĀJVĀRDS] [--threads SKAITS]\n"
    "  Publiskais tīmekļa katalogs: lasītāji meklē bibliotēkas grāmatas pēc nosaukuma vai autora\n"
    "  un redz, vai tās ir uz vietas.\n"
    "  --listen ADRESE:PORTS  adrese un ports, kur gaidīt pieprasījumus (noklusējums 127.0.0.1:8080);\n"
    "                         aiz apgrieztā starpniekservera (nginx) atstājiet 127.0.0.1;\n"
    "  --database FAILS       iegultā reģistra SQLite fails, ko lieto arī darbvieta;\n"
    "  --database AIZSTĀJVĀRDS\n"
    "                         reģistrs, ko nosaka aizstājvārds dzinēja konfigurācijā (arī PostgreSQL\n"
    "                         serveris); noklusējums «Tovrel», kā darbvietā;\n"
    "  --threads SKAITS       cik pavedienu atbild uz pieprasījumiem, katrs ar savu savienojumu ar\n"
    "                         reģistru (1–64; noklusējums: procesoru skaits, ne vairāk kā 8);\n"
    "  --help                 parāda šo tekstu.\n";

struct Options
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    QString database = QStringLiteral("Tovrel");
    // Follows the processor within bounds: an ideal count of 4 gives 4 threads, 16 gives 8.
    int threads = qBound(1, QThread::idealThreadCount(), 8);
    bool help = false;
    QString wrong; // what could not be understood
};

// Reads the arguments from left to right and stops at the first one it cannot use, leaving the
// message in `wrong`. An option given twice keeps its last value. An option at the end without its
// value fits no branch that needs one, and so is reported as an unknown parameter.
Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 0; i < args.size() && o.wrong.isEmpty(); ++i) {
        const QString &arg = args[i];
        if (arg == u"--help" || arg == u"-h") {
            o.help = true;
        } else if (arg == u"--listen" && i + 1 < args.size()) {
            const QString value = args[++i];
            // The last colon parts host from port, since an IPv6 host has colons of its own;
            // brackets round such a host are taken off before it is parsed.
            const qsizetype colon = value.lastIndexOf(u':');
            bool ok = false;
            const uint port = value.mid(colon + 1).toUInt(&ok);
            QString host = value.left(colon);
            if (host.startsWith(u'[') && host.endsWith(u']'))
                host = host.mid(1, host.size() - 2);
            // For ":8080" the colon is at 0 and for "8080" it is at -1, so both are refused.
            // setAddress() stands last, so the address is written only once the port has passed;
            // it takes numeric addresses, not host names.
            if (colon <= 0 || !ok || port == 0 || port > 65535 || !o.address.setAddress(host))
                o.wrong = QStringLiteral("Adrese «%1» nav derīga; jābūt, piemēram, 127.0.0.1:8080.").arg(value);
            o.port = quint16(port);
        } else if (arg == u"--threads" && i + 1 < args.size()) {
            bool ok = false;
            o.threads = args[++i].toInt(&ok);
            if (!ok || o.threads < 1 || o.threads > 64)
                o.wrong = QStringLiteral("Pavedienu skaitam jābūt no 1 līdz 64.");
        } else if (arg == u"--database" && i + 1 < args.size() && !args[i + 1].isEmpty()) {
            o.database = args[++i];
        } else {
            o.wrong = QStringLiteral("Nezināms parametrs «%1».").arg(arg);
        }
    }
    return o;
}

// A file named on the command line: the alias made to mean it through a
// configuration of our own, as the engine knows registries only by alias.
QString aliasFor(const QString &database, QTemporaryDir &dir)
{
    // A slash, the ending ".sqlite" or an existing file of that name makes it a file. A mistyped
    // "mazs.sqlite" is thus reported as a missing file, not looked up as an alias.
    if (!database.contains(u'/') && !database.endsWith(u".sqlite") && !QFileInfo(database).isFile())
        return database;
    const QFileInfo file(database);
    if (!file.isFile())
        throw engine::Error(QStringLiteral("Reģistra fails «%1» nav atrasts.").arg(database));
    const QString ini = dir.filePath(QStringLiteral("engine.ini"));
    QFile out(ini);
    if (!out.open(QIODevice::WriteOnly))
        throw engine::Error(QStringLiteral("Neizdevās sagatavot reģistra konfigurāciju."));
    out.write(QStringLiteral("[Tovrel]\ndriver=sqlite\npath=%1\n").arg(file.absoluteFilePath()).toUtf8());
    out.close();
    // The configuration lies in `dir` and is deleted with it, so the caller keeps `dir` alive
    // while the alias is in use and calls this before making the first Database.
    qputenv("BIBLIOTEKA_ENGINE_CONFIG", ini.toUtf8());
    return QStringLiteral("Tovrel");
}

// The registry open, made by the desk and of this program's version.
void openRegistry(engine::Database &db)
{
    // an embedded registry is made by the desk, never here as an empty file
    const QString file = engine::Database::sqliteFileOf(db.alias());
    if (!file.isEmpty() && !QFileInfo::exists(file))
        throw engine::Error(QStringLiteral("Reģistrs «%1» (%2) vēl nav izveidots: vispirms atveriet to darbvietas programmā.")
                                .arg(db.alias(), file));
    db.open();
    const int found = schema::version(db);
    // An older and a newer registry are refused alike; nothing is upgraded from here.
    if (found != schema::currentVersion())
        throw engine::Error(QStringLiteral("Reģistrs %1 ir versijas %2, bet katalogs prasa versiju %3: atjauniniet "
                                           "reģistru (darbvietas programma vai biblioteka-admin --upgrade) vai katalogu.")
                                .arg(db.description())
                                .arg(found)
                                .arg(schema::currentVersion()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const Options options = parse(QCoreApplication::arguments().mid(1));
    // Help is looked at before errors: "--help --x" prints the text and ends with 0, while "--x
    // --help" stops at its first argument and ends with 2.
    if (options.help) {
        out << kUsage;
        return 0;
    }
    if (!options.wrong.isEmpty()) {
        err << options.wrong << "\n" << kUsage;
        return 2;
    }
    try {
        // Declared before the workers, so it is destroyed after them and the configuration file
        // outlasts their use of it.
        QTemporaryDir dir;
        const QString alias = aliasFor(options.database, dir);
        QString description;
        {
            // A trial connection in a block of its own: a missing or mismatched registry ends the
            // program before the workers are made, and this connection is gone by then. Only its
            // description is kept, for the line printed below.
            engine::Database db(alias, QStringLiteral("dbKatalogs"));
            openRegistry(db);
            description = db.description();
        }
        const catalog::Workers workers(alias, options.address, options.port, options.threads);
        const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? u'[' + options.address.toString() + u']'
                                 : options.address.toString();
        out << "Katalogs pieejams http://" << host << ":" << workers.port() << "/ (" << description << ")\n";
        // exec() holds on while the catalogue runs, so an unflushed line could stay in the buffer
        // and not be seen.
        out.flush();
        return app.exec();
    } catch (const engine::Error &e) {
        err << e.message() << "\n";
        if (!e.details().isEmpty())
            err << "Sīkāk: " << e.details() << "\n";
        return 1;
    }
}
