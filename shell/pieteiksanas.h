#pragma once
// "Pieslēgšanās reģistram": a staff member's name and password for a server
// registry. The server is asked before the window closes, so a refused name
// or password is told in the window and tried again. The name is remembered
// for next time, the password never: it goes to libpq only.

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TfPieteiksanas;
}
namespace engine {
class Error;
}

class TfPieteiksanas : public QDialog
{
    Q_OBJECT
public:
    // Throws engine::Error when the alias is misconfigured.
    explicit TfPieteiksanas(const QString &alias, QWidget *parent = nullptr);
    ~TfPieteiksanas() override;

    // Shows the window until the server accepts a staff member (true: the
    // alias's next open() logs in as them) or Atcelt (false). `refusal`: the
    // server's, which brought the window up. A misconfigured alias is shown
    // as an error (false). Never throws.
    static bool logIn(const QString &alias, const engine::Error *refusal = nullptr);
    // Tests: the window, instead of waiting for a person, hands itself to
    // the script each time it waits (at most a few times).
    static std::function<void(TfPieteiksanas &)> script;

    void BtnLabiClick();

private:
    static bool run(const QString &alias, const engine::Error *refusal);
    void remember(const QString &name) const;
    QString remembered() const;

    std::unique_ptr<Ui::TfPieteiksanas> ui;
    QString m_alias;
};

// Before a server registry opens: the login window when nothing names whom
// to connect as. False when the librarian chose Atcelt.
bool logInBeforeStart(const QString &alias);
