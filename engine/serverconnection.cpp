/*
 * Turns a server alias's settings into a QPSQL connection's parameters, and libpq's refusals into
 * Latvian errors. describe() and configure() are independent of each other: the first tells where
 * and as whom a connection would go without making one, the second writes the same settings into a
 * QSqlDatabase, which must happen before it is opened. When opening fails, connectFailure()
 * recognises the cause by words in libpq's text and keeps that text as the error's details, where
 * passwordNeeded() looks for it later. Bad settings are thrown as Error.
 */
#include "engine/serverconnection.h"

#include "engine/database.h"
#include "engine/database_p.h"
#include "engine/error.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QStringList>
#include <QSysInfo>

#include <utility>

namespace engine::serverconnection {

namespace {

// A connection attempt, and a statement on a connection whose network went
// silent, end in seconds: the window waits for them.
constexpr int kConnectTimeoutS = 3;

// The modes are compared exactly as written here, so an alias with sslmode=Require is refused as
// unknown.
const QStringList &sslModes()
{
    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
                                   QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes;
}

// The alias's sslmode, else the environment's (libpq's own default then).
QString sslModeOf(const QHash<QString, QString> &settings)
{
    // An empty value counts as absent and falls through to PGSSLMODE. Only describe() needs this:
    // encryptionOptions() passes on the alias's own mode alone, because libpq reads the
    // environment by itself.
    const QString mode = settings.value(QStringLiteral("sslmode"));
    return mode.isEmpty() ? qEnvironmentVariable("PGSSLMODE") : mode;
}

// A certificate or key file the alias names, relative to the configuration
// file's folder; refused when it is not there, as libpq's own words would not say which setting.
QString certificateFile(const QString &alias, const QString &key, const QString &path)
{
    // An absolute path stays as it is; a relative one is resolved against the configuration's
    // folder, so the result does not depend on the directory the program was started in.
    const QFileInfo file(QFileInfo(Database::configPath()).absoluteDir(), path);
    if (!file.isFile())
        throw Error(QStringLiteral("Aizstājvārda «%1» iestatījumā %2 norādītais fails «%3» nav atrodams.")
                        .arg(alias, key, QDir::toNativeSeparators(file.absoluteFilePath())));
    return file.absoluteFilePath();
}

// The encryption settings as libpq's connect options. Throws Error for a bad one.
QStringList encryptionOptions(const QString &alias, const QHash<QString, QString> &settings)
{
    QStringList options;
    const QString mode = settings.value(QStringLiteral("sslmode"));
    // Without a mode of its own the alias adds no sslmode option, which leaves the choice to
    // PGSSLMODE and then to libpq.
    if (!mode.isEmpty()) {
        if (!sslModes().contains(mode))
            throw Error(QStringLiteral("Aizstājvārdam «%1» norādīts nezināms šifrēšanas veids sslmode=%2 "
                                       "(der disable, allow, prefer, require, verify-ca vai verify-full).")
                            .arg(alias, mode));
        options << QStringLiteral("sslmode=") + mode;
    }
    // Paths may hold spaces or apostrophes, so each is quoted for libpq after being made absolute.
    // An empty setting adds no option.
    for (const char *name : {"sslrootcert", "sslcert", "sslkey"}) {
        const QString key = QString::fromLatin1(name);
        const QString path = settings.value(key);
        if (!path.isEmpty())
            options << key + u'=' + quoted(certificateFile(alias, key, path));
    }
    return options;
}

} // namespace

QString quoted(const QString &value)
{
    QString out = value;
    // Backslashes are doubled first; done second, that step would also double the ones put before
    // the apostrophes. The value a'b\c becomes 'a\'b\\c'.
    out.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + out + u'\'';
}

bool passwordNeeded(const Error &error)
{
    // Kind::Login alone is not enough: connectFailure() gives it for a refused password and an
    // unknown role too. Only libpq's own words in the details tell that no password was given.
    return error.kind() == Error::Kind::Login && error.details().contains(QLatin1String("no password supplied"));
}

QString deskName()
{
    QString name;
    // Whatever is not in this ASCII set is dropped, not replaced: "Galds 1" gives "Galds1". One
    // character is then one byte, so cutting at 63 characters also keeps to 63 bytes.
    for (const QChar c : QSysInfo::machineHostName())
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'
            || c == u'_')
            name += c;
    // the server keeps 63 bytes of it
    name.truncate(63);
    return name.isEmpty() ? QStringLiteral("biblioteka") : name;
}

