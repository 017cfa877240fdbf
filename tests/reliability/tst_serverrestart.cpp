// The PostgreSQL server stops while the program holds its connection: the
// next operation says so in Latvian, the typed record stays, the grids keep
// their rows marked as not current, and once the server is back the program
// carries on by itself.
// Stops the whole cluster, so CTest runs it alone (RUN_SERIAL).

#include "data/datumodulis.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace engine;

namespace {

// how failureOf() shows the server gone away
const QString kLost = QStringLiteral("kind %1:").arg(int(Error::Kind::LostConnection));

// A window with the readers' grid and a button whose click runs two
// handlers that both read the registry: one user action, two steps.
struct Desk
{
    QWidget window;
    widgets::DbGrid *grid = new widgets::DbGrid(&window);
    QPushButton *button = new QPushButton(QStringLiteral("Atjaunot"), &window);

    Desk()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(button);
        grid->setDataSource(DM->sPersonas);
        QObject::connect(button, &QPushButton::clicked, &window, [this] {
            widgets::guard(&window, [] { DM->tPersonas->refresh(); });
        });
        QObject::connect(button, &QPushButton::clicked, &window, [this] {
            widgets::guard(&window, [] { DM->tPersonas->last(); });
        });
        window.resize(600, 300);
        window.show();
    }

    // Every cell's text, a row a line.
    QStringList shown() const
    {
        QStringList rows;
        const QAbstractItemModel *m = grid->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->index(r, c).data().toString();
            rows << cells.join(u'|');
        }
        return rows;
    }

    bool greyed() const
    {
        const QVariant colour = grid->model()->index(0, 0).data(Qt::ForegroundRole);
        return colour.isValid() && colour.value<QColor>() == grid->palette().color(QPalette::Disabled, QPalette::Text);
    }

    bool marked() const { return !grid->findChild<QLabel *>(QStringLiteral("serverAwayNotice"))->isHidden(); }
};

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

    // Every other connection to the registry cut by the server (the program's own).
    bool cutConnections()
    {
        const QString name = QStringLiteral("cutter");
        bool cut = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setDatabaseName(QSettings(m_backend->configPath(), QSettings::IniFormat).value("Tovrel/dbname").toString());
            if (db.open()) {
                QSqlQuery q(db);
                cut = q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                            "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
            }
        }
        QSqlDatabase::removeDatabase(name);
        return cut;
    }

    // Waits for the program to reach the server again by itself.
    static bool backAgain() { return QTest::qWaitFor([] { return !DM->db->serverAway(); }, 15000); }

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
        QVERIFY(backAgain());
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
            QVERIFY(backAgain());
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

    // While the server is stopped the grid keeps its rows, greyed under a
    // notice, and painting or scrolling asks nobody anything; each user action
    // that meets the fault gets one Latvian message, the server's words under
    // its details; once the server is back the grid reads its rows again by itself.
    void gridWhileServerAway()
    {
        widgets::ScriptedDialogs dialogs;
        Desk desk;
        QVERIFY(QTest::qWaitForWindowExposed(&desk.window));
        const QStringList before = desk.shown();
        QCOMPARE(before.size(), m_stored.size());
        QVERIFY(!desk.marked() && !desk.greyed());

        QVERIFY(cluster(QStringLiteral("stop")));
        // noticed by the program itself, without a box
        QTRY_VERIFY_WITH_TIMEOUT(desk.marked(), 15000);
        QCOMPARE(desk.shown(), before);
        QVERIFY(desk.greyed());
        QVERIFY(dialogs.errors.isEmpty());

        for (int action = 1; action <= 2; ++action) {
            QTest::mouseClick(desk.button, Qt::LeftButton);
            QCOMPARE(dialogs.errors.size(), action);
            QVERIFY2(dialogs.errors.last().startsWith(QStringLiteral("Savienojums ar datubāzes serveri ir pārtraukts")),
                     qPrintable(dialogs.errors.last()));
            QVERIFY(!dialogs.errorDetails.last().isEmpty());
            QVERIFY(!dialogs.errors.last().contains(dialogs.errorDetails.last()));
            desk.grid->viewport()->repaint();
            desk.grid->verticalScrollBar()->setValue(1);
            QTest::qWait(50);
            QCOMPARE(desk.shown(), before);
            QVERIFY(desk.marked());
        }
        QCOMPARE(dialogs.errors.size(), 2);

        QVERIFY(cluster(QStringLiteral("start")));
        QTRY_VERIFY_WITH_TIMEOUT(!desk.marked(), 15000);
        QTRY_VERIFY(!desk.greyed());
        QCOMPARE(desk.shown(), before);
        QCOMPARE(dialogs.errors.size(), 2);
    }

    // The server cuts the program's connections while it stays up: one
    // message for the action that met it, and the rows come back with no
    // second message.
    void cutConnection()
    {
        widgets::ScriptedDialogs dialogs;
        Desk desk;
        QVERIFY(QTest::qWaitForWindowExposed(&desk.window));
        const QStringList before = desk.shown();
        QVERIFY(cutConnections());
        QTest::mouseClick(desk.button, Qt::LeftButton);
        QCOMPARE(dialogs.errors.size(), 1);
        QVERIFY2(dialogs.errors.first().startsWith(QStringLiteral("Savienojums ar datubāzes serveri ir pārtraukts")),
                 qPrintable(dialogs.errors.first()));
        QVERIFY2(dialogs.errorDetails.first().contains(QStringLiteral("terminating connection")),
                 qPrintable(dialogs.errorDetails.first()));
        QVERIFY(backAgain());
        QTRY_VERIFY(!desk.marked() && !desk.greyed());
        QCOMPARE(desk.shown(), before);
        QTest::mouseClick(desk.button, Qt::LeftButton);
        QCOMPARE(dialogs.errors.size(), 1);
    }
};

QTEST_MAIN(TestServerRestart)
#include "tst_serverrestart.moc"
