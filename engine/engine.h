#pragma once
// The database engine layer: connections by alias, tables and queries as
// navigational datasets with fields, states, Locate, filters, lookups and
// master-detail links, data sources for controls, and the system's own SQL
// dialect translated for SQLite and PostgreSQL. It uses Qt Core, Qt SQL and
// nothing of the layers above it.
#include "engine/database.h"
#include "engine/dataset.h"
#include "engine/datasource.h"
#include "engine/dialect.h"
#include "engine/error.h"
#include "engine/field.h"
#include "engine/query.h"
#include "engine/table.h"
