/*
 * Supplies the sphere patch's description text and its mesh, which the shared geometry primitives
 * build from the diameter, slice count and stack count passed on unchanged.
 */
#include "TKPatchSphere.h"

#include "Geometry/Primitives.h"

QString TKPatchSphere::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a 3D sphere. The image on the sphere is multiplied by the color set on the \"Color\" input. "
        "Note that the number of vertical (slices) and horizontal subdivisions (stacks) can be specificied in the patch's "
        "settings.");
}

geometry::Mesh TKPatchSphere::createPrimitive(float diameter, uint32_t slices, uint32_t stacks) const
{
    return geometry::Primitives::sphere(diameter, slices, stacks);
}
