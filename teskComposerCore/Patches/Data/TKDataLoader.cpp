/*
 * Turns an importer's location into values on its output ports, spread over several executions of
 * the patch. execute() applies the reload rule, may start a load, publishes what waits in
 * m_pending, and only then queues a file read. Worker threads turn the bytes into a result, and a
 * transfer reports its status, progress and body; both write to m_pending under m_lock, and a
 * later execute() picks that up. Every load carries the generation number it started with, and a
 * store is made only if that number still matches, checked while the lock is held.
 */
#include "TKDataLoader.h"

#include "TKImporterPorts.h"
#include "TKPatch.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <vector>

namespace {

// These limits are read at the moment of use, so a change reaches loads already queued: the parse
// limit is read as an extraction begins, the body limit as a file is opened or a transfer is made,
// the timeout as a transfer is made.
std::atomic<qint64> importerBodyLimit{TKDataLoader::kDefaultBodyLimit};
std::atomic<int> importerTransferTimeout{TKDataLoader::kDefaultTransferTimeout};
std::atomic<int> importerParseTimeLimit{TKDataLoader::kDefaultParseTimeLimit};

// The threads that read files and extract bodies for every importer, in two lanes of two: reads
// and small extractions, and large extractions, so that the documents parsed at once stay few
// and no large parse holds up a small one. Started on first use and never stopped: work under way
// when the program ends ends with it. Qt's own threads, so that the Qt objects a decode makes on
// them belong to a thread Qt knows, handed work under a lock of our own.
class ImporterWorkers {
public:
    enum class Lane { small, large };

    static ImporterWorkers& shared()
    {
        // Allocated and never deleted, so no destructor takes the queues away at exit while the
        // threads still wait on them.
        static ImporterWorkers* workers = new ImporterWorkers();
        return *workers;
    }

    void post(Lane lane, std::function<void()> work)
    {
        Queue& queue = lane == Lane::small ? m_small : m_large;
        {
            std::lock_guard lock(queue.mutex);
            queue.work.push_back(std::move(work));
        }
        queue.wake.notify_one();
    }

private:
    static constexpr int kThreadsPerLane = 2;

    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        std::array<QThread*, kThreadsPerLane> threads{};
    };

    // The queues are members and so are complete before this body starts threads on them. The
    // lambda copies the pointer, as the loop variable is gone by the time a thread runs.
    ImporterWorkers()
    {
        for (Queue* queue : {&m_small, &m_large}) {
            for (QThread*& thread : queue->threads) {
                thread = QThread::create([queue] { run(*queue); });
                // The name is set before start(), because Qt names the system thread from it when
                // the thread starts.
                thread->setObjectName(queue == &m_small ? QStringLiteral("tk.importer.read") : QStringLiteral("tk.importer.parse"));
                thread->start();
            }
        }
    }

    [[noreturn]] static void run(Queue& queue)
    {
        for (;;) {
            // Declared inside the loop so that finished work is destroyed before the next wait.
            // Kept longer, it would hold its ExtractionJob, and the loader would count as loading
            // while the thread idles.
            std::function<void()> work;
            {
                std::unique_lock lock(queue.mutex);
                // The condition is tested before sleeping, so work posted while both threads were
                // busy is found without a new notification, and a spurious wake goes back to
                // waiting.
                queue.wake.wait(lock, [&] { return !queue.work.empty(); });
                work = std::move(queue.work.front());
                queue.work.pop_front();
            }
            // Runs with the lock released, so that the lane's other thread can take the next item
            // and post() does not wait for a parse.
            work();
        }
    }

    Queue m_small;
    Queue m_large;
};

// Frees the results that deliveries replaced, on a thread of its own: a large structure takes
// long to free, and the composition thread would otherwise free it in the execution that
// replaces it, or in the one in which the last input holding it lets go. A result is freed once
// nothing else holds it, looked at every kRecheckInterval while any waits.
class ImporterResultReaper {
public:
    static ImporterResultReaper& shared()
    {
        static ImporterResultReaper* reaper = new ImporterResultReaper();
        return *reaper;
    }

    void retire(TKStructurePtr structure)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.push_back(std::move(structure));
        }
        m_wake.notify_one();
    }

