/*
 * Builds the engine's exceptions and sorts system failures into kinds. fileError() works back from
 * the system's text to an errno, has systemErrorKind() sort it and adds the Latvian advice that
 * fits.
 */
#include "engine/error.h"

#include <cerrno>
#include <cstring>

namespace engine {

Error::Error(const QString &message, Kind kind, const QString &details)
    : std::runtime_error((details.isEmpty() ? message : message + u'\n' + details).toStdString())
    , m_message(message)
    , m_kind(kind)
    , m_details(details.trimmed())
{
}

Error::Kind systemErrorKind(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return Error::Kind::DiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
        return Error::Kind::ReadOnly;
    default:
        return Error::Kind::Other;
    }
}

Error fileError(const QString &what, const QString &systemText)
{
    // Qt's file errors carry the system's text for errno, not the number
    for (int code : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM}) {
        // The text is searched for anywhere in systemText, so words around it do not matter; the
        // first code that matches decides.
        if (!systemText.contains(QString::fromLocal8Bit(std::strerror(code))))
            continue;
        const Error::Kind kind = systemErrorKind(code);
        // A read-only medium and a missing permission share the kind ReadOnly, so the code itself
        // has to choose between their two advices.
        const QString cause = kind == Error::Kind::DiskFull ? QStringLiteral("Diskā nav vietas. Atbrīvojiet vietu diskā un mēģiniet vēlreiz.")
                              : code == EROFS ? QStringLiteral("Datu nesējs ir tikai lasāms. Izvēlieties citu vietu.")
                                              : QStringLiteral("Nav tiesību piekļūt šai vietai vai failam. Izvēlieties "
                                                               "citu vietu vai lūdziet tiesības.");
        return Error(what + u' ' + cause, kind, systemText);
    }
    return Error(what, Error::Kind::Other, systemText);
}

} // namespace engine
