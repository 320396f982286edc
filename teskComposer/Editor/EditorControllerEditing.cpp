// EditorController: the selection, the undoable graph steps and the graph editing commands.

#include "EditorController.h"

#include "Editor/LoggingUndoManager.h"

#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "TKPatchIds.h"
#include "Patches/Routing/TKPatchSplitter.h"
#include "TKPort.h"
#include "TKPortProxy.h"
#include "PortLocalization.h"
#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"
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

template <typename T>
int64_t indexIn(const std::vector<T>& list, const T& element)
{
    return static_cast<int64_t>(std::find(list.begin(), list.end(), element) - list.begin());
}

QString ownerId(const TKPortPtr& port)
{
    const TKPatchPtr owner = port ? port->owner() : nullptr;
    return owner ? owner->id() : QString();
}

// The port of the sub-patch with the id (the last of the patch's ports with the port id): a port
// is looked for on its own patch only, whichever other patch holds a port of the same id.
TKPortPtr subnodePort(const TKPatch& container, const QString& patchId, const QString& portId, bool input)
{
    const TKPatchPtr patch = container.subnodeForId(patchId);
    if (!patch)
        return nullptr;
    const std::vector<TKPortPtr>& ports = input ? patch->inputPorts() : patch->outputPorts();
    const auto found = std::find_if(ports.rbegin(), ports.rend(), [&](const TKPortPtr& port) { return port->id() == portId; });
    return found != ports.rend() ? *found : nullptr;
}

} // namespace

// ---- Undo registration

