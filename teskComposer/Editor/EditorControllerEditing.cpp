// EditorController: the selection, the undoable graph steps and the graph editing commands.

#include "EditorController.h"

#include "Editor/LoggingUndoManager.h"

#include "TKConnection.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "Patches/Routing/TKPatchSplitter.h"
#include "TKPort.h"
#include "TKRecordWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isSubnodeOf(const TKPatch& macro, const TKPatchPtr& patch)
{
    const std::vector<TKPatchPtr>& subnodes = macro.subnodes();
    return patch && std::find(subnodes.begin(), subnodes.end(), patch) != subnodes.end();
}

bool ownedBy(const TKPortPtr& port, const TKPatch* patch)
{
    return port && port->owner().get() == patch;
}

template <typename Port>
TKPortPtr portWithKey(const std::vector<Port>& ports, const QString& key)
{
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const Port& port) { return port->key() == key; });
    return found != ports.end() ? *found : nullptr;
}

bool hasPort(const std::vector<TKPortPtr>& ports, const TKPortPtr& port)
{
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

TKPatchPtr patchWithId(const std::vector<TKPatchPtr>& patches, const QString& id)
{
    const auto found = std::find_if(patches.begin(), patches.end(), [&](const TKPatchPtr& patch) { return patch->id() == id; });
    return found != patches.end() ? *found : nullptr;
}

// The ids of a connection's ports; undo finds the ports again by them among the sub-patches of
// the macro being edited then.
struct ConnectionPortIds {
    QString source;
    QString destination;

    explicit ConnectionPortIds(const TKConnection& connection)
        : source(connection.sourcePort() ? connection.sourcePort()->id() : QString()),
          destination(connection.destinationPort() ? connection.destinationPort()->id() : QString())
    {
    }
    // Both ports, or none.
    std::pair<TKPortPtr, TKPortPtr> find(const TKPatch& macro) const
    {
        TKPortPtr sourcePort = macro.subnodeOutputPort(source);
        TKPortPtr destinationPort = macro.subnodeInputPort(destination);
        if (!sourcePort || !destinationPort)
            return {};
        return {std::move(sourcePort), std::move(destinationPort)};
    }
};

} // namespace

// ---- Undo registration

void EditorController::registerUndo(std::function<void(EditorController&)> inverse)
{
    UndoManager* undo = m_undoManager.data();
    if (!undo)
        return;
    if (qobject_cast<LoggingUndoManager*>(undo))
        TKPrintLine(QStringLiteral(">>>>>>>>>> Register Undo"));
    undo->registerUndoWithTarget(shared_from_this(), std::move(inverse));
}

void EditorController::setActionName(const QString& name)
{
    if (UndoManager* undo = m_undoManager.data())
        undo->setActionName(name);
}

void EditorController::beginExplicitGroup()
{
    if (UndoManager* undo = m_undoManager.data()) {
        undo->setGroupsByEvent(false);
        undo->beginUndoGrouping();
    }
}

void EditorController::endExplicitGroup(const QString& actionName)
{
    if (UndoManager* undo = m_undoManager.data()) {
        undo->setActionName(actionName);
        undo->endUndoGrouping();
        undo->setGroupsByEvent(true);
    }
}

void EditorController::registerConnectionRestore(const TKConnection& connection)
{
    registerUndo([ids = ConnectionPortIds(connection)](EditorController& controller) {
        if (const auto [source, destination] = ids.find(*controller.currentPatch()); source)
            controller.undoable_addConnection(source, destination);
    });
}

void EditorController::registerConnectionRemoval(const TKConnection& connection)
{
    registerUndo([ids = ConnectionPortIds(connection)](EditorController& controller) {
        const TKPatchPtr macro = controller.currentPatch();
        if (const auto [source, destination] = ids.find(*macro); source) {
            if (const TKConnectionPtr existing = macro->connection(source, destination))
                controller.undoable_deleteConnection(existing);
        }
    });
}

// ---- Selection

QStringList EditorController::selectedPatchIds() const
{
    QStringList ids;
    ids.reserve(static_cast<qsizetype>(m_selectedPatches.size()));
    for (const TKPatchPtr& patch : m_selectedPatches)
        ids << patch->id();
    return ids;
}

