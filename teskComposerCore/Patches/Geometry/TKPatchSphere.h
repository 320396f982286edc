#pragma once

#include "TKPatchPrimitive.h"

// A sphere of the Diameter about its origin: its slices run round the y axis, its stacks from pole to pole.
class TKPatchSphere : public TKPatchPrimitive {
    TK_PATCH_CLASS(TKPatchSphere)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.sphere"); }
    static QString localizedName() { return QStringLiteral("Sphere"); }
    static QString localizedDescription();

    geometry::Mesh createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const override;
};
