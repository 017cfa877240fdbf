#pragma once
#include "editors/recordeditor.h"

class QAction;
class QMenu;

// The books register: the shared record editor over DM.tGramatas, with a menu.
class TfGramatas : public RecordEditor
{
    Q_OBJECT
public:
    explicit TfGramatas(QWidget *parent = nullptr);

    // The "&Moduļi" menu, for windows that add their own entries.
    QMenu *modulesMenu() const { return Moduli1; }

private:
    void sGramatasStateChange();
    void Autori1Click();
    void Beigt1Click();

    engine::DataSource *sGramatas;
    QMenu *Moduli1;
    QAction *Autori1;
    QAction *Beigt1;
};

extern TfGramatas *fGramatas;
