#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QTcpServer;

// Takes the browser's redirect after a sign-in on this machine: each GET of the expected path is
// shown to a judge that says whether it is the sign-in's redirect; anything else (another path or
// method, a request the judge does not take) gets an error page and changes nothing. After the
// first request taken the listener closes.
class ZRLoopbackRedirectListener {
public:
    enum class Answer {
        notTaken,   // not this sign-in's redirect: an error page
        completing, // a code: the application completes the sign-in
        refused,    // the server's refusal: the sign-in ends
    };
    // Says what a request target is; called on the listener's thread, it must not close the
    // listener itself.
    using Judge = std::function<Answer(const QUrl& target)>;

    ZRLoopbackRedirectListener();
    ~ZRLoopbackRedirectListener();
    ZRLoopbackRedirectListener(const ZRLoopbackRedirectListener&) = delete;
    ZRLoopbackRedirectListener& operator=(const ZRLoopbackRedirectListener&) = delete;

    // Listens on 127.0.0.1 only; false when the port cannot be had.
    bool listen(quint16 port, const QString& path, Judge judge);
    void close();
    bool isListening() const;

private:
    // What the connections read, held weakly by them: a listener closed or gone takes nothing.
    struct Expecting {
        QString path;
        Judge judge;
    };
    std::unique_ptr<QTcpServer> m_server;
    std::shared_ptr<Expecting> m_expecting;
};
