/*
 * Sets the scan costs by back end: PostgreSQL changes two fields, the other branch five, and the
 * rest stay as ScanCosts starts them.
 */
#include "engine/dialect.h"

namespace engine::dialect {

ScanCosts scanCosts(Backend backend)
{
    ScanCosts costs;
    if (backend == Backend::PostgreSQL) {
        costs.sortedRow = 4.0;
        costs.plansEquality = true;
    } else {
        costs.sortedRow = 0.1;
        costs.countedProbes = 16;
        costs.countsFar = true;
        costs.probesUpToLastKey = true;
        costs.placesByIndex = true;
    }
    return costs;
}

} // namespace engine::dialect
