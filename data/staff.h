#pragma once
// Staff of a registry on a PostgreSQL server, and the rights the server keeps
// for them, so that any tool in a librarian's hands is refused the same.
//
// Each registry (database) has three group roles named after it:
//   <db>_ipasnieks       NOLOGIN, owns every table and function of the registry;
//   <db>_bibliotekari    read everything; write authors, books, readers; lend,
//                        return, renew; reserve and cancel; delete nothing;
//   <db>_administratori  all tables but the journal and the schema's version,
//                        deleting too; anonymising; a NOINHERIT member of the
//                        owner, so upgrades take SET ROLE and daily work the grants;
//   <db>_katalogs        the public catalogue's logins: reads books, authors
//                        and their availability, nobody's readers; a reader's
//                        own data only through the registry's functions.
// Staff see whether a reader has a PIN, never its hash.
// Staff are LOGIN roles in one of the two groups. The registry's trigger
// functions run as the owner (SECURITY DEFINER with a fixed search_path), so
// the rules' side effects need no grants of their own.

#include <QList>
#include <QString>

namespace engine {
class Database;
}

namespace staff {

enum class Role { Librarian, Administrator };

// The group roles of the registry the connection is open on.
struct Groups
{
    QString owner;
    QString librarians;
    QString administrators;
    QString catalogue;
};

struct Member
{
    QString name;
    Role role = Role::Librarian;
    bool canLogin = true;
};

// "bibliotekars" / "administrators", as the command line names them; false for anything else.
bool parseRole(const QString &text, Role *role);
QString roleName(Role role);

// An identifier quoted for PostgreSQL ('"' doubled).
QString quoteIdent(const QString &name);
// A text literal (apostrophes doubled), for the statements that take no parameters.
QString quoteLiteral(const QString &text);

// The group role names for database `database`, each within PostgreSQL's 63 bytes.
Groups groupsFor(const QString &database);
// The groups of the connection's database. Throws engine::Error.
Groups groups(engine::Database &db);
// Whether the registry's group roles exist. Throws engine::Error.
bool isSetUp(engine::Database &db);

// Creates the group roles where missing, gives the registry's objects to the
// owner, grants each group its rights and makes the trigger functions run as
// the owner. Safe to repeat (after an upgrade: new tables and functions get
// theirs). Throws engine::Error, also on SQLite and for a registry not at the
// program's version.
void setUp(engine::Database &db);
// Takes the owner role for a schema upgrade when the registry has staff and
// this login may (RESET ROLE undoes it); false when it was not taken. Throws engine::Error.
bool becomeOwner(engine::Database &db);
void stopBeingOwner(engine::Database &db);

// Makes `name` a LOGIN role in the group of `role` (out of the other one).
// Throws engine::Error for a group role's name or a superuser.
void add(engine::Database &db, const QString &name, Role role);
// Sets the role's password from its verifier (PQencryptPasswordConn's), never the password itself.
void setPasswordVerifier(engine::Database &db, const QString &name, const QByteArray &verifier);
// Makes `name` a LOGIN role of the catalogue group (made, with its rights,
// where missing); refuses staff, group roles and superusers. Throws engine::Error.
void addCatalogueLogin(engine::Database &db, const QString &name);

// Takes `name` out of both groups and stops its login; the role stays (the
// journal names it). Throws engine::Error when it is not staff of this registry.
void remove(engine::Database &db, const QString &name);
// The staff, by name. Throws engine::Error.
QList<Member> members(engine::Database &db);

} // namespace staff
