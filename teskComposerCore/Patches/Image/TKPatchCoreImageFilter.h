#pragma once

#include "TKKeptRecord.h"
#include "TKPatch.h"

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace imf {
struct Attribute;
} // namespace imf

// Image Filter: runs a named filter of the image filter library. The ports are made from the
// chosen filter's attribute records whenever the filter changes: one port per input the patch can
// represent (a vector as one number port per component, key_X, key_Y and key_Z, key_W where it has
// them), "_ImageWidth" / "_ImageHeight" for generators, and "outputImage". Each port starts at the
// filter's default, so that a fresh patch renders what the filter renders untouched. An execution publishes an image of the output size at once and
// queues a closure that renders the filter into its texture through the renderer's filter context.
//
// Read with a filter name the library does not know, the patch keeps the state it was read from:
// one unknown port per stored port state (and "outputImage"), so that stored connections attach,
// and the record is written back as it was read. It renders nothing until a filter is chosen.
class TKPatchCoreImageFilter : public TKPatch, public TKKeptRecord {
    TK_PATCH_CLASS(TKPatchCoreImageFilter)
public:
    static inline const QString FilterIdentifierSettingsKey = QStringLiteral("CoreImageFilterIdentifier");
    static inline const QString CustomInputPortStatesKey = QStringLiteral("customInputPortStates");
    static inline const QString ImageInputPortKey = QStringLiteral("inputImage");
    static inline const QString ImageOutputPortKey = QStringLiteral("outputImage");
    static inline const QString ImageWidthInputPortKey = QStringLiteral("_ImageWidth");
    static inline const QString ImageHeightInputPortKey = QStringLiteral("_ImageHeight");
    // Type names derived from attribute classes.
    static inline const QString TypeNameData = QStringLiteral("Data");
    static inline const QString TypeNameString = QStringLiteral("String");
    static inline const QString TypeNameImage = QStringLiteral("Image");
    static inline const QString TypeNameVector2D = QStringLiteral("Vector2D");
    static inline const QString TypeNameColor = QStringLiteral("Color");
    static inline const QString TypeNameStructure = QStringLiteral("Structure");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.coreimagefilter"); }
    static QString localizedName() { return QStringLiteral("Image Filter"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch performs a filter of the application's image filter library.");
    }

    // One category of the catalogue and its filter names, in the library's order.
    struct CatalogueEntry {
        QString categoryName;
        QStringList filterIdentifiers;
    };
    // The 14 categories in menu order, from the library's current registry.
    static std::vector<CatalogueEntry> coreImageFilterList();

    // The chosen filter. Setting a different value rebuilds the port tables and the ports under
    // the graph lock; the same value rebuilds nothing. It ends a kept record: the kept ports whose
    // keys the filter has become its ports, with their stored states and their connections.
    std::optional<QString> coreImageFilterIdentifier() const;
    void setCoreImageFilterIdentifier(const std::optional<QString>& identifier);

    // Input key to type name, for every input key that received ports.
    std::map<QString, QString> originalFilterInputParameter() const;
    std::optional<QStringList> filterInputKeys() const { return m_filterInputKeys; }
    std::optional<QStringList> filterOutputKeys() const { return m_filterOutputKeys; }

    // The suffixes of a vector input's number ports, one per component, in order: "_X", "_Y",
    // "_Z", "_W".
    static const QStringList& vectorComponentSuffixes();

    // The display name of a key: words from camel case, without a leading "input " or "output ".
    static QString beautifyParameterName(const std::optional<QString>& key);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return m_filterInputKeys; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return m_filterOutputKeys; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;

    // Reads "CoreImageFilterIdentifier" (a missing one is reported, an unknown one is reported and
    // keeps the record) and "customInputPortStates", then sets the patch up as every patch.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;
    // The state read for a filter the library does not know; none once a filter is chosen.
    TKDictionaryPtr keptRecordState() const override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // Rebuilds the port tables from the identifier (not the ports).
    void updatePatchProperties();

    // What the frames refused, each kind printed once (a value of one input, or the render, its
    // figures aside: a value that keeps changing is one kind) until a frame renders. Thread-safe.
    class Refusals {
    public:
        // Prints the message unless its kind was printed since the last clear(); true when printed.
        bool report(const QString& kind, const QString& message);
        void clear();

    private:
        std::mutex m_lock;
        std::set<QString> m_reported;
    };

private:
    void keepRecord(const QString& identifier, const TKDictionaryPtr& attributes);
    void restoreKeptPortStates(const TKDictionaryPtr& kept);
    void processProperty(const imf::Attribute& attribute, bool asInput);
    void addProperty(const QString& key, const QString& name, const QString& portType, std::optional<float> minimum,
                     std::optional<float> maximum, const TKValue& defaultValue, bool asInput);

    std::optional<QString> m_coreImageFilterIdentifier;
    std::map<QString, QString> m_originalFilterInputParameter;
    std::optional<QStringList> m_filterInputKeys;
    std::map<QString, TKDictionaryPtr> m_filterInputProperties;
    std::optional<QStringList> m_filterOutputKeys;
    std::map<QString, TKDictionaryPtr> m_filterOutputProperties;
    TKDictionaryPtr m_keptRecord;
    Refusals m_refusals;
};