void EditorController::registerUndo(std::function<void(EditorController&)> inverse)
{
    UndoManager* undo = m_undoManager.data();
    if (!undo)
        return;
    if (qobject_cast<LoggingUndoManager*>(undo))
        qCDebug(lcEditorUndo, ">>>>>>>>>> Register Undo");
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

// ---- Containers by id path

QStringList EditorController::idPath(const std::shared_ptr<TKPatch>& macro) const
{
    QStringList path;
    const TKPatchPtr root = m_patches.empty() ? nullptr : m_patches.front();
    for (TKPatchPtr patch = macro; patch && patch != root; patch = patch->owner())
        path.prepend(patch->id());
    return path;
}

std::shared_ptr<TKPatch> EditorController::macroAtPath(const QStringList& path) const
{
    TKPatchPtr patch = m_patches.empty() ? nullptr : m_patches.front();
    for (const QString& id : path) {
        if (!patch)
            return nullptr;
        patch = patch->subnodeForId(id);
    }
    return patch;
}

// ---- Connections restored and removed by undo

// A connection by the ids of its ports and of the patches that hold them, in the container at
// the path, at its place in the list.
struct EditorController::ConnectionRecord {
    QStringList containerPath;
    QString sourcePatch;
    QString source;
    QString destinationPatch;
    QString destination;
    int64_t index = 0;
};

EditorController::ConnectionRecord EditorController::connectionRecord(const std::shared_ptr<TKPatch>& container,
                                                                      const std::shared_ptr<TKConnection>& connection) const
{
    const TKPortPtr& source = connection->sourcePort();
    const TKPortPtr& destination = connection->destinationPort();
    return {idPath(container),
            ownerId(source),
            source ? source->id() : QString(),
            ownerId(destination),
            destination ? destination->id() : QString(),
            indexIn(container->connections(), connection)};
}

std::shared_ptr<TKConnection> EditorController::reconnect(const ConnectionRecord& record)
{
    const TKPatchPtr container = macroAtPath(record.containerPath);
    if (!container)
        return nullptr;
    const TKPortPtr source = subnodePort(*container, record.sourcePatch, record.source, false);
    const TKPortPtr destination = subnodePort(*container, record.destinationPatch, record.destination, true);
    // Both ports are there, neither is published and the destination is not fed.
    if (!source || !destination || source->publishedAsPort() || destination->publishedAsPort() ||
        destination->upstreamConnection())
        return nullptr;
    const TKConnectionPtr connection = container->connect(source, destination);
    container->moveConnection(connection, record.index);
    return connection;
}

void EditorController::registerConnectionRestore(const ConnectionRecord& record)
{
    registerUndo([record](EditorController& controller) {
        const TKConnectionPtr connection = controller.reconnect(record);
        if (const TKPatchPtr container = connection ? controller.macroAtPath(record.containerPath) : nullptr)
            controller.registerConnectionRemoval(container, connection);
    });
}

void EditorController::registerConnectionRemoval(const std::shared_ptr<TKPatch>& container, const std::shared_ptr<TKConnection>& connection)
{
    registerUndo([record = connectionRecord(container, connection)](EditorController& controller) {
        const TKPatchPtr macro = controller.macroAtPath(record.containerPath);
        const TKPortPtr source = macro ? subnodePort(*macro, record.sourcePatch, record.source, false) : nullptr;
        const TKPortPtr destination = macro ? subnodePort(*macro, record.destinationPatch, record.destination, true) : nullptr;
        if (source && destination) {
            if (const TKConnectionPtr existing = macro->connection(source, destination))
                controller.removeConnection(macro, existing);
        }
    });
}

bool EditorController::removeConnection(const std::shared_ptr<TKPatch>& container, const std::shared_ptr<TKConnection>& connection)
{
    const std::vector<TKConnectionPtr>& connections = container->connections();
    if (!connection || std::find(connections.begin(), connections.end(), connection) == connections.end())
        return false;
    registerConnectionRestore(connectionRecord(container, connection));
    return container->deleteConnection(connection);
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
    if (!sourcePort || !destinationPort)
        return;
    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    // The connection it replaces comes back with the same undo.
    if (const TKConnectionPtr replaced = destinationPort->upstreamConnection())
        removeConnection(macro, replaced);
    if (const TKConnectionPtr connection = macro->connect(sourcePort, destinationPort))
        registerConnectionRemoval(macro, connection);
}

void EditorController::undoable_deleteConnection(const std::shared_ptr<TKConnection>& connection)
{
    const auto lock = lockGraph();
    removeConnection(currentPatch(), connection);
}

void EditorController::registerPatchRemoval(const std::shared_ptr<TKPatch>& container, const QString& id)
{
    registerUndo([path = idPath(container), id](EditorController& controller) {
        const TKPatchPtr macro = controller.macroAtPath(path);
        if (const TKPatchPtr added = macro ? macro->subnodeForId(id) : nullptr)
            controller.deletePatchIn(macro, added);
    });
}

void EditorController::undoable_addPatch(const std::shared_ptr<TKPatch>& patch)
{
    if (!patch)
        return;
    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    // Ids stay unique in their container, as undo finds a patch by its id; a patch another
    // container holds (refused below) keeps its own.
    const TKPatchPtr holder = patch->owner();
    if (!(holder && isSubnodeOf(*holder, patch)) && macro->subnodeForId(patch->id()))
        patch->setId(TKFreshSubnodeId(*macro, patch->id()));
    // A refused patch (one held elsewhere) is not here to be taken out again.
    if (macro->addSubnode(patch))
        registerPatchRemoval(macro, patch->id());
}

void EditorController::undoable_deletePatch(const std::shared_ptr<TKPatch>& patch)
{
    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    // Only a sub-patch of the macro being edited.
    if (isSubnodeOf(*macro, patch))
        deletePatchIn(macro, patch);
}

// What deleting a patch took away: the patch, its place, its connections, the proxies that
// published its ports (up every container that published them again) with the connections to
// them, and the parameter-group entries of the root's proxies.
struct EditorController::PublishedProxy {
    QStringList containerPath;
    QString publishedPatchId;
    QString publishedPortKey;
    TKPortDirection direction = TKPortDirection::input;
    QString key;
    QString id;
    int64_t index = 0;
    std::optional<QMap<QString, QString>> names;
};

struct EditorController::GroupEntryRecord {
    std::weak_ptr<ParameterGroup> group;
    int64_t index = 0;
    std::shared_ptr<ParameterPort> entry;
};

struct EditorController::DeletedPatch {
    QStringList containerPath;
    QString id;
    TKDictionaryPtr record;
    int64_t index = 0;
    // Deeper containers first, each list in ascending order: every restore lands at its place.
    std::vector<PublishedProxy> proxies;
    std::vector<ConnectionRecord> connections;
    std::vector<GroupEntryRecord> groupEntries;
};

void EditorController::recordPublications(const std::shared_ptr<TKPatch>& patch, DeletedPatch& deleted) const
{
    const TKPatchPtr root = m_patches.empty() ? nullptr : m_patches.front();
    for (const TKPortDirection direction : {TKPortDirection::input, TKPortDirection::output}) {
        const bool input = direction == TKPortDirection::input;
        for (const TKPortPtr& port : input ? patch->inputPorts() : patch->outputPorts()) {
            TKPortPtr published = port;
            TKPatchPtr from = patch;
            for (TKPortPtr proxy = port->publishedAsPort(); proxy; proxy = proxy->publishedAsPort()) {
                const TKPatchPtr holder = proxy->owner();
                if (!holder)
                    break;
                PublishedProxy entry{idPath(holder), from->id(), published->key(), direction, proxy->key(), proxy->id(),
                                          indexIn(input ? holder->inputPorts() : holder->outputPorts(), proxy), std::nullopt};
                if (const auto& localizer = holder->portNameLocalizer()) {
                    const auto names = localizer->perIDDirectory().constFind(proxy->id());
                    if (names != localizer->perIDDirectory().cend())
                        entry.names = *names;
                }
                deleted.proxies.push_back(std::move(entry));
                if (const TKPatchPtr outer = holder->owner()) {
                    for (const TKConnectionPtr& connection : outer->connections()) {
                        if (connection->sourcePort() == proxy || connection->destinationPort() == proxy)
                            deleted.connections.push_back(connectionRecord(outer, connection));
                    }
                }
                if (holder == root && input) {
                    for (const std::shared_ptr<ParameterGroup>& group : m_parameterGroupsArray) {
                        const auto& entries = group->ports();
                        for (size_t i = 0; i < entries.size(); ++i) {
                            if (entries[i]->portKey() == proxy->key())
                                deleted.groupEntries.push_back({group, static_cast<int64_t>(i), entries[i]});
                        }
                    }
                }
                published = proxy;
                from = holder;
            }
        }
    }
    std::stable_sort(deleted.proxies.begin(), deleted.proxies.end(), [](const PublishedProxy& a, const PublishedProxy& b) {
        if (a.containerPath.size() != b.containerPath.size())
            return a.containerPath.size() > b.containerPath.size();
        return a.index < b.index;
    });
}

void EditorController::deletePatchIn(const std::shared_ptr<TKPatch>& container, const std::shared_ptr<TKPatch>& patch)
{
    auto deleted = std::make_shared<DeletedPatch>();
    deleted->containerPath = idPath(container);
    deleted->id = patch->id();
    deleted->record = TKRecordWriter().dictionaryRepresentation(*patch);
    deleted->index = indexIn(container->subnodes(), patch);
    recordPublications(patch, *deleted);
    for (const TKConnectionPtr& connection : container->connections()) {
        if (ownedBy(connection->sourcePort(), patch.get()) || ownedBy(connection->destinationPort(), patch.get()))
            deleted->connections.push_back(connectionRecord(container, connection));
    }
    // Each container's list is independent of the others': ascending order per list suffices.
    std::stable_sort(deleted->connections.begin(), deleted->connections.end(),
                     [](const ConnectionRecord& a, const ConnectionRecord& b) { return a.index < b.index; });
    closeInspectorsOfTree(*patch);
    container->deleteSubnode(patch);
    registerUndo([deleted](EditorController& controller) { controller.restoreDeletedPatch(*deleted); });
}

void EditorController::closeInspectorsOfTree(const TKPatch& patch)
{
    if (!m_patchInspectorCloser)
        return;
    // Every patch that leaves the graph takes its windows along, those inside a macro too: undo
    // brings back a new patch from its record, which the old window never shows.
    std::vector<const TKPatch*> pending{&patch};
    while (!pending.empty()) {
        const TKPatch* next = pending.back();
        pending.pop_back();
        m_patchInspectorCloser(*next);
        for (const TKPatchPtr& subnode : next->subnodes())
            pending.push_back(subnode.get());
    }
}

void EditorController::restoreDeletedPatch(const DeletedPatch& deleted)
{
    const TKPatchPtr container = macroAtPath(deleted.containerPath);
    if (!container)
        return;
    const TKPatchPtr patch = container->createSubnode(deleted.record, TKNativeImporter::shared());
    if (!patch)
        return;
    // A patch that took the id meanwhile keeps it: the restored one gets a fresh id, and its
    // connections and publications follow it there.
    const QString id = TKFreshSubnodeId(*container, deleted.id);
    patch->setId(id);
    if (!container->addSubnode(patch))
        return;
    container->moveSubnode(patch, deleted.index);

    const auto followed = [&](const QStringList& path, const QString& patchId) {
        return patchId == deleted.id && path == deleted.containerPath ? id : patchId;
    };
    for (PublishedProxy entry : deleted.proxies) {
        entry.publishedPatchId = followed(entry.containerPath, entry.publishedPatchId);
        republish(entry);
    }
    for (ConnectionRecord record : deleted.connections) {
        record.sourcePatch = followed(record.containerPath, record.sourcePatch);
        record.destinationPatch = followed(record.containerPath, record.destinationPatch);
        reconnect(record);
    }
    restoreGroupEntries(deleted.groupEntries);
    registerPatchRemoval(container, id);
}

void EditorController::republish(const PublishedProxy& entry)
{
    const bool input = entry.direction == TKPortDirection::input;
    const TKPatchPtr holder = macroAtPath(entry.containerPath);
    const TKPatchPtr from = holder ? holder->subnodeForId(entry.publishedPatchId) : nullptr;
    if (!from)
        return;
    const TKPortMap& ports = input ? from->inputPortsByKey() : from->outputPortsByKey();
    const auto found = ports.find(entry.publishedPortKey);
    const TKPortPtr port = found != ports.end() ? found->second : nullptr;
    // The port is there and unpublished, and its key is free on the container.
    const bool keyTaken = holder->inputPortsByKey().count(entry.key) != 0 || (!input && holder->outputPortsByKey().count(entry.key) != 0);
    if (!port || port->publishedAsPort() || keyTaken)
        return;
    const std::shared_ptr<TKPortProxy> proxy = holder->publishSubnodePort(port, from, entry.key, entry.direction);
    if (!proxy)
        return;
    const QString madeId = proxy->id();
    proxy->setId(entry.id);
    if (const auto& localizer = holder->portNameLocalizer()) {
        PortLocalization::Directory directory = localizer->perIDDirectory();
        directory.remove(madeId);
        if (entry.names)
            directory.insert(entry.id, *entry.names);
        else
            directory.remove(entry.id);
        localizer->setPerIDDirectory(std::move(directory));
    }
    holder->movePort(proxy, entry.index);
}

void EditorController::restoreGroupEntries(const std::vector<GroupEntryRecord>& entries)
{
    for (const GroupEntryRecord& saved : entries) {
        const std::shared_ptr<ParameterGroup> group = saved.group.lock();
        if (!group || std::find(m_parameterGroupsArray.begin(), m_parameterGroupsArray.end(), group) == m_parameterGroupsArray.end())
            continue;
        const QString& key = saved.entry->portKey();
        const auto sameKey = [&key](const std::shared_ptr<ParameterPort>& entry) { return entry->portKey() == key; };
        ParameterGroup::Ports ports = group->ports();
        if (std::any_of(ports.begin(), ports.end(), sameKey))
            continue;
        ports.insert(ports.begin() + std::min<int64_t>(saved.index, static_cast<int64_t>(ports.size())), saved.entry);
        group->setPorts(std::move(ports));
        if (m_assignablePorts) {
            ParameterPorts assignable = *m_assignablePorts;
            if (std::erase_if(assignable, sameKey) != 0)
                setAssignablePorts(std::move(assignable));
        }
    }
}

void EditorController::undoable_setPosition(const std::shared_ptr<TKPatch>& patch, const QPointF& newPosition)
{
    if (!patch)
        return;
    const auto lock = lockGraph();
    registerUndo([path = idPath(patch->owner()), id = patch->id(), oldPosition = patch->position()](EditorController& controller) {
        const TKPatchPtr macro = controller.macroAtPath(path);
        if (const TKPatchPtr moved = macro ? macro->subnodeForId(id) : nullptr)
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
                for (const TKConnectionPtr& connection : *connections)
                    removeConnection(macro, connection);
            }
        }
    }

    undoable_deletePatch(patch);

    if (!source)
        return;
    for (const TKConnectionPtr& connection : outgoing) {
        if (ownedBy(connection->destinationPort(), patch.get()))
            continue; // a loop back into the splitter has nowhere left to go
        if (const TKConnectionPtr bypass = macro->connect(source, connection->destinationPort()))
            registerConnectionRemoval(macro, bypass);
    }
}

