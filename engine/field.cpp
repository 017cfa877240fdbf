/*
 * Converts, checks and shows the values of single fields, while the dataset holds the values
 * themselves. A Field keeps its declaration, and value() and setValue() go through to its Dataset.
 * Values reach a field's type by two paths: normalize() takes stored ones leniently, and convert()
 * takes typed ones strictly, throwing an Error in Latvian. Both pass dates through the wallClock()
 * helpers, which drop a zone and keep the clock's reading. The text helpers settle which
 * characters can be stored, how length is counted and what is blank.
 */
#include "engine/field.h"
#include "engine/dataset.h"
#include "engine/error.h"

#include <QDateTime>
#include <limits>
#include <algorithm>

namespace engine {

namespace {

// A refused value as the error messages quote it: a text of 40 characters stays whole, a longer
// one is cut and ends in an ellipsis.
QString shown(const QVariant &value)
{
    QString text = value.toString();
    if (characterCount(text) > 40)
        text = text.left(40) + QStringLiteral("…");
    return text;
}

} // namespace

bool storableText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // SQLite reads U+FFFE and U+FFFF back as U+FFFD; a leading U+FEFF is
        // taken for a byte order mark and dropped (SQLite's UTF-16, Qt's UTF-8)
        if (c.isNull() || c.unicode() >= 0xFFFE || (i == 0 && c.unicode() == 0xFEFF))
            return false;
        // A whole pair is stepped over here, so a low surrogate that the loop itself meets has no
        // high one before it and is refused.
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// A surrogate pair moves i twice but n once: a letter and an emoji outside the basic plane are
// three units and count as 2. A lone surrogate counts as one.
int characterCount(const QString &text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return n;
}

// The constructor is private, so a Field is made through its friend Dataset. The pointer is kept
// without ownership and used unchecked, so the dataset must outlive any use of the field.
Field::Field(Dataset *dataset, const QString &name, FieldType type, int size)
    : m_dataset(dataset)
    , m_name(name)
    , m_type(type)
    , m_size(size)
{
}

// A width set by hand wins if it is above 0; otherwise a text field takes its size limit, or 20
// without one.
int Field::displayWidth() const
{
    if (m_displayWidth > 0)
        return m_displayWidth;
    switch (m_type) {
    case FieldType::String:
        return m_size > 0 ? m_size : 20;
    case FieldType::SmallInt:
        return 6;
    case FieldType::Boolean:
        return 5;
    // shownMoment() writes 16 characters, as in 31.12.2026 14:05, so this leaves two to spare.
    case FieldType::DateTime:
        return 18;
    default:
        return 10;
    }
}

int Field::index() const
{
    // The cast only lets the pointer be compared with the list's entries; the field is not
    // changed.
    return m_dataset->fields().indexOf(const_cast<Field *>(this));
}

void Field::setIndex(int index)
{
    m_dataset->moveField(this, index);
}

QVariant Field::value() const
{
    return m_dataset->currentValue(this);
}

QString shownDay(const QDate &day)
{
    return day.isValid() ? day.toString(QStringView(kDayFormat)) : QString();
}

QString shownDay(const QDateTime &at)
{
    return at.isValid() ? shownDay(at.date()) : QString();
}

QString shownMoment(const QDateTime &at)
{
    return at.isValid() ? at.toString(QStringView(kMomentFormat)) : QString();
}

QString Field::asString() const
{
    return shownText(value());
}

QString Field::shownText(const QVariant &value) const
{
    if (value.isNull())
        return {};
    if (m_type == FieldType::DateTime)
        return shownMoment(value.toDateTime());
    return value.toString();
}

void Field::setValue(const QVariant &value)
{
    m_dataset->setCurrentValue(this, value);
}

namespace {

// A date and time as the clock on the wall showed it, held without a time
// zone (Qt::UTC only so that nothing converts it): the registry keeps no
// zone, and a local time would lose the hour that the clocks skip in spring.
QDateTime wallClock(const QDate &date, const QTime &time)
{
    // An invalid day or time makes the whole moment null, and convert() relies on that to try its
    // next form.
    return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
}

QDateTime wallClock(const QDateTime &dt)
{
    return dt.isValid() ? wallClock(dt.date(), dt.time()) : QDateTime();
}

// `yyyy-MM-dd`, then optionally ` ` or `T` and `HH:mm[:ss[.zzz]]`; null when not so.
QDateTime wallClock(const QString &text)
{
    const QString t = text.trimmed();
    const QDate date = QDate::fromString(t.left(10), Qt::ISODate);
    // Ten characters are a day alone, taken as midnight. Past this line the text has more than
    // ten, so t[10] exists.
    if (!date.isValid() || t.size() == 10)
        return t.size() == 10 ? wallClock(date, QTime(0, 0)) : QDateTime();
    if (t[10] != u' ' && t[10] != u'T')
        return {};
    QTime time = QTime::fromString(t.mid(11), Qt::ISODateWithMs);
    if (!time.isValid()) {
        // a zone written after the time: the time as written there
        const QDateTime zoned = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!zoned.isValid() || zoned.timeSpec() != Qt::OffsetFromUTC)
            return {};
        // The offset is dropped, not applied: 2024-12-31T14:05:00+02:00 stays 14:05 and does not
        // become 12:05.
        time = zoned.time();
    }
    return wallClock(date, time);
}

} // namespace

