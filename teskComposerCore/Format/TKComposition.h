#pragma once

#include "TKChangeNotifier.h"
#include "TKValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class TKComposition;
class TKCompositionImporterProtocol;
class TKPatch;

using TKCompositionPtr = std::shared_ptr<TKComposition>;

// Which observable property of a composition changed.
enum class TKCompositionProperty {
    attributes,
    userInfo,
    rootPatch,
};

// One composition: its type, its top-level attributes, its user info and its root patch, which
// owns the whole patch tree.
//
// Reading: makeWithFile / makeWithUrl / makeWithData / makeWithDictionary never fail. A file that
// cannot be read or bytes that are no property list print a line (below) and give an empty
// composition; the patch records are decoded through the importer, which collects every problem
// (with no importer, a private native importer whose errors are dropped).
//   "Error reading composition file: <url> Error: <reason>"
//   "Error reading composition data: <reason>, format: <XML|binary>"
//
// Threads: reading runs on the calling thread. The properties may be read from any thread (the
// renderer reads them on the composition thread) and are written on the main thread.
class TKComposition : public std::enable_shared_from_this<TKComposition> {
public:
    enum class CompositionType {
        composition,
        imageFilter,
    };
    // "composition", "imageFilter".
    static QString rawValue(CompositionType type);
    // Exactly one of the two raw values (case-sensitive); none for any other text.
    static std::optional<CompositionType> compositionTypeFromRawValue(const QString& raw);

    // Type composition, empty attributes and user info, a new empty root.
    TKComposition();
    ~TKComposition();
    TKComposition(const TKComposition&) = delete;
    TKComposition& operator=(const TKComposition&) = delete;

    static TKCompositionPtr make();
    // A full copy of the composition (see copy()); the defaults for none.
    static TKCompositionPtr makeWithComposition(const TKComposition* composition);
    static TKCompositionPtr makeWithFile(const QString& path, TKCompositionImporterProtocol* importer = nullptr);
    static TKCompositionPtr makeWithUrl(const QUrl& url, TKCompositionImporterProtocol* importer = nullptr);
    static TKCompositionPtr makeWithData(const QByteArray& data, TKCompositionImporterProtocol* importer = nullptr);
    // Reads a top dictionary: the attributes, the user info, the image-filter type (rewriting the
    // legacy keys of the published image ports), the root record and the input parameters.
    static TKCompositionPtr makeWithDictionary(const TKDictionaryPtr& dictionary,
                                               TKCompositionImporterProtocol* importer = nullptr);

    // Steps shared by every reader of composition files.
    // The file's bytes, or none after printing "Error reading composition file: ...".
    static std::optional<QByteArray> readFile(const QUrl& url);
    // The top dictionary of property-list bytes; none after printing "Error reading composition
    // data: ..." when they are no property list, none without a message when the property list is
    // not a dictionary.
    static TKDictionaryPtr decodeTopDictionary(const QByteArray& data);

    // A duplicate: type, protocols, copies of the attributes and the user info, and a new patch
    // tree read back from the records a file would hold (patches with their class settings,
    // ports, connections, published ports, editor state), plus the input values that have no
    // file form. It shares no container with this composition.
    TKCompositionPtr copy() const;

    CompositionType compositionType() const { return m_compositionType.load(std::memory_order_relaxed); }
    void setCompositionType(CompositionType type) { m_compositionType.store(type, std::memory_order_relaxed); }
    // Always present and empty: nothing fills it (the protocols are read from the attribute
    // "protocols").
    std::optional<QStringList> protocols() const;

    TKDictionaryPtr attributes() const;
    void setAttributes(TKDictionaryPtr attributes);
    TKDictionaryPtr userInfo() const;
    void setUserInfo(TKDictionaryPtr userInfo);
    std::shared_ptr<TKPatch> rootPatch() const;
    // None puts a new empty root in place.
    void setRootPatch(std::shared_ptr<TKPatch> rootPatch);

    // The keys of the root's input / output ports (its published ports), in no defined order.
    QStringList inputKeys() const;
    QStringList outputKeys() const;

    // The port type that suits a value: string, index (any whole number, booleans included),
    // number, boolean, colour (a dictionary whose values are all whole numbers, the empty one
    // included), structure (any other dictionary), generic.
    QString getPortTypeForValue(const TKValue& value) const;
    // The information of the root's input under key, for the sub-patch port it publishes, with
    // the translations of its name under "localizations"; empty for none or an unknown key.
    TKDictionaryPtr getPortInformationForInputPortKey(const std::optional<QString>& key) const;
    // {"QCPortAttributeTypeKey": port type} of the root's output under key (of the sub-patch port
    // it publishes); empty for none or an unknown key.
    TKDictionaryPtr getPortInformationForOutputPortKey(const std::optional<QString>& key) const;

    // Fires after attributes, userInfo or rootPatch changed, on the changing thread.
    TKSignal<TKCompositionProperty>& changed() { return m_changed.signal(); }

private:
    void readTopDictionary(const TKDictionaryPtr& dictionary, TKCompositionImporterProtocol* importer);

    std::atomic<CompositionType> m_compositionType{CompositionType::composition};
    QStringList m_protocols;
    mutable std::mutex m_propertiesLock; // guards the three observable properties
    TKDictionaryPtr m_attributes;
    TKDictionaryPtr m_userInfo;
    std::shared_ptr<TKPatch> m_rootPatch;
    TKChangeNotifier<TKCompositionProperty> m_changed;
};
