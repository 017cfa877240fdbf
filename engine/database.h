#pragma once
#include "engine/changedrows.h"
#include "engine/dialect.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

class QSqlError;
class QThread;
class QTimer;

namespace engine {

class Error;

// What a statement returned, read to the end at once.
struct ResultSet
{
    QStringList columns;
    QList<QMetaType> types;
    QList<QVariantList> rows;
};

// The connection behind an alias.
//
// The alias is looked up in the engine's configuration file (INI): the file
// named by BIBLIOTEKA_ENGINE_CONFIG, else biblioteka/engine.ini in the user's
// configuration folder. A section per alias:
//   [Tovrel]
//   driver=sqlite          path=/srv/tovrel.sqlite
//   driver=postgresql      service=...  or  host=... port=... dbname=... user=...
// PostgreSQL passwords come from ~/.pgpass or PGPASSWORD, never from the file.
// Without a section the alias means the embedded default: an SQLite file in
// the user's data folder, created on first use.
class Database : public QObject
{
    Q_OBJECT
public:
    struct Column
    {
        QString name;
        bool text = false;
        QMetaType type;
    };

    Database(const QString &alias, const QString &databaseName, QObject *parent = nullptr);
    ~Database() override;

    QString alias() const { return m_alias; }
    QString databaseName() const { return m_databaseName; }

    // Throws Error when the alias is misconfigured or the database cannot be opened.
    void open();
    void close();
    bool isOpen() const { return m_open; }
    // The server went away and is not reached again yet: it is tried again
    // every few seconds, and reconnected() tells when it is back.
    bool serverAway() const { return m_lost; }
    // Before a statement: a lost server connected again (by a statement at
    // most once a second), a file that became writable opened for writing.
    // Throws Error (LostConnection) while the server cannot be reached.
    void makeReady();
    // True when open() made a new, empty embedded database file.
    bool createdNow() const { return m_createdNow; }

    Backend backend() const { return m_backend; }
    QString description() const { return m_description; }
    // The SQLite file, empty on PostgreSQL.
    QString sqlitePath() const { return m_backend == Backend::SQLite ? m_sqlitePath : QString(); }
    // A consistent copy of the SQLite registry beside it (VACUUM INTO a temporary
    // name, synced, then renamed), named <name>-kopija-<date and time>-<tag>.<suffix>;
    // returns its path. Throws Error (nothing is left under the final name).
    QString backupCopy(const QString &tag);
    QSqlDatabase connection() const;

    // Statements with positional `?` parameters. All throw Error on failure.
    ResultSet select(const QString &sql, const QVariantList &params = {});
    QVariant scalar(const QString &sql, const QVariantList &params = {});
    int execute(const QString &sql, const QVariantList &params = {});
    // Several statements at once (schema scripts); throws Error.
    void executeScript(const QStringList &statements);
    // Statements this connection runs now and again whenever it opens anew
    // (temporary objects of the session). Throws Error.
    void setSessionSetup(const QStringList &statements);

    // Throws Error when the table does not exist.
    const QList<Column> &columns(const QString &table);
    bool hasTable(const QString &table);
    // The single-column primary key, or the back end's own row identity.
    QString rowKeyColumn(const QString &table);
    // Forgets cached table descriptions (after a schema change).
    void forgetSchema();
    // Changes whenever cached table and result descriptions are forgotten.
    quint64 schemaGeneration() const { return m_schemaGeneration; }

    // Translates a text of the system's dialect, knowing this database's text columns.
    dialect::Translated translate(const QString &sql);

    // The Latvian message for a failed statement.
    Error failure(const QSqlError &error) const;

    // This program stored into `table` through `by`: its other datasets follow.
    // `valuesOnly`: existing rows changed their values; none came or went;
    // `columns`, when known, are the only ones that changed; `rows`, when
    // known, which rows changed.
    void noteWrite(const QString &table, const QObject *by, bool valuesOnly = false, const QStringList &columns = {},
                   const ChangedRows &rows = {});
    // The user asked for other rows (a filter, a search); storing counts too.
    // Counting in the background waits for a pause in both.
    void noteUserActed();
    // Milliseconds since then (a large number if never).
    qint64 msSinceUserActed() const;
    // The channel a server's triggers announce changed tables on.
    static constexpr char kChangesChannel[] = "biblioteka_changes";
    // What makes a server announce every change of `tables`, by this program
    // or any other tool (a local file needs nothing: its data version tells).
    static QStringList changeNoticeStatements(Backend backend, const QStringList &tables);

