/*
 * Supplies the capsule's description and builds its mesh by passing diameter, slices and stacks on
 * unchanged.
 */
#include "TKPatchCapsule.h"

#include "Geometry/Primitives.h"

QString TKPatchCapsule::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a fully customizable capsule.");
}

geometry::Mesh TKPatchCapsule::createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const
{
    return geometry::Primitives::capsule(diameter, slices, stacks);
}
