// Meshes as the drawing code takes them: one vertex list per mesh, one triangle list per part.
#pragma once

#include <cstdint>
#include <vector>

namespace geometry {

struct Vertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float textureCoordinate[2] = {0, 0};
};

// Three indices into its mesh's vertices per triangle.
struct Submesh {
    std::vector<uint32_t> indices;
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<Submesh> submeshes;
};

struct Model {
    std::vector<Mesh> meshes;
};

} // namespace geometry
