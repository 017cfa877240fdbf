#include "widgets/guard.h"

#include <QApplication>
#include <QEvent>

namespace widgets {

namespace {

// Counts the user's keys and clicks, but not those that answer a box: the
// steps of one action that follow its box belong to the same action.
class UserActions : public QObject
{
public:
    using QObject::QObject;
    quint64 count = 0;

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (!QApplication::activeModalWidget())
                ++count;
            break;
        default:
            break;
        }
        return false;
    }
};

UserActions *userActions()
{
    static UserActions *actions = [] {
        auto *filter = new UserActions(qApp);
        qApp->installEventFilter(filter);
        return filter;
    }();
    return actions;
}

} // namespace

void reportError(QWidget *parent, const engine::Error &error)
{
    if (error.kind() == engine::Error::Kind::LostConnection && qApp) {
        static quint64 told = ~quint64(0);
        const quint64 action = userActions()->count;
        if (action == told)
            return;
        told = action;
    }
    if (error.details().isEmpty())
        dialogs().error(parent, error.message());
    else
        dialogs().detailedError(parent, error.message(), error.details());
}

} // namespace widgets
