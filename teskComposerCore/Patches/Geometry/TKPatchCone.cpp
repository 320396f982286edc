/*
 * Supplies the cone's description and builds its mesh by passing the three values on unchanged.
 */
#include "TKPatchCone.h"

#include "Geometry/Primitives.h"

QString TKPatchCone::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a fully customizable cone.");
}

geometry::Mesh TKPatchCone::createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const
{
    return geometry::Primitives::cone(diameter, slices, stacks);
}
