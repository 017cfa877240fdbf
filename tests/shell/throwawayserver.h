#pragma once
// A PostgreSQL cluster of a test's own, with encryption: a certificate
// authority and a server certificate for "localhost" made with openssl, a
// free port, password logins (scram-sha-256) over TCP for everyone but the
// cluster's own superuser, who is trusted.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class ThrowawayServer
{
public:
    static constexpr char kAdmin[] = "biblioteka_admin";

    ThrowawayServer();
    ~ThrowawayServer();
    ThrowawayServer(const ThrowawayServer &) = delete;
    ThrowawayServer &operator=(const ThrowawayServer &) = delete;

    // Why there is no server: the tools are missing (skip unless a server
    // is required) or it did not start (fail); empty when it runs.
    QString missingTools() const { return m_missing; }
    QString failure() const { return m_failure; }
    int port() const { return m_port; }
    // Where the files live: the certificates (ca.crt, other-ca.crt), the socket.
    QString dir() const { return m_dir.path(); }
    QString socketDir() const;
    // Runs SQL as the superuser on database `dbname`; false (and the reason in failure()) when it fails.
    bool sql(const QString &dbname, const QString &statement);

private:
    bool run(const QString &program, const QStringList &arguments, bool asServerUser = false);
    bool makeCertificates();
    bool makeCluster();
    bool startCluster();

    QTemporaryDir m_dir;
    QString m_missing;
    QString m_failure;
    int m_port = 0;
    bool m_started = false;
};

} // namespace testsupport
