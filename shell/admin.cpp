// The administrator's tool for the registry that the alias "Tovrel" names:
// puts the schema into a new database (a new PostgreSQL database, for
// instance) and upgrades an older registry, which a workstation never does
// to a shared server; and puts a backup copy of an embedded registry back.

#include "data/backups.h"
#include "data/bin.h"
#include "data/exchange.h"
#include "data/journal.h"
#include "data/loans.h"
#include "data/privacy.h"
#include "data/savefile.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "shell/staff.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

// Turns one command line into one task on the registry and reports the result as text and an exit
// code. parse() makes a Command of the arguments and run() passes it to the function for its kind,
// while main() hands staff commands whole to staffadmin. Those functions open a Registry for as
// long as they run, except restore(), which works on the closed file. They return 0 when the work
// is done or there was none, 1 when it is refused and 2 for arguments that make no sense. An
// engine::Error passes through them to main(), which prints it and returns 1.
const QString kAlias = QStringLiteral("Tovrel");

// The registry of the alias, open; `prepared`: brought up to the program's
// own checks (a command that reads or writes rows).
struct Registry
{
    // Import, emptying the bin and anonymising ask for `prepared`; export, copying and the schema
    // commands do not. createOrUpgrade() in particular has to meet an empty or older database just
    // as it is.
    explicit Registry(bool prepared)
    {
        db.open();
        if (prepared) {
            schema::prepare(db);
            journal::nameDesk(db);
        }
    }
    engine::Database db{kAlias, QStringLiteral("dbTovrel")};
};

// What the command line asks for; Kind::None when it asks for nothing known.
struct Command
{
    enum class Kind {
        None,
        Create,
        Upgrade,
        Restore,
        Export,
        Import,
        CopyTo,
        EmptyBin,
        Anonymise
    } kind = Kind::None;
    // The whole line with the command itself at index 0, so the operands start at args[1].
    QStringList args;
    bool yes = false; // --import: store, not only tell
    csv::Encoding encoding = csv::Encoding::Auto;
    // Not null when --encoding named something parse() does not know. The kind is still Import
    // then, so main() has to look here before it calls run().
    QString unknownEncoding;
};

Command parse(const QStringList &args)
{
    using Kind = Command::Kind;
    Command c;
    c.args = args;
    // The whole list is compared, so a stray argument makes the command unknown: "--upgrade now"
    // prints the usage and upgrades nothing.
    if (args == QStringList{QStringLiteral("--create-schema")})
        c.kind = Kind::Create;
    else if (args == QStringList{QStringLiteral("--upgrade")})
        c.kind = Kind::Upgrade;
    else if (args == QStringList{QStringLiteral("--empty-bin")})
        c.kind = Kind::EmptyBin;
    else if (args == QStringList{QStringLiteral("--anonymise")}
             || (args.size() == 3 && args[0] == u"--anonymise" && args[1] == u"--before"))
        c.kind = Kind::Anonymise;
    else if (args.size() == 2 && args[0] == u"--restore")
        c.kind = Kind::Restore;
    else if (args.size() == 2 && args[0] == u"--copy-to")
        c.kind = Kind::CopyTo;
    else if (args.size() == 3 && args[0] == u"--export")
        c.kind = Kind::Export;
    // The other commands are settled by now and leave here, as does an --import without both its
    // table and its file.
    if (c.kind != Kind::None || args.size() < 3 || args[0] != u"--import")
        return c;
    // --import TABLE FILE, then --yes and --encoding NAME in any order
    QString encoding;
    // Each option is taken once. In "--import autori a.csv --encoding utf-8 --yes" index 3 is the
    // option, ++i takes the name at 4, and the loop goes on with --yes at 5. A repeated option, an
    // unknown word or an --encoding without a name returns early with Kind::None.
    for (qsizetype i = 3; i < args.size(); ++i) {
        if (args[i] == u"--yes" && !c.yes)
            c.yes = true;
        else if (args[i] == u"--encoding" && encoding.isNull() && i + 1 < args.size())
            encoding = args[++i];
        else
            return c;
    }
    // Set only after every option was understood, which is what makes the early return above mean
    // an unknown command.
    c.kind = Kind::Import;
    // Without --encoding the name is null and matches none of these, so the encoding stays Auto.
    if (encoding.compare(u"utf-8", Qt::CaseInsensitive) == 0)
        c.encoding = csv::Encoding::Utf8;
    else if (encoding.compare(u"windows-1257", Qt::CaseInsensitive) == 0)
        c.encoding = csv::Encoding::Windows1257;
    else if (!encoding.isNull())
        c.unknownEncoding = encoding;
    return c;
}

// Has to be kept in step with parse(). The staff commands are only named at the top; main() prints
// staffadmin::usage() after this text to explain them.
const char *const kUsage =
    "Lietošana: biblioteka-admin --create-schema | --upgrade | --restore FAILS | --export … | --import … |\n"
    "                          --copy-to AIZSTĀJVĀRDS | --empty-bin | --anonymise [--before GGGG-MM-DD] |\n"
    "                          --add-staff … | --remove-staff … | --staff\n"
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
    "                   bibliotēkas iestatījumos norādīto dienu skaitu;\n"
    "  --anonymise [--before GGGG-MM-DD]\n"
    "                   noņem lasītāju atdotajiem aizdevumiem, kas vecāki par bibliotēkas\n"
    "                   iestatījumos norādīto mēnešu skaitu (vai atdoti pirms dotās dienas);\n"
    "                   grāmatu izsniegumu skaits paliek.\n";

