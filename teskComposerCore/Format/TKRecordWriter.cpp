#include "TKRecordWriter.h"

#include "TKColorForms.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKNumberText.h"
#include "TKPatch.h"
#include "TKKeptRecord.h"
#include "TKPatchGeneric.h"
#include "TKPatchRecordKeys.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortUnknown.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKPropertyList.h"
#include "TKStructure.h"

#include <QBuffer>
#include <QImageWriter>

#include <limits>
#include <mutex>

namespace {

using C = TKCompositionConstants;

const QString kZoomFactorKey = QStringLiteral("zoomFactor");

// The keys a patch record's state takes from the live patch, never from its settings.
const QStringList& recordOwnedStateKeys()
{
    static const QStringList keys{C::TKCompositionPatchUserInfoKey,
                                  C::TKCompositionPatchTimebaseKey,
                                  TKPatchRecordKeys::inputPortStates,
                                  C::TKCompositionPatchPublishedInputPortsKey,
                                  TKPatchRecordKeys::outputPortStates,
                                  C::TKCompositionPatchPublishedOutputPortsKey,
                                  C::TKCompositionPatchNodesKey,
                                  C::TKCompositionPatchConnectionsKey};
    return keys;
}

const TKPatchGeneric* asGenericPlaceholder(const TKPatch& patch)
{
    return dynamic_cast<const TKPatchGeneric*>(&patch);
}

// The state a patch kept as it was read (a placeholder, a patch of a type part it lacks); none
// for a patch that writes its own.
TKDictionaryPtr keptRecordOf(const TKPatch& patch)
{
    const auto* keeper = dynamic_cast<const TKKeptRecord*>(&patch);
    return keeper ? keeper->keptRecordState() : nullptr;
}

// The settings of a kept state are written back so that nothing of the stored patch is lost. Its
// time base is among them: the patch has no time mode of its own to write it from.
TKDictionaryPtr keptSettings(const TKDictionaryPtr& stored)
{
    if (!stored || stored->isEmpty())
        return nullptr;
    auto settings = TKDictionary::make();
    for (const auto& [key, value] : stored->entries()) {
        if (key == C::TKCompositionPatchTimebaseKey || !recordOwnedStateKeys().contains(key))
            settings->insert(key, value.deepCopy());
    }
    return settings;
}

// The name a record gives a patch. A placeholder shows the type it stands in for until it is
// renamed; that is no name of its own, so the stored name (or none) is written.
QString recordName(const TKPatch& patch)
{
    const QString name = patch.displayName().value_or(QString());
    const TKPatchGeneric* generic = asGenericPlaceholder(patch);
    if (!generic || name != generic->originalPatchType())
        return name;
    const TKDictionaryPtr stored = generic->patchAttributes();
    const TKDictionaryPtr userInfo = stored ? stored->value(C::TKCompositionPatchUserInfoKey).dictionary() : nullptr;
    const TKValue storedName = userInfo ? userInfo->value(TKPatchRecordKeys::name) : TKValue();
    return storedName.isString() ? storedName.string() : QString();
}

// The class a record names: the patch type identifier of the patch's class; a placeholder names
// the type it stands in for.
QString recordClass(const TKPatch& patch)
{
    if (const TKPatchGeneric* generic = asGenericPlaceholder(patch); generic && !generic->originalPatchType().isEmpty())
        return generic->originalPatchType();
    return patch.patchClass().patchTypeIdentifier;
}

TKDictionaryPtr localizationsRecord(const TKPatch& patch)
{
    auto record = TKDictionary::make();
    if (const auto& localizer = patch.portNameLocalizer()) {
        const PortLocalization::Directory& directory = localizer->perIDDirectory();
        for (auto port = directory.cbegin(); port != directory.cend(); ++port) {
            auto names = TKDictionary::make();
            for (auto name = port.value().cbegin(); name != port.value().cend(); ++name)
                names->insert(name.key(), name.value());
            record->insert(port.key(), TKValue(names));
        }
    }
    return record;
}

TKDictionaryPtr userInfoRecord(const TKPatch& patch)
{
    return TKDictionary::make({
        {TKPatchRecordKeys::position, TKStringFromPoint(patch.position())},
        {TKPatchRecordKeys::isExpanded, patch.isExpanded()},
        {TKPatchRecordKeys::name, recordName(patch)},
        {kZoomFactorKey, 1.0},
        {C::TKCompositionPatchPortLocalizationsKey, TKValue(localizationsRecord(patch))},
    });
}

// The sub-patch port that a proxy publishes, or none for any other port (and for a proxy whose
// published port is gone, which is written as an ordinary port).
TKPortPtr publishedFromPort(const TKPort& port)
{
    const auto* proxy = dynamic_cast<const TKPortProxy*>(&port);
    return proxy ? proxy->publishedFromPort() : nullptr;
}

// Whether the port holds something a record could lose (empty data and a structure without
// contents are nothing).
bool holdsValue(const TKPort& port)
{
    const TKValue value = port.getValue();
    if (value.isBytes())
        return !value.bytes().isEmpty();
    if (const TKStructurePtr structure = value.structure())
        return !structure->structure().isNone();
    return !value.isNone();
}

// The TIFF form of the image; none when it cannot be encoded.
TKValue tiffData(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(image)) {
        TKLogError(QStringLiteral("An image port's image could not be written as TIFF: %1").arg(writer.errorString()));
        return TKValue();
    }
    return TKValue(bytes);
}

