#pragma once

#include "TKPatchPrimitive.h"

// A capsule as tall as the Diameter and half as wide: its slices and stacks divide the straight part; each
// round end has 36 rings.
class TKPatchCapsule : public TKPatchPrimitive {
    TK_PATCH_CLASS(TKPatchCapsule)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.capsule"); }
    static QString localizedName() { return QStringLiteral("Capsule"); }
    static QString localizedDescription();

    geometry::Mesh createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const override;
};
