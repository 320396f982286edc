#include "CompositionFileWriter.h"

#include "TKColorForms.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKNumberText.h"
#include "TKPatch.h"
#include "TKPatchGeneric.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>

#include <limits>
#include <mutex>

namespace {

using C = TKCompositionConstants;

const QString kPositionKey = QStringLiteral("position");
const QString kIsExpandedKey = QStringLiteral("isExpanded");
const QString kNameKey = QStringLiteral("name");
const QString kZoomFactorKey = QStringLiteral("zoomFactor");
const QString kValueKey = QStringLiteral("value");
const QString kInputPortStatesKey = QStringLiteral("inputPortStates");
const QString kOutputPortStatesKey = QStringLiteral("outputPortStates");

// The keys a patch record's state takes from the live patch, never from its settings.
const QStringList& recordOwnedStateKeys()
{
    static const QStringList keys{C::TKCompositionPatchUserInfoKey,
                                  C::TKCompositionPatchTimebaseKey,
                                  kInputPortStatesKey,
                                  C::TKCompositionPatchPublishedInputPortsKey,
                                  kOutputPortStatesKey,
                                  C::TKCompositionPatchPublishedOutputPortsKey,
                                  C::TKCompositionPatchNodesKey,
                                  C::TKCompositionPatchConnectionsKey};
    return keys;
}

// A placeholder of a patch type that could not be created keeps the settings of its record;
// they are written back so that nothing of the stored patch is lost.
TKDictionaryPtr genericPlaceholderSettings(const TKPatch& patch)
{
    const auto& generic = static_cast<const TKPatchGeneric&>(patch);
    const TKDictionaryPtr stored = generic.patchAttributes();
    if (!stored || stored->isEmpty())
        return nullptr;
    auto settings = TKDictionary::make();
    for (const auto& [key, value] : stored->entries()) {
        if (!recordOwnedStateKeys().contains(key))
            settings->insert(key, value.deepCopy());
    }
    return settings;
}

struct StateWriters {
    StateWriters()
    {
        writers.insert(TKPatchGeneric::patchTypeIdentifier(), genericPlaceholderSettings);
    }

    std::mutex lock;
    QHash<QString, CompositionFileWriter::StateDictionaryWriter> writers;
};

StateWriters& stateWriters()
{
    static StateWriters writers;
    return writers;
}

const TKPatchGeneric* asGenericPlaceholder(const TKPatch& patch)
{
    return dynamic_cast<const TKPatchGeneric*>(&patch);
}

// The class a record names: the patch type identifier of the patch's class; a placeholder names
// the type it stands in for.
QString recordClass(const TKPatch& patch)
{
    if (const TKPatchGeneric* generic = asGenericPlaceholder(patch); generic && !generic->originalPatchType().isEmpty())
        return generic->originalPatchType();
    return patch.patchClass().patchTypeIdentifier;
}

QString timebaseText(TKPlugInTimebaseMode mode)
{
    switch (mode) {
    case TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent: return QStringLiteral("parent");
    case TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal: return QStringLiteral("local");
    case TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal: return QStringLiteral("external");
    }
    return QStringLiteral("parent");
}

TKDictionaryPtr localizationsRecord(const TKPatch& patch)
{
    auto record = TKDictionary::make();
    if (const auto& localizer = patch.portNameLocalizer()) {
        const PortLocalization::Directory directory = localizer->localizationsDirectory();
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
        {kPositionKey, TKStringFromPoint(patch.position())},
        {kIsExpandedKey, patch.isExpanded()},
        {kNameKey, patch.displayName().value_or(QString())},
        {kZoomFactorKey, 1.0},
        {C::TKCompositionPatchPortLocalizationsKey, TKValue(localizationsRecord(patch))},
    });
}

std::shared_ptr<TKPortProxy> publishingProxy(const TKPortPtr& port, TKPortPtr& publishedFrom)
{
    auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port);
    if (!proxy)
        return nullptr;
    publishedFrom = proxy->publishedFromPort();
    return publishedFrom ? proxy : nullptr;
}

TKDictionaryPtr publishedPortRecord(const TKPortProxy& proxy, const TKPort& publishedFrom)
{
    const auto owner = publishedFrom.owner();
    return TKDictionary::make({
        {C::TKCompositionPatchPublishedPortStateKey, TKValue(CompositionFileWriter::dictionaryRepresentation(proxy))},
        {C::TKCompositionPatchPublishedPortNodeKey, owner ? owner->id() : QString()},
        {C::TKCompositionPatchPublishedPortKeyKey, proxy.key()},
        {C::TKCompositionPatchPublishedPortPortKey, publishedFrom.key()},
    });
}

