#include "TKImporterNetwork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// The thread on which every importer's HTTP requests run, with its access managers. Made on first
// use; stopped when the program ends.
//
// An access manager opens at most six connections to one host and queues the requests beyond
// them: six transfers that trickle would hold every other request to that host. So a request goes
// to a manager with fewer than kTransfersPerManagerAndHost transfers to its host under way, a new
// one when all have as many; a manager beyond the first goes once it has no transfer left.
class ImporterNetworkThread {
public:
    static constexpr int kTransfersPerManagerAndHost = 6;

    static ImporterNetworkThread& shared()
    {
        static ImporterNetworkThread instance;
        return instance;
    }

    // Runs work on the network thread.
    void post(std::function<void()> work)
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        if (!m_wakeUpPosted) {
            m_wakeUpPosted = true;
            // Posted under the lock: the network thread takes it before the event is deleted.
            QCoreApplication::postEvent(m_receiver, new QEvent(QEvent::User));
        }
    }

    // A manager for a transfer to the URL's host (network thread), counted as under way on it
    // until release().
    QNetworkAccessManager& acquireManager(const QString& host)
    {
        for (Manager& manager : m_managers) {
            if (manager.transfers.value(host) < kTransfersPerManagerAndHost) {
                ++manager.transfers[host];
                return *manager.manager;
            }
        }
        Manager& added = m_managers.emplace_back();
        added.manager = new QNetworkAccessManager(m_receiver);
        added.manager->setCache(nullptr);
        added.manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        added.transfers[host] = 1;
        return *added.manager;
    }
    void release(const QNetworkAccessManager* released, const QString& host)
    {
        for (size_t i = 0; i < m_managers.size(); ++i) {
            Manager& manager = m_managers[i];
            if (manager.manager != released)
                continue;
            if (--manager.transfers[host] <= 0)
                manager.transfers.remove(host);
            if (i > 0 && manager.transfers.isEmpty()) {
                manager.manager->deleteLater();
                m_managers.erase(m_managers.begin() + qsizetype(i));
            }
            return;
        }
    }
    // The managers there are (network thread; tests).
    size_t managerCount() const { return m_managers.size(); }

private:
    // Runs the posted work when woken, on the network thread.
    class Receiver : public QObject {
    public:
        explicit Receiver(ImporterNetworkThread& owner) : m_owner(owner) {}
        bool event(QEvent* event) override
        {
            // The lock under which the wake-up was posted orders its making before this reading.
            { std::lock_guard lock(m_owner.m_mutex); }
            if (event->type() != QEvent::User)
                return QObject::event(event);
            m_owner.runPostedWork();
            return true;
        }

    private:
        ImporterNetworkThread& m_owner;
    };

    struct Manager {
        QNetworkAccessManager* manager = nullptr;
        QHash<QString, int> transfers; // under way, by host
    };

    ImporterNetworkThread()
    {
        m_thread.setObjectName(QStringLiteral("tk.importer.network"));
        m_receiver = new Receiver(*this);
        m_receiver->moveToThread(&m_thread);
        m_thread.start();
    }
    ~ImporterNetworkThread()
    {
        m_thread.quit();
        m_thread.wait();
        // The thread has finished: its objects go from here.
        delete m_receiver;
    }

    void runPostedWork()
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_work);
            m_wakeUpPosted = false;
        }
        for (auto& item : work)
            item();
    }

    QThread m_thread;
    QObject* m_receiver = nullptr;
    std::vector<Manager> m_managers; // network thread only
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;
    bool m_wakeUpPosted = false;
};

// The host a transfer counts against: scheme, host and port.
QString importerHostKey(const QUrl& url)
{
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.scheme() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

bool isHeaderTokenCharacter(QChar c)
{
    if (c.unicode() > 0x7e || c.unicode() <= 0x20)
        return false;
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={}");
    return !separators.contains(c);
}

// Makes room in a body for `needed` bytes: twice the capacity, but never past the limit, so an
// endless body stops near the limit rather than near twice it.
void reserveBody(QByteArray& body, qsizetype needed, qint64 limit)
{
    if (needed <= body.capacity())
        return;
    body.reserve(qsizetype(std::min<qint64>(limit, std::max<qint64>(needed, 2 * qint64(body.capacity())))));
}

bool isRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The reply's error as the importer shows it: Qt's text, with the reason Qt leaves out of a
// failed decompression.
QString describedError(const QNetworkReply& reply)
{
    const QString text = reply.errorString();
    static const QString decompression = QStringLiteral("Decompression failed:");
    if (text.startsWith(decompression) && text.mid(decompression.size()).trimmed().isEmpty())
        return TKImporterTransfer::decompressionErrorText(QStringLiteral("the compressed body is broken, or expands too far"));
    return text;
}

} // namespace

