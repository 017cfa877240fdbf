#pragma once
// Data-aware controls on Qt Widgets: the grid, the edit and the control grid,
// each following a data source through a SourceLink; the dialog service, the
// guard that shows a handler's error in a box, the question to store an edited
// record, the look (Latvian standard texts and stand-in fonts), drawn pictures
// and showing a window. Uses the engine and Qt Widgets only.
//
// A keystroke in a DbEdit (or a grid cell's editor) goes to the field inside
// the guard: the dataset enters Edit and emits stateChanged and fieldChanged,
// which come back through the DataSource and the SourceLink as stateChange,
// dataChange and the dataset's own signals, so the edits show the value, the
// grid marks the row ✎ and the window's state handler enables its buttons. A
// value the field refuses shows its message, and the control shows the field's
// own value again. Post (the window's button, or leaving the row in the grid)
// returns stateChanged, dataReset and recordMoved: the grid reads the rows on
// screen again and moves to the current record, and every control shows it.
#include "widgets/dbctrlgrid.h"
#include "widgets/dbedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"
#include "widgets/look.h"
#include "widgets/picture.h"
#include "widgets/savequestion.h"
#include "widgets/showwindow.h"
#include "widgets/sourcelink.h"