// Steps 5 and 6 of a patch record: the port states and the published ports of one direction.
void addPortRecords(const TKPatch& patch, const std::vector<TKPortPtr>& ports, const QString& statesKey,
                    const QString& publishedKey, TKDictionary& state)
{
    auto states = TKDictionary::make();
    auto published = std::make_shared<TKArray>();
    for (const TKPortPtr& port : ports) {
        if (!port)
            continue;
        TKPortPtr publishedFrom;
        if (const auto proxy = publishingProxy(port, publishedFrom))
            published->push_back(TKValue(publishedPortRecord(*proxy, *publishedFrom)));
        else
            states->insert(port->key(), TKValue(CompositionFileWriter::dictionaryRepresentation(*port)));
    }
    // A placeholder has none of the ports of the type it stands in for: the states stored for
    // them are kept as they were read.
    if (const TKPatchGeneric* generic = asGenericPlaceholder(patch)) {
        if (const TKDictionaryPtr stored = generic->patchAttributes() ? generic->patchAttributes()->value(statesKey).dictionary() : nullptr) {
            for (const auto& [key, value] : stored->entries()) {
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

TKDictionaryPtr patchRecord(TKPatch& patch)
{
    auto state = TKDictionary::make();
    state->insert(C::TKCompositionPatchUserInfoKey, TKValue(userInfoRecord(patch)));
    if (patch.timeMode() == TKPlugInTimeMode::kTKPlugInTimeModeTimeBase)
        state->insert(C::TKCompositionPatchTimebaseKey, timebaseText(patch.timebaseMode()));
    if (const TKDictionaryPtr settings = CompositionFileWriter::stateDictionary(patch)) {
        for (const auto& [key, value] : settings->entries())
            state->insert(key, value.deepCopy());
    }
    addPortRecords(patch, patch.inputPorts(), kInputPortStatesKey, C::TKCompositionPatchPublishedInputPortsKey, *state);
    addPortRecords(patch, patch.outputPorts(), kOutputPortStatesKey, C::TKCompositionPatchPublishedOutputPortsKey, *state);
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
                connections->push_back(TKValue(CompositionFileWriter::dictionaryRepresentation(*connection)));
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

} // namespace

void CompositionFileWriter::registerStateDictionaryWriter(const QString& patchTypeIdentifier, StateDictionaryWriter writer)
{
    StateWriters& writers = stateWriters();
    std::lock_guard lock(writers.lock);
    if (writer)
        writers.writers.insert(patchTypeIdentifier, std::move(writer));
    else
        writers.writers.remove(patchTypeIdentifier);
}

TKDictionaryPtr CompositionFileWriter::dictionaryRepresentation(TKPatch& patch)
{
    // No frame runs while the tree is walked.
    std::lock_guard lock(patch.graphLock());
    return patchRecord(patch);
}

TKDictionaryPtr CompositionFileWriter::stateDictionary(const TKPatch& patch)
{
    StateDictionaryWriter writer;
    {
        StateWriters& writers = stateWriters();
        std::lock_guard lock(writers.lock);
        writer = writers.writers.value(patch.patchClass().patchTypeIdentifier);
    }
    // Without a registered writer, the settings the patch class gives itself.
    return writer ? writer(patch) : patch.stateDictionary();
}

TKValue CompositionFileWriter::getValueForDictionary(const TKPort& port)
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
        const std::optional<QImage> original = image->originalImage();
        return original && !original->isNull() ? tiffData(*original) : TKValue();
    }
    // Data, generic and unknown ports have no file form.
    return TKValue();
}

TKDictionaryPtr CompositionFileWriter::dictionaryRepresentation(const TKPort& port)
{
    auto record = TKDictionary::make();
    if (port.direction() == TKPortDirection::input) {
        TKValue value = getValueForDictionary(port);
        if (!value.isNone())
            record->insert(kValueKey, std::move(value));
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

TKDictionaryPtr CompositionFileWriter::dictionaryRepresentation(const TKConnection& connection)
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

void CompositionFileWriter::portUIUpdatesRecursively(TKPatch& patch)
{
    for (const TKPatchPtr& subnode : patch.subnodes()) {
        if (subnode)
            portUIUpdatesRecursively(*subnode);
    }
    for (const TKPortPtr& port : patch.inputPorts()) {
        if (port && port->isPortNeedsDisplay()) {
            port->setUiTrigger(port->uiTrigger() + 1);
            port->setPortNeedsDisplay(false);
        }
    }
    for (const TKPortPtr& port : patch.outputPorts()) {
        if (port && port->isPortNeedsDisplay()) {
            port->notifyChanged(TKPortProperty::uiTrigger);
            port->setPortNeedsDisplay(false);
        }
    }
}

TKDictionaryPtr CompositionFileWriter::documentSettingsRecord(const QString& editorWindowFrame, const QString& renderWindowFrame,
                                                              const TKDictionaryPtr& editorSettings)
{
    return TKDictionary::make({
        {C::TKEditorEditorWindowFrameKey, editorWindowFrame},
        {C::TKEditorRenderWindowFrameKey, renderWindowFrame},
        {C::TKEditorSettingsKey, TKValue(editorSettings ? editorSettings->deepCopy() : TKDictionary::make())},
    });
}

TKDictionaryPtr CompositionFileWriter::topDictionary(const TKComposition* composition, const TKDictionaryPtr& documentSettings,
                                                     const TKValue& parameterGroups)
{
    auto top = TKDictionary::make();
    top->insert(C::TKCompositionFileFrameworkVersion, QStringLiteral("1.0"));
    if (composition) {
        if (const TKPatchPtr root = composition->rootPatch())
            top->insert(C::TKCompositionRootPatchKey, TKValue(dictionaryRepresentation(*root)));
    }
    top->insert(C::TKDocumentSettingsKey,
                TKValue(documentSettings ? documentSettings->deepCopy() : documentSettingsRecord(QString(), QString(), nullptr)));
    if (composition) {
        if (const TKDictionaryPtr attributes = composition->attributes()) {
            static const QStringList ownEntries{C::TKCompositionFileFrameworkVersion, C::TKCompositionRootPatchKey,
                                               C::TKDocumentSettingsKey, C::TKCompositionPatchParameterGroups};
            for (const auto& [key, value] : attributes->entries()) {
                if (!ownEntries.contains(key))
                    top->insert(key, value.deepCopy());
            }
        }
    }
    const bool hasGroups = (parameterGroups.isArray() && parameterGroups.array()) || parameterGroups.isDictionary();
    top->insert(C::TKCompositionPatchParameterGroups, hasGroups ? parameterGroups.deepCopy() : TKValue(TKDictionary::make()));
    return top;
}
