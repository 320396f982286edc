#pragma once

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
// Roads: a Location without a scheme, or with "file", is a local path (a relative one from the
// working directory), read only under a path the user granted (TKLocalFileAccess) and only as a
// regular file under the body limit; a load refused for want of a grant starts again at the first
// execution after a new grant, and the request names the composition that made it. "http" and
// "https" are fetched by a TKImporterTransfer; only a final status of 200 is taken. Any other
// scheme, and a Location longer than kMaximumLocationLength characters, fails at once.
//
// The file's bytes, or the complete body, go to the patch's extractor on the importers' worker
// pool: never on the composition thread, never on the network thread, so a long parse stalls
// neither the frames nor other transfers. Everything that the transfer and the extraction
// produce waits in pending fields, under a lock held only for short stores, until the next
// execution publishes it; a file is read once the execution that started it has delivered, so
// its result always comes with a later one. Each start begins a new load generation: a report or
// an extraction of an earlier load changes nothing. The patch owns its loader; the transfer and
// the pool hold it weakly, and the patch's end cancels the load.
class TKDataLoader : public std::enable_shared_from_this<TKDataLoader>, private TKImporterTransferClient {
public:
    // The outcome of an extraction: a result (a dictionary, an image), or none with an error.
    // settlesLoad: a success also sets the progress to 1.0 and a failure lowers the done pulse
    // and the progress (the structure parsers); a decode reports only its image or its error.
    struct Extraction {
        TKValue result;
        bool success = false;
        std::optional<QString> error;
        bool settlesLoad = true;
    };
    // The parse of a complete body, on a worker thread: a function of the bytes alone.
    using Extractor = std::function<Extraction(const QByteArray& data)>;

    struct Options {
        // A 200 response without a usable Content-Length is cancelled.
        bool requiresContentLength = false;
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

    // One execution of the importer `patch`: reads the inputs, applies the reload rule, starts a
    // load when it says so, and publishes what is pending, the result through setResult. False
    // (doing nothing) when the Location is empty.
    bool execute(TKPatch& patch, const TKImporterPorts& ports, const std::function<void(const TKValue&)>& setResult);

    // Stops the load under way (its partial body dropped); its reports change nothing after.
    void cancel();

    // The headers of an HTTP Headers structure: a dictionary of string values that can be sent
    // as they stand (TKIsSendableHeaderField); none for anything else.
    static std::optional<TKHTTPHeaders> headersFromValue(const TKValue& structure);

    // Limits, shared by every importer (tests lower them).
    static constexpr qint64 kDefaultBodyLimit = qint64(64) * 1024 * 1024;
    static constexpr int kDefaultTransferTimeout = 60000; // milliseconds without a byte
    static constexpr qsizetype kMaximumLocationLength = 8192;
    static void setBodyLimit(qint64 bytes);
    static qint64 bodyLimit();
    static void setTransferTimeout(int milliseconds);
    static int transferTimeout();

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
    uint64_t generation() const { return m_generation.load(); }
    // Whether a load is under way: a transfer, or a read or extraction waiting or running.
    bool isLoading() const;

private:
    TKDataLoader(Extractor extractor, Options options);
    void start(const QString& location, const std::optional<TKHTTPHeaders>& headers, const TKFileAccessRequester& requester);
    void startFile(uint64_t generation, const QString& path, const TKFileAccessRequester& requester);
    void startNetwork(uint64_t generation, const QUrl& url, const std::optional<TKHTTPHeaders>& headers);
    // A load that ends at its start: Done Signal false, progress 0, the error.
    void failAtStart(uint64_t generation, const QString& error);
    void failWithoutHTTP(uint64_t generation);
    // Moves what is pending to the outputs.
    void deliver(const TKImporterPorts& ports, const std::function<void(const TKValue&)>& setResult);
    // Reads the bytes (none: nothing is reported) and extracts them on the worker pool, then
    // stores the extraction and, when given, the transport's error after it.
    void extractOffThread(uint64_t generation, std::function<std::optional<QByteArray>()> source,
                          std::optional<QString> transportError);
    void applyExtraction(uint64_t generation, Extraction extraction, const std::optional<QString>& transportError);
    bool isCurrent(uint64_t generation) const { return m_generation.load() == generation; }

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
        QString path;
    };
    std::optional<FileRead> m_fileToRead;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<int> m_extractions{0}; // reads and extractions waiting or running

    mutable std::mutex m_lock; // guards what follows
    Pending m_pending;
    std::shared_ptr<TKImporterTransfer> m_transfer; // the transfer under way
};
