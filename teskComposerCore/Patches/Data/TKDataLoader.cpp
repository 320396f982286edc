#include "TKDataLoader.h"

#include "TKFileReading.h"
#include "TKPatch.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>

namespace {

std::atomic<qint64> importerBodyLimit{TKDataLoader::kDefaultBodyLimit};
std::atomic<int> importerTransferTimeout{TKDataLoader::kDefaultTransferTimeout};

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

// The threads that read files and extract bodies for every importer: two, so that the
// documents parsed at once stay few. Started on first use and never stopped: work under way when
// the program ends ends with it. Qt's own threads, so that the Qt objects a decode makes on them
// belong to a thread Qt knows, handed work under a lock of our own.
class ImporterWorkers {
public:
    static ImporterWorkers& shared()
    {
        static ImporterWorkers* workers = new ImporterWorkers();
        return *workers;
    }

    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_wake.notify_one();
    }

private:
    static constexpr int kThreads = 2;

    ImporterWorkers()
    {
        for (QThread*& thread : m_threads) {
            thread = QThread::create([this] { run(); });
            thread->setObjectName(QStringLiteral("tk.importer.work"));
            thread->start();
        }
    }

    [[noreturn]] void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_work.empty(); });
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }

    std::array<QThread*, kThreads> m_threads{};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
};

// Makes room in a body for `needed` bytes: twice the capacity, but never past the limit, so an
// endless body stops near the limit rather than near twice it.
void reserveBody(QByteArray& body, qsizetype needed, qint64 limit)
{
    if (needed <= body.capacity())
        return;
    body.reserve(qsizetype(std::min<qint64>(limit, std::max<qint64>(needed, 2 * qint64(body.capacity())))));
}

QString bodyTooLargeText(qint64 limit)
{
    return QStringLiteral("The response is larger than %1 bytes.").arg(limit);
}

bool isHeaderTokenCharacter(QChar c)
{
    if (c.unicode() > 0x7e || c.unicode() <= 0x20)
        return false;
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={}");
    return !separators.contains(c);
}

bool isHeaderName(const QString& name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isHeaderTokenCharacter);
}

bool isHeaderValue(const QString& value)
{
    return std::none_of(value.begin(), value.end(), [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0);
    });
}

} // namespace

// One HTTP request on the network thread. Holds the loader weakly; aborted by a newer start, a
// cancel, or a loader that is gone. The body is gathered here, on the network thread, without
// the loader's lock.
struct TKDataLoader::NetworkLoad {
    std::weak_ptr<TKDataLoader> loader;
    uint64_t generation = 0;
    qint64 limit = 0;
    QPointer<QNetworkReply> reply; // network thread only
    bool responded = false;
    bool refusedByUs = false;
    bool cancelled = false;
    std::optional<QByteArray> body; // from a 200 response on
    uint64_t contentLength = 0;     // announced; 0 when none was

    // The loader while this load is its current one; else aborts the request.
    std::shared_ptr<TKDataLoader> currentLoader()
    {
        std::shared_ptr<TKDataLoader> owner = loader.lock();
        if (owner && owner->isCurrent(generation))
            return owner;
        abort();
        return nullptr;
    }
    void abort()
    {
        cancelled = true;
        if (reply && reply->isRunning())
            reply->abort();
    }
    // Takes what the reply holds into the body (dropped before a body begins); false, with the
    // body dropped and the refusal stored, when the body grows past the limit.
    bool takeAvailable(TKDataLoader& owner)
    {
        const qint64 available = reply ? reply->bytesAvailable() : 0;
        if (available <= 0)
            return true;
        if (!body) {
            reply->skip(available);
            return true;
        }
        const qsizetype size = body->size();
        if (size + available > limit) {
            body.reset();
            owner.networkRefusal(generation, bodyTooLargeText(limit));
            return false;
        }
        reserveBody(*body, size + available, limit);
        body->resize(size + available);
        const qint64 read = reply->read(body->data() + size, available);
        body->resize(size + std::max<qint64>(read, 0));
        if (contentLength != 0)
            owner.networkProgress(generation, std::min(1.0, double(body->size()) / double(contentLength)));
        return true;
    }
};

void TKImporterPorts::bindInput(const std::shared_ptr<TKPort>& port)
{
    if (!port)
        return;
    if (port->key() == LocationKey)
        location = std::dynamic_pointer_cast<TKPortString>(port);
    else if (port->key() == HTTPHeadersKey)
        httpHeaders = std::dynamic_pointer_cast<TKPortStructure>(port);
    else if (port->key() == UpdateSignalKey)
        updateSignal = std::dynamic_pointer_cast<TKPortBoolean>(port);
}

