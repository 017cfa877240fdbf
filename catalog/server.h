#pragma once
// The catalogue's HTTP server: one event loop answers every connection on
// the thread that made it, each request with one or two short indexed
// statements on that thread's registry connection (Qt SQL's connections
// belong to their thread). Every answer, a page, a file or an error, goes
// out through one place that adds the protecting headers. The reader's own
// pages (readerpages.cpp) add the login, sessions shared by every thread's
// server, and POST forms guarded by the session's token.

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QUrl>

#include <memory>
#include <optional>

namespace engine {
class Database;
}

namespace catalog {

struct ReaderState;

// The fields of an application/x-www-form-urlencoded body ('+' a space,
// percent escapes decoded as UTF-8); the first of a repeated name wins.
QHash<QString, QString> formFields(const QByteArray &body);

class Server : public QAbstractHttpServer
{
    Q_OBJECT
public:
    // The longest request line and body taken; longer ones are refused.
    static constexpr int kLongestUrl = 2048;
    static constexpr int kLongestBody = 16 * 1024;

    // Answers from `db`, which must stay open while the server lives;
    // readers' sessions and login counts from `readers`, shared by every
    // worker's server (none: a state of this server's own).
    explicit Server(engine::Database &db, std::shared_ptr<ReaderState> readers = {}, QObject *parent = nullptr);
    ~Server() override;

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Answer
    {
        int status = 200;
        QByteArray type = "text/html; charset=utf-8";
        QByteArray body;
        Headers headers = {};
        bool cacheable = false; // a file of the program, not the registry's data
        bool personal = false;  // a reader's own data: never kept by a cache
    };
    // One request as the pages see it.
    struct Request
    {
        QHttpServerRequest::Method method = QHttpServerRequest::Method::Get;
        QUrl url;
        QByteArray session;             // the session cookie's value, empty without one
        QHash<QString, QString> form;   // a POST's fields
        QHostAddress client;            // whose failed logins count
        bool secure = false;            // came over TLS (here or to a proxy on this machine)
    };
    // What a GET of `url` is answered with (the HTTP layer aside). Never throws:
    // a failure is the error page, and its cause goes to the log only.
    Answer answer(const QUrl &url);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Answer answer(const Request &request);
    Answer route(const Request &request);
    Answer post(const Request &request);
    Answer searchPage(const QString &typed, int page, bool fragment);
    Answer bookPage(const QString &code, const Request &request);
    Answer libraryPage();
    Answer errorPage(int status);
    void send(const QHttpServerRequest &request, QTcpSocket *socket, const Answer &answer);

    // the reader's own pages
    Answer loginPage(const QString &message = {}, int status = 200);
    Answer login(const Request &request);
    Answer logout(const Request &request);
    Answer readerPage(const Request &request);
    Answer readerAction(const Request &request, qlonglong reader);
    QString reserveForm(const Request &request, qlonglong book);
    std::optional<qlonglong> readerOf(const Request &request);
    static Answer redirect(const QByteArray &to, const Headers &headers = {});

    engine::Database &m_db;
    std::shared_ptr<ReaderState> m_readers;
};

} // namespace catalog
