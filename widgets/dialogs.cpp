/*
 * Sends each question or message to the service that dialogs() picks at the moment of the call:
 * the one last set, or the built-in message boxes while the pointer is null. A ScriptedDialogs
 * puts itself in that pointer when constructed, so later calls fill its lists instead of opening
 * boxes. The pointer is shared by all callers and has no lock.
 */
#include "widgets/dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace widgets {

namespace {

class MessageBoxes : public DialogService
{
public:
    Answer confirm(QWidget *parent, const QString &text) override
    {
        switch (QMessageBox::question(parent, boxCaption(), text,
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes)) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        // Escape or closing the box also ends here, as Cancel is its escape button.
        default:
            return Answer::Cancel;
        }
    }
    void notice(QWidget *parent, const QString &text) override
    {
        QMessageBox::information(parent, boxCaption(), text);
    }
    void error(QWidget *parent, const QString &text) override
    {
        QMessageBox::critical(parent, boxCaption(), text);
    }
    void detailedError(QWidget *parent, const QString &text, const QString &details) override
    {
        QMessageBox box(QMessageBox::Critical, boxCaption(), text, QMessageBox::Ok, parent);
        box.setDetailedText(details);
        box.exec();
    }
};

MessageBoxes g_boxes;
DialogService *g_service = nullptr;

} // namespace

DialogService &dialogs()
{
    return g_service ? *g_service : g_boxes;
}

void setDialogs(DialogService *service)
{
    g_service = service;
}

// Only the last suffix goes: /opt/app.v2.bin gives app.v2.
QString boxCaption()
{
    // the application's title, short enough for a narrow box's title bar
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

ScriptedDialogs::ScriptedDialogs()
{
    setDialogs(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    // A service set since then stays in place.
    if (&dialogs() == this)
        setDialogs(nullptr);
}

Answer ScriptedDialogs::confirm(QWidget *, const QString &text)
{
    questions << text;
    // takeFirst() needs a non-empty list; after answers Yes and No, a third question gets Cancel.
    return answers.isEmpty() ? Answer::Cancel : answers.takeFirst();
}

void ScriptedDialogs::notice(QWidget *, const QString &text)
{
    notices << text;
}

void ScriptedDialogs::error(QWidget *, const QString &text)
{
    errors << text;
    // The empty entry keeps both lists aligned by index.
    errorDetails << QString();
}

void ScriptedDialogs::detailedError(QWidget *, const QString &text, const QString &details)
{
    errors << text;
    errorDetails << details;
}

} // namespace widgets
