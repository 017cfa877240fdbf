// Hostile text typed everywhere a librarian can type: into every text field,
// Locate, filters, the reader search under every field choice and the book
// search. Nothing crashes; each text is stored exactly or refused with a
// message; every search finds exactly what a plain reference computation over
// the stored rows finds, so no typed text ever changed a query.

#include "data/datumodulis.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "lending/mekgram.h"
#include "lending/mekpers.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <map>
#include <memory>
#include <optional>

using namespace engine;

namespace {

// ------------------------------------------------------------ the corpus

QStringList fragments()
{
    // Pieces that mean something to SQL, to LIKE, to the filter language or to text handling. Some
    // cannot be stored at all, such as NUL, an unpaired surrogate or U+FFFF; storable() below
    // decides which, so nothing is marked here.
    QStringList f = {
        QStringLiteral("'"), QStringLiteral("''"), QStringLiteral("\""), QStringLiteral("%"), QStringLiteral("_"),
        QStringLiteral("*"), QStringLiteral("?"), QStringLiteral("\\"), QStringLiteral("\\%"), QStringLiteral("[a]"),
        QStringLiteral("("), QStringLiteral(")"), QStringLiteral(";"), QStringLiteral("--"), QStringLiteral("/*"),
        QStringLiteral("*/"), QStringLiteral("' OR '1'='1"), QStringLiteral("'; DROP TABLE personas; --"),
        QStringLiteral("\" OR \"\"=\""), QStringLiteral("1; DELETE FROM autori"), QStringLiteral(") OR (1=1"),
        QStringLiteral("uzvards = 'x' OR 1=1"), QStringLiteral("' UNION SELECT 1,2,3 --"), QStringLiteral(":vards"),
        QStringLiteral("$1"), QStringLiteral("%_%"), QStringLiteral("ESCAPE '\\'"), QStringLiteral("[uzvards]"),
        QStringLiteral("' AND uzvards IS NULL AND '"), QStringLiteral("Expr1001"), QStringLiteral("\t"),
        QStringLiteral("\n"), QStringLiteral("\r\n"), QString(QChar(0x01)), QString(QChar(0x1b)),
        QString(QChar(0x7f)), QString(QChar(0x00)), QStringLiteral("a") + QChar(0x00) + QStringLiteral("b"),
        QString(QChar(0xD800)), QString(QChar(0xDC00)), QStringLiteral("x") + QChar(0xDBFF),
        QStringLiteral("\u202E"), QStringLiteral("שלום"), QStringLiteral("مرحبا"), QStringLiteral("\u200F"),
        QStringLiteral("📚"), QStringLiteral("👨‍👩‍👧"), QStringLiteral("🇱🇻"), QStringLiteral("a\u0304"),
        QStringLiteral("e\u0301\u0301"), QStringLiteral("Z\u0335\u0336"), QStringLiteral("ĀBOLIŅŠ"),
        QStringLiteral("āboliņš"), QStringLiteral("Ģirts"), QStringLiteral("\uFEFF"), QStringLiteral("\u00A0"),
        QStringLiteral("\uFFFE") + QStringLiteral("Ozols"), QStringLiteral("\uFEFF") + QStringLiteral("Ozols"),
        QStringLiteral("\uFFFF"), QString::fromUcs4(U"\U0010FFFF"), QStringLiteral(" "), QStringLiteral(""),
        QStringLiteral("NULL"), QStringLiteral("7"), QStringLiteral(" 12 "), QStringLiteral("-1"),
        QStringLiteral("99999999999"), QStringLiteral("0x1F"),
    };
    return f;
}

// Builds the texts in four steps: the 68 fragments, the same 68 inside a name, random mixtures,
// and four long ones. With size 520 this gives 136 fixed texts, 380 mixtures and 4 long texts. A
// size of 140 or less still yields 140 texts.
QStringList buildCorpus(int size)
{
    const QStringList f = fragments();
    QStringList corpus = f;
    // Inside a name a fragment can behave differently: U+FEFF is refused at the start of a text
    // but is storable in the middle of one.
    for (const QString &piece : f)
        corpus << QStringLiteral("Bērziņš") + piece + QStringLiteral("s");
    // The fixed seed gives the same corpus on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    while (corpus.size() < size - 4) {
        QString s;
        // Two to five parts, of which about two in three are fragments and the rest the plain word
        // "Ozols".
        const int parts = 2 + int(random.bounded(4));
        for (int i = 0; i < parts; ++i)
            s += random.bounded(3) ? f[int(random.bounded(f.size()))] : QStringLiteral("Ozols");
        corpus << s;
    }
    QString mixed;
    while (mixed.size() < 10000)
        mixed += f[int(random.bounded(f.size()))];
    // The last two texts sit on either side of the length limit: 50 characters must be accepted
    // and 51 refused. The two texts of 10000 units go far beyond it.
    corpus << QString(10000, QChar(u'ā')) << mixed.left(10000) << QString(50, QChar(u'Ž'))
           << QString(51, QChar(u'z'));
    return corpus;
}

