/*
 * Answers the reader's page of the catalogue and keeps the PINs behind it. The page's requests go
 * through run(), which picks between the server's function and the same statement on a local file,
 * and the rows come back by column position, so the readers of rows here must match the
 * operations' column order. verifyPin() has the registry count the attempt first and compares the
 * hash afterwards. Refusals by the registry's rules are turned into Latvian sentences by
 * whyNotRenewed() and whyNotReserved(). The desk's own functions, pinState(), setPin() and
 * removePin(), work on the PIN table directly instead.
 */
#include "data/readerportal.h"

#include "data/loans.h"
#include "data/person.h"
#include "data/portalrules.h"
#include "data/reservationrules.h"

#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/error.h"
#include "engine/field.h"

#include <QRegularExpression>

#include <sodium.h>

using engine::Backend;
using engine::Error;

namespace portal {

namespace {

// Measured here (2 cores): 52 ms a hash at the least, about 120 ms while
// the machine is busy; 24 MiB of memory a check.
constexpr unsigned long long kHashOperations = 4;
// 24 shifted left by 20 bits is 25165824 bytes, the unit libsodium expects.
constexpr size_t kHashMemory = size_t(24) << 20;

Error refused(const QString &message)
{
    return Error(message, Error::Kind::Refused);
}

void startSodium()
{
    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure. The static keeps the first outcome: after a failure each later call throws too.
    static const bool started = sodium_init() >= 0;
    if (!started)
        throw Error(QStringLiteral("Šifrēšanas bibliotēku (libsodium) neizdevās sagatavot darbam."));
}

// `op` for this reader: the server's function, or its statement on a local file.
engine::ResultSet run(engine::Database &db, const Operation &op, const QVariantList &values, const QDateTime &now = {})
{
    // The server's function takes its arguments by position, so `values` must follow the order of
    // op.params. `now` is not sent, because the server uses its own clock.
    if (db.backend() == Backend::PostgreSQL)
        return db.select(QStringLiteral("SELECT * FROM %1(%2)").arg(op.function, engine::dialect::placeholders(values.size())),
                         values);
    // Each braced name becomes a "?" and its value is appended in the order of appearance, so a
    // name used twice is bound twice. With the parameter "lasitajs bigint" first in op.params, "x
    // = {lasitajs}" turns into "x = ?" bound to values[0].
    static const QRegularExpression token(QStringLiteral("\\{(\\w+)\\}"));
    const QString sql = op.sql(Backend::SQLite);
    QString bound;
    QVariantList params;
    qsizetype from = 0;
    for (auto it = token.globalMatch(sql); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        bound += sql.mid(from, m.capturedStart() - from) + u'?';
        from = m.capturedEnd();
        const QString name = m.captured(1);
        if (name == u"tagad") {
            params << loans::storedText(now);
            continue;
        }
        // Only the part before the first space is the name; the type after it matters to the
        // server's function alone.
        for (int i = 0; i < op.params.size(); ++i)
            if (op.params[i].section(u' ', 0, 0) == name)
                params << values.value(i);
    }
    return db.select(bound + sql.mid(from), params);
}

// The salt and the limits are read from the hash text itself, so hashes made with other limits
// than today's constants still verify.
bool matches(const QString &hash, const QString &pin)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray p = pin.toUtf8();
    return crypto_pwhash_str_verify(h.constData(), p.constData(), quint64(p.size())) == 0;
}

// What a missing card is checked against, so it costs what a wrong PIN does.
const QString &dummyHash()
{
    // Made once per process from a random PIN that is not kept. The first call pays for a whole
    // hash, which is why verifyPin() makes it before anything else.
    static const QString hash = hashPin(randomPin(kPinLongest));
    return hash;
}

// Reads columns 0 to 6, which the open loans and the history share. Column 7 differs between them,
// renewals in one and the return time in the other, and is left to the callers.
PortalLoan loanFrom(const QVariantList &row)
{
    PortalLoan loan;
    loan.id = row.value(0).toLongLong();
    loan.book = row.value(1).toLongLong();
    loan.title = row.value(2).toString().trimmed();
    loan.author = person::name(row.value(3), row.value(4));
    loan.lent = loans::toDateTime(row.value(5));
    loan.due = loans::toDateTime(row.value(6));
    return loan;
}

// Why a loan cannot be renewed, told to its reader.
QString whyNotRenewed(const QString &reason, const PortalLoan &loan)
{
    const QString due = engine::shownDay(loan.due);
    if (reason == kRenewLimit)
        return QStringLiteral("Termiņu vairs nevar pagarināt: tas pagarināts jau %1 reizes, un vairāk nedrīkst. "
                              "Grāmata jāatdod līdz %2.")
            .arg(loan.renewals)
            .arg(due);
    if (reason == kRenewWaited)
        return QStringLiteral("Termiņu nevar pagarināt: grāmatu gaida cits lasītājs, kas to rezervējis. "
                              "Grāmata jāatdod līdz %1.")
            .arg(due);
    // Reasons other than the two above end here, so a new reason in the loans' statement needs its
    // own branch or it is told as a term that would not move.
    return QStringLiteral("Termiņu nevar pagarināt: tas jau ir %1, un pagarinājums to nepārceltu.").arg(due);
}

// The registry's refusal of a placing, told to the reader.
Error whyNotReserved(engine::Database &db, schema::ReserveRule rule, qlonglong reader, qlonglong book, bool wholeWork)
{
    using R = schema::ReserveRule;
    // Both unknown cases leave the switch for the last return. With no default label, the compiler
    // can warn when a rule is added and not handled.
    switch (rule) {
    case R::UnknownReader:
        return refused(QStringLiteral("Lasītājs ar kodu %1 nav reģistrā.").arg(reader));
    case R::UnknownBook:
    case R::UnknownWork:
        break;
    case R::Free:
        return refused(wholeWork ? QStringLiteral("Kāds šīs grāmatas eksemplārs ir uz vietas: to var saņemt bibliotēkā "
                                                  "uzreiz, rezervēt nevajag.")
                                 : QStringLiteral("Grāmata ir uz vietas: to var saņemt bibliotēkā uzreiz, rezervēt nevajag."));
    case R::HasIt:
        return refused(QStringLiteral("Šī grāmata jums jau ir izsniegta."));
    case R::AlreadyReserved:
        return refused(QStringLiteral("Šī grāmata jums jau ir rezervēta."));
    case R::Limit:
        return refused(QStringLiteral("Jums jau ir %1 spēkā esošas rezervācijas, un vairāk vienlaikus nedrīkst "
                                      "(to nosaka bibliotēkas noteikumi).")
                           .arg(loans::settings(db).maxReservations));
    }
    return refused(QStringLiteral("Grāmata ar kodu %1 nav reģistrā.").arg(book));
}

} // namespace

