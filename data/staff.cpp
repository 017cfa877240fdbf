/*
 * Keeps a registry's staff as PostgreSQL roles. Group roles named after the database hold the
 * rights, and a person's login gets them by membership in one of those groups. setUp() must run
 * first, on a registry at the program's schema version: it makes the groups, hands the schema's
 * objects to the owner group, lets trigger functions run as that owner and grants the others what
 * they need. After that add(), remove() and members() work on memberships, and addCatalogueLogin()
 * serves the public catalogue's separate login. The server's own catalogues are the one record of
 * this state, so each call reads it afresh.
 */
#include "data/staff.h"

#include "data/portalrules.h"
#include "data/schema.h"

#include "engine/database.h"
#include "engine/error.h"

#include <QCryptographicHash>

namespace staff {

namespace {

// A group's name is the database's name followed by one of these suffixes. Changing one would
// leave the groups of existing registries unfound, and remove() also relies on them to recognise
// the staff of other registries.
const QString kOwnerSuffix = QStringLiteral("_ipasnieks");
const QString kLibrariansSuffix = QStringLiteral("_bibliotekari");
const QString kAdministratorsSuffix = QStringLiteral("_administratori");
const QString kCatalogueSuffix = QStringLiteral("_katalogs");
constexpr int kMaxNameBytes = 63; // PostgreSQL cuts longer names, which would mix registries

// Read by every login, written by nobody's: the journal, and the schema's version (the owner's).
const QStringList kKeptTables = {QStringLiteral("izmainu_zurnals"), QStringLiteral("shemas_versija")};
// What a librarian writes: the registers and reservations whole, loans only by lending and their end.
const QStringList kLibrarianTables = {QStringLiteral("autori"), QStringLiteral("gramatas"), QStringLiteral("personas"),
                                      QStringLiteral("rezervacijas")};
// The loan columns a librarian may update. The reader, the book and the lending date are left out,
// so a recorded loan cannot be turned into another one.
const QString kLoanColumns = QStringLiteral("nodosanas_dat, termins, pagarinats");
// The argument type is part of the name: PostgreSQL finds a function by its full signature, so
// this must change together with the function's parameters.
const QString kAnonymise = QStringLiteral("anonimizet_vesturi(timestamp without time zone)");
// Our own dollar quote tag in DO blocks (a name holding it is refused).
const QString kTag = QStringLiteral("$rolle$");

// Guards the calls that need roles; a SQLite registry has none, and the error tells the user so in
// place of an SQL failure.
void requireServer(engine::Database &db)
{
    if (db.backend() != engine::Backend::PostgreSQL)
        throw engine::Error(QStringLiteral("Iegultajam reģistram (%1) ir viena darba vieta: darbinieki un viņu tiesības "
                                           "ir tikai servera (PostgreSQL) reģistram.")
                                .arg(db.description()));
}

// Tells only whether the query gives a row; the selected value does not matter, which is why the
// callers select 1.
bool exists(engine::Database &db, const QString &sql, const QVariantList &params)
{
    return !db.select(sql, params).rows.isEmpty();
}

// Roles belong to the whole server, not to one database, so a role found here may serve another
// registry too. The comparison is exact, case included, as with the quoted names used to create
// roles.
bool roleExists(engine::Database &db, const QString &role)
{
    return exists(db, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {role});
}

// Counts only a membership granted directly, because that is what REVOKE can take away; one that
// comes through another group is not seen. Mind the order of the arguments: member first here,
// group first in grantMembership() and revokeMembership().
bool isDirectMember(engine::Database &db, const QString &member, const QString &group)
{
    return exists(db,
                  QStringLiteral("SELECT 1 FROM pg_auth_members a JOIN pg_roles g ON g.oid = a.roleid "
                                 "JOIN pg_roles m ON m.oid = a.member WHERE g.rolname = ? AND m.rolname = ?"),
                  {group, member});
}

// CREATE ROLE that another session may be making at the same moment.
void createRole(engine::Database &db, const QString &role, const QString &options)
{
    // The name goes inside the DO block's body, where the tag would end the body early, whatever
    // quotes stand around it.
    if (role.contains(kTag))
        throw engine::Error(QStringLiteral("Lomas vārds «%1» nav derīgs.").arg(role));
    // A role that appears meanwhile counts as success, and the exception block keeps the
    // surrounding transaction usable. That role keeps the options it was made with, so callers
    // that depend on an option set it again with ALTER ROLE.
    db.executeScript({QStringLiteral("DO %1 BEGIN CREATE ROLE %2 %3; "
                                     "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END %1")
                          .arg(kTag, quoteIdent(role), options)});
}

// Checks first, so that a repeated run changes nothing and the server has no notice to give about
// an existing membership.
void grantMembership(engine::Database &db, const QString &group, const QString &member)
{
    if (!isDirectMember(db, member, group))
        db.executeScript({QStringLiteral("GRANT %1 TO %2").arg(quoteIdent(group), quoteIdent(member))});
}

// Does nothing for a name outside the group, so add() and remove() can call it without knowing
// which group the person is in.
void revokeMembership(engine::Database &db, const QString &group, const QString &member)
{
    if (isDirectMember(db, member, group))
        db.executeScript({QStringLiteral("REVOKE %1 FROM %2").arg(quoteIdent(group), quoteIdent(member))});
}

// The first existing schema on the connection's search path; the ownership and rights below cover
// this schema alone.
QString currentSchema(engine::Database &db)
{
    return db.scalar(QStringLiteral("SELECT current_schema() AS s")).toString();
}

// The first column of each row as text, in the query's order.
QStringList column(const engine::ResultSet &result)
{
    QStringList out;
    for (const QVariantList &row : result.rows)
        out << row.value(0).toString();
    return out;
}

// The group roles, the administrators' path to the owner, and the runner's
// own (a non-superuser moves ownership only to a role it is a member of).
void makeRoles(engine::Database &db, const Groups &g)
{
    // Groups cannot log in themselves; people reach them through their own logins. The catalogue's
    // group is not made here but by addCatalogueLogin(), since a registry can do without one.
    for (const QString &role : {g.owner, g.librarians, g.administrators})
        if (!roleExists(db, role))
            createRole(db, role, QStringLiteral("NOLOGIN"));
    // With NOINHERIT an administrator does not hold the owner's rights in daily work and has to
    // take them with SET ROLE, as becomeOwner() does. This comes before the grant below, because
    // newer PostgreSQL servers settle inheritance when the membership is granted.
    if (exists(db, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ? AND rolinherit"), {g.administrators}))
        db.executeScript({QStringLiteral("ALTER ROLE %1 NOINHERIT").arg(quoteIdent(g.administrators))});
    grantMembership(db, g.owner, g.administrators);
    const bool superuser = exists(db, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = current_user AND rolsuper"), {});
    // The test also counts membership through other roles, so a runner who already reaches the
    // owner gets no second grant. A superuser may change owners without it.
    if (!superuser && !exists(db, QStringLiteral("SELECT 1 WHERE pg_has_role(current_user, ?, 'MEMBER')"), {g.owner}))
        db.executeScript({QStringLiteral("GRANT %1 TO CURRENT_USER").arg(quoteIdent(g.owner))});
}

// Every table, view, free sequence and function of the registry's schema to the owner.
void moveOwnership(engine::Database &db, const Groups &g)
{
    // A template whose %1 takes the column holding the object's oid. Dependency type 'e' marks
    // what belongs to an extension; such objects stay with their owner.
    const QString notExtension = QStringLiteral("NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = %1 AND d.deptype = 'e')");
    // Here %1 takes the relation kinds and %2 the extension test. Objects the owner already has
    // are left out, so a second run of setUp() finds only what was added since.
    const QString relations = QStringLiteral(
        "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relkind IN (%1) AND pg_get_userbyid(c.relowner) <> ? AND %2 "
        "ORDER BY c.relname");
    const QString inSchema = notExtension.arg(QStringLiteral("c.oid"));
    QStringList script;
    for (const QString &t : column(db.select(relations.arg(QStringLiteral("'r', 'p'"), inSchema), {g.owner})))
        script << QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(quoteIdent(t), quoteIdent(g.owner));
    for (const QString &v : column(db.select(relations.arg(QStringLiteral("'v'"), inSchema), {g.owner})))
        script << QStringLiteral("ALTER VIEW %1 OWNER TO %2").arg(quoteIdent(v), quoteIdent(g.owner));
    // Must run before the sequences are listed: PostgreSQL refuses to change the owner of a
    // sequence tied to a table column, and only after this do those sequences drop out of the next
    // query.
    db.executeScript(script);
    // a table's own sequences went with it; what is left stands alone
    script.clear();
    for (const QString &s : column(db.select(relations.arg(QStringLiteral("'S'"), inSchema), {g.owner})))
        script << QStringLiteral("ALTER SEQUENCE %1 OWNER TO %2").arg(quoteIdent(s), quoteIdent(g.owner));
    const QString routines = QStringLiteral(
        "SELECT CAST(CAST(p.oid AS regprocedure) AS text) AS signature FROM pg_proc p "
        "JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = current_schema() "
        "AND p.prokind IN ('f', 'p') AND pg_get_userbyid(p.proowner) <> ? AND %1");
    // The signature comes from regprocedure, already quoted where needed and with its argument
    // types, so it goes in as it is; quoteIdent() would turn the whole of it into one wrong name.
    for (const QString &f : column(db.select(routines.arg(notExtension.arg(QStringLiteral("p.oid"))), {g.owner})))
        script << QStringLiteral("ALTER ROUTINE %1 OWNER TO %2").arg(f, quoteIdent(g.owner));
    db.executeScript(script);
}

// The rules' side effects (the books' flag, key marks, the bin, the queue)
// run as the owner, whoever's change fires them. No caller's own objects can
// stand in for the registry's: no login may create objects in its schema or
// temporary tables (grantRights). A search path fixed on each function would
// do the same at a cost: every lend runs a dozen of them, each setting it.
void triggersAsOwner(engine::Database &db)
{
    // SECURITY DEFINER means the function's current owner, so it is moveOwnership() that decides
    // whose rights these functions run with. Those already marked are skipped. A trigger function
    // added by a later schema step runs with the caller's rights until setUp() runs again.
    const engine::ResultSet found = db.select(QStringLiteral(
        "SELECT CAST(CAST(p.oid AS regprocedure) AS text) AS signature FROM pg_proc p "
        "JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = current_schema() "
        "AND p.prorettype = CAST('trigger' AS regtype) AND NOT p.prosecdef"));
    QStringList script;
    for (const QString &f : column(found))
        script << QStringLiteral("ALTER FUNCTION %1 SECURITY DEFINER").arg(f);
    db.executeScript(script);
}

// Staff see whether a reader has a PIN and set or remove it, but never read its hash.
QStringList pinRights(const QString &both)
{
    // A column cannot be taken out of a right to the whole table, so SELECT on the table is
    // revoked first and then granted column by column without pin_hash. UPDATE leaves out
    // persona_fk: a PIN cannot be moved to another reader.
    const QString t = portal::kPinTable;
    return {QStringLiteral("REVOKE SELECT ON %1 FROM PUBLIC, %2").arg(t, both),
            QStringLiteral("GRANT SELECT (persona_fk, iestatits, kludas, slegts_lidz) ON %1 TO %2").arg(t, both),
            QStringLiteral("GRANT INSERT, DELETE, UPDATE (pin_hash, iestatits, kludas, slegts_lidz) ON %1 TO %2").arg(t, both)};
}

// The public catalogue reads books, authors, the settings and whether a
// book is out or reserved, never by whom; a reader's own rows only
// through the registry's functions.
QStringList catalogueRights(const Groups &g, const QString &schemaName)
{
    // Of the loans the catalogue gets three columns, and persona_fk is not one of them. A query
    // that names it, or SELECT * on uzskaite, is refused for this login.
    const QString c = quoteIdent(g.catalogue);
    QStringList out = {
        QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(quoteIdent(schemaName), c),
        QStringLiteral("GRANT SELECT ON autori, gramatas, iestatijumi, shemas_versija TO %1").arg(c),
        QStringLiteral("GRANT SELECT (gramata_fk, termins, nodosanas_dat) ON uzskaite TO %1").arg(c),
        QStringLiteral("GRANT SELECT (rezervacija_id, gramata_fk, nosaukums, autors_fk, stavoklis, plaukta_gramata_fk, "
                       "plaukta_lidz) ON rezervacijas TO %1")
            .arg(c),
    };
    // The list of functions comes from the portal's rules, so an operation added there is granted
    // here without a change, once the rights are given again.
    for (const portal::Operation *op : portal::operations())
        out << QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO %2").arg(portal::signature(*op), c);
    return out;
}

void grantRights(engine::Database &db, const Groups &g, const QString &schemaName)
{
    const QString lib = quoteIdent(g.librarians);
    const QString admin = quoteIdent(g.administrators);
    // Two quoted names with a comma between them, used as a role list in GRANT and REVOKE; it must
    // not be quoted again.
    const QString both = lib + QStringLiteral(", ") + admin;
    // the functions that run as the owner name what they use unqualified: nobody
    // else may put a table or function where they would find it first
    const QString database = db.scalar(QStringLiteral("SELECT current_database()")).toString();
    // PUBLIC stands for every role, so revoking from single logins would not be enough. Temporary
    // tables matter because PostgreSQL looks among them before the schemas of the search path.
    // This revoke holds for the whole database, not just this schema.
    QStringList script = {QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(quoteIdent(schemaName)),
                          QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(quoteIdent(database)),
                          QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(quoteIdent(schemaName), both)};
    // The owner needs CREATE to receive objects in moveOwnership() on a later run and to make new
    // ones in an upgrade; the grant is left out where the owner already has it.
    if (!exists(db, QStringLiteral("SELECT 1 WHERE has_schema_privilege(?, current_schema(), 'CREATE')"), {g.owner}))
        script << QStringLiteral("GRANT USAGE, CREATE ON SCHEMA %1 TO %2").arg(quoteIdent(schemaName), quoteIdent(g.owner));
    const QStringList tables = column(db.select(QStringLiteral(
        "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v') ORDER BY c.relname")));
    // Each table is first stripped of its write rights and then given the right ones, so running
    // setUp() again brings changed grants back to this set. Views are in the list too.
    for (const QString &table : tables) {
        const QString t = quoteIdent(table);
        // nobody's login writes, empties or re-keys a table wholesale, the journal least of all
        script << QStringLiteral("REVOKE INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER ON %1 FROM PUBLIC, %2")
                      .arg(t, both);
        // Has to skip the general grants below: SELECT on the whole table would open the hash that
        // pinRights() keeps closed.
        if (table == portal::kPinTable) {
            script << pinRights(both);
            continue;
        }
        // Both groups read the table, and administrators also write it unless it is in
        // kKeptTables. They get these rights directly, since their group does not inherit the
        // owner's.
        script << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(t, both);
        if (!kKeptTables.contains(table))
            script << QStringLiteral("GRANT INSERT, UPDATE, DELETE ON %1 TO %2").arg(t, admin);
    }
    // No DELETE here: a librarian adds and changes records, while removing them directly is left
    // to administrators.
    for (const QString &table : kLibrarianTables)
        script << QStringLiteral("GRANT INSERT, UPDATE ON %1 TO %2").arg(quoteIdent(table), lib);
    // The column list belongs to UPDATE alone; INSERT covers the whole row, as a new loan has to
    // name its reader and book.
    script << QStringLiteral("GRANT INSERT, UPDATE (%1) ON uzskaite TO %2").arg(kLoanColumns, lib)
           << QStringLiteral("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA %1 TO %2").arg(quoteIdent(schemaName), both);
    // to_regprocedure gives NULL for a function that does not exist, where a cast would fail.
    // PostgreSQL lets PUBLIC execute new functions by default, so the right is revoked there
    // before administrators get it.
    if (!db.scalar(QStringLiteral("SELECT to_regprocedure(?) AS f"), {kAnonymise}).isNull())
        script << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC, %2").arg(kAnonymise, lib)
               << QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO %2").arg(kAnonymise, admin);
    if (roleExists(db, g.catalogue))
        script << catalogueRights(g, schemaName);
    db.executeScript(script);
}

// Any name that ends in `suffix` (its '_' taken as itself).
QString likeSuffix(const QString &suffix)
{
    // In LIKE a bare '_' matches any one character, so "_bibliotekari" becomes "%\_bibliotekari";
    // unescaped, it would also match a name such as "Xbibliotekari".
    return QStringLiteral("%") + QString(suffix).replace(u'_', QStringLiteral("\\_"));
}

Member memberOf(const QVariantList &row, const Groups &g)
{
    // Reads the columns by position: name, group, login, in the order members() selects them. A
    // group other than the administrators' counts as librarians, which holds because that query
    // asks for these two groups only.
    Member m;
    m.name = row.value(0).toString();
    m.role = row.value(1).toString() == g.administrators ? Role::Administrator : Role::Librarian;
    m.canLogin = row.value(2).toBool();
    return m;
}

// For calls that make sense only once there are staff groups; returns their names so that the
// caller need not work them out again.
Groups requireStaffGroups(engine::Database &db)
{
    requireServer(db);
    const Groups g = groups(db);
    if (!roleExists(db, g.librarians) || !roleExists(db, g.administrators))
        throw engine::Error(QStringLiteral("Reģistram %1 vēl nav darbinieku.").arg(db.description()));
    return g;
}

} // namespace

// Takes the spelling without diacritics, lower case only. On false, *role is left as it was.
bool parseRole(const QString &text, Role *role)
{
    if (text == u"bibliotekars")
        *role = Role::Librarian;
    else if (text == u"administrators")
        *role = Role::Administrator;
    else
        return false;
    return true;
}

// A name to show to people, not to parse: "bibliotekārs" with its long vowel is not accepted by
// parseRole().
QString roleName(Role role)
{
    return role == Role::Administrator ? QStringLiteral("administrators") : QStringLiteral("bibliotekārs");
}

// An inner double quote is doubled: a"b becomes "a""b". Quoting also keeps upper case and
// non-ASCII letters as they are, so the name matches what roleExists() compares.
QString quoteIdent(const QString &name)
{
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// For statements that take no bound parameters; elsewhere values go in as parameters.
QString quoteLiteral(const QString &text)
{
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

Groups groupsFor(const QString &database)
{
    QString prefix = database;
    // The administrators' suffix is the longest of the four, so a prefix that fits with it fits
    // with the others: 63 - 15 leaves 48 bytes. A longer suffix added later would have to be used
    // here.
    const int room = kMaxNameBytes - int(kAdministratorsSuffix.size());
    // Measured in UTF-8 bytes, as the server's limit is; a Latvian letter such as "ā" takes two.
    if (prefix.toUtf8().size() > room) {
        // cut, and told apart from other long names by a hash of the whole
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(database.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
        // Leaves 9 bytes for '_' and eight hex digits. A name of 60 ASCII letters is cut to 39,
        // becomes 48 with the hash, and 63 with "_administratori".
        while (prefix.toUtf8().size() > room - 9)
            prefix.chop(1);
        prefix += u'_' + hash;
    }
    return {prefix + kOwnerSuffix, prefix + kLibrariansSuffix, prefix + kAdministratorsSuffix, prefix + kCatalogueSuffix};
}

Groups groups(engine::Database &db)
{
    requireServer(db);
    return groupsFor(db.scalar(QStringLiteral("SELECT current_database() AS d")).toString());
}

// Answers false for a local registry instead of throwing, so it can be asked of either back end.
// The catalogue's group is not required.
bool isSetUp(engine::Database &db)
{
    if (db.backend() != engine::Backend::PostgreSQL)
        return false;
    const Groups g = groups(db);
    return roleExists(db, g.owner) && roleExists(db, g.librarians) && roleExists(db, g.administrators);
}

void setUp(engine::Database &db)
{
    requireServer(db);
    // The grants name tables such as rezervacijas that a version 1 registry does not have, so the
    // version is checked before anything changes.
    const int found = schema::version(db);
    if (found != schema::currentVersion())
        throw engine::Error(QStringLiteral("Reģistrs %1 ir versijā %2, bet šai programmai vajag %3; vispirms to "
                                           "atjaunina ar «biblioteka-admin --upgrade».")
                                .arg(db.description())
                                .arg(found)
                                .arg(schema::currentVersion()));
    const Groups g = groups(db);
    const QString schemaName = currentSchema(db);
    // Roles, ownership and rights change together or not at all. makeRoles() comes first, because
    // the later steps name the groups and need the runner's membership in the owner.
    engine::Transaction transaction(db);
    makeRoles(db, g);
    moveOwnership(db, g);
    triggersAsOwner(db);
    grantRights(db, g, schemaName);
    transaction.commit();
}

// True only when the role was really switched: false for a local registry, one without staff
// groups, a login outside the owner's group, or one that already acts as the owner. After true,
// the caller ends it with stopBeingOwner(), as SET ROLE outlasts the transaction.
bool becomeOwner(engine::Database &db)
{
    if (!isSetUp(db))
        return false;
    const Groups g = groups(db);
    if (!exists(db, QStringLiteral("SELECT 1 WHERE pg_has_role(current_user, ?, 'MEMBER') AND current_user <> ?"),
                {g.owner, g.owner}))
        return false;
    db.executeScript({QStringLiteral("SET ROLE %1").arg(quoteIdent(g.owner))});
    return true;
}

// Returns to the session's own default role, not to whichever role was active before
// becomeOwner().
void stopBeingOwner(engine::Database &db)
{
    db.executeScript({QStringLiteral("RESET ROLE")});
}

// Also changes the role of someone already on the staff, and gives back the login that remove()
// took away. It sets no password; that is setPasswordVerifier()'s part.
void add(engine::Database &db, const QString &name, Role role)
{
    requireServer(db);
    const Groups g = groups(db);
    if (name.trimmed().isEmpty() || name == g.owner || name == g.librarians || name == g.administrators)
        throw engine::Error(QStringLiteral("«%1» nevar būt darbinieka vārds.").arg(name));
    if (exists(db, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ? AND rolsuper"), {name}))
        throw engine::Error(QStringLiteral("«%1» ir servera superlietotājs: viņam tiesības neierobežo, tāpēc par "
                                           "darbinieku viņu nepadara.")
                                .arg(name));
    engine::Transaction transaction(db);
    if (!roleExists(db, name))
        createRole(db, name, QStringLiteral("LOGIN INHERIT"));
    // Needed even after createRole(): the role may have existed before, perhaps with NOLOGIN.
    // INHERIT lets the person use the group's rights without SET ROLE.
    db.executeScript({QStringLiteral("ALTER ROLE %1 LOGIN INHERIT").arg(quoteIdent(name))});
    const bool admin = role == Role::Administrator;
    // The other group is left before the new one is joined, so a person moved from administrator
    // to librarian does not keep the wider rights.
    revokeMembership(db, admin ? g.librarians : g.administrators, name);
    grantMembership(db, admin ? g.administrators : g.librarians, name);
    transaction.commit();
}

void addCatalogueLogin(engine::Database &db, const QString &name)
{
    requireServer(db);
    const Groups g = groups(db);
    if (name.trimmed().isEmpty() || name == g.owner || name == g.librarians || name == g.administrators || name == g.catalogue)
        throw engine::Error(QStringLiteral("«%1» nevar būt kataloga pieteikšanās vārds.").arg(name));
    if (exists(db, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ? AND rolsuper"), {name}))
        throw engine::Error(QStringLiteral("«%1» ir servera superlietotājs: katalogam vajag savu pieteikšanos ar "
                                           "ierobežotām tiesībām.")
                                .arg(name));
    // One login in both groups would add up the rights of both, and the catalogue would then read
    // what staff can read.
    if (isDirectMember(db, name, g.librarians) || isDirectMember(db, name, g.administrators))
        throw engine::Error(QStringLiteral("«%1» ir reģistra darbinieks: katalogam vajag savu pieteikšanos ar "
                                           "ierobežotām tiesībām.")
                                .arg(name));
    engine::Transaction transaction(db);
    if (!roleExists(db, g.catalogue))
        createRole(db, g.catalogue, QStringLiteral("NOLOGIN"));
    // setUp() grants these rights only if the catalogue's group already exists, so the first
    // catalogue login has to bring them along; granting them again does no harm.
    db.executeScript(catalogueRights(g, currentSchema(db)));
    if (!roleExists(db, name))
        createRole(db, name, QStringLiteral("LOGIN INHERIT"));
    db.executeScript({QStringLiteral("ALTER ROLE %1 LOGIN INHERIT").arg(quoteIdent(name))});
    grantMembership(db, g.catalogue, name);
    transaction.commit();
}

// Expects the verifier in the form PostgreSQL stores, not the password itself, so that the plain
// password does not travel in the statement. The role must exist already.
void setPasswordVerifier(engine::Database &db, const QString &name, const QByteArray &verifier)
{
    requireServer(db);
    // ALTER ROLE takes no parameters; the verifier is no secret to the server, which keeps it so
    db.executeScript({QStringLiteral("ALTER ROLE %1 PASSWORD %2")
                          .arg(quoteIdent(name), quoteLiteral(QString::fromLatin1(verifier)))});
}

void remove(engine::Database &db, const QString &name)
{
    const Groups g = requireStaffGroups(db);
    // Keeps the call to this registry's own staff: a catalogue login or an unrelated role of the
    // server is refused, not locked out.
    if (!isDirectMember(db, name, g.librarians) && !isDirectMember(db, name, g.administrators))
        throw engine::Error(QStringLiteral("«%1» nav reģistra %2 darbinieks.").arg(name, db.description()));
    engine::Transaction transaction(db);
    revokeMembership(db, g.librarians, name);
    revokeMembership(db, g.administrators, name);
    // staff of another registry on this server keep their login there
    const bool elsewhere = exists(db,
                                  QStringLiteral("SELECT 1 FROM pg_auth_members a JOIN pg_roles g ON g.oid = a.roleid "
                                                 "JOIN pg_roles m ON m.oid = a.member WHERE m.rolname = ? "
                                                 "AND (g.rolname LIKE ? OR g.rolname LIKE ?)"),
                                  {name, likeSuffix(kLibrariansSuffix), likeSuffix(kAdministratorsSuffix)});
    // The search ran after both revokes, so a membership it found belongs to another registry on
    // the server. The role is not dropped, only barred from logging in, and add() can bring it
    // back.
    if (!elsewhere)
        db.executeScript({QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(quoteIdent(name))});
    transaction.commit();
}

QList<Member> members(engine::Database &db)
{
    const Groups g = requireStaffGroups(db);
    // One row per membership: a person put in both groups by other means would be listed twice.
    const engine::ResultSet rows = db.select(
        QStringLiteral("SELECT m.rolname AS name, g.rolname AS grp, m.rolcanlogin AS login FROM pg_auth_members a "
                       "JOIN pg_roles g ON g.oid = a.roleid JOIN pg_roles m ON m.oid = a.member "
                       "WHERE g.rolname IN (?, ?) ORDER BY m.rolname"),
        {g.librarians, g.administrators});
    QList<Member> out;
    for (const QVariantList &row : rows.rows)
        out << memberOf(row, g);
    return out;
}

} // namespace staff
