/*
 * Makes an SQL text readable as a dataset by wrapping it as a subquery named q and learning its
 * columns from a run that returns no rows. Changing the text closes the dataset, while a new
 * parameter value waits until describe() next gathers the values.
 */
#include "engine/query.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QRegularExpression>

namespace engine {

Query::Query(Database *db, QObject *parent)
    : Dataset(db, parent)
{
}

void Query::setSql(const QStringList &lines)
{
    close();
    m_sql = lines;
}

void Query::addSql(const QString &line)
{
    close();
    m_sql.append(line);
}

void Query::clearSql()
{
    close();
    m_sql.clear();
}

// Names are kept in lower case, so :Name and :name share one value.
void Query::setParam(const QString &name, const QVariant &value)
{
    // a typed text is compared with texts stored composed
    m_params.insert(name.toLower(), value.typeId() == QMetaType::QString
                                        ? QVariant(value.toString().normalized(QString::NormalizationForm_C))
                                        : value);
}

Dataset::Source Query::describe()
{
    // The text goes inside parentheses, where a closing semicolon would end the statement too
    // early.
    QString text = m_sql.join(u'\n').trimmed();
    while (text.endsWith(u';'))
        text.chop(1);
    if (text.isEmpty())
        throw Error(QStringLiteral("Vaicājumam «%1» nav teksta.").arg(objectName()));
    Database *db = database();
    const dialect::Translated translated = db->translate(text);

    Source s;
    // Values are appended in the order of the translated names, so the index the pattern test
    // below receives picks the matching value.
    for (const QString &name : translated.paramNames) {
        const auto it = m_params.constFind(name.toLower());
        if (it == m_params.cend())
            throw Error(QStringLiteral("Vaicājumam «%1» nav dota parametra «%2» vērtība.").arg(objectName(), name));
        // the back ends would cut or change such a text, and the query would ask something else
        if (it->typeId() == QMetaType::QString && !storableText(it->toString()))
            throw Error(QStringLiteral("Meklējamā tekstā ir rakstzīme, ko nevar meklēt (parametrs «%1»).").arg(name));
        s.fromParams << *it;
    }
    // A text value without % or _ counts as a plain pattern: "abc" does, "ab%" does not, and a
    // number never does.
    s.from = QStringLiteral("(%1) q").arg(dialect::withPlainLikes(translated, [&](qsizetype param) {
        const QVariant &pattern = s.fromParams[param];
        return pattern.typeId() == QMetaType::QString && !pattern.toString().contains(u'%')
               && !pattern.toString().contains(u'_');
    }));
    s.readOnly = true;
    // compiled once: each search opens its query again
    static const QRegularExpression orderBy(QStringLiteral("\\bORDER\\s+BY\\b"), QRegularExpression::CaseInsensitiveOption);
    s.ordered = text.contains(orderBy);
    // runs the text once without rows: a wrong text fails here, and the columns
    // are named; a text run before keeps its columns (a search run again)
    const QString shapeSql = QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(s.from);
    // Parameter values are not compared: the same SQL with other values reuses the columns until
    // the schema generation moves.
    if (shapeSql != m_shapeSql || db->schemaGeneration() != m_shapeGeneration) {
        // Cleared before the run, so that after a select that throws nothing matches and the next
        // call runs the text again.
        m_shapeSql.clear();
        m_shape = db->select(shapeSql, s.fromParams);
        m_shapeSql = shapeSql;
        m_shapeGeneration = db->schemaGeneration();
    }
    const ResultSet &shape = m_shape;
    for (int i = 0; i < shape.columns.size(); ++i) {
        const QString name = dialect::resultColumnName(db->backend(), shape.columns[i], translated);
        s.columnNames << name;
        // Quoted as an identifier with inner quotes doubled, so a column named a"b becomes "a""b".
        s.columnSql << u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
        s.columnTypes << shape.types.value(i);
        // Columns other than date-times get an empty entry, which keeps all the lists aligned by
        // column index.
        s.columnReadSql << (shape.types.value(i).id() == QMetaType::QDateTime
                                ? dialect::timestampAsText(db->backend(), s.columnSql.last())
                                : QString());
        s.columnIsText << (shape.types.value(i).id() == QMetaType::QString);
        if (!m_keyField.isEmpty() && name.compare(m_keyField, Qt::CaseInsensitive) == 0)
            s.keyColumn = i;
    }
    return s;
}

} // namespace engine
