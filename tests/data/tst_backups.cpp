#include "data/backups.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "engine/sqlitefile.h"
#include "tests/support/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace engine;

// Backup copies of the embedded registry: consistent while others write,
// the newest fourteen kept, and put back only when sound.
class TestBackups : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    QString m_registry;

    int readers(const QString &path)
    {
        return sqlitefile::value(path, QStringLiteral("SELECT COUNT(*) FROM personas")).toInt();
    }

    void clearCopies()
    {
        for (const QString &copy : backups::copies(m_registry))
            QFile::remove(copy);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_registry = m_backend->sqlitePath();
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000')"));
    }

    void init()
    {
        if (m_registry.isEmpty())
            QSKIP("no registry");
        clearCopies();
    }

    void copyWhileAnotherDeskWrites()
    {
        std::atomic<bool> stop = false;
        std::atomic<int> written = 0;
        std::thread desk([&] {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("desk"));
            db.setDatabaseName(m_registry);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            db.open();
            for (int key = 100; !stop; ++key) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("INSERT INTO personas VALUES (%1, 'Ozola', 'Ilze', 'Cēsis', '3000')").arg(key)))
                    ++written;
            }
            db.close();
        });
        QStringList taken;
        QDateTime at = QDateTime::currentDateTime();
        for (int i = 0; i < 3; ++i)
            taken << backups::take(m_registry, at = at.addSecs(1));
        stop = true;
        desk.join();
        QSqlDatabase::removeDatabase(QStringLiteral("desk"));
        QVERIFY(written > 0);
        for (const QString &copy : taken) {
            QCOMPARE(sqlitefile::problem(copy), QString());
            QVERIFY(readers(copy) >= 1);
            QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".tmp")));
        }
        m_backend->exec(QStringLiteral("DELETE FROM personas WHERE persona_id >= 100"));
    }

    void newestFourteenKept()
    {
        const QDateTime first(QDate(2026, 1, 1), QTime(8, 0));
        for (int day = 0; day < 16; ++day)
            backups::take(m_registry, first.addDays(day));
        const QStringList kept = backups::copies(m_registry);
        QCOMPARE(kept.size(), backups::kKept);
        QVERIFY2(kept.first().contains(QStringLiteral("-rezerve-2026-01-16-080000")), qPrintable(kept.first()));
        QVERIFY2(kept.last().contains(QStringLiteral("-rezerve-2026-01-03-080000")), qPrintable(kept.last()));
        QVERIFY(!backups::due(m_registry, first.addDays(15).addSecs(3600)));
        QVERIFY(backups::due(m_registry, first.addDays(16)));
    }

    // Only the program's own copies rotate; one dated by a clock once fast
    // neither stops the daily copy nor stays forever.
    void rotationKeepsToItsOwn()
    {
        const QFileInfo info(m_registry);
        const QString folder = info.absolutePath() + u'/';
        const QString base = info.completeBaseName();
        const QStringList others = {base + QStringLiteral("-pirms-remonta.sqlite"),
                                    base + QStringLiteral("-rezerve-2020-01-01-080000 mana kopija.sqlite"),
                                    base.toUpper() + QStringLiteral("-rezerve-2020-01-01-080000.sqlite"),
                                    base + QStringLiteral("-rezerve-2020-01-01-08000099.sqlite")};
        for (const QString &name : others) {
            QFile f(folder + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mans");
        }
        const QDateTime now(QDate(2026, 6, 1), QTime(8, 0));
        backups::take(m_registry, now.addYears(3)); // the clock was three years fast once
        QVERIFY(backups::due(m_registry, now));
        for (int day = 0; day < backups::kKept; ++day)
            backups::take(m_registry, now.addDays(day));
        const QStringList kept = backups::copies(m_registry, now.addDays(backups::kKept));
        QCOMPARE(kept.size(), backups::kKept);
        QVERIFY2(!kept.join(u' ').contains(QStringLiteral("2029-")), qPrintable(kept.join(u' ')));
        for (const QString &name : others)
            QVERIFY2(QFileInfo::exists(folder + name), qPrintable(name));
    }

    void restore_data()
    {
        QTest::addColumn<QString>("copy"); // how the copy is spoilt
        QTest::addColumn<QString>("says");
        QTest::newRow("damaged") << "damaged" << "nav datubāze";
        QTest::newRow("not a registry") << "not a registry" << "nav bibliotēkas reģistra";
        QTest::newRow("newer") << "newer" << "jaunākas versijas";
        QTest::newRow("registry open") << "open" << "ir atvērts";
        QTest::newRow("sound") << "" << "";
    }

    void restore()
    {
        QFETCH(QString, copy);
        QFETCH(QString, says);
        // a registry that no connection of this test holds open
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("tovrel.sqlite"));
        sqlitefile::copy(m_registry, registry);
        sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = WAL"), true); // as the program keeps it
        const QString good = backups::take(registry);
        // the registry moves on after the copy
        sqlitefile::value(registry, QStringLiteral("INSERT INTO personas VALUES (2, 'Ozola', 'Ilze', 'Cēsis', '3000')"), true);
        QString from = good;
        QSqlDatabase open;
        if (copy == u"damaged") {
            QFile f(good);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(0);
            f.write(QByteArray(4096, 'x'));
        } else if (copy == u"not a registry") {
            sqlitefile::value(good, QStringLiteral("DROP TABLE uzskaite"), true);
        } else if (copy == u"newer") {
            sqlitefile::value(good, QStringLiteral("UPDATE shemas_versija SET versija = %1").arg(schema::currentVersion() + 1),
                              true);
        } else if (copy == u"open") {
            open = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("open"));
            open.setDatabaseName(registry);
            QVERIFY(open.open());
            QSqlQuery(open).exec(QStringLiteral("SELECT COUNT(*) FROM personas"));
        }
        QString said;
        QString aside;
        try {
            aside = backups::restore(registry, from);
        } catch (const Error &e) {
            said = e.message();
        }
        if (open.isValid()) {
            open.close();
            open = {};
            QSqlDatabase::removeDatabase(QStringLiteral("open"));
        }
        if (says.isEmpty()) {
            QCOMPARE(said, QString());
            QCOMPARE(readers(registry), 1);
            QCOMPARE(readers(aside), 2); // the replaced registry kept aside, whole
            // restored again within the second: the first registry set aside stays
            const QString again = backups::restore(registry, from);
            QVERIFY2(again != aside, qPrintable(again));
            QCOMPARE(readers(aside), 2);
            QCOMPARE(readers(again), 1);
        } else {
            QVERIFY2(said.contains(says) && said.contains(QStringLiteral("nav mainīts")), qPrintable(said));
            QCOMPARE(readers(registry), 2);
        }
    }
};

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
