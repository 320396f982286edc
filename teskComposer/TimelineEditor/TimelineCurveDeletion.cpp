/*
 * Removes a curve from a timeline patch and keeps the deletion reversible. deleteCurveAtPath
 * records the curve, its index and the patch's output connections, removes it and registers
 * restoreCurve; restoreCurve puts all of that back and registers deleteCurveAtPath, so the two
 * hand over to each other as undo and redo alternate. Both find the patch afresh from its path of
 * ids and register a step only after their own change went through. deleteCurve is the way in and
 * takes the graph lock first.
 */
#include "TimelineCurveDeletion.h"

#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/Timeline.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKPort.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// A connection from one of the patch's outputs, by the output's key and the destination's id,
// at its place in the container's list.
struct OutputConnection {
    QString sourceKey;
    QString destinationId;
    int64_t index = 0;
};

struct DeletedCurve {
    QStringList patchPath;
    int64_t index = 0;
    TimelinePtr curve;
    std::vector<OutputConnection> connections;
};

// The ids of the patches from below the root down to the patch itself.
QStringList patchIdPath(const TKPatchPtr& patch)
{
    QStringList path;
    // Stops at the patch without an owner, so the root's own id is left out. The root itself gives
    // an empty path, which timelinePatchAtPath refuses.
    for (TKPatchPtr p = patch; p && p->owner(); p = p->owner())
        path.prepend(p->id());
    return path;
}

std::shared_ptr<TKPatchTimeline> timelinePatchAtPath(EditorController& controller, const QStringList& path)
{
    const std::shared_ptr<TKComposition>& composition = controller.composition();
    if (!composition || path.isEmpty())
        return nullptr;
    TKPatchPtr patch = composition->rootPatch();
    for (const QString& id : path) {
        if (!patch)
            return nullptr;
        patch = patch->subnodeForId(id);
    }
    // The loop tests a lookup only on its next round, so a missing last patch arrives here as null
    // and stays null through the cast, as does a patch of another type.
    return std::dynamic_pointer_cast<TKPatchTimeline>(patch);
}

std::vector<OutputConnection> outputConnections(const TKPatchTimeline& patch, const TKPatch& container)
{
    std::vector<OutputConnection> records;
    const std::vector<TKConnectionPtr>& connections = container.connections();
    for (size_t i = 0; i < connections.size(); ++i) {
        const TKPortPtr& source = connections[i]->sourcePort();
        const TKPortPtr& destination = connections[i]->destinationPort();
        // Records come out in ascending index order, which restoreOutputConnections relies on when
        // it puts them back.
        if (source && destination && source->ownerPointer() == &patch)
            records.push_back({source->key(), destination->id(), int64_t(i)});
    }
    return records;
}

// Makes the patch's outputs feed what the records say: connections from them that the records do
// not hold go, the recorded ones come back at their places where their destination is there and
// nothing else feeds it.
void restoreOutputConnections(TKPatchTimeline& patch, TKPatch& container, const std::vector<OutputConnection>& records)
{
    // Reads both ports without a null test, so the caller has to check them first, as the
    // condition in the loop below does.
    const auto recorded = [&](const TKConnectionPtr& connection) {
        return std::any_of(records.begin(), records.end(), [&](const OutputConnection& record) {
            return connection->sourcePort()->key() == record.sourceKey && connection->destinationPort()->id() == record.destinationId;
        });
    };
    // A copy, because deleteConnection would change the list while the loop walks it.
    const std::vector<TKConnectionPtr> current = container.connections();
    for (const TKConnectionPtr& connection : current) {
        const TKPortPtr& source = connection->sourcePort();
        if (source && connection->destinationPort() && source->ownerPointer() == &patch && !recorded(connection))
            container.deleteConnection(connection);
    }
    // Going upwards puts each connection among the ones already back. If b and d were taken from a
    // b c d e, moving b to 1 gives a b c e, and moving d to 3 then gives the old order.
    for (const OutputConnection& record : records) {
        const auto output = patch.outputPortsByKey().find(record.sourceKey);
        const TKPortPtr destination = container.subnodeInputPort(record.destinationId);
        if (output == patch.outputPortsByKey().end() || !output->second || !destination)
            continue;
        const TKPortPtr source = output->second;
        if (container.connection(source, destination))
            continue;
        const std::vector<TKConnectionPtr>& connections = container.connections();
        const bool fed = std::any_of(connections.begin(), connections.end(),
                                     [&](const TKConnectionPtr& connection) { return connection->destinationPort() == destination; });
        if (fed)
            continue;
        // When the list has become too short for the recorded index, the connection stays where
        // connect put it.
        if (const TKConnectionPtr connection = container.connect(source, destination);
            connection && record.index < int64_t(container.connections().size()))
            container.moveConnection(connection, record.index);
    }
}