bool TKIsSendableHeaderField(const QString& name, const QString& value)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isHeaderTokenCharacter) &&
           std::none_of(value.begin(), value.end(),
                        [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0); });
}

struct TKImporterTransfer::State {
    QPointer<QNetworkReply> reply;
    QPointer<QNetworkAccessManager> manager; // counts this transfer until it ends
    QString hostKey;
    std::unique_ptr<QTimer> idle; // restarted by every sign of the transfer going on
    bool responded = false;
    bool refusedByUs = false;
    bool cancelled = false;
    std::optional<QString> error; // the first error, kept over what aborting adds
    std::optional<QByteArray> body; // from a 200 response on
    uint64_t contentLength = 0;     // announced; 0 when none was
};

TKImporterTransfer::TKImporterTransfer(Request request, std::weak_ptr<TKImporterTransferClient> client, uint64_t load)
    : m_request(std::move(request)), m_client(std::move(client)), m_load(load), m_state(std::make_unique<State>())
{
}

TKImporterTransfer::~TKImporterTransfer() = default;

QString TKImporterTransfer::idleTimeoutErrorText(int milliseconds)
{
    return QStringLiteral("The server sent nothing for %1 seconds.").arg(double(milliseconds) / 1000.0);
}

QString TKImporterTransfer::decompressionErrorText(const QString& reason)
{
    return QStringLiteral("The response could not be decompressed: %1").arg(reason);
}

std::shared_ptr<TKImporterTransfer> TKImporterTransfer::make(Request request, std::weak_ptr<TKImporterTransferClient> client, uint64_t load)
{
    return std::shared_ptr<TKImporterTransfer>(new TKImporterTransfer(std::move(request), std::move(client), load));
}

void TKImporterTransfer::begin()
{
    ImporterNetworkThread::shared().post([self = shared_from_this()] { self->send(); });
}

void TKImporterTransfer::abort()
{
    ImporterNetworkThread::shared().post([self = shared_from_this()] { self->abortNow(); });
}

std::shared_ptr<TKImporterTransferClient> TKImporterTransfer::currentClient()
{
    std::shared_ptr<TKImporterTransferClient> client = m_client.lock();
    if (client && client->isCurrentTransfer(m_load))
        return client;
    abortNow();
    return nullptr;
}

void TKImporterTransfer::abortNow()
{
    m_state->cancelled = true;
    if (m_state->reply && m_state->reply->isRunning())
        m_state->reply->abort();
}

void TKImporterTransfer::stopWithError(const QString& error)
{
    State& state = *m_state;
    if (!state.error)
        state.error = error;
    if (state.reply && state.reply->isRunning())
        state.reply->abort();
}

void TKImporterTransfer::stillGoing()
{
    if (m_state->idle)
        m_state->idle->start();
}

