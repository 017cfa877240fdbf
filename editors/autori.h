#pragma once
#include "editors/recordeditor.h"

class QPushButton;

// The authors register: the shared record editor over DM.tAutori.
class TfAutori : public RecordEditor
{
    Q_OBJECT
public:
    explicit TfAutori(QWidget *parent = nullptr);

protected:
    bool deleteAllowed() const override;

private:
    void sAutoriStateChange();

    engine::DataSource *sAutori;
    QPushButton *bFind;
};

extern TfAutori *fAutori;