private:
    static constexpr auto kRecheckInterval = std::chrono::milliseconds(50);

    ImporterResultReaper()
    {
        QThread* thread = QThread::create([this] { run(); });
        thread->setObjectName(QStringLiteral("tk.importer.free"));
        thread->start();
    }

    [[noreturn]] void run()
    {
        std::vector<TKStructurePtr> unheld;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // With nothing held the thread sleeps until retire() wakes it. With something held
                // it must look again on a timer, since another owner letting go of a structure
                // sends no signal.
                if (m_held.empty())
                    m_wake.wait(lock, [this] { return !m_held.empty(); });
                else
                    m_wake.wait_for(lock, kRecheckInterval);
                // Held here alone, none can be copied any more: freed outside the lock.
                for (TKStructurePtr& structure : m_held) {
                    // A count of 1 is the reference in m_held itself. A structure that one input
                    // still holds counts 2 and stays for a later round.
                    if (structure.use_count() == 1)
                        unheld.push_back(std::move(structure));
                }
                // Moving a pointer out left a null behind, so this removes just the entries taken
                // above.
                std::erase(m_held, nullptr);
            }
            // The structures are destroyed here, after the lock is released, so retire() on the
            // composition thread never waits for a long free.
            unheld.clear();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<TKStructurePtr> m_held;
};

} // namespace

// One extraction on its way through the worker threads; while it lives, its loader counts it as
// loading.
struct TKDataLoader::ExtractionJob {
    // Weak, so that a queued job does not keep a dropped loader alive. It is locked only to store
    // an outcome and to count down.
    std::weak_ptr<TKDataLoader> loader;
    std::shared_ptr<const std::atomic<uint64_t>> loaderGeneration;
    uint64_t generation = 0;
    Extractor extractor;
    ExtractionCost cost;
    ByteSource source;
    std::optional<QString> transportError;
    // Empty until the source has run. The bytes stay with the job when it changes lanes, so the
    // second pass does not read again.
    std::optional<QByteArray> bytes;

    bool isCurrent() const { return loaderGeneration->load() == generation; }
    // Counting down here covers each way a job can end: superseded, unreadable, stopped or stored.
    // A change of lane shares the same job and so does not count twice.
    ~ExtractionJob()
    {
        if (const std::shared_ptr<TKDataLoader> owner = loader.lock())
            owner->m_extractions.fetch_sub(1);
    }
};

QString TKDataLoader::errorText(ImportProcessError error)
{
    // The number is the enumerator's position from 0, so reordering the enum changes the texts:
    // responseWrongStatusCode gives “error 2.”.
    return QStringLiteral("The operation couldn’t be completed. (teskComposerCore.ImportProcessError error %1.)")
        .arg(static_cast<int>(error));
}

// The new inputs are remembered even when no load starts. If the location changes while the signal
// is false, the answer is false; when the signal then turns true, that is itself a change and the
// load starts. A signal that stays true with the same location and headers loads once, and false
// then true again reloads.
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
    // The constructor is private, which rules out std::make_shared. The object must be owned by a
    // shared_ptr, because weak_from_this() and shared_from_this() are used for jobs and transfers.
    return std::shared_ptr<TKDataLoader>(new TKDataLoader(std::move(extractor), options));
}

TKDataLoader::TKDataLoader(Extractor extractor, Options options) : m_extractor(std::move(extractor)), m_options(options) {}

TKDataLoader::~TKDataLoader() = default;

void TKDataLoader::setBodyLimit(qint64 bytes) { importerBodyLimit.store(bytes); }
qint64 TKDataLoader::bodyLimit() { return importerBodyLimit.load(); }
void TKDataLoader::setTransferTimeout(int milliseconds) { importerTransferTimeout.store(milliseconds); }
int TKDataLoader::transferTimeout() { return importerTransferTimeout.load(); }
void TKDataLoader::setParseTimeLimit(int milliseconds) { importerParseTimeLimit.store(milliseconds); }
int TKDataLoader::parseTimeLimit() { return importerParseTimeLimit.load(); }

QString TKDataLoader::parseTimeErrorText(int milliseconds)
{
    return QStringLiteral("Reading the document took longer than %1 seconds.").arg(double(milliseconds) / 1000.0);
}