void TKImporterPorts::bindOutput(const std::shared_ptr<TKPort>& port)
{
    if (!port)
        return;
    if (port->key() == StatusCodeKey)
        statusCode = std::dynamic_pointer_cast<TKPortNumber>(port);
    else if (port->key() == DownloadProgressKey)
        downloadProgress = std::dynamic_pointer_cast<TKPortNumber>(port);
    else if (port->key() == DoneSignalKey)
        doneSignal = std::dynamic_pointer_cast<TKPortBoolean>(port);
    else if (port->key() == ErrorKey)
        error = std::dynamic_pointer_cast<TKPortString>(port);
}

namespace {

const TKPortAttributeTables& importerInputTables()
{
    using C = TKCompositionConstants;
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKImporterPorts::LocationKey, C::TKPortTypeString),
        TKPortAttributes(TKImporterPorts::HTTPHeadersKey, C::TKPortTypeStructure),
        TKPortAttributes(TKImporterPorts::UpdateSignalKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

const TKPortAttributeTables& importerSharedOutputTables()
{
    using C = TKCompositionConstants;
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKImporterPorts::StatusCodeKey, C::TKPortTypeNumber),
        TKPortAttributes(TKImporterPorts::DownloadProgressKey, C::TKPortTypeNumber),
        TKPortAttributes(TKImporterPorts::DoneSignalKey, C::TKPortTypeBoolean),
        TKPortAttributes(TKImporterPorts::ErrorKey, C::TKPortTypeString),
    };
    return tables;
}

} // namespace

QStringList TKImporterPorts::inputKeys()
{
    return importerInputTables().keys();
}

TKDictionaryPtr TKImporterPorts::inputAttributes(const QString& key)
{
    return importerInputTables().find(key);
}

QStringList TKImporterPorts::outputKeys(const QString& resultKey)
{
    return QStringList{resultKey} + importerSharedOutputTables().keys();
}

TKDictionaryPtr TKImporterPorts::outputAttributes(const QString& key, const QString& resultKey, const QString& resultType)
{
    if (key == resultKey)
        return TKPortAttributes(resultKey, resultType).table();
    return importerSharedOutputTables().find(key);
}

QString TKDataLoader::errorText(ImportProcessError error)
{
    return QStringLiteral("The operation couldn’t be completed. (teskComposerCore.ImportProcessError error %1.)")
        .arg(static_cast<int>(error));
}

bool TKDataLoader::UpdateValidator::needsUpdate(const QString& location, const std::optional<TKHTTPHeaders>& headers,
                                                bool selected)
{
    const bool changed = location != fileLocation || headers != httpHeaders || updateSelected != std::optional<bool>(selected);
    if (!changed)
        return false;
    fileLocation = location;
    httpHeaders = headers;
    updateSelected = selected;
    return selected;
}

std::shared_ptr<TKDataLoader> TKDataLoader::make(Extractor extractor, Options options)
{
    return std::shared_ptr<TKDataLoader>(new TKDataLoader(std::move(extractor), options));
}

TKDataLoader::TKDataLoader(Extractor extractor, Options options) : m_extractor(std::move(extractor)), m_options(options) {}

TKDataLoader::~TKDataLoader() = default;

void TKDataLoader::setBodyLimit(qint64 bytes) { importerBodyLimit.store(bytes); }
qint64 TKDataLoader::bodyLimit() { return importerBodyLimit.load(); }
void TKDataLoader::setTransferTimeout(int milliseconds) { importerTransferTimeout.store(milliseconds); }
int TKDataLoader::transferTimeout() { return importerTransferTimeout.load(); }

bool TKDataLoader::isLoading() const
{
    if (m_extractions.load() > 0)
        return true;
    std::lock_guard lock(m_lock);
    return m_networkLoad != nullptr;
}

TKDataLoader::Pending TKDataLoader::pendingForTesting() const
{
    std::lock_guard lock(m_lock);
    return m_pending;
}

std::optional<TKHTTPHeaders> TKDataLoader::headersFromValue(const TKValue& value)
{
    const TKStructurePtr structure = value.structure();
    const TKDictionaryPtr dictionary = structure && structure->isDictionary() ? structure->structureDictionary() : value.dictionary();
    if (!dictionary)
        return std::nullopt;
    TKHTTPHeaders headers;
    for (const auto& [name, entry] : dictionary->entries()) {
        if (!entry.isString() || !isHeaderName(name) || !isHeaderValue(entry.string()))
            return std::nullopt;
        headers[name] = entry.string();
    }
    return headers;
}

