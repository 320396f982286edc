/*
 * Serves HTTP on the loopback address until one GET is accepted as the sign-in's redirect.
 * listen() opens the server and puts the path and the judge into a shared Expecting; each
 * connection's handler peeks at the request head, asks the judge, and hands the verdict to
 * answer(), which writes a page and hangs up. The handlers hold Expecting weakly, so after close()
 * a late request finds nothing to match. They run from the event loop, which must be running for a
 * redirect to arrive.
 */
#include "ZRLoopbackRedirectListener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qsizetype kMaximumRequestHead = 8 * 1024;

void answer(QTcpSocket* socket, ZRLoopbackRedirectListener::Answer kind)
{
    using Answer = ZRLoopbackRedirectListener::Answer;
    QByteArray page;
    switch (kind) {
    case Answer::completing:
        page = QByteArrayLiteral("<p>The sign-in is being completed. You can close this window and return to the application.</p>");
        break;
    case Answer::refused:
        page = QByteArrayLiteral("<p>The sign-in was not completed. You can close this window and return to the application.</p>");
        break;
    case Answer::notTaken:
        page = QByteArrayLiteral("<p>This sign-in link is not valid.</p>");
        break;
    }
    page = "<html><body>" + page + "</body></html>";
    QByteArray response = kind == Answer::notTaken ? QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n") : QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
    // The length counts the bytes of the page with its html wrapper, so the page must be complete
    // before this header is built.
    response += "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " + QByteArray::number(page.size())
        + "\r\n\r\n" + page;
    socket->write(response);
    // Closes only after the bytes queued by write() have gone out; abort() here would drop the
    // page.
    socket->disconnectFromHost();
}

} // namespace

ZRLoopbackRedirectListener::ZRLoopbackRedirectListener() = default;

ZRLoopbackRedirectListener::~ZRLoopbackRedirectListener()
{
    close();
}

bool ZRLoopbackRedirectListener::listen(quint16 port, const QString& path, Judge judge)
{
    close();
    m_server = std::make_unique<QTcpServer>();
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        m_server.reset();
        return false;
    }
    // Set after the port is open without missing a client, because newConnection is delivered only
    // by a later turn of the event loop.
    m_expecting = std::make_shared<Expecting>(Expecting{path, std::move(judge)});
    QTcpServer* server = m_server.get();
    const std::weak_ptr<Expecting> expecting = m_expecting;
    QObject::connect(server, &QTcpServer::newConnection, server, [server, expecting] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            // The socket outlives the listener until its answer is out.
            socket->setParent(nullptr);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A client that never finishes its request is dropped.
            QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QTcpSocket::readyRead, server, [server, socket, expecting] {
                // peek() leaves the data in the socket, so further bytes raise readyRead again;
                // the mark keeps one request from being judged and answered twice.
                if (socket->property("answered").toBool())
                    return;
                const QByteArray head = socket->peek(kMaximumRequestHead);
                // Waits for the blank line that ends the head, but not beyond 8192 bytes: a head
                // that long is judged by its first line alone.
                if (!head.contains("\r\n\r\n") && head.size() < kMaximumRequestHead)
                    return;
                socket->setProperty("answered", true);
                // "GET /cb?code=x HTTP/1.1" splits into three parts, and the middle one, as a URL,
                // has the path "/cb".
                const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
                Answer kind = Answer::notTaken;
                const std::shared_ptr<Expecting> expected = expecting.lock();
                if (expected && expected->judge && requestLine.size() == 3 && requestLine[0] == "GET") {
                    const QUrl target(QString::fromLatin1(requestLine[1]), QUrl::StrictMode);
                    if (target.isValid() && target.path() == expected->path)
                        kind = expected->judge(target);
                }
                answer(socket, kind);
                // Taken once: the listener stops.
                if (kind != Answer::notTaken) {
                    // Connections already accepted can still send a request; without a judge they
                    // get the error page.
                    expected->judge = nullptr;
                    server->close();
                }
            });
        }
    });
    return true;
}

void ZRLoopbackRedirectListener::close()
{
    m_expecting.reset();
    if (m_server) {
        m_server->close();
        // Deleted from the event loop, so that a signal of the server still being delivered can
        // finish first.
        m_server.release()->deleteLater();
    }
}

bool ZRLoopbackRedirectListener::isListening() const
{
    return m_server && m_server->isListening();
}
