/*
 * Collects HTTP requests from loopback sockets, passes each complete one to the test's callback
 * and sends back what it returns. The constructor listens on a port the system picks, so tests
 * take the address from base(). Bytes gather in a property of the socket until headers and
 * declared body are there; then the request is recorded, the script runs and a timer sends the
 * answer and closes the connection. All of it runs in the thread's event loop, so a test must
 * process events to get an answer.
 */
#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace zrtest {

// An HTTP/1.1 responder on 127.0.0.1 that records each request and answers as the test says.
class ScriptedHttpServer {
public:
    struct Request {
        QByteArray method;
        QUrl target;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The first match wins; an absent header and an empty value both give an empty array.
        QByteArray header(const QByteArray& name) const
        {
            for (const auto& [key, value] : headers)
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            return {};
        }
    };
    struct Response {
        Response(int status = 200, QByteArray body = {}, QList<std::pair<QByteArray, QByteArray>> headers = {})
            : status(status)
            , body(std::move(body))
            , headers(std::move(headers))
        {
        }
        int status;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        int stallMilliseconds = 0; // wait this long before answering
    };
    using Script = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(Script script)
        : m_script(std::move(script))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
    }

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    std::vector<Request> requests;

private:
    // Runs at each arrival of data, which may end anywhere in a request, and starts over on the
    // joined buffer until the request is whole.
    void read(QTcpSocket* socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.front().trimmed().split(' ');
        request.method = first.value(0);
        request.target = QUrl(QString::fromLatin1(first.value(1)));
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": with headEnd at 100 and a Content-Length of 20,
        // 124 bytes are needed.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        // Cut off before the answer, so that later bytes do not bring the same request again.
        socket->setProperty("buffer", buffer.mid(headEnd + 4 + length));
        requests.push_back(request);
        const Response response = m_script(request);
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\nContent-Length: "
            + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers)
            bytes += name + ": " + value + "\r\n";
        bytes += "\r\n" + response.body;
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(response.stallMilliseconds, socket, [guarded, bytes] {
            if (guarded) {
                guarded->write(bytes);
                // Qt closes only after the pending bytes are written.
                guarded->disconnectFromHost();
            }
        });
    }

    Script m_script;
    // Declared last, so it goes first, and with it the sockets whose handlers use the other
    // members.
    QTcpServer m_server;
};

} // namespace zrtest
