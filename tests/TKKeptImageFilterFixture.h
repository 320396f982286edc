// A native composition whose Image Filter names a filter the library does not have: a wave
// generator drives its "inputRadius" (stored 3.5) and a billboard shows its "outputImage". Shared by
// the patch, document and editor suites.
#pragma once

#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKPropertyList.h"

#include "ImageFilters/FilterRegistry.h"

#include <QFile>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace tkkeptfilter {

using C = TKCompositionConstants;

// filterState stores this name and knowingRegistry gives it to its full descriptor, so the same
// stored state can be tried with a registry that has the filter and with one that lacks it.
inline const QString filterName = QStringLiteral("CINoSuchFilter");
inline const QString filterId = QStringLiteral("Filter_1");
inline const QString waveId = QStringLiteral("Wave_1");
inline const QString billboardId = QStringLiteral("Billboard_1");

// Builds new dictionaries at each call, so a test may change the one it got without altering what
// keepsStoredState later compares against.
inline TKDictionaryPtr filterState()
{
    const auto portState = [](const QString& id, const TKValue& value = TKValue()) {
        auto state = TKDictionary::make({{C::TKPortAttributeIDKey, id}});
        // A port without a value gets no value entry at all, instead of an empty one: the two
        // image ports hold just their id, while inputRadius holds its id and 3.5.
        if (!value.isNone())
            state->insert(C::TKPortValue, value);
        return TKValue(state);
    };
    return TKDictionary::make({
        {TKPatchCoreImageFilter::FilterIdentifierSettingsKey, filterName},
        {QStringLiteral("inputPortStates"),
         TKDictionary::make({{QStringLiteral("inputImage"), portState(QStringLiteral("IMAGE-IN-ID"))},
                             {QStringLiteral("inputRadius"), portState(QStringLiteral("RADIUS-ID"), 3.5)}})},
        {QStringLiteral("outputPortStates"), TKDictionary::make({{QStringLiteral("outputImage"), portState(QStringLiteral("IMAGE-OUT-ID"))}})},
    });
}

// The ports are named by their keys, such as "inputRadius", and not by the stored ids, such as
// "RADIUS-ID", that filterState gives them.
inline TKValue connectionRecord(const QString& sourceNode, const QString& sourcePort, const QString& destinationNode,
                                 const QString& destinationPort)
{
    return TKValue(TKDictionary::make({{C::TKCompositionPatchConnectionSourceNodeKey, sourceNode},
                                       {C::TKCompositionPatchConnectionSourcePortKey, sourcePort},
                                       {C::TKCompositionPatchConnectionDestinationNodeKey, destinationNode},
                                       {C::TKCompositionPatchConnectionDestinationPortKey, destinationPort}}));
}

// The node keys written here must be the ones the connection records name, which is why both take
// them from the same constants. storedLinks lists the same two connections and has to change
// together with this.
inline TKDictionaryPtr rootState()
{
    const auto node = [](const QString& key, const QString& patchClass, const TKDictionaryPtr& state) {
        auto record = TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, key}, {C::TKCompositionPatchClassKey, patchClass}});
        // A null state leaves the entry out of the record, as for the wave generator, which is
        // stored with its key and class alone.
        if (state)
            record->insert(C::TKCompositionPatchStateKey, TKValue(state));
        return TKValue(record);
    };
    return TKDictionary::make({
        {C::TKCompositionPatchNodesKey,
         std::make_shared<TKArray>(TKArray{
             node(waveId, TKPatchLFO::patchTypeIdentifier(), nullptr),
             node(filterId, TKPatchCoreImageFilter::patchTypeIdentifier(), filterState()),
             node(billboardId, TKPatchBillboard::patchTypeIdentifier(), TKDictionary::make({{QStringLiteral("sizeMode"), QStringLiteral("autoHeight")}})),
         })},
        {C::TKCompositionPatchConnectionsKey,
         std::make_shared<TKArray>(TKArray{
             connectionRecord(waveId, TKPatchLFO::ValueOutputPortKey, filterId, QStringLiteral("inputRadius")),
             connectionRecord(filterId, QStringLiteral("outputImage"), billboardId, TKPatchBillboard::ImageInputPortKey),
         })},
    });
}

