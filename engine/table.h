#pragma once
#include "engine/dataset.h"

namespace engine {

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

protected:
    Source describe() override;
    void initNewRecord() override;

private:
    QString m_tableName;
    QString m_indexField;
};

} // namespace engine
