#pragma once
// A server alias's way to libpq: its settings checked and turned into libpq's
// connect options (encryption, the desk's name), and libpq's refusals told in
// Latvian. Database opens servers through it; the login window reads it.
#include <QHash>
#include <QString>

class QSqlDatabase;

namespace engine {

class Error;

// A server alias as the login window tells it, read without connecting.
struct ServerAlias
{
    QString server;                  // the host (and port) or the service, and the database
    QString user;                    // whom libpq connects as unasked: the alias's user, else PGUSER
    bool userKnown = false;          // the alias, a service or the environment names whom to connect as
    bool encryptionRequired = false; // sslmode require, verify-ca or verify-full
};

namespace serverconnection {

// Throws Error when the alias is misconfigured or names no server.
ServerAlias describe(const QString &alias);

// Sets a new QPSQL connection `db` up by the alias's settings (keys in lower
// case); `user` and `password`, when given, stand for the alias's user and
// libpq's password sources. Throws Error for a bad setting.
void configure(QSqlDatabase &db, const QString &alias, const QHash<QString, QString> &settings, const QString &user,
               const QString &password);

// The Latvian error for a connection libpq could not make, its words in the
// details; Kind::Login when the server refused the staff name or the password.
Error connectFailure(const QString &alias, const QString &libpqText);

// Whether `error`, from connectFailure(), says only that a password is needed
// (nobody gave one), rather than that one was refused.
bool passwordNeeded(const Error &error);

// The desk's name as the server records it (application_name): the
// computer's host name in characters safe anywhere.
QString deskName();

// A value quoted for a libpq connect string.
QString quoted(const QString &value);

} // namespace serverconnection
} // namespace engine
