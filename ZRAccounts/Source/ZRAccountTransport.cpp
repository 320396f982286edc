#include "ZRAccountTransport.h"

#include "ZRAccountSettings.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

bool isLoopback(const QUrl& url)
{
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

QString ZRTransferErrorText(int code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("The server refused the connection.");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("The server closed the connection.");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("The server could not be found.");
    case QNetworkReply::TimeoutError: return QStringLiteral("The request timed out.");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("The request was cancelled.");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("A secure connection to the server could not be made.");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("The server redirected the request elsewhere.");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return QStringLiteral("The address cannot be used for this request.");
    default: return QStringLiteral("The request failed (network error %1).").arg(code);
    }
}

ZRAccountTransport& ZRAccountTransport::shared()
{
    // Never destroyed: an application deleted by an exit handler still ends its work through it.
    static ZRAccountTransport* const transport = new ZRAccountTransport();
    return *transport;
}

void ZRAccountTransport::setNetworkAccessManager(QNetworkAccessManager* manager)
{
    m_manager = manager;
}

namespace {

// Qt's list of post routines is a global made at its first use and destroyed at exit in the reverse
// order of the atexit handlers: made on the library's load, it outlives every handler a host or a
// test registers later, so an application deleted in one of them still runs the routine.
const bool postRoutinesReady = [] {
    qAddPostRoutine([] { ZRAccountTransport::shared().shutDown(); });
    return true;
}();

// Ends the work when the application's thread ends; for the main thread that is first thing in
// exit(), before any exit handler or static destructor: Qt's network thread must not run on while
// the globals it uses (made at its first request) are destroyed, which happens before the handler
// of a host that deletes the application at exit.
struct EndWithTheThread {
    ~EndWithTheThread() { ZRAccountTransport::shared().shutDown(); }
};

} // namespace

void ZRAccountTransport::attach()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application == m_application)
        return;
    // The work ends before the application object goes, whichever way it goes: first thing in its
    // destructor (the post routine, made once per application), else when it is destroyed, before
    // Qt deletes its children, and at the latest when its thread ends or the process exits. (Not at
    // aboutToQuit, which comes each time an event loop returns.)
    Q_UNUSED(postRoutinesReady);
    m_application = application;
    m_shutDown = false;
    if (m_postRoutineFor)
        qAddPostRoutine([] { shared().shutDown(); });
    m_postRoutineFor = true;
    QObject::connect(application, &QObject::destroyed, [] { shared().shutDown(); });
    static thread_local EndWithTheThread endWithTheThread;
}

QNetworkAccessManager* ZRAccountTransport::manager()
{
    if (m_manager)
        return m_manager;
    if (!m_ownManager) {
        // Of no parent: Qt never deletes it under a request that its network thread still runs.
        m_ownManager = new QNetworkAccessManager();
        m_ownManager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    return m_ownManager;
}

void ZRAccountTransport::shutDown()
{
    // Once per application: later calls (the post routine, then the destruction) find nothing.
    m_shutDown = true;
    std::vector<QPointer<QNetworkReply>> replies;
    replies.swap(m_replies);
    for (const QPointer<QNetworkReply>& reply : replies) {
        if (!reply)
            continue;
        // No completion runs now: it could begin the next request of a sign-in.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        delete reply.data();
    }
    if (m_ownManager && m_ownManager->thread() == QThread::currentThread()) {
        // Its destructor ends its network thread before it answers.
        delete m_ownManager;
        m_ownManager = nullptr;
    }
}

QByteArray ZRAccountTransport::formBody(const std::vector<std::pair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

void ZRAccountTransport::postForm(const QUrl& url, const QByteArray& formBody, const std::vector<Header>& headers, Completion completion)
{
    send(url, &formBody, headers, std::move(completion));
}

void ZRAccountTransport::get(const QUrl& url, const std::vector<Header>& headers, Completion completion)
{
    send(url, nullptr, headers, std::move(completion));
}

void ZRAccountTransport::send(const QUrl& url, const QByteArray* body, const std::vector<Header>& headers, Completion completion)
{
    const QString scheme = url.scheme().toLower();
    const bool allowed = (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(url)))
        && (!m_loopbackOnly || isLoopback(url));
    attach();
    if (m_shutDown || !QCoreApplication::instance() || QCoreApplication::closingDown()) {
        const int code = QNetworkReply::OperationCanceledError;
        QTimer::singleShot(0, [completion, code] { completion({std::nullopt, 0, ZRTransferError{code, ZRTransferErrorText(code)}}); });
        return;
    }
    if (!allowed) {
        const int code = QNetworkReply::ProtocolInvalidOperationError;
        QTimer::singleShot(0, [completion, code] { completion({std::nullopt, 0, ZRTransferError{code, ZRTransferErrorText(code)}}); });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setMaximumRedirectsAllowed(5);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = nullptr;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = manager()->post(request, *body);
    } else {
        reply = manager()->get(request);
    }
    std::erase_if(m_replies, [](const QPointer<QNetworkReply>& kept) { return kept.isNull(); });
    m_replies.emplace_back(reply);
    // Why the library itself ended a transfer; any other cancellation is the transfer timeout
    // (which Qt reports as a cancellation).
    enum class Ended { no, redirectRefused, tooLarge };
    auto ended = std::make_shared<Ended>(Ended::no);
    // Redirects only within the origin of the request.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, url, ended](const QUrl& target) {
        if (sameOrigin(url, url.resolved(target))) {
            Q_EMIT reply->redirectAllowed();
        } else {
            *ended = Ended::redirectRefused;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, ended](qint64 received, qint64) {
        if (received > kMaximumBodySize && *ended == Ended::no) {
            *ended = Ended::tooLarge;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, ended, completion = std::move(completion)] {
        reply->deleteLater();
        ZRTransferReply result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool cancelled = reply->error() == QNetworkReply::OperationCanceledError;
        if (*ended == Ended::tooLarge) {
            result.error = ZRTransferError{QNetworkReply::UnknownContentError, QStringLiteral("The answer was too large.")};
        } else if (status.isValid() && !cancelled) {
            // An HTTP answer, error statuses included, is data.
            result.status = status.toInt();
            result.data = reply->read(kMaximumBodySize + 1);
            if (result.data->size() > kMaximumBodySize) {
                result.data.reset();
                result.error = ZRTransferError{QNetworkReply::UnknownContentError, QStringLiteral("The answer was too large.")};
            }
        } else {
            int code = reply->error() == QNetworkReply::NoError ? int(QNetworkReply::UnknownNetworkError) : int(reply->error());
            if (cancelled)
                code = *ended == Ended::redirectRefused ? int(QNetworkReply::InsecureRedirectError) : int(QNetworkReply::TimeoutError);
            result.error = ZRTransferError{code, ZRTransferErrorText(code)};
        }
        completion(result);
    });
}