ServerAlias describe(const QString &alias)
{
    const QHash<QString, QString> settings = databaseconfig::aliasSettings(alias);
    // An alias without a driver setting fails here as well, since the empty string does not match.
    if (settings.value(QStringLiteral("driver")).toLower() != u"postgresql")
        throw Error(QStringLiteral("Aizstājvārds «%1» nenorāda datubāzes serveri.").arg(alias));
    const auto setting = [&settings](const char *key, const char *environment) {
        const QString value = settings.value(QString::fromLatin1(key));
        return value.isEmpty() ? qEnvironmentVariable(environment) : value;
    };
    ServerAlias out;
    const QString service = setting("service", "PGSERVICE");
    QString host = setting("host", "PGHOST");
    // This host is only shown. With no host named, a service's own entry may decide it, so the
    // service is named instead; configure() sets no host in either case.
    if (host.isEmpty())
        host = service.isEmpty() ? QStringLiteral("localhost") : QStringLiteral("pakalpojums %1").arg(service);
    if (const QString port = settings.value(QStringLiteral("port")); !port.isEmpty())
        host += u':' + port;
    const QString dbname = setting("dbname", "PGDATABASE");
    // Host db, port 5433 and database biblio read "db:5433, datubāze biblio".
    out.server = dbname.isEmpty() ? host : QStringLiteral("%1, datubāze %2").arg(host, dbname);
    out.user = setting("user", "PGUSER");
    // A service can name the user in its own entry, which is not read here. Naming a service
    // therefore counts as knowing the user even while out.user is empty.
    out.userKnown = !out.user.isEmpty() || !service.isEmpty();
    const QString mode = sslModeOf(settings);
    // The modes allow and prefer may end in an unencrypted connection, so they do not count.
    out.encryptionRequired = mode == u"require" || mode == u"verify-ca" || mode == u"verify-full";
    return out;
}

void configure(QSqlDatabase &db, const QString &alias, const QHash<QString, QString> &settings, const QString &user,
               const QString &password)
{
    // The key's presence is enough, even with an empty value. This is tested before `db` is
    // touched; an error further down leaves `db` partly set up, so it must not be opened after
    // one.
    if (settings.contains(QStringLiteral("password")))
        throw Error(QStringLiteral("Aizstājvārda «%1» konfigurācijā ir parole. Paroli glabājiet ~/.pgpass "
                                   "vai vidē (PGPASSWORD), nevis konfigurācijas failā.")
                        .arg(alias));
    const auto setting = [&settings](const char *key) { return settings.value(QString::fromLatin1(key)); };
    if (!setting("host").isEmpty())
        db.setHostName(setting("host"));
    // The whole text has to be a number from 1 to 65535: "5432a" and "70000" are both refused. An
    // empty port is left unset.
    if (const QString text = setting("port"); !text.isEmpty()) {
        bool number = false;
        const int port = text.toInt(&number);
        if (!number || port < 1 || port > 65535)
            throw Error(QStringLiteral("Aizstājvārdam «%1» norādīts nederīgs servera ports «%2».").arg(alias, text));
        db.setPort(port);
    }
    if (!setting("dbname").isEmpty())
        db.setDatabaseName(setting("dbname"));
    // An empty `user` means none was given, and the alias's user stands. An empty password is not
    // set either, so that libpq goes on to its own sources.
    if (const QString name = user.isEmpty() ? setting("user") : user; !name.isEmpty())
        db.setUserName(name);
    if (!password.isEmpty())
        db.setPassword(password);
    // After 10 idle seconds the connection is probed every 3 seconds and given up after 3
    // unanswered probes, about 10 + 3 × 3 = 19 seconds. The last timeout is in milliseconds: sent
    // data may wait 15 seconds for an acknowledgement.
    QStringList options{QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS),
                        QStringLiteral("keepalives_idle=10"), QStringLiteral("keepalives_interval=3"),
                        QStringLiteral("keepalives_count=3"), QStringLiteral("tcp_user_timeout=15000"),
                        QStringLiteral("application_name=") + quoted(deskName())};
    if (!setting("service").isEmpty())
        options << QStringLiteral("service=") + quoted(setting("service"));
    options << encryptionOptions(alias, settings);
    // Qt's driver turns every ';' of its options into a space, quoted or not
    for (const QString &option : std::as_const(options))
        if (option.contains(u';'))
            throw Error(QStringLiteral("Aizstājvārda «%1» iestatījumā «%2» ir semikols (;), ko savienojumam "
                                       "nevar nodot. Pārdēvējiet failu vai pakalpojumu bez tā.")
                            .arg(alias, option.section(u'=', 0, 0)));
    db.setConnectOptions(options.join(u';'));
}

