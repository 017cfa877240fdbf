/*
 * Builds the shared data module: one database connection, the tables and queries over it, their
 * lookups, master links and event handlers. Construction runs in a fixed order: the datasets are
 * declared, the connection opens, the schema is prepared, and then the general datasets open;
 * those of the lending window wait for openDesk(). New authors, readers and books get their code
 * from NextId, which borrows the scratch query qTemp. Changes to authors reach the book tables
 * through qAutors, which is reopened after a post, and an author who still has books is kept from
 * deletion.
 */
#include "data/datumodulis.h"

#include "data/counted.h"
#include "data/identity.h"
#include "data/journal.h"
#include "data/schema.h"
#include "engine/engine.h"

using namespace engine;

// The constructor does not set this pointer, so code that runs while a TDM is being built must not
// count on it.
TDM *DM = nullptr;

namespace {

// Hands back the same pointer with its own type, so that making, naming and assigning a dataset
// fit in one expression. NextId quotes the object name in its error.
template <typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

} // namespace

TDM::TDM(QObject *parent, const std::function<void(const QString &)> &progress)
    : QObject(parent)
{
    setObjectName(QStringLiteral("DM"));
    db = new Database(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"), this);
    // Describes the datasets without opening them, so it can run before there is a connection.
    declare();
    db->open();
    // Needs the open connection, and comes before open() so that the datasets first read from a
    // schema already prepared. `progress` is handed on to it.
    schema::prepare(*db, progress);
    journal::nameDesk(*db);
    open();
}

TDM::~TDM() = default;

// Makes all the objects first and describes them afterwards, because lookups and master links take
// pointers to other datasets and sources: each must exist by the time another one names it.
// Opening is left to open() and openDesk().
void TDM::declare()
{
    // Created in the module's declaration order.
    tAutori = named(new Table(db, this), "tAutori");
    tPersonas = named(new Table(db, this), "tPersonas");
    tUzskaite = named(new Table(db, this), "tUzskaite");
    tGramatas = named(new Table(db, this), "tGramatas");
    qAutors = named(new Query(db, this), "qAutors");
    qTemp = named(new Query(db, this), "qTemp");
    qPersona = named(new Query(db, this), "qPersona");
    qPanemtasGram = named(new Query(db, this), "qPanemtasGram");
    tAutoriLook = named(new Table(db, this), "tAutoriLook");
    tGramLook = named(new Table(db, this), "tGramLook");
    tPersLook = named(new Table(db, this), "tPersLook");
    qGramatasFind = named(new Query(db, this), "qGramatasFind");
    tGramatasUzvietas = named(new Table(db, this), "tGramatasUzvietas");
    qNeatdotas = named(new Query(db, this), "qNeatdotas");
    qPlaukta = named(new Query(db, this), "qPlaukta");
    qAutoruVardi = named(new Query(db, this), "qAutoruVardi");
    tGramatuSaraksts = named(new Table(db, this), "tGramatuSaraksts");

    tAutori->setTableName(QStringLiteral("autori"));
    // The key has to stay the first field added: the new-record and delete handlers, and the loop
    // that fixes stored codes, reach it as field(0).
    tAutori->addField(QStringLiteral("autors_id"), FieldType::Integer);
    tAutori->addField(QStringLiteral("uzvards"), FieldType::String, 50);
    tAutori->addField(QStringLiteral("vards"), FieldType::String, 50);

    tPersonas->setTableName(QStringLiteral("personas"));
    tPersonas->addField(QStringLiteral("persona_id"), FieldType::Integer).setDisplayLabel(QStringLiteral("Kods")).setDisplayWidth(10);
    tPersonas->addField(QStringLiteral("uzvards"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Uzvārds")).setDisplayWidth(13);
    tPersonas->addField(QStringLiteral("vards"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Vārds")).setDisplayWidth(18);
    tPersonas->addField(QStringLiteral("adrese"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Adrese")).setDisplayWidth(30);
    tPersonas->addField(QStringLiteral("telefons"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Tālruņa nr")).setDisplayWidth(12);

    tUzskaite->setTableName(QStringLiteral("uzskaite"));
    tUzskaite->addField(QStringLiteral("persona_fk"), FieldType::Integer);
    tUzskaite->addField(QStringLiteral("gramata_fk"), FieldType::Integer);
    tUzskaite->addField(QStringLiteral("izdosanas_dat"), FieldType::DateTime);
    tUzskaite->addField(QStringLiteral("nodosanas_dat"), FieldType::DateTime);
    tUzskaite->addLookupField(QStringLiteral("Persona"), 20, QStringLiteral("persona_fk"), tPersonas,
                              QStringLiteral("persona_id"), QStringLiteral("persona_id"));

    // The joined name has no alias in the statement. Its field is declared as Expr1001, and the
    // lookups in tGramatas and tGramLook ask for it by that name. The sum puts no space of its own
    // between the two parts.
    qAutors->setSql({QStringLiteral("SELECT AUTORS_ID, UZVARDS+VARDS"), QStringLiteral("FROM AUTORI")});
    qAutors->addField(QStringLiteral("AUTORS_ID"), FieldType::Integer);
    qAutors->addField(QStringLiteral("Expr1001"), FieldType::String, 255);
    // Each query row stands for one author, book or reader: paged by that key,
    // a large result never has to be sorted as a whole.
    qAutors->setKeyField(QStringLiteral("AUTORS_ID"));
    qTemp->setKeyField(QStringLiteral("GRAMATA_ID"));
    qPersona->setKeyField(QStringLiteral("PERSONA_ID"));
    // This query gets a key here but no statement and no fields. A statement given to it later has
    // to select GRAMATA_ID for the key to hold.
    qGramatasFind->setKeyField(QStringLiteral("GRAMATA_ID"));

    tGramatas->setTableName(QStringLiteral("gramatas"));
    tGramatas->setIndexFieldNames(QStringLiteral("autors_fk"));
    tGramatas->addField(QStringLiteral("gramata_id"), FieldType::Integer);
    tGramatas->addField(QStringLiteral("nosaukums"), FieldType::String, 50);
    tGramatas->addField(QStringLiteral("izdosanas_dat"), FieldType::SmallInt);
    tGramatas->addField(QStringLiteral("autors_fk"), FieldType::Integer);
    // Required, so a new book needs a value before it is stored; tGramatasNewRecord supplies it.
    tGramatas->addField(QStringLiteral("irUzvietas"), FieldType::Boolean).setRequired(true);
    // The author's name comes from qAutors and not from tAutori, which is why tAutoriAfterPost has
    // to reopen that query.
    tGramatas->addLookupField(QStringLiteral("Autors"), 20, QStringLiteral("autors_fk"), qAutors,
                              QStringLiteral("AUTORS_ID"), QStringLiteral("Expr1001"));

    // This statement lasts until the first NextId, which replaces it and does not put it back, so
    // code using qTemp has to set its own statement first. The WHERE join leaves out books without
    // an author.
    qTemp->setSql({QStringLiteral("SELECT GRAMATA_ID,NOSAUKUMS,UZVARDS"), QStringLiteral("FROM GRAMATAS,AUTORI"),
                   QStringLiteral("WHERE AUTORI.AUTORS_ID=GRAMATAS.AUTORS_FK")});

    qPersona->setSql({QStringLiteral("SELECT PERSONA_ID, UZVARDS+VARDS"), QStringLiteral("FROM PERSONAS")});
    qPersona->addField(QStringLiteral("PERSONA_ID"), FieldType::Integer).setDisplayLabel(QStringLiteral("Kods"));
    // Named as in qAutors: the sum has no alias, and its field goes by Expr1001 here too.
    qPersona->addField(QStringLiteral("Expr1001"), FieldType::String, 255).setDisplayLabel(QStringLiteral("Lasītājs")).setDisplayWidth(20);

    // The current reader's open loans (linked to sPersonas below). A book has
    // one open loan at most, so the book's key is the rows' key.
    qPanemtasGram->setSql({QStringLiteral("SELECT UZSKAITE.GRAMATA_FK, GRAMATAS.NOSAUKUMS, UZSKAITE.TERMINS, "
                                          "UZSKAITE.IZDOSANAS_DAT,"),
                           QStringLiteral("TRIM(COALESCE(AUTORI.UZVARDS, '') + ' ' + COALESCE(AUTORI.VARDS, '')) AS AUTORS, "
                                          "UZSKAITE.PERSONA_FK"),
                           QStringLiteral("FROM UZSKAITE"),
                           QStringLiteral("LEFT JOIN GRAMATAS ON GRAMATAS.GRAMATA_ID = UZSKAITE.GRAMATA_FK"),
                           QStringLiteral("LEFT JOIN AUTORI ON AUTORI.AUTORS_ID = GRAMATAS.AUTORS_FK"),
                           QStringLiteral("WHERE UZSKAITE.NODOSANAS_DAT IS NULL")});
    // The left joins keep a loan in the list when its book or author is missing. The author's text
    // is then empty rather than null, since COALESCE replaces both parts and TRIM removes the
    // space between them.
    qPanemtasGram->setKeyField(QStringLiteral("GRAMATA_FK"));
    qPanemtasGram->addField(QStringLiteral("gramata_fk"), FieldType::Integer).setDisplayLabel(QStringLiteral("Kods")).setDisplayWidth(5);
    qPanemtasGram->addField(QStringLiteral("nosaukums"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Nosaukums")).setDisplayWidth(11);
    qPanemtasGram->addField(QStringLiteral("termins"), FieldType::DateTime).setDisplayLabel(QStringLiteral("Jāatdod līdz")).setDisplayWidth(10);
    qPanemtasGram->addField(QStringLiteral("izdosanas_dat"), FieldType::DateTime).setDisplayLabel(QStringLiteral("Izsniegta")).setDisplayWidth(15);
    // Room for both parts of a name and the space: 50 + 1 + 50 = 101.
    qPanemtasGram->addField(QStringLiteral("autors"), FieldType::String, 101).setDisplayLabel(QStringLiteral("Autors")).setDisplayWidth(20);
    // Has no label, but must stay in the statement and among the fields: the master link below
    // matches it with the current reader's persona_id.
    qPanemtasGram->addField(QStringLiteral("persona_fk"), FieldType::Integer);

    // A second dataset over the authors' table, with labels and widths of its own. It shares the
    // new-record and delete handlers with tAutori.
    tAutoriLook->setTableName(QStringLiteral("autori"));
    tAutoriLook->addField(QStringLiteral("autors_id"), FieldType::Integer).setDisplayLabel(QStringLiteral("Kods")).setDisplayWidth(8);
    tAutoriLook->addField(QStringLiteral("uzvards"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Uzvārds")).setDisplayWidth(15);
    tAutoriLook->addField(QStringLiteral("vards"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Vārds")).setDisplayWidth(15);

    tGramLook->setTableName(QStringLiteral("gramatas"));
    tGramLook->addField(QStringLiteral("gramata_id"), FieldType::Integer).setDisplayLabel(QStringLiteral("Grāmatas kods"));
    tGramLook->addField(QStringLiteral("nosaukums"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Nosaukums")).setDisplayWidth(20);
    // The upper limit belongs to this dataset; tGramatas and tGramatasUzvietas declare the same
    // column without one.
    tGramLook->addField(QStringLiteral("izdosanas_dat"), FieldType::SmallInt)
        .setDisplayLabel(QStringLiteral("Izdošanas datums"))
        .setDisplayWidth(6)
        .setMaxValue(2099);
    tGramLook->addField(QStringLiteral("autors_fk"), FieldType::Integer);
    tGramLook->addField(QStringLiteral("irUzvietas"), FieldType::Boolean).setRequired(true);
    // The key is spelt autors_id here and AUTORS_ID where qAutors declares it, so the lookup
    // relies on field names matching regardless of case.
    tGramLook->addLookupField(QStringLiteral("AUTORS"), 20, QStringLiteral("autors_fk"), qAutors,
                              QStringLiteral("autors_id"), QStringLiteral("Expr1001"))
        .setDisplayLabel(QStringLiteral("Autors"));

    tPersLook->setTableName(QStringLiteral("personas"));
    tPersLook->addField(QStringLiteral("persona_id"), FieldType::Integer).setDisplayLabel(QStringLiteral("Kods")).setDisplayWidth(8);
    tPersLook->addField(QStringLiteral("uzvards"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Uzvārds")).setDisplayWidth(15);
    tPersLook->addField(QStringLiteral("vards"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Vārds")).setDisplayWidth(15);
    tPersLook->addField(QStringLiteral("adrese"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Adrese")).setDisplayWidth(25);
    tPersLook->addField(QStringLiteral("telefons"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Tālruņa nr")).setDisplayWidth(10);


    // Declares the same stored columns as tGramatas, but no author lookup. No filter on irUzvietas
    // is set here, so the name alone says nothing about which books it holds.
    tGramatasUzvietas->setTableName(QStringLiteral("gramatas"));
    tGramatasUzvietas->setIndexFieldNames(QStringLiteral("autors_fk"));
    tGramatasUzvietas->addField(QStringLiteral("gramata_id"), FieldType::Integer);
    tGramatasUzvietas->addField(QStringLiteral("nosaukums"), FieldType::String, 50);
    tGramatasUzvietas->addField(QStringLiteral("izdosanas_dat"), FieldType::SmallInt);
    tGramatasUzvietas->addField(QStringLiteral("autors_fk"), FieldType::Integer);
    tGramatasUzvietas->addField(QStringLiteral("irUzvietas"), FieldType::Boolean).setRequired(true);

    // Open loans by book: a book list looks up when each is due.
    qNeatdotas->setSql({QStringLiteral("SELECT GRAMATA_FK, TERMINS FROM UZSKAITE WHERE NODOSANAS_DAT IS NULL")});
    // The Termins lookup in tGramatuSaraksts searches by this key. A book with no open loan has no
    // row here, so its due date stays empty.
    qNeatdotas->setKeyField(QStringLiteral("GRAMATA_FK"));
    qNeatdotas->addField(QStringLiteral("gramata_fk"), FieldType::Integer);
    qNeatdotas->addField(QStringLiteral("termins"), FieldType::DateTime);
    // Reservations in any other state are left out of the statement, so they give the Plaukta
    // lookup below nothing to find.
    qPlaukta->setSql({QStringLiteral("SELECT PLAUKTA_GRAMATA_FK, PLAUKTA_LIDZ FROM REZERVACIJAS WHERE STAVOKLIS = 'plaukta'")});
    qPlaukta->setKeyField(QStringLiteral("PLAUKTA_GRAMATA_FK"));
    qPlaukta->addField(QStringLiteral("plaukta_gramata_fk"), FieldType::Integer);
    qPlaukta->addField(QStringLiteral("plaukta_lidz"), FieldType::DateTime);

    // Differs from qAutors in two ways: a space stands between the parts, and a missing part
    // counts as empty. A surname with a null first name gives the surname, where a plain sum would
    // give null.
    qAutoruVardi->setSql({QStringLiteral("SELECT AUTORS_ID, TRIM(COALESCE(UZVARDS, '') + ' ' + COALESCE(VARDS, '')) AS VARDS"),
                          QStringLiteral("FROM AUTORI")});
    qAutoruVardi->setKeyField(QStringLiteral("AUTORS_ID"));
    qAutoruVardi->addField(QStringLiteral("autors_id"), FieldType::Integer);
    qAutoruVardi->addField(QStringLiteral("vards"), FieldType::String, 101);

    // In key order: a scanned code is found through the key at any size.
    tGramatuSaraksts->setTableName(QStringLiteral("gramatas"));
    tGramatuSaraksts->addField(QStringLiteral("gramata_id"), FieldType::Integer).setDisplayLabel(QStringLiteral("Kods")).setDisplayWidth(5);
    tGramatuSaraksts->addField(QStringLiteral("nosaukums"), FieldType::String, 50).setDisplayLabel(QStringLiteral("Nosaukums")).setDisplayWidth(9);
    tGramatuSaraksts->addField(QStringLiteral("irUzvietas"), FieldType::Boolean).setDisplayLabel(QStringLiteral("Stāvoklis")).setDisplayWidth(14).setRequired(true);
    // Has no label; it is declared because the Autors lookup below starts from it.
    tGramatuSaraksts->addField(QStringLiteral("autors_fk"), FieldType::Integer);
    // read with the books: a scan far along the list costs no second round trip for its authors
    tGramatuSaraksts->addLookupField(QStringLiteral("Autors"), 101, QStringLiteral("autors_fk"), qAutoruVardi,
                                     QStringLiteral("autors_id"), QStringLiteral("vards"))
        .setDisplayWidth(20)
        .setReadWithRows(true);
    // read with the books: each loan changes a book's state and its due date together
    tGramatuSaraksts->addLookupField(QStringLiteral("Termins"), 0, QStringLiteral("gramata_id"), qNeatdotas,
                                     QStringLiteral("gramata_fk"), QStringLiteral("termins"))
        .setDisplayLabel(QStringLiteral("Jāatdod līdz"))
        .setReadWithRows(true);
    // and a book on the premises may wait on the hold shelf
    tGramatuSaraksts->addLookupField(QStringLiteral("Plaukta"), 0, QStringLiteral("gramata_id"), qPlaukta,
                                     QStringLiteral("plaukta_gramata_fk"), QStringLiteral("plaukta_lidz"))
        .setDisplayLabel(QStringLiteral("Rezervēta līdz"))
        .setReadWithRows(true);

    // a stored record's code is named by its loans, books and printed labels
    for (Table *t : {tAutori, tPersonas, tGramatas, tAutoriLook, tGramLook, tPersLook, tGramatasUzvietas, tGramatuSaraksts}) {
        // The first field is the record's own code in each table of this loop. tUzskaite is not
        // among them: its first field is persona_fk, a reference to a reader. A table added to the
        // loop must declare its code first.
        t->field(0)->setFixedOnceStored(true);
        // names and titles may be left empty, never only spaces
        for (Field *f : t->fields())
            f->setNotBlank(schema::mustNotBeBlank(t->tableName(), f->name()));
    }

    // The sources come after the datasets they wrap and before the master links, which take
    // sAutori and sPersonas.
    sGramatas = named(new DataSource(tGramatas, this), "sGramatas");
    sAutori = named(new DataSource(tAutori, this), "sAutori");
    sPersonas = named(new DataSource(tPersonas, this), "sPersonas");
    sUzskaite = named(new DataSource(tUzskaite, this), "sUzskaite");
    sPersona = named(new DataSource(qPersona, this), "sPersona");
    sAutoriLook = named(new DataSource(tAutoriLook, this), "sAutoriLook");
    sGramLook = named(new DataSource(tGramLook, this), "sGramLook");
    sPersLook = named(new DataSource(tPersLook, this), "sPersLook");
    sTemp = named(new DataSource(qTemp, this), "sTemp");
    sPanemtasGram = named(new DataSource(qPanemtasGram, this), "sPanemtasGram");
    sGramatuSaraksts = named(new DataSource(tGramatuSaraksts, this), "sGramatuSaraksts");

    // Follows the author current in tAutori, not the one in tAutoriLook: with tAutori on code 7,
    // the books here are those with autors_fk 7.
    tGramLook->setMasterSource(sAutori, QStringLiteral("autors_id"), QStringLiteral("autors_fk"));
    // Follows tPersonas in the same way, which narrows the open loans of the whole library to
    // those of one reader.
    qPanemtasGram->setMasterSource(sPersonas, QStringLiteral("persona_id"), QStringLiteral("persona_fk"));

    // Designed components that no window shows and no code reads (qTemp is
    // opened afresh for each use), and the lending desk's lookup sources, read
    // by key: another desk's change is read only if a control ever shows
    // them, not after every loan.
    for (Dataset *d : {static_cast<Dataset *>(tUzskaite), static_cast<Dataset *>(qTemp),
                       static_cast<Dataset *>(tGramLook), static_cast<Dataset *>(tGramatasUzvietas),
                       static_cast<Dataset *>(tAutoriLook), static_cast<Dataset *>(qNeatdotas),
                       static_cast<Dataset *>(qPlaukta), static_cast<Dataset *>(qAutoruVardi)})
        d->setShownBy(this, false);

    // One handler serves several tables because it works on the dataset passed to it: two tables
    // of authors, two of readers and three of books. tGramatuSaraksts and tUzskaite are given
    // none, so a record begun in them gets no code from here.
    const auto authors = [this](Dataset &d) { tAutoriNewRecord(d); };
    const auto readers = [this](Dataset &d) { tPersonasNewRecord(d); };
    const auto books = [this](Dataset &d) { tGramatasNewRecord(d); };
    tAutori->onNewRecord = authors;
    tAutoriLook->onNewRecord = authors;
    tPersonas->onNewRecord = readers;
    tPersLook->onNewRecord = readers;
    tGramatas->onNewRecord = books;
    tGramLook->onNewRecord = books;
    tGramatasUzvietas->onNewRecord = books;
    tAutori->afterPost = [this](Dataset &d) { tAutoriAfterPost(d); };
    const auto authorGoes = [this](Dataset &d) { tAutoriBeforeDelete(d); };
    // Both tables of authors need the check, as an author can be deleted through either.
    tAutori->beforeDelete = authorGoes;
    tAutoriLook->beforeDelete = authorGoes;
}

// Runs once, at the end of construction. Besides the datasets left to openDesk(), qPersona and
// qGramatasFind are not opened here either, so their users have to open them.
void TDM::open()
{
    // In declaration order; masters and looked-up datasets are open before those that follow them.
    for (Dataset *d : {static_cast<Dataset *>(tAutori), static_cast<Dataset *>(tPersonas),
                       static_cast<Dataset *>(tUzskaite), static_cast<Dataset *>(tGramatas),
                       static_cast<Dataset *>(qAutors), static_cast<Dataset *>(qTemp),
                       static_cast<Dataset *>(tAutoriLook), static_cast<Dataset *>(tGramLook),
                       static_cast<Dataset *>(tPersLook), static_cast<Dataset *>(tGramatasUzvietas)})
        d->open();
}

// May be called again: datasets already active are passed over and not read anew. The book list
// comes last because its lookups read qNeatdotas, qPlaukta and qAutoruVardi; the reader's loans
// rely on tPersonas, which open() has opened by then.
void TDM::openDesk()
{
    // read when the lending window is first shown, not at every start
    for (Dataset *d : {static_cast<Dataset *>(qPanemtasGram), static_cast<Dataset *>(qNeatdotas),
                       static_cast<Dataset *>(qPlaukta), static_cast<Dataset *>(qAutoruVardi),
                       static_cast<Dataset *>(tGramatuSaraksts)})
        if (!d->isActive())
            d->open();
}

// Returns the next code as text: one above the largest given in the dataset's table, so 41 leads
// to 42. The table's name comes from the dataset itself, hence the refusal of a query, which is no
// Table.
QString TDM::NextId(Dataset &dataSet)
{
    auto *table = qobject_cast<Table *>(&dataSet);
    if (!table)
        throw Error(QStringLiteral("Datu kopai «%1» nevar piešķirt atslēgu: tā nav tabula.").arg(dataSet.objectName()));
    // qTemp is shared scratch space: whatever it held is closed and its statement cleared. It
    // stays open on the new result after the return, until its next use.
    qTemp->close();
    qTemp->clearSql();
    // one above the largest code ever given: a deleted record's code means that record forever
    qTemp->addSql(schema::largestKeySql(table->tableName()));
    qTemp->open();
    // Read by position, so the statement must give the code as its first column.
    const QVariant largest = qTemp->field(0)->value();
    // No code has been given in this table yet, so counting starts at 1.
    if (largest.isNull())
        return QStringLiteral("1");
    bool ok = false;
    // Spaces around the number do no harm, but a text such as 4a or an empty one fails the
    // conversion and ends in the error below, rather than in a code made from part of it.
    const qlonglong number = largest.toString().trimmed().toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("Lielākā atslēga «%1» tabulā «%2» nav vesels skaitlis.")
                        .arg(largest.toString(), table->tableName()));
    // Past 9999 the key keeps counting: cutting it to four characters would repeat keys.
    return QString::number(number + 1);
}

void TDM::tAutoriNewRecord(Dataset &dataSet)
{
    // The first field is autors_id in both tables that use this handler.
    dataSet.field(0)->setValue(NextId(dataSet));
}

void TDM::tPersonasNewRecord(Dataset &dataSet)
{
    dataSet.field(0)->setValue(NextId(dataSet));
}

void TDM::tGramatasNewRecord(Dataset &dataSet)
{
    dataSet.field(0)->setValue(NextId(dataSet));
    // Fills the required field along with the code: a new book starts as true, and
    // tGramatuSaraksts shows the same column as the book's state.
    dataSet.fieldByName(QStringLiteral("irUzvietas"))->setValue(true);
}

void TDM::tAutoriAfterPost(Dataset &)
{
    // Closing and opening runs the statement again. Without it the author lookups of the book
    // tables would go on using names read before the post.
    qAutors->close();
    qAutors->open();
}

// Refuses by throwing, and lets the deletion go on by returning.
void TDM::tAutoriBeforeDelete(Dataset &dataSet)
{
    // the registry refuses it too; here the librarian learns how many books hold the author
    const QVariant author = dataSet.field(0)->value();
    // Counted in the database and not in the rows of tGramatas, so the answer does not depend on
    // what that dataset has loaded or where it stands.
    const qlonglong books = db->scalar(QStringLiteral("SELECT COUNT(*) FROM gramatas WHERE autors_fk = ?"), {author}).toLongLong();
    if (books == 0)
        return;
    // With one part empty the pattern leaves a space at one end, and with both empty nothing but a
    // space; trimming gives the bare name or an empty text.
    const QString name = QStringLiteral("%1 %2")
                             .arg(dataSet.fieldByName(QStringLiteral("uzvards"))->asString(),
                                  dataSet.fieldByName(QStringLiteral("vards"))->asString())
                             .trimmed();
    // An author with neither name is pointed out by code alone, so that the message never shows
    // empty quotation marks.
    const QString who = name.isEmpty() ? QStringLiteral("ar kodu %1").arg(author.toString())
                                       : QStringLiteral("«%1» (kods %2)").arg(name, author.toString());
    // The noun agrees with the count: 1 and 21 take the singular, 3 and 11 the plural.
    // Kind::Refused marks the error as a refusal for whoever catches it.
    throw Error(QStringLiteral("Autoru %1 nevar izdzēst: reģistrā ir %2 %3. Vispirms tām jānorāda cits autors "
                               "vai tās jāizdzēš.")
                    .arg(who)
                    .arg(books)
                    .arg(counted::singular(books) ? QStringLiteral("viņa grāmata") : QStringLiteral("viņa grāmatas")),
                Error::Kind::Refused);
}
