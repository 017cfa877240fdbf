#pragma once
// A barcode scanner at a window: each key is queued as the window system
// queues a device's key and handled when the program next turns to its event
// queue, by the window's shortcuts and then by whichever widget has the focus
// at that moment. Keys that come while the program is busy wait their turn,
// in order, as a real scanner's do.

#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>

namespace testsupport {

class Scanner
{
public:
    explicit Scanner(QWindow *window);

    // One key pressed and released, queued; callable from any thread.
    void key(int key, const QString &text = QString()) const;
    // The code's characters and Enter, queued back to back.
    void scan(const QString &code) const;
    // `what` runs on the program's thread once every key queued before it has been handled.
    void then(std::function<void()> what) const;
    // The key a character of a code is sent as.
    static int keyOf(QChar c);

private:
    QPointer<QWindow> m_window;
};

} // namespace testsupport
