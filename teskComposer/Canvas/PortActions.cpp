/*
 * Changes the graph from a port's menus: publishing a port on the macro around its patch, taking
 * it back, and wiring a splitter in before an input or after an output. Each public action first
 * finds the port's patch and that patch's owner, and does nothing without the latter. The graph
 * itself is changed while the controller's graph lock is held. Once the lock is released, the
 * controller is told of an unsaved edit, and publishing or unpublishing also refreshes the
 * assignable ports for an input and notifies the port.
 */
#include "PortActions.h"

#include "Editor/EditorController.h"

#include "TKCompositionConstants.h"
#include "TKNativeImporter.h"
#include "Patches/Routing/TKPatchSplitter.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKPortGeneric.h"
#include "TKPortIndex.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"

#include <vector>

namespace {

using Constants = TKCompositionConstants;

// The container a port's patch sits in, when it sits in one.
std::pair<std::shared_ptr<TKPatch>, std::shared_ptr<TKPatch>> patchAndMacro(const std::shared_ptr<TKPort>& port)
{
    // A missing port or patch leaves the later links null too, so a caller that finds a macro
    // knows that the port and its patch exist as well.
    std::shared_ptr<TKPatch> patch = port ? port->owner() : nullptr;
    std::shared_ptr<TKPatch> macro = patch ? patch->owner() : nullptr;
    return {std::move(patch), std::move(macro)};
}

// The splitter's settings for an input whose information (limits, options) it takes over.
TKDictionaryPtr inputSplitterSettings(const TKPort& reference, const TKDictionary& information)
{
    // Limits and options that the port's information lacks are left out of the settings, not
    // filled with defaults.
    auto settings = TKDictionary::make();
    settings->insert(Constants::TKCompositionPortClass, reference.portType());
    const TKValue* min = information.find(Constants::TKPortMinValue);
    const TKValue* max = information.find(Constants::TKPortMaxValue);
    const TKValue* options = information.find(Constants::TKPortInputOptions);
    if (min)
        settings->insert(TKPatchSplitter::InputMinKey, *min);
    if (max)
        settings->insert(TKPatchSplitter::InputMaxKey, *max);
    if (options)
        settings->insert(TKPatchSplitter::IndexLabelsKey, *options);
    // Only an index port gets a subtype. Options win over a maximum: with both, the splitter is
    // labeled; with a maximum alone, limited; with a minimum alone or nothing, unlimited.
    if (dynamic_cast<const TKPortIndex*>(&reference)) {
        using SubType = TKPatchSplitter::IndexSplitterSubType;
        const SubType subType = options ? SubType::labeled : max ? SubType::limited : SubType::unlimited;
        settings->insert(TKPatchSplitter::IndexSubTypeKey, static_cast<int64_t>(subType));
    }
    return settings;
}

} // namespace

bool PortActions::canPublish(const TKPort& port)
{
    const QString type = port.portType();
    return type != TKPortGeneric::portTypeIdentifier() && type != TKPortUnknown::portTypeIdentifier();
}

bool PortActions::canUnpublish(const TKPort& port)
{
    // A port that is not published has an empty key here and passes, so a true result does not
    // mean that there is something to unpublish; unpublish() learns that from the macro.
    const TKPortPtr published = port.publishedAsPort();
    const QString key = published ? published->key() : QString();
    return key != Constants::TKCompositionInputImageKey && key != Constants::TKCompositionOutputImageKey;
}

void PortActions::publish(EditorController& controller, const std::shared_ptr<TKPort>& port)
{
    const auto [patch, macro] = patchAndMacro(port);
    // The macro is tested first: it is null for a null port, so the port is dereferenced only when
    // it exists.
    if (!macro || !canPublish(*port))
        return;
    const bool input = port->direction() == TKPortDirection::input;
    {
        // The lock's scope ends with this block, so the refresh and the notification below run
        // after it is released.
        const auto lock = controller.lockGraph();
        if (input)
            macro->publishSubnodeInputPort(port, patch, port->key());
        else
            macro->publishSubnodeOutputPort(port, patch, port->key());
    }
    if (input)
        controller.updateAssignablePorts();
    controller.noteEditWithoutUndo();
    port->notifyChanged(TKPortProperty::publishedName);
}

void PortActions::unpublish(EditorController& controller, const std::shared_ptr<TKPort>& port)
{
    const auto [patch, macro] = patchAndMacro(port);
    if (!macro || !canUnpublish(*port))
        return;
    const bool input = port->direction() == TKPortDirection::input;
    bool unpublished = false;
    {
        const auto lock = controller.lockGraph();
        unpublished = input ? macro->unpublishSubnodeInputPort(port, patch) : macro->unpublishSubnodeOutputPort(port, patch);
    }
    // When the macro reports that nothing was unpublished, the document is not marked as edited
    // and no change is announced.
    if (!unpublished)
        return;
    if (input)
        controller.updateAssignablePorts();
    controller.noteEditWithoutUndo();
    port->notifyChanged(TKPortProperty::publishedName);
}

