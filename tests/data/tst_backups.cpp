/*
 * Exercises copying, rotating and restoring a SQLite registry on real files, threads and
 * processes. One registry is started for the whole run and shared; before each test its rotating
 * copies are removed, so a test can count the copies it takes itself. The rotation and leftover
 * tests plant files by name beside that registry and look at which ones survive. The restore tests
 * first copy the registry into a temporary directory and do their damage there, so the shared one
 * keeps its single reader. Refusals are told apart by pieces of the Latvian message, and a count
 * of readers tells which version of a registry a file holds.
 */
#include "data/backups.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "engine/sqlitefile.h"
#include "tests/support/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace engine;

// Backup copies of the embedded registry: consistent while others write,
// the newest fourteen kept, and put back only when sound.
class TestBackups : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Path of the shared registry. It stays empty when no backend was started, and init() takes
    // that as the sign to skip.
    QString m_registry;

    // Reads by path, so it works alike on the registry, on a copy and on a registry set aside. A
    // value that is no number becomes 0, which no caller expects.
    int readers(const QString &path)
    {
        return sqlitefile::value(path, QStringLiteral("SELECT COUNT(*) FROM personas")).toInt();
    }

    // Removes just what backups::copies() lists. Other files a test puts beside the registry are
    // not touched here.
    void clearCopies()
    {
        for (const QString &copy : backups::copies(m_registry))
            QFile::remove(copy);
    }

