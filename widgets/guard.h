#pragma once
#include "engine/error.h"
#include "widgets/dialogs.h"

#include <QObject>

#include <exception>
#include <utility>

class QWidget;

namespace widgets {

// Runs a handler; an error shows in a box, the silent abort shows nothing.
// Returns true when the handler ran to its end. Never throws.
template <typename Handler>
bool guard(QWidget *parent, Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const engine::Abort &) {
    } catch (const engine::Error &e) {
        dialogs().error(parent, e.message());
    } catch (const std::exception &e) {
        dialogs().error(parent, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

// Connects a signal to a window's handler, which then runs inside the guard.
template <typename Sender, typename Signal, typename Window>
void connectHandler(Sender *sender, Signal signal, Window *window, void (Window::*handler)())
{
    QObject::connect(sender, signal, window,
                     [window, handler] { guard(window, [window, handler] { (window->*handler)(); }); });
}

} // namespace widgets
