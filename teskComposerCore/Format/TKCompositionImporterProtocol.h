#pragma once

#include "TKImportErrorType.h"
#include "TKValue.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class TKComposition;
class TKPatch;

// What a reader of a composition format supplies to the patch decoding: translations of patch
// types, port keys, port types and settings keys, the user info of a patch record, and the
// collection of import errors.
class TKCompositionImporterProtocol {
public:
    virtual ~TKCompositionImporterProtocol() = default;

    // A composition of the file at the path / URL, of a file's bytes, or of an already decoded top
    // dictionary (the reader passes itself as the importer); none when it cannot be read. A reader
    // that only answers the decoding's questions (a test double, say) keeps these defaults, which
    // read nothing.
    virtual std::shared_ptr<TKComposition> convertFile(const QString&) { return nullptr; }
    virtual std::shared_ptr<TKComposition> convertUrl(const QUrl&) { return nullptr; }
    virtual std::shared_ptr<TKComposition> convertData(const QByteArray&) { return nullptr; }
    virtual std::shared_ptr<TKComposition> convertDictionary(const TKDictionaryPtr&) { return nullptr; }

    // A port type identifier of the system for a port type as a record's settings give it.
    virtual std::optional<QString> translatePortIdentifier(const std::optional<QString>& identifier) = 0;
    // The patch type identifier to create for a record's class; the importer may change the record.
    virtual std::optional<QString> translatePatchIdentifier(const std::optional<QString>& identifier,
                                                            TKDictionaryPtr& patchAttributes) = 0;
    // The key of the patch's input / output port for a key as the record gives it.
    virtual std::optional<QString> translateInputPortKey(const std::optional<QString>& key, const TKPatch* patch) = 0;
    virtual std::optional<QString> translateOutputPortKey(const std::optional<QString>& key, const TKPatch* patch) = 0;
    // The key under which the record's settings hold a setting of the patch class.
    virtual QString translateIvarKey(const std::optional<QString>& key, const TKPatch* patch) = 0;
    // The user info of a patch's state dictionary; empty when there is none.
    virtual TKDictionaryPtr getUserInfoDictionary(const TKDictionaryPtr& dictionary) = 0;
    // Keeps the message under its kind; reading goes on.
    virtual void reportError(TKImportErrorType error, const QString& message) = 0;
};
