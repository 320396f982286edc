#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

// A request that got no HTTP answer: the network error and a text made from it alone (a reply's
// own error text names the URL, which may hold a token).
struct ZRTransferError {
    int code = 0;
    QString description;
};

// What came back: the body and status of an HTTP answer, or a transfer error.
struct ZRTransferReply {
    std::optional<QByteArray> data;
    int status = 0;
    std::optional<ZRTransferError> error;
};

// The library's requests: forms and GETs with the host's two identification headers, over one
// network access manager on the library's thread. Redirects stay on the same origin; bodies stop at
// a cap; a silent peer ends at the transfer timeout.
class ZRAccountTransport {
public:
    using Completion = std::function<void(const ZRTransferReply&)>;
    using Header = std::pair<QByteArray, QByteArray>;

    static constexpr qint64 kMaximumBodySize = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};

    static ZRAccountTransport& shared();

    // The manager requests go through (the library makes its own on first use).
    void setNetworkAccessManager(QNetworkAccessManager* manager);
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Test builds: every request must go to this machine; others fail without being sent.
    void setLoopbackOnly(bool loopbackOnly) { m_loopbackOnly = loopbackOnly; }

    void postForm(const QUrl& url, const QByteArray& formBody, const std::vector<Header>& headers, Completion completion);
    void get(const QUrl& url, const std::vector<Header>& headers, Completion completion);

    // Ends the library's network work before the application object goes (done by itself first
    // thing in the application's destructor, else at its destruction): requests in flight are
    // aborted without their completions, the library's own manager is deleted, and later requests
    // fail at once, until another application stands. Called again it does nothing more.
    void shutDown();

    // A form body: each name and value percent-encoded.
    static QByteArray formBody(const std::vector<std::pair<QString, QString>>& fields);

private:
    void send(const QUrl& url, const QByteArray* body, const std::vector<Header>& headers, Completion completion);
    // Follows the application that stands: its end ends the work.
    void attach();
    QNetworkAccessManager* manager();

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkAccessManager* m_ownManager = nullptr;
    // The requests in flight, as their completions' owners.
    std::vector<QPointer<QNetworkReply>> m_replies;
    bool m_shutDown = false;
    // The application whose destructor ends the work.
    QPointer<QCoreApplication> m_application;
    // Whether an application was followed before: the load's post routine served the first.
    bool m_postRoutineFor = false;
    std::chrono::milliseconds m_timeout = kDefaultTransferTimeout;
    bool m_loopbackOnly = false;
};

// A text for a network error code that names no URL.
QString ZRTransferErrorText(int code);
