// Primitive shapes as triangle meshes.
#pragma once

#include "Geometry/Mesh.h"

#include <cstdint>

namespace geometry {

// Meshes of the primitive shapes, each with one submesh of triangles wound counter-clockwise seen
// from outside, unit outward normals and no zero-area triangle (for a diameter other than zero).
// The y axis is the shape's axis. The round shapes are rings of slices + 1 vertices each (the
// first and last at the same place: u runs from 0 to 1 around, starting at +z), v runs from 0 at
// the top to 1 at the bottom, and a cap is a centre vertex with a ring of its own. d is the
// diameter; a negative d mirrors the shape through its origin (normals and winding turn with it,
// so it still faces outward), zero collapses it to a point.
// Counts are taken as given: slices >= 3 and stacks >= 1 (>= 2 for the sphere).
class Primitives {
public:
    // Radius d/2 about the origin: (S+1)(T+1) vertices, 2S(T-1) triangles.
    static Mesh sphere(float d, uint32_t slices, uint32_t stacks);
    // The upper half of that sphere in T stacks, capped in the plane y = 0:
    // (S+1)(T+1) + S+2 vertices, 2ST triangles.
    static Mesh hemisphere(float d, uint32_t slices, uint32_t stacks);
    // Base of radius d/2 at y = -d/2, apex at y = d/2, capped: (S+1)(T+1) + S+2 vertices,
    // 2ST triangles.
    static Mesh cone(float d, uint32_t slices, uint32_t stacks);
    // Radius d/2, height d, both ends capped: (S+1)(T+1) + 2(S+2) vertices, 2S(T+1) triangles.
    static Mesh cylinder(float d, uint32_t slices, uint32_t stacks);
    // Radius d/4: a straight part of length d/2 in T stacks between two hemispheres of
    // capsuleHemisphereStacks rings: (S+1)(T+73) vertices, 2S(T+71) triangles.
    static constexpr uint32_t capsuleHemisphereStacks = 36;
    static Mesh capsule(float d, uint32_t slices, uint32_t stacks);
    // Regular, its corners on the box (d, d, d), flat faces: 60 vertices, 20 triangles.
    static Mesh icosahedron(float d);
};

} // namespace geometry
