#pragma once

#include "TKCompositionImporterProtocol.h"

#include <QStringList>

#include <map>
#include <mutex>

// Reported messages by kind, each list in report order.
using TKImportErrors = std::map<TKImportErrorType, QStringList>;

// The reader of native composition files: every translation is the identity; the problems reported
// during a conversion are collected by kind and printed when it ends.
//
// Threads: conversions through one importer run one at a time (a second caller waits), so the
// errors of one conversion never mix with another's; reports and reads of errors() are guarded
// and may come from any thread.
class TKNativeImporter : public TKCompositionImporterProtocol {
public:
    // The importer of the process, made on first use.
    static TKNativeImporter& shared();

    TKNativeImporter() = default;
    TKNativeImporter(const TKNativeImporter&) = delete;
    TKNativeImporter& operator=(const TKNativeImporter&) = delete;

    // None, after printing why, when the file cannot be read or is not a property list; none
    // without a message when its top level is not a dictionary.
    std::shared_ptr<TKComposition> convertFile(const QString& path) override;
    std::shared_ptr<TKComposition> convertUrl(const QUrl& url) override;
    std::shared_ptr<TKComposition> convertData(const QByteArray& data) override;
    // Empties errors, reads the composition with this importer and prints the errors it collected:
    // per kind a line of 31 hyphens, " " and the kind's name, 31 hyphens again, then "- " and each
    // message. Always a composition.
    std::shared_ptr<TKComposition> convertDictionary(const TKDictionaryPtr& dictionary) override;

    // The messages reported since the last conversion began.
    TKImportErrors errors() const;
    void setErrors(TKImportErrors errors);

    void reportError(TKImportErrorType error, const QString& message) override;
    // The given string unchanged (none for none); the record is left as it is.
    std::optional<QString> translatePortIdentifier(const std::optional<QString>& identifier) override;
    std::optional<QString> translatePatchIdentifier(const std::optional<QString>& identifier,
                                                    TKDictionaryPtr& patchAttributes) override;
    std::optional<QString> translateInputPortKey(const std::optional<QString>& key, const TKPatch* patch) override;
    std::optional<QString> translateOutputPortKey(const std::optional<QString>& key, const TKPatch* patch) override;
    // The given key, or "unkown" for none.
    QString translateIvarKey(const std::optional<QString>& key, const TKPatch* patch) override;
    // The dictionary under "userInfo", or an empty dictionary.
    TKDictionaryPtr getUserInfoDictionary(const TKDictionaryPtr& dictionary) override;

    // Reads the top dictionary of the file at fileUrl (empty: of no known file).
    std::shared_ptr<TKComposition> convert(const TKDictionaryPtr& dictionary, const QUrl& fileUrl);

private:

    std::recursive_mutex m_conversionLock; // held for a whole conversion
    mutable std::mutex m_errorsLock;       // guards m_errors
    TKImportErrors m_errors;
};
