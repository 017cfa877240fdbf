/*
 * Checks that registry tables survive export to CSV and import back, that bad files are refused
 * with nothing stored, and that a whole registry can be copied to another database. Data goes one
 * way through exported(), from table to bytes, and back in two steps: plan() analyses a file
 * against the current registry, then exchange::store() writes what the plan holds. The tests share
 * one open database, which init() empties and refills, so they may change it freely. Where a test
 * must show that nothing changed, it compares exchange::checks() taken before and after.
 */
#include "data/csv.h"
#include "data/exchange.h"
#include "data/identity.h"
#include "data/loans.h"
#include "data/privacy.h"
#include "data/reservations.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace engine;

// CSV files in and out of the registry on both back ends, and a whole
// registry copied into another.
class TestExchange : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Null when no backend could be started, which init() turns into a skip. Declared after
    // m_backend because members are destroyed in reverse order, so the connection goes before the
    // backend it talks to.
    std::unique_ptr<Database> m_db;

    // Works in memory: the returned QByteArray shares the buffer's bytes and stays valid after the
    // buffer is gone.
    QByteArray exported(const QString &table)
    {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        exchange::exportTable(*m_db, table, out);
        return out.data();
    }

    // A plan describes the registry as it stood when analyse() ran. After a change to rows the
    // plan depends on, make a new one, as roundTrip() does for the loans.
    exchange::Plan plan(const QString &table, const QByteArray &file, csv::Encoding encoding = csv::Encoding::Auto)
    {
        QBuffer in;
        // Must come before open(), since QBuffer ignores setData() while it is open.
        in.setData(file);
        in.open(QIODevice::ReadOnly);
        return exchange::analyse(*m_db, table, in, encoding);
    }

    // What importing `file` says: its plan's summary, and the error that
    // storing it gave.
    QString imported(const QString &table, const QByteArray &file, csv::Encoding encoding = csv::Encoding::Auto)
    {
        // Declared outside the try so that the summary is kept when store() throws. A file that
        // cannot be planned leaves just the error's message here; one whose rows are refused can
        // give the summary followed by the message.
        QString said;
        try {
            const exchange::Plan p = plan(table, file, encoding);
            said = p.summary();
            // Called even when the plan has refused rows, so callers can check that store() then
            // leaves the registry alone.
            exchange::store(*m_db, p);
        } catch (const Error &e) {
            said += e.message();
        }
        return said;
    }

    // An alias of its own for a fresh file to copy to.
    static QString copyAlias(const QTemporaryDir &dir)
    {
        // Appending keeps the aliases already configured, and the leading line break puts the
        // section header on a line of its own. The file is flushed and closed when config goes out
        // of scope, before the caller builds its Database from the alias.
        QFile config(Database::configPath());
        if (config.open(QIODevice::Append))
            config.write(QStringLiteral("\n[Kopija%1]\ndriver=sqlite\npath=%2\n")
                             .arg(qHash(dir.path()))
                             .arg(dir.filePath(QStringLiteral("kopija.sqlite")))
                             .toUtf8());
        // Has to give the same name as the section written above. It hashes the directory's path,
        // so each temporary directory leads to its own alias and kopija.sqlite.
        return QStringLiteral("Kopija%1").arg(qHash(dir.path()));
    }

    void clear()
    {
        m_db->executeScript(testsupport::emptyingStatements());
    }

