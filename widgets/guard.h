#pragma once
#include "engine/error.h"
#include "widgets/dialogs.h"

#include <QObject>

#include <exception>
#include <utility>

class QWidget;

namespace widgets {

// Shows an error in a box: the Latvian message, the back end's words under
// the box's details. A server gone away is told once per user action (a key
// or a click), however many steps of it meet the fault. Never throws.
void reportError(QWidget *parent, const engine::Error &error);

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
        reportError(parent, e);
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
