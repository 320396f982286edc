#pragma once

#include <QHash>
#include <QString>

#include <functional>

class TKPatch;

// Ids of sub-patches, unique within their container (defined beside the container's finders).

// An id no direct sub-patch of the container has: wanted itself when it is free, else wanted with
// its trailing number counted on ("timeline1" -> "timeline2"; "sprite" -> "sprite2").
QString TKFreshSubnodeId(const TKPatch& container, const QString& wanted);

// wanted when taken() refuses it not, else the same counting until taken() refuses a candidate
// not. lastNumbers (when given) remembers per base the last number handed out and goes on after
// it, so that asking n times for one base costs n tries in all, not n * n / 2.
QString TKFreshPatchId(const QString& wanted, const std::function<bool(const QString&)>& taken,
                       QHash<QString, qint64>* lastNumbers = nullptr);
