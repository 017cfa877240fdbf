/*
 * Turns a code into key events posted to the application object's event queue. key() and scan()
 * both go through then(), so keys and callbacks run in the order they were queued.
 */
#include "tests/support/scanner.h"

#include <QCoreApplication>
#include <QTest>

namespace testsupport {

Scanner::Scanner(QWindow *window)
    : m_window(window)
{
}

void Scanner::key(int key, const QString &text) const
{
    // Captures the guarded pointer by value, so the Scanner may be gone by then.
    then([window = m_window, key, text] {
        if (!window)
            return;
        // the window system's own way in: shortcuts first, then the focus widget
        qt_handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, text);
        // Checked again because handling the press may have destroyed the window.
        if (window)
            qt_handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, text);
    });
}

void Scanner::scan(const QString &code) const
{
    for (const QChar c : code)
        key(keyOf(c), QString(c));
    key(Qt::Key_Return, QStringLiteral("\r"));
}

void Scanner::then(std::function<void()> what) const
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(what), Qt::QueuedConnection);
}

int Scanner::keyOf(QChar c)
{
    // 'a' gives 0x41, which is Qt::Key_A; '-' gives Key_unknown.
    const char16_t u = c.toUpper().unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') ? int(u) : int(Qt::Key_unknown);
}

} // namespace testsupport