// The empty text passes the pattern and is caught by the length check. The pattern goes first, so
// "12a" is told about digits and not about its length.
std::optional<QString> pinProblem(const QString &pin)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    if (!digits.match(pin).hasMatch())
        return QStringLiteral("PIN var saturēt tikai ciparus.");
    if (pin.size() < kPinShortest || pin.size() > kPinLongest)
        return QStringLiteral("PIN jābūt no %1 līdz %2 cipariem.").arg(kPinShortest).arg(kPinLongest);
    return std::nullopt;
}

// randombytes_uniform(10) gives 0 to 9 with equal chance, which a plain remainder of a random
// number would not. The PIN stays text, so leading zeros such as in "004217" survive.
QString randomPin(int digits)
{
    startSodium();
    QString out;
    for (int i = 0; i < digits; ++i)
        out += QChar(u'0' + int(randombytes_uniform(10)));
    return out;
}

HashCost hashCost()
{
    return {kHashOperations, kHashMemory};
}

QString hashPin(const QString &pin)
{
    startSodium();
    char out[crypto_pwhash_STRBYTES];
    QByteArray p = pin.toUtf8();
    const int failed = crypto_pwhash_str(out, p.constData(), quint64(p.size()), kHashOperations, kHashMemory);
    // The byte copy of the PIN is wiped before the result is looked at, so it is cleared when
    // hashing fails as well. sodium_memzero() is used because a compiler may drop an ordinary
    // clearing of memory that is not read again.
    sodium_memzero(p.data(), size_t(p.size()));
    if (failed != 0)
        throw Error(QStringLiteral("PIN neizdevās sagatavot glabāšanai: datoram pietrūka atmiņas."));
    return QString::fromLatin1(out);
}

