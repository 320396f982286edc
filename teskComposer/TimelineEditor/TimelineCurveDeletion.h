#pragma once

#include "Patches/Timeline/Timelines.h"

#include <QString>

#include <memory>

class EditorController;
class TKPatchTimeline;

// Deleting a curve of a Timeline patch as a step of its document's undo ("Delete Timeline"):
// undo puts the curve back at its place with its key frames, name, colour and visibility, and
// the connections of the patch's outputs as they were before; redo deletes it again. The steps
// find the patch again by the ids of the patches from the root down to it, as the editor's other
// steps do, and check what they assume (the patch is there, the curve is or is not in its
// store) before acting; a step the graph no longer allows does nothing and registers nothing.
// The deleted curve itself is the step's record of it: nothing else holds it once it is out of
// its store, and it keeps every point exactly (times that are not finite, control backups).
// Main thread.
class TimelineCurveDeletion {
public:
    static QString actionName();

    // Deletes the curve from the patch's store and registers the undo step with the controller's
    // undo manager (with none, the curve is deleted and the edit only counted). False when the
    // store does not hold the curve.
    static bool deleteCurve(EditorController& controller, const std::shared_ptr<TKPatchTimeline>& patch, const TimelinePtr& curve);
};
