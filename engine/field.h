#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace engine {

class Dataset;

// How every window writes a day and a moment: 31.12.2026 and 31.12.2026 14:05
// (empty for none). Typed values are read back in the same forms.
inline constexpr char16_t kDayFormat[] = u"dd.MM.yyyy";
inline constexpr char16_t kTimeFormat[] = u"HH:mm";
inline constexpr char16_t kMomentFormat[] = u"dd.MM.yyyy HH:mm";
QString shownDay(const QDate &day);
QString shownDay(const QDateTime &at);
QString shownMoment(const QDateTime &at);

enum class FieldType { Integer, SmallInt, Float, String, Boolean, DateTime };

// One field of a dataset: its declaration and its value in the current record.
class Field
{
public:
    QString name() const { return m_name; }
    FieldType type() const { return m_type; }
    // Largest number of characters of a text field (0: no limit).
    int size() const { return m_size; }
    QString displayLabel() const { return m_label.isEmpty() ? m_name : m_label; }
    int displayWidth() const;
    bool required() const { return m_required; }
    QVariant maxValue() const { return m_maxValue; }
    Dataset *dataset() const { return m_dataset; }

    Field &setDisplayLabel(const QString &label) { m_label = label; return *this; }
    Field &setDisplayWidth(int characters) { m_displayWidth = characters; return *this; }
    Field &setRequired(bool required) { m_required = required; return *this; }
    Field &setMaxValue(const QVariant &value) { m_maxValue = value; return *this; }
    // A value typed only into a new record: a control shows it read-only once the record is stored.
    Field &setFixedOnceStored(bool fixed) { m_fixedOnceStored = fixed; return *this; }
    bool fixedOnceStored() const { return m_fixedOnceStored; }
    // A text that may be empty but never only spaces (a name, a title).
    Field &setNotBlank(bool notBlank) { m_notBlank = notBlank; return *this; }
    bool notBlank() const { return m_notBlank; }
    // A lookup read with each row, by the row's own statement, for looked-up
    // rows that change together with this dataset's (a loan's due date beside
    // its book): their change then costs no statement of its own. Where this
    // dataset does not read one table, or the lookup's source takes
    // parameters, it is looked up as any other.
    Field &setReadWithRows(bool withRows) { m_withRows = withRows; return *this; }

    // Position in the dataset's field list, from 0.
    int index() const;
    // Moves the field in the list; the others keep their order behind it.
    void setIndex(int index);

    // Where the value sits in a row of the dataset; -1 for a lookup field not read with the rows.
    int column() const { return m_column; }

    bool isLookup() const { return m_lookupDataset != nullptr; }
    QString keyFieldName() const { return m_keyField; }
    Dataset *lookupDataset() const { return m_lookupDataset; }
    QString lookupKeyFieldName() const { return m_lookupKeyField; }
    QString lookupResultFieldName() const { return m_lookupResultField; }

    // The value in the current record; throws Error on a closed dataset.
    QVariant value() const;
    // The value as text: shownText(value()).
    QString asString() const;
    // A value of this field as the user reads it: a date and time as
    // shownMoment() writes it, a null as an empty text.
    QString shownText(const QVariant &value) const;
    bool isNull() const { return value().isNull(); }
    // Stores a value in the current record, entering edit from browse.
    // Throws Error when the value does not fit the field or the dataset cannot change.
    void setValue(const QVariant &value);
    void clear() { setValue(QVariant()); }

    // The value as this field stores it; throws Error naming the field and the value.
    QVariant convert(const QVariant &value) const;
    // A stored value as this field reads it (back ends differ in types).
    QVariant normalize(const QVariant &stored) const;

private:
    friend class Dataset;
    Field(Dataset *dataset, const QString &name, FieldType type, int size);

    Dataset *m_dataset;
    QString m_name;
    FieldType m_type;
    int m_size;
    QString m_label;
    int m_displayWidth = 0;
    bool m_required = false;
    bool m_fixedOnceStored = false;
    bool m_notBlank = false;
    QVariant m_maxValue;
    int m_column = -1; // where the value sits in a row; -1 for a lookup not read with the rows
    bool m_withRows = false;
    QString m_keyField;
    Dataset *m_lookupDataset = nullptr;
    QString m_lookupKeyField;
    QString m_lookupResultField;
};

// The type of a field for a column the database describes as `type`.
FieldType fieldTypeFor(QMetaType type);

// Text a database can hold and give back as written: no NUL, no lone surrogate,
// no U+FFFE or U+FFFF, no U+FEFF at the start.
bool storableText(const QString &text);
// Whether a text holds something, but only spaces, tabs or line ends.
bool blankText(const QString &text);
// Number of characters as a user counts them (code points, not UTF-16 units).
int characterCount(const QString &text);
// Whether two values read or typed are the same; a null only the same as a null.
bool sameValue(const QVariant &a, const QVariant &b);

} // namespace engine