bool holdsImageToEncode(const TKPort& port)
{
    const auto* image = dynamic_cast<const TKPortImage*>(&port);
    const std::optional<QImage> original = image ? image->originalImage() : std::nullopt;
    return original && !original->isNull();
}

} // namespace

TKRecordWriter::TKRecordWriter(ValueLeftOut valueLeftOut) : m_valueLeftOut(std::move(valueLeftOut)) {}

TKDictionaryPtr TKRecordWriter::stateDictionary(const TKPatch& patch)
{
    if (const TKDictionaryPtr kept = keptRecordOf(patch))
        return keptSettings(kept);
    return patch.stateDictionary();
}

TKDictionaryPtr TKRecordWriter::dictionaryRepresentation(TKPatch& patch) const
{
    // No frame runs while the tree is walked.
    std::lock_guard lock(patch.graphLock());
    return patchRecord(patch);
}

TKDictionaryPtr TKRecordWriter::patchRecord(const TKPatch& patch) const
{
    auto state = TKDictionary::make();
    state->insert(C::TKCompositionPatchUserInfoKey, TKValue(userInfoRecord(patch)));
    if (patch.timeMode() == TKPlugInTimeMode::kTKPlugInTimeModeTimeBase)
        state->insert(C::TKCompositionPatchTimebaseKey, TKTimebaseModeString(patch.timebaseMode()));
    if (const TKDictionaryPtr settings = stateDictionary(patch)) {
        for (const auto& [key, value] : settings->entries())
            state->insert(key, value.deepCopy());
    }
    addPortRecords(patch, true, *state);
    addPortRecords(patch, false, *state);
    if (!patch.subnodes().empty()) {
        auto nodes = std::make_shared<TKArray>();
        nodes->reserve(patch.subnodes().size());
        for (const TKPatchPtr& subnode : patch.subnodes()) {
            if (subnode)
                nodes->push_back(TKValue(patchRecord(*subnode)));
        }
        state->insert(C::TKCompositionPatchNodesKey, TKValue(nodes));
    }
    if (!patch.connections().empty()) {
        auto connections = std::make_shared<TKArray>();
        connections->reserve(patch.connections().size());
        for (const TKConnectionPtr& connection : patch.connections()) {
            if (connection)
                connections->push_back(TKValue(dictionaryRepresentation(*connection)));
        }
        state->insert(C::TKCompositionPatchConnectionsKey, TKValue(connections));
    }

    auto record = TKDictionary::make({
        {C::TKCompositionPatchNodeKeyKey, patch.id()},
        {C::TKCompositionPatchClassKey, recordClass(patch)},
    });
    if (!state->isEmpty())
        record->insert(C::TKCompositionPatchStateKey, TKValue(state));
    return record;
}

// The port states and the published ports of one direction.
void TKRecordWriter::addPortRecords(const TKPatch& patch, bool input, TKDictionary& state) const
{
    const QString& statesKey = input ? TKPatchRecordKeys::inputPortStates : TKPatchRecordKeys::outputPortStates;
    const QString& publishedKey = input ? C::TKCompositionPatchPublishedInputPortsKey : C::TKCompositionPatchPublishedOutputPortsKey;
    auto states = TKDictionary::make();
    auto published = std::make_shared<TKArray>();
    for (const TKPortPtr& port : input ? patch.inputPorts() : patch.outputPorts()) {
        if (!port || dynamic_cast<const TKPortUnknown*>(port.get()))
            continue;
        if (const TKPortPtr publishedFrom = publishedFromPort(*port))
            published->push_back(TKValue(publishedPortRecord(*port, *publishedFrom)));
        else
            states->insert(port->key(), TKValue(dictionaryRepresentation(*port)));
    }
    // A patch that keeps its record lacks the ports stored: their states are kept as they were read.
    if (const TKDictionaryPtr kept = keptRecordOf(patch)) {
        if (const TKDictionaryPtr storedStates = kept->value(statesKey).dictionary()) {
            for (const auto& [key, value] : storedStates->entries()) {
                if (!states->contains(key))
                    states->insert(key, value.deepCopy());
            }
        }
    }
    if (!states->isEmpty())
        state.insert(statesKey, TKValue(states));
    if (!published->empty())
        state.insert(publishedKey, TKValue(published));
}

