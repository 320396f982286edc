#pragma once

#include "TKPortRef.h"
#include "TKValue.h"

#include <QString>
#include <QStringList>

#include <memory>

class TKPort;
class TKPortBoolean;
class TKPortNumber;
class TKPortString;
class TKPortStructure;

// The ports every importer shares (all but its first output, the result), with their tables,
// bound by the patch's add...Port().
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