bool TKDataLoader::execute(TKPatch& patch, const TKImporterPorts& ports, const std::function<void(const TKValue&)>& setResult)
{
    const TKPortString* locationPort = ports.location.get();
    const QString location = locationPort ? locationPort->getStringValue() : QString();
    if (location.isEmpty())
        return false;
    const TKPortStructure* headersPort = ports.httpHeaders.get();
    const std::optional<TKHTTPHeaders> headers = headersPort ? headersFromValue(headersPort->getValue()) : std::nullopt;
    const TKPortBoolean* updatePort = ports.updateSignal.get();
    if (m_updateValidator.needsUpdate(location, headers, updatePort && updatePort->getBoolValue()) ||
        (m_refusedAtGrantCount && m_updateValidator.updateSelected == true &&
         *m_refusedAtGrantCount != TKLocalFileAccess::shared().grantCount()))
        start(location, headers, TKFileAccessRequester(patch.rootPatch()));

    Pending delivered;
    {
        std::lock_guard lock(m_lock);
        delivered.doneSignal = m_pending.doneSignal;
        if (m_pending.doneSignal == true) {
            delivered.result = std::exchange(m_pending.result, TKValue());
            m_pending.doneSignal = false;
        } else if (m_pending.doneSignal == false) {
            m_pending.doneSignal = std::nullopt;
        }
        delivered.statusCode = std::exchange(m_pending.statusCode, std::nullopt);
        delivered.downloadProgress = std::exchange(m_pending.downloadProgress, 0.0);
        delivered.error = std::exchange(m_pending.error, std::nullopt);
    }
    if (delivered.doneSignal == true) {
        setResult(delivered.result);
        if (TKPortBoolean* done = ports.doneSignal.get())
            done->setValue(TKValue(true));
        if (TKPortString* error = ports.error.get())
            error->setValue(TKValue(QString()));
    } else if (delivered.doneSignal == false) {
        if (TKPortBoolean* done = ports.doneSignal.get())
            done->setValue(TKValue(false));
    }
    if (delivered.statusCode) {
        if (TKPortNumber* status = ports.statusCode.get())
            status->setValue(TKValue(static_cast<double>(*delivered.statusCode)));
    }
    if (TKPortNumber* progress = ports.downloadProgress.get())
        progress->setValue(TKValue(delivered.downloadProgress));
    if (delivered.error) {
        if (TKPortString* error = ports.error.get())
            error->setValue(TKValue(*delivered.error));
    }
    // A file is read once this execution has delivered: its result comes with a later one.
    if (const std::optional<FileRead> read = std::exchange(m_fileToRead, std::nullopt)) {
        extractOffThread(
            read->generation, [path = read->path] { return TKFileReading::readRegularFile(path, bodyLimit()); }, std::nullopt);
    }
    return true;
}

void TKDataLoader::cancel()
{
    m_generation.fetch_add(1);
    std::shared_ptr<NetworkLoad> load;
    {
        std::lock_guard lock(m_lock);
        load = std::exchange(m_networkLoad, nullptr);
    }
    if (load)
        ImporterNetworkThread::shared().post([load](QNetworkAccessManager&) { load->abort(); });
}

void TKDataLoader::start(const QString& location, const std::optional<TKHTTPHeaders>& headers, const TKFileAccessRequester& requester)
{
    cancel();
    m_refusedAtGrantCount.reset();
    m_fileToRead.reset();
    const uint64_t generation = m_generation.load();
    if (location.size() > kMaximumLocationLength) {
        failAtStart(generation, QStringLiteral("The location is longer than %1 characters.").arg(kMaximumLocationLength));
        return;
    }
    const QUrl url(location, QUrl::TolerantMode);
    if (!url.isValid())
        return;
    if (url.scheme().isEmpty()) {
        startFile(generation, location, requester);
        return;
    }
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("file")) {
        startFile(generation, url.toLocalFile(), requester);
        return;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        failWithoutHTTP(generation);
        return;
    }
    startNetwork(generation, url, headers);
}

