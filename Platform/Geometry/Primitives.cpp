#include "Primitives.h"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace geometry {

namespace {

constexpr double kPi = std::numbers::pi;

// One ring of a shape of revolution, for a diameter of 1: its radius and height, the normal's
// components away from the axis and along it, and its v.
struct Ring {
    double radius = 0;
    double y = 0;
    double normalRadial = 0;
    double normalY = 0;
    double v = 0;
    // The ring is a point on the axis: the band next to it has one triangle per slice.
    bool pole = false;
};

Ring pole(double y, double normalY, double v)
{
    return Ring{0, y, 0, normalY, v, true};
}

// The ring of a sphere of radius r centred at (0, centreY, 0), at polar angle phi from the top.
Ring sphereRing(double r, double centreY, double phi, double v)
{
    return Ring{r * std::sin(phi), centreY + r * std::cos(phi), std::sin(phi), std::cos(phi), v, false};
}

// The ring of the radius of r on which a band turns from round to straight: exactly at centreY.
Ring equator(double r, double centreY, double v)
{
    return Ring{r, centreY, 1, 0, v, false};
}

class Builder {
public:
    Builder(float d, uint32_t slices) : m_d(d), m_slices(slices)
    {
        m_sin.resize(slices + 1);
        m_cos.resize(slices + 1);
        for (uint32_t i = 0; i <= slices; ++i) {
            // The last slice closes on the first: the same angle, so the seam's positions are equal.
            const double theta = 2 * kPi * double(i % slices) / double(slices);
            m_sin[i] = std::sin(theta);
            m_cos[i] = std::cos(theta);
        }
    }

    // The side: slices + 1 vertices per ring, the bands between consecutive rings.
    void side(const std::vector<Ring>& rings)
    {
        const uint32_t first = uint32_t(m_mesh.vertices.size());
        const uint32_t perRing = m_slices + 1;
        for (const Ring& ring : rings) {
            for (uint32_t i = 0; i <= m_slices; ++i) {
                // A pole's vertex of slice i serves the triangle of slice i: its normal and u are
                // those of the middle of that slice.
                double s = m_sin[i], c = m_cos[i], u = double(i) / m_slices;
                if (ring.pole && i < m_slices) {
                    const double theta = 2 * kPi * (i + 0.5) / m_slices;
                    s = std::sin(theta);
                    c = std::cos(theta);
                    u = (i + 0.5) / m_slices;
                }
                add({ring.radius * m_sin[i], ring.y, ring.radius * m_cos[i]},
                    {ring.normalRadial * s, ring.normalY, ring.normalRadial * c}, {u, ring.v});
            }
        }
        std::vector<uint32_t>& indices = m_mesh.submeshes[0].indices;
        for (size_t j = 0; j + 1 < rings.size(); ++j) {
            for (uint32_t i = 0; i < m_slices; ++i) {
                const uint32_t a = first + uint32_t(j) * perRing + i;
                const uint32_t b = a + 1;
                const uint32_t c = a + perRing;
                const uint32_t d = c + 1;
                if (rings[j].pole) {
                    indices.insert(indices.end(), {a, c, d});
                } else if (rings[j + 1].pole) {
                    indices.insert(indices.end(), {a, c, b});
                } else {
                    indices.insert(indices.end(), {a, c, b});
                    indices.insert(indices.end(), {b, c, d});
                }
            }
        }
    }

    // A disc of that radius at that height facing up (+1) or down (-1): its centre, then a ring.
    void cap(double radius, double y, double facing)
    {
        const uint32_t centre = uint32_t(m_mesh.vertices.size());
        add({0, y, 0}, {0, facing, 0}, {0.5, 0.5});
        for (uint32_t i = 0; i <= m_slices; ++i)
            add({radius * m_sin[i], y, radius * m_cos[i]}, {0, facing, 0},
                {0.5 + 0.5 * m_sin[i], 0.5 - 0.5 * facing * m_cos[i]});
        std::vector<uint32_t>& indices = m_mesh.submeshes[0].indices;
        for (uint32_t i = 0; i < m_slices; ++i) {
            const uint32_t p = centre + 1 + i;
            if (facing > 0)
                indices.insert(indices.end(), {centre, p, p + 1});
            else
                indices.insert(indices.end(), {centre, p + 1, p});
        }
    }

