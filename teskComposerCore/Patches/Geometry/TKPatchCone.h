#pragma once

#include "TKPatchPrimitive.h"

// A cone as tall as the Diameter and as wide, its apex up, closed at its base. A new Cone has one stack
// (stacks may go down to one).
class TKPatchCone : public TKPatchPrimitive {
    TK_PATCH_CLASS(TKPatchCone)
public:
    TKPatchCone() : TKPatchPrimitive(1, 1) {}

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.cone"); }
    static QString localizedName() { return QStringLiteral("Cone"); }
    static QString localizedDescription();

    geometry::Mesh createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const override;
};
