#pragma once

// Shared pieces of the importer tests: a Qt application for the network thread, a small HTTP
// server on 127.0.0.1 that the test drives, gzip bytes, and frames that wait for a delivery.

#include "Patches/Data/TKDataExtraction.h"
#include "Patches/Data/TKDataLoader.h"
#include "Patches/Data/TKPatchJSONImporter.h"
#include "Support/TKPeakMemory.h"
#include "TKPortStructure.h"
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

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace tkimportertest {

using tktest::peakMemoryGrowth;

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
    bool silent = false;      // send nothing at all, and keep the connection open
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
    // A head that announces more body than it sends, then silence: a transfer that never ends.
    static HTTPAnswer trickle(const QByteArray& start)
    {
        HTTPAnswer answer = ok(start);
        answer.head.replace("Content-Length: " + QByteArray::number(start.size()), "Content-Length: 1000000");
        answer.stall = true;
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
        if (answer.silent)
            return;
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

// A server in a process of its own that answers one request on 127.0.0.1 with a chunked body
// that never ends, written as fast as the connection takes it.
class EndlessHTTPServer {
public:
    EndlessHTTPServer()
    {
        const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening, 1) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_child = ::fork();
        if (m_child == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            const int connection = ::accept(listening, nullptr, nullptr);
            char request[4096];
            if (connection < 0 || ::read(connection, request, sizeof request) <= 0)
                ::_exit(0);
            const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
            if (::write(connection, head, sizeof head - 1) < 0)
                ::_exit(0);
            std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            while (::write(connection, chunk.data(), chunk.size()) > 0) {
            }
            ::_exit(0);
        }
        ::close(listening);
    }
    ~EndlessHTTPServer()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }
    EndlessHTTPServer(const EndlessHTTPServer&) = delete;
    EndlessHTTPServer& operator=(const EndlessHTTPServer&) = delete;

    bool isValid() const { return m_child > 0; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/endless").arg(m_port); }

private:
    pid_t m_child = -1;
    int m_port = 0;
};

// A loader whose extraction, on the importers' threads, waits until the test releases it, its
// stop says so, or half a minute passed: a parse that takes as long as the test wants, and asks
// its stop as a parse does. The cost given counts every extraction as large (the default) or
// small.
class HeldExtraction {
public:
    explicit HeldExtraction(qint64 cost = TKDataLoader::kSmallExtractionCost + 1)
        : m_released(m_release.get_future().share()), m_extracting(std::make_shared<std::atomic<bool>>(false)),
          m_stopped(std::make_shared<std::atomic<bool>>(false)),
          m_loader(TKDataLoader::make(
              [released = m_released, extracting = m_extracting, stopped = m_stopped](const QByteArray& data,
                                                                                      const TKExtractionStop& stop) {
                  extracting->store(true);
                  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                  while (released.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
                         std::chrono::steady_clock::now() < until) {
                      if (stop && stop()) {
                          stopped->store(true);
                          TKDataLoader::Extraction extraction;
                          extraction.stopped = true;
                          return extraction;
                      }
                  }
                  return TKStructureExtraction(TKExtractJSONDictionary(data));
              },
              TKDataLoader::Options{.extractionCost = [cost](const QByteArray&) { return cost; }}))
    {
    }
    ~HeldExtraction() { release(); }
    HeldExtraction(const HeldExtraction&) = delete;
    HeldExtraction& operator=(const HeldExtraction&) = delete;

    TKDataLoader& loader() { return *m_loader; }
    // Whether the extraction began within the time, turning the event loop meanwhile.
    bool waitUntilExtracting(int milliseconds = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_extracting->load() && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return m_extracting->load();
    }
    void release()
    {
        if (!m_releasedOnce) {
            m_releasedOnce = true;
            m_release.set_value();
        }
    }
    // One execution of the JSON importer's ports through this loader; how long it took.
    qint64 execute(TKPatchJSONImporter& patch)
    {
        QElapsedTimer timer;
        timer.start();
        m_loader->execute(patch, patch.ports(), [&](const TKValue& result) {
            TKValue replaced = patch.parsedFileOutputPort()->getValue();
            patch.parsedFileOutputPort()->setValue(result);
            return replaced;
        });
        return timer.elapsed();
    }
    // Whether the extraction ended because its stop said so.
    bool wasStopped() const { return m_stopped->load(); }
    // Drops the loader, as the end of its patch does (the extraction's loader is then gone).
    void dropLoader()
    {
        m_loader->cancel();
        m_loader.reset();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    bool m_releasedOnce = false;
    std::shared_ptr<std::atomic<bool>> m_extracting;
    std::shared_ptr<std::atomic<bool>> m_stopped;
    std::shared_ptr<TKDataLoader> m_loader;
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

// Waits, turning the event loop and executing nothing, until the loader has no load under way;
// true when it got there in time.
inline bool waitForLoad(const TKDataLoader& loader, int milliseconds = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (loader.isLoading()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// The execution that starts a load, the wait for its read and extraction, and the execution that
// delivers what they left (a file is delivered by an execution after the one that read it).
inline bool executeAndDeliver(TKPatch& patch, const TKDataLoader& loader, double time = 0)
{
    patch.execute(time, 0, nullptr);
    if (!waitForLoad(loader))
        return false;
    patch.execute(time + 1.0 / 60.0, 0, nullptr);
    return true;
}

} // namespace tkimportertest