    Mesh take() { return std::move(m_mesh); }

private:
    void add(std::array<double, 3> position, std::array<double, 3> normal, std::array<double, 2> uv)
    {
        Vertex vertex;
        const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        for (int k = 0; k < 3; ++k) {
            vertex.position[k] = float(position[k] * m_d);
            vertex.normal[k] = float(normal[k] / length);
        }
        vertex.textureCoordinate[0] = float(uv[0]);
        vertex.textureCoordinate[1] = float(uv[1]);
        m_mesh.vertices.push_back(vertex);
    }

    double m_d;
    uint32_t m_slices;
    std::vector<double> m_sin;
    std::vector<double> m_cos;
    Mesh m_mesh{{}, {Submesh{}}};
};

// A negative diameter mirrors the positions through the origin: the normals turn with them and
// each triangle's order is reversed, so the mirrored shape still faces outward.
Mesh facingOutward(Mesh mesh, float d)
{
    if (!(d < 0))
        return mesh;
    for (Vertex& vertex : mesh.vertices)
        for (float& component : vertex.normal)
            component = -component;
    for (Submesh& submesh : mesh.submeshes)
        for (size_t t = 0; t + 2 < submesh.indices.size(); t += 3)
            std::swap(submesh.indices[t + 1], submesh.indices[t + 2]);
    return mesh;
}

} // namespace

Mesh Primitives::sphere(float d, uint32_t slices, uint32_t stacks)
{
    std::vector<Ring> rings;
    rings.push_back(pole(0.5, 1, 0));
    for (uint32_t j = 1; j < stacks; ++j)
        rings.push_back(sphereRing(0.5, 0, kPi * j / stacks, double(j) / stacks));
    rings.push_back(pole(-0.5, -1, 1));
    Builder builder(d, slices);
    builder.side(rings);
    return facingOutward(builder.take(), d);
}

Mesh Primitives::hemisphere(float d, uint32_t slices, uint32_t stacks)
{
    std::vector<Ring> rings;
    rings.push_back(pole(0.5, 1, 0));
    for (uint32_t j = 1; j < stacks; ++j)
        rings.push_back(sphereRing(0.5, 0, kPi / 2 * j / stacks, double(j) / stacks));
    rings.push_back(equator(0.5, 0, 1));
    Builder builder(d, slices);
    builder.side(rings);
    builder.cap(0.5, 0, -1);
    return facingOutward(builder.take(), d);
}

Mesh Primitives::cone(float d, uint32_t slices, uint32_t stacks)
{
    // The side leans by the base's radius over the height: its normal is (2, 1) over the root of 5.
    std::vector<Ring> rings;
    rings.push_back(Ring{0, 0.5, 2, 1, 0, true});
    for (uint32_t j = 1; j <= stacks; ++j) {
        const double t = double(j) / stacks;
        rings.push_back(Ring{0.5 * t, 0.5 - t, 2, 1, t, false});
    }
    Builder builder(d, slices);
    builder.side(rings);
    builder.cap(0.5, -0.5, -1);
    return facingOutward(builder.take(), d);
}

Mesh Primitives::cylinder(float d, uint32_t slices, uint32_t stacks)
{
    std::vector<Ring> rings;
    for (uint32_t j = 0; j <= stacks; ++j) {
        const double t = double(j) / stacks;
        rings.push_back(Ring{0.5, 0.5 - t, 1, 0, t, false});
    }
    Builder builder(d, slices);
    builder.side(rings);
    builder.cap(0.5, 0.5, 1);
    builder.cap(0.5, -0.5, -1);
    return facingOutward(builder.take(), d);
}