void registerStep(EditorController& controller, std::function<void(EditorController&)> step)
{
    UndoManager* undo = controller.undoManager();
    if (!undo)
        return;
    // The controller must be owned by a shared_ptr, or shared_from_this throws. The step receives
    // it as an argument and need not capture it.
    undo->registerUndoWithTarget(controller.shared_from_this(), std::move(step));
    undo->setActionName(TimelineCurveDeletion::actionName());
}

// Declared ahead because restoreCurve and this function register each other.
bool deleteCurveAtPath(EditorController& controller, const QStringList& path, const TimelinePtr& curve);

void restoreCurve(EditorController& controller, const DeletedCurve& deleted)
{
    const std::shared_ptr<TKPatchTimeline> patch = timelinePatchAtPath(controller, deleted.patchPath);
    const TKPatchPtr container = patch ? patch->owner() : nullptr;
    if (!patch || !container || !deleted.curve)
        return;
    const TimelinesPtr& store = patch->timelinesTestStore();
    {
        const Timelines::EditScope scope = store->editScope();
        std::vector<TimelinePtr> timelines = store->timelinesArray();
        // Tested on a local copy, so returning here leaves the store's list as it was. An index
        // equal to the size is allowed: the last of three curves has index 2 and returns to a list
        // of two.
        if (std::find(timelines.begin(), timelines.end(), deleted.curve) != timelines.end() ||
            deleted.index > int64_t(timelines.size()))
            return;
        timelines.insert(timelines.begin() + deleted.index, deleted.curve);
        deleted.curve->setParentStore(store);
        store->setTimelinesArray(std::move(timelines));
        // Output names follow position, counted from 1, so the curves behind the inserted one need
        // new names too.
        for (int64_t i = 0; i < store->timelinesCount(); ++i)
            store->timelineAt(i)->setOutputPortName(TKPatchTimeline::portKeyForOutputIndex(i + 1));
        // Has to come after the renaming and before the connections, which are looked up by output
        // key.
        patch->generatePorts();
        restoreOutputConnections(*patch, *container, deleted.connections);
    }
    store->update();
    // Copied out because deleted refers to data held by the step that is running, while the new
    // step needs its own.
    const QStringList path = deleted.patchPath;
    const TimelinePtr curve = deleted.curve;
    registerStep(controller, [path, curve](EditorController& target) { deleteCurveAtPath(target, path, curve); });
}

bool deleteCurveAtPath(EditorController& controller, const QStringList& path, const TimelinePtr& curve)
{
    const std::shared_ptr<TKPatchTimeline> patch = timelinePatchAtPath(controller, path);
    const TKPatchPtr container = patch ? patch->owner() : nullptr;
    if (!patch || !container || !curve)
        return false;
    const TimelinesPtr& store = patch->timelinesTestStore();
    DeletedCurve deleted;
    {
        const Timelines::EditScope scope = store->editScope();
        const std::vector<TimelinePtr>& timelines = store->timelinesArray();
        const auto found = std::find(timelines.begin(), timelines.end(), curve);
        if (found == timelines.end())
            return false;
        deleted.patchPath = path;
        deleted.index = int64_t(found - timelines.begin());
        deleted.curve = curve;
        deleted.connections = outputConnections(*patch, *container);
        // Comes last because the index and connections describe the state before the removal. The
        // iterator found must not be used after this.
        store->deleteTimeline(curve);
    }
    registerStep(controller, [deleted = std::move(deleted)](EditorController& target) { restoreCurve(target, deleted); });
    return true;
}

} // namespace

QString TimelineCurveDeletion::actionName()
{
    return QCoreApplication::translate("TimelineCurveDeletion", "Delete Timeline");
}

bool TimelineCurveDeletion::deleteCurve(EditorController& controller, const std::shared_ptr<TKPatchTimeline>& patch, const TimelinePtr& curve)
{
    if (!patch || !curve)
        return false;
    const auto lock = controller.lockGraph();
    // deleteCurveAtPath refuses a patch without an owner, and without an undo manager there is
    // nowhere to register a step. Both cases delete straight from the store and report the edit to
    // the controller instead.
    if (!controller.undoManager() || !patch->owner()) {
        const TimelinesPtr& store = patch->timelinesTestStore();
        const std::vector<TimelinePtr>& timelines = store->timelinesArray();
        if (std::find(timelines.begin(), timelines.end(), curve) == timelines.end())
            return false;
        store->deleteTimeline(curve);
        controller.noteEditWithoutUndo();
        return true;
    }
    // The first deletion takes the same route as a redo, by path, so both record the same things
    // for undo.
    return deleteCurveAtPath(controller, patchIdPath(patch), curve);
}
