#include "ZRLoopbackRedirectListener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr qsizetype kMaximumRequestHead = 8 * 1024;

void answer(QTcpSocket* socket, bool good)
{
    const QByteArray page = good ? QByteArrayLiteral("<html><body><p>You are signed in. You can close this window.</p></body></html>")
                                 : QByteArrayLiteral("<html><body><p>This sign-in link is not valid.</p></body></html>");
    QByteArray response = good ? QByteArrayLiteral("HTTP/1.1 200 OK\r\n") : QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n");
    response += "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " + QByteArray::number(page.size())
        + "\r\n\r\n" + page;
    socket->write(response);
    socket->disconnectFromHost();
}

} // namespace

ZRLoopbackRedirectListener::ZRLoopbackRedirectListener() = default;

ZRLoopbackRedirectListener::~ZRLoopbackRedirectListener()
{
    close();
}

bool ZRLoopbackRedirectListener::listen(quint16 port, const QString& path, const QString& state, Callback callback)
{
    close();
    m_server = std::make_unique<QTcpServer>();
    m_path = path;
    m_state = state;
    m_callback = std::move(callback);
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        m_server.reset();
        return false;
    }
    QTcpServer* server = m_server.get();
    QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            // The socket outlives the listener until its answer is out.
            socket->setParent(nullptr);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A client that never finishes its request is dropped.
            QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QTcpSocket::readyRead, server, [this, socket] {
                if (socket->property("answered").toBool())
                    return;
                const QByteArray head = socket->peek(kMaximumRequestHead);
                if (!head.contains("\r\n\r\n") && head.size() < kMaximumRequestHead)
                    return;
                socket->setProperty("answered", true);
                const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
                bool good = false;
                QString code;
                if (requestLine.size() == 3 && requestLine[0] == "GET") {
                    const QUrl target(QString::fromLatin1(requestLine[1]), QUrl::StrictMode);
                    const QUrlQuery query(target);
                    code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
                    good = target.isValid() && target.path() == m_path && !m_state.isEmpty()
                        && query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == m_state && !code.isEmpty();
                }
                answer(socket, good);
                if (good && m_server) {
                    // Taken once: the listener stops before the code is used.
                    Callback callback = std::move(m_callback);
                    m_callback = nullptr;
                    m_state.clear();
                    m_server->close();
                    if (callback)
                        callback(code);
                }
            });
        }
    });
    return true;
}

void ZRLoopbackRedirectListener::close()
{
    if (m_server) {
        m_server->close();
        m_server.release()->deleteLater();
    }
    m_callback = nullptr;
    m_state.clear();
}

bool ZRLoopbackRedirectListener::isListening() const
{
    return m_server && m_server->isListening();
}
