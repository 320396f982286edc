/*
 * Supplies the cylinder's description and builds its mesh by passing diameter, slices and stacks
 * on unchanged.
 */
#include "TKPatchCylinder.h"

#include "Geometry/Primitives.h"

QString TKPatchCylinder::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a fully customizable cylinder.");
}

geometry::Mesh TKPatchCylinder::createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const
{
    return geometry::Primitives::cylinder(diameter, slices, stacks);
}