// ------------------------------------------------------------ the reference

// No NUL, no unpaired UTF-16 half (toUcs4() would hide one as U+FFFD), not
// the noncharacters U+FFFE, U+FFFF that SQLite reads back as U+FFFD, and no
// leading U+FEFF, which SQLite and Qt's UTF-8 decoder drop as a byte order mark.
bool storable(const QString &s)
{
    if (s.startsWith(QChar(0xFEFF)))
        return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A low surrogate met here is unpaired, because the low half of a proper pair is skipped
        // by the check below.
        if (s[i].isNull() || s[i].isLowSurrogate() || s[i].unicode() >= 0xFFFE)
            return false;
        // The ++i steps over the second half of a pair. For "x" followed by U+DBFF there is no
        // next unit, so the text is unstorable.
        if (s[i].isHighSurrogate() && !(i + 1 < s.size() && s[++i].isLowSurrogate()))
            return false;
    }
    return true;
}

// Length as the field limit counts it. A book emoji is two units in a QString but one code point,
// so 50 of them still fit into a field of 50.
int codePoints(const QString &s)
{
    return int(s.toUcs4().size());
}

// Code point order.
int compareText(const QString &a, const QString &b)
{
    // Comparing the UTF-16 units of a QString would put an emoji, which begins with a unit near
    // 0xD83D, before U+FEFF. By code point it comes after.
    const QList<uint> x = a.toUcs4(), y = b.toUcs4();
    const auto r = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// How a filter orders texts: by the Latvian alphabet key.
int filterOrder(const QString &a, const QString &b)
{
    // The alphabet key comes from dialect and is not worked out a second time here; what the tests
    // compare is the choice of rows.
    return compareText(dialect::orderKeyText(a), dialect::orderKeyText(b));
}

// How a filter's = tells texts apart: without regard to case.
bool filterEqual(const QString &a, const QString &b)
{
    // "ĀBOLIŅŠ" and "āboliņš" fold to the same text and so count as equal, although an exact
    // locate tells them apart.
    return dialect::foldText(a) == dialect::foldText(b);
}

// LIKE with % and _, case-sensitive, no escape character.
bool like(const QString &text, const QString &pattern)
{
    const QList<uint> s = text.toUcs4(), p = pattern.toUcs4();
    // Each pattern character other than % uses up one character of the text, so "ab_" cannot match
    // "ab". This also settles the very long patterns without walking through them.
    if (qsizetype(std::count_if(p.begin(), p.end(), [](uint c) { return c != '%'; })) > s.size())
        return false;
    // star is the place of the last % seen in the pattern, or -1, and mark is the place in the
    // text up to which that % reaches so far.
    qsizetype i = 0, j = 0, star = -1, mark = 0;
    while (i < s.size()) {
        // A % in the pattern is kept out of the literal comparison, so it stays a wildcard even
        // where the text has a % at the same place.
        if (j < p.size() && (p[j] == '_' || (p[j] != '%' && p[j] == s[i]))) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j] == '%') {
            star = j++;
            mark = i;
        } else if (star >= 0) {
            // On a mismatch the last % takes one more character and the rest of the pattern is
            // tried again. With "%b" on "abcb" the first b matches too early, as text is left
            // over; the % then grows to "abc" and the last b fits. Going back to earlier % signs
            // is not needed.
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    // What is left of the pattern matches only if it consists of % signs, which may stand for
    // nothing.
    while (j < p.size() && p[j] == '%')
        ++j;
    return j == p.size();
}

using Row = QList<QVariant>; // key first, then the text columns

// The map is walked in key order, so the keys come out ascending. The callers rely on this when
// they compare whole lists or take the first match.
QList<qint64> keysWhere(const std::map<qint64, Row> &rows, const std::function<bool(const Row &)> &test)
{
    QList<qint64> out;
    for (const auto &[key, row] : rows)
        if (test(row))
            out << key;
    return out;
}

QString show(const QString &s)
{
    QString out;
    for (QChar c : s.left(40))
        out += !c.isPrint() || c.isSurrogate()
                   ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'))
                   : QString(c);
    return out + (s.size() > 40 ? QStringLiteral("…(%1)").arg(s.size()) : QString());
}

// The order matches the columns selected in readers(), so field number c of this list is element c
// + 1 of a Row. The tests also count on there being four.
const QStringList kReaderText = {QStringLiteral("uzvards"), QStringLiteral("vards"), QStringLiteral("adrese"),
                                 QStringLiteral("telefons")};

} // namespace

