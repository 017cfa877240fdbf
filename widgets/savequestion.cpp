/*
 * Settles a pending edit or insert before the caller goes on; in other states it returns without
 * asking.
 */
#include "widgets/savequestion.h"

#include "engine/engine.h"
#include "widgets/dialogs.h"

namespace widgets {

void askToSave(QWidget *parent, engine::DataSource *source)
{
    const engine::State state = source->state();
    if (state != engine::State::Edit && state != engine::State::Insert)
        return;
    switch (dialogs().confirm(parent, QStringLiteral("Vai saglabāt izmaiņas ?"))) {
    case Answer::Yes:
        source->dataset()->post();
        break;
    case Answer::No:
        source->dataset()->cancel();
        break;
    // The record stays in edit, and the throw stops the caller's next step too.
    default:
        throw engine::Abort();
    }
}

} // namespace widgets
