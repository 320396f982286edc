#pragma once

#include "TKPatchPrimitive.h"

// The upper half of a sphere of the Diameter, closed by a disc at its origin.
class TKPatchHemisphere : public TKPatchPrimitive {
    TK_PATCH_CLASS(TKPatchHemisphere)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.hemisphere"); }
    static QString localizedName() { return QStringLiteral("Hemisphere"); }
    static QString localizedDescription();

    geometry::Mesh createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const override;
};