private Q_SLOTS:
    // Runs once, before the first test. The early return leaves m_registry empty.
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_registry = m_backend->sqlitePath();
        // The one reader the later counts rest on: a copy of the untouched registry has readers()
        // == 1.
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000')"));
    }

    // Runs before each test and before each data row, so copies left by one test don't add to the
    // count of the next.
    void init()
    {
        if (m_registry.isEmpty())
            QSKIP("no registry");
        clearCopies();
    }

    // A second thread inserts readers without a pause while three copies are taken. Each copy must
    // then be sound, hold at least the fixture's reader and have no temporary file left beside it.
    void copyWhileAnotherDeskWrites()
    {
        // Both variables are shared by the two threads, hence atomic.
        std::atomic<bool> stop = false;
        // Counts successful inserts only. The check after the loop makes sure there really was a
        // writer, since otherwise sound copies would prove nothing.
        std::atomic<int> written = 0;
        std::thread desk([&] {
            // A Qt database connection may be used only in the thread that made it, so the desk
            // opens one of its own, under its own name.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("desk"));
            db.setDatabaseName(m_registry);
            // Waits up to 5000 ms for a lock instead of failing at once when a copy is being
            // taken.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            db.open();
            // Keys start at 100 to stay clear of reader 1; the clean-up at the end deletes by that
            // same bound.
            for (int key = 100; !stop; ++key) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("INSERT INTO personas VALUES (%1, 'Ozola', 'Ilze', 'Cēsis', '3000')").arg(key)))
                    ++written;
            }
            db.close();
        });
        QStringList taken;
        QDateTime at = QDateTime::currentDateTime();
        // The time moves on a second each round, because the copies' names carry the time to the
        // second and three copies are wanted.
        for (int i = 0; i < 3; ++i)
            taken << backups::take(m_registry, at = at.addSecs(1));
        stop = true;
        // Joined before the first check: a failing QVERIFY returns from the function, and
        // destroying a thread that is still joinable ends the program. It also lets go of the
        // thread's connection, which must happen before removeDatabase().
        desk.join();
        QSqlDatabase::removeDatabase(QStringLiteral("desk"));
        QVERIFY(written > 0);
        for (const QString &copy : taken) {
            // problem() gives an empty text for a file it finds nothing wrong with.
            QCOMPARE(sqlitefile::problem(copy), QString());
            QVERIFY(readers(copy) >= 1);
            QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".tmp")));
        }
        // Takes the desk's rows out again, so the shared registry is back to one reader for the
        // restore tests.
        m_backend->exec(QStringLiteral("DELETE FROM personas WHERE persona_id >= 100"));
    }

    // Sixteen daily copies, 1 to 16 January. With fourteen kept, those of 1 and 2 January go and 3
    // January is the oldest left.
    void newestFourteenKept()
    {
        const QDateTime first(QDate(2026, 1, 1), QTime(8, 0));
        for (int day = 0; day < 16; ++day)
            backups::take(m_registry, first.addDays(day));
        // The list runs from newest to oldest, which the checks on first() and last() rely on.
        const QStringList kept = backups::copies(m_registry);
        QCOMPARE(kept.size(), backups::kKept);
        QVERIFY2(kept.first().contains(QStringLiteral("-rezerve-2026-01-16-080000")), qPrintable(kept.first()));
        QVERIFY2(kept.last().contains(QStringLiteral("-rezerve-2026-01-03-080000")), qPrintable(kept.last()));
        // The newest copy is of 16 January 08:00. At 09:00 that day none is due; at 08:00 on the
        // 17th, a full day later, one is.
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
        // Near misses of the copies' own name: another wording, text after the time, the base name
        // in capitals, and two digits too many. The rotation must match the whole name exactly to
        // leave them alone.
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
        // The copy dated 2029 lies ahead of `now`, so it must not count as a recent one.
        QVERIFY(backups::due(m_registry, now));
        // Fourteen more copies, 1 to 14 June 2026, make fifteen with the one from 2029, so one has
        // to go.
        for (int day = 0; day < backups::kKept; ++day)
            backups::take(m_registry, now.addDays(day));
        // Listed as seen from 15 June 2026, when the copy of 2029 is still in the future.
        const QStringList kept = backups::copies(m_registry, now.addDays(backups::kKept));
        QCOMPARE(kept.size(), backups::kKept);
        // By date alone the copy of 2029 would be the newest and outlast the others; it has to be
        // the one dropped.
        QVERIFY2(!kept.join(u' ').contains(QStringLiteral("2029-")), qPrintable(kept.join(u' ')));
        for (const QString &name : others)
            QVERIFY2(QFileInfo::exists(folder + name), qPrintable(name));
    }

    // Copies taken before upgrades rotate too, the newest three kept.
    void upgradeCopiesRotate()
    {
        const QFileInfo info(m_registry);
        const QString folder = info.absolutePath() + u'/' + info.completeBaseName();
        // Keeps the order in which the files are made, so that `left` can be compared as a list
        // without sorting.
        QStringList made;
        // Five names have the form date, time, version and perhaps a number; the last two don't
        // and must stay. Of the five, the newest three are -v8-2 of February, -v8 of March and -v9
        // of April. The two of 1 February share a second, and the one numbered 2 counts as the
        // later.
        for (const char *name :
             {"-kopija-2026-01-01-080000-v7", "-kopija-2026-02-01-080000-v8", "-kopija-2026-02-01-080000-v8-2",
              "-kopija-2026-03-01-080000-v8", "-kopija-2026-04-01-080000-v9", "-kopija-pirms-remonta",
              "-kopija-2026-01-01-080000-v7 mana"}) {
            QFile f(folder + name + QStringLiteral(".sqlite"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            made << f.fileName();
        }
        backups::rotateUpgradeCopies(m_registry, QDateTime(QDate(2026, 6, 1), QTime(8, 0)));
        QStringList left;
        // The registry's base name is cut off the front, leaving the part that was planted.
        for (const QString &f : made)
            if (QFileInfo::exists(f))
                left << QFileInfo(f).completeBaseName().mid(info.completeBaseName().size());
        QCOMPARE(left, QStringList({"-kopija-2026-02-01-080000-v8-2", "-kopija-2026-03-01-080000-v8",
                                    "-kopija-2026-04-01-080000-v9", "-kopija-pirms-remonta",
                                    "-kopija-2026-01-01-080000-v7 mana"}));
        // The test clears up after itself, so the next one starts without these files.
        for (const QString &f : made)
            QFile::remove(f);
    }

    // Copies of one second: the one written last is the newest, also when
    // it was given a name the rotation had freed.
    void upgradeCopiesOfOneSecondRotate()
    {
        const QFileInfo info(m_registry);
        const QString folder = info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("-kopija-2026-02-01-080000");
        const QDateTime written(QDate(2026, 2, 1), QTime(8, 0));
        QStringList made;
        int ms = 0;
        // All four names carry the same second, so the file times decide: -v1-2 at 100 ms, -v1-3
        // at 200, -v8 at 300 and -v1 at 400. The oldest, -v1-2, goes, although -v1 would come
        // first by its name.
        for (const char *name : {"-v1-2", "-v1-3", "-v8", "-v1"}) {
            QFile f(folder + QLatin1String(name) + QStringLiteral(".sqlite"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The time is set by hand, so the order does not depend on how fast the files are made
            // or how finely the disk keeps time.
            QVERIFY(f.setFileTime(written.addMSecs(ms += 100), QFileDevice::FileModificationTime));
            made << f.fileName();
        }
        backups::rotateUpgradeCopies(m_registry, QDateTime(QDate(2026, 6, 1), QTime(8, 0)));
        QStringList left;
        // 25 is the length of "-kopija-2026-02-01-080000", so what remains is the version part.
        for (const QString &f : made)
            if (QFileInfo::exists(f))
                left << QFileInfo(f).completeBaseName().mid(info.completeBaseName().size() + 25);
        QCOMPARE(left, QStringList({"-v1-3", "-v8", "-v1"}));
        for (const QString &f : made)
            QFile::remove(f);
    }

    // What a copy cut short leaves goes at the next start; a copy another
    // desk is writing right now, or has just written, stays.
    void leftoversOfCutCopiesGo()
    {
        const QFileInfo info(m_registry);
        const QString folder = info.absolutePath() + u'/' + info.completeBaseName();
        const QDateTime now = QDateTime::currentDateTime();
        const QString stale = folder + QStringLiteral("-rezerve-2026-01-01-080000.sqlite.tmp");
        const QString staleJournal = stale + QStringLiteral("-journal");
        const QString staleUpgrade = folder + QStringLiteral("-kopija-2026-01-01-080000-v8.sqlite.tmp");
        // A restore's temporary file has the registry's own name plus .tmp, without a date.
        const QString staleRestore = m_registry + QStringLiteral(".tmp");
        // The one file that keeps its present time, so it must be spared for its age alone.
        const QString fresh = folder + QStringLiteral("-rezerve-2026-01-02-080000.sqlite.tmp");
        // Made as old as the stale ones, so only the lock taken below can save it.
        const QString beingWritten = folder + QStringLiteral("-rezerve-2026-01-03-080000.sqlite.tmp");
        // Old as well, but its name has no date and time, so it is not one of the program's own.
        const QString foreign = folder + QStringLiteral("-mana-kopija.sqlite.tmp");
        for (const QString &name : {stale, staleJournal, staleUpgrade, staleRestore, fresh, beingWritten, foreign}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("daļa");
            // Written out before the time is set; bytes still in the buffer would reach the disk
            // on closing and make the file look new again.
            f.flush();
            if (name != fresh)
                QVERIFY(f.setFileTime(now.addSecs(-3600), QFileDevice::FileModificationTime));
        }
        // another desk's copy in progress: a process of its own holds a lock on it
        int ready[2];
        // The pipe tells this process when the other one has its lock, so no sleeping or guessing
        // is needed.
        QVERIFY(::pipe(ready) == 0);
        // Locks taken with fcntl belong to a process, and a process never conflicts with its own.
        // A thread could therefore not play the other desk.
        const pid_t desk = ::fork();
        if (desk == 0) {
            const int fd = ::open(QFile::encodeName(beingWritten).constData(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            // Start and length stay zero, which makes the lock cover the whole file.
            lock.l_whence = SEEK_SET;
            // F_SETLK does not wait, so the answer comes at once: y when the file was opened and
            // locked, n otherwise. The child then sleeps, since its lock lasts only as long as it
            // lives.
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        char ok = 0;
        // Blocks until the child has answered, so removeLeftovers() runs when the lock is already
        // held.
        QCOMPARE(::read(ready[0], &ok, 1), 1);
        const QStringList removed = backups::removeLeftovers(m_registry, now);
        ::kill(desk, SIGKILL);
        ::waitpid(desk, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        // Checked only after the child is killed and waited for, so a failure here leaves no
        // process behind.
        QCOMPARE(ok, 'y');
        // Compared as sets, because the order of removal is of no interest.
        QCOMPARE(QSet<QString>(removed.begin(), removed.end()),
                 QSet<QString>({stale, staleJournal, staleUpgrade, staleRestore}));
        for (const QString &left : {fresh, beingWritten, foreign}) {
            QVERIFY2(QFileInfo::exists(left), qPrintable(left));
            QFile::remove(left);
        }
        // The registry shares its name with the stale restore file up to .tmp and must not go with
        // it.
        QVERIFY(QFileInfo::exists(m_registry));
    }

    // `copy` chooses what restore() spoils, `says` is a piece of the refusal expected. An empty
    // `says` marks the row that must succeed.
    void restore_data()
    {
        QTest::addColumn<QString>("copy"); // how the copy is spoilt
        QTest::addColumn<QString>("says");
        QTest::newRow("damaged") << "damaged"
                                 << "nav datubāze";
        QTest::newRow("not a registry") << "not a registry"
                                        << "nav bibliotēkas reģistra";
        QTest::newRow("newer") << "newer"
                               << "jaunākas versijas";
        QTest::newRow("registry open") << "open"
                                       << "ir atvērts";
        QTest::newRow("sound") << ""
                               << "";
    }

    // The copy is taken with one reader and a second is added afterwards. So one reader means the
    // copy is in place, and two mean the registry as it was before the restore.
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
        sqlitefile::value(registry, QStringLiteral("INSERT INTO personas VALUES (2, 'Ozola', 'Ilze', 'Cēsis', '3000')"),
                          true);
        QString from = good;
        // Stays invalid unless the "open" row fills it; isValid() below tells whether there is a
        // connection to close.
        QSqlDatabase open;
        if (copy == u"damaged") {
            QFile f(good);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(0);
            // SQLite keeps its header in the first 100 bytes, so after this the file is no longer
            // recognised as a database.
            f.write(QByteArray(4096, 'x'));
        } else if (copy == u"not a registry") {
            // Still a sound SQLite file, but one of the registry's tables is missing.
            sqlitefile::value(good, QStringLiteral("DROP TABLE uzskaite"), true);
        } else if (copy == u"newer") {
            // One version above the newest this program knows.
            sqlitefile::value(
                good, QStringLiteral("UPDATE shemas_versija SET versija = %1").arg(schema::currentVersion() + 1), true);
        } else if (copy == u"open") {
            open = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("open"));
            open.setDatabaseName(registry);
            QVERIFY(open.open());
            // SQLite touches a file only at the first statement, so without this read the
            // connection would not yet hold the registry.
            QSqlQuery(open).exec(QStringLiteral("SELECT COUNT(*) FROM personas"));
        }
        QString said;
        QString aside;
        try {
            aside = backups::restore(registry, from);
        } catch (const Error &e) {
            said = e.message();
        }
        // The connection is closed and its handle emptied before removeDatabase(), which needs the
        // connection unused. All this comes before the counts below open the registry again.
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
            // The second restore replaces a registry that already has one reader. Had it reused
            // the first name, the file with two readers would be lost.
            QVERIFY2(again != aside, qPrintable(again));
            QCOMPARE(readers(aside), 2);
            QCOMPARE(readers(again), 1);
        } else {
            // A refusal must give its reason and also say that the registry was not changed; the
            // count of two then confirms it.
            QVERIFY2(said.contains(says) && said.contains(QStringLiteral("nav mainīts")), qPrintable(said));
            QCOMPARE(readers(registry), 2);
        }
    }

    // A registry that is damaged or gone is replaced too, the damaged file
    // kept whole under a name of its own; a refused restore changes nothing.
    void restoreOverBrokenRegistry_data()
    {
        QTest::addColumn<QString>("registryIs");
        QTest::newRow("header overwritten") << "header";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("missing") << "missing";
        QTest::newRow("sound, copy refused") << "refused";
    }

    // The first three rows break the registry and expect the sound copy in its place. The fourth
    // breaks the copy instead and expects the registry untouched.
    void restoreOverBrokenRegistry()
    {
        QFETCH(QString, registryIs);
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("tovrel.sqlite"));
        sqlitefile::copy(m_registry, registry);
        const QString good = backups::take(registry);
        QFile file(registry);
        QByteArray before;
        if (registryIs == u"header") {
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Opened for reading and writing, the file is not emptied: the first 100 bytes,
            // SQLite's header, are overwritten and the rest stays.
            file.write(QByteArray(100, 'x'));
            file.close();
        } else if (registryIs == u"cut") {
            QVERIFY(file.resize(file.size() / 2));
        } else if (registryIs == u"missing") {
            QVERIFY(file.remove());
        } else {
            // WAL is set so that the check after the refusal can see whether the journal mode was
            // altered on the way.
            sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = WAL"), true);
            QFile(good).resize(4096);
        }
        // The bytes are read before the restore, to be compared with the file set aside. A missing
        // registry has none.
        if (QFileInfo::exists(registry)) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            before = file.readAll();
            file.close();
        }
        QString aside;
        QString said;
        try {
            aside = backups::restore(registry, good);
        } catch (const Error &e) {
            said = e.message();
        }
        if (registryIs == u"refused") {
            QVERIFY2(said.contains(QStringLiteral("nav mainīts")), qPrintable(said));
            QCOMPARE(sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode")).toString(),
                     QStringLiteral("wal"));
            // A refused restore must not leave a registry set aside either.
            QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*pirms-atjaunosanas*")}, QDir::Files), QStringList());
            return;
        }
        QCOMPARE(said, QString());
        QCOMPARE(readers(registry), 1);
        // The path is empty exactly when there was no registry to set aside.
        QCOMPARE(aside.isEmpty(), registryIs == u"missing");
        if (!aside.isEmpty()) {
            QFile kept(aside);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QVERIFY(kept.readAll() == before); // the damaged file, byte for byte
        }
    }

    // biblioteka-admin --restore without opening the registry: it works on a
    // damaged one, and a refusal leaves even the journal mode as it was.
    void adminRestore()
    {
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("tovrel.sqlite"));
        sqlitefile::copy(m_registry, registry);
        sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = DELETE"), true); // as an older registry is
        const QString good = backups::take(registry);
        const QString spoilt = dir.filePath(QStringLiteral("bojata.sqlite"));
        // A second file is made from the good copy and cut short, so the same test can offer a bad
        // copy first and the good one after.
        QVERIFY(QFile::copy(good, spoilt));
        QFile(spoilt).resize(4096);
        QFile ini(dir.filePath(QStringLiteral("engine.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Tovrel]\ndriver=sqlite\npath=" + registry.toUtf8() + "\n");
        // Closed before the program starts, so that it finds the whole configuration on disk.
        ini.close();
        // Runs the real program and returns its exit code, with both output streams joined in
        // `said`. The configuration path is set for the child only, so this process's environment
        // stays as it is.
        const auto admin = [&](const QString &copy, QString &said) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("BIBLIOTEKA_ENGINE_CONFIG"), ini.fileName());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(BIBLIOTEKA_ADMIN), {QStringLiteral("--restore"), copy});
            p.waitForFinished(60000);
            said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
            return p.exitCode();
        };
        QString said;
        QCOMPARE(admin(spoilt, said), 1);
        // The refusal came before anything was altered: the mode is still "delete".
        QCOMPARE(sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("delete"));
        QFile file(registry);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Now the registry's header is destroyed too, so the second run has to work without being
        // able to read it.
        file.write(QByteArray(100, 'x'));
        file.close();
        // admin() stands left of the && so that `said` is filled before it is searched.
        QVERIFY2(admin(good, said) == 0 && said.contains(QStringLiteral("saglabāts")), qPrintable(said));
        QCOMPARE(readers(registry), 1);
    }
};

// Runs the tests with a core application, without a display. The .moc file has to be included
// after it because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
