#pragma once
// The catalogue's HTTP server: one event loop answers every connection on
// the thread that made it, each request with one or two short indexed
// statements on that thread's registry connection (Qt SQL's connections
// belong to their thread). Every answer, a page, a file or an error, goes
// out through one place that adds the protecting headers.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>

namespace engine {
class Database;
}

namespace catalog {

class Server : public QAbstractHttpServer
{
    Q_OBJECT
public:
    // The longest request line and body taken; longer ones are refused.
    static constexpr int kLongestUrl = 2048;
    static constexpr int kLongestBody = 16 * 1024;

    // Answers from `db`, which must stay open while the server lives.
    explicit Server(engine::Database &db, QObject *parent = nullptr);

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Answer
    {
        int status = 200;
        QByteArray type = "text/html; charset=utf-8";
        QByteArray body;
        Headers headers = {};
        bool cacheable = false; // a file of the program, not the registry's data
    };
    // What a GET of `url` is answered with (the HTTP layer aside). Never throws:
    // a failure is the error page, and its cause goes to the log only.
    Answer answer(const QUrl &url);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Answer route(const QUrl &url);
    Answer searchPage(const QString &typed, int page, bool fragment);
    Answer bookPage(const QString &code);
    Answer libraryPage();
    Answer errorPage(int status);
    void send(const QHttpServerRequest &request, QTcpSocket *socket, const Answer &answer);

    engine::Database &m_db;
};

} // namespace catalog