// A lock that ended at or before `now` is left out of the state, while the wrong attempts are
// shown as stored. No row gives the default state, which means no PIN.
PinState pinState(engine::Database &db, qlonglong reader, const QDateTime &now)
{
    const auto rows = db.select(QStringLiteral("SELECT iestatits, kludas, slegts_lidz FROM %1 WHERE persona_fk = ?").arg(kPinTable),
                                {reader})
                          .rows;
    PinState state;
    if (rows.isEmpty())
        return state;
    state.set = true;
    state.setAt = loans::toDateTime(rows.first().value(0));
    state.wrongInARow = rows.first().value(1).toInt();
    const QDateTime until = loans::toDateTime(rows.first().value(2));
    if (until.isValid() && until > now)
        state.lockedUntil = until;
    return state;
}

void setPin(engine::Database &db, qlonglong reader, const QString &pin, const QDateTime &now)
{
    if (const auto problem = pinProblem(pin))
        throw refused(*problem);
    // Hashed before the statement runs, so the slow work does not hold a write lock of this
    // statement.
    const QString hash = hashPin(pin);
    const QString at = loans::storedText(now);
    // the hash bound twice: a new one is never read back, not even from the row offered
    const int stored = db.execute(QStringLiteral("INSERT INTO %1 (persona_fk, pin_hash, iestatits, kludas) "
                                                 "SELECT persona_id, ?, ?, 0 FROM personas WHERE persona_id = ? "
                                                 "ON CONFLICT (persona_fk) DO UPDATE SET pin_hash = ?, iestatits = ?, "
                                                 "kludas = 0, slegts_lidz = NULL")
                                      .arg(kPinTable),
                                  {hash, at, reader, hash, at});
    // The row is built by a SELECT from the readers' table, so an unknown reader yields no row to
    // insert and the count is 0. Replacing an existing PIN counts as a stored row.
    if (stored == 0)
        throw refused(QStringLiteral("Lasītājs ar kodu %1 nav reģistrā.").arg(reader));
}

bool removePin(engine::Database &db, qlonglong reader)
{
    return db.execute(QStringLiteral("DELETE FROM %1 WHERE persona_fk = ?").arg(kPinTable), {reader}) > 0;
}

PinResult verifyPin(engine::Database &db, qlonglong reader, const QString &pin, const QDateTime &now)
{
    dummyHash(); // made before the first check of any card, so none of them pays for it
    const auto rows = run(db, pinAttempt(), {reader}, now).rows;
    // No row means no card or no PIN. The hash is checked all the same and its result ignored, so
    // the time taken does not tell this case from a wrong PIN.
    if (rows.isEmpty()) {
        matches(dummyHash(), pin);
        return {PinCheck::Refused, {}};
    }
    const QVariant hash = rows.first().value(0);
    const QDateTime until = loans::toDateTime(rows.first().value(1));
    // A null hash is how the statement says that the card is locked. The PIN is not compared then,
    // so even the right one gets Locked.
    if (hash.isNull())
        return {PinCheck::Locked, until};
    if (matches(hash.toString(), pin)) {
        // The checked hash goes along, so the count is cleared only while that PIN is still the
        // one set. A PIN replaced during the slow comparison keeps its own state.
        run(db, pinAccepted(), {reader, hash});
        return {PinCheck::Accepted, {}};
    }
    // this attempt may be the one that locks the card
    return {until.isValid() ? PinCheck::Locked : PinCheck::Refused, until};
}

std::optional<QString> readerName(engine::Database &db, qlonglong reader)
{
    const auto rows = run(db, readerOp(), {reader}).rows;
    if (rows.isEmpty())
        return std::nullopt;
    return person::name(rows.first().value(0), rows.first().value(1));
}

