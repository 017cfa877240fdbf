#pragma once
// Shared by the reliability tests and their worker program: the values a
// worker types for a key, and the client side of the worker's line protocol.

#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace reliability {

// The reader fields a worker fills, in the order of readerValues().
const QStringList &readerFields();
// Values typed for the reader with `key`: Latvian letters, quotes, emoji, of
// lengths that vary with the key, never more than the fields' 50 characters.
QStringList readerValues(qint64 key, const QString &tag = QString());

// The worker program next to the test executables.
QString workerPath();

// Number of trials: the variable's value when set, else `fallback`.
int trials(const char *variable, int fallback);

// Whether the server has ended every session but `check`'s own, waiting up
// to `ms`: it ends a killed desk's (rolling back what was not committed) only
// once it notices the connection gone.
bool otherSessionsEnded(QSqlDatabase check, int ms = 10000);
// The lines of SQLite's integrity check of `check`'s file: {"ok"} when intact.
QStringList integrity(QSqlDatabase check);

// A worker in serve (or desk) mode: one JSON object per line each way.
class Worker
{
public:
    // `wrapper` runs before the worker (e.g. unshare ...); empty runs it directly.
    explicit Worker(const QStringList &wrapper = {}, const QString &configPath = QString(),
                    const QString &mode = QStringLiteral("serve"));
    ~Worker();
    bool started() const { return m_started; }
    QString startError() const { return m_startError; }
    // Sends one command and waits for its answer; an empty object on timeout or death.
    QJsonObject call(const QJsonObject &command, int timeoutMs = 30000);
    // Sends without waiting; read the answer with answer().
    void send(const QJsonObject &command);
    QJsonObject answer(int timeoutMs = 30000);
    QString errors() const;
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    bool m_started = false;
    QString m_startError;
};

// A worker's answer as one line, for a failure's message.
QString text(const QJsonObject &answer);
// Commands of the serve mode.
QJsonObject lendCommand(qlonglong reader, qlonglong book);
QJsonObject giveBackCommand(qlonglong book);

// Opens the data module in each worker; what went wrong, or empty.
QString openAll(std::initializer_list<Worker *> workers);

} // namespace reliability
