#include "TKDataLoader.h"

#include "TKFileReading.h"
#include "TKImporterPorts.h"
#include "TKPatch.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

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

} // namespace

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
    return m_transfer != nullptr;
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
        if (!entry.isString() || !TKIsSendableHeaderField(name, entry.string()))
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
    deliver(ports, setResult);
    // A file is read once this execution has delivered: its result comes with a later one.
    if (const std::optional<FileRead> read = std::exchange(m_fileToRead, std::nullopt)) {
        extractOffThread(
            read->generation, [path = read->path] { return TKFileReading::readRegularFile(path, bodyLimit()); }, std::nullopt);
    }
    return true;
}

void TKDataLoader::deliver(const TKImporterPorts& ports, const std::function<void(const TKValue&)>& setResult)
{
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
}

void TKDataLoader::cancel()
{
    m_generation.fetch_add(1);
    std::shared_ptr<TKImporterTransfer> transfer;
    {
        std::lock_guard lock(m_lock);
        transfer = std::exchange(m_transfer, nullptr);
    }
    if (transfer)
        transfer->abort();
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
    // The transfer reaches this loader as its client only, and only while the loader lives.
    const std::shared_ptr<TKImporterTransferClient> client(shared_from_this(), static_cast<TKImporterTransferClient*>(this));
    const std::shared_ptr<TKImporterTransfer> transfer =
        TKImporterTransfer::make({url, headers, transferTimeout(), bodyLimit()}, client, generation);
    {
        std::lock_guard lock(m_lock);
        m_pending.statusCode = 0;
        m_pending.downloadProgress = 0.0;
        m_pending.doneSignal = false;
        m_transfer = transfer;
    }
    transfer->begin();
}

bool TKDataLoader::transferResponse(uint64_t generation, int status, std::optional<uint64_t> contentLength)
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

void TKDataLoader::transferRefused(uint64_t generation, const QString& reason)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return;
    m_pending.downloadProgress = 0.0;
    m_pending.doneSignal = false;
    m_pending.error = reason;
}

void TKDataLoader::transferProgress(uint64_t generation, double progress)
{
    std::lock_guard lock(m_lock);
    if (isCurrent(generation) && m_transfer)
        m_pending.downloadProgress = progress;
}

void TKDataLoader::transferEnded(uint64_t generation, const std::optional<QString>& transportError, std::optional<QByteArray> body)
{
    {
        std::lock_guard lock(m_lock);
        if (!isCurrent(generation) || !m_transfer)
            return;
    }
    std::optional<QString> error = transportError;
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
    m_transfer.reset();
    if (error)
        m_pending.error = std::move(error);
}
