// The administrator's tool for the registry that the alias "Tovrel" names:
// puts the schema into a new database (a new PostgreSQL database, for
// instance) and upgrades an older registry, which a workstation never does
// to a shared server; and puts a backup copy of an embedded registry back.

#include "data/backups.h"
#include "data/bin.h"
#include "data/exchange.h"
#include "data/loans.h"
#include "data/savefile.h"
#include "data/schema.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const bool create = args == QStringList{QStringLiteral("--create-schema")};
    const bool upgrade = args == QStringList{QStringLiteral("--upgrade")};
    const bool restore = args.size() == 2 && args[0] == u"--restore";
    const bool exporting = args.size() == 3 && args[0] == u"--export";
    // --import TABLE FILE, then --yes and --encoding NAME in any order
    bool importing = args.size() >= 3 && args[0] == u"--import";
    bool importYes = false;
    QString encodingArg;
    for (qsizetype i = 3; importing && i < args.size(); ++i) {
        if (args[i] == u"--yes" && !importYes)
            importYes = true;
        else if (args[i] == u"--encoding" && encodingArg.isNull() && i + 1 < args.size())
            encodingArg = args[++i];
        else
            importing = false;
    }
    csv::Encoding encoding = csv::Encoding::Auto;
    if (encodingArg.compare(u"utf-8", Qt::CaseInsensitive) == 0)
        encoding = csv::Encoding::Utf8;
    else if (encodingArg.compare(u"windows-1257", Qt::CaseInsensitive) == 0)
        encoding = csv::Encoding::Windows1257;
    else if (!encodingArg.isNull()) {
        err << "Kodējums «" << encodingArg << "» nav zināms; der utf-8 vai windows-1257.\n";
        return 2;
    }
    const bool copyTo = args.size() == 2 && args[0] == u"--copy-to";
    const bool emptyBin = args == QStringList{QStringLiteral("--empty-bin")};
    if (!create && !upgrade && !restore && !exporting && !importing && !copyTo && !emptyBin) {
        err << "Lietošana: biblioteka-admin --create-schema | --upgrade | --restore FAILS | --export … | --import … |\n"
               "                          --copy-to AIZSTĀJVĀRDS | --empty-bin\n"
               "  --create-schema  izveido reģistra tabulas datubāzē, ko nosaka aizstājvārds «Tovrel»;\n"
               "  --upgrade        atjaunina vecākas versijas reģistru līdz šīs programmas versijai;\n"
               "  --restore FAILS  ieliek iegultā reģistra vietā tā rezerves kopiju FAILS (programmai jābūt\n"
               "                   aizvērtai), arī bojāta vai pazuduša reģistra vietā; pašreizējo reģistra\n"
               "                   failu saglabā blakus ar datētu nosaukumu, kas vēl nav lietots;\n"
               "  --export TABULA FAILS\n"
               "                   ieraksta tabulu (autori, gramatas, personas, uzskaite) CSV failā;\n"
               "  --import TABULA FAILS [--encoding utf-8|windows-1257] [--yes]\n"
               "                   parāda, cik rindu no CSV faila būtu jaunas, mainītas un atteiktas; ar --yes\n"
               "                   tās saglabā (visas vai nevienu). Kodējumu nosaka pats (UTF-8, bet\n"
               "                   Windows-1257, ja fails nav derīgs UTF-8), ja to nenorāda ar --encoding;\n"
               "                   lauki atdalīti ar «;» vai «,»; nezināmas kolonnas izlaiž;\n"
               "  --copy-to AIZSTĀJVĀRDS\n"
               "                   pārkopē visu reģistru tukšā reģistrā (piemēram, PostgreSQL serverī) un\n"
               "                   pārbauda kopiju;\n"
               "  --empty-bin      neatgriezeniski izmet no atkritnes dzēstos ierakstus, kas vecāki par\n"
               "                   bibliotēkas iestatījumos norādīto dienu skaitu.\n";
        return 2;
    }
    try {
        if (exporting) {
            engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
            db.open();
            qint64 rows = 0;
            files::save(args[2], [&](QIODevice &file) { rows = exchange::exportTable(db, args[1], file); });
            out << "Tabulas " << args[1] << " " << rows << " rindas ierakstītas failā " << args[2] << ".\n";
            return 0;
        }
        if (importing) {
            engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
            db.open();
            schema::prepare(db);
            QFile file(args[2]);
            if (!file.open(QIODevice::ReadOnly))
                throw engine::fileError(QStringLiteral("Failu %1 nevar atvērt.").arg(args[2]), file.errorString());
            const exchange::Plan plan = exchange::analyse(db, args[1], file, encoding);
            out << plan.summary(1000) << "\n";
            if (!plan.refused.isEmpty()) {
                err << "Nekas nav saglabāts: atteiktās rindas jāizlabo.\n";
                return 1;
            }
            if (!importYes) {
                out << "Nekas vēl nav saglabāts; lai saglabātu, palaidiet komandu vēlreiz ar --yes.\n";
                return 0;
            }
            exchange::store(db, plan);
            out << "Saglabāts.\n";
            return 0;
        }
        if (emptyBin) {
            engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
            db.open();
            schema::prepare(db);
            const int days = loans::settings(db).binDays;
            const int removed = bin::emptyOlderThan(db, days);
            if (removed == 0)
                out << "Atkritnē nebija ierakstu, kas vecāki par " << days << " dienām.\n";
            else
                out << "No atkritnes izmesti " << bin::entriesText(removed) << ", kas vecāki par " << days << " dienām.\n";
            return 0;
        }
        if (copyTo) {
            engine::Database from(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
            from.open();
            engine::Database to(args[1], QStringLiteral("dbCopy"));
            to.open();
            const auto checked = exchange::copyRegistry(from, to, [&out](const QString &text) { out << text << "\n" << Qt::flush; });
            for (const exchange::TableCheck &c : checked)
                out << c.table << ": " << c.rows << " rindas, kontrolsumma " << c.checksum.left(16) << " sakrīt\n";
            out << "Bibliotēkas iestatījumi, izsniegtie kodi, dzēstie ieraksti un grāmatu pievienošanas datumi sakrīt.\n";
            out << "Reģistrs pārkopēts uz " << to.description() << " un pārbaudīts.\n";
            return 0;
        }
        if (restore) {
            // the registry is not opened: it may be damaged or missing, and opening it would change it
            const QString registry = engine::Database::sqliteFileOf(QStringLiteral("Tovrel"));
            if (registry.isEmpty()) {
                err << "Atjaunot no kopijas var tikai iegulto reģistru; servera reģistra kopijas veido un atjauno "
                       "ar servera rīkiem (pg_dump, pg_restore; skatīt README).\n";
                return 1;
            }
            const QString aside = backups::restore(registry, args[1]);
            out << "Reģistrs atjaunots no kopijas " << args[1] << ".\n";
            if (!aside.isEmpty())
                out << "Iepriekšējais reģistrs saglabāts: " << aside << "\n";
            return 0;
        }
        engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
        db.open();
        const int target = schema::currentVersion();
        if (schema::isEmpty(db)) {
            if (upgrade) {
                err << "Datubāzē " << db.description() << " nav reģistra tabulu; tās izveido ar «--create-schema».\n";
                return 1;
            }
            schema::create(db);
            out << "Reģistra tabulas izveidotas (versija " << target << "): " << db.description() << "\n";
            return 0;
        }
        const int found = schema::version(db);
        if (found > target) {
            err << "Reģistrs " << db.description() << " ir jaunākas versijas (" << found
                << "), nekā šī programma pazīst (" << target << "); nekas nav mainīts.\n";
            return 1;
        }
        if (found == target) {
            out << "Reģistrs " << db.description() << " jau ir versijā " << found << "; nekas nav mainīts.\n";
            return 0;
        }
        if (create) {
            out << "Datubāzē " << db.description() << " reģistra tabulas jau ir, versija " << found
                << "; to atjaunina ar «biblioteka-admin --upgrade».\n";
            return 0;
        }
        const QString copy = schema::backupAndUpgrade(db, [&out](const QString &text) { out << text << "\n" << Qt::flush; });
        out << "Reģistrs " << db.description() << " atjaunināts no versijas " << found << " uz " << target << ".\n";
        if (!copy.isEmpty())
            out << "Rezerves kopija pirms atjaunināšanas: " << copy << "\n";
        return 0;
    } catch (const engine::Error &e) {
        err << e.message() << "\n";
        // the back end's or the system's own words, for whoever looks further
        if (!e.details().isEmpty())
            err << "Sīkāk: " << e.details() << "\n";
        return 1;
    }
}
