#pragma once
#include <QString>
#include <stdexcept>

namespace engine {

// A failure the librarian should read: the message is Latvian and complete.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Stops an operation without any message (a close guard keeping its window open).
class Abort : public std::exception
{
public:
    const char *what() const noexcept override { return "abort"; }
};

} // namespace engine