QVariant Field::normalize(const QVariant &stored) const
{
    if (stored.isNull() || !stored.isValid())
        return {};
    switch (m_type) {
    case FieldType::Integer:
    case FieldType::SmallInt:
        return stored.toLongLong();
    case FieldType::Float:
        return stored.toDouble();
    case FieldType::Boolean:
        // Back ends may hand a flag over as text; a text other than these three forms reads as
        // false, where convert() would throw.
        if (stored.typeId() == QMetaType::QString)
            return stored.toString() == u"1" || stored.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                   || stored.toString() == u"t";
        return stored.toBool();
    case FieldType::DateTime:
        if (stored.typeId() == QMetaType::QString)
            return wallClock(stored.toString());
        return wallClock(stored.toDateTime());
    case FieldType::String:
        return stored.toString();
    }
    return stored;
}

QVariant Field::convert(const QVariant &value) const
{
    if (!value.isValid() || value.isNull())
        return {};
    const bool isText = value.typeId() == QMetaType::QString;
    const QString text = isText ? value.toString() : QString();
    // Text fields are left out, because spaces are a value there and m_notBlank decides whether
    // they may stand.
    if (isText && m_type != FieldType::String && text.trimmed().isEmpty())
        return {}; // an emptied cell of a number, date or flag

    switch (m_type) {
    case FieldType::Integer:
    case FieldType::SmallInt: {
        bool ok = false;
        qlonglong n = 0;
        if (isText)
            n = text.trimmed().toLongLong(&ok);
        else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            // The number must survive the trip to a whole number and back: 3.0 gives 3 and passes,
            // 3.5 gives 3 and is refused.
            const double d = value.toDouble();
            ok = d == static_cast<double>(static_cast<qlonglong>(d));
            n = static_cast<qlonglong>(d);
        } else if (value.typeId() == QMetaType::Bool)
            ok = false;
        else
            n = value.toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("«%1» nav vesels skaitlis; laukā «%2» var ierakstīt tikai veselu skaitli.")
                            .arg(shown(value), m_name));
        // Both kinds are held as qlonglong, so the column's narrower range is checked by hand:
        // 40000 fits an Integer but not a SmallInt.
        const qlonglong low = m_type == FieldType::SmallInt ? -32768 : std::numeric_limits<qint32>::min();
        const qlonglong high = m_type == FieldType::SmallInt ? 32767 : std::numeric_limits<qint32>::max();
        if (n < low || n > high)
            throw Error(QStringLiteral("Skaitlis %1 laukam «%2» ir par lielu (atļauts no %3 līdz %4).")
                            .arg(n).arg(m_name).arg(low).arg(high));
        if (m_maxValue.isValid() && n > m_maxValue.toLongLong())
            throw Error(QStringLiteral("Laukā «%1» vērtība nedrīkst pārsniegt %2 (ievadīts %3).")
                            .arg(m_name, m_maxValue.toString()).arg(n));
        return n;
    }
    case FieldType::Float: {
        bool ok = false;
        // A decimal comma is read as a point whatever the desk's locale: 3,5 gives 3.5, while
        // 1.000,5 becomes 1.000.5 and is refused.
        const double d = isText ? QLocale::c().toDouble(text.trimmed().replace(u',', u'.'), &ok) : value.toDouble(&ok);
        if (!ok)
            throw Error(QStringLiteral("«%1» nav skaitlis; laukā «%2» var ierakstīt tikai skaitli.").arg(shown(value), m_name));
        return d;
    }
    case FieldType::Boolean: {
        if (value.typeId() == QMetaType::Bool)
            return value.toBool();
        // Numbers are judged by their text too, so 1 is true and 0 false, but 2 throws.
        const QString t = isText ? text.trimmed().toLower() : value.toString();
        if (t == u"1" || t == u"true" || t == u"jā" || t == u"ja")
            return true;
        if (t == u"0" || t == u"false" || t == u"nē" || t == u"ne")
            return false;
        throw Error(QStringLiteral("«%1» nav derīga vērtība laukam «%2» (der «Jā» vai «Nē»).").arg(shown(value), m_name));
    }
    case FieldType::DateTime: {
        QDateTime dt;
        if (value.typeId() == QMetaType::QDateTime)
            dt = wallClock(value.toDateTime());
        else if (value.typeId() == QMetaType::QDate)
            dt = wallClock(value.toDate(), QTime(0, 0));
        else if (isText) {
            const QString t = text.trimmed();
            dt = wallClock(t);
            // The ISO form was tried first; this reads 31.12.2024 14:30, split at the first space.
            // A day alone has no time part, stays invalid here and goes on to the next step.
            if (!dt.isValid())
                dt = wallClock(QDate::fromString(t.section(u' ', 0, 0), QStringView(kDayFormat)),
                               QTime::fromString(t.section(u' ', 1), QStringView(kTimeFormat)));
            // Only a text without a space may be a bare day at midnight, so a day with a mistyped
            // time is refused and its time is not silently lost.
            if (!dt.isValid() && !t.contains(u' '))
                dt = wallClock(QDate::fromString(t, QStringView(kDayFormat)), QTime(0, 0));
        }
        if (!dt.isValid())
            throw Error(QStringLiteral("«%1» nav derīgs datums laukam «%2» (piemēram, 31.12.2024 14:30).")
                            .arg(shown(value), m_name));
        return dt;
    }
    case FieldType::String: {
        // stored composed, as every search looks for it
        const QString s = value.toString().normalized(QString::NormalizationForm_C);
        if (!storableText(s))
            throw Error(QStringLiteral("Teksts laukam «%1» satur rakstzīmi, ko nevar saglabāt.").arg(m_name));
        if (m_notBlank && blankText(s))
            throw Error(QStringLiteral("Laukā «%1» nevar būt tikai atstarpes: ierakstiet tekstu vai atstājiet to tukšu.")
                            .arg(displayLabel()));
        // Counted after composing, so ā typed as a letter and a separate mark takes one character
        // of the limit, not two.
        const int n = characterCount(s);
        if (m_size > 0 && n > m_size)
            throw Error(QStringLiteral("Teksts laukam «%1» ir par garu: %2 rakstzīmes, atļautas ne vairāk kā %3.")
                            .arg(m_name).arg(n).arg(m_size));
        return s;
    }
    }
    return value;
}

bool blankText(const QString &text)
{
    // the same characters the registry's own rule trims
    static const QString blanks = QStringLiteral(" \t\n\r") + QChar(0x00A0);
    // all_of is true of an empty range, so the empty text is ruled out first; convert() thus lets
    // an emptied text through even where m_notBlank is set.
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return blanks.contains(c); });
}

// A day alone has no type of its own and joins DateTime; a type not listed is read as text.
FieldType fieldTypeFor(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return FieldType::Integer;
    case QMetaType::Short:
    case QMetaType::UShort:
        return FieldType::SmallInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return FieldType::DateTime;
    default:
        return FieldType::String;
    }
}

// Nulls are settled before the comparison, so a null differs from 0 and from an empty text.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    return a == b;
}

} // namespace engine
