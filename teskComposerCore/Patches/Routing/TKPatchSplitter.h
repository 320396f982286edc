#pragma once

#include "TKPatch.h"

#include <mutex>
#include <optional>
#include <vector>

// Passes the value of "Input" to "Output" unchanged; both ports are of the class its splitterType
// names. An index splitter is limited (a minimum and a maximum), unlimited, or labeled: its input
// then offers the labels as a menu. The range lives in the input port and follows it across a
// change between number and index ports.
//
// Threads: the setters take the graph lock; the settings are read on any thread.
class TKPatchSplitter : public TKPatch {
    TK_PATCH_CLASS(TKPatchSplitter)
public:
    static inline const QString InputPortKey = QStringLiteral("Input");
    static inline const QString OutputPortKey = QStringLiteral("Output");
    // Settings keys ("portClass" holds splitterType).
    static inline const QString InputMinKey = QStringLiteral("inputMin");
    static inline const QString InputMaxKey = QStringLiteral("inputMax");
    static inline const QString IndexLabelsKey = QStringLiteral("indexLabels");
    static inline const QString IndexSubTypeKey = QStringLiteral("indexSubType");
    // The label of a menu separator.
    static inline const QString SeparatorLabel = QStringLiteral("-");

    enum class IndexSplitterSubType : int64_t { limited = 0, unlimited = 1, labeled = 2 };
    static constexpr IndexSplitterSubType allCases[] = {IndexSplitterSubType::limited, IndexSplitterSubType::unlimited,
                                                        IndexSplitterSubType::labeled};

    // A menu entry: a label and the index it stands for (none for a separator).
    struct LabeledIndex {
        std::optional<int64_t> index;
        QString label;
        bool operator==(const LabeledIndex&) const = default;
    };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.splitter"); }
    static QString localizedName() { return QStringLiteral("Input Splitter"); }
    static QString localizedDescription();

    TKPatchSplitter();

    // The input port's bounds: those of a number port, or of an index port as doubles; none for
    // another class. Setting one on an index port clamps it to ±0.9·2^63 and truncates it; a value
    // that is not finite counts as none there, and NaN counts as none on a number port too.
    std::optional<double> inputMin() const;
    void setInputMin(std::optional<double> value);
    std::optional<double> inputMax() const;
    void setInputMax(std::optional<double> value);

    // The port type of both ports; setting it (also to the same type) makes the ports anew and
    // carries the range across number and index ports. The proxy type is stored as generic.
    QString splitterType() const;
    void setSplitterType(const QString& type);

    std::optional<IndexSplitterSubType> indexSplitterSubType() const;
    void setIndexSplitterSubType(std::optional<IndexSplitterSubType> subType);

    // Every assignment renumbers the entries and hands their labels to the index input as its menu.
    std::vector<LabeledIndex> labeledIndicesArray() const;
    void setLabeledIndicesArray(std::vector<LabeledIndex> entries);
    // The menu items of the input ("indexLabels"); none when there are no labels.
    std::optional<QStringList> inputIndexOptions() const;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{InputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{OutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "portClass", "inputMin", "inputMax", "indexLabels" and "indexSubType", then the base
    // set-up. Values of another type, and a sub-type outside 0...2, count as absent.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    // Hands the input's value to the output; false without one of them.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortPtr firstInputPort() const;
    void setBound(std::optional<double> value, bool isMin);
    void rebuildLabeledIndices();

    mutable std::mutex m_settingsLock; // written under the graph lock too
    QString m_splitterType;
    std::optional<IndexSplitterSubType> m_indexSplitterSubType = IndexSplitterSubType::limited;
    std::vector<LabeledIndex> m_labeledIndicesArray;
    std::optional<QStringList> m_inputIndexOptions;
    TKPortRef<TKPort> m_inputPort;
    TKPortRef<TKPort> m_outputPort;
};
