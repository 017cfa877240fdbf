#include "engine/changefollower.h"
#include "engine/database.h"
#include "engine/dataset.h"
#include "engine/error.h"
#include "engine/field.h"

#include <QRegularExpression>

namespace engine {

ChangeFollower::ChangeFollower(Dataset &dataset)
    : m_dataset(dataset)
{
    m_rereading.setSingleShot(true);
    m_rereading.setInterval(0);
    QObject::connect(&m_rereading, &QTimer::timeout, &dataset, [this] { readAgain(); });
    if (Database *db = dataset.database())
        QObject::connect(db, &Database::tableChanged, &dataset,
                         [this](const QString &table, const QObject *by, bool valuesOnly, const QStringList &columns,
                                const ChangedRows &rows) { follow(table, by, valuesOnly, columns, rows); });
}

// ---------------------------------------------------------------- shown by

bool ChangeFollower::onScreen() const
{
    for (const bool seen : m_shownBy)
        if (seen)
            return true;
    return false;
}

bool ChangeFollower::unseen() const
{
    return !m_shownBy.isEmpty() && !onScreen();
}

void ChangeFollower::setShownBy(const QObject *source, bool seen)
{
    const bool was = unseen();
    m_shownBy.insert(source, seen);
    // read before the control paints the rows it now shows
    if (was && !unseen())
        readAgain();
}

void ChangeFollower::forgetViewer(const QObject *source)
{
    const bool was = unseen();
    m_shownBy.remove(source);
    // a window going away may take its controls along: read on the next turn, if ever
    if (was && !unseen() && m_changed)
        m_rereading.start();
}

// ---------------------------------------------------------------- changes

void ChangeFollower::follow(const QString &table, const QObject *by, bool valuesOnly, const QStringList &columns,
                            const ChangedRows &rows)
{
    if (by == &m_dataset || !m_dataset.isActive())
        return;
    QStringList named = columns;
    const bool own = table.isEmpty() || readsTable(table);
    if (!own) {
        // a lookup read with the rows: only its values change, each in its row
        named = lookupsReadWithRows(table);
        if (named.isEmpty())
            return;
        valuesOnly = true;
    }
    // the columns and rows changed are known only while every change since the last read named them
    if (!m_changed) {
        m_changedColumns = QStringList();
        m_changedKeys = QVariantList();
    }
    if (named.isEmpty() || !m_changedColumns)
        m_changedColumns.reset();
    else
        *m_changedColumns += named;
    const std::optional<QVariantList> keys = table.isEmpty() ? std::nullopt : changedKeys(table, own, rows);
    if (!keys || !m_changedKeys)
        m_changedKeys.reset();
    else
        *m_changedKeys += *keys;
    m_changed = true;
    m_rowsCameOrWent = m_rowsCameOrWent || !valuesOnly;
    m_rereading.start();
}

bool ChangeFollower::placesStand() const
{
    const Dataset &d = m_dataset;
    const auto &source = d.m_source;
    if (m_rowsCameOrWent || source.ordered)
        return false;
    const bool condition = !source.linkSql.isEmpty() || (d.m_filtered && !d.m_filter.sql.isEmpty());
    // in key order with no condition every row keeps its place
    if (source.orderColumn < 0 && !condition)
        return true;
    if (!m_changedColumns)
        return false;
    // otherwise, while no column changed that the order or a condition names
    const QString order = source.columnNames.value(source.orderColumn);
    static const QRegularExpression word(QStringLiteral("\\w+"));
    for (const QString &changed : *m_changedColumns) {
        if (source.orderColumn >= 0 && changed.compare(order, Qt::CaseInsensitive) == 0)
            return false;
        for (const QString *sql : {&source.linkSql, &d.m_filter.sql})
            for (auto it = word.globalMatch(*sql); it.hasNext();)
                if (it.next().captured().compare(changed, Qt::CaseInsensitive) == 0)
                    return false;
    }
    return true;
}

void ChangeFollower::readAgain()
{
    Dataset &d = m_dataset;
    // a record being edited is never replaced under the user's hands: after
    // Post or Cancel its row shows the other desk's change; rows nobody sees
    // are read when somebody does
    if (!m_changed || d.state() != State::Browse)
        return;
    // the rows held stay while the server is away; it reads everything again when back
    if (d.m_db->serverAway())
        return;
    if (unseen()) {
        // the texts others look up here are asked for again, by key, at
        // once; the rows themselves are read when shown
        if (m_lookupUsers > 0)
            d.lookedUpTextsChanged();
        return;
    }
    // Rows that only changed their values keep their places: the count, the
    // far-jump position index and the record's position stand, and only the rows
    // shown are read again.
    const bool placesStand = this->placesStand();
    m_changed = m_rowsCameOrWent = false;
    try {
        if (placesStand)
            d.readRowsAgain(std::exchange(m_changedKeys, std::nullopt));
        else
            d.refresh();
    } catch (const Error &) {
        // the next action of the user meets the fault and reports it
    }
}

void ChangeFollower::readSoon()
{
    if (m_changed)
        m_rereading.start();
}

void ChangeFollower::storedHere()
{
    m_changed = m_rowsCameOrWent = false;
    m_changedKeys.reset();
    m_changedColumns.reset();
}

bool ChangeFollower::readBy(quint64 mark)
{
    // rows that changed their values here, each read again since: nothing is left to read
    if (!m_changed || m_rowsCameOrWent || !m_changedKeys || !placesStand())
        return false;
    for (const QVariant &key : std::as_const(*m_changedKeys))
        if (!m_dataset.m_rows.heldOnlySince(key, mark))
            return false;
    m_changed = false;
    m_changedKeys.reset();
    m_changedColumns.reset();
    m_dataset.m_lookups.clear();
    return true;
}

bool ChangeFollower::readsTable(const QString &table) const
{
    const QString from = m_dataset.tableName().isEmpty() ? m_dataset.m_source.from : m_dataset.tableName();
    // every store asks every dataset: the words are taken out once per text
    if (from != m_readFrom) {
        static const QRegularExpression word(QStringLiteral("\\w+"));
        m_readWords.clear();
        for (auto it = word.globalMatch(from); it.hasNext();)
            m_readWords.insert(it.next().captured().toLower());
        m_readFrom = from;
    }
    return m_readWords.contains(table.toLower());
}

std::optional<QVariantList> ChangeFollower::changedKeys(const QString &table, bool own, const ChangedRows &rows) const
{
    const auto &source = m_dataset.m_source;
    if (rows.isEmpty() || source.keyColumn < 0)
        return std::nullopt;
    const QString key = source.columnNames[source.keyColumn];
    if (own) {
        const auto it = rows.constFind(key.toLower());
        return it == rows.cend() ? std::nullopt : std::optional<QVariantList>(*it);
    }
    // a lookup read with the rows, matched on this dataset's key: the rows
    // whose key is among the looked-up rows' values
    QVariantList keys;
    for (const Field *f : m_dataset.fields()) {
        if (!f->isLookup() || f->column() < 0 || !f->lookupDataset()->m_follower.readsTable(table))
            continue;
        const Dataset *other = f->lookupDataset();
        const Field *otherKey = other->findField(f->lookupKeyFieldName());
        const auto it =
            otherKey ? rows.constFind(other->m_source.columnNames[otherKey->column()].toLower()) : rows.cend();
        if (f->keyFieldName().compare(key, Qt::CaseInsensitive) != 0 || it == rows.cend())
            return std::nullopt;
        keys += *it;
    }
    return keys;
}

QStringList ChangeFollower::lookupsReadWithRows(const QString &table) const
{
    QStringList out;
    for (const Field *f : m_dataset.fields())
        if (f->isLookup() && f->column() >= 0 && f->lookupDataset()->m_follower.readsTable(table))
            out << f->name();
    return out;
}

} // namespace engine