void EditorController::undoable_selectPatchesByIDs(const QStringList& ids)
{
    const QStringList previous = selectedPatchIds();
    const TKPatchPtr macro = currentPatch();
    Q_EMIT objectWillChange();
    m_selectedPatches.clear();
    for (const QString& id : ids) {
        if (TKPatchPtr patch = macro->subnodeForId(id)) {
            Q_EMIT objectWillChange();
            m_selectedPatches.insert(std::move(patch));
        }
    }
    registerUndo([previous](EditorController& controller) { controller.undoable_selectPatchesByIDs(previous); });
    //: Undo name when selecting patches in the composition editor view.
    setActionName(tr("Select Patches"));
}

void EditorController::undoable_selectAll()
{
    const TKPatchPtr macro = currentPatch();
    QStringList ids;
    for (const TKPatchPtr& patch : macro->subnodes())
        ids << patch->id();
    undoable_selectPatchesByIDs(ids);
    //: Undo name when selecting all patches in the composition editor view.
    setActionName(tr("Select All"));
}

void EditorController::undoable_clearSelection()
{
    const QStringList previous = selectedPatchIds();
    Q_EMIT objectWillChange();
    m_selectedPatches.clear();
    registerUndo([previous](EditorController& controller) { controller.undoable_selectPatchesByIDs(previous); });
    //: Undo name when selecting none patches in the composition editor view.
    setActionName(tr("Select None"));
}

void EditorController::undoable_addPatchToSelectionByID(const QString& id)
{
    if (TKPatchPtr patch = currentPatch()->subnodeForId(id)) {
        Q_EMIT objectWillChange();
        m_selectedPatches.insert(std::move(patch));
        registerUndo([id](EditorController& controller) { controller.undoable_removePatchFromSelectionByID(id); });
    }
    //: Undo name when addind a patches to the selection in the composition editor view.
    setActionName(tr("Add Patch To Selection"));
}

void EditorController::undoable_removePatchFromSelectionByID(const QString& id)
{
    if (const TKPatchPtr patch = currentPatch()->subnodeForId(id)) {
        Q_EMIT objectWillChange();
        m_selectedPatches.erase(patch);
        registerUndo([id](EditorController& controller) { controller.undoable_addPatchToSelectionByID(id); });
    }
    //: Undo name when removing a patches from the selection in the composition editor view.
    setActionName(tr("Remove Patch From Selection"));
}

void EditorController::undoable_selectPatchExclusively(const std::shared_ptr<TKPatch>& patch)
{
    undoable_clearSelection();
    if (patch)
        undoable_addPatchToSelectionByID(patch->id());
    //: Undo name when selecting a specific patche in the composition editor view.
    setActionName(tr("Select Patche"));
}

// ---- Graph steps

void EditorController::undoable_addConnection(const std::shared_ptr<TKPort>& sourcePort,
                                              const std::shared_ptr<TKPort>& destinationPort)
{
    const auto lock = lockGraph();
    if (const TKConnectionPtr connection = currentPatch()->connect(sourcePort, destinationPort))
        registerConnectionRemoval(*connection);
}

void EditorController::undoable_deleteConnection(const std::shared_ptr<TKConnection>& connection)
{
    if (!connection)
        return;
    const auto lock = lockGraph();
    registerConnectionRestore(*connection);
    currentPatch()->deleteConnection(connection);
}

void EditorController::undoable_addPatch(const std::shared_ptr<TKPatch>& patch)
{
    if (!patch)
        return;
    const auto lock = lockGraph();
    const QString id = patch->id();
    // A refused patch (one held elsewhere) is not here to be taken out again.
    if (!currentPatch()->addSubnode(patch))
        return;
    registerUndo([id](EditorController& controller) {
        if (const TKPatchPtr added = controller.currentPatch()->subnodeForId(id))
            controller.undoable_deletePatch(added);
    });
}

