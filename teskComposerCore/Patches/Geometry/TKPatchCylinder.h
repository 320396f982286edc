#pragma once

#include "TKPatchPrimitive.h"

// A cylinder as tall as the Diameter and as wide, closed at both ends.
class TKPatchCylinder : public TKPatchPrimitive {
    TK_PATCH_CLASS(TKPatchCylinder)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.cylinder"); }
    static QString localizedName() { return QStringLiteral("Cylinder"); }
    static QString localizedDescription();

    geometry::Mesh createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const override;
};
