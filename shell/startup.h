#pragma once
// The program's start-up: look, data module, windows.

// Creates the menu window, the data module and every window, in that order,
// and shows the menu window. When the data module fails, shows the error,
// releases what was made and returns false.
bool startProgram();
// Releases everything startProgram() made.
void stopProgram();
