#pragma once
// The shell: the main block, the menu window, the about window, and the one
// place that creates the data module and every window (startup.h) and sets the
// program-wide references. Uses every layer; nothing uses it.
//
// It takes no part in a keystroke or a Post: those travel between the windows'
// controls, the data module's datasets and the engine, and come back as the
// data sources' signals. The shell only decides the order of creation (menu
// window, data module, windows) and of release, so that no window outlives the
// data sources it follows.

#include "editors/autori.h"
#include "editors/dzestie.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "editors/zurnals.h"
#include "lending/etiketes.h"
#include "lending/iestatijumi.h"
#include "lending/kavetaji.h"
#include "lending/pins.h"
#include "lending/rezervacijas.h"
#include "lending/mekgram.h"
#include "lending/mekpers.h"
#include "lending/uzskaite.h"
#include "lending/vesture.h"
#include "shell/parprog.h"

// Creates every window except the menu window, hidden.
void createWindows();
// Deletes what createWindows() made and clears the references.
void destroyWindows();
