/*
 * Starts a worker program as a child process and exchanges JSON with it, one compact object per
 * line each way, and supplies the values and database checks that tests compare against. A
 * Worker's constructor launches the process and reads its greeting; commands then go to its
 * standard input. Answers are not matched to commands here, so callers read one line per command
 * sent, in order.
 */
#include "tests/reliability/common.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace reliability {

// A failing query counts as not ended yet and is retried. The query runs before the deadline is
// tested, so even ms = 0 gets one look.
bool otherSessionsEnded(QSqlDatabase check, int ms)
{
    QDeadlineTimer deadline(ms);
    QSqlQuery q(check);
    for (;;) {
        if (q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND pid <> pg_backend_pid()"))
            && q.next() && q.value(0).toInt() == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

QStringList integrity(QSqlDatabase check)
{
    QSqlQuery q(check);
    if (!q.exec(QStringLiteral("PRAGMA integrity_check")))
        return {q.lastError().text()};
    QStringList result;
    while (q.next())
        result << q.value(0).toString();
    return result;
}

const QStringList &readerFields()
{
    static const QStringList fields = {QStringLiteral("uzvards"), QStringLiteral("vards"), QStringLiteral("adrese"),
                                       QStringLiteral("telefons")};
    return fields;
}

QStringList readerValues(qint64 key, const QString &tag)
{
    // lengths differ per key so rows land across pages unevenly
    const QString fill = QStringLiteral("ĀČĒĢĪĶĻŅŠŪŽ āčēģīķļņšūž 'O''Brien' \"x\" 📚");
    const auto piece = [&](int seed, int room) {
        // For non-negative keys n runs from 0 to room - 1: key 3, seed 1, room 20 gives (21 + 13)
        // % 20 = 14 characters, while key 1 gives none.
        const int n = int((key * 7 + seed * 13) % room);
        return fill.left(n);
    };
    const QString k = QString::number(key);
    return {
        tag + QStringLiteral("Bērziņš-") + k + piece(1, 20),
        tag + QStringLiteral("Jānis-") + k + piece(2, 25),
        QStringLiteral("Rīga, Brīvības iela ") + k + piece(3, 12),
        QStringLiteral("+371 ") + k,
    };
}

QString workerPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/reliability_worker");
}

// Unset, non-numeric, zero and negative values all give the fallback.
int trials(const char *variable, int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(variable, &ok);
    return ok && n > 0 ? n : fallback;
}

Worker::Worker(const QStringList &wrapper, const QString &configPath, const QString &mode)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!configPath.isEmpty())
        env.insert(QStringLiteral("BIBLIOTEKA_ENGINE_CONFIG"), configPath);
    m_process.setProcessEnvironment(env);
    m_process.setReadChannel(QProcess::StandardOutput);
    QStringList args = wrapper;
    // The first element becomes the program: a wrapper of {"unshare", "-n"} runs unshare with -n,
    // the worker's path and the mode as arguments. With no wrapper the worker's path itself comes
    // first.
    args << workerPath() << mode;
    const QString program = args.takeFirst();
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000)) {
        m_startError = m_process.errorString();
        return;
    }
    // The greeting has to be read here, or the first call() would take it for its answer.
    const QJsonObject hello = answer(20000);
    m_started = hello.value(QStringLiteral("ready")).toBool();
    if (!m_started)
        m_startError = QStringLiteral("worker did not start: %1").arg(errors());
}

Worker::~Worker()
{
    if (m_process.state() != QProcess::NotRunning) {
        send({{QStringLiteral("do"), QStringLiteral("quit")}});
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

void Worker::send(const QJsonObject &command)
{
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(5000);
}

// A complete line already buffered is returned even if the worker has died since. After a timeout
// a late answer stays queued, and the next answer() returns it.
QJsonObject Worker::answer(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return {};
        // Slices of at most 200 ms let the loop look at the process state again; the lower bound
        // of 1 keeps out a negative wait, which Qt takes as endless.
        m_process.waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(200, deadline.remainingTime()))));
    }
    return QJsonDocument::fromJson(m_process.readLine()).object();
}

QJsonObject Worker::call(const QJsonObject &command, int timeoutMs)
{
    send(command);
    return answer(timeoutMs);
}

// Reading empties the buffer, so each piece of error text is returned once; that change to the
// process is why the cast is needed.
QString Worker::errors() const
{
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAllStandardError());
}

QString text(const QJsonObject &answer)
{
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

QJsonObject lendCommand(qlonglong reader, qlonglong book)
{
    return {{QStringLiteral("do"), QStringLiteral("lend")}, {QStringLiteral("reader"), reader}, {QStringLiteral("book"), book}};
}

QJsonObject giveBackCommand(qlonglong book)
{
    return {{QStringLiteral("do"), QStringLiteral("giveback")}, {QStringLiteral("book"), book}};
}

// Stops at the first failure, leaving later workers unopened. A worker that dies or times out
// answers {}, which text() turns into a non-empty string, so it still counts as an error.
QString openAll(std::initializer_list<Worker *> workers)
{
    for (Worker *w : workers) {
        if (!w->started())
            return w->startError();
        const QJsonObject opened = w->call({{QStringLiteral("do"), QStringLiteral("open")}});
        if (!opened.value(QStringLiteral("ok")).toBool())
            return text(opened);
    }
    return {};
}

} // namespace reliability
