#pragma once
#include "engine/database.h"
#include "engine/dataset.h"

#include <QStringList>

namespace engine {

// The result of an SQL text of the system's dialect, read-only. Changing the
// text closes the query; parameters (`:name`) are bound as values.
class Query : public Dataset
{
    Q_OBJECT
public:
    explicit Query(Database *db, QObject *parent = nullptr);

    QStringList sql() const { return m_sql; }
    void setSql(const QStringList &lines);
    void addSql(const QString &line);
    void clearSql();

    // A result column that is unique in every row (a table's key): the rows are
    // ordered and paged by it. Ignored while the text has no such column.
    void setKeyField(const QString &column) { m_keyField = column; }
    QString keyField() const { return m_keyField; }

    void setParam(const QString &name, const QVariant &value);
    QVariant param(const QString &name) const { return m_params.value(name.toLower()); }

protected:
    Source describe() override;

private:
    QStringList m_sql;
    QHash<QString, QVariant> m_params;
    QString m_keyField;
    // The columns of the last text run, and the schema they were read under.
    QString m_shapeSql;
    ResultSet m_shape;
    quint64 m_shapeGeneration = 0;
};

} // namespace engine