QString TKDataLoader::otherHostErrorText(const QString& host)
{
    return QStringLiteral("Only files of this computer are read, not of “%1”.").arg(host);
}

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

// One unsuitable entry rejects the whole dictionary instead of being skipped, so a request never
// goes out with part of its headers. An empty dictionary gives an empty set, which the reload rule
// tells apart from none.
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

bool TKDataLoader::execute(TKPatch& patch, const TKImporterPorts& ports, const ResultSetter& setResult)
{
    const TKPortString* locationPort = ports.location.get();
    const QString location = locationPort ? locationPort->getStringValue() : QString();
    // Returning here leaves the reload memory, the pending fields and a load under way as they
    // are. A location that is emptied and then set back to the same text therefore does not count
    // as changed.
    if (location.isEmpty())
        return false;
    const TKPortStructure* headersPort = ports.httpHeaders.get();
    const std::optional<TKHTTPHeaders> headers = headersPort ? headersFromValue(headersPort->getValue()) : std::nullopt;
    const TKPortBoolean* updatePort = ports.updateSignal.get();
    // needsUpdate() must come first, as it also stores the signal that the second condition reads.
    // That condition retries a refused file: refused at grant count 3, it starts again once the
    // count is 4, and a new refusal records 4, so there is one try for each change of the count.
    if (m_updateValidator.needsUpdate(location, headers, updatePort && updatePort->getBoolValue()) ||
        (m_refusedAtGrantCount && m_updateValidator.updateSelected == true &&
         *m_refusedAtGrantCount != TKLocalFileAccess::shared().grantCount()))
        start(location, headers, TKFileAccessRequester(patch.rootPatch()));
    // Runs after start(), so an error or reset that start() stored is published by this same
    // execution.
    deliver(ports, setResult);
    // A file is read once this execution has delivered: its result comes with a later one.
    if (const std::optional<FileRead> read = std::exchange(m_fileToRead, std::nullopt)) {
        extractOffThread(
            read->generation,
            [path = read->path, named = read->named](QString& error) -> std::optional<QByteArray> {
                // Checked on what is opened, under the grant, without following a link; read
                // from that descriptor.
                const TKOpenedFile file = TKLocalFileAccess::shared().openGrantedRegularFile(path, bodyLimit());
                if (!file.isOpened()) {
                    error = file.errorText(named);
                    return std::nullopt;
                }
                std::optional<QByteArray> bytes = file.readAll();
                if (!bytes)
                    error = QStringLiteral("“%1” cannot be read: %2.").arg(named, QString::fromLocal8Bit(std::strerror(errno)));
                return bytes;
            },
            std::nullopt);
    }
    return true;
}

void TKDataLoader::deliver(const TKImporterPorts& ports, const ResultSetter& setResult)
{
    // The pending fields are moved to a local copy so that the ports are set without the lock, and
    // worker and network threads are not held up by them.
    Pending delivered;
    {
        std::lock_guard lock(m_lock);
        delivered.doneSignal = m_pending.doneSignal;
        // The done signal is a pulse over three executions: true is published and becomes false,
        // the next execution publishes false and leaves none, and after that the port is not
        // touched. The result is taken only along with true.
        if (m_pending.doneSignal == true) {
            delivered.result = std::exchange(m_pending.result, TKValue());
            m_pending.doneSignal = false;
        } else if (m_pending.doneSignal == false) {
            m_pending.doneSignal = std::nullopt;
        }
        delivered.statusCode = std::exchange(m_pending.statusCode, std::nullopt);
        // Progress is reset as it is read and its port is written in each execution, so 1.0 shows
        // for one execution and the next writes 0 unless a new report came.
        delivered.downloadProgress = std::exchange(m_pending.downloadProgress, 0.0);
        delivered.error = std::exchange(m_pending.error, std::nullopt);
    }
    if (delivered.doneSignal == true) {
        // The structure replaced goes to be freed elsewhere.
        if (TKStructurePtr replaced = setResult(delivered.result).structure())
            ImporterResultReaper::shared().retire(std::move(replaced));
        if (TKPortBoolean* done = ports.doneSignal.get())
            done->setValue(TKValue(true));
        if (TKPortString* error = ports.error.get())
            error->setValue(TKValue(QString()));
    } else if (delivered.doneSignal == false) {
        if (TKPortBoolean* done = ports.doneSignal.get())
            done->setValue(TKValue(false));
    }
    // A stored 0 is a value too and resets the port. Only an empty optional leaves the former
    // status standing.
    if (delivered.statusCode) {
        if (TKPortNumber* status = ports.statusCode.get())
            status->setValue(TKValue(static_cast<double>(*delivered.statusCode)));
    }
    if (TKPortNumber* progress = ports.downloadProgress.get())
        progress->setValue(TKValue(delivered.downloadProgress));
    // Must come after the done branch, which clears the error port. A partial body may parse well
    // although its transfer failed, and then both the result and the transport's error are
    // published.
    if (delivered.error) {
        if (TKPortString* error = ports.error.get())
            error->setValue(TKValue(*delivered.error));
    }
}