// Said as it goes, for the long commands.
auto progressTo(QTextStream &out)
{
    // The returned function holds a reference to `out`, so the stream must outlive it. The flush
    // shows each line at once and not when the buffer fills.
    return [&out](const QString &text) { out << text << "\n" << Qt::flush; };
}

int exportTable(const Command &c, QTextStream &out)
{
    Registry r(false);
    qint64 rows = 0;
    // The row count leaves the callback through the captured reference and is good to print only
    // after save() has returned.
    files::save(c.args[2], [&](QIODevice &file) { rows = exchange::exportTable(r.db, c.args[1], file); });
    out << "Tabulas " << c.args[1] << " " << rows << " rindas ierakstītas failā " << c.args[2] << ".\n";
    return 0;
}

int importTable(const Command &c, QTextStream &out, QTextStream &err)
{
    Registry r(true);
    QFile file(c.args[2]);
    if (!file.open(QIODevice::ReadOnly))
        throw engine::fileError(QStringLiteral("Failu %1 nevar atvērt.").arg(c.args[2]), file.errorString());
    // The plan is made whether or not --yes was given, so the summary printed by a trial run comes
    // from the same step as that of a real one.
    const exchange::Plan plan = exchange::analyse(r.db, c.args[1], file, c.encoding);
    out << plan.summary(1000) << "\n";
    // One refused row stops the whole import, even with --yes, and the exit code 1 lets a script
    // notice it.
    if (!plan.refused.isEmpty()) {
        err << "Nekas nav saglabāts: atteiktās rindas jāizlabo.\n";
        return 1;
    }
    if (!c.yes) {
        out << "Nekas vēl nav saglabāts; lai saglabātu, palaidiet komandu vēlreiz ar --yes.\n";
        return 0;
    }
    // Stores the plan that was just summed up; the file is not analysed a second time.
    exchange::store(r.db, plan);
    out << "Saglabāts.\n";
    return 0;
}

int emptyBin(QTextStream &out)
{
    Registry r(true);
    // The age comes from the registry's own settings, and the command takes no number. Finding
    // nothing old enough still counts as success.
    const int days = loans::settings(r.db).binDays;
    const int removed = bin::emptyOlderThan(r.db, days);
    if (removed == 0)
        out << "Atkritnē nebija ierakstu, kas vecāki par " << days << " dienām.\n";
    else
        out << "No atkritnes izmesti " << bin::entriesText(removed) << ", kas vecāki par " << days << " dienām.\n";
    return 0;
}

// --anonymise by the library's setting, or --before a given day
int anonymise(const Command &c, QTextStream &out, QTextStream &err)
{
    // Stays invalid unless a day was given, and that is how the code below knows to use the
    // library's setting.
    QDateTime before;
    if (c.args.size() == 3) {
        // Checked before the registry is opened, so a mistyped date ends with 2 without a
        // connection being made.
        const QDate day = QDate::fromString(c.args[2], Qt::ISODate);
        if (!day.isValid()) {
            err << "«" << c.args[2] << "» nav datums; to raksta GGGG-MM-DD, piemēram, 2026-01-31.\n";
            return 2;
        }
        // The bound is the first moment of the day: 2026-01-31 stands for its midnight in local
        // time, so the day itself lies after the bound.
        before = day.startOfDay();
    }
    Registry r(true);
    if (!before.isValid()) {
        const int months = loans::settings(r.db).historyMonths;
        before = privacy::cutoff(months, QDate::currentDate());
        // An invalid cutoff means that the settings keep the history for good; this must return
        // before anonymising is reached with no bound.
        if (!before.isValid()) {
            out << "Bibliotēkas iestatījumi liek glabāt visu lasīšanas vēsturi; nekas nav mainīts.\n";
            return 0;
        }
    }
    const int count = privacy::anonymiseInParts(r.db, before);
    if (count == 0)
        out << "Nav atdotu aizdevumu ar lasītāju, kas atdoti pirms " << engine::shownDay(before) << "; nekas nav mainīts.\n";
    else
        out << "Lasītājs noņemts " << privacy::loansText(count) << ", kas atdoti pirms " << engine::shownDay(before)
            << ".\n";
    return 0;
}

int copyTo(const Command &c, QTextStream &out)
{
    Registry from(false);
    engine::Database to(c.args[1], QStringLiteral("dbCopy"));
    to.open();
    // Nothing is compared in this function: the lines below can say that the sums agree only
    // because copyRegistry() returned and did not throw.
    const auto checked = exchange::copyRegistry(from.db, to, progressTo(out));
    for (const exchange::TableCheck &t : checked)
        out << t.table << ": " << t.rows << " rindas, kontrolsumma " << t.checksum.left(16) << " sakrīt\n";
    out << "Bibliotēkas iestatījumi, izsniegtie kodi, dzēstie ieraksti un grāmatu pievienošanas datumi sakrīt.\n";
    out << "Reģistrs pārkopēts uz " << to.description() << " un pārbaudīts.\n";
    return 0;
}