// Returns false when the list can't be serialised, the file can't be opened or fewer bytes than
// expected are accepted. The checks run from left to right, so a failed serialisation neither
// creates nor truncates the file.
inline bool writeFixture(const QString& path)
{
    const auto top = TKDictionary::make({{C::TKCompositionRootPatchKey, TKDictionary::make({{C::TKCompositionPatchStateKey, rootState()}})}});
    const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(top));
    QFile file(path);
    return bytes && file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size();
}

// Names the second descriptor of knowingRegistry, for tests that need a known filter lacking an
// input which the stored connections or port states may refer to.
inline const QString radiusOnlyName = QStringLiteral("TestRadiusOnly");

// A registry that has the filter (an image and a radius in, an image out) and "TestRadiusOnly",
// which has the radius but no image input.
inline std::shared_ptr<const imf::FilterRegistry> knowingRegistry()
{
    // The two attributes are copied into the descriptors below, so radius can serve both. Their
    // keys match the port keys in filterState, which ties the stored 3.5 to a declared input.
    imf::Attribute image;
    image.key = QStringLiteral("inputImage");
    image.className = imf::names::ClassImage;
    image.type = imf::names::TypeImage;
    imf::Attribute radius;
    radius.key = QStringLiteral("inputRadius");
    radius.className = imf::names::ClassNumber;
    radius.type = imf::names::TypeScalar;
    imf::FilterDescriptor filter;
    filter.name = filterName;
    filter.categories = {imf::names::CategoryStylize};
    filter.inputs = {image, radius};
    imf::FilterDescriptor radiusOnly;
    radiusOnly.name = radiusOnlyName;
    radiusOnly.categories = {imf::names::CategoryStylize};
    radiusOnly.inputs = {radius};
    return std::make_shared<const imf::FilterRegistry>(std::vector<imf::FilterDescriptor>{filter, radiusOnly});
}

// A connection as the ids of its two patches and the keys of its two ports.
using Link = std::tuple<QString, QString, QString, QString>;

// A set makes the comparison with storedLinks independent of the order of the connections. Every
// connection must have both ports, and each port an owner, since they are dereferenced unchecked.
inline std::set<Link> links(const TKPatch& container)
{
    std::set<Link> result;
    for (const TKConnectionPtr& connection : container.connections())
        result.emplace(connection->sourcePort()->owner()->id(), connection->sourcePort()->key(),
                       connection->destinationPort()->owner()->id(), connection->destinationPort()->key());
    return result;
}

// The tuples follow the order that links uses: source patch, source port, destination patch,
// destination port. The set is made at the first call and then shared, hence the const reference.
inline const std::set<Link>& storedLinks()
{
    static const std::set<Link> stored{{waveId, TKPatchLFO::ValueOutputPortKey, filterId, QStringLiteral("inputRadius")},
                                       {filterId, QStringLiteral("outputImage"), billboardId, TKPatchBillboard::ImageInputPortKey}};
    return stored;
}

// Whether a written filter state holds the stored name and port states as they were read.
inline ::testing::AssertionResult keepsStoredState(const TKDictionaryPtr& written)
{
    if (!written)
        return ::testing::AssertionFailure() << "no state";
    const TKDictionaryPtr stored = filterState();
    // Walks the stored keys only, so a further top-level key in the written state is accepted,
    // while a missing or different one fails and is named in the message.
    for (const QString& key : stored->keys()) {
        const TKValue* value = written->find(key);
        if (!value || !(*value == *stored->find(key)))
            return ::testing::AssertionFailure() << qPrintable(key) << " differs: "
                                                 << qPrintable(value ? value->debugDescription() : QStringLiteral("none"));
    }
    return ::testing::AssertionSuccess();
}

// An installed registry for the scope.
struct InstalledRegistry {
    // The install call hands back the registry that was in place, which is kept for the
    // destructor. Scopes may nest, as each one puts back what it found.
    explicit InstalledRegistry(std::shared_ptr<const imf::FilterRegistry> registry)
        : previous(imf::FilterRegistry::install(std::move(registry)))
    {
    }
    ~InstalledRegistry() { imf::FilterRegistry::install(previous); }
    // A copy would install the previous registry a second time, possibly after another scope had
    // installed its own.
    InstalledRegistry(const InstalledRegistry&) = delete;
    InstalledRegistry& operator=(const InstalledRegistry&) = delete;
    std::shared_ptr<const imf::FilterRegistry> previous;
};

} // namespace tkkeptfilter
