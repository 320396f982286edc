// The primitive shapes: their counts, extents, normals and winding, and that each surface is
// closed.

#include "Geometry/Primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>

using geometry::Mesh;
using geometry::Primitives;

namespace {

using Vec = std::array<double, 3>;

Vec sub(Vec a, Vec b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The right-handed product, so for a triangle a, b, c the cross of b - a and c - a points to the
// side from which its corners run counter-clockwise. Its length is twice the triangle's area. Both
// winding and zero-area checks below rest on this.
Vec cross(Vec a, Vec b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(Vec a, Vec b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Widened from the mesh's floats to double, so that the sums and products of the checks add next
// to no rounding of their own. The index is not checked here: callers must know it is in range.
Vec position(const Mesh& mesh, uint32_t index)
{
    const float* p = mesh.vertices[index].position;
    return {p[0], p[1], p[2]};
}

Vec normal(const Mesh& mesh, uint32_t index)
{
    const float* n = mesh.vertices[index].normal;
    return {n[0], n[1], n[2]};
}

// One row of expectations per shape. The tests drive every shape through the same signature, so a
// shape without slices or stacks ignores those arguments.
struct Shape {
    const char* name;
    std::function<Mesh(float d, uint32_t slices, uint32_t stacks)> make;
    // The fewest stacks the count test asks of this shape, paired there with 3 slices.
    uint32_t minimumStacks;
    uint32_t defaultStacks;
    // Both counts are formulas in the slices s and stacks t, so one row serves every subdivision
    // tried.
    std::function<size_t(size_t s, size_t t)> vertexCount;
    std::function<size_t(size_t s, size_t t)> triangleCount;
    // The box, for a diameter of 1: the half width in x and z, the lowest and highest y.
    double halfWidth;
    // Signed heights, to be multiplied by the signed diameter: a negative one swaps which of the
    // two is lower.
    double bottom;
    double top;
};

const std::vector<Shape>& shapes()
{
    // A grid of s slices and t stacks has (s + 1) * (t + 1) vertices, as the seam column is stored
    // twice. At a pole a slice has one triangle instead of two, hence 2 * s * (t - 1) for the
    // sphere. A flat cap adds s + 2 vertices, its own rim and a centre, and s triangles. The
    // capsule has t + 73 rings. The icosahedron's 60 vertices are three for each of its 20 faces.
    static const std::vector<Shape> shapes{
        {"sphere", Primitives::sphere, 2, 12, [](size_t s, size_t t) { return (s + 1) * (t + 1); },
         [](size_t s, size_t t) { return 2 * s * (t - 1); }, 0.5, -0.5, 0.5},
        {"hemisphere", Primitives::hemisphere, 2, 12, [](size_t s, size_t t) { return (s + 1) * (t + 1) + s + 2; },
         [](size_t s, size_t t) { return 2 * s * t; }, 0.5, 0, 0.5},
        {"cone", Primitives::cone, 1, 1, [](size_t s, size_t t) { return (s + 1) * (t + 1) + s + 2; },
         [](size_t s, size_t t) { return 2 * s * t; }, 0.5, -0.5, 0.5},
        {"cylinder", Primitives::cylinder, 2, 12, [](size_t s, size_t t) { return (s + 1) * (t + 1) + 2 * (s + 2); },
         [](size_t s, size_t t) { return 2 * s * (t + 1); }, 0.5, -0.5, 0.5},
        {"capsule", Primitives::capsule, 2, 12, [](size_t s, size_t t) { return (s + 1) * (t + 73); },
         [](size_t s, size_t t) { return 2 * s * (t + 71); }, 0.25, -0.5, 0.5},
        {"icosahedron", [](float d, uint32_t, uint32_t) { return Primitives::icosahedron(d); }, 1, 12,
         [](size_t, size_t) { return size_t(60); }, [](size_t, size_t) { return size_t(20); }, 0.5, -0.5, 0.5},
    };
    return shapes;
}

// Every directed edge of the welded surface is met once, and its reverse once: closed, and wound
// the same way throughout.
::testing::AssertionResult closedOnceWelded(const Mesh& mesh)
{
    // Keyed by exact coordinates, with no tolerance: vertices meant to coincide, such as the two
    // seam columns or a cap's rim and the side's, must have equal floats or the surface counts as
    // open.
    std::map<std::tuple<float, float, float>, uint32_t> welded;
    std::vector<uint32_t> ids(mesh.vertices.size());
    for (size_t k = 0; k < mesh.vertices.size(); ++k) {
        const float* p = mesh.vertices[k].position;
        // The size is taken before the insertion, so a new position gets the next free number; a
        // known position keeps the number it has, because emplace does not overwrite.
        ids[k] = welded.emplace(std::make_tuple(p[0], p[1], p[2]), uint32_t(welded.size())).first->second;
    }
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    const std::vector<uint32_t>& indices = mesh.submeshes[0].indices;
    // Corner k is joined to corner (k + 1) % 3, giving the edges 0-1, 1-2 and 2-0 in the order the
    // triangle turns. Direction matters: neighbours wound alike cross their common edge in
    // opposite directions.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k)
            ++edges[{ids[indices[t + k]], ids[indices[t + (k + 1) % 3]]}];
    }
    for (const auto& [edge, count] : edges) {
        // A second meeting in the same direction means two neighbours wound against each other, or
        // a triangle laid over another.
        if (count != 1)
            return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " met " << count << " times";
        // The lookup uses contains because operator[] would insert the missing edge into the map
        // being walked, and so hide the gap.
        if (!edges.contains({edge.second, edge.first}))
            return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " is open";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(PrimitivesTest, CountsExtentsNormalsAndWinding)
{
    for (const Shape& shape : shapes()) {
        // The coarsest grid, the default and the largest. At 256 x 256 the sphere has 257 * 257 =
        // 66,049 vertices, more than 16-bit indices could reach.
        const std::array<std::pair<uint32_t, uint32_t>, 3> counts{
            {{3, shape.minimumStacks}, {24, shape.defaultStacks}, {256, 256}}};
        for (const auto& [slices, stacks] : counts) {
            // A negative diameter mirrors the shape, which must still face outward (tried on the
            // smaller counts: the largest only adds time).
            for (const float d : {1.0f, 2.5f, -1.5f}) {
                if (d < 0 && slices > 24)
                    continue;
                SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(slices) + "x" + std::to_string(stacks) +
                             " d=" + std::to_string(d));
                const Mesh mesh = shape.make(d, slices, stacks);
                ASSERT_EQ(mesh.submeshes.size(), 1u);
                const std::vector<uint32_t>& indices = mesh.submeshes[0].indices;
                EXPECT_EQ(mesh.vertices.size(), shape.vertexCount(slices, stacks));
                // These two are assertions, not expectations: the triangle loop below reads three
                // indices at a time and uses them on the vertices unchecked.
                ASSERT_EQ(indices.size() % 3, 0u);
                EXPECT_EQ(indices.size() / 3, shape.triangleCount(slices, stacks));
                ASSERT_TRUE(std::all_of(indices.begin(), indices.end(), [&](uint32_t i) { return i < mesh.vertices.size(); }));

                // Inside the box, reaching it in y, and in x and z where a slice lies on each axis.
                const double size = std::abs(d);
                const double tolerance = 1e-5 * size;
                // Starts inside out, so the first vertex sets both bounds.
                Vec low{1e9, 1e9, 1e9}, high{-1e9, -1e9, -1e9};
                for (uint32_t k = 0; k < mesh.vertices.size(); ++k) {
                    const Vec p = position(mesh, k);
                    for (int axis = 0; axis < 3; ++axis) {
                        low[axis] = std::min(low[axis], p[axis]);
                        high[axis] = std::max(high[axis], p[axis]);
                    }
                    EXPECT_NEAR(std::sqrt(dot(normal(mesh, k), normal(mesh, k))), 1.0, 1e-6) << "normal of " << k;
                }
                // For a hemisphere of d = -1.5 the products are 0 and -0.75, so the lowest point
                // comes from the top; min and max put the ends back in order.
                EXPECT_NEAR(low[1], std::min(shape.bottom * d, shape.top * d), tolerance);
                EXPECT_NEAR(high[1], std::max(shape.bottom * d, shape.top * d), tolerance);
                for (int axis : {0, 2}) {
                    EXPECT_GE(low[axis], -shape.halfWidth * size - tolerance);
                    EXPECT_LE(high[axis], shape.halfWidth * size + tolerance);
                    // Slices start on the z axis, so only a multiple of four puts vertices on both
                    // axes in both directions. With 3 slices the widest x is sin 120° = 0.87 of
                    // the radius, which is why the other counts are held only to staying inside.
                    if (slices % 4 == 0 || std::string(shape.name) == "icosahedron") {
                        EXPECT_NEAR(low[axis], -shape.halfWidth * size, tolerance);
                        EXPECT_NEAR(high[axis], shape.halfWidth * size, tolerance);
                    }
                }

                // Each triangle has an area, turns counter-clockwise seen from outside (away from
                // the middle of the box) and agrees with its vertices' normals.
                const Vec middle{0, (shape.bottom + shape.top) / 2 * d, 0};
                // Totals are compared once after the loop, so a broken mesh gives one failure of
                // each kind rather than one for each triangle.
                int zeroArea = 0, inward = 0, againstNormals = 0;
                for (size_t t = 0; t < indices.size(); t += 3) {
                    const Vec a = position(mesh, indices[t]), b = position(mesh, indices[t + 1]),
                              c = position(mesh, indices[t + 2]);
                    const Vec turn = cross(sub(b, a), sub(c, a));
                    // Scaled by the size squared, as areas are. The threshold is far below real
                    // triangles: at a pole of the 256 x 256 sphere this length is still about 9e-7
                    // for d = 1.
                    if (std::sqrt(dot(turn, turn)) < 1e-12 * size * size)
                        ++zeroArea;
                    const Vec centre{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
                    // The shapes are convex and the middle lies within them, so an outward face
                    // points away from it. Only the sign counts, so nothing is normalised.
                    if (dot(turn, sub(centre, middle)) <= 0)
                        ++inward;
                    // Smooth normals differ from the face's, but each must lie on its outer side.
                    // A cap can pass only because it does not share its rim's vertices with the
                    // side.
                    for (int k = 0; k < 3; ++k)
                        if (dot(turn, normal(mesh, indices[t + k])) <= 0)
                            ++againstNormals;
                }
                EXPECT_EQ(zeroArea, 0);
                EXPECT_EQ(inward, 0);
                EXPECT_EQ(againstNormals, 0);
                EXPECT_TRUE(closedOnceWelded(mesh));
            }
        }
    }
}

// Plain numbers, independent of the formulas in the table: 25 * 13 = 325 vertices for the sphere,
// 325 + 2 * 26 = 377 for the cylinder, 25 * 2 + 26 = 76 for the cone.
TEST(PrimitivesTest, DefaultCounts)
{
    const struct {
        const char* name;
        Mesh mesh;
        size_t vertices;
        size_t triangles;
    } cases[] = {
        {"sphere", Primitives::sphere(1, 24, 12), 325, 528},
        {"cylinder", Primitives::cylinder(1, 24, 12), 377, 624},
        {"cone", Primitives::cone(1, 24, 1), 76, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mesh.vertices.size(), c.vertices);
        EXPECT_EQ(c.mesh.submeshes[0].indices.size(), 3 * c.triangles);
    }
}

// u goes round from a seam whose two columns meet; v is 0 at the top and 1 at the bottom.
TEST(PrimitivesTest, TextureCoordinates)
{
    // Eight slices make nine columns, so a vertex is found at ring * 9 + slice, with ring 0 at the
    // top and ring 4 at the bottom.
    const Mesh sphere = Primitives::sphere(1, 8, 4);
    const auto vertex = [&](uint32_t slice, uint32_t ring) { return sphere.vertices[ring * 9 + slice]; };
    for (uint32_t ring = 1; ring < 4; ++ring) {
        EXPECT_EQ(vertex(0, ring).textureCoordinate[0], 0.0f);
        EXPECT_EQ(vertex(8, ring).textureCoordinate[0], 1.0f);
        EXPECT_EQ(vertex(4, ring).textureCoordinate[0], 0.5f);
        // Equal to the bit, not merely near: the closed-surface check joins the seam by exact
        // position.
        EXPECT_EQ(vertex(0, ring).position[0], vertex(8, ring).position[0]);
        EXPECT_EQ(vertex(0, ring).position[2], vertex(8, ring).position[2]);
        EXPECT_FLOAT_EQ(vertex(3, ring).textureCoordinate[1], ring / 4.0f);
    }
    EXPECT_EQ(vertex(2, 0).textureCoordinate[1], 0.0f);
    EXPECT_EQ(vertex(2, 0).position[1], 0.5f);
    EXPECT_EQ(vertex(2, 4).textureCoordinate[1], 1.0f);
    EXPECT_EQ(vertex(2, 4).position[1], -0.5f);
    // The seam starts at +z.
    EXPECT_FLOAT_EQ(vertex(0, 2).position[2], 0.5f);

    const Mesh capsule = Primitives::capsule(1, 8, 2);
    // Below any v of the shape, so that the first ring's 0 passes the strict comparison. Each
    // later ring must then lie further down the texture than the one before.
    float lastV = -1;
    for (uint32_t ring = 0; ring < 2 + 73; ++ring) {
        const float v = capsule.vertices[ring * 9 + 1].textureCoordinate[1];
        EXPECT_GT(v, lastV) << ring;
        lastV = v;
    }
    EXPECT_EQ(lastV, 1.0f);
}

// Zero and negative diameters build the same counts without failing: a point, or the shape mirrored.
TEST(PrimitivesTest, DegenerateDiameters)
{
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        // Five slices and three stacks satisfy the minimum of each shape in the table.
        const Mesh point = shape.make(0, 5, 3);
        EXPECT_EQ(point.vertices.size(), shape.vertexCount(5, 3));
        EXPECT_TRUE(std::all_of(point.vertices.begin(), point.vertices.end(), [](const geometry::Vertex& v) {
            return v.position[0] == 0 && v.position[1] == 0 && v.position[2] == 0;
        }));
        const Mesh mirrored = shape.make(-2, 5, 3);
        const Mesh plain = shape.make(2, 5, 3);
        ASSERT_EQ(mirrored.vertices.size(), plain.vertices.size());
        for (size_t k = 0; k < plain.vertices.size(); ++k) {
            // Compared vertex by vertex, so mirroring must keep the order of the vertices; that
            // its triangles still face outward is checked with the negative diameter above.
            EXPECT_EQ(mirrored.vertices[k].position[1], -plain.vertices[k].position[1]);
            EXPECT_EQ(mirrored.vertices[k].normal[1], -plain.vertices[k].normal[1]);
        }
    }
}