void TKDataLoader::startFile(uint64_t generation, const QString& path, const TKFileAccessRequester& requester)
{
    if (path.isEmpty())
        return;
    if (TKLocalFileAccess::isTooLong(path)) {
        failAtStart(generation, TKLocalFileAccess::pathTooLongErrorText());
        return;
    }
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    // Read before the check: a grant made meanwhile still brings a retry.
    const uint64_t grants = access.grantCount();
    // The file read is the one the check passed, links resolved once for both.
    const QString resolved = TKLocalFileAccess::resolvedPath(path);
    if (!access.isGranted(resolved)) {
        m_refusedAtGrantCount = grants;
        failAtStart(generation, TKLocalFileAccess::permissionErrorText(path));
        access.requestAccess(resolved, requester);
        return;
    }
    m_fileToRead = FileRead{generation, resolved};
}

void TKDataLoader::failAtStart(uint64_t generation, const QString& error)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return;
    m_pending.doneSignal = false;
    m_pending.downloadProgress = 0.0;
    m_pending.error = error;
}

void TKDataLoader::failWithoutHTTP(uint64_t generation)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return;
    m_pending.statusCode = 0;
    m_pending.downloadProgress = 0.0;
    m_pending.doneSignal = false;
    m_pending.error = errorText(ImportProcessError::responseNotOfKindHTTP);
}

void TKDataLoader::extractOffThread(uint64_t generation, std::function<std::optional<QByteArray>()> source,
                                    std::optional<QString> transportError)
{
    std::weak_ptr<TKDataLoader> weakLoader = weak_from_this();
    m_extractions.fetch_add(1);
    ImporterWorkers::shared().post([weakLoader, generation, extractor = m_extractor, source = std::move(source),
                                    transportError = std::move(transportError)]() mutable {
        const auto ended = qScopeGuard([&] {
            if (const std::shared_ptr<TKDataLoader> loader = weakLoader.lock())
                loader->m_extractions.fetch_sub(1);
        });
        const auto current = [&] {
            const std::shared_ptr<TKDataLoader> loader = weakLoader.lock();
            return loader && loader->isCurrent(generation) ? loader : nullptr;
        };
        if (!current())
            return; // superseded while it waited
        std::optional<QByteArray> bytes = std::exchange(source, nullptr)();
        if (!bytes)
            return; // a file that cannot be read: nothing is reported
        Extraction extraction = extractor(*bytes);
        bytes.reset();
        if (const auto loader = current())
            loader->applyExtraction(generation, std::move(extraction), transportError);
    });
}

void TKDataLoader::applyExtraction(uint64_t generation, Extraction extraction, const std::optional<QString>& transportError)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return;
    if (extraction.success) {
        m_pending.result = std::move(extraction.result);
        m_pending.doneSignal = true;
        m_pending.error = std::nullopt;
        if (extraction.settlesLoad)
            m_pending.downloadProgress = 1.0;
    } else {
        if (extraction.settlesLoad) {
            m_pending.downloadProgress = 0.0;
            m_pending.doneSignal = false;
        }
        m_pending.error = std::move(extraction.error);
    }
    // The transport's error, when the transfer failed, replaces what the extraction of its
    // partial body said.
    if (transportError)
        m_pending.error = transportError;
}

