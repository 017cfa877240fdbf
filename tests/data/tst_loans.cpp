/*
 * Runs the lend, renew and give-back functions of loans against a registry database and then reads
 * the tables with plain SQL to see what was stored. init() rebuilds the same readers, books and
 * settings before each test and each data row, so no test relies on what another left behind.
 * Where a refusal is expected, state() is taken after the preparation and compared again after the
 * attempt, so a refusal that still wrote something fails. Other tests write the SQL themselves, to
 * show that the rules hold without those functions.
 */
#include "data/loans.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QTest>

#include <memory>

using namespace engine;

// The lending rules on both back ends: what the desk's operations do, what
// they refuse and why, and that the database itself refuses every broken
// state, whoever writes it.
class TestLoans : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Declared after m_backend, so it is destroyed first and the connection closes before the
    // backend goes.
    std::unique_ptr<Database> m_db;
    // Fixed, so due dates can be written out: with a period of 30 days a loan of this moment is
    // due on 9 April.
    const QDateTime m_march10{QDate(2026, 3, 10), QTime(14, 0)};

    // Every row that the rules guard, as text.
    QString state()
    {
        // Loans come first, a bar after each value. The return time counts only as open or closed,
        // so two different return times look alike here. Settings are left out, and readers enter
        // only as a number, so a changed name would not show.
        QString out;
        for (const QVariantList &row :
             m_db->select(QStringLiteral("SELECT persona_fk, gramata_fk, nodosanas_dat IS NULL, termins, pagarinats "
                                         "FROM uzskaite ORDER BY rowid"))
                 .rows)
            for (const QVariant &v : row)
                out += v.toString() + u'|';
        out += u'\n';
        // Books follow as code and sign. Straight after init() there are no loans, so the whole
        // text is a line break, then "1+2+3+4+5+6-" and the reader count 2.
        for (const QVariantList &row :
             m_db->select(QStringLiteral("SELECT gramata_id, irUzvietas FROM gramatas ORDER BY gramata_id")).rows)
            out += row.value(0).toString() + (row.value(1).toBool() ? u'+' : u'-');
        out += QString::number(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM personas")).toInt());
        return out;
    }

    // The condition is pasted into the SQL as it stands, so pass fixed text only; the default
    // matches all open loans.
    int openLoans(const char *where = "1 = 1")
    {
        return m_db
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE nodosanas_dat IS NULL AND %1").arg(QLatin1String(where)))
            .toInt();
    }

    bool onPremises(int book)
    {
        return m_db->scalar(QStringLiteral("SELECT irUzvietas FROM gramatas WHERE gramata_id = ?"), {book}).toBool();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without a backend m_db stays null, and init() then skips the tests instead of letting
        // them use a null connection.
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbLoans"));
    }

    void init()
    {
        if (!m_db)
            QSKIP("no database");
        // Loans are deleted first, because the database refuses to delete a reader or a book while
        // a loan is open. The settings are written again because some tests change them: 30 days
        // for a loan and for a renewal, 2 renewals, 3 loans per reader.
        m_db->executeScript({
            QStringLiteral("DELETE FROM uzskaite"),
            QStringLiteral("DELETE FROM gramatas"),
            QStringLiteral("DELETE FROM personas"),
            QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                           "(2, 'Ozola', 'Ilze', 'Cēsis', '3000')"),
            // book 6 is away by hand (at the binder's): no loan, not on the premises
            QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, NULL, TRUE), (2, 'Stāsti', 2001, NULL, TRUE), "
                           "(3, 'Romāns', 1975, NULL, TRUE), (4, 'Vēsture', 1980, NULL, TRUE), "
                           "(5, 'Pasakas', 1960, NULL, TRUE), (6, 'Atlants', 1999, NULL, FALSE)"),
            QStringLiteral("UPDATE iestatijumi SET aizdevuma_dienas = 30, pagarinajuma_dienas = 30, "
                           "pagarinajumu_skaits = 2, aizdevumu_skaits = 3"),
        });
    }

    void lendRenewGiveBack()
    {
        // 10 March plus 30 days is 9 April, and the loan runs to the last millisecond of that day,
        // whatever hour it was made.
        const loans::Loan lent = loans::lend(*m_db, 1, 1, m_march10);
        QCOMPARE(lent.due, QDateTime(QDate(2026, 4, 9), QTime(23, 59, 59, 999)));
        QVERIFY(!onPremises(1));
        QCOMPARE(loans::openLoanOf(*m_db, 1)->reader, 1);

        // back by the book alone: the loan tells whose it was
        const loans::Loan back = loans::giveBack(*m_db, 1, QDateTime(QDate(2026, 4, 20), QTime(12, 0)));
        // The return on 20 April is eleven days late and is accepted all the same.
        QCOMPARE(back.reader, 1);
        QVERIFY(onPremises(1));
        QCOMPARE(openLoans(), 0);
        // the book's history stays when the reader leaves the library, without them
        m_db->execute(QStringLiteral("DELETE FROM personas WHERE persona_id = 1"));
        // Deleting the reader works here because the loan is closed. Its row stays with an empty
        // persona_fk; with the book still out the same delete is refused.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk IS NULL AND gramata_fk = 1")).toInt(), 1);
        // and lent again
        loans::lend(*m_db, 2, 1, m_march10.addDays(60));
        // The first loan is closed, so this query can meet only the new one.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT termins FROM uzskaite WHERE nodosanas_dat IS NULL")).isNull(), false);
    }

    // A renewal adds its period to the due date, or to the renewal's day once
    // that has passed, at the end of that day; each renewal moves the date.
    void renewal_data()
    {
        // The two lists run in step: entry i of the second is what renewal i of the first must
        // give.
        QTest::addColumn<QStringList>("at"); // days after the loan (lent on 10.03.2026 at 14:00) of each renewal
        QTest::addColumn<QStringList>("due"); // the due date after each, or "refused: what it says"
        // The first due date is 9 April; 30 days more give 9 May, and another 30 give 8 June,
        // although both renewals fall on the lending day.
        QTest::newRow("twice on the lending day") << QStringList{"0", "0"} << QStringList{"09.05.2026", "08.06.2026"};
        QTest::newRow("before the due date") << QStringList{"22"} << QStringList{"09.05.2026"};
        // Day 41 is 20 April, past 9 April, so the 30 days run from the renewal's day and end on
        // 20 May, not on 9 May.
        QTest::newRow("after the due date passed") << QStringList{"41"} << QStringList{"20.05.2026"};
        // Day 30 is 9 April at 15:00, the due day itself, so counting from either day gives 9 May.
        QTest::newRow("on the due date") << QStringList{"30"} << QStringList{"09.05.2026"};
        QTest::newRow("the limit") << QStringList{"0", "1", "2"}
                                   << QStringList{"09.05.2026", "08.06.2026", "refused: pagarināts jau 2 reizes"};
        // Day -1 is 9 March, before the loan was made. The due date has not passed, so the period
        // is still added to 9 April.
        QTest::newRow("a clock behind the loan") << QStringList{"-1"} << QStringList{"09.05.2026"};
    }

    void renewal()
    {
        QFETCH(QStringList, at);
        QFETCH(QStringList, due);
        loans::lend(*m_db, 1, 1, m_march10);
        // Counts only renewals that went through, so a refused one must leave the stored number as
        // it was.
        int counted = 0;
        for (int i = 0; i < at.size(); ++i) {
            // One hour past the lending time, so a renewal on day 0 comes after the loan at 15:00.
            const QDateTime when = m_march10.addDays(at[i].toInt()).addSecs(3600);
            if (due[i].startsWith(u"refused: ")) {
                const QString was = state();
                try {
                    loans::renew(*m_db, 1, when);
                    QFAIL("not refused");
                } catch (const Error &e) {
                    // mid(9) drops the nine characters of "refused: " and leaves the text that the
                    // message must contain.
                    QVERIFY2(e.message().contains(due[i].mid(9)), qPrintable(e.message()));
                }
                QCOMPARE(state(), was);
                continue;
            }
            const loans::Loan renewed = loans::renew(*m_db, 1, when);
            QCOMPARE(renewed.due.toString(u"dd.MM.yyyy"), due[i]);
            QCOMPARE(renewed.due.time(), QTime(23, 59, 59, 999));
            QCOMPARE(renewed.renewals, ++counted);
            // Reads the loan again, so a date that was returned but not stored would fail.
            QCOMPARE(loans::openLoanOf(*m_db, 1)->due, renewed.due);
        }
        QCOMPARE(loans::openLoanOf(*m_db, 1)->renewals, counted);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("before"); // loans made first: "reader:book" ...
        QTest::addColumn<QString>("action"); // lend r b | back b | renew b
        QTest::addColumn<QString>("says");
        // The date in the message is the one given by lending on 10 March for 30 days.
        QTest::newRow("lent to another") << "1:1" << "lend 2 1" << "«Dzejoļi» (kods 1) jau ir izsniegta lasītājam Kalniņš Andris (kods 1); jāatdod līdz 09.04.2026";
        QTest::newRow("double scan") << "1:1" << "lend 1 1" << "jau ir izsniegta šim lasītājam";
        QTest::newRow("unknown book") << "" << "lend 1 99" << "Grāmata ar kodu 99 nav reģistrā";
        QTest::newRow("unknown reader") << "" << "lend 99 1" << "Lasītājs ar kodu 99 nav reģistrā";
        QTest::newRow("away by hand") << "" << "lend 1 6" << "«Atlants» (kods 6) nav uz vietas";
        // init() allows 3 loans, and the three made first use them up, so the fourth is refused
        // although book 4 is in.
        QTest::newRow("at the limit") << "1:1 1:2 1:3" << "lend 1 4" << "jau ir 3 neatdotas grāmatas";
        QTest::newRow("back, but in") << "" << "back 2" << "«Stāsti» (kods 2) nav izsniegta";
        QTest::newRow("back, unknown") << "" << "back 99" << "Grāmata ar kodu 99 nav reģistrā";
        QTest::newRow("back, away by hand") << "" << "back 6" << "«Atlants» (kods 6) nav izsniegta: tā atzīmēta kā neesoša";
        // The last word is the reader the book is expected from. Book 1 is with reader 2, so a
        // return from reader 1 must not close that loan.
        QTest::newRow("back from another reader") << "2:1" << "back 1 from 1" << "šim lasītājam vairs nav izsniegta";
        // A bare "renew" among the first steps acts on book 1; two of them reach the limit set in
        // init().
        QTest::newRow("renewals used up") << "1:1 renew renew" << "renew 1" << "pagarināts jau 2 reizes";
    }

    void refusals()
    {
        QFETCH(QString, before);
        QFETCH(QString, action);
        QFETCH(QString, says);
        // "1:1 1:2 1:3" makes three loans. Skipping empty parts matters when nothing is to be
        // prepared: otherwise the empty text would give one empty step and try to lend book 0 to
        // reader 0.
        for (const QString &step : before.split(u' ', Qt::SkipEmptyParts)) {
            if (step == u"renew")
                loans::renew(*m_db, 1, m_march10);
            else
                loans::lend(*m_db, step.section(u':', 0, 0).toInt(), step.section(u':', 1).toInt(), m_march10);
        }
        // Taken after the preparation, so only the refused action is measured.
        const QString was = state();
        const QStringList a = action.split(u' ');
        try {
            if (a[0] == u"lend")
                loans::lend(*m_db, a[1].toInt(), a[2].toInt(), m_march10);
            else if (a[0] == u"back" && a.size() == 4)
                loans::giveBack(*m_db, a[1].toInt(), m_march10, a[3].toLongLong());
            else if (a[0] == u"back")
                loans::giveBack(*m_db, a[1].toInt(), m_march10);
            else
                loans::renew(*m_db, a[1].toInt(), m_march10);
            QFAIL("not refused");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
            // The kind is checked as well as the words, so a failure of another kind does not pass
            // as a refusal.
            QCOMPARE(e.kind(), Error::Kind::Refused);
        }
        QCOMPARE(state(), was);
    }

    // Written by any tool, a broken state is refused by the database itself.
    void databaseRefusesBrokenStates_data()
    {
        // Each statement meets one open loan: book 1 with reader 1, lent on 10 March and due on 9
        // April.
        QTest::addColumn<QString>("sql");
        const QString loan = QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat) VALUES ");
        QTest::newRow("second open loan") << loan + "(2, 1, '2026-03-11 10:00:00.000')";
        QTest::newRow("no reader") << loan + "(NULL, 2, '2026-03-11 10:00:00.000')";
        QTest::newRow("no book") << loan + "(1, NULL, '2026-03-11 10:00:00.000')";
        QTest::newRow("no time") << loan + "(1, 2, NULL)";
        QTest::newRow("unknown book") << loan + "(1, 99, '2026-03-11 10:00:00.000')";
        QTest::newRow("unknown reader") << loan + "(99, 2, '2026-03-11 10:00:00.000')";
        QTest::newRow("away by hand") << loan + "(1, 6, '2026-03-11 10:00:00.000')";
        // The limit drops to the one loan reader 1 already has, so the insert that follows is one
        // too many.
        QTest::newRow("past the limit") << "UPDATE iestatijumi SET aizdevumu_skaits = 1;" + loan + "(1, 2, '2026-03-11 10:00:00.000')";
        QTest::newRow("back before lent") << "UPDATE uzskaite SET nodosanas_dat = '2026-03-01 10:00:00.000'";
        QTest::newRow("due before lent") << "UPDATE uzskaite SET termins = '2026-03-01 10:00:00.000'";
        QTest::newRow("no due") << "UPDATE uzskaite SET termins = NULL";
        // The open loan is moved to book 2 and then a second one is added for it. The test passes
        // whichever of the two statements is refused.
        QTest::newRow("reopened twice") << "UPDATE uzskaite SET gramata_fk = 2;" + loan + "(2, 2, '2026-03-11 10:00:00.000')";
        QTest::newRow("out, marked in") << "UPDATE gramatas SET irUzvietas = TRUE WHERE gramata_id = 1";
        QTest::newRow("reader with a book deleted") << "DELETE FROM personas WHERE persona_id = 1";
        QTest::newRow("book out deleted") << "DELETE FROM gramatas WHERE gramata_id = 1";
        QTest::newRow("settings out of range") << "UPDATE iestatijumi SET aizdevuma_dienas = 0";
        QTest::newRow("second settings row") << "INSERT INTO iestatijumi (vienigais) VALUES (2)";
        // a renewal counts only when it moves the due date later
        QTest::newRow("renewal, date kept") << "UPDATE uzskaite SET pagarinats = pagarinats + 1";
        // This is the same moment as the stored due date, written with a T in place of the space.
        // Compared as plain text it would look later, since T sorts after a space, so the rule has
        // to compare the times themselves.
        QTest::newRow("renewal, date kept in another form")
            << "UPDATE uzskaite SET pagarinats = 1, termins = '2026-04-09T23:59:59.999'";
        QTest::newRow("renewal, date earlier") << "UPDATE uzskaite SET pagarinats = 1, termins = '2026-04-01 23:59:59.999'";
        QTest::newRow("settings without a name") << "UPDATE iestatijumi SET bibliotekas_nosaukums = NULL";
    }

    void databaseRefusesBrokenStates()
    {
        QFETCH(QString, sql);
        loans::lend(*m_db, 1, 1, m_march10);
        const QString was = state();
        QVERIFY_THROWS_EXCEPTION(Error, [&] {
            // A refused statement leaves this scope without a commit, so earlier statements of the
            // same row are undone too.
            Transaction t(*m_db);
            // Splitting at semicolons works because none of the rows has one inside a quoted
            // value.
            m_db->executeScript(sql.split(u';'));
            // Stands inside the lambda, so a refusal raised by the commit itself would count too.
            t.commit();
        }());
        QCOMPARE(state(), was);
        QCOMPARE(openLoans("gramata_fk = 1"), 1);
        QVERIFY(!onPremises(1));
    }

    // A loan written by another tool without a due date gets the library's period,
    // and its book is taken out in the same statement.
    void plainLoanGetsItsDueDate()
    {
        m_db->execute(QStringLiteral("UPDATE iestatijumi SET aizdevuma_dienas = 14"));
        m_db->execute(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat) "
                                     "VALUES (2, 3, '2026-03-10 14:00:00.000')"));
        // 10 March plus the 14 days just set is 24 March, again to the end of the day.
        QCOMPARE(loans::openLoanOf(*m_db, 3)->due, QDateTime(QDate(2026, 3, 24), QTime(23, 59, 59, 999)));
        QVERIFY(!onPremises(3));
        // Deleting the open loan brings its book back in, with no update of gramatas here.
        m_db->execute(QStringLiteral("DELETE FROM uzskaite"));
        QVERIFY(onPremises(3));
    }

    // By another tool: a renewal that moves the date is counted, and the
    // return or a date put right by hand is no renewal.
    void plainRenewalMovingTheDate()
    {
        loans::lend(*m_db, 1, 1, m_march10);
        // One day later than 9 April is enough for the count to rise from 0 to 1.
        m_db->execute(QStringLiteral("UPDATE uzskaite SET pagarinats = 1, termins = '2026-04-10 23:59:59.999'"));
        // The date moves back with the count untouched, so it is accepted; the same move together
        // with a higher count is refused.
        m_db->execute(QStringLiteral("UPDATE uzskaite SET termins = '2026-04-05 23:59:59.999'"));
        // The count rises while the date stays, which is refused on a loan that remains open but
        // goes through in the statement that closes it.
        m_db->execute(QStringLiteral("UPDATE uzskaite SET pagarinats = 2, nodosanas_dat = '2026-04-02 10:00:00.000'"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT pagarinats FROM uzskaite")).toInt(), 2);
    }

    void settingsRoundTrip()
    {
        // Form D splits the accented letters into a base letter and a mark, and the text has two
        // spaces in the middle. Both must be gone when it is read back.
        const QString decomposed = QStringLiteral("Ābeļu  bibliotēka").normalized(QString::NormalizationForm_D);
        // The values go by position: loan days, renewal days, renewals, loans, bin days, name,
        // address.
        loans::saveSettings(*m_db, {14, 7, 1, 9, 30, decomposed, QStringLiteral(" Liepu iela 2, Ķegums ")});
        const loans::Settings s = loans::settings(*m_db);
        QCOMPARE(s.loanDays, 14);
        QCOMPARE(s.renewalDays, 7);
        QCOMPARE(s.maxRenewals, 1);
        QCOMPARE(s.maxLoans, 9);
        QCOMPARE(s.binDays, 30);
        // one line, composed, without the spaces around
        QCOMPARE(s.libraryName, QStringLiteral("Ābeļu bibliotēka"));
        QCOMPARE(s.libraryAddress, QStringLiteral("Liepu iela 2, Ķegums"));
        try {
            loans::saveSettings(*m_db, {14, 7, 1, 9, 30, QString(101, u'ā')});
            QFAIL("stored a name of 101 letters");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Bibliotēkas nosaukumā var būt ne vairāk kā 100 rakstzīmes."));
        }
        // Exactly 100 and 150 letters still fit. They are accented ones, two bytes each in UTF-8,
        // so a limit counted in bytes would refuse them.
        loans::saveSettings(*m_db, {14, 7, 1, 9, 30, QString(100, u'ā'), QString(150, u'ž')});
        QCOMPARE(loans::settings(*m_db).libraryAddress, QString(150, u'ž'));
        // The fields left out take their defaults, so this save also clears the stored name.
        loans::saveSettings(*m_db, {14, 7, 1, 9});
        QCOMPARE(loans::settings(*m_db).libraryName, QString());
        try {
            loans::saveSettings(*m_db, {0, 7, 1, 9});
            QFAIL("stored a loan period of 0 days");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(QStringLiteral("no 1 līdz 3650")), qPrintable(e.message()));
        }
        // The refused save must leave the earlier 14 days in place.
        QCOMPARE(loans::settings(*m_db).loanDays, 14);
    }
};

// No widgets are used here, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestLoans)
#include "tst_loans.moc"
