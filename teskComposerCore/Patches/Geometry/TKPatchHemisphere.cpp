/*
 * Builds the hemisphere mesh by passing the diameter, slice count and stack count unchanged to the
 * shared primitive generator.
 */
#include "TKPatchHemisphere.h"

#include "Geometry/Primitives.h"

QString TKPatchHemisphere::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a fully customizable hemisphere.");
}

geometry::Mesh TKPatchHemisphere::createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const
{
    return geometry::Primitives::hemisphere(diameter, slices, stacks);
}
