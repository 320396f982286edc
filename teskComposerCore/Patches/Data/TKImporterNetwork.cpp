#include "TKImporterNetwork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// The thread on which every importer's HTTP requests run, with its access manager. Made on first
// use; stopped when the program ends.
class ImporterNetworkThread {
public:
    static ImporterNetworkThread& shared()
    {
        static ImporterNetworkThread instance;
        return instance;
    }

    // Runs work on the network thread, with the access manager.
    void post(std::function<void(QNetworkAccessManager&)> work)
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        if (!m_wakeUpPosted) {
            m_wakeUpPosted = true;
            // Posted under the lock: the network thread takes it before the event is deleted.
            QCoreApplication::postEvent(m_receiver, new QEvent(QEvent::User));
        }
    }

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
        std::vector<std::function<void(QNetworkAccessManager&)>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_work);
            m_wakeUpPosted = false;
        }
        if (!m_manager) {
            m_manager = new QNetworkAccessManager(m_receiver);
            m_manager->setCache(nullptr);
            m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        }
        for (auto& item : work)
            item(*m_manager);
    }

    QThread m_thread;
    QObject* m_receiver = nullptr;
    QNetworkAccessManager* m_manager = nullptr; // network thread only
    std::mutex m_mutex;
    std::vector<std::function<void(QNetworkAccessManager&)>> m_work;
    bool m_wakeUpPosted = false;
};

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

} // namespace

bool TKIsSendableHeaderField(const QString& name, const QString& value)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isHeaderTokenCharacter) &&
           std::none_of(value.begin(), value.end(),
                        [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0); });
}

struct TKImporterTransfer::State {
    QPointer<QNetworkReply> reply;
    bool responded = false;
    bool refusedByUs = false;
    bool cancelled = false;
    std::optional<QByteArray> body; // from a 200 response on
    uint64_t contentLength = 0;     // announced; 0 when none was
};

TKImporterTransfer::TKImporterTransfer(Request request, std::weak_ptr<TKImporterTransferClient> client, uint64_t load)
    : m_request(std::move(request)), m_client(std::move(client)), m_load(load), m_state(std::make_unique<State>())
{
}

TKImporterTransfer::~TKImporterTransfer() = default;

std::shared_ptr<TKImporterTransfer> TKImporterTransfer::make(Request request, std::weak_ptr<TKImporterTransferClient> client, uint64_t load)
{
    return std::shared_ptr<TKImporterTransfer>(new TKImporterTransfer(std::move(request), std::move(client), load));
}

void TKImporterTransfer::begin()
{
    ImporterNetworkThread::shared().post([self = shared_from_this()](QNetworkAccessManager& manager) { self->send(manager); });
}

void TKImporterTransfer::abort()
{
    ImporterNetworkThread::shared().post([self = shared_from_this()](QNetworkAccessManager&) { self->abortNow(); });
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

void TKImporterTransfer::send(QNetworkAccessManager& manager)
{
    if (!currentClient())
        return;
    QNetworkRequest request(m_request.url);
    request.setTransferTimeout(m_request.idleTimeout);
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
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [self] { self->respond(); });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [self](const QUrl& target) {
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
    const bool delivered = reply->error() == QNetworkReply::NoError;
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
        transportError = reply->errorString();
    client->transferEnded(m_load, transportError, std::exchange(state.body, std::nullopt));
}
