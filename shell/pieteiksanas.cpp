/*
 * Asks for a staff member's name and password, has the server check them, and hands an accepted
 * login to the engine for the alias's next opening. logInBeforeStart() asks only when nobody is
 * named to connect as; logIn() runs the window under a guard, so that errors are shown and count
 * as not logged in. Each attempt takes the password out of its field, and only an accepted one
 * closes the window. The accepted name is kept for each alias in a settings file.
 */
#include "shell/pieteiksanas.h"
#include "ui_pieteiksanas.h"

#include "engine/database.h"
#include "engine/error.h"
#include "engine/serverconnection.h"
#include "widgets/guard.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>

std::function<void(TfPieteiksanas &)> TfPieteiksanas::script;

namespace {

// A script that never closes the window ends it as Atcelt does.
constexpr int kScriptTurns = 10;

} // namespace

TfPieteiksanas::TfPieteiksanas(const QString &alias, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfPieteiksanas>())
    , m_alias(alias)
{
    ui->setupUi(this);
    setFixedSize(size());
    const engine::ServerAlias server = engine::serverconnection::describe(alias);
    ui->LblServeris->setText(QStringLiteral("Serveris: %1").arg(server.server));
    // This goes by the alias's settings, not by a connection: none has been made yet when the
    // window opens.
    ui->LblBridinajums->setVisible(!server.encryptionRequired);
    ui->LblBridinajums->setStyleSheet(QStringLiteral("color: #a00000"));
    ui->LblKluda->setStyleSheet(QStringLiteral("color: #c00000"));
    ui->LblKluda->hide();
    // The remembered name wins over the one in the alias. With either filled in, typing starts in
    // the password field; with neither, in the name field.
    const QString name = remembered();
    ui->EdDarbinieks->setText(name.isEmpty() ? server.user : name);
    (name.isEmpty() && server.user.isEmpty() ? ui->EdDarbinieks : ui->EdParole)->setFocus();
    widgets::connectHandler(ui->BtnLabi, &QPushButton::clicked, this, &TfPieteiksanas::BtnLabiClick);
    connect(ui->BtnAtcelt, &QPushButton::clicked, this, &QDialog::reject);
}

TfPieteiksanas::~TfPieteiksanas() = default;

void TfPieteiksanas::BtnLabiClick()
{
    // Spaces around the name are dropped, and a name of spaces only counts as empty. The password
    // is taken exactly as typed.
    const QString name = ui->EdDarbinieks->text().trimmed();
    if (name.isEmpty()) {
        ui->LblKluda->setText(QStringLiteral("Ierakstiet darbinieka vārdu."));
        ui->LblKluda->show();
        ui->EdDarbinieks->setFocus();
        return;
    }
    QString password = ui->EdParole->text();
    ui->EdParole->clear();
    // Overwrites this copy on each way out, exceptions included. QString copies on write, so a
    // copy the engine keeps of the password is not blanked with it.
    const auto wipe = qScopeGuard([&password] {
        password.fill(u'\0');
        password.clear();
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    try {
        engine::Database::checkLogin(m_alias, name, password);
    } catch (const engine::Error &e) {
        // Only a refused login is told in the window for another try. Other errors go on to the
        // handler's caller, with the window left open and both scope guards run.
        if (e.kind() != engine::Error::Kind::Login)
            throw;
        ui->LblKluda->setText(e.message());
        ui->LblKluda->show();
        ui->EdParole->setFocus();
        return;
    }
    // Reached only after the check has passed, so neither a refused password nor a mistyped name
    // is kept.
    engine::Database::useLogin(m_alias, name, password);
    remember(name);
    accept();
}

bool TfPieteiksanas::logIn(const QString &alias, const engine::Error *refusal)
{
    // Stays false when run() throws, for instance because the window cannot be built for a
    // misconfigured alias.
    bool loggedIn = false;
    widgets::guard(nullptr, [&] { loggedIn = run(alias, refusal); });
    return loggedIn;
}

bool TfPieteiksanas::run(const QString &alias, const engine::Error *refusal)
{
    TfPieteiksanas window(alias);
    // a password merely missing is what the window asks for anyway
    if (refusal && !engine::serverconnection::passwordNeeded(*refusal)) {
        window.ui->LblKluda->setText(refusal->message());
        window.ui->LblKluda->show();
    }
    if (!script)
        return window.exec() == QDialog::Accepted;
    // Shown without exec(), so nothing waits for a person. A script that has a wrong password
    // refused in its first turn and enters the right one in its second is called twice; one still
    // open after ten turns is rejected.
    window.show();
    for (int turn = 0; turn < kScriptTurns && window.isVisible(); ++turn)
        script(window);
    if (window.isVisible())
        window.reject();
    return window.result() == QDialog::Accepted;
}

// Beside the engine's configuration, as the other things the program remembers.
static QString rememberedFile()
{
    return QFileInfo(engine::Database::configPath()).absolutePath() + QStringLiteral("/pieteiksanas.ini");
}

void TfPieteiksanas::remember(const QString &name) const
{
    // The temporary object writes its file when it is destroyed at the end of this statement. The
    // alias is the group, so each server keeps its own name.
    QSettings(rememberedFile(), QSettings::IniFormat).setValue(m_alias + QStringLiteral("/darbinieks"), name);
}

QString TfPieteiksanas::remembered() const
{
    // A name never stored reads as empty, and the constructor then falls back to the alias's own
    // user.
    return QSettings(rememberedFile(), QSettings::IniFormat).value(m_alias + QStringLiteral("/darbinieks")).toString();
}

bool logInBeforeStart(const QString &alias)
{
    engine::ServerAlias server;
    try {
        server = engine::serverconnection::describe(alias);
    } catch (const engine::Error &) {
        return true; // opening the registry tells what is wrong
    }
    // libpq knows whom to connect as and may find the password itself
    if (server.userKnown)
        return true;
    return TfPieteiksanas::logIn(alias);
}