Error connectFailure(const QString &alias, const QString &libpqText)
{
    // libpq gives no code before a connection: its usual words tell the common cases
    const auto says = [&libpqText](const char *words) {
        return libpqText.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    QString why;
    Error::Kind kind = Error::Kind::Other;
    // The first match wins, so narrow texts stand before wide ones. A message that role "anna"
    // does not exist must be caught here, as the next branch would take it for a missing database
    // and not mark it Kind::Login. That branch in turn leaves missing certificate and key files to
    // the ones below.
    if (says("role \"") && says("does not exist")) {
        why = QStringLiteral("Serverī nav šāda darbinieka.");
        kind = Error::Kind::Login;
    } else if (says("does not exist") && !says("certificate") && !says("key file")) {
        why = QStringLiteral("Serverī nav šādas datubāzes vai lietotāja.");
    } else if (says("no password supplied")) {
        why = QStringLiteral("Serveris prasa paroli.");
        kind = Error::Kind::Login;
    } else if (says("authentication failed")) {
        why = QStringLiteral("Serveris nepieņēma lietotāju vai paroli.");
        kind = Error::Kind::Login;
    } else if (says("does not match host name")) {
        why = QStringLiteral("Servera sertifikāts izdots citam servera nosaukumam; savienojums netika izveidots.");
    } else if (says("certificate verify failed") || says("unable to get local issuer")) {
        why = QStringLiteral("Servera sertifikātu nevar apliecināt ar aizstājvārdā norādīto saknes sertifikātu "
                             "(sslrootcert); savienojums netika izveidots.");
    } else if (says("root certificate file")) {
        // Must stay ahead of the "certificate file" branch: the same text would match there and be
        // told as a fault of the client's own certificate.
        why = QStringLiteral("Servera pārbaudei nav saknes sertifikāta: norādiet to aizstājvārdā (sslrootcert).");
    } else if (says("server does not support SSL")) {
        why = QStringLiteral("Serveris neatbalsta šifrētu savienojumu, bet aizstājvārds to prasa (sslmode).");
    } else if (says("no encryption") || says("hostssl")) {
        why = QStringLiteral("Serveris nepieņem nešifrētu savienojumu no šī datora.");
    } else if (says("private key") || says("certificate file") || says("could not load")) {
        why = QStringLiteral("Klienta sertifikātu vai atslēgu (sslcert, sslkey) nevar izmantot.");
    } else if (says("could not connect") || says("Connection refused") || says("timeout expired")
               || says("could not translate host name")) {
        why = QStringLiteral("Serveris nav sasniedzams.");
    }
    // For a text no branch knows, `why` stays empty and the message ends after its first sentence;
    // libpq's words are in the details either way.
    return Error(QStringLiteral("Neizdevās pieslēgties datubāzes serverim aizstājvārdam «%1».%2")
                     .arg(alias, why.isEmpty() ? QString() : u' ' + why),
                 kind, libpqText);
}

} // namespace engine::serverconnection