// The generation moves first, so later reports are refused. Taking the lock afterwards waits for a
// store that had already passed its check, so nothing of the old load is written once this
// returns. The transfer is aborted outside the lock, since the client methods here take the same
// lock.
void TKDataLoader::cancel()
{
    m_generation->fetch_add(1);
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
    // cancel() has to come before the generation is read: the number it leaves is the one this
    // load's reports must carry. Clearing the refusal keeps an earlier location's grant count from
    // restarting this one.
    cancel();
    m_refusedAtGrantCount.reset();
    m_fileToRead.reset();
    const uint64_t generation = m_generation->load();
    if (location.size() > kMaximumLocationLength) {
        failAtStart(generation, QStringLiteral("The location is longer than %1 characters.").arg(kMaximumLocationLength));
        return;
    }
    const QUrl url(location, QUrl::TolerantMode);
    if (!url.isValid())
        return;
    if (url.scheme().isEmpty()) {
        // Passes the location as typed, not the parsed URL, so characters such as “%20” or “#” in
        // a plain path keep their literal meaning.
        startFile(generation, location, requester);
        return;
    }
    const QString scheme = url.scheme();
    // QUrl gives the scheme in lower case, so “FILE:” and “HTTP:” match these comparisons too.
    if (scheme == QLatin1String("file")) {
        // "file://localhost/..." names this computer's file as "file:///..." does.
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            failAtStart(generation, otherHostErrorText(host));
            return;
        }
        QUrl local = url;
        local.setHost(QString());
        startFile(generation, local.toLocalFile(), requester);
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
        // The notice asks for files only: never for a folder (nor "/"), which would grant all below.
        if (QFileInfo(resolved).isFile())
            access.requestAccess(resolved, requester);
        return;
    }
    // Only noted here; execute() queues the read after delivering. Both paths are kept because the
    // resolved one is opened while messages show the one the user wrote.
    m_fileToRead = FileRead{generation, resolved, path};
}

// Leaves the status code alone, so its port keeps the last value, whereas failWithoutHTTP() sets
// it to 0.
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

void TKDataLoader::extractOffThread(uint64_t generation, ByteSource source, std::optional<QString> transportError)
{
    auto job = std::make_shared<ExtractionJob>();
    job->loaderGeneration = m_generation;
    job->generation = generation;
    // The extractor and the cost function are copied into the job, so a parse can go on without
    // the loader existing.
    job->extractor = m_extractor;
    job->cost = m_options.extractionCost;
    job->source = std::move(source);
    job->transportError = std::move(transportError);
    // Counted before the job learns its loader, because the job's destructor counts down only when
    // it can reach the loader. The two therefore stay paired.
    m_extractions.fetch_add(1);
    job->loader = weak_from_this(); // counted down when the job ends
    // Each job enters by the small lane, since its cost is unknown until the bytes are there. The
    // reference is moved into the work, so the job ends on the worker that finishes it.
    ImporterWorkers::shared().post(ImporterWorkers::Lane::small, [job = std::move(job)]() mutable {
        runExtraction(job, true);
    });
}

