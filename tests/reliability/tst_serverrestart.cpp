// The PostgreSQL server stops while the program holds its connection: the
// next operation says so in Latvian, the typed record stays, and once the
// server is back the program carries on without a restart.
// Stops the whole cluster, so CTest runs it alone (RUN_SERIAL).

#include "data/datumodulis.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"

#include <QProcess>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace engine;

namespace {

// how failureOf() shows the server gone away
const QString kLost = QStringLiteral("kind %1:").arg(int(Error::Kind::LostConnection));

} // namespace

class TestServerRestart : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    QString m_version, m_cluster;
    QHash<qint64, QStringList> m_stored; // what must be in the registry

    // pg_ctlcluster on the cluster serving PGPORT (pg_virtualenv's one).
    bool cluster(const QString &action)
    {
        QStringList args{m_version, m_cluster, action};
        if (action == u"stop")
            args << QStringLiteral("-m") << QStringLiteral("fast");
        QProcess p;
        p.start(QStringLiteral("pg_ctlcluster"), args);
        const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            qWarning("pg_ctlcluster %s: %s", qPrintable(args.join(u' ')), p.readAllStandardError().constData());
        return ok;
    }

    // A fresh connection of its own: what really is in the registry.
    QHash<qint64, QStringList> registry()
    {
        QHash<qint64, QStringList> rows;
        const QString name = QStringLiteral("restart-check");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setDatabaseName(QSettings(m_backend->configPath(), QSettings::IniFormat).value("Tovrel/dbname").toString());
            if (db.open()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas"));
                while (q.next())
                    rows.insert(q.value(0).toLongLong(), {q.value(1).toString(), q.value(2).toString(),
                                                          q.value(3).toString(), q.value(4).toString()});
            }
        }
        QSqlDatabase::removeDatabase(name);
        return rows;
    }

    // Another desk's change of reader 2's address, on a connection of its own.
    bool storeElsewhere(const QString &address)
    {
        const QString name = QStringLiteral("other-desk");
        bool stored = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setDatabaseName(QSettings(m_backend->configPath(), QSettings::IniFormat).value("Tovrel/dbname").toString());
            if (db.open()) {
                QSqlQuery q(db);
                stored = q.exec(QStringLiteral("UPDATE personas SET adrese = '%1' WHERE persona_id = 2").arg(address));
            }
        }
        QSqlDatabase::removeDatabase(name);
        return stored;
    }

    void type(const QStringList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            DM->tPersonas->fieldByName(reliability::readerFields()[i])->setValue(values[i]);
    }

    void expectKept(State state, const QStringList &values)
    {
        QCOMPARE(DM->tPersonas->state(), state);
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(DM->tPersonas->fieldByName(reliability::readerFields()[i])->asString(), values[i]);
    }

    // "(no error)", or the kind and the message of what the operation threw.
    static QString failureOf(const std::function<void()> &operation)
    {
        try {
            operation();
        } catch (const Error &e) {
            return QStringLiteral("kind %1: %2").arg(int(e.kind())).arg(e.message());
        }
        return QStringLiteral("(no error)");
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        if (!m_backend)
            return;
        QVERIFY(m_backend->isPostgres());
        QProcess list;
        list.start(QStringLiteral("pg_lsclusters"), {QStringLiteral("-h")});
        QVERIFY(list.waitForFinished(30000));
        const QString port = qEnvironmentVariable("PGPORT", QStringLiteral("5432"));
        for (const QString &line : QString::fromLocal8Bit(list.readAllStandardOutput()).split(u'\n')) {
            const QStringList cols = line.simplified().split(u' ');
            if (cols.size() >= 4 && cols[2] == port) {
                m_version = cols[0];
                m_cluster = cols[1];
            }
        }
        if (m_cluster.isEmpty()) {
            const QString why = QStringLiteral("no cluster of pg_lsclusters serves port %1 (run inside pg_virtualenv)").arg(port);
            if (testsupport::TestBackend::postgresRequired())
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        {
            testsupport::createRegistry(*m_backend);
            engine::Database setup(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
            setup.open();
            for (qint64 key : {1, 2, 3}) {
                const QStringList v = reliability::readerValues(key);
                setup.execute(QStringLiteral("INSERT INTO personas VALUES (?, ?, ?, ?, ?)"), {key, v[0], v[1], v[2], v[3]});
                m_stored.insert(key, v);
            }
        }
        DM = new TDM;
    }

    void cleanupTestCase()
    {
        cluster(QStringLiteral("start")); // whatever happened, leave the server running
        delete DM;
        DM = nullptr;
        m_backend.reset();
    }

    void browsingAfterRestart()
    {
        QVERIFY(cluster(QStringLiteral("stop")));
        const auto reread = [] {
            DM->tPersonas->refresh();
            DM->tPersonas->last();
        };
        QString said = failureOf(reread);
        QVERIFY2(said.startsWith(kLost), qPrintable(said));
        said = failureOf(reread); // still down: the same kind
        QVERIFY2(said.startsWith(kLost), qPrintable(said));
        QVERIFY(cluster(QStringLiteral("start")));
        said = failureOf(reread);
        QCOMPARE(said, QStringLiteral("(no error)"));
        QCOMPARE(DM->tPersonas->recordCount(), m_stored.size());
        QVERIFY(DM->tPersonas->locate(QStringLiteral("persona_id"), 2));
        QCOMPARE(DM->tPersonas->fieldByName(QStringLiteral("uzvards"))->asString(), m_stored[2][0]);
    }

    void pendingRecordSurvives_data()
    {
        QTest::addColumn<bool>("newRecord");
        QTest::addColumn<bool>("restartBeforePost");
        QTest::newRow("new reader, server down at post") << true << false;
        QTest::newRow("changed reader, server down at post") << false << false;
        QTest::newRow("new reader, server restarted before post") << true << true;
    }

    void pendingRecordSurvives()
    {
        QFETCH(bool, newRecord);
        QFETCH(bool, restartBeforePost);
        Table *t = DM->tPersonas;
        QCOMPARE(failureOf([t, newRecord] {
                     if (newRecord) {
                         t->append();
                     } else {
                         t->locate(QStringLiteral("persona_id"), 3);
                         t->edit();
                     }
                 }),
                 QStringLiteral("(no error)"));
        const qint64 key = t->field(0)->value().toLongLong();
        const QStringList values = reliability::readerValues(key, QStringLiteral("Pēc restarta "));
        type(values);
        const State editing = newRecord ? State::Insert : State::Edit;

        QVERIFY(cluster(QStringLiteral("stop")));
        if (restartBeforePost)
            QVERIFY(cluster(QStringLiteral("start")));
        const QString first = failureOf([t] { t->post(); });
        if (!restartBeforePost) {
            QVERIFY2(first.startsWith(kLost), qPrintable(first));
            expectKept(editing, values);
            QVERIFY(failureOf([t] { t->post(); }).startsWith(kLost));
            expectKept(editing, values);
            QVERIFY(cluster(QStringLiteral("start")));
        } else if (first != u"(no error)") {
            // the dead connection is noticed by this statement; the next one reconnects
            QVERIFY2(first.startsWith(kLost), qPrintable(first));
            expectKept(editing, values);
        }
        if (t->state() != State::Browse)
            QCOMPARE(failureOf([t] { t->post(); }), QStringLiteral("(no error)"));
        QCOMPARE(t->state(), State::Browse);
        m_stored.insert(key, values);
        QCOMPARE(registry(), m_stored);
    }

    // Notices sent while the server was away are lost: once it is back the
    // program listens again, reads again, and hears the next change.
    void changeNoticesResume()
    {
        QVERIFY(DM->tPersonas->locate(QStringLiteral("persona_id"), 2));
        QVERIFY(cluster(QStringLiteral("stop")));
        QVERIFY(cluster(QStringLiteral("start")));
        QVERIFY(storeElsewhere(QStringLiteral("Pēc restarta")));
        const auto address = [] { return DM->tPersonas->fieldByName(QStringLiteral("adrese"))->asString(); };
        QTRY_COMPARE_WITH_TIMEOUT(address(), QStringLiteral("Pēc restarta"), 15000);
        QVERIFY(storeElsewhere(QStringLiteral("Vēlreiz")));
        QTRY_COMPARE_WITH_TIMEOUT(address(), QStringLiteral("Vēlreiz"), 1000);
        m_stored[2][2] = QStringLiteral("Vēlreiz");
        QCOMPARE(DM->tPersonas->fieldByName(QStringLiteral("persona_id"))->value().toInt(), 2);
    }
};

QTEST_GUILESS_MAIN(TestServerRestart)
#include "tst_serverrestart.moc"
