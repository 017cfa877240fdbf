#pragma once
#include "editors/recordeditor.h"

class QMenu;

// The readers register: the shared record editor over DM.tPersonas.
class TfPersonas : public RecordEditor
{
    Q_OBJECT
public:
    explicit TfPersonas(QWidget *parent = nullptr);

    // The current reader's commands; the shell adds those of other folders.
    QMenu *readerMenu() const { return Lasitajs1; }

protected:
    bool deleteAllowed() const override;

private:
    void sPersonasStateChange();

    QMenu *Lasitajs1;
};

extern TfPersonas *fPersonas;