Mesh Primitives::capsule(float d, uint32_t slices, uint32_t stacks)
{
    // v runs along the outline: a quarter circle, the straight part, a quarter circle.
    const double r = 0.25;
    const double arc = kPi / 2 * r;
    const double length = 2 * arc + 0.5;
    const uint32_t n = capsuleHemisphereStacks;
    std::vector<Ring> rings;
    rings.push_back(pole(0.5, 1, 0));
    for (uint32_t k = 1; k < n; ++k)
        rings.push_back(sphereRing(r, 0.25, kPi / 2 * k / n, arc * k / n / length));
    rings.push_back(equator(r, 0.25, arc / length));
    for (uint32_t j = 1; j < stacks; ++j)
        rings.push_back(equator(r, 0.25 - 0.5 * j / stacks, (arc + 0.5 * j / stacks) / length));
    rings.push_back(equator(r, -0.25, (arc + 0.5) / length));
    for (uint32_t k = 1; k < n; ++k)
        rings.push_back(sphereRing(r, -0.25, kPi / 2 * (1 + double(k) / n), (arc * (1 + double(k) / n) + 0.5) / length));
    rings.push_back(pole(-0.5, -1, 1));
    Builder builder(d, slices);
    builder.side(rings);
    return facingOutward(builder.take(), d);
}

Mesh Primitives::icosahedron(float d)
{
    // The twelve corners (0, ±1, ±g), (±1, ±g, 0), (±g, 0, ±1), g the golden ratio, scaled so that
    // the farthest reach 1/2 on every axis; neighbours are 2 apart before scaling.
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> corners;
    for (double a : {-1.0, 1.0}) {
        for (double b : {-g, g}) {
            corners.push_back({0, a, b});
            corners.push_back({a, b, 0});
            corners.push_back({b, 0, a});
        }
    }
    const auto distance2 = [&](size_t p, size_t q) {
        double sum = 0;
        for (int k = 0; k < 3; ++k)
            sum += (corners[p][k] - corners[q][k]) * (corners[p][k] - corners[q][k]);
        return sum;
    };
    const auto neighbours = [&](size_t p, size_t q) { return std::abs(distance2(p, q) - 4) < 1e-9; };

    Mesh mesh{{}, {Submesh{}}};
    const double scale = 0.5 / g * d;
    const std::array<std::array<double, 2>, 3> uv{{{0.5, 0}, {0, 1}, {1, 1}}};
    for (size_t p = 0; p < corners.size(); ++p) {
        for (size_t q = p + 1; q < corners.size(); ++q) {
            for (size_t s = q + 1; s < corners.size(); ++s) {
                if (!neighbours(p, q) || !neighbours(q, s) || !neighbours(p, s))
                    continue;
                std::array<std::array<double, 3>, 3> face{corners[p], corners[q], corners[s]};
                std::array<double, 3> centre{};
                for (const auto& corner : face)
                    for (int k = 0; k < 3; ++k)
                        centre[k] += corner[k] / 3;
                std::array<double, 3> e1, e2;
                for (int k = 0; k < 3; ++k) {
                    e1[k] = face[1][k] - face[0][k];
                    e2[k] = face[2][k] - face[0][k];
                }
                const std::array<double, 3> turn{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                                 e1[0] * e2[1] - e1[1] * e2[0]};
                if (turn[0] * centre[0] + turn[1] * centre[1] + turn[2] * centre[2] < 0)
                    std::swap(face[1], face[2]);
                // The face's normal points from the centre through its middle.
                const double length = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
                for (size_t k = 0; k < 3; ++k) {
                    Vertex vertex;
                    for (int axis = 0; axis < 3; ++axis) {
                        vertex.position[axis] = float(face[k][axis] * scale);
                        vertex.normal[axis] = float(centre[axis] / length);
                    }
                    vertex.textureCoordinate[0] = float(uv[k][0]);
                    vertex.textureCoordinate[1] = float(uv[k][1]);
                    mesh.submeshes[0].indices.push_back(uint32_t(mesh.vertices.size()));
                    mesh.vertices.push_back(vertex);
                }
            }
        }
    }
    return facingOutward(std::move(mesh), d);
}

} // namespace geometry
