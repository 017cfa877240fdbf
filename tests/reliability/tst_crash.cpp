// A workstation killed outright (SIGKILL) while it stores readers: every key
// it reported as stored survives intact, and the file stays consistent.

#include "tests/reliability/common.h"
#include "tests/support/testbackend.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

// Runs the worker and kills it again and again on one database file that is kept between trials.
// The set of reported keys grows with it, so each check also covers the keys that survived earlier
// kills.
class TestCrash : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = std::make_unique<testsupport::TestBackend>();
        QVERIFY(QFile::exists(reliability::workerPath()));
    }

    void storedKeysSurviveKill()
    {
        const int trials = reliability::trials("BIBLIOTEKA_TRIALS", 20);
        // The seed fixes the delays before the kills, not the timing of the worker itself, so a
        // repeated run is close but not identical.
        const quint32 seed = quint32(reliability::trials("BIBLIOTEKA_SEED", int(QRandomGenerator::global()->bounded(1 << 30))));
        qInfo("trials %d, seed %u (BIBLIOTEKA_SEED repeats a run)", trials, seed);
        QRandomGenerator random(seed);

        QSet<qint64> reported;
        int killsWhileStoring = 0;
        for (int trial = 0; trial < trials; ++trial) {
            QProcess worker;
            worker.start(reliability::workerPath(), {QStringLiteral("loop")});
            QVERIFY(worker.waitForStarted());
            // every fourth kill may land in start-up and schema creation, the rest amid stores
            QByteArray before;
            if (trial % 4 != 0) {
                while (!before.contains('\n') && worker.waitForReadyRead(10000))
                    before += worker.readAllStandardOutput();
            }
            QTest::qWait(int(random.bounded(400)));
            before += worker.readAllStandardOutput();
            worker.kill();
            QVERIFY(worker.waitForFinished(10000));
            // Output still in the pipe at the kill is collected after the process has ended. Keys
            // missed here would count as unreported and could break the row limit in
            // checkDatabase().
            const QByteArray out = before + worker.readAllStandardOutput();
            QVERIFY2(worker.exitStatus() == QProcess::CrashExit,
                     qPrintable(QStringLiteral("worker ended by itself: %1").arg(QString::fromLocal8Bit(worker.readAllStandardError()))));

            // only whole lines: a key is printed after its post() returned
            QList<QByteArray> lines = out.split('\n');
            // The last piece is either empty or a line cut short by the kill: "12\n13\n1" splits
            // into 12, 13 and 1, and the 1 might be the start of 14. Empty output still splits
            // into one empty piece, so there is something to remove.
            lines.removeLast();
            for (const QByteArray &line : lines)
                reported.insert(line.toLongLong());
            if (!lines.isEmpty())
                ++killsWhileStoring;

            if (!QFile::exists(m_backend->sqlitePath()))
                continue;
            checkDatabase(reported, trial);
            // A failed check returns only from checkDatabase(), so the loop has to stop itself.
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d kills, %d of them while storing, %lld keys reported", trials, killsWhileStoring,
              qlonglong(reported.size()));
        // With 20 trials, 5 do not wait for a first key and 15 do; at least 10 must have printed a
        // whole line, or the run has proved too little.
        QVERIFY2(killsWhileStoring >= trials / 2, "too few kills landed while records were being stored");
    }

private:
    // Compares the file with every key reported so far. Trials count from 0, so after trial 2
    // there have been three kills, and the table may hold up to three rows more than were
    // reported: one for each store that committed before its key was printed.
    void checkDatabase(const QSet<qint64> &reported, int trial)
    {
        const QString name = QStringLiteral("crash-check");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_backend->sqlitePath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")));
            QStringList integrity;
            while (q.next())
                integrity << q.value(0).toString();
            QVERIFY2(integrity == QStringList{QStringLiteral("ok")},
                     qPrintable(QStringLiteral("trial %1: %2").arg(trial).arg(integrity.join(u'\n'))));

            QHash<qint64, QStringList> rows;
            if (q.exec(QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas"))) {
                while (q.next())
                    rows.insert(q.value(0).toLongLong(), {q.value(1).toString(), q.value(2).toString(),
                                                          q.value(3).toString(), q.value(4).toString()});
            } else {
                // killed before the schema was committed: then nothing can have been reported
                QVERIFY2(reported.isEmpty(), qPrintable(q.lastError().text()));
            }
            for (qint64 key : reported) {
                QVERIFY2(rows.contains(key), qPrintable(QStringLiteral("trial %1: key %2 reported stored, but missing")
                                                            .arg(trial).arg(key)));
            }
            // every row, reported or stored just before the kill, holds what was typed for it
            for (auto it = rows.cbegin(); it != rows.cend(); ++it)
                QCOMPARE(it.value(), reliability::readerValues(it.key()));
            // at most one store per kill can have committed without being reported
            QVERIFY(rows.size() <= reported.size() + trial + 1);
        }
        QSqlDatabase::removeDatabase(name);
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
