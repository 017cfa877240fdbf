#pragma once
// Questions and notices to the user go through one service, so tests can
// answer them without a modal box.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace widgets {

enum class Answer { Yes, No, Cancel, Ok };

class DialogService
{
public:
    virtual ~DialogService() = default;
    // A question with the buttons Yes, No and Cancel.
    virtual Answer confirm(QWidget *parent, const QString &text) = 0;
    // A notice with an OK button.
    virtual void notice(QWidget *parent, const QString &text) = 0;
    // An error message with an OK button.
    virtual void error(QWidget *parent, const QString &text) = 0;
    // An error message whose `details` (the back end's own words) show only
    // when asked for; a service without its own shows the message alone.
    virtual void detailedError(QWidget *parent, const QString &text, const QString &details)
    {
        Q_UNUSED(details);
        error(parent, text);
    }
};

// The service in use: message boxes, unless a test has put in its own.
DialogService &dialogs();
// Takes no ownership; nullptr restores the message boxes.
void setDialogs(DialogService *service);

// The caption on every box: the application's title (the program file's name).
QString boxCaption();

// Answers from a script and records what was asked; for tests.
class ScriptedDialogs : public DialogService
{
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    QList<Answer> answers; // taken from the front; Cancel when none is left
    QStringList questions;
    QStringList notices;
    QStringList errors;
    QStringList errorDetails; // one per error, empty where it had none

    Answer confirm(QWidget *parent, const QString &text) override;
    void notice(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    void detailedError(QWidget *parent, const QString &text, const QString &details) override;
};

} // namespace widgets
