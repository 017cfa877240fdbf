#pragma once
#include "engine/dataset.h"

#include <QPointer>

namespace engine {

class DataSource;

// A table of the database as a dataset, ordered by an optional field and then
// by its key; it may follow a master as the detail of a master-detail link.
class Table : public Dataset
{
    Q_OBJECT
public:
    explicit Table(Database *db, QObject *parent = nullptr);

    // Throws Error on an open table.
    void setTableName(const QString &name);
    QString tableName() const override { return m_tableName; }
    // One field that orders the rows before the key; empty: by key.
    void setIndexFieldNames(const QString &field);
    QString indexFieldNames() const { return m_indexField; }

    // Holds only the rows whose `detailField` equals `masterField` of the
    // master's current record, and follows the master as it moves.
    void setMasterSource(DataSource *master, const QString &masterField, const QString &detailField);
    DataSource *masterSource() const { return m_master; }

protected:
    Source describe() override;
    void initNewRecord() override;

private:
    QVariant masterKey() const;
    void masterChanged();
    void linkTo(const QVariant &key, QString &sql, QVariantList &params) const;

    QString m_tableName;
    QString m_indexField;
    QPointer<DataSource> m_master;
    QString m_masterField;
    QString m_detailField;
    QVariant m_linkedKey;
};

} // namespace engine