void TKDataLoader::runExtraction(const std::shared_ptr<ExtractionJob>& job, bool onSmallThread)
{
    if (!job->isCurrent())
        return; // superseded while it waited
    if (!job->bytes) {
        QString error;
        // The source is emptied as it is called: it runs once, and whatever it captured is freed
        // right after.
        job->bytes = std::exchange(job->source, nullptr)(error);
        if (!job->bytes) {
            // A file that cannot be read ends the load with why.
            if (const std::shared_ptr<TKDataLoader> loader = job->loader.lock(); loader && !error.isEmpty()) {
                // A default Extraction is a failure that settles the load, so applyExtraction()
                // also lowers the done signal and the progress.
                Extraction failed;
                failed.error = error;
                loader->applyExtraction(job->generation, std::move(failed), job->transportError);
            }
            return;
        }
    }
    // The limit is 1,048,576 bytes: a cost of exactly that is extracted here, and one more moves
    // to the large lane. The second pass comes with onSmallThread false, so it is not posted
    // again.
    if (onSmallThread && (job->cost ? job->cost(*job->bytes) : job->bytes->size()) > kSmallExtractionCost) {
        ImporterWorkers::shared().post(ImporterWorkers::Lane::large, [job] { runExtraction(job, false); });
        return;
    }
    // Stops once the load is superseded or dropped (its generation moved on), or the time is up.
    const int limit = parseTimeLimit();
    // The time starts here, so waiting in a queue and reading the file do not use it up. The limit
    // is read once, so the error names the value that was applied.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    bool timedOut = false;
    const TKExtractionStop stop = [&job, deadline, &timedOut] {
        if (!job->isCurrent())
            return true;
        // Records which of the two reasons ended the parse. A superseded load returns before this
        // line and leaves it false, and its parse then ends without a report.
        timedOut = std::chrono::steady_clock::now() > deadline;
        return timedOut;
    };
    Extraction extraction = job->extractor(*job->bytes, stop);
    job->bytes.reset();
    // Only a parse that says it stopped is discarded: one that finishes past the deadline without
    // having asked keeps its result.
    if (extraction.stopped) {
        if (!timedOut)
            return;
        // A fresh Extraction settles the load, so a timeout lowers the done signal and the
        // progress even for an extractor whose own failures do not.
        extraction = Extraction();
        extraction.error = parseTimeErrorText(limit);
    }
    if (const std::shared_ptr<TKDataLoader> loader = job->loader.lock())
        loader->applyExtraction(job->generation, std::move(extraction), job->transportError);
}

void TKDataLoader::applyExtraction(uint64_t generation, Extraction extraction, const std::optional<QString>& transportError)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return;
    // A success clears a waiting error and raises the done signal. A failure that does not settle
    // the load changes only the error, and one without a text clears it.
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
        // m_transfer must be set before begin(), because progress and end reports are ignored
        // while it is null.
        std::lock_guard lock(m_lock);
        m_pending.statusCode = 0;
        m_pending.downloadProgress = 0.0;
        m_pending.doneSignal = false;
        m_transfer = transfer;
    }
    transfer->begin();
}

// Answers whether the body is wanted: false for a superseded load, for a status other than 200,
// and for a missing length when the options require one.
bool TKDataLoader::transferResponse(uint64_t generation, int status, std::optional<uint64_t> contentLength)
{
    std::lock_guard lock(m_lock);
    if (!isCurrent(generation))
        return false;
    if (status != 200) {
        // The status is clamped before it becomes unsigned: -1 would otherwise turn into
        // 18446744073709551615.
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
    // Once transferEnded() has let the transfer go, a late progress report can no longer overwrite
    // what the extraction stored.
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
        // The body is moved along, not copied. The transport's error travels with it, because a
        // successful extraction clears the pending error and would wipe one stored here first.
        // After the exchange the local error is empty.
        extractOffThread(
            generation,
            [body = std::move(*body)](QString&) mutable { return std::optional<QByteArray>(std::exchange(body, QByteArray())); },
            std::exchange(error, std::nullopt));
    }
    std::lock_guard lock(m_lock);
    // Checked again because the lock was released in between: a new start may have put its own
    // transfer into m_transfer, and resetting that would lose it.
    if (!isCurrent(generation))
        return;
    m_transfer.reset();
    // Reached with an error only when no body came, as otherwise the extraction job carries it.
    if (error)
        m_pending.error = std::move(error);
}
