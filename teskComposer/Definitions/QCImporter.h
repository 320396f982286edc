#pragma once

#include "Definitions/PatchDefinition.h"
#include "TKNativeImporter.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class TKCompileReport;

// The reader of Quartz Composer compositions: answers the core reader's questions with the
// translations of the definition records (class names, port and settings keys), rewrites the few
// classes that stand for several of ours (colour from and to components, math, structure member,
// image filter) and reads the archived user information of each patch. Every problem is printed
// as it is reported ("<kind>: <message>") and again, grouped by kind, when the conversion ends.
// Reading files and bytes, one conversion at a time and the collected errors are the native
// reader's.
//
// The tables are built once, at construction, from the records in the core's registration order;
// of two classes that replace one Quartz Composer class the later one wins.
//
// The shaders and kernels of a file compile on the compile queue, after the conversion returned:
// each that does not compile adds its line to errors() when the compiles end (printed like every
// error), and the compile report handler then runs, on the thread of the last compile.
class QCImporter : public TKNativeImporter {
public:
    // Port type names of Quartz Composer files -> our port type identifiers.
    static const QHash<QString, QString>& portTranslation();
    // The texts a math operation number (0 to 7) puts before and between its operands.
    static const QStringList mathPrefixes;
    static const QStringList mathInfixes;
    // The importer that opening a document uses, made on first use.
    static QCImporter& shared();

    QCImporter();
    ~QCImporter() override;

    // Quartz Composer class name -> patch type identifier, and patch type identifier -> record.
    const QHash<QString, QString>& nodeTranslations() const { return m_nodeTranslations; }
    void setNodeTranslations(QHash<QString, QString> translations) { m_nodeTranslations = std::move(translations); }
    const QHash<QString, PatchDefinition>& patchDefinitions() const { return m_patchDefinitions; }
    void setPatchDefinitions(QHash<QString, PatchDefinition> definitions);
    // The class names met that no patch class stands for, over every conversion of this importer.
    QSet<QString> missingQCClasses() const;
    void setMissingQCClasses(QSet<QString> classes);

    // Whether the image filter library knows a filter name; by default the process's filter
    // registry is asked. An image filter node naming another filter still becomes an Image
    // Filter, which keeps its stored state, but it is printed and counted as a missing class.
    using FilterNameTest = std::function<bool(const QString& filterName)>;
    void setFilterNameTest(FilterNameTest test) { m_filterNameTest = std::move(test); }

    // A composition read from a file is named after it, less its last extension.
    std::shared_ptr<TKComposition> convertUrl(const QUrl& url) override;
    std::shared_ptr<TKComposition> convertDictionary(const TKDictionaryPtr& dictionary) override;
    std::shared_ptr<TKComposition> convert(const TKDictionaryPtr& dictionary, const QUrl& fileUrl);

    // The compiles the last conversion started.
    bool compilesFinished() const;
    bool waitForCompiles(std::chrono::milliseconds timeout) const;
    // Runs when compiles of the last conversion end having added errors, on the compile thread
    // of the last; the importer waits for it when it goes.
    void setCompileReportHandler(std::function<void()> handler);

    std::optional<QString> translatePortIdentifier(const std::optional<QString>& identifier) override;
    // May rewrite the node's record (math, image filter): patchAttributes then points at a changed
    // copy, and the dictionaries handed to the conversion stay as they were. A math node with more
    // operations than an expression nests is reported and answers the placeholder class.
    std::optional<QString> translatePatchIdentifier(const std::optional<QString>& identifier,
                                                    TKDictionaryPtr& patchAttributes) override;
    std::optional<QString> translateInputPortKey(const std::optional<QString>& key, const TKPatch* patch) override;
    std::optional<QString> translateOutputPortKey(const std::optional<QString>& key, const TKPatch* patch) override;
    QString translateIvarKey(const std::optional<QString>& key, const TKPatch* patch) override;
    // The dictionary archived under "userInfo"; empty when there is none or it does not decode.
    TKDictionaryPtr getUserInfoDictionary(const TKDictionaryPtr& dictionary) override;
    // Keeps the message under its kind and prints "<kind>: <message>".
    void reportError(TKImportErrorType error, const QString& message) override;
    // False for the placeholder of a math node refused for its size: its one line says it all.
    bool reportsMissingPorts(const TKPatch& patch) override;

    // The name less the part after its last dot ("a.b.qtz" -> "a.b"); a name without a dot stays.
    static QString stripFileExtension(const QString& name);

private:
    // The own key of a stored port key, for an input or an output of the patch.
    std::optional<QString> translatePortKey(const QString& key, const TKPatch& patch, bool input) const;
    std::optional<QString> translateComponentClass(const QString& name, TKDictionaryPtr& patchAttributes);
    bool rewriteMath(TKDictionaryPtr& patchAttributes);
    void noteMissingClass(const QString& name);

    QHash<QString, QString> m_nodeTranslations;
    QHash<QString, PatchDefinition> m_patchDefinitions;
    // The port translations of each record, split at "|" once.
    struct SplitTranslations {
        QHash<QString, QStringList> inputs;
        QHash<QString, QStringList> outputs;
        std::vector<std::pair<QString, QString>> inputSuffixes;
    };
    QHash<QString, SplitTranslations> m_splitTranslations;
    FilterNameTest m_filterNameTest;

    // Runs the conversion with a compile report of its own, whose failures this importer takes
    // while it lives and the conversion is its last.
    template <typename Conversion>
    std::shared_ptr<TKComposition> withCompileReport(Conversion conversion);
    struct CompileLink;
    std::shared_ptr<CompileLink> m_compileLink;
    bool m_converting = false;

    mutable std::mutex m_missingLock; // guards m_missingQCClasses and m_refusedMathStates
    QSet<QString> m_missingQCClasses;
    // The state dictionaries of refused math nodes, which their placeholders keep.
    std::vector<TKDictionaryPtr> m_refusedMathStates;
};
