#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>


// HTTP header fields of an importer, name to value.
using TKHTTPHeaders = std::map<QString, QString>;

// Whether a header field can be sent as it stands: a token for a name, a value without CR, LF or
// NUL (which could split the request).
bool TKIsSendableHeaderField(const QString& name, const QString& value);

// What a transfer reports to the load that started it, on the importers' network thread. Each
// call names the load; a client answers false to, and ignores, a load that is no longer current.
class TKImporterTransferClient {
public:
    virtual ~TKImporterTransferClient() = default;
    virtual bool isCurrentTransfer(uint64_t load) const = 0;
    // The final response: its status and announced length; false refuses the transfer.
    virtual bool transferResponse(uint64_t load, int status, std::optional<uint64_t> contentLength) = 0;
    // Received over announced, at most 1; only when a length was announced.
    virtual void transferProgress(uint64_t load, double progress) = 0;
    // The transfer stopped for a reason of its own: a redirection elsewhere, a body past its limit.
    virtual void transferRefused(uint64_t load, const QString& reason) = 0;
    // The end: the transport's error (none after a refusal, whose reason was told), and the body
    // of a 200 response (also when empty or cut short).
    virtual void transferEnded(uint64_t load, const std::optional<QString>& transportError, std::optional<QByteArray> body) = 0;
};

// One GET of an importer on the importers' network thread (one thread serves every importer; made
// on first use, stopped when the program ends; its access managers are shared so that transfers
// to one host never wait for each other's connections). The request carries the HTTP Headers and
// no cache, and follows at most kMaximumRedirects redirections, never from https to http nor to
// another scheme. The idle timeout is the transfer's own timer, started with the request and
// started again by a response's head, data and each redirection. An error Qt reports ends the
// transfer at once. Qt holds at most kReadBufferSize of the reply; the body of a 200 response is
// gathered on the network thread, without the client's lock, up to a limit counted after
// decompression. The transfer holds its client weakly and aborts itself once the client is gone
// or its load is no longer current.
class TKImporterTransfer : public std::enable_shared_from_this<TKImporterTransfer> {
public:
    static constexpr int kMaximumRedirects = 5;
    static constexpr qint64 kReadBufferSize = qint64(1) << 20;

    struct Request {
        QUrl url;
        std::optional<TKHTTPHeaders> headers;
        int idleTimeout = 0; // milliseconds without a byte
        qint64 bodyLimit = 0;
    };

    // A transfer for the client's load; nothing is sent before begin().
    static std::shared_ptr<TKImporterTransfer> make(Request request, std::weak_ptr<TKImporterTransferClient> client, uint64_t load);
    // "The server sent nothing for <seconds> seconds."
    static QString idleTimeoutErrorText(int milliseconds);
    // "The response could not be decompressed: <reason>"
    static QString decompressionErrorText(const QString& reason);
    void begin();
    // Stops the transfer (on the network thread, later); the client hears nothing more of it.
    void abort();

    ~TKImporterTransfer();
    TKImporterTransfer(const TKImporterTransfer&) = delete;
    TKImporterTransfer& operator=(const TKImporterTransfer&) = delete;

private:
    struct State;

    TKImporterTransfer(Request request, std::weak_ptr<TKImporterTransferClient> client, uint64_t load);
    void send();
    std::shared_ptr<TKImporterTransferClient> currentClient();
    void abortNow();
    // Ends the transfer with the error (the first one stays).
    void stopWithError(const QString& error);
    // Restarts the idle timer.
    void stillGoing();
    void respond();
    bool takeAvailable(TKImporterTransferClient& client);
    void finish();

    const Request m_request;
    const std::weak_ptr<TKImporterTransferClient> m_client;
    const uint64_t m_load;
    std::unique_ptr<State> m_state; // network thread only
};
