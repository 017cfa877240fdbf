#pragma once
// Data-aware controls on Qt Widgets: the grid, the edit, the control grid;
// the dialog service and the guard that shows a handler's error in a box.
// Uses the engine and Qt Widgets only.

#include "widgets/dbctrlgrid.h"
#include "widgets/dbedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"
