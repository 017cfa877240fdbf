#pragma once
#include "editors/recordeditor.h"

// The readers register: the shared record editor over DM.tPersonas.
class TfPersonas : public RecordEditor
{
    Q_OBJECT
public:
    explicit TfPersonas(QWidget *parent = nullptr);

protected:
    bool deleteAllowed() const override;

private:
    void sPersonasStateChange();
};

extern TfPersonas *fPersonas;
