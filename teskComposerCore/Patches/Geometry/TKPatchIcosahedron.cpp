/*
 * Builds the icosahedron mesh from the diameter alone; the two counts that createPrimitive
 * receives are unnamed and ignored.
 */
#include "TKPatchIcosahedron.h"

#include "Geometry/Primitives.h"

QString TKPatchIcosahedron::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a fully customizable icosahedron.");
}

geometry::Mesh TKPatchIcosahedron::createPrimitive(float diameter, uint32_t, uint32_t) const
{
    return geometry::Primitives::icosahedron(diameter);
}
