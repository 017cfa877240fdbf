#pragma once
// The menu window's commands for CSV files: a table written to a file, and
// a file read into a table after the librarian has seen what it would do.

class QWidget;

void exportCsv(QWidget *parent);
void importCsv(QWidget *parent);
