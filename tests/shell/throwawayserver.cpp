/*
 * Sets up a private PostgreSQL server with TLS for tests and stops it again. The constructor
 * checks for the tools, then makes certificates, creates the cluster and starts it, each step only
 * if the one before succeeded. A missing tool is noted in m_missing, and a program that fails
 * leaves its output in m_failure; neither is thrown. The external programs all go through run(),
 * which works in dir(), so their relative file names meet there. Once the server is started, sql()
 * reaches it as the administrator over the Unix socket.
 */
#include "throwawayserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Ends in a slash because tool names are appended directly. Only this major version's directory is
// searched.
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");

// The server refuses to run as root: then it runs as the system's postgres user.
bool asRoot()
{
    return ::geteuid() == 0;
}

// When not root, the server runs as the current user, who already owns the files, so there is
// nothing to do. Only the named path changes owner, not what lies inside it.
bool giveToServerUser(const QString &path)
{
    if (!asRoot())
        return true;
    const passwd *pw = ::getpwnam("postgres");
    return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

// The default mode replaces the file's content; Append keeps what is there and adds to it.
bool writeFile(const QString &path, const QByteArray &text, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(text) == text.size();
}

} // namespace

ThrowawayServer::ThrowawayServer()
{
    // Each later check overwrites m_missing, so with several things missing the last one found is
    // reported.
    for (const QString &tool : {kBin + QStringLiteral("initdb"), kBin + QStringLiteral("pg_ctl")})
        if (!QFileInfo(tool).isExecutable())
            m_missing = QStringLiteral("%1 is missing").arg(tool);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        m_missing = QStringLiteral("openssl is missing");
    if (asRoot() && !::getpwnam("postgres"))
        m_missing = QStringLiteral("running as root and there is no postgres user to run the server");
    if (!m_missing.isEmpty())
        return;
    // Mode 0755: when the tests run as root, the postgres user must be able to pass through this
    // directory to reach its data below.
    QFile::setPermissions(dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                     | QFileDevice::ExeOther);
    if (makeCertificates() && makeCluster())
        startCluster();
}

// Stops the server only if it was started here. Immediate mode skips the orderly shutdown, which
// costs nothing for data about to be thrown away, and -w waits until the server has gone.
ThrowawayServer::~ThrowawayServer()
{
    if (m_started)
        run(kBin + QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), dir() + QStringLiteral("/pg/data"), QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("-w"), QStringLiteral("stop")},
            true);
}

// Parent of the data directory and the log as well as the place of the socket.
QString ThrowawayServer::socketDir() const
{
    return dir() + QStringLiteral("/pg");
}

// True only if the program ends by itself within 60 seconds with exit code 0. Error output is
// merged into standard output so that m_failure shows both.
bool ThrowawayServer::run(const QString &program, const QStringList &arguments, bool asServerUser)
{
    QProcess p;
    p.setWorkingDirectory(dir());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Only root may switch users with runuser. The -- keeps the program's own options from being
    // taken as runuser's.
    if (asServerUser && asRoot())
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + arguments);
    else
        p.start(program, arguments);
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    m_failure = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
    return false;
}

bool ThrowawayServer::makeCertificates()
{
    const QString openssl = QStringLiteral("openssl");
    // The -nodes option leaves the private keys unencrypted, so the server can load its key
    // without asking for a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // two authorities: the server's own, and one that vouches for nothing here
    for (const QString &ca : {QStringLiteral("ca"), QStringLiteral("other-ca")})
        if (!run(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                              + QStringList{QStringLiteral("-keyout"), ca + QStringLiteral(".key"), QStringLiteral("-out"),
                                            ca + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                            QStringLiteral("-subj"), QStringLiteral("/CN=") + ca,
                                            QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                            QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign")}))
            return false;
    // The host name goes in through an extension file because x509 -req does not by default copy
    // extensions from a request. The server certificate is signed by ca alone, so a client that
    // trusts only other-ca must reject it.
    return writeFile(dir() + QStringLiteral("/ext.cnf"), "subjectAltName=DNS:localhost\n")
           && run(openssl, QStringList{QStringLiteral("req")} + ec
                               + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                             QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")})
           && run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                            QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")});
}

// The order matters: the parent directory must belong to the server's user before initdb creates
// the data directory in it, and the certificates follow afterwards because initdb refuses a
// directory that is not empty.
bool ThrowawayServer::makeCluster()
{
    const QString pg = socketDir();
    const QString data = pg + QStringLiteral("/data");
    if (!QDir().mkpath(pg) || !giveToServerUser(pg)
        || !run(kBin + QStringLiteral("initdb"),
                {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(kAdmin), QStringLiteral("-A"),
                 QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
                true))
        return false;
    for (const char *name : {"server.crt", "server.key"}) {
        const QString target = data + u'/' + QString::fromLatin1(name);
        if (!QFile::copy(dir() + u'/' + QString::fromLatin1(name), target) || !giveToServerUser(target))
            return false;
    }
    // The server refuses to start with a private key that others may read.
    QFile::setPermissions(data + QStringLiteral("/server.key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // the superuser sets the registry up; staff log in with passwords
    const QByteArray hba = "local all all trust\n"
                           "host all biblioteka_admin 127.0.0.1/32 trust\n"
                           "host all biblioteka_admin ::1/128 trust\n"
                           "host all all 127.0.0.1/32 scram-sha-256\n"
                           "host all all ::1/128 scram-sha-256\n";
    const QByteArray conf = "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\nfsync = off\n"
                            "listen_addresses = 'localhost'\nunix_socket_directories = '"
                            + QFile::encodeName(pg) + "'\n";
    // The first matching access line decides, so the administrator's trust lines must stand before
    // the password lines for everyone. The settings are appended because the last value given for
    // a setting wins.
    return writeFile(data + QStringLiteral("/pg_hba.conf"), hba)
           && writeFile(data + QStringLiteral("/postgresql.conf"), conf, QIODevice::Append);
}

bool ThrowawayServer::startCluster()
{
    // a port nobody else took: a start on a taken one fails, then the next is tried
    const int first = 20000 + int(::getpid() % 20000);
    // Starting from the process id keeps parallel runs apart: process 45123 tries ports 25123 to
    // 25142.
    for (int port = first; port < first + 20; ++port) {
        if (run(kBin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), socketDir() + QStringLiteral("/data"), QStringLiteral("-l"),
                 socketDir() + QStringLiteral("/log"), QStringLiteral("-o"), QStringLiteral("-p %1").arg(port),
                 QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                true)) {
            m_port = port;
            m_started = true;
            // Drops the messages of ports that failed before this one. If all 20 fail, the last
            // message remains.
            m_failure.clear();
            return true;
        }
    }
    return false;
}

// Each call opens a connection under a fresh name, so calls cannot disturb one another's
// connections.
bool ThrowawayServer::sql(const QString &dbname, const QString &statement)
{
    const QString name = QStringLiteral("throwaway-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // A host that begins with a slash is taken as a socket directory. Such local connections
        // are trusted by the access rules, so no password is given.
        db.setHostName(socketDir());
        db.setPort(m_port);
        db.setUserName(QString::fromLatin1(kAdmin));
        db.setDatabaseName(dbname);
        QSqlQuery q(db);
        ok = db.open() && q.exec(statement);
        // If the connection is open, the statement failed and the query has the message; otherwise
        // the database handle has it.
        if (!ok)
            m_failure = db.isOpen() ? q.lastError().text() : db.lastError().text();
    }
    // Comes after the block because the query and the handle must be destroyed before the
    // connection is removed.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace testsupport