int restore(const Command &c, QTextStream &out, QTextStream &err)
{
    // the registry is not opened: it may be damaged or missing, and opening it would change it
    const QString registry = engine::Database::sqliteFileOf(kAlias);
    // An empty path means that the alias does not name an embedded registry, so there is no file
    // to replace.
    if (registry.isEmpty()) {
        err << "Atjaunot no kopijas var tikai iegulto reģistru; servera reģistra kopijas veido un atjauno "
               "ar servera rīkiem (pg_dump, pg_restore; skatīt README).\n";
        return 1;
    }
    const QString aside = backups::restore(registry, c.args[1]);
    out << "Reģistrs atjaunots no kopijas " << c.args[1] << ".\n";
    if (!aside.isEmpty())
        out << "Iepriekšējais reģistrs saglabāts: " << aside << "\n";
    return 0;
}

// --create-schema into an empty database, --upgrade an older registry.
int createOrUpgrade(bool upgrade, QTextStream &out, QTextStream &err)
{
    Registry r(false);
    engine::Database &db = r.db;
    const int target = schema::currentVersion();
    // Asked before version(), which is read only from a database that already has tables.
    if (schema::isEmpty(db)) {
        if (upgrade) {
            err << "Datubāzē " << db.description() << " nav reģistra tabulu; tās izveido ar «--create-schema».\n";
            return 1;
        }
        schema::create(db);
        out << "Reģistra tabulas izveidotas (versija " << target << "): " << db.description() << "\n";
        return 0;
    }
    // With a target of 12, a registry at 13 is refused for both commands, one at 12 is left as it
    // is, and one at 11 is changed only by --upgrade; --create-schema merely points to that
    // command.
    const int found = schema::version(db);
    if (found > target) {
        err << "Reģistrs " << db.description() << " ir jaunākas versijas (" << found << "), nekā šī programma pazīst ("
            << target << "); nekas nav mainīts.\n";
        return 1;
    }
    if (found == target) {
        out << "Reģistrs " << db.description() << " jau ir versijā " << found << "; nekas nav mainīts.\n";
        // Runs even when the schema needed no change, so afterUpgrade() has to bear being repeated
        // on an up-to-date registry.
        if (upgrade)
            staffadmin::afterUpgrade(db, out);
        return 0;
    }
    if (!upgrade) {
        out << "Datubāzē " << db.description() << " reģistra tabulas jau ir, versija " << found
            << "; to atjaunina ar «biblioteka-admin --upgrade».\n";
        return 0;
    }
    // Comes before the schema is touched, so an error thrown here ends the command with the
    // registry still at the version found.
    staffadmin::beforeUpgrade(db);
    const QString copy = schema::backupAndUpgrade(db, progressTo(out));
    out << "Reģistrs " << db.description() << " atjaunināts no versijas " << found << " uz " << target << ".\n";
    staffadmin::afterUpgrade(db, out);
    if (!copy.isEmpty())
        out << "Rezerves kopija pirms atjaunināšanas: " << copy << "\n";
    return 0;
}

int run(const Command &c, QTextStream &out, QTextStream &err)
{
    using Kind = Command::Kind;
    // There is no default branch, so a compiler can warn when a new Kind is left out here.
    switch (c.kind) {
    case Kind::Export:
        return exportTable(c, out);
    case Kind::Import:
        return importTable(c, out, err);
    case Kind::EmptyBin:
        return emptyBin(out);
    case Kind::Anonymise:
        return anonymise(c, out, err);
    case Kind::CopyTo:
        return copyTo(c, out);
    case Kind::Restore:
        return restore(c, out, err);
    case Kind::Create:
    case Kind::Upgrade:
        return createOrUpgrade(c.kind == Kind::Upgrade, out, err);
    case Kind::None:
        break;
    }
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before arguments() is called below.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const bool staffCommand = staffadmin::isCommand(args);
    const Command command = parse(args);
    // Tested before the registry is opened, since run() would otherwise import with the encoding
    // left at Auto.
    if (!command.unknownEncoding.isNull()) {
        err << "Kodējums «" << command.unknownEncoding << "» nav zināms; der utf-8 vai windows-1257.\n";
        return 2;
    }
    // parse() does not know the staff commands and gives None for them, so the usage is due only
    // when staffadmin does not claim the line either.
    if (command.kind == Command::Kind::None && !staffCommand) {
        err << kUsage << staffadmin::usage();
        return 2;
    }
    try {
        return staffCommand ? staffadmin::run(args, out, err) : run(command, out, err);
    } catch (const engine::Error &e) {
        err << e.message() << "\n";
        // the back end's or the system's own words, for whoever looks further
        if (!e.details().isEmpty())
            err << "Sīkāk: " << e.details() << "\n";
        return 1;
    }
}