void TKImporterTransfer::send()
{
    if (!currentClient())
        return;
    ImporterNetworkThread& network = ImporterNetworkThread::shared();
    m_state->hostKey = importerHostKey(m_request.url);
    QNetworkAccessManager& manager = network.acquireManager(m_state->hostKey);
    m_state->manager = &manager;
    QNetworkRequest request(m_request.url);
    // The idle timeout is the transfer's own timer (below): Qt's does not outlast a redirection.
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (m_request.headers) {
        for (const auto& [name, value] : *m_request.headers)
            request.setRawHeader(name.toLatin1(), value.toUtf8());
    }
    QNetworkReply* reply = manager.get(request);
    // Qt holds at most this much of the body before readyRead takes it: a fast or endless body
    // waits in the socket rather than in memory.
    reply->setReadBufferSize(kReadBufferSize);
    m_state->reply = reply;
    const std::shared_ptr<TKImporterTransfer> self = shared_from_this();
    if (m_request.idleTimeout > 0) {
        m_state->idle = std::make_unique<QTimer>();
        m_state->idle->setSingleShot(true);
        m_state->idle->setInterval(m_request.idleTimeout);
        QObject::connect(m_state->idle.get(), &QTimer::timeout, reply,
                         [self] { self->stopWithError(idleTimeoutErrorText(self->m_request.idleTimeout)); });
        m_state->idle->start();
    }
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [self] {
        self->stillGoing();
        self->respond();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [self] { self->stillGoing(); });
    // An error Qt reports is the transfer's end, at once: a decompression that failed would
    // otherwise wait for the idle timeout.
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [self](QNetworkReply::NetworkError code) {
        State& state = *self->m_state;
        if (!state.reply || code == QNetworkReply::OperationCanceledError)
            return;
        if (!state.error)
            state.error = describedError(*state.reply);
        // A reply ends right after its error, as a rule; one that does not is aborted once the
        // error has been told (aborting while Qt tells it would tell a second one).
        QTimer::singleShot(0, state.reply, [self] {
            if (self->m_state->reply && self->m_state->reply->isRunning())
                self->m_state->reply->abort();
        });
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [self](const QUrl& target) {
        self->stillGoing();
        QNetworkReply* reply = self->m_state->reply;
        const std::shared_ptr<TKImporterTransferClient> client = reply ? self->currentClient() : nullptr;
        if (!client)
            return;
        const QString from = reply->url().scheme();
        const QString to = reply->url().resolved(target).scheme();
        if (to == QLatin1String("https") || (to == QLatin1String("http") && from == QLatin1String("http")))
            return;
        client->transferRefused(self->m_load, QStringLiteral("A redirection to “%1” was refused.").arg(target.toString()));
        self->m_state->refusedByUs = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [self] {
        self->stillGoing();
        self->respond();
        QNetworkReply* reply = self->m_state->reply;
        if (!reply || self->m_state->cancelled)
            return;
        const std::shared_ptr<TKImporterTransferClient> client = self->currentClient();
        if (client && !self->takeAvailable(*client)) {
            self->m_state->refusedByUs = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self] { self->finish(); });
}

void TKImporterTransfer::respond()
{
    State& state = *m_state;
    QNetworkReply* reply = state.reply;
    if (state.responded || !reply || state.cancelled)
        return;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return;
    const int status = statusAttribute.toInt();
    if (status < 200)
        return; // an interim answer
    if (isRedirection(status) && reply->hasRawHeader("Location") && reply->isRunning())
        return; // a redirection being followed
    state.responded = true;
    std::optional<uint64_t> length;
    if (reply->hasRawHeader("Content-Length")) {
        bool ok = false;
        const qulonglong parsed = reply->rawHeader("Content-Length").trimmed().toULongLong(&ok);
        if (ok)
            length = parsed;
    }
    const std::shared_ptr<TKImporterTransferClient> client = currentClient();
    if (!client)
        return;
    const bool goesOn = client->transferResponse(m_load, status, length);
    if (status == 200) {
        state.body.emplace();
        state.contentLength = length.value_or(0);
        // Room for the announced length, or for the limit when none was announced: address space
        // only until bytes arrive, and a body that grows to the limit is never copied on the way.
        const uint64_t room = state.contentLength > 0 ? state.contentLength : uint64_t(m_request.bodyLimit);
        state.body->reserve(qsizetype(std::min<uint64_t>(room, uint64_t(m_request.bodyLimit))));
    }
    if (!goesOn) {
        state.refusedByUs = true;
        reply->abort();
    }
}

bool TKImporterTransfer::takeAvailable(TKImporterTransferClient& client)
{
    State& state = *m_state;
    const qint64 available = state.reply ? state.reply->bytesAvailable() : 0;
    if (available <= 0)
        return true;
    if (!state.body) {
        state.reply->skip(available);
        return true;
    }
    QByteArray& body = *state.body;
    const qsizetype size = body.size();
    if (size + available > m_request.bodyLimit) {
        state.body.reset();
        client.transferRefused(m_load, QStringLiteral("The response is larger than %1 bytes.").arg(m_request.bodyLimit));
        return false;
    }
    reserveBody(body, size + available, m_request.bodyLimit);
    body.resize(size + available);
    const qint64 read = state.reply->read(body.data() + size, available);
    body.resize(size + std::max<qint64>(read, 0));
    if (state.contentLength != 0)
        client.transferProgress(m_load, std::min(1.0, double(body.size()) / double(state.contentLength)));
    return true;
}

void TKImporterTransfer::finish()
{
    State& state = *m_state;
    QNetworkReply* reply = state.reply;
    if (!reply)
        return;
    reply->deleteLater();
    state.idle.reset();
    if (state.manager)
        ImporterNetworkThread::shared().release(state.manager, state.hostKey);
    state.manager = nullptr;
    const bool delivered = reply->error() == QNetworkReply::NoError && !state.error;
    if (delivered)
        respond();
    const std::shared_ptr<TKImporterTransferClient> client = currentClient();
    if (!client)
        return;
    if (delivered && !takeAvailable(*client))
        state.refusedByUs = true;
    // The transport's error, unless the transfer stopped itself: then the reason it gave stays.
    std::optional<QString> transportError;
    if (!delivered && !state.refusedByUs)
        transportError = state.error ? *state.error : describedError(*reply);
    client->transferEnded(m_load, transportError, std::exchange(state.body, std::nullopt));
}