TKDictionaryPtr TKRecordWriter::publishedPortRecord(const TKPort& proxy, const TKPort& publishedFrom) const
{
    const auto owner = publishedFrom.owner();
    return TKDictionary::make({
        {C::TKCompositionPatchPublishedPortStateKey, TKValue(dictionaryRepresentation(proxy))},
        {C::TKCompositionPatchPublishedPortNodeKey, owner ? owner->id() : QString()},
        {C::TKCompositionPatchPublishedPortKeyKey, proxy.key()},
        {C::TKCompositionPatchPublishedPortPortKey, publishedFrom.key()},
    });
}

TKDictionaryPtr TKRecordWriter::dictionaryRepresentation(const TKPort& port) const
{
    auto record = TKDictionary::make();
    if (port.direction() == TKPortDirection::input) {
        TKValue value = getValueForDictionary(port);
        // A proxy's value is its published port's, told there.
        const bool told = m_valueLeftOut && !dynamic_cast<const TKPortProxy*>(&port);
        if (!value.isNone() && TKPropertyList::canHold(value))
            record->insert(C::TKPortValue, std::move(value));
        else if (told && value.isNone() && holdsImageToEncode(port))
            m_valueLeftOut(port, LeftOut::encodingFailed);
        else if (told && (!value.isNone() || holdsValue(port)))
            m_valueLeftOut(port, LeftOut::noFileForm);
    }
    record->insert(C::TKPortAttributeIDKey, port.id());
    if (const auto* number = dynamic_cast<const TKPortNumber*>(&port)) {
        if (const std::optional<double> min = number->min())
            record->insert(C::TKPortAttributeMinimumValueKey, *min);
        if (const std::optional<double> max = number->max())
            record->insert(C::TKPortAttributeMaximumValueKey, *max);
    } else if (const auto* index = dynamic_cast<const TKPortIndex*>(&port)) {
        if (const std::optional<int64_t> max = index->max(); max && *max != std::numeric_limits<int64_t>::max())
            record->insert(C::TKPortAttributeMaximumValueKey, *max);
    }
    return record;
}

TKDictionaryPtr TKRecordWriter::dictionaryRepresentation(const TKConnection& connection)
{
    const auto& source = connection.sourcePort();
    const auto& destination = connection.destinationPort();
    const auto sourceOwner = source ? source->owner() : nullptr;
    const auto destinationOwner = destination ? destination->owner() : nullptr;
    return TKDictionary::make({
        {C::TKCompositionPatchConnectionSourceNodeKey, sourceOwner ? sourceOwner->id() : QString()},
        {C::TKCompositionPatchConnectionSourcePortKey, source ? source->key() : QString()},
        {C::TKCompositionPatchConnectionDestinationNodeKey, destinationOwner ? destinationOwner->id() : QString()},
        {C::TKCompositionPatchConnectionDestinationPortKey, destination ? destination->key() : QString()},
    });
}

TKValue TKRecordWriter::getValueForDictionary(const TKPort& port)
{
    if (const auto* proxy = dynamic_cast<const TKPortProxy*>(&port)) {
        const TKPortPtr published = proxy->publishedFromPort();
        return published ? getValueForDictionary(*published) : TKValue();
    }
    if (const auto* number = dynamic_cast<const TKPortNumber*>(&port))
        return TKValue(number->getDoubleValue());
    if (const auto* index = dynamic_cast<const TKPortIndex*>(&port))
        return TKValue(index->getIntValue());
    if (const auto* boolean = dynamic_cast<const TKPortBoolean*>(&port))
        return TKValue(boolean->getBoolValue());
    if (const auto* string = dynamic_cast<const TKPortString*>(&port))
        return TKValue(string->getStringValue());
    if (const auto* color = dynamic_cast<const TKPortColor*>(&port))
        return TKValue(TKColorAsDictionary(color->getColorValue()));
    if (const auto* structurePort = dynamic_cast<const TKPortStructure*>(&port)) {
        const TKStructurePtr structure = structurePort->getStructureValue();
        // The containers may be shared with patches that change them: the graph lock the record
        // holds keeps them still while they are copied.
        return structure ? structure->structure().deepCopy() : TKValue();
    }
    if (const auto* image = dynamic_cast<const TKPortImage*>(&port)) {
        // Bytes not decoded (yet, or ever) go back as they came.
        if (std::optional<QByteArray> bytes = image->encodedBytes())
            return TKValue(std::move(*bytes));
        const std::optional<QImage> original = image->originalImage();
        return original && !original->isNull() ? tiffData(*original) : TKValue();
    }
    // Data, generic and unknown ports have no file form.
    return TKValue();
}