std::shared_ptr<TKPatchSplitter> PortActions::insertSplitter(EditorController& controller,
                                                             const std::shared_ptr<TKPort>& port)
{
    const auto [patch, macro] = patchAndMacro(port);
    if (!macro)
        return nullptr;
    std::shared_ptr<TKPatchSplitter> splitter;
    {
        // One step for every frame: no frame sees the splitter half wired.
        const auto lock = controller.lockGraph();
        // Both helpers rely on the lock taken here and take none themselves.
        splitter = port->direction() == TKPortDirection::input ? insertInputSplitter(controller, *macro, port)
                                                               : insertOutputSplitter(controller, *macro, port);
    }
    // The output helper returns null before it touches the graph when the splitter has no ports;
    // that must not count as an edit.
    if (splitter)
        controller.noteEditWithoutUndo();
    return splitter;
}

std::shared_ptr<TKPatchSplitter> PortActions::insertInputSplitter(EditorController& controller, TKPatch& macro,
                                                                  const std::shared_ptr<TKPort>& port)
{
    // The source port is kept before the connection is deleted, because it is needed again to feed
    // the splitter. Deleting comes first so that the input is free when the splitter's output is
    // connected to it.
    const std::shared_ptr<TKConnection> upstream = port->upstreamConnection();
    const TKPortPtr upstreamSource = upstream ? upstream->sourcePort() : nullptr;
    if (upstream)
        macro.deleteConnection(upstream);

    // A published port of a macro stands for the port it publishes.
    TKPortPtr reference = port;
    if (const auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port)) {
        // A proxy that has no port behind it stays its own reference. Only the settings, value and
        // name come from the reference; the connection is still made to the given port.
        if (TKPortPtr publishedFrom = proxy->publishedFromPort())
            reference = std::move(publishedFrom);
    }
    const TKDictionaryPtr information = reference->getPortInformation();

    auto splitter = std::make_shared<TKPatchSplitter>();
    splitter->setUp(inputSplitterSettings(*reference, *information), TKNativeImporter::shared());
    // The ports are read after setUp() has applied the settings. Either may be missing, so each
    // use below checks for null.
    const TKPortPtr splitterInput = splitter->inputPorts().empty() ? nullptr : splitter->inputPorts().front();
    const TKPortPtr splitterOutput = splitter->outputPorts().empty() ? nullptr : splitter->outputPorts().front();
    macro.addSubnode(splitter);
    // The negative distance puts the splitter to the left of the dot, on the side its input is fed
    // from.
    splitter->setPosition(splitterPosition(controller, port, -splitterDistance));
    if (splitterOutput)
        macro.connect(splitterOutput, port);
    // A fed input passes its feed on to the splitter and needs no more: the value and the name are
    // taken over only by the splitter of an unconnected input.
    if (upstream && upstreamSource && splitterInput) {
        macro.connect(upstreamSource, splitterInput);
        return splitter;
    }
    // The old connection is gone but could not be moved to the splitter, for want of a source or a
    // splitter input. The splitter stays in the macro without a feed, and without the port's value
    // or name.
    if (upstream)
        return splitter;
    if (splitterInput)
        splitterInput->setValue(information->value(Constants::TKPortValue));
    if (const TKValue name = information->value(Constants::TKPortAttributeDisplayNameKey); name.isString())
        splitter->setDisplayName(name.string());
    return splitter;
}

std::shared_ptr<TKPatchSplitter> PortActions::insertOutputSplitter(EditorController& controller, TKPatch& macro,
                                                                   const std::shared_ptr<TKPort>& port)
{
    // Collected before anything is rewired, for two reasons: the macro's connections are not
    // edited while they are walked, and the new connection from the port to the splitter is not
    // among those moved, which would tie the splitter's output to its own input.
    std::vector<std::shared_ptr<TKConnection>> outgoing;
    for (const std::shared_ptr<TKConnection>& connection : macro.connections()) {
        if (connection->sourcePort() == port)
            outgoing.push_back(connection);
    }
    auto splitter = std::make_shared<TKPatchSplitter>();
    const QString type = port->portType();
    splitter->setSplitterType(type == TKPortProxy::portTypeIdentifier() ? TKPortGeneric::portTypeIdentifier() : type);
    // Checked before the splitter joins the macro, so giving up here leaves the graph as it was.
    if (splitter->inputPorts().empty() || splitter->outputPorts().empty())
        return nullptr;
    const TKPortPtr splitterInput = splitter->inputPorts().front();
    const TKPortPtr splitterOutput = splitter->outputPorts().front();
    macro.addSubnode(splitter);
    splitter->setPosition(splitterPosition(controller, port, splitterDistance));
    macro.connect(port, splitterInput);
    for (const std::shared_ptr<TKConnection>& connection : outgoing) {
        // The destination is read before its connection is deleted. A connection without a
        // destination is dropped and not replaced.
        const TKPortPtr destination = connection->destinationPort();
        macro.deleteConnection(connection);
        if (destination)
            macro.connect(splitterOutput, destination);
    }
    splitter->setDisplayName(port->displayName());
    return splitter;
}

QPointF PortActions::splitterPosition(const EditorController& controller, const std::shared_ptr<TKPort>& port, double dx)
{
    // With the dot's frame at (400, 80) and a distance of 150, an input's splitter goes to (250,
    // 80) and an output's to (550, 80). Without a frame they go to (-150, 0) and (150, 0).
    if (const std::optional<QRectF> frame = controller.portFrames().value(port))
        return QPointF(frame->x() + dx, frame->y());
    return QPointF(dx, 0);
}
