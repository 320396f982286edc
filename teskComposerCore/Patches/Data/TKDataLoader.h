#pragma once

#include "TKDataExtraction.h"
#include "TKImporterNetwork.h"
#include "TKLocalFileAccess.h"
#include "TKValue.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TKPatch;
struct TKImporterPorts;

// Loads an importer's resource and hands its delivery to the patch's executions.
//
// Roads: a Location without a scheme, or with "file" (and no host but "localhost"), is a local
// path (a relative one from the working directory), read only under a path the user granted
// (TKLocalFileAccess::openGrantedRegularFile: opened without following links from the grant,
// checked on the opened descriptor and read from it) and only as a regular file under the body
// limit: a folder, a FIFO (never waited for), a device, a missing file or one past the limit ends
// the load with an error that names the path and why. A load refused for want of a grant starts
// again at the first execution after a new grant, and an existing regular file is asked for in
// the name of the composition that made the request. "http" and "https" are fetched
// by a TKImporterTransfer; only a final status of 200 is taken. Any other scheme, a file URL of
// another host, and a Location longer than kMaximumLocationLength characters, fail at once.
//
// The file's bytes, or the complete body, go to the patch's extractor on the importers' worker
// threads: never on the composition thread, never on the network thread, so a long parse stalls
// neither the frames nor other transfers. Reads and small extractions (a cost, in bytes, of at
// most kSmallExtractionCost) have threads of their own, so that no large parse delays a small
// one; an extraction asks now and then whether its load is still current and its time
// (parseTimeLimit()) not up: a superseded or dropped load's parse stops, and one past the time
// ends with an error. Everything that the transfer and the extraction produce waits in pending
// fields, under a lock held only for short stores, until the next execution publishes it; a file
// is read once the execution that started it has delivered, so its result always comes with a
// later one. A result that a delivery replaces is freed on a thread of its own once nothing else
// holds it. Each start begins a new load generation: a report or an extraction of an earlier load
// changes nothing. The patch owns its loader; the transfer and the threads hold it weakly, and
// the patch's end cancels the load.
class TKDataLoader : public std::enable_shared_from_this<TKDataLoader>, private TKImporterTransferClient {
public:
    // The outcome of an extraction: a result (a dictionary, an image), or none with an error.
    // settlesLoad: a success also sets the progress to 1.0 and a failure lowers the done pulse
    // and the progress (the structure parsers); a decode reports only its image or its error.
    // stopped: the extraction ended because `stop` said so (nothing else counts then).
    struct Extraction {
        TKValue result;
        bool success = false;
        std::optional<QString> error;
        bool settlesLoad = true;
        bool stopped = false;
    };
    // The parse of a complete body, on a worker thread: a function of the bytes alone, which asks
    // `stop` now and then.
    using Extractor = std::function<Extraction(const QByteArray& data, const TKExtractionStop& stop)>;
    // How much work an extraction of the bytes is, in bytes (their count unless told otherwise).
    using ExtractionCost = std::function<qint64(const QByteArray& data)>;

    struct Options {
        // A 200 response without a usable Content-Length is cancelled.
        bool requiresContentLength = false;
        // None: the bytes' count.
        ExtractionCost extractionCost;
    };

    // The errors the loader raises itself, in their order (the text names the ordinal).
    enum class ImportProcessError { dataExtraction, responseNotOfKindHTTP, responseWrongStatusCode, noContentLengthCreation };
    static QString errorText(ImportProcessError error);

    // The reload rule's memory.
    struct UpdateValidator {
        QString fileLocation;
        std::optional<TKHTTPHeaders> httpHeaders;
        std::optional<bool> updateSelected;
        // True when a load is to start: something changed and the Update Signal is true.
        bool needsUpdate(const QString& location, const std::optional<TKHTTPHeaders>& headers, bool updateSelected);
    };

    static std::shared_ptr<TKDataLoader> make(Extractor extractor, Options options);
    static std::shared_ptr<TKDataLoader> make(Extractor extractor) { return make(std::move(extractor), Options()); }
    ~TKDataLoader() override;
    TKDataLoader(const TKDataLoader&) = delete;
    TKDataLoader& operator=(const TKDataLoader&) = delete;

    // Sets the result output to the value and answers the value it replaced.
    using ResultSetter = std::function<TKValue(const TKValue& result)>;
    // One execution of the importer `patch`: reads the inputs, applies the reload rule, starts a
    // load when it says so, and publishes what is pending, the result through setResult. False
    // (doing nothing) when the Location is empty.
    bool execute(TKPatch& patch, const TKImporterPorts& ports, const ResultSetter& setResult);

    // Stops the load under way (its partial body dropped); its reports change nothing after.
    void cancel();