void TKDataLoader::startNetwork(uint64_t generation, const QUrl& url, const std::optional<TKHTTPHeaders>& headers)
{
    auto load = std::make_shared<NetworkLoad>();
    load->loader = weak_from_this();
    load->generation = generation;
    load->limit = bodyLimit();
    {
        std::lock_guard lock(m_lock);
        m_pending.statusCode = 0;
        m_pending.downloadProgress = 0.0;
        m_pending.doneSignal = false;
        m_networkLoad = load;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeout());
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (headers) {
        for (const auto& [name, value] : *headers)
            request.setRawHeader(name.toLatin1(), value.toUtf8());
    }
    ImporterNetworkThread::shared().post([load, request](QNetworkAccessManager& manager) {
        if (!load->currentLoader())
            return;
        QNetworkReply* reply = manager.get(request);
        // Qt holds at most this much of the body before readyRead takes it: a fast or endless
        // body waits in the socket rather than in memory.
        reply->setReadBufferSize(kReadBufferSize);
        load->reply = reply;
        const auto respond = [load] {
            QNetworkReply* reply = load->reply;
            if (load->responded || !reply || load->cancelled)
                return;
            const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!statusAttribute.isValid())
                return;
            const int status = statusAttribute.toInt();
            if (status < 200)
                return; // an interim answer
            const bool redirection = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            if (redirection && reply->hasRawHeader("Location") && reply->isRunning())
                return; // a redirection being followed
            load->responded = true;
            std::optional<uint64_t> length;
            if (reply->hasRawHeader("Content-Length")) {
                bool ok = false;
                const qulonglong parsed = reply->rawHeader("Content-Length").trimmed().toULongLong(&ok);
                if (ok)
                    length = parsed;
            }
            const std::shared_ptr<TKDataLoader> owner = load->currentLoader();
            if (!owner)
                return;
            const bool goesOn = owner->networkResponse(load->generation, status, length);
            if (status == 200) {
                load->body.emplace();
                load->contentLength = length.value_or(0);
                // Room for the announced length, or for the limit when none was announced: address
                // space only until bytes arrive, and a body that grows to the limit is never copied
                // on the way.
                const uint64_t room = load->contentLength > 0 ? load->contentLength : uint64_t(load->limit);
                load->body->reserve(qsizetype(std::min<uint64_t>(room, uint64_t(load->limit))));
            }
            if (!goesOn) {
                load->refusedByUs = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, respond);
        QObject::connect(reply, &QNetworkReply::redirected, reply, [load](const QUrl& target) {
            QNetworkReply* reply = load->reply;
            if (!reply || !load->currentLoader())
                return;
            const QString from = reply->url().scheme();
            const QString to = reply->url().resolved(target).scheme();
            const bool allowed = (to == QLatin1String("https") || (to == QLatin1String("http") && from == QLatin1String("http")));
            if (allowed)
                return;
            if (const std::shared_ptr<TKDataLoader> owner = load->currentLoader())
                owner->networkRefusal(load->generation, QStringLiteral("A redirection to “%1” was refused.").arg(target.toString()));
            load->refusedByUs = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [load, respond] {
            respond();
            QNetworkReply* reply = load->reply;
            if (!reply || load->cancelled)
                return;
            const std::shared_ptr<TKDataLoader> owner = load->currentLoader();
            if (owner && !load->takeAvailable(*owner)) {
                load->refusedByUs = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [load, respond] {
            QNetworkReply* reply = load->reply;
            if (!reply)
                return;
            reply->deleteLater();
            if (reply->error() == QNetworkReply::NoError)
                respond();
            const std::shared_ptr<TKDataLoader> owner = load->currentLoader();
            if (!owner)
                return;
            if (reply->error() == QNetworkReply::NoError && !load->takeAvailable(*owner))
                load->refusedByUs = true;
            std::optional<QString> transportError;
            if (reply->error() != QNetworkReply::NoError)
                transportError = reply->errorString();
            owner->networkCompletion(load->generation, transportError, load->refusedByUs, std::exchange(load->body, std::nullopt));
        });
    });
}

bool TKDataLoader::networkResponse(uint64_t generation, int status, std::optional<uint64_t> contentLength)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return false;
    if (status != 200) {
        m_pending.statusCode = static_cast<uint64_t>(std::max(status, 0));
        m_pending.downloadProgress = 0.0;
        m_pending.doneSignal = false;
        m_pending.error = errorText(ImportProcessError::responseWrongStatusCode);
        return false;
    }
    m_pending.statusCode = 200;
    return contentLength.has_value() || !m_options.requiresContentLength;
}

void TKDataLoader::networkRefusal(uint64_t generation, const QString& reason)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return;
    m_pending.downloadProgress = 0.0;
    m_pending.doneSignal = false;
    m_pending.error = reason;
}

void TKDataLoader::networkProgress(uint64_t generation, double progress)
{
    std::lock_guard lock(m_lock);
    if (isCurrent(generation) && m_networkLoad)
        m_pending.downloadProgress = progress;
}

void TKDataLoader::networkCompletion(uint64_t generation, const std::optional<QString>& transportError, bool refusedByUs,
                                     std::optional<QByteArray> body)
{
    {
        std::lock_guard lock(m_lock);
        if (!isCurrent(generation) || !m_networkLoad)
            return;
    }
    // The transport's error, unless the loader stopped the transfer itself: then the reason it
    // gave (a refused response, a body past the limit) stays.
    std::optional<QString> error = refusedByUs ? std::nullopt : transportError;
    // The extraction is queued before the transfer counts as ended, so the load never looks idle
    // in between.
    if (body) {
        extractOffThread(
            generation, [body = std::move(*body)]() mutable { return std::optional<QByteArray>(std::exchange(body, QByteArray())); },
            std::exchange(error, std::nullopt));
    }
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return;
    m_networkLoad.reset();
    if (error)
        m_pending.error = std::move(error);
}