QList<PortalLoan> loansOf(engine::Database &db, qlonglong reader, const QDateTime &now)
{
    QList<PortalLoan> out;
    for (const QVariantList &row : run(db, loansOp(), {reader}, now).rows) {
        PortalLoan loan = loanFrom(row);
        // Must be set before whyNotRenewed() is called, which puts the number into its sentence.
        loan.renewals = row.value(7).toInt();
        const QString reason = row.value(8).toString();
        loan.canRenew = reason.isEmpty();
        if (!loan.canRenew)
            loan.whyNot = whyNotRenewed(reason, loan);
        out << loan;
    }
    return out;
}

QList<PortalLoan> historyOf(engine::Database &db, qlonglong reader)
{
    QList<PortalLoan> out;
    for (const QVariantList &row : run(db, historyOp(), {reader}).rows) {
        PortalLoan loan = loanFrom(row);
        loan.returned = loans::toDateTime(row.value(7));
        out << loan;
    }
    return out;
}

QList<reservations::Reservation> reservationsOf(engine::Database &db, qlonglong reader)
{
    QList<reservations::Reservation> out;
    for (const QVariantList &row : run(db, reservationsOp(), {reader}).rows) {
        reservations::Reservation r;
        r.id = row.value(0).toLongLong();
        r.reader = reader;
        r.book = row.value(1).toLongLong();
        r.title = row.value(2).toString().trimmed();
        r.author = person::name(row.value(3), row.value(4));
        r.placed = loans::toDateTime(row.value(5));
        // The statement returns reservations in force only, so whatever is not on the hold shelf
        // is taken as waiting.
        r.state = row.value(6).toString().trimmed() == schema::reservation::kOnShelf ? reservations::State::OnShelf
                                                                                     : reservations::State::Waiting;
        r.heldBook = row.value(7).toLongLong();
        r.holdUntil = loans::toDateTime(row.value(8));
        out << r;
    }
    return out;
}

// The renewal itself only tells whether a row changed. The loan is then looked up among the
// reader's open loans, which supplies either the renewed loan to return or the reason for the
// refusal.
PortalLoan renew(engine::Database &db, qlonglong reader, qlonglong loan, const QDateTime &now)
{
    QList<QVariantList> rows;
    try {
        rows = run(db, renewOp(), {reader, loan}, now).rows;
    } catch (const Error &e) {
        // another desk's reservation a moment earlier: the registry's trigger said so
        if (e.kind() != Error::Kind::Refused || !e.message().contains(schema::renewalWaitedFor()))
            throw;
    }
    for (const PortalLoan &open : loansOf(db, reader, now)) {
        if (open.id != loan)
            continue;
        if (!rows.isEmpty())
            return open;
        // The loan may look renewable by now, though the renewal failed a moment ago. Its whyNot
        // is empty then, so the reader is told that someone waits for the book.
        throw refused(open.canRenew ? whyNotRenewed(kRenewWaited, open) : open.whyNot);
    }
    throw refused(QStringLiteral("Šāda grāmata jums nav izsniegta: tā jau ir atdota vai izsniegta citam lasītājam."));
}

qlonglong reserve(engine::Database &db, qlonglong reader, qlonglong book, bool wholeWork, const QDateTime &now)
{
    try {
        const auto rows = run(db, reserveOp(), {reader, book, wholeWork}, now).rows;
        if (rows.isEmpty())
            throw whyNotReserved(db, schema::ReserveRule::UnknownBook, reader, book, wholeWork);
        return rows.first().value(0).toLongLong();
    } catch (const Error &e) {
        // The refusal thrown above for an empty result passes through here too. A refusal that
        // names no known rule, and any other kind of error, goes on unchanged.
        if (e.kind() == Error::Kind::Refused)
            if (const auto rule = schema::reserveRuleOfRefusal(e.message()))
                throw whyNotReserved(db, *rule, reader, book, wholeWork);
        throw;
    }
}

// The statement returns a row only for a reservation it cancelled. Somebody else's reservation and
// one already ended both give none, and the reader gets the same answer for either.
void cancelReservation(engine::Database &db, qlonglong reader, qlonglong reservation, const QDateTime &now)
{
    if (run(db, cancelOp(), {reader, reservation}, now).rows.isEmpty())
        throw refused(QStringLiteral("Šī rezervācija nav jūsu vai vairs nav spēkā."));
}

} // namespace portal