    // The headers of an HTTP Headers structure: a dictionary of string values that can be sent
    // as they stand (TKIsSendableHeaderField); none for anything else.
    static std::optional<TKHTTPHeaders> headersFromValue(const TKValue& structure);

    // Limits, shared by every importer (tests lower them).
    static constexpr qint64 kDefaultBodyLimit = qint64(64) * 1024 * 1024;
    static constexpr int kDefaultTransferTimeout = 60000; // milliseconds without a byte
    static constexpr int kDefaultParseTimeLimit = 30000;  // milliseconds of one extraction
    static constexpr qsizetype kMaximumLocationLength = 8192;
    // Extractions of at most this cost run on the threads of reads and small extractions.
    static constexpr qint64 kSmallExtractionCost = qint64(1) << 20;
    static void setBodyLimit(qint64 bytes);
    static qint64 bodyLimit();
    static void setTransferTimeout(int milliseconds);
    static int transferTimeout();
    static void setParseTimeLimit(int milliseconds);
    static int parseTimeLimit();
    // The error of an extraction stopped at the time limit.
    static QString parseTimeErrorText(int milliseconds);
    // The error of a file URL that names another computer.
    static QString otherHostErrorText(const QString& host);

    // The state waiting for the next execution (tests read it).
    struct Pending {
        TKValue result;
        std::optional<bool> doneSignal = false;
        std::optional<uint64_t> statusCode;
        double downloadProgress = 0.0;
        std::optional<QString> error;
    };
    Pending pendingForTesting() const;
    // The load generation, counted up by each start and cancel.
    uint64_t generation() const { return m_generation->load(); }
    // Whether a load is under way: a transfer, or a read or extraction waiting or running.
    bool isLoading() const;

private:
    struct ExtractionJob;

    TKDataLoader(Extractor extractor, Options options);
    void start(const QString& location, const std::optional<TKHTTPHeaders>& headers, const TKFileAccessRequester& requester);
    void startFile(uint64_t generation, const QString& path, const TKFileAccessRequester& requester);
    void startNetwork(uint64_t generation, const QUrl& url, const std::optional<TKHTTPHeaders>& headers);
    // A load that ends at its start: Done Signal false, progress 0, the error.
    void failAtStart(uint64_t generation, const QString& error);
    void failWithoutHTTP(uint64_t generation);
    // Moves what is pending to the outputs.
    void deliver(const TKImporterPorts& ports, const ResultSetter& setResult);
    // The bytes to extract; none, with why in the error, when they cannot be had (an empty error:
    // nothing is reported).
    using ByteSource = std::function<std::optional<QByteArray>(QString& error)>;
    // Reads the bytes (none: the load ends with the source's error) and extracts them on the
    // worker threads, then stores the extraction and, when given, the transport's error after it.
    void extractOffThread(uint64_t generation, ByteSource source, std::optional<QString> transportError);
    // The work of a job on a worker thread; when its extraction is too large for the thread of
    // small ones, it moves on to the threads of large ones.
    static void runExtraction(const std::shared_ptr<ExtractionJob>& job, bool onSmallThread);
    void applyExtraction(uint64_t generation, Extraction extraction, const std::optional<QString>& transportError);
    bool isCurrent(uint64_t generation) const { return m_generation->load() == generation; }

    // TKImporterTransferClient (network thread), with the load generation as the load.
    bool isCurrentTransfer(uint64_t generation) const override { return isCurrent(generation); }
    bool transferResponse(uint64_t generation, int status, std::optional<uint64_t> contentLength) override;
    void transferProgress(uint64_t generation, double progress) override;
    void transferRefused(uint64_t generation, const QString& reason) override;
    void transferEnded(uint64_t generation, const std::optional<QString>& transportError, std::optional<QByteArray> body) override;

    const Extractor m_extractor;
    const Options m_options;
    UpdateValidator m_updateValidator; // composition thread
    // The grant count when the load under way was refused its file (composition thread).
    std::optional<uint64_t> m_refusedAtGrantCount;
    // The file the starting execution reads once it has delivered (composition thread).
    struct FileRead {
        uint64_t generation = 0;
        QString path;  // resolved
        QString named; // as the Location named it, for errors
    };
    std::optional<FileRead> m_fileToRead;
    // Shared with the extractions, which ask it whether they are still wanted after the loader went.
    const std::shared_ptr<std::atomic<uint64_t>> m_generation = std::make_shared<std::atomic<uint64_t>>(0);
    std::atomic<int> m_extractions{0}; // reads and extractions waiting or running

    mutable std::mutex m_lock; // guards what follows
    Pending m_pending;
    std::shared_ptr<TKImporterTransfer> m_transfer; // the transfer under way
};
