#pragma once
// The program-wide window references and the one place that creates them.

class QWidget;

#include "editors/autori.h"
#include "editors/gramatas.h"
#include "editors/personas.h"

// Windows still to be built stand in as empty windows with their captions.
extern QWidget *fUzskaite;
extern QWidget *fMekPers;
extern QWidget *fMekGram;

// Creates every window except the menu window, hidden.
void createWindows();
// Deletes what createWindows() made and clears the references.
void destroyWindows();
