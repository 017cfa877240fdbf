#pragma once
// The change follower: follows the changes other desks and windows make to
// the rows of a dataset (Database::tableChanged), keeping which rows and
// columns changed, and has them read again on the next turn of the event
// loop, or, while no control shows the dataset, once one shows it again
// (shown by). Rows that only changed their values keep their places, and
// then only those rows are read again.
#include "engine/changedrows.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <optional>

namespace engine {

class Dataset;

class ChangeFollower
{
public:
    explicit ChangeFollower(Dataset &dataset);

    // --- shown by (see Dataset::setShownBy) ---------------------------------
    void setShownBy(const QObject *source, bool seen);
    void forgetViewer(const QObject *source);
    // No control shows the rows now, though some did or will.
    bool unseen() const;
    // A control shows the rows now.
    bool onScreen() const;
    // Another dataset's lookup reads this one: its changes are told at once, for the texts looked up.
    void addLookupUser() { ++m_lookupUsers; }

    // --- changes ---------------------------------------------------------
    // Rows changed elsewhere, not yet read again.
    bool pending() const { return m_changed; }
    // Every change so far is read now.
    void allRead() { m_changed = m_rowsCameOrWent = false; }
    // The rows were not read at all: every one is read when shown.
    void noneRead() { m_changed = m_rowsCameOrWent = true; }
    // The rows held took in this program's own store: its notice is what was taken in.
    void storedHere();
    // After a read since `mark` took in every row changed elsewhere: marks the
    // changes read, so the next turn does not read those rows again.
    bool readBy(quint64 mark);
    // A change left pending (the record was being edited) is read on the next turn.
    void readSoon();
    // Whether the dataset reads rows of `table`.
    bool readsTable(const QString &table) const;

private:
    // Rows of `table` changed here or at another desk: read again what is shown,
    // once the record is not being edited.
    void follow(const QString &table, const QObject *by, bool valuesOnly, const QStringList &columns,
                const ChangedRows &rows);
    void readAgain();
    // Whether rows changed elsewhere keep their places in the dataset's order.
    bool placesStand() const;
    // Names of the lookups read with the rows whose lookup reads the table.
    QStringList lookupsReadWithRows(const QString &table) const;
    // Keys of the dataset's rows among those a change of `table` names; none
    // when the change does not say.
    std::optional<QVariantList> changedKeys(const QString &table, bool own, const ChangedRows &rows) const;

    Dataset &m_dataset;
    QTimer m_rereading; // another desk's change read on the next turn of the event loop
    QHash<const QObject *, bool> m_shownBy; // data sources and whether a control of theirs is on screen
    int m_lookupUsers = 0;    // datasets whose lookup fields read this one
    bool m_changed = false;   // rows changed elsewhere, not yet read again
    bool m_rowsCameOrWent = false; // ... and some of them were added or deleted
    std::optional<QStringList> m_changedColumns; // ... only these; none: any may have
    std::optional<QVariantList> m_changedKeys;   // ... only the rows with these keys; none: any may have
    mutable QString m_readFrom;        // the text whose words m_readWords holds
    mutable QSet<QString> m_readWords; // in lower case
};

} // namespace engine
