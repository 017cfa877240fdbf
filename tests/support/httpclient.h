#pragma once
// A raw HTTP/1.1 client for the catalogue's tests: the request written as a
// browser or an attacker writes it, the reply read by its Content-Length
// while the caller's event loop runs (the server may live on this thread).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

namespace testsupport {

struct Reply
{
    int status = 0; // 0: no answer in time
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// `headers`: extra header lines, each ending in "\r\n".
inline Reply httpRequest(quint16 port, const QByteArray &target, const QByteArray &method = "GET",
                         const QByteArray &body = {}, const QByteArray &headers = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray raw = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.isEmpty())
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(raw + "\r\n" + body);
    QByteArray in;
    Reply reply;
    qsizetype headEnd = -1;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        in += socket.readAll();
        if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = in.left(headEnd).split('\n');
            reply.status = lines.value(0).split(' ').value(1).toInt();
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                reply.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = reply.headers.value("content-length", "-1").toLongLong();
        if (headEnd >= 0 && (method == "HEAD" || in.size() - headEnd - 4 >= length)) {
            reply.body = method == "HEAD" ? QByteArray() : in.mid(headEnd + 4, length);
            return reply;
        }
    }
    reply.status = 0;
    return reply;
}

} // namespace testsupport