void EditorController::deleteSelection()
{
    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    // Only patches of the macro being edited: one of another macro (or none) is neither deleted
    // nor bridged here.
    const std::vector<TKPatchPtr> selected = selectedPatchesInMacro();
    if (selected.empty() && !m_selectedPatches.empty())
        return; // only patches of other macros: nothing changes, the selection included
    // Cleared first, so that undo selects the patches again once they are back.
    undoable_clearSelection();
    for (const TKPatchPtr& patch : selected)
        deleteSelectedPatch(macro, patch);
    //: Undo name when deleting any selection of patches from the composition editor view.
    setActionName(tr("Delete Patches"));
}

void EditorController::moveSelection(const QSizeF& offset)
{
    const auto lock = lockGraph();
    for (const TKPatchPtr& patch : selectedPatchesInMacro()) {
        const QPointF position = patch->position();
        undoable_setPosition(patch, QPointF(std::floor(position.x() + offset.width()), std::floor(position.y() + offset.height())));
    }
}

std::vector<std::shared_ptr<TKPatch>> EditorController::selectedPatchesInMacro() const
{
    std::vector<TKPatchPtr> selected;
    for (const TKPatchPtr& patch : currentPatch()->subnodes()) {
        if (m_selectedPatches.contains(patch))
            selected.push_back(patch);
    }
    return selected;
}

std::vector<std::shared_ptr<TKPatch>> EditorController::patchesInScope() const
{
    // A selection of other macros' patches only leaves nothing in scope here.
    if (!m_selectedPatches.empty())
        return selectedPatchesInMacro();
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
    const std::vector<TKPatchPtr> patches = patchesInScope();
    if (patches.empty())
        return;
    beginExplicitGroup();
    double sumX = 0.0;
    for (const TKPatchPtr& patch : patches)
        sumX += patch->position().x();
    const double meanX = sumX / static_cast<double>(patches.size());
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
