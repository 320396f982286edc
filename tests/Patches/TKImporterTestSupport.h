#pragma once

// Shared pieces of the importer tests: a Qt application for the network thread, a small HTTP
// server on 127.0.0.1 that the test drives, gzip bytes, and frames that wait for a delivery.

#include "Patches/Data/TKDataLoader.h"
#include "TKComposerCore.h"
#include "TKLocalFileAccess.h"
#include "TKPatch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace tkimportertest {

// One application for the whole program (the network thread needs it); kept to the end.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_patches";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// What the server answers to one request.
struct HTTPAnswer {
    QByteArray head;          // status line and header lines, without the blank line
    QByteArray body;
    bool closeAfterBody = false; // the end of a body without Content-Length
    bool stall = false;       // send the head and body, then keep the connection open silently
};

// A request as the server saw it: its path and header lines.
struct HTTPRequestSeen {
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

// A loopback HTTP/1.1 server on the main thread; routes map a path to an answer.
class LoopbackHTTPServer {
public:
    LoopbackHTTPServer()
    {
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                        const QByteArray head = buffer->left(end);
                        buffer->remove(0, end + 4);
                        handle(socket, head);
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path); }
    void route(const QByteArray& path, HTTPAnswer answer) { m_routes.insert(path, std::move(answer)); }
    const std::vector<HTTPRequestSeen>& requests() const { return m_requests; }

    static HTTPAnswer ok(const QByteArray& body, const QByteArray& type = "application/json", bool withLength = true)
    {
        HTTPAnswer answer;
        answer.head = "HTTP/1.1 200 OK\r\nContent-Type: " + type;
        if (withLength)
            answer.head += "\r\nContent-Length: " + QByteArray::number(body.size());
        else
            answer.head += "\r\nConnection: close";
        answer.closeAfterBody = !withLength;
        answer.body = body;
        return answer;
    }
    static HTTPAnswer status(int code, const QByteArray& reason)
    {
        HTTPAnswer answer;
        answer.head = "HTTP/1.1 " + QByteArray::number(code) + " " + reason + "\r\nContent-Length: 0";
        return answer;
    }
    static HTTPAnswer redirect(const QByteArray& location)
    {
        HTTPAnswer answer;
        answer.head = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0";
        return answer;
    }

private:
    void handle(QTcpSocket* socket, const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        HTTPRequestSeen seen;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        seen.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                seen.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        m_requests.push_back(seen);
        const HTTPAnswer answer = m_routes.value(seen.path, status(404, "Not Found"));
        socket->write(answer.head + "\r\n\r\n");
        socket->write(answer.body);
        socket->flush();
        if (answer.closeAfterBody && !answer.stall)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, HTTPAnswer> m_routes;
    std::vector<HTTPRequestSeen> m_requests;
};

// The gzip form (RFC 1952) of bytes: zlib's deflate through qCompress, in a gzip member.
inline QByteArray gzipBytes(const QByteArray& data)
{
    const QByteArray zlib = qCompress(data, 9); // 4-byte size, 2-byte zlib header, deflate, 4-byte Adler-32
    const QByteArray deflate = zlib.mid(6, zlib.size() - 10);
    uint32_t crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate;
    const uint32_t size = uint32_t(data.size());
    for (const uint32_t word : {crc, size})
        for (int shift = 0; shift < 32; shift += 8)
            out.append(char((word >> shift) & 0xff));
    return out;
}

// Executes the patch once per turn of the event loop until done() holds or the time runs out;
// true when done() held.
inline bool executeUntil(TKPatch& patch, const std::function<bool()>& done, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    double time = 0;
    while (timer.elapsed() < milliseconds) {
        patch.execute(time, 0, nullptr);
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        time += 1.0 / 60.0;
    }
    return false;
}

} // namespace tkimportertest
