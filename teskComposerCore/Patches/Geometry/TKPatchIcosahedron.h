#pragma once

#include "TKPatchPrimitive.h"

// A regular icosahedron with flat faces whose corners touch the box of the Diameter; it takes no counts
// (and saves none).
class TKPatchIcosahedron : public TKPatchPrimitive {
    TK_PATCH_CLASS(TKPatchIcosahedron)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.icosahedron"); }
    static QString localizedName() { return QStringLiteral("Icosahedron"); }
    static QString localizedDescription();

    bool hasSubdivisions() const override { return false; }
    geometry::Mesh createPrimitive(float diameter, uint32_t, uint32_t) const override;
};
