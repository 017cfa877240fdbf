#pragma once
// The program-wide window references and the one place that creates them.

#include "editors/autori.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "lending/mekgram.h"
#include "lending/mekpers.h"
#include "lending/uzskaite.h"
#include "shell/parprog.h"

// Creates every window except the menu window, hidden.
void createWindows();
// Deletes what createWindows() made and clears the references.
void destroyWindows();