void EditorController::undoable_deletePatch(const std::shared_ptr<TKPatch>& patch)
{
    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    // Only a sub-patch of the macro being edited: the record of another would come back here.
    if (!isSubnodeOf(*macro, patch))
        return;
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*patch);

    std::vector<TKConnectionPtr> attached;
    for (const TKConnectionPtr& connection : macro->connections()) {
        if (ownedBy(connection->sourcePort(), patch.get()) || ownedBy(connection->destinationPort(), patch.get()))
            attached.push_back(connection);
    }
    for (const TKConnectionPtr& connection : attached) {
        registerConnectionRestore(*connection);
        macro->deleteConnection(connection);
    }
    macro->deleteSubnode(patch);

    registerUndo([record](EditorController& controller) {
        if (const TKPatchPtr restored = controller.currentPatch()->createSubnode(record, TKNativeImporter::shared()))
            controller.undoable_addPatch(restored);
    });
}

void EditorController::undoable_setPosition(const std::shared_ptr<TKPatch>& patch, const QPointF& newPosition)
{
    if (!patch)
        return;
    const auto lock = lockGraph();
    const QString id = patch->id();
    const QPointF oldPosition = patch->position();
    registerUndo([id, oldPosition](EditorController& controller) {
        if (const TKPatchPtr moved = controller.currentPatch()->subnodeForId(id))
            controller.undoable_setPosition(moved, oldPosition);
    });
    patch->setPosition(newPosition);
}

std::vector<EditorController::PortPair> EditorController::connectionPortsInSelectionForSelectedPatch(
    const std::shared_ptr<TKPatch>& patch, const std::vector<std::shared_ptr<TKPatch>>& duplicates,
    const std::vector<std::shared_ptr<TKPatch>>& selection)
{
    std::vector<PortPair> pairs;
    const TKPatchPtr owner = patch ? patch->owner() : nullptr;
    if (!owner)
        return pairs;
    // The first patch of the selection holding the port among its ports of that direction.
    const auto selectedOwner = [&](const TKPortPtr& port, bool input) -> TKPatchPtr {
        const auto found = std::find_if(selection.begin(), selection.end(), [&](const TKPatchPtr& selected) {
            return selected && hasPort(input ? selected->inputPorts() : selected->outputPorts(), port);
        });
        return found != selection.end() ? *found : nullptr;
    };
    // The port with the same key on the duplicate of the patch.
    const auto duplicatePort = [&](const TKPatchPtr& original, const TKPortPtr& port, bool input) -> TKPortPtr {
        const TKPatchPtr duplicate = patchWithId(duplicates, original->id());
        if (!duplicate)
            return nullptr;
        return portWithKey(input ? duplicate->inputPorts() : duplicate->outputPorts(), port->key());
    };

    for (const TKConnectionPtr& connection : owner->connections()) {
        const TKPortPtr& source = connection->sourcePort();
        const TKPortPtr& destination = connection->destinationPort();
        if (!hasPort(patch->inputPorts(), destination))
            continue;
        const TKPatchPtr sourcePatch = selectedOwner(source, false);
        const TKPatchPtr destinationPatch = selectedOwner(destination, true);
        if (!sourcePatch || !destinationPatch)
            continue;
        pairs.emplace_back(duplicatePort(sourcePatch, source, false), duplicatePort(destinationPatch, destination, true));
    }
    return pairs;
}

// ---- Graph editing commands

void EditorController::deleteSelectedPatch(const std::shared_ptr<TKPatch>& macro, const std::shared_ptr<TKPatch>& patch)
{
    // A splitter fed by a source is bridged: its source goes straight to its destinations.
    TKPortPtr source;
    std::vector<TKConnectionPtr> outgoing;
    if (dynamic_cast<const TKPatchSplitter*>(patch.get()) && !patch->inputPorts().empty()) {
        if (const TKConnectionPtr upstream = patch->inputPorts().front()->upstreamConnection()) {
            source = upstream->sourcePort();
            std::vector<TKConnectionPtr> incoming;
            for (const TKConnectionPtr& connection : macro->connections()) {
                if (ownedBy(connection->sourcePort(), patch.get()))
                    outgoing.push_back(connection);
                else if (ownedBy(connection->destinationPort(), patch.get()))
                    incoming.push_back(connection);
            }
            for (const auto* connections : {&outgoing, &incoming}) {
                for (const TKConnectionPtr& connection : *connections) {
                    registerConnectionRestore(*connection);
                    macro->deleteConnection(connection);
                }
            }
        }
    }

    if (m_patchInspectorCloser)
        m_patchInspectorCloser(*patch);
    undoable_deletePatch(patch);

    if (!source)
        return;
    for (const TKConnectionPtr& connection : outgoing) {
        if (ownedBy(connection->destinationPort(), patch.get()))
            continue; // a loop back into the splitter has nowhere left to go
        if (const TKConnectionPtr bypass = macro->connect(source, connection->destinationPort()))
            registerConnectionRemoval(*bypass);
    }
}

