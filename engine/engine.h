#pragma once
// The database engine layer: connections by alias, tables and queries as
// navigational datasets with fields, states, Locate, filters, lookups and
// master-detail links, data sources for controls, and the system's own SQL
// dialect translated for SQLite and PostgreSQL. It uses Qt Core, Qt SQL and the
// SQLite C API, and nothing of the layers above it.
//
// A keystroke reaches the engine as Field::setValue(): the field converts the
// text to its type (or throws Error naming the field and the value), the
// dataset leaves Browse for Edit (stateChanged) and keeps the value in its
// current record (fieldChanged). Dataset::post() checks the required fields,
// has the row writer (engine/rowwriter.h) write only the changed columns as
// bound parameters (one INSERT, or one UPDATE by the row's key), returns to
// Browse, emits stateChanged, dataReset and recordMoved, and then calls
// afterPost. When the database refuses, post()
// throws Error, whose kind says why and whose message is Latvian, and the
// state and every typed value stay. Controls never connect to a dataset: a
// DataSource follows it through a DatasetLink and passes the change on as
// stateChange and dataChange. A dataset keeps only the rows it was asked for
// in its row window (engine/rowwindow.h), read by key in chunks, and the
// looked-up texts in a lookup cache (engine/lookupcache.h), unless a lookup is
// read with the rows (Field::setReadWithRows). Each control tells
// its DataSource whether it is on screen, and the source tells the dataset:
// rows nobody shows are read when first asked for or shown, and follow other
// desks' changes then (Dataset::setShownBy).
//
// Both back ends give the same names and values: a result column not named
// in double quotes comes back in lower case (as PostgreSQL folds names, so
// `SELECT AUTORS_ID` gives `autors_id`), a column is a number or a text by its
// declared type (SQLite's driver calls SMALLINT and TIMESTAMP texts), and a
// date and time is read and written as the wall clock showed it, held as
// Qt::UTC only so that no local-time conversion can drop or move it.
//
// Words of our own, beside the field's usual ones (keyset page, position
// index, prefilter, selectivity):
// - chunk: 128 consecutive rows of a row window, a keyset page (the rows
//   after or before a known row's order key), the unit the window caches.
// - position index entry: the order key of every 1,024th row; a row's place
//   is its entry's plus a short count, and a far jump starts from the entry
//   below it.
// - scan / sort: the two plans for rows meeting a condition, scanning the
//   order's index testing each row, or finding them through the condition's
//   index and sorting the few found; chosen by their selectivity.
// - shown by: the data sources whose controls show a dataset; rows nobody
//   shows are read when shown again.
// - change follower: what has a dataset's rows read again after another
//   desk's or window's store: only the rows the store names, where every
//   row keeps its place (engine/changefollower.h).
#include "engine/database.h"
#include "engine/dataset.h"
#include "engine/datasource.h"
#include "engine/dialect.h"
#include "engine/error.h"
#include "engine/field.h"
#include "engine/filter.h"
#include "engine/query.h"
#include "engine/table.h"