private Q_SLOTS:
    // Runs once, before the first test. Without a backend it returns early and leaves m_db null,
    // so that the tests are skipped and not failed.
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbExchange"));
    }

    // Qt Test calls this before each test function and again before each data row, so no row sees
    // what another stored. The values here are relied on below: readers 7 and 8, books 1 to 4,
    // book 1 out with reader 7, and book 4 marked away without a loan. Book 4 also names author
    // 77, who has no row in autori, and the round trip must accept that.
    void init()
    {
        if (!m_db)
            QSKIP("no database");
        // Comes first because the rows below have fixed keys, which would collide with those left
        // by the test before.
        clear();
        // texts a spreadsheet trips over, each within the registry's 50 characters
        m_db->executeScript({
            QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš; \"Jr.\"', 'Jānis'), (2, ' Ozoliņa ', NULL), "
                           "(3, 'Rindu' || char(10) || 'lauzums', '')")
                .replace(QStringLiteral("char(10)"), m_backend->isPostgres() ? QStringLiteral("chr(10)") : QStringLiteral("char(10)")),
            QStringLiteral("INSERT INTO personas VALUES (7, 'Kalniņš', 'Andris', 'Rīga, Brīvības iela 1-2', '+371 2000'), "
                           "(8, 'Ēķis', 'Ūna', NULL, '\"\"')"),
            QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Stāsti; īsie', NULL, 2, TRUE), "
                           "(3, 'Romāns', 1975, NULL, TRUE), (4, 'Atlants', 1999, 77, FALSE)"),
        });
        // The 250 milliseconds are deliberate: roundTrip() looks for them in the exported file, so
        // a format cut to whole seconds would fail there.
        loans::lend(*m_db, 7, 1, QDateTime(QDate(2026, 3, 10), QTime(14, 0, 0, 250)));
        loans::lend(*m_db, 8, 2, QDateTime(QDate(2026, 1, 5), QTime(9, 30)));
        loans::giveBack(*m_db, 2, QDateTime(QDate(2026, 1, 20), QTime(11, 0)));
        // a loan of last year whose reader the registry no longer keeps
        loans::lend(*m_db, 7, 3, QDateTime(QDate(2025, 5, 2), QTime(12, 0)));
        loans::giveBack(*m_db, 3, QDateTime(QDate(2025, 5, 30), QTime(16, 0)));
        // Exactly one loan qualifies: book 3 came back on 2025-05-30, before the limit of
        // 2026-01-01. Book 2 came back on 2026-01-20 and book 1 is still out, so both keep their
        // readers.
        QCOMPARE(privacy::anonymise(*m_db, QDateTime(QDate(2026, 1, 1), QTime(0, 0))), 1);
        // a reader gave up waiting for the work of the book out; another waits for the book away
        reservations::cancel(*m_db, reservations::place(*m_db, 8, 1, true, QDateTime(QDate(2026, 3, 11), QTime(9, 0))).id,
                             QDateTime(QDate(2026, 3, 12), QTime(9, 0)));
        reservations::place(*m_db, 7, 4, false, QDateTime(QDate(2026, 3, 12), QTime(10, 0)));
    }

    void csvKeepsEveryText()
    {
        // Covers the separator, quotes, three kinds of line break, outer spaces, an empty field,
        // letters beyond ASCII and a very long field. The null QString may come back as an empty
        // one, because Qt compares the two as equal.
        const QStringList hostile = {QStringLiteral("a;b"), QStringLiteral("\"citāts\""), QStringLiteral("rinda\r\notrā\nun\rtrešā"),
                                     QStringLiteral("  atstarpes  "), QString(), QStringLiteral("ĀČĒĢĪĶĻŅŠŪŽāčēģīķļņšūž"),
                                     QString(10000, u'ž'), QStringLiteral("\"")};
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        buffer.write(csv::bom() + csv::row(hostile) + csv::row({QStringLiteral("x")}));
        // Closing and opening again puts the position back at the start, so the reader sees the
        // file from its first byte.
        buffer.close();
        buffer.open(QIODevice::ReadOnly);
        csv::Reader reader(buffer);
        QStringList back;
        int line = 0;
        QVERIFY(reader.next(back, line));
        QCOMPARE(back, hostile);
        // The number is that of the line where the record starts, not where it ends: this record
        // runs over three lines and still reports 1.
        QCOMPARE(line, 1);
        QVERIFY(reader.next(back, line));
        QCOMPARE(back, QStringList{QStringLiteral("x")});
        QCOMPARE(line, 4); // after the two line breaks inside quotes (a lone CR is none)
        // The line break that ends the last record does not begin another, empty one.
        QVERIFY(!reader.next(back, line));
    }

    // Exported, emptied and imported, the registry is as it was once the book
    // out on loan, which comes in marked away, is marked back; imported again,
    // nothing changes.
    void roundTrip()
    {
        const QList<exchange::TableCheck> before = exchange::checks(*m_db);
        QMap<QString, QByteArray> files;
        for (const QString &table : exchange::tables())
            files[table] = exported(table);
        // The author's name goes out beside the key, which lets an import find the author by name
        // when the key is empty, as importMatchesAndTakesOut() does.
        QVERIFY(files[QStringLiteral("gramatas")].startsWith(csv::bom() + "gramata_id;nosaukums;izdosanas_dat;autors_fk;"
                                                                          "autora_uzvards;autora_vards;irUzvietas\r\n"));
        // The due time is the last millisecond of the thirtieth day after lending: 10 March plus
        // 30 days is 9 April. The empty field after it is the return date of a loan still open.
        QVERIFY2(files[QStringLiteral("uzskaite")].contains("7;1;2026-03-10 14:00:00.250;2026-04-09 23:59:59.999;;0\r\n"),
                 files[QStringLiteral("uzskaite")].constData());
        // The line break before the semicolon shows that the row's first field, the reader, is
        // empty: this is the loan that init() made anonymous.
        QVERIFY2(files[QStringLiteral("uzskaite")].contains("\n;3;2025-05-02 12:00:00;"), files[QStringLiteral("uzskaite")].constData());
        clear();
        // as in a new registry, the server's reservation numbers start again at 1
        if (m_backend->isPostgres())
            m_db->scalar(QStringLiteral("SELECT setval(pg_get_serial_sequence('rezervacijas', 'rezervacija_id'), 1, false)"));
        for (const QString &table : exchange::tables()) {
            // Planned inside the loop, after the earlier tables are stored, because loans are
            // checked against the books already in the registry. Planning the tables up front
            // would test the loans against an empty one.
            exchange::Plan p = plan(table, files[table]);
            if (table == u"uzskaite") {
                // Book 1 was exported while out, so it came in marked away, and a new open loan is
                // accepted just for a book on the premises. The returned loans in the same file
                // are not refused.
                QCOMPARE(p.refused.size(), 1);
                QVERIFY2(p.summary().contains(QStringLiteral("lauks «gramata_fk»: grāmata 1 atzīmēta kā neesoša bibliotēkā")),
                         qPrintable(p.summary()));
                m_db->execute(QStringLiteral("UPDATE gramatas SET irUzvietas = TRUE WHERE gramata_id = 1"));
                // The first plan still holds the refusal, so the file is analysed again after the
                // update. Storing the new plan marks the book away once more, which the comparison
                // with before depends on.
                p = plan(table, files[table]);
            }
            QVERIFY2(p.refused.isEmpty(), qPrintable(p.summary()));
            // The tables were emptied, so each row of the file counts as added. checks() lists the
            // tables in the order of tables(), which is why the index of one serves for the other.
            QCOMPARE(p.added, int(before[exchange::tables().indexOf(table)].rows));
            exchange::store(*m_db, p);
        }
        QCOMPARE(exchange::checks(*m_db), before);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk IS NULL")).toInt(), 1);
        for (const QString &table : exchange::tables()) {
            const exchange::Plan again = plan(table, files[table]);
            // None of the counts can be negative, so a sum of 0 means that each is 0. The open
            // loan of book 1 is recognised as already there and not refused as a second one.
            QCOMPARE(again.added + again.changed + int(again.refused.size()), 0);
            exchange::store(*m_db, again);
        }
        // Storing a plan without changes must leave the registry as it was.
        QCOMPARE(exchange::checks(*m_db), before);
        // the registry's own reservation numbers go on past the imported ones
        QVERIFY(reservations::place(*m_db, 8, 1, false).id > 2);
    }

    void refusedRowsStopTheImport_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("says");
        const QByteArray readers = "persona_id;uzvards;vards;adrese;telefons\r\n9;Liepa;Ieva;Ogre;1\r\n";
        QTest::newRow("too long") << "personas" << readers + "10;" + QByteArray(51, 'x') + ";;;\r\n"
                                  << "3. rinda, lauks «uzvards»: teksts ir garāks par 50 zīmēm (51)";
        QTest::newRow("not a number") << "personas" << readers + "desmit;A;B;C;D\r\n"
                                      << "3. rinda, lauks «persona_id»: «desmit» nav vesels skaitlis";
        QTest::newRow("key twice") << "personas" << readers + "9;Cita;Ieva;;\r\n" << "atslēga 9 failā jau bija";
        QTest::newRow("fields missing") << "personas" << readers + "11;Bērza\r\n" << "rindā ir 2 lauki, bet jābūt 5, kā virsrakstā";
        QTest::newRow("one field") << "personas" << readers + "11\r\n" << "3. rinda: rindā ir 1 lauks, bet jābūt 5";
        QTest::newRow("unknown author") << "gramatas"
                                        << QByteArray("gramata_id;nosaukums;izdosanas_dat;autors_fk;autora_uzvards;autora_vards;irUzvietas\r\n"
                                                      "9;Jauna;2020;;Nezināms;Autors;1\r\n")
                                        << "autors «Nezināms Autors» nav reģistrā";
        QTest::newRow("book lent twice") << "uzskaite"
                                         << QByteArray("persona_fk;gramata_fk;izdosanas_dat;termins;nodosanas_dat;pagarinats\r\n"
                                                       "8;3;2026-03-01 10:00:00;;;0\r\n8;1;2026-03-02 10:00:00;;;0\r\n")
                                         << "3. rinda, lauks «gramata_fk»: grāmata 1 jau ir izsniegta";
        // An empty reader is accepted for a returned loan, as roundTrip() shows, but not for one
        // without a return date.
        QTest::newRow("open loan without a reader") << "uzskaite"
                                                    << QByteArray("persona_fk;gramata_fk;izdosanas_dat;termins;nodosanas_dat;pagarinats\r\n"
                                                                  ";3;2026-03-01 10:00:00;;;0\r\n")
                                                    << "2. rinda, lauks «persona_fk»: neatdotam aizdevumam jānorāda lasītājs";
        QTest::newRow("back before lent") << "uzskaite"
                                          << QByteArray("persona_fk;gramata_fk;izdosanas_dat;termins;nodosanas_dat;pagarinats\r\n"
                                                        "8;3;2026-03-01 10:00:00;;2026-02-01 10:00:00;0\r\n")
                                          << "atdota agrāk, nekā izsniegta";
        QTest::newRow("not a registry file") << "personas" << QByteArray("vards;uzvards\r\n") << "Failā nav kolonnas «persona_id»";
        // Column names are compared without regard to case, so «Uzvards» repeats «uzvards».
        QTest::newRow("column twice") << "personas" << QByteArray("persona_id;uzvards;vards;adrese;telefons;Uzvards\r\n")
                                      << "Failā kolonna «Uzvards» ir divreiz";
        // the desk would not lend it, nor does the import put it back on the premises to do so
        QTest::newRow("book away by hand") << "uzskaite"
                                           << QByteArray("persona_fk;gramata_fk;izdosanas_dat;termins;nodosanas_dat;pagarinats\r\n"
                                                         "8;4;2026-03-01 10:00:00;;;0\r\n")
                                           << "2. rinda, lauks «gramata_fk»: grāmata 4 atzīmēta kā neesoša bibliotēkā, tāpēc "
                                              "to nevar izsniegt";
        // The length is given because a QByteArray made from a plain literal would stop at the
        // NUL. sizeof counts the literal's own terminator, hence the 1 taken off.
        QTest::newRow("NUL in a text") << "personas" << readers + QByteArray("11;Bē\0rza;Anna;;\r\n", sizeof("11;Bē\0rza;Anna;;\r\n") - 1)
                                       << "3. rinda, lauks «uzvards»: tekstā ir rakstzīme, ko nevar saglabāt";
        QTest::newRow("surname of spaces") << "personas" << readers + "11;   ;Anna;;\r\n" << "lauks «uzvards»: tikai atstarpes";
        QTest::newRow("year after next") << "gramatas"
                                         << QByteArray("gramata_id;nosaukums;izdosanas_dat;autors_fk;autora_uzvards;autora_vards;irUzvietas\r\n"
                                                       "9;Jauna;3000;;;;1\r\n")
                                         << "gads 3000 ir vēlāks par nākamo gadu";
        QTest::newRow("fields missing, said plainly") << "personas" << readers + "11;Bērza\r\n" << "3. rinda: rindā ir 2 lauki";
    }

    void refusedRowsStopTheImport()
    {
        QFETCH(QString, table);
        QFETCH(QByteArray, file);
        QFETCH(QString, says);
        const QList<exchange::TableCheck> before = exchange::checks(*m_db);
        const QString said = imported(table, file);
        QVERIFY2(said.contains(says), qPrintable(said));
        // Shows that an import is all or nothing: the good rows of a refused file are left out as
        // well.
        QCOMPARE(exchange::checks(*m_db), before);
    }

    // A book on the premises goes out by its imported loan; a book by its
    // author's name; a row without a key gets the next.
    void importMatchesAndTakesOut()
    {
        // The first book has no author key and must be matched by surname and first name to author
        // 1, whose surname needs quoting and doubled quotes. The second has no key of its own and
        // gets 21, one past the 20 given earlier in the same file.
        const exchange::Plan books = plan(QStringLiteral("gramatas"),
                                          "gramata_id;nosaukums;izdosanas_dat;autors_fk;autora_uzvards;autora_vards;irUzvietas\r\n"
                                          "20;Vārdnīca;2001;;\"Bērziņš; \"\"Jr.\"\"\";Jānis;1\r\n"
                                          ";Bez koda;2002;;;;1\r\n");
        QVERIFY2(books.refused.isEmpty(), qPrintable(books.summary()));
        exchange::store(*m_db, books);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT autors_fk FROM gramatas WHERE gramata_id = 20")).toInt(), 1);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT nosaukums FROM gramatas WHERE gramata_id = 21")).toString(),
                 QStringLiteral("Bez koda"));
        const exchange::Plan lent = plan(QStringLiteral("uzskaite"), "persona_fk;gramata_fk;izdosanas_dat;termins;nodosanas_dat;pagarinats\r\n"
                                                                     "8;20;2026-03-01 10:00:00;;;\r\n");
        QVERIFY2(lent.refused.isEmpty(), qPrintable(lent.summary()));
        // Storing the open loan also marks book 20 away, which the last check of this test
        // confirms.
        exchange::store(*m_db, lent);
        QCOMPARE(loans::openLoanOf(*m_db, 20)->reader, 8);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT irUzvietas FROM gramatas WHERE gramata_id = 20")).toBool(), false);
    }

    // Files as spreadsheets write them: read, said how, and stored as meant;
    // or refused by line and field, with nothing stored, where a byte means
    // nothing in the encoding read.
    void readsWhatSpreadsheetsWrite_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("stored"); // reader 11's surname; null: nothing stored
        const QByteArray header = "persona_id;uzvards;vards;adrese;telefons\r\n";
        const QString letters = QStringLiteral("ĀČĒĢĪĶĻŅŠŪŽāčēģīķļņšūž");
        // Has to stay in step with letters above: the rows that read these bytes as Windows-1257
        // expect exactly that text to be stored.
        const QByteArray windows1257 = "\xC2\xC8\xC7\xCC\xCE\xCD\xCF\xD2\xD0\xDB\xDE\xE2\xE8\xE7\xEC\xEE\xED\xEF\xF2\xF0\xFB\xFE";
        const int automatic = int(csv::Encoding::Auto);
        QTest::newRow("Windows-1257") << header + "11;" + windows1257 + ";Anna;;\r\n" << automatic
                                      << "Kodējums: Windows-1257." << letters;
        QTest::newRow("UTF-8 without its mark") << header + "11;" + letters.toUtf8() + ";Anna;;\r\n" << automatic
                                                << "Kodējums: UTF-8." << letters;
        QTest::newRow("UTF-8 with its mark, header in capitals")
            << csv::bom() + "PERSONA_ID;UZVARDS;Vards;ADRESE;telefons\r\n11;" + letters.toUtf8() + ";Anna;;\r\n" << automatic
            << "Kodējums: UTF-8." << letters;
        QTest::newRow("commas") << QByteArray("persona_id,uzvards,vards,adrese,telefons\r\n11,Liepa,Anna,\"Rīga, Centrs\",\r\n")
                                << automatic << "Lauki atdalīti ar komatu." << QStringLiteral("Liepa");
        // The separator at the end of the header makes a seventh column without a name. It is
        // reported and skipped like epasts, and the fields after epasts must still land in their
        // own columns.
        QTest::newRow("unknown columns") << QByteArray("persona_id;epasts;uzvards;vards;adrese;telefons;\r\n11;a@b.lv;Liepa;Anna;;;\r\n")
                                         << automatic << "Nezināmas kolonnas izlaistas: epasts, (bez nosaukuma)."
                                         << QStringLiteral("Liepa");
        QTest::newRow("Windows-1257 read as UTF-8") << header + "11;" + windows1257 + ";Anna;;\r\n" << int(csv::Encoding::Utf8)
                                                    << "2. rinda, lauks «uzvards»: baits, ko kodējumā UTF-8 nevar nolasīt" << QString();
        // The same bytes as in the first row, but here the mark settles the encoding as UTF-8, so
        // there is no falling back to Windows-1257.
        QTest::newRow("mark, yet Windows-1257") << csv::bom() + header + "11;" + windows1257 + ";Anna;;\r\n" << automatic
                                                << "baits, ko kodējumā UTF-8 nevar nolasīt" << QString();
        // The literal is split after \x81 because a hexadecimal escape takes in as many hex digits
        // as follow, and the letter a is one.
        QTest::newRow("a byte Windows-1257 lacks") << header + "11;B\xE7rzi\x81" "a;Anna;;\r\n" << automatic
                                                   << "lauks «uzvards»: baits, ko kodējumā Windows-1257 nevar nolasīt" << QString();
        // The length of 6 is given because the text holds NUL bytes, at which a plain literal
        // would be cut off.
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFEp\0e\0", 6) << automatic << "Fails ir UTF-16 kodējumā" << QString();
    }

    void readsWhatSpreadsheetsWrite()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, encoding);
        QFETCH(QString, says);
        QFETCH(QString, stored);
        const QList<exchange::TableCheck> before = exchange::checks(*m_db);
        const QString said = imported(QStringLiteral("personas"), file, csv::Encoding(encoding));
        QVERIFY2(said.contains(says), qPrintable(said));
        // Null and not merely empty: a row with a null text expects a refusal, and so an unchanged
        // registry.
        if (stored.isNull()) {
            QCOMPARE(exchange::checks(*m_db), before);
            return;
        }
        // The space before the 0 keeps counts such as 10 from matching.
        QVERIFY2(said.contains(QStringLiteral(" 0 atteikti")), qPrintable(said));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT uzvards FROM personas WHERE persona_id = 11")).toString(), stored);
    }

    // A text a spreadsheet would take for a formula goes out behind an
    // apostrophe and comes back exactly; numbers go out as they are.
    void formulasGoOutAsText()
    {
        // Pairs of the text stored and the field exported. An apostrophe is added before =, +, -,
        // @ or a tab, and also when such a sign follows leading apostrophes. That makes the way
        // back exact: '=a goes out as ''=a and loses one again, while 'teksts goes out unchanged
        // and must keep its own.
        const QList<std::pair<QString, QByteArray>> texts = {
            {QStringLiteral("=1+1"), "'=1+1"},
            {QStringLiteral("+371 2000000"), "'+371 2000000"},
            {QStringLiteral("-"), "'-"},
            {QStringLiteral("@x"), "'@x"},
            {QStringLiteral("\tcilne"), "'\tcilne"},
            {QStringLiteral("'=a"), "''=a"},
            {QStringLiteral("'"), "'"},
            {QStringLiteral("''=b"), "'''=b"},
            {QStringLiteral("'teksts"), "'teksts"},
            {QStringLiteral("Parasts teksts"), "Parasts teksts"},
            {QStringLiteral("Ābele-Žūriņa"), "Ābele-Žūriņa"},
        };
        for (int i = 0; i < texts.size(); ++i)
            m_db->execute(QStringLiteral("INSERT INTO autori VALUES (?, ?, NULL)"), {10 + i, texts[i].first});
        // The title - is text and gets the apostrophe, while the year -500 is a number and must
        // not.
        m_db->execute(QStringLiteral("INSERT INTO gramatas VALUES (9, '-', -500, NULL, TRUE)"));
        const QByteArray file = exported(QStringLiteral("autori"));
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY2(file.contains(QByteArray::number(10 + i) + ';' + texts[i].second + ";\r\n"), qPrintable(texts[i].first));
        QVERIFY(exported(QStringLiteral("gramatas")).contains("9;'-;-500;;;;1\r\n"));
        // Spoils the surnames so that the import has something to restore. Authors 1 to 3 are left
        // alone and must not count as changed.
        m_db->execute(QStringLiteral("UPDATE autori SET uzvards = 'x' WHERE autors_id >= 10"));
        const exchange::Plan back = plan(QStringLiteral("autori"), file);
        QCOMPARE(back.changed, int(texts.size()));
        exchange::store(*m_db, back);
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT uzvards FROM autori WHERE autors_id = ?"), {10 + i}).toString(),
                     texts[i].first);
        QCOMPARE(plan(QStringLiteral("autori"), file).changed, 0);
    }

    // A code once given is never given to a row without one, nor lost in a copy.
    void deletedCodesStaySpent()
    {
        // Leaves 7 as the largest key in personas, so a rule that looked there alone would hand
        // out 8 again. The new reader must get 9.
        m_db->execute(QStringLiteral("DELETE FROM personas WHERE persona_id = 8"));
        // a header in capitals is the same header
        const exchange::Plan readers = plan(QStringLiteral("personas"), "PERSONA_ID;Uzvards;VARDS;adrese;telefons\r\n"
                                                                        ";Jaunā;Lasītāja;;\r\n");
        QVERIFY2(readers.refused.isEmpty(), qPrintable(readers.summary()));
        exchange::store(*m_db, readers);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT persona_id FROM personas WHERE uzvards = 'Jaunā'")).toInt(), 9);
        m_db->execute(QStringLiteral("DELETE FROM personas WHERE persona_id = 9"));

        // Declared before the database so that it is destroyed after it: the connection is closed
        // before the directory and its file are removed.
        QTemporaryDir dir;
        Database to(copyAlias(dir), QStringLiteral("dbKopija"));
        to.open();
        exchange::copyRegistry(*m_db, to);
        // Reader 7 is the last one left in the copied personas, so 9 can come just from the codes
        // of deleted readers, which the copy has to carry along.
        QCOMPARE(to.scalar(schema::largestKeySql(QStringLiteral("personas"))).toInt(), 9);
        QCOMPARE(to.scalar(QStringLiteral("SELECT COUNT(*) FROM personas_dzestie WHERE persona_id IN (8, 9)")).toInt(), 2);
        QCOMPARE(to.scalar(QStringLiteral("SELECT uzvards FROM personas_dzestie WHERE persona_id = 8")).toString(),
                 QStringLiteral("Ēķis"));
    }

    void copyToAnotherRegistry()
    {
        QTemporaryDir dir;
        // the copy goes to a fresh file through an alias of its own
        Database to(copyAlias(dir), QStringLiteral("dbKopija"));
        to.open();
        const QList<exchange::TableCheck> copied = exchange::copyRegistry(*m_db, to);
        QCOMPARE(copied, exchange::checks(*m_db));
        QCOMPARE(to.scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE nodosanas_dat IS NULL")).toInt(), 1);
        QCOMPARE(to.scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk IS NULL")).toInt(), 1);
        // the journal as it was, entry by entry; the copy's own changes follow it
        const QString journal = QStringLiteral("SELECT COUNT(*), MAX(ieraksts_id), MIN(darbinieks), MAX(izmainas) "
                                               "FROM izmainu_zurnals");
        const QVariantList source = m_db->select(journal).rows.value(0);
        // Keeps the next comparison from passing on two empty journals.
        QVERIFY(source.value(0).toInt() > 0);
        // Equal counts and largest numbers also show that copying adds no journal entries of its
        // own to the target.
        QCOMPARE(to.select(journal).rows.value(0), source);
        to.execute(QStringLiteral("UPDATE autori SET vards = 'Kopijā mainīts' WHERE autors_id = 1"));
        // One update makes one entry, numbered right after the largest copied number, so new
        // entries cannot collide with those taken over.
        QCOMPARE(to.scalar(QStringLiteral("SELECT MAX(ieraksts_id) FROM izmainu_zurnals")).toLongLong(),
                 source.value(1).toLongLong() + 1);
        // a registry with rows is no target
        QVERIFY_THROWS_EXCEPTION(Error, exchange::copyRegistry(*m_db, to));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
