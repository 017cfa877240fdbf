#pragma once
#include <QLineEdit>

namespace engine {
class DataSource;
class Dataset;
class Field;
} // namespace engine

namespace widgets {

class SourceLink;

// A line showing one field of a data source's current record. The first
// keystroke that changes the text starts editing the record; a value the
// field refuses shows its error and the field's own value comes back.
class DbEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DbEdit(QWidget *parent = nullptr);
    DbEdit(engine::DataSource *source, const QString &fieldName, QWidget *parent = nullptr);

    void setDataSource(engine::DataSource *source);
    engine::DataSource *dataSource() const;
    void setDataField(const QString &fieldName);
    QString dataField() const { return m_fieldName; }
    // The bound field; nullptr when unbound or the dataset has no such field.
    engine::Field *field() const;

private:
    void showValue();
    void userEdited(const QString &text);

    SourceLink *m_link;
    QString m_fieldName;
    bool m_writing = false;
};

} // namespace widgets
