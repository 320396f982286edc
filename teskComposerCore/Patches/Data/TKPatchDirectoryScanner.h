#pragma once

#include "TKLocalFileAccess.h"
#include "TKPatch.h"

#include <QStringList>
#include <QStringView>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

class TKPortBoolean;
class TKPortString;
class TKPortStructure;

// Lists the image files of one local directory (its immediate entries, hidden ones too, in the
// file system's order) as a structure of {"name", "url"} dictionaries. The scan runs on the
// scanners' thread pool; a later execution publishes its list with a one-execution Done Signal.
// Only paths the user allowed (TKLocalFileAccess) are scanned.
class TKPatchDirectoryScanner : public TKPatch {
    TK_PATCH_CLASS(TKPatchDirectoryScanner)
public:
    static inline const QString DirectoryLocationInputPortKey = QStringLiteral("Directory Location");
    static inline const QString UpdateScanSignalInputPortKey = QStringLiteral("Update Scan");
    static inline const QString FileListOutputPortKey = QStringLiteral("File List");
    static inline const QString DoneSignalOutputPortKey = QStringLiteral("Done Signal");
    static inline const QString ErrorOutputPortKey = QStringLiteral("Error");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.directoryscanner"); }
    static QString localizedName() { return QStringLiteral("Directory Scanner"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    // Errors of a scan; each one's text is its raw value.
    enum class ScanProcessError { noValidURLError, noDirectoryError, directoryContentsLoadError };
    static QString rawValue(ScanProcessError error);
    static std::optional<ScanProcessError> scanProcessError(const QString& rawValue);

    // Decides when a scan is due: when the path changes while Update Scan is true, and when
    // Update Scan turns true.
    struct UpdateValidator {
        QString directoryPath;
        std::optional<bool> updateSelected;
        bool needsUpdate(const QString& path, std::optional<bool> update);
    };

    TKPatchDirectoryScanner();

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeIdle; }
    void setTimeMode(TKPlugInTimeMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // False (and nothing happens) while the location is empty.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The extensions a listed entry may end in, compared exactly: those of the image formats the
    // decoder reads (TKImageDecoding::fileExtensions), in lower and in upper case.
    static QStringList defaultAcceptedFileExtensions();
    QStringList getAcceptedFileExtensions() const;
    // Replaces the accepted extensions of this patch's next scans.
    void setAcceptedFileExtensions(const QStringList& extensions);

    // Extensions looked up by the characters of a name, without a copy.
    struct ExtensionHash {
        using is_transparent = void;
        size_t operator()(QStringView text) const noexcept { return qHash(text); }
    };
    using ExtensionSet = std::unordered_set<QString, ExtensionHash, std::equal_to<>>;

    // Whether a scan is running.
    bool isScanning() const { return m_scanning.load(std::memory_order_acquire); }
    // Blocks until no scan runs.
    void waitForScan() const { m_scanning.wait(true, std::memory_order_acquire); }

private:
    // Starts a scan of the stored path on the thread pool unless one runs (then the request is
    // dropped).
    void scanDirectory();
    // The scan, on a pool thread.
    void runScan();
    // True when the path names an existing directory; stores noDirectoryError for anything else
    // that exists.
    bool isURLValidAndDirectory(const QString& absolutePath);
    void storeError(ScanProcessError error);

    std::optional<UpdateValidator> m_updateValidator;

    mutable std::mutex m_signalLock; // guards the fields below it
    QString m_directoryPath;
    TKFileAccessRequester m_requester; // the composition that asked for the scan
    std::optional<bool> m_doneSignal = false;
    std::shared_ptr<TKArray> m_allURLAndNamesArray = std::make_shared<TKArray>();
    std::optional<QString> m_error;
    TKStructurePtr m_retiredFileList; // the list that publishing replaced, freed by the next scan
    std::shared_ptr<const ExtensionSet> m_acceptedFileExtensions;

    std::atomic<bool> m_scanning{false};

    TKPortRef<TKPortString> m_directoryLocationInputPort;
    TKPortRef<TKPortBoolean> m_updateScanSignalInputPort;
    TKPortRef<TKPortStructure> m_fileListOutputPort;
    TKPortRef<TKPortBoolean> m_doneSignalOutputPort;
    TKPortRef<TKPortString> m_errorOutputPort;
};
