#pragma once
#include "engine/dialect.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace engine {
class Database;
}

// The registry's tables and the indexes behind every order, link, lookup and
// search that the windows use; one definition for both back ends.
namespace schema {

//
// The schema has a version, kept in the one row of the table shemas_versija.
// Version 1 is every registry made before versions were recorded (it has no
// such table); each later version is a Step from the one before it. A change
// of the schema is a new Step at the end of steps(): a new registry gets the
// version 1 tables and then every step, so a new and an upgraded registry
// are the same.

// One change of the schema: from version `to - 1` to `to`. `run` is called
// inside the upgrade's transaction and must not commit. `what` tells the
// librarian what is being done while it runs.
struct Step
{
    int to;
    QString what;
    std::function<void(engine::Database &)> run;
};

// Told what is being done while an upgrade or a backup runs.
using Progress = std::function<void(const QString &text)>;

// Every step after version 1, in order.
const QList<Step> &steps();
// The version that `steps` leads to (the program's own by default).
int currentVersion(const QList<Step> &steps = schema::steps());

// The statements that create the version 1 tables on `backend`. Never edited:
// a change of the schema is a new Step.
QStringList statements(engine::Backend backend);
// True when the database holds none of the registry's tables. Throws engine::Error.
bool isEmpty(engine::Database &db);
// Creates every table and index of the current version in one transaction. Throws engine::Error.
void create(engine::Database &db);

// The registry's recorded version; 1 when none is recorded. Throws engine::Error.
int version(engine::Database &db);
// Runs the steps after the registry's version in one transaction and records
// the new version; a failure changes nothing. Throws engine::Error, also for
// a registry newer than `steps` lead to.
void upgrade(engine::Database &db, const Progress &progress = {}, const QList<Step> &steps = schema::steps());
// upgrade(), on SQLite after a consistent copy beside the file (backupCopy);
// returns the copy's path (empty on PostgreSQL). Throws engine::Error, whose
// message says that the registry is unchanged and where the copy is.
QString backupAndUpgrade(engine::Database &db, const Progress &progress = {},
                         const QList<Step> &steps = schema::steps());
// What a workstation does at start: an empty embedded registry gets the
// schema, an older embedded one is backed up and upgraded. Throws
// engine::Error for a newer registry, and for an empty or older one on a
// server (naming the administrator's command), which it leaves unchanged.
void prepare(engine::Database &db, const Progress &progress = {}, const QList<Step> &steps = schema::steps());

// Indexes for the reader search's filter in Latvian alphabetical order, in
// place of the earlier code point ones (the step to version 2). Each
// statement may run again on a registry that has them.
QStringList latvianOrderStatements(engine::Backend backend);
// Whether the registry has every index latvianOrderStatements() makes. Throws engine::Error.
bool hasLatvianOrder(engine::Database &db);

} // namespace schema
