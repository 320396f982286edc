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
    // The patch type identifier to create for a record's class. The importer may rewrite the
    // record: it then points patchAttributes at a changed copy, and the record handed in (part of
    // the file's tree) stays as it was.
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
    // False for a patch whose stored port states are known to find no ports (a placeholder the
    // importer already reported with a line of its own): their lines are left out.
    virtual bool reportsMissingPorts(const TKPatch&) { return true; }
    // The composition file being read, when the reader knows it (empty otherwise). Settings that
    // hold relative file paths are resolved against its folder.
    virtual QUrl compositionFileUrl() const { return {}; }
};

// Answers through another importer and knows the file being read: reading a file decodes its
// records through one of these, so that patches can find the file's folder.
class TKCompositionFileImporter final : public TKCompositionImporterProtocol {
public:
    TKCompositionFileImporter(TKCompositionImporterProtocol& importer, QUrl fileUrl)
        : m_importer(importer), m_fileUrl(std::move(fileUrl))
    {
    }

    std::shared_ptr<TKComposition> convertFile(const QString& path) override { return m_importer.convertFile(path); }
    std::shared_ptr<TKComposition> convertUrl(const QUrl& url) override { return m_importer.convertUrl(url); }
    std::shared_ptr<TKComposition> convertData(const QByteArray& data) override { return m_importer.convertData(data); }
    std::shared_ptr<TKComposition> convertDictionary(const TKDictionaryPtr& dictionary) override
    {
        return m_importer.convertDictionary(dictionary);
    }
    std::optional<QString> translatePortIdentifier(const std::optional<QString>& identifier) override
    {
        return m_importer.translatePortIdentifier(identifier);
    }
    std::optional<QString> translatePatchIdentifier(const std::optional<QString>& identifier,
                                                    TKDictionaryPtr& patchAttributes) override
    {
        return m_importer.translatePatchIdentifier(identifier, patchAttributes);
    }
    bool reportsMissingPorts(const TKPatch& patch) override { return m_importer.reportsMissingPorts(patch); }
    std::optional<QString> translateInputPortKey(const std::optional<QString>& key, const TKPatch* patch) override
    {
        return m_importer.translateInputPortKey(key, patch);
    }
    std::optional<QString> translateOutputPortKey(const std::optional<QString>& key, const TKPatch* patch) override
    {
        return m_importer.translateOutputPortKey(key, patch);
    }
    QString translateIvarKey(const std::optional<QString>& key, const TKPatch* patch) override
    {
        return m_importer.translateIvarKey(key, patch);
    }
    TKDictionaryPtr getUserInfoDictionary(const TKDictionaryPtr& dictionary) override
    {
        return m_importer.getUserInfoDictionary(dictionary);
    }
    void reportError(TKImportErrorType error, const QString& message) override { m_importer.reportError(error, message); }
    QUrl compositionFileUrl() const override { return m_fileUrl; }

private:
    TKCompositionImporterProtocol& m_importer;
    QUrl m_fileUrl;
};