// The test functions build on each other and must keep their order: the first one stores the
// corpus as authors, readers and books, and the later ones search those rows. Each search is
// computed twice, once by the program and once by a plain loop over rows read with SQL, and the
// two results must agree.
class TestHostile : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    QStringList m_corpus;

    // Reads the rows past the data module and files them under their first column, which must
    // therefore be a unique integer key. An SQL error is logged and gives an empty map, so a
    // caller that needs rows has to check the size.
    std::map<qint64, Row> select(const QString &sql)
    {
        std::map<qint64, Row> rows;
        QSqlQuery q(m_backend->checkConnection());
        if (!q.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return rows;
        }
        while (q.next()) {
            Row row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            rows.emplace(row.first().toLongLong(), row);
        }
        return rows;
    }

    std::map<qint64, Row> readers()
    {
        return select(QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas"));
    }

    // Collects the keys in the order in which the dataset holds its rows, including any repeated
    // ones. Callers that do not depend on that order sort the result themselves.
    static QList<qint64> keysOf(Dataset *d, const QString &keyField)
    {
        QList<qint64> out;
        const Field *key = d->fieldByName(keyField);
        const int n = d->recordCount();
        for (int r = 0; r < n; ++r)
            out << d->rowValue(r, key).toLongLong();
        return out;
    }

    // Types each corpus text into the text fields of new records of `table`;
    // returns what each (text, field) must have become: stored or refused.
    void typeCorpusInto(Table *table, const QStringList &fields, const std::function<void(int)> &more)
    {
        QSqlQuery check(m_backend->checkConnection());
        const int n = int(m_corpus.size());
        for (int i = 0; i < n; ++i) {
            table->append();
            // The key is already there after append(), before anything is stored. It is kept to
            // find the row with SQL afterwards.
            const qint64 key = table->field(0)->value().toLongLong();
            QHash<QString, QString> typed;
            for (int j = 0; j < fields.size(); ++j) {
                // The step of 7 gives the fields of one record different texts: record 0 takes
                // texts 0, 7, 14 and 21. Over the n records each field still meets each text of
                // the corpus once.
                const QString text = m_corpus[(i + j * 7) % n];
                // a name or title of spaces alone is refused; any other text is stored composed
                const bool acceptable = storable(text) && codePoints(text) <= 50
                                        && !(table->fieldByName(fields[j])->notBlank() && blankText(text));
                try {
                    table->fieldByName(fields[j])->setValue(text);
                    // Reached only if setValue() did not throw, so a text that should have been
                    // refused is caught here.
                    QVERIFY2(acceptable, qPrintable(QStringLiteral("%1 took «%2»").arg(fields[j], show(text))));
                    // The expected value is the composed form: "a" with a combining macron is
                    // typed as two characters and must come back as the single "ā".
                    typed.insert(fields[j], text.normalized(QString::NormalizationForm_C));
                } catch (const Error &e) {
                    QVERIFY2(!acceptable, qPrintable(QStringLiteral("%1 refused «%2»: %3").arg(fields[j], show(text), e.message())));
                    QVERIFY(!e.message().isEmpty());
                }
            }
            // Runs after the hostile texts and before the post, so the caller can fill in what
            // else the record needs, such as the author of a book.
            if (more)
                more(i);
            try {
                // Storing must succeed even if some or all of the texts were refused, because a
                // refusal may not leave the record in a state that blocks it.
                table->post();
            } catch (const Error &e) {
                QFAIL(qPrintable(QStringLiteral("storing %1 failed: %2").arg(show(typed.values().join(u'|')), e.message())));
            }
            QCOMPARE(table->state(), State::Browse);
            QVERIFY(check.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4")
                                   .arg(fields.join(u','), table->tableName(), table->field(0)->name())
                                   .arg(key)));
            QVERIFY(check.next());
            for (int j = 0; j < fields.size(); ++j) {
                const QVariant stored = check.value(j);
                // An accepted empty text must come back as an empty string and not as NULL.
                // toString() gives "" for both, hence the separate null test. A refused text, on
                // the other hand, must have left NULL and no shortened remnant.
                if (typed.contains(fields[j]))
                    QVERIFY2(!stored.isNull() && stored.toString() == typed[fields[j]],
                             qPrintable(QStringLiteral("«%1» came back as «%2»").arg(show(typed[fields[j]]), show(stored.toString()))));
                else
                    QVERIFY(stored.isNull());
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_dialogs = std::make_unique<widgets::ScriptedDialogs>();
        DM = new TDM;
        m_corpus = buildCorpus(reliability::trials("BIBLIOTEKA_CORPUS", 520));
        // One record is stored per text, and later tests ask for at least 500 rows.
        QVERIFY(m_corpus.size() >= 500);
    }

    // The forms are deleted before the data module they use, and the registry goes last. A form
    // whose test did not run is a null pointer, which delete ignores.
    void cleanupTestCase()
    {
        delete fMekPers;
        fMekPers = nullptr;
        delete fMekGram;
        fMekGram = nullptr;
        delete DM;
        DM = nullptr;
        m_dialogs.reset();
        m_backend.reset();
    }

    void textsRoundTripOrAreRefused()
    {
        typeCorpusInto(DM->tAutori, {QStringLiteral("uzvards"), QStringLiteral("vards")}, {});
        // A failed check inside the helper leaves the helper alone, so without this test the next
        // table would be filled on top of a failure.
        if (QTest::currentTestFailed())
            return;
        typeCorpusInto(DM->tPersonas, kReaderText, {});
        if (QTest::currentTestFailed())
            return;
        // books by the stored authors, so the book search joins hostile titles to hostile names
        typeCorpusInto(DM->tGramatas, {QStringLiteral("nosaukums")},
                       [](int i) { DM->tGramatas->fieldByName(QStringLiteral("autors_fk"))->setValue(i % 97 + 1); });
    }

    void locateFindsWhatTheReferenceFinds()
    {
        const auto rows = readers();
        QVERIFY(rows.size() >= 500);
        Table *t = DM->tPersonas;
        int found = 0;
        for (int i = 0; i < m_corpus.size(); ++i) {
            const QString &s = m_corpus[i];
            // Each text is looked for in one column, going round the four of them, but with all
            // four combinations of options.
            const int column = i % 4;
            for (int option = 0; option < 4; ++option) {
                // Bit 0 switches case folding on and bit 1 the search by beginning, so option 3 is
                // both together.
                const LocateOptions o{bool(option & 1), bool(option & 2)};
                // what is typed is looked for composed, as the texts are stored
                const QString composed = s.normalized(QString::NormalizationForm_C);
                const QString want = o.caseInsensitive ? dialect::foldText(composed) : composed;
                // A NULL never matches, and an unstorable text matches nothing, since it cannot be
                // in the table. With the partial option an empty text matches each row that has a
                // value.
                const QList<qint64> matches = keysWhere(rows, [&](const Row &r) {
                    const QVariant v = r[column + 1];
                    if (v.isNull() || !storable(s))
                        return false;
                    const QString have = o.caseInsensitive ? dialect::foldText(v.toString()) : v.toString();
                    return o.partialKey ? have.startsWith(want) : have == want;
                });
                bool located = false;
                // An exception is a failure even for an unstorable text: locate has to answer "not
                // found".
                try {
                    located = t->locate(kReaderText[column], s, o);
                } catch (const Error &e) {
                    QFAIL(qPrintable(QStringLiteral("locate «%1» threw: %2").arg(show(s), e.message())));
                }
                QVERIFY2(located == !matches.isEmpty(),
                         qPrintable(QStringLiteral("locate %1 «%2» ci=%3 partial=%4: %5, reference %6")
                                        .arg(kReaderText[column], show(s))
                                        .arg(o.caseInsensitive)
                                        .arg(o.partialKey)
                                        .arg(located)
                                        .arg(matches.size())));
                if (located) {
                    ++found;
                    // With several matches the record with the lowest key must become the current
                    // one, which is the first in the reference list.
                    QCOMPARE(t->field(0)->value().toLongLong(), matches.first());
                }
            }
        }
        // Guards against a test that passes because nothing was ever found.
        QVERIFY(found > m_corpus.size()); // the texts are there to be found
    }

    // Each stored text, alone in the dataset, is found by any of its prefixes.
    void locateFindsEveryTextByItsPrefixes()
    {
        Table *t = DM->tPersonas;
        int checked = 0;
        for (const auto &[key, row] : readers()) {
            // The filter leaves a single reader in the table, so a hit cannot come from another
            // row with a similar text.
            t->setFilter(QStringLiteral("persona_id = %1").arg(key));
            t->setFiltered(true);
            for (int column = 0; column < 4; ++column) {
                const QVariant v = row[column + 1];
                if (v.isNull())
                    continue;
                const QString text = v.toString();
                // The empty prefix, half of the text and the whole of it: for five characters the
                // lengths are 0, 2 and 5.
                for (int n : {0, codePoints(text) / 2, codePoints(text)}) {
                    // cut by hand: fromUcs4() would drop a leading U+FEFF as a byte order mark
                    qsizetype units = 0;
                    // Turns a count of characters into a count of UTF-16 units, so that the cut
                    // does not split a pair. For an emoji followed by "a", one character is two
                    // units. Stored texts have no unpaired halves, so a high one is followed by
                    // its low one.
                    for (int c = 0; c < n; ++c)
                        units += text[units].isHighSurrogate() ? 2 : 1;
                    const QString prefix = text.left(units);
                    for (bool ci : {false, true}) {
                        QVERIFY2(t->locate(kReaderText[column], prefix, {ci, true}),
                                 qPrintable(QStringLiteral("«%1» not found by «%2» (ci=%3)").arg(show(text), show(prefix)).arg(ci)));
                        ++checked;
                    }
                }
            }
        }
        // The later tests use the same table and need it unfiltered.
        t->setFiltered(false);
        t->setFilter(QString());
        QVERIFY(checked > 1000);
    }

    void filtersSelectWhatTheReferenceSelects()
    {
        const auto rows = readers();
        Table *t = DM->tPersonas;
        // Each operator as written in the filter, with the rule the reference applies for it.
        // Equality ignores case, while the order goes by the alphabet key.
        const struct
        {
            const char *op;
            std::function<bool(const QString &, const QString &)> holds;
        } ops[] = {{"=", filterEqual},
                   {">=", [](const QString &a, const QString &b) { return filterOrder(a, b) >= 0; }},
                   {"<>", [](const QString &a, const QString &b) { return !filterEqual(a, b); }}};
        for (int i = 0; i < m_corpus.size(); ++i) {
            const QString &s = m_corpus[i];
            const int column = i % 4;
            for (const auto &op : ops) {
                // filterLiteral() turns the text into a literal of the filter language, so quotes
                // and operators inside it should remain plain text.
                const QString filter = QStringLiteral("%1 %2 %3").arg(kReaderText[column], QLatin1String(op.op),
                                                                       engine::filterLiteral(s));
                // The refusal may come from setting the filter, switching it on or reading the
                // rows, so all three stand inside the try block. A storable text must get through
                // and any other must end in the catch.
                try {
                    t->setFilter(filter);
                    t->setFiltered(true);
                    const QList<qint64> got = keysOf(t, QStringLiteral("persona_id"));
                    QVERIFY2(storable(s), qPrintable(QStringLiteral("filter took «%1»").arg(show(s))));
                    const QList<qint64> want = keysWhere(rows, [&](const Row &r) {
                        // A row with NULL is left out for "<>" as well, because in SQL a
                        // comparison with NULL is not true.
                        return !r[column + 1].isNull()
                               && op.holds(r[column + 1].toString(), s.normalized(QString::NormalizationForm_C));
                    });
                    // The lists are compared with their order, so the filtered rows must also come
                    // in key order.
                    QVERIFY2(got == want, qPrintable(QStringLiteral("filter «%1»: %2 rows, reference %3")
                                                         .arg(show(filter))
                                                         .arg(got.size())
                                                         .arg(want.size())));
                } catch (const Error &e) {
                    QVERIFY2(!storable(s), qPrintable(QStringLiteral("filter «%1» refused: %2").arg(show(filter), e.message())));
                }
            }
        }
        t->setFiltered(false);
        t->setFilter(QString());
    }

    void readerSearchUnderEveryField()
    {
        const auto rows = readers();
        fMekPers = new TfMekPers;
        auto *field = fMekPers->findChild<QComboBox *>(QStringLiteral("cField"));
        auto *edit = fMekPers->findChild<QLineEdit *>(QStringLiteral("Edit1"));
        QVERIFY(field && edit);
        const QStringList captions = {QStringLiteral("Kods"), QStringLiteral("Uzvārds"), QStringLiteral("Vārds"),
                                      QStringLiteral("Adrese"), QStringLiteral("Telefons")};
        Table *list = DM->tPersLook;
        list->refresh(); // opened before the readers were stored; the search does not re-read an unfiltered list
        // The whole list in key order, which is what the search shows when it has nothing to
        // narrow by.
        QList<qint64> all;
        for (const auto &[key, row] : rows)
            all << key;
        int narrowed = 0;
        for (int c = 0; c < captions.size(); ++c) {
            field->setEditText(captions[c]);
            for (const QString &typed : std::as_const(m_corpus)) {
                // Clearing first makes sure that setting the text counts as a change, even if it
                // equals the text before. The clearing is a change too, so the messages are
                // counted after it.
                edit->clear();
                const qsizetype errorsBefore = m_dialogs->errors.size();
                edit->setText(typed);
                // Starts from what the box really holds, since a line edit may keep less than it
                // was given.
                const QString value = edit->text().normalized(QString::NormalizationForm_C);
                // the reference: the search's own rule, computed over the stored rows
                QList<qint64> want = all;
                bool refused = false;
                if (!value.trimmed().isEmpty()) {
                    bool number = false;
                    // Read as a decimal number: " 12 " is 12 and "-1" is a number too, but "0x1F"
                    // is not and leads to the refusal.
                    const qlonglong n = value.trimmed().toLongLong(&number);
                    if (c == 0 && !number) {
                        refused = true;
                    } else if (c == 0) {
                        // A code that no reader has, such as -1, leaves the list whole.
                        if (rows.count(n))
                            want = keysWhere(rows, [n](const Row &r) { return r[0].toLongLong() == n; });
                    } else if (storable(value)) {
                        // The rule for text has three outcomes. With readers Bērziņš, Ozols and
                        // Priede, typing "Ozols" shows that one reader. "Ozo" equals nobody but
                        // begins a name, so the list shows Ozols and what follows in the alphabet,
                        // here Priede. "Zz" begins no name and leaves all three.
                        const QString folded = dialect::foldText(value);
                        const auto text = [c](const Row &r) { return r[c]; };
                        if (!keysWhere(rows, [&](const Row &r) {
                                 return !text(r).isNull() && dialect::foldText(text(r).toString()).startsWith(folded);
                             }).isEmpty()) {
                            want = keysWhere(rows, [&](const Row &r) {
                                return !text(r).isNull() && filterEqual(text(r).toString(), value);
                            });
                            if (want.isEmpty())
                                want = keysWhere(rows, [&](const Row &r) {
                                    return !text(r).isNull() && filterOrder(text(r).toString(), value) >= 0;
                                });
                        }
                    }
                }
                const QString context = QStringLiteral("%1 «%2»").arg(captions[c], show(value));
                if (refused) {
                    QCOMPARE(m_dialogs->errors.size(), errorsBefore + 1);
                    QCOMPARE(m_dialogs->errors.last(), QStringLiteral("Ievadi skaitli !"));
                    // After the message the contents of the list are not compared.
                    continue;
                }
                // An unstorable text must not raise a message here, unlike in the filter test; it
                // leaves the list whole. value() gives an empty string if there is no new message,
                // so building the text cannot run past the end.
                QVERIFY2(m_dialogs->errors.size() == errorsBefore,
                         qPrintable(context + u' ' + m_dialogs->errors.value(errorsBefore)));
                const QList<qint64> got = keysOf(list, QStringLiteral("persona_id"));
                QVERIFY2(got == want, qPrintable(QStringLiteral("%1: %2 rows, reference %3 (filter «%4» %5)")
                                                     .arg(context)
                                                     .arg(got.size())
                                                     .arg(want.size())
                                                     .arg(show(list->filter()), list->filtered() ? "on" : "off")));
                if (got.size() < all.size())
                    ++narrowed;
            }
        }
        qInfo("%d searches of %lld narrowed the list", narrowed, qlonglong(5 * m_corpus.size()));
        // With 520 texts there are 2600 searches, of which more than 520 must have shortened the
        // list. Otherwise a search that does nothing could pass.
        QVERIFY(narrowed > m_corpus.size());
    }

    void bookSearchMatchesLike()
    {
        // The columns after the key follow the order of the three boxes below, so box e is
        // compared with element e + 1 of a row.
        const auto books = select(QStringLiteral("SELECT g.gramata_id, g.nosaukums, a.uzvards, a.vards FROM gramatas g "
                                                 "JOIN autori a ON a.autors_id = g.autors_fk"));
        QVERIFY(books.size() >= 500);
        fMekGram = new TfMekGram;
        QLineEdit *edits[] = {fMekGram->findChild<QLineEdit *>(QStringLiteral("eNosaukums")),
                              fMekGram->findChild<QLineEdit *>(QStringLiteral("eUzvards")),
                              fMekGram->findChild<QLineEdit *>(QStringLiteral("eVards"))};
        auto *search = fMekGram->findChild<QPushButton *>(QStringLiteral("Button1"));
        QVERIFY(edits[0] && edits[1] && edits[2] && search);
        const int n = int(m_corpus.size());
        int hits = 0;
        for (int i = 0; i < n; ++i) {
            // Modes 0 to 2 fill one box and empty the other two; mode 3 fills all three. For text
            // 0 in mode 3 they get texts 0, 11 and 22.
            for (int mode = 0; mode < 4; ++mode) {
                // one box at a time, then all three with different texts
                for (int e = 0; e < 3; ++e)
                    edits[e]->setText(mode == 3 || mode == e ? m_corpus[(i + e * 11) % n] : QString());
                const qsizetype errorsBefore = m_dialogs->errors.size();
                search->click();
                QStringList patterns;
                bool anyUnstorable = false;
                for (QLineEdit *edit : edits) {
                    patterns << edit->text().normalized(QString::NormalizationForm_C);
                    anyUnstorable = anyUnstorable || !storable(edit->text());
                }
                const QString context = QStringLiteral("«%1» «%2» «%3»").arg(show(patterns[0]), show(patterns[1]), show(patterns[2]));
                if (anyUnstorable) {
                    QVERIFY2(m_dialogs->errors.size() == errorsBefore + 1,
                             qPrintable(context + QStringLiteral(": an unstorable text was searched for without a message")));
                    // After a refusal the query may still hold the books of an earlier search, so
                    // its rows are not looked at.
                    continue;
                }
                QVERIFY2(m_dialogs->errors.size() == errorsBefore, qPrintable(context + u' ' + m_dialogs->errors.value(errorsBefore)));
                // The boxes narrow the result together. An empty box sets no condition, while a
                // filled one leaves out books whose column is NULL. If all three are empty, each
                // book is expected.
                const QList<qint64> want = keysWhere(books, [&](const Row &r) {
                    for (int e = 0; e < 3; ++e)
                        if (!patterns[e].isEmpty() && (r[e + 1].isNull() || !like(r[e + 1].toString(), patterns[e])))
                            return false;
                    return true;
                });
                QList<qint64> got = keysOf(DM->qGramatasFind, QStringLiteral("GRAMATA_ID"));
                // The reference is ascending by key, and the order of the query is not what is
                // tested. Sorting keeps repeated keys, so a book returned twice still fails the
                // comparison.
                std::sort(got.begin(), got.end());
                QVERIFY2(got == want, qPrintable(QStringLiteral("%1: %2 books (%3 different), reference %4")
                                                     .arg(context)
                                                     .arg(got.size())
                                                     .arg(QSet<qint64>(got.begin(), got.end()).size())
                                                     .arg(want.size())));
                // Counts just the searches that found something without returning the whole list,
                // because the two extremes say little about the matching.
                hits += int(!got.isEmpty() && got.size() < int(books.size()));
            }
        }
        qInfo("%d searches of %d found some books but not all", hits, 4 * n);
        QVERIFY(hits > n / 2); // the texts are there to be found
    }
};

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
