#include "engine/engine.h"
#include "engine/rowwriter.h"
#include "tests/support/testbackend.h"

#include <QTest>

#include <memory>

using namespace engine;

// The row writer: the conflict check compares each column as its field reads
// it, and a row without a key of its own is written by the hidden key the
// database gives it, which a server moves with every update.
class TestRowWriter : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<Database> m_db;

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open();
        m_db->executeScript({"CREATE TABLE piezimes (id INTEGER, uzvards VARCHAR(50), vards VARCHAR(50), "
                             "izsniegts TIMESTAMP)"});
    }

    std::unique_ptr<Table> notes()
    {
        auto t = std::make_unique<Table>(m_db.get());
        t->setObjectName("tPiezimes");
        t->setTableName("piezimes");
        t->addField("id", FieldType::Integer);
        t->addField("uzvards", FieldType::String, 50).setDisplayLabel("Uzvārds");
        t->addField("vards", FieldType::String, 50).setDisplayLabel("Vārds");
        t->addField("izsniegts", FieldType::DateTime).setDisplayLabel("Izsniegts");
        return t;
    }

    void cleanupTestCase()
    {
        m_db.reset();
        m_backend.reset();
    }

    void conflictCheck_data()
    {
        QTest::addColumn<QVariantList>("read");
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QString>("refused"); // the message's end, empty when stored

        const QDateTime at(QDate(2026, 3, 29), QTime(3, 30), Qt::UTC);
        const QVariantList read{7, QStringLiteral("Ozols"), QVariant(QMetaType::fromType<QString>()), at, 1};
        const QList<int> all{0, 1, 2, 3, 4};
        const auto with = [&read](int column, const QVariant &value) {
            QVariantList row = read;
            row[column] = value;
            return row;
        };
        QTest::newRow("all as read") << read << read << all << "";
        // a back end gives a number or a date and time as text: the same value
        QTest::newRow("number as text") << read << with(0, "7") << all << "";
        QTest::newRow("moment as text") << read << with(3, "2026-03-29 03:30:00.000") << all << "";
        QTest::newRow("text changed") << read << with(1, "Bērziņš") << all << "«Uzvārds» tagad ir «Bērziņš».";
        QTest::newRow("emptied to null") << with(2, "Anna") << read << all << "«Vārds» tagad ir tukšs.";
        QTest::newRow("null is not an empty text") << read << with(2, "") << all << "«Vārds» tagad ir «».";
        QTest::newRow("moment shown as on the wall")
            << read << with(3, QDateTime(QDate(2026, 3, 29), QTime(4, 15), Qt::UTC)) << all
            << "«Izsniegts» tagad ir «" + shownMoment(QDateTime(QDate(2026, 3, 29), QTime(4, 15), Qt::UTC)) + "».";
        QTest::newRow("a column without a field, by its name") << read << with(4, 2) << all << "«rowid» tagad ir «2».";
        QTest::newRow("columns not checked") << read << with(1, "Bērziņš") << QList<int>{0, 2} << "";
        QTest::newRow("the first column checked") << read << with(2, "Anna") << QList<int>{2, 1} << "«Vārds» tagad ir «Anna».";
    }

    void conflictCheck()
    {
        QFETCH(QVariantList, read);
        QFETCH(QVariantList, stored);
        QFETCH(QList<int>, columns);
        QFETCH(QString, refused);
        auto t = notes();
        t->open();
        // the columns as the dataset reads them: its fields, then the hidden key
        const QStringList names{"id", "uzvards", "vards", "izsniegts", "rowid"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(t->field(i)->column(), i);
        const std::optional<Error> got = changedSinceRead(read, stored, columns, t->fields(), names);
        QCOMPARE(got.has_value(), !refused.isEmpty());
        if (got) {
            QCOMPARE(got->kind(), Error::Kind::Conflict);
            QVERIFY2(got->message().contains(refused), qPrintable(got->message()));
        }
    }

    // A row without a key of its own is stored, changed twice (a server moves
    // it with each change) and deleted, each time the row the user sees.
    void rowWithoutKey()
    {
        m_db->execute("DELETE FROM piezimes");
        m_db->execute("INSERT INTO piezimes (id, uzvards) VALUES (1, 'Cits')");
        auto t = notes();
        t->open();
        t->append();
        t->fieldByName("id")->setValue(2);
        t->fieldByName("uzvards")->setValue("Ozols");
        t->post();
        for (const QString name : {QStringLiteral("Bērziņš"), QStringLiteral("Kalns")}) {
            t->edit();
            t->fieldByName("uzvards")->setValue(name);
            t->post();
            QCOMPARE(t->fieldByName("id")->value().toInt(), 2);
            QCOMPARE(m_backend->value("SELECT uzvards FROM piezimes WHERE id = 2").toString(), name);
        }
        t->remove();
        QCOMPARE(m_backend->value("SELECT COUNT(*) FROM piezimes").toInt(), 1);
        QCOMPARE(m_backend->value("SELECT uzvards FROM piezimes WHERE id = 1").toString(), QStringLiteral("Cits"));
    }
};

QTEST_GUILESS_MAIN(TestRowWriter)
#include "tst_rowwriter.moc"
