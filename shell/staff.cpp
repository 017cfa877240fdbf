/*
 * Carries out the command line's staff commands on a server registry: parses the arguments, opens
 * the registry, calls the staff functions and prints the outcome. The commands that set a password
 * go through withNewPassword(), which fixes the order of asking, preparing and changing. Failures
 * leave as exceptions for the caller to report. Separately, beforeUpgrade() and afterUpgrade()
 * stand on either side of a registry upgrade, to take the owner's role and afterwards renew the
 * rights and give the role up.
 */
#include "shell/staff.h"

#include "data/staff.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTextStream>

#include <libpq-fe.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace staffadmin {

namespace {

const QString kAlias = QStringLiteral("Tovrel");

// A parsed command line. With kind None the other fields mean nothing; role is used by Add only,
// and List has no name.
struct Request
{
    enum class Kind { None, Add, Remove, List, Catalogue } kind = Kind::None;
    QString name;
    staff::Role role = staff::Role::Librarian;
    bool passwordFromStdin = false;
};

// Accepts whole command lines only: kind is set once each argument has matched, so one too many,
// too few or misspelt leaves None. "--add-staff X --role" with a valid role makes four arguments;
// a fifth must be "--password-from-stdin".
Request parse(const QStringList &args)
{
    using Kind = Request::Kind;
    Request r;
    if (args == QStringList{QStringLiteral("--staff")}) {
        r.kind = Kind::List;
    } else if (args.size() == 2 && args[0] == u"--remove-staff") {
        r.kind = Kind::Remove;
        r.name = args[1];
    } else if ((args.size() == 2 || args.size() == 3) && args[0] == u"--catalogue-login") {
        r.passwordFromStdin = args.size() == 3;
        if (!r.passwordFromStdin || args[2] == u"--password-from-stdin") {
            r.kind = Kind::Catalogue;
            r.name = args[1];
        }
    } else if ((args.size() == 4 || args.size() == 5) && args[0] == u"--add-staff" && args[2] == u"--role"
               && staff::parseRole(args[3], &r.role)) {
        // parseRole() has already written the role by now. That does no harm if the fifth argument
        // is wrong, since kind then stays None.
        r.passwordFromStdin = args.size() == 5;
        if (!r.passwordFromStdin || args[4] == u"--password-from-stdin") {
            r.kind = Kind::Add;
            r.name = args[1];
        }
    }
    return r;
}

// One line from the terminal with its echo off, or from standard input as it is.
QByteArray readSecret(const char *prompt, bool terminal)
{
    termios saved{};
    if (terminal) {
        // The prompt goes to the error stream, which keeps standard output for results.
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        // The settings are kept whole and put back after reading; only the echo bit is changed in
        // the copy.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also throws away what was typed before the prompt, so stray keys do not become
        // part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    // An int, because EOF must stay distinct from each possible byte. The end of input closes the
    // line just as a newline does.
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.append(char(c));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the line is ended here.
        std::fputs("\n", stderr);
    }
    // A line from a file with Windows line ends keeps its carriage return: "abc\r\n" is read as
    // "abc\r" and becomes "abc".
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The new password, asked twice on a terminal. Throws engine::Error.
QByteArray askPassword(bool fromStdin)
{
    const bool terminal = !fromStdin;
    // Without a terminal there is no echo to turn off and nobody to ask twice, so input from a
    // pipe must be requested by its option.
    if (terminal && !isatty(STDIN_FILENO))
        throw engine::Error(QStringLiteral("Paroli prasa terminālī; skriptā to padod standarta ievadē ar "
                                           "«--password-from-stdin»."));
    QByteArray password = readSecret("Jaunā parole: ", terminal);
    // Also the case when standard input ends at once.
    if (password.isEmpty())
        throw engine::Error(QStringLiteral("Parole nav ievadīta; nekas nav mainīts."));
    if (terminal) {
        QByteArray again = readSecret("Parole vēlreiz: ", terminal);
        // Compared before the second entry is wiped; the first is wiped too when they differ, as
        // the exception leaves without handing it on.
        const bool same = again == password;
        again.fill('\0');
        if (!same) {
            password.fill('\0');
            throw engine::Error(QStringLiteral("Paroles nesakrīt; nekas nav mainīts."));
        }
    }
    return password;
}

// The server's SCRAM verifier of the password, computed here as psql's \password does,
// so the password itself never reaches the server or its logs. Throws engine::Error.
QByteArray verifier(engine::Database &db, const QString &name, QByteArray &password)
{
    const QVariant handle = db.connection().driver()->handle();
    // Qt names the type by libpq's struct
    const bool libpq = qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0;
    // The variant holds the pointer itself, so its data is a pointer to a PGconn pointer. The type
    // name is checked first because another driver's handle would be misread by this cast.
    PGconn *conn = libpq ? *static_cast<PGconn *const *>(handle.constData()) : nullptr;
    if (!conn)
        throw engine::Error(QStringLiteral("Savienojums ar serveri nav pieejams paroles sagatavošanai."));
    char *encrypted = PQencryptPasswordConn(conn, password.constData(), name.toUtf8().constData(), "scram-sha-256");
    // Wiped in the caller's own variable, which is why it comes by reference, and before the
    // result is looked at, so a failure leaves no password behind either.
    password.fill('\0');
    if (!encrypted)
        throw engine::Error(QStringLiteral("Paroli neizdevās sagatavot serverim."),
                            engine::Error::Kind::Other, QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    // Copied, since libpq allocated the string and it must be given back with PQfreemem().
    const QByteArray out(encrypted);
    PQfreemem(encrypted);
    return out;
}

// A login made or changed by `make` after the registry's roles are set up,
// with the password asked first (an embedded registry is told before that).
void withNewPassword(engine::Database &db, const Request &r, const std::function<void()> &make)
{
    // The result is not used: called first, so that a failure here ends the command before anyone
    // types a password.
    staff::groups(db);
    QByteArray password = askPassword(r.passwordFromStdin);
    // What can go wrong with the password goes wrong before setUp() changes the registry, so the
    // messages saying that nothing was changed hold true.
    const QByteArray scram = verifier(db, r.name, password);
    staff::setUp(db);
    // The login must exist before a password can be set on it.
    make();
    staff::setPasswordVerifier(db, r.name, scram);
}

int add(engine::Database &db, const Request &r, QTextStream &out)
{
    withNewPassword(db, r, [&] { staff::add(db, r.name, r.role); });
    out << "Darbinieks «" << r.name << "» reģistrā " << db.description() << " ir " << staff::roleName(r.role)
        << "; parole iestatīta.\n";
    return 0;
}

int addCatalogue(engine::Database &db, const Request &r, QTextStream &out)
{
    withNewPassword(db, r, [&] { staff::addCatalogueLogin(db, r.name); });
    out << "Kataloga pieteikšanās «" << r.name << "» reģistrā " << db.description() << " izveidota; parole iestatīta.\n";
    return 0;
}

int list(engine::Database &db, QTextStream &out)
{
    const QList<staff::Member> all = staff::members(db);
    if (all.isEmpty())
        out << "Reģistram " << db.description() << " nav darbinieku.\n";
    // One line for each member, name and role parted by a tab; a third field appears only for
    // those who cannot log in.
    for (const staff::Member &m : all)
        out << m.name << "\t" << staff::roleName(m.role) << (m.canLogin ? "" : "\t(nevar pieteikties)") << "\n";
    return 0;
}

} // namespace

// Looks at the first argument only, so an incomplete command such as "--add-staff" alone still
// gets to run() and is answered with the usage text.
bool isCommand(const QStringList &args)
{
    return !args.isEmpty()
           && (args[0] == u"--add-staff" || args[0] == u"--remove-staff" || args[0] == u"--staff"
               || args[0] == u"--catalogue-login");
}

const char *usage()
{
    // Written by hand: a change to the forms that parse() accepts must be made here too.
    return "  --add-staff VĀRDS --role bibliotekars|administrators [--password-from-stdin]\n"
           "                   servera reģistram: izveido darbinieku (vai pārceļ citā lomā) ar paroli,\n"
           "                   ko prasa divreiz (skriptā – vienu rindu standarta ievadē); pirmajā reizē\n"
           "                   izveido reģistra lomas un tiesības;\n"
           "  --remove-staff VĀRDS\n"
           "                   atņem darbiniekam lomu un pieteikšanos (lomu neizdzēš: žurnāls to min);\n"
           "  --staff          parāda darbiniekus un viņu lomas;\n"
           "  --catalogue-login VĀRDS [--password-from-stdin]\n"
           "                   servera reģistram: pieteikšanās publiskajam katalogam ar paroli; tā lasa\n"
           "                   grāmatas un to pieejamību, lasītāja datus tikai caur reģistra funkcijām.\n";
}

// Returns 0 when the command was done and 2 when the arguments fit no command; the latter is
// settled before the registry is opened.
int run(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const Request r = parse(args);
    if (r.kind == Request::Kind::None) {
        err << "Lietošana:\n" << usage();
        return 2;
    }
    engine::Database db(kAlias, QStringLiteral("dbTovrel"));
    db.open();
    switch (r.kind) {
    case Request::Kind::Add:
        return add(db, r, out);
    case Request::Kind::Remove:
        staff::remove(db, r.name);
        out << "Darbiniekam «" << r.name << "» reģistrā " << db.description() << " vairs nav lomas.\n";
        return 0;
    case Request::Kind::List:
        return list(db, out);
    case Request::Kind::Catalogue:
        return addCatalogue(db, r, out);
    // Already answered above; the case keeps the switch complete, so that a compiler can point out
    // a kind added later.
    case Request::Kind::None:
        break;
    }
    return 2;
}

// The caller runs the upgrade between this and afterUpgrade(), which gives the role up again when
// the registry has its staff roles.
void beforeUpgrade(engine::Database &db)
{
    staff::becomeOwner(db);
}

void afterUpgrade(engine::Database &db, QTextStream &out)
{
    // A registry whose staff roles were never set up is left as it is, with no message; the
    // upgrade does not create them.
    if (!staff::isSetUp(db))
        return;
    // a registry already current was not upgraded: the owner's role is taken here
    staff::becomeOwner(db);
    // Done between taking and leaving the owner's role, so the rights are renewed as the owner and
    // the connection does not keep that role afterwards.
    staff::setUp(db);
    staff::stopBeingOwner(db);
    out << "Darbinieku tiesības atjaunotas.\n";
}

} // namespace staffadmin