    static QString configPath();
    static QString defaultSqlitePath(const QString &alias);
    // The embedded registry file `alias` names, without opening it; empty
    // for a server. Throws Error when the alias is misconfigured.
    static QString sqliteFileOf(const QString &alias);

Q_SIGNALS:
    // The server went away: statements fail until reconnected().
    void serverLost();
    // Back after serverLost(); every dataset then reads its rows again.
    void reconnected();
    // Rows of `table` (lower case) changed, here (`by` the dataset that stored)
    // or at another desk (`by` none); an empty table: any table may have changed.
    // `valuesOnly`: rows were only updated, so counts stand; `columns`, when
    // known, are the only ones that changed (empty: any may have); `rows`,
    // when known, which rows changed (empty: any may have).
    void tableChanged(const QString &table, const QObject *by, bool valuesOnly, const QStringList &columns,
                      const engine::ChangedRows &rows);

private:
    QSqlQuery &prepared(const QString &sql);
    QSqlQuery &run(const QString &sql, const QVariantList &params);
    void openSqlite(const QString &path);
    void openPostgres(const QHash<QString, QString> &settings);
    void reconnect();
    // Notes the server gone (the back end's words in `reason`) and starts trying it again.
    void lose(const QString &reason);
    // Tries the server on a connection of its own in the background; reconnects once reached.
    void probeServer();
    void stopRetrying();
    Error awayError() const;
    void reopenWritable();
    // Other desks' changes: a server's notices, a local file's data version.
    void watchChanges();
    void listen();
    void checkChanges();
    // The error of a failed statement, after noting a lost connection.
    Error statementFailure(const QSqlError &error);
    friend class Transaction;
    static bool writablePlace(const QString &path);
    // The system's error number behind SQLite's last failure here; 0 on a server.
    int systemErrno() const;
    static bool connectionLost(const QSqlError &error);

    QString m_alias;
    QString m_databaseName;
    QString m_connectionName;
    QString m_description;
    Backend m_backend = Backend::SQLite;
    bool m_open = false;
    bool m_createdNow = false;
    bool m_lost = false;
    QString m_lostReason;            // the back end's words when it went away
    QElapsedTimer m_lastAttempt;     // the last attempt to reach a server away
    QTimer *m_retryTimer = nullptr;
    QThread *m_probe = nullptr;
    QElapsedTimer m_userActed;
    quint64 m_schemaGeneration = 0;
    bool m_readOnly = false; // an SQLite file opened where it could not be written
    QString m_sqlitePath;
    QHash<QString, QSqlQuery> m_statements;
    QStringList m_sessionSetup;
    QHash<QString, QList<Column>> m_columns;
    QHash<QString, QString> m_rowKeys;
    QHash<QString, dialect::Translated> m_translations;
    QStringList m_tables;
    QTimer *m_watchTimer = nullptr; // a file's data version, or a server listener's life
    qlonglong m_dataVersion = -1;
    QString m_ownProcess; // the server process of this connection, whose notices are ours
};

// The Latvian message for a failure the back end reported: `code` is its own
// (SQLite's result code as a number, PostgreSQL's SQLSTATE), `text` its words,
// kept as the details; `systemError` the errno behind an SQLite I/O failure.
Error backendFailure(Backend backend, const QString &code, const QString &text, int systemError = 0);

// Rolls back unless committed. Not copied: a copy's end would roll back
// whatever transaction is open on the connection by then.
class Transaction
{
public:
    // When the transaction takes the right to write: at its first write, or
    // at once, so that what it reads first cannot change before it writes
    // (a local file otherwise refuses the late write to a reader that lost a race).
    enum class Lock { OnWrite, Now };
    // Throws Error when the transaction cannot start.
    explicit Transaction(Database &db, Lock lock = Lock::OnWrite);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    // Throws Error when the commit fails.
    void commit();

private:
    Database &m_db;
    bool m_done = false;
};

} // namespace engine
