#pragma once
// Shared by the reliability tests and their worker program: the values a
// worker types for a key, and the client side of the worker's line protocol.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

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

} // namespace reliability
