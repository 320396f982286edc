#pragma once

#include "TKLocalFileAccess.h"
#include "TKPortRef.h"
#include "TKValue.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class TKPatch;
class TKPort;
class TKPortBoolean;
class TKPortNumber;
class TKPortString;
class TKPortStructure;

// HTTP header fields of an importer, name to value.
using TKHTTPHeaders = std::map<QString, QString>;

// The ports every importer shares (all but its first output), bound by its add...Port().
struct TKImporterPorts {
    TKPortRef<TKPortString> location;
    TKPortRef<TKPortStructure> httpHeaders;
    TKPortRef<TKPortBoolean> updateSignal;
    TKPortRef<TKPortNumber> statusCode;
    TKPortRef<TKPortNumber> downloadProgress;
    TKPortRef<TKPortBoolean> doneSignal;
    TKPortRef<TKPortString> error;

    void bindInput(const std::shared_ptr<TKPort>& port);
    void bindOutput(const std::shared_ptr<TKPort>& port);

    // The keys every importer shares (also the display names), and their port tables. The first
    // output, the result, is the class's own.
    static inline const QString LocationKey = QStringLiteral("Location");
    static inline const QString HTTPHeadersKey = QStringLiteral("HTTP Headers");
    static inline const QString UpdateSignalKey = QStringLiteral("Update Signal");
    static inline const QString StatusCodeKey = QStringLiteral("HTTP Status Code");
    static inline const QString DownloadProgressKey = QStringLiteral("Download Progress");
    static inline const QString DoneSignalKey = QStringLiteral("Done Signal");
    static inline const QString ErrorKey = QStringLiteral("Error");
    static QStringList inputKeys();
    static TKDictionaryPtr inputAttributes(const QString& key);
    static QStringList outputKeys(const QString& resultKey);
    static TKDictionaryPtr outputAttributes(const QString& key, const QString& resultKey, const QString& resultType);
};

// Loads an importer's resource and hands its delivery to the patch's executions.
//
// Roads: a Location without a scheme, or with "file", is a local path (a relative one from the
// working directory), read only under a path the user granted (TKLocalFileAccess) and only as a
// regular file under the body limit; a load refused for want of a grant starts again at the first
// execution after a new grant, and the request names the composition that made it. "http" and
// "https" are fetched on the importers' network thread: GET with the HTTP Headers, an idle
// timeout, no cache, at most 5 redirects (never from https to http, never to another scheme), a
// body of at most the body limit counted after decompression, read through a bounded buffer;
// only a final status of 200 is taken. Any other scheme, and a Location longer than
// kMaximumLocationLength characters, fails at once.
//
// The file's bytes, or the complete body, go to the patch's extractor on the importers' worker
// pool: never on the composition thread, never on the network thread, so a long parse stalls
// neither the frames nor other transfers. Everything that the callbacks and the extraction
// produce waits in pending fields, under a lock held only for short stores, until the next
// execution publishes it; a file is read once the execution that started it has delivered, so
// its result always comes with a later one. Each start begins a new load generation: a callback or an extraction of an earlier
// load changes nothing. The patch owns its loader; the network thread and the pool hold it
// weakly, and the patch's destructor cancels the load.
class TKDataLoader : public std::enable_shared_from_this<TKDataLoader> {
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
    ~TKDataLoader();
    TKDataLoader(const TKDataLoader&) = delete;
    TKDataLoader& operator=(const TKDataLoader&) = delete;

    // One execution of the importer `patch`: reads the inputs, applies the reload rule, starts a
    // load when it says so, and publishes what is pending, the result through setResult. False
    // (doing nothing) when the Location is empty.
    bool execute(TKPatch& patch, const TKImporterPorts& ports, const std::function<void(const TKValue&)>& setResult);

    // Stops the load under way (its partial body dropped); its callbacks change nothing after.
    void cancel();

    // The headers of an HTTP Headers structure: a dictionary of string values under token names,
    // values without CR, LF or NUL; none for anything else.
    static std::optional<TKHTTPHeaders> headersFromValue(const TKValue& structure);

    // Limits, shared by every importer (tests lower them).
    static constexpr qint64 kDefaultBodyLimit = qint64(64) * 1024 * 1024;
    static constexpr int kDefaultTransferTimeout = 60000; // milliseconds without a byte
    static constexpr int kMaximumRedirects = 5;
    static constexpr qsizetype kMaximumLocationLength = 8192;
    // What the network thread buffers of a reply at most before the loader takes it.
    static constexpr qint64 kReadBufferSize = qint64(1) << 20;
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
    struct NetworkLoad;
    friend struct NetworkLoad;

    TKDataLoader(Extractor extractor, Options options);
    void start(const QString& location, const std::optional<TKHTTPHeaders>& headers, const TKFileAccessRequester& requester);
    void startFile(uint64_t generation, const QString& path, const TKFileAccessRequester& requester);
    void startNetwork(uint64_t generation, const QUrl& url, const std::optional<TKHTTPHeaders>& headers);
    // A load that ends at its start: Done Signal false, progress 0, the error.
    void failAtStart(uint64_t generation, const QString& error);
    void failWithoutHTTP(uint64_t generation);
    // Reads the bytes (none: nothing is reported) and extracts them on the worker pool, then
    // stores the extraction and, when given, the transport's error after it.
    void extractOffThread(uint64_t generation, std::function<std::optional<QByteArray>()> source,
                          std::optional<QString> transportError);
    void applyExtraction(uint64_t generation, Extraction extraction, const std::optional<QString>& transportError);
    bool isCurrent(uint64_t generation) const { return m_generation.load() == generation; }

    // Network callbacks (network thread); each ignores a generation that is not current.
    bool networkResponse(uint64_t generation, int status, std::optional<uint64_t> contentLength);
    void networkProgress(uint64_t generation, double progress);
    void networkRefusal(uint64_t generation, const QString& reason);
    void networkCompletion(uint64_t generation, const std::optional<QString>& transportError, bool refusedByUs,
                           std::optional<QByteArray> body);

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
    std::shared_ptr<NetworkLoad> m_networkLoad;
};