void EditorController::deleteSelection()
{
    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    const std::vector<TKPatchPtr> selected(m_selectedPatches.begin(), m_selectedPatches.end());
    // Cleared first, so that undo selects the patches again once they are back.
    undoable_clearSelection();
    // Only patches of the macro being edited: one of another macro (or none) is neither deleted
    // nor bridged here.
    for (const TKPatchPtr& patch : selected) {
        if (isSubnodeOf(*macro, patch))
            deleteSelectedPatch(macro, patch);
    }
    //: Undo name when deleting any selection of patches from the composition editor view.
    setActionName(tr("Delete Patches"));
}

void EditorController::moveSelection(const QSizeF& offset)
{
    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    const std::vector<TKPatchPtr> selected(m_selectedPatches.begin(), m_selectedPatches.end());
    for (const TKPatchPtr& patch : selected) {
        if (patch->owner() != macro)
            continue;
        const QPointF position = patch->position();
        undoable_setPosition(patch, QPointF(std::floor(position.x() + offset.width()), std::floor(position.y() + offset.height())));
    }
}

std::vector<std::shared_ptr<TKPatch>> EditorController::patchesInScope() const
{
    if (!m_selectedPatches.empty())
        return {m_selectedPatches.begin(), m_selectedPatches.end()};
    return currentPatch()->subnodes();
}

void EditorController::expandPatchGraph(bool inverse)
{
    const auto lock = lockGraph();
    const std::vector<TKPatchPtr> patches = patchesInScope();
    if (patches.empty())
        return;
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const TKPatchPtr& patch : patches) {
        const QPointF p = patch->position();
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const double centreX = minX + (maxX - minX) * 0.5;
    const double centreY = minY + (maxY - minY) * 0.5;
    const double factor = inverse ? -0.5 : 1.0;
    for (const TKPatchPtr& patch : patches) {
        const QPointF p = patch->position();
        const double offsetX = (p.x() - centreX) * 0.5 * factor;
        const double offsetY = (p.y() - centreY) * 0.5 * factor;
        patch->setPosition(QPointF(p.x() + offsetX, p.y() + offsetY));
    }
    noteEditWithoutUndo();
}

void EditorController::alignVertically()
{
    const auto lock = lockGraph();
    beginExplicitGroup();
    const std::vector<TKPatchPtr> patches = patchesInScope();
    double sumX = 0.0;
    for (const TKPatchPtr& patch : patches)
        sumX += patch->position().x();
    const double meanX = patches.empty() ? 0.0 : sumX / static_cast<double>(patches.size());
    for (const TKPatchPtr& patch : patches)
        undoable_setPosition(patch, QPointF(meanX, patch->position().y()));
    //: Undo name when aligning any selection of patches vertically from the composition editor view.
    endExplicitGroup(tr("Align Vertical"));
}

void EditorController::addPatch(const std::shared_ptr<TKPatch>& patch, const QPointF& position)
{
    if (!patch)
        return;
    const auto lock = lockGraph();
    beginExplicitGroup();
    patch->setPosition(position);
    undoable_addPatch(patch);
    //: Undo name when addind a certain patch to the composition in the composition editor view. needs to have an untranspated placeholder '[patchname]' in it that will be replaced on runtime with the name of the patch added.
    QString name = tr("Add [patchname]");
    name.replace(QStringLiteral("[patchname]"), patch->resolvedDisplayName());
    endExplicitGroup(name);
}
