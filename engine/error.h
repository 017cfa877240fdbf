#pragma once
#include <QString>
#include <stdexcept>

namespace engine {

// A failure the librarian should read: the message is Latvian and complete.
// The kind says what went wrong for code that reacts to it; the message is
// only for the librarian. The details are the back end's own words (often
// English), shown only when asked for.
class Error : public std::runtime_error
{
public:
    enum class Kind {
        Other,
        Busy,     // another program holds the database
        ReadOnly, // the database cannot be written
        DiskFull,
        DuplicateKey, // a unique key already stored
        MissingValue, // a required column left empty
        MissingTable,
        MissingColumn,
        LostConnection, // the server went away
        BadSql,         // the text of a statement does not parse
        Deleted,        // the record is no longer in the database
        Conflict,       // another desk changed the record since it was read
        Refused,        // a rule the registry keeps (the message is the rule's own)
        Login,          // the server refused the staff name or the password
    };

    explicit Error(const QString &message, Kind kind = Kind::Other, const QString &details = {});
    QString message() const { return m_message; }
    Kind kind() const { return m_kind; }
    QString details() const { return m_details; }

private:
    QString m_message;
    Kind m_kind;
    QString m_details;
};

// What the system's error number `code` (errno) means where the librarian
// can act on it: DiskFull (no space, a quota), ReadOnly (a read-only medium,
// no permission); Other for the rest.
Error::Kind systemErrorKind(int code);

// A file that could not be written or read: `what` says which and what
// failed, in Latvian; the cause is added where the system's own words
// `systemText` tell a full disk or a place that cannot be written, and
// those words are the details.
Error fileError(const QString &what, const QString &systemText);

// Stops an operation without any message (a close guard keeping its window open).
class Abort : public std::exception
{
public:
    const char *what() const noexcept override { return "abort"; }
};

} // namespace engine
