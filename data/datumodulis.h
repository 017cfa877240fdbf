#pragma once
// The data module: the connection and every dataset and data source of the
// registry by name, the schema, key generation and new-record defaults.
// Uses the engine only; knows no window or control.
//
// It takes part in an edit only through the datasets' plain callbacks: a new
// record (append) calls onNewRecord, which gives the next key and the defaults
// (an exception there leaves no new record), and a Post of an author calls
// afterPost, which reads the author list again. Keystrokes and Post otherwise
// pass from the controls to the datasets and back as the engine tells; the
// signals return to the controls through the data sources named here.

#include <QObject>
#include <QString>

#include <functional>

namespace engine {
class Database;
class Dataset;
class DataSource;
class Query;
class Table;
} // namespace engine

class TDM : public QObject
{
    Q_OBJECT
public:
    // Connects to the alias "Tovrel" and opens the datasets marked open at
    // start; an empty embedded database gets the schema first, an older one
    // is backed up and upgraded (`progress` hears what is being done). Throws
    // engine::Error when the database, a table, a column or a query is
    // missing, and for a registry of another version that it may not upgrade.
    explicit TDM(QObject *parent = nullptr, const std::function<void(const QString &)> &progress = {});
    ~TDM() override;

    engine::Database *db;

    engine::Table *tAutori;
    engine::Table *tPersonas;
    engine::Table *tUzskaite;
    engine::Table *tGramatas;
    engine::Query *qAutors;
    engine::Query *qTemp;
    engine::Query *qPersona;
    engine::Query *qPanemtasGram;
    engine::Table *tAutoriLook;
    engine::Table *tGramLook;
    engine::Table *tPersLook;
    engine::Query *qGramatasFind;
    engine::Table *tGramatasUzvietas;
    // The lending desk: open loans by book (the due date a book list looks
    // up), authors by name, and the books with their state.
    engine::Query *qNeatdotas;
    // books on the hold shelf: until when each waits for its reader
    engine::Query *qPlaukta;
    engine::Query *qAutoruVardi;
    engine::Table *tGramatuSaraksts;

    engine::DataSource *sGramatas;
    engine::DataSource *sAutori;
    engine::DataSource *sPersonas;
    engine::DataSource *sUzskaite;
    engine::DataSource *sPersona;
    engine::DataSource *sAutoriLook;
    engine::DataSource *sGramLook;
    engine::DataSource *sPersLook;
    engine::DataSource *sTemp;
    engine::DataSource *sPanemtasGram; // the current reader's open loans
    engine::DataSource *sGramatuSaraksts;

    // New-record handlers: give the record its key (books: on the premises). Throw engine::Error.
    void tAutoriNewRecord(engine::Dataset &dataSet);
    void tPersonasNewRecord(engine::Dataset &dataSet);
    void tGramatasNewRecord(engine::Dataset &dataSet);
    // Reads the author list again so a stored author is offered at once. Throws engine::Error.
    void tAutoriAfterPost(engine::Dataset &dataSet);
    // Refuses, saying how many, to delete an author whom books name. Throws engine::Error.
    void tAutoriBeforeDelete(engine::Dataset &dataSet);

    // Opens the lending desk's lists (the current reader's loans, the books
    // with their state); a no-op once open. Throws engine::Error.
    void openDesk();

private:
    void declare();
    void open();
    // The next key of a table as text: one above the largest stored, "1" for an empty table.
    QString NextId(engine::Dataset &dataSet);
};

extern TDM *DM;
