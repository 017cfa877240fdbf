/*
 * Puts written SQL through dialect::translate once for SQLite and once for PostgreSQL and compares
 * the resulting text and parameter names with expected strings, so no database is opened. The
 * translations also go into withPlainLikes, which is tried with a callback that accepts each
 * pattern and, for SQLite, with one that accepts none. Column types come from isText, which all
 * translations here share: changing its names changes which `+` signs and LIKEs the expected texts
 * fit.
 */
#include "engine/dialect.h"

#include <QTest>

using namespace engine;

// Answers the translator's question whether a column holds text; a name outside this list counts
// as not text. That is why UZVARDS+VARDS turns into || while autors_id+1 keeps its plus. Names are
// lowered first, since the inputs write them in capitals as well as in small letters.
static bool isText(const QString &name)
{
    return QStringList{"uzvards", "vards", "nosaukums"}.contains(name.toLower());
}

// Translation of the system's SQL texts, checked as text; running them is the engine test's job.
class TestDialect : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void translate_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("sqlite");
        QTest::addColumn<QString>("postgres");
        QTest::addColumn<QStringList>("params");

        // An unaliased expression is named Expr followed by 1000 plus its zero-based place in the
        // select list: the joined texts stand second, hence Expr1001, while a MAX standing first
        // gives Expr1000.
        QTest::newRow("author list joins texts and names the column")
            << "SELECT AUTORS_ID, UZVARDS+VARDS\nFROM AUTORI"
            << "SELECT AUTORS_ID, UZVARDS||VARDS AS \"Expr1001\"\nFROM AUTORI"
            << "SELECT AUTORS_ID, UZVARDS||VARDS AS \"Expr1001\"\nFROM AUTORI" << QStringList();
        QTest::newRow("key query names the first column")
            << "SELECT MAX(autors_id) FROM autori" << "SELECT MAX(autors_id) AS \"Expr1000\" FROM autori"
            << "SELECT MAX(autors_id) AS \"Expr1000\" FROM autori" << QStringList();
        QTest::newRow("numbers still add")
            << "SELECT autors_id+1 FROM autori" << "SELECT autors_id+1 AS \"Expr1000\" FROM autori"
            << "SELECT autors_id+1 AS \"Expr1000\" FROM autori" << QStringList();
        QTest::newRow("qualified text columns join")
            << "SELECT a.uzvards + ' ' + a.vards AS pilns FROM autori a"
            << "SELECT a.uzvards || ' ' || a.vards AS pilns FROM autori a"
            << "SELECT a.uzvards || ' ' || a.vards AS pilns FROM autori a" << QStringList();
        QTest::newRow("plain and aliased columns keep their names")
            << "SELECT GRAMATA_ID,NOSAUKUMS,UZVARDS FROM GRAMATAS,AUTORI WHERE AUTORI.AUTORS_ID=GRAMATAS.AUTORS_FK"
            << "SELECT GRAMATA_ID,NOSAUKUMS,UZVARDS FROM GRAMATAS,AUTORI WHERE AUTORI.AUTORS_ID=GRAMATAS.AUTORS_FK"
            << "SELECT GRAMATA_ID,NOSAUKUMS,UZVARDS FROM GRAMATAS,AUTORI WHERE AUTORI.AUTORS_ID=GRAMATAS.AUTORS_FK"
            << QStringList();
        // The one row whose two expected texts differ. PostgreSQL reads a backslash in a LIKE
        // pattern as an escape unless ESCAPE '' turns that off, while SQLite has no default
        // escape. The :x inside quotes must not become a placeholder, so the parameter list holds
        // n alone.
        QTest::newRow("parameters become placeholders, strings stay text")
            << "SELECT nosaukums FROM gramatas WHERE nosaukums LIKE :n AND nosaukums <> ':x'"
            << "SELECT nosaukums FROM gramatas WHERE nosaukums LIKE ? AND nosaukums <> ':x'"
            << "SELECT nosaukums FROM gramatas WHERE nosaukums LIKE ? ESCAPE '' AND nosaukums <> ':x'"
            << QStringList{"n"};
        QTest::newRow("an explicit escape is kept")
            << "SELECT 1 AS a FROM gramatas WHERE nosaukums LIKE 'a!%' ESCAPE '!'"
            << "SELECT 1 AS a FROM gramatas WHERE nosaukums LIKE 'a!%' ESCAPE '!'"
            << "SELECT 1 AS a FROM gramatas WHERE nosaukums LIKE 'a!%' ESCAPE '!'" << QStringList();
        QTest::newRow("subquery columns are not renamed")
            << "SELECT (SELECT MAX(x) FROM t) FROM t" << "SELECT (SELECT MAX(x) FROM t) AS \"Expr1000\" FROM t"
            << "SELECT (SELECT MAX(x) FROM t) AS \"Expr1000\" FROM t" << QStringList();
    }

    void translate()
    {
        QFETCH(QString, input);
        QFETCH(QString, sqlite);
        QFETCH(QString, postgres);
        QFETCH(QStringList, params);
        const auto s = dialect::translate(Backend::SQLite, input, isText);
        const auto p = dialect::translate(Backend::PostgreSQL, input, isText);
        QCOMPARE(s.sql, sqlite);
        QCOMPARE(p.sql, postgres);
        QCOMPARE(s.paramNames, params);
    }

    // Which LIKEs may become `=` when their pattern has no wildcard: only
    // where the operator alone changes, between a text column and a pattern.
    void plainLikes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("plain");
        QTest::newRow("the book search")
            << "SELECT GRAMATA_ID FROM GRAMATAS, AUTORI WHERE AUTORI.AUTORS_ID = GRAMATAS.AUTORS_FK\n"
               "AND GRAMATAS.NOSAUKUMS LIKE :nosaukums AND AUTORI.UZVARDS LIKE :uzvards"
            << "SELECT GRAMATA_ID FROM GRAMATAS, AUTORI WHERE AUTORI.AUTORS_ID = GRAMATAS.AUTORS_FK\n"
               "AND GRAMATAS.NOSAUKUMS = ? AND AUTORI.UZVARDS = ?";
        QTest::newRow("in brackets, negated") << "SELECT 1 AS a FROM t WHERE (vards LIKE :v) OR NOT uzvards LIKE :u"
                                              << "SELECT 1 AS a FROM t WHERE (vards = ?) OR NOT uzvards = ?";
        // These must come out unchanged but for the placeholder, because the left side is not a
        // bare text column or the right side not a bare parameter, or because NOT or ESCAPE
        // belongs to the operator and replacing LIKE alone would not do. The row's name is the
        // text from WHERE on, so each condition has to be unique.
        const QStringList kept = {
            "SELECT 1 AS a FROM t WHERE uzvards NOT LIKE :u",
            "SELECT 1 AS a FROM t WHERE autors_id LIKE :u",
            "SELECT 1 AS a FROM t WHERE lower(uzvards) LIKE :u",
            "SELECT 1 AS a FROM t WHERE autors_id * uzvards LIKE :u",
            "SELECT 1 AS a FROM t WHERE uzvards LIKE :u || '%'",
            "SELECT 1 AS a FROM t WHERE uzvards LIKE :u ESCAPE '!'",
            "SELECT 1 AS a FROM t WHERE uzvards LIKE 'x'",
            "SELECT 1 AS a FROM t WHERE 'x' LIKE :u",
        };
        for (const QString &sql : kept)
            QTest::newRow(qPrintable(sql.mid(sql.indexOf("WHERE")))) << sql << QString(sql).replace(":u", "?");
    }

    void plainLikes()
    {
        QFETCH(QString, input);
        QFETCH(QString, plain);
        const auto s = dialect::translate(Backend::SQLite, input, isText);
        // The callback's answer stands for "this pattern has no wildcard". Answering true for all
        // of them shows which LIKEs the translation marked as replaceable, whatever the values
        // are.
        QCOMPARE(dialect::withPlainLikes(s, [](qsizetype) { return true; }), plain);
        // a pattern with a wildcard keeps its LIKE, and PostgreSQL keeps every LIKE
        QCOMPARE(dialect::withPlainLikes(s, [](qsizetype) { return false; }), s.sql);
        const auto p = dialect::translate(Backend::PostgreSQL, input, isText);
        QCOMPARE(dialect::withPlainLikes(p, [](qsizetype) { return true; }), p.sql);
    }

    void foldText()
    {
        QCOMPARE(dialect::foldText(QStringLiteral("ĀBOLIŅŠ Žubīte Ēķis")), QStringLiteral("āboliņš žubīte ēķis"));
        // only ASCII and Latvian capitals fold, as the database's own lower() does
        QCOMPARE(dialect::foldText(QStringLiteral("ÖSTERREICH")), QStringLiteral("Österreich"));
    }
};

QTEST_GUILESS_MAIN(TestDialect)
#include "tst_dialect.moc"
