#pragma once

#include <QString>

#include <functional>
#include <memory>

class QTcpServer;

// Takes the browser's redirect after a sign-in on this machine: one GET of the expected path with
// the expected state and a code. Anything else (another path or method, a wrong or missing state)
// gets an error page and changes nothing; after the one good callback the listener closes.
class ZRLoopbackRedirectListener {
public:
    using Callback = std::function<void(const QString& code)>;

    ZRLoopbackRedirectListener();
    ~ZRLoopbackRedirectListener();
    ZRLoopbackRedirectListener(const ZRLoopbackRedirectListener&) = delete;
    ZRLoopbackRedirectListener& operator=(const ZRLoopbackRedirectListener&) = delete;

    // Listens on 127.0.0.1 only; false when the port cannot be had.
    bool listen(quint16 port, const QString& path, const QString& state, Callback callback);
    void close();
    bool isListening() const;

private:
    std::unique_ptr<QTcpServer> m_server;
    QString m_path;
    QString m_state;
    Callback m_callback;
};
