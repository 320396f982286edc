#pragma once

#include "TKShaderTypes.h"

#include "GPU/Types.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A 3D model file (any format the model importer knows: OBJ, PLY, STL, glTF, ...) read into
// TKVertex records and triangle lists. Each mesh of the file keeps one vertex list; its parts
// (one per material) are index lists into it. Positions, normals and texture coordinates are
// taken as the file gives them, in the file's coordinates; what the file lacks stays zero, and the
// colour slot is opaque white. Faces are split into triangles; points and lines are dropped.
class TKMeshAsset {
public:
    struct Submesh {
        std::vector<uint32_t> indices;
    };
    struct Mesh {
        std::vector<TKVertex> vertices;
        std::vector<Submesh> submeshes;
    };

    // The meshes in buffers of one device, as they are drawn.
    struct MetalSubmesh {
        gpu::BufferPtr indexBuffer;
        size_t indexBufferOffset = 0;
        uint32_t indexCount = 0;
        gpu::IndexType indexType = gpu::IndexType::UInt32;
    };
    struct MetalMesh {
        gpu::BufferPtr vertexBuffer;
        size_t vertexBufferOffset = 0;
        std::vector<MetalSubmesh> submeshes;
    };

    // The model of the file at path; none, with the reason in error, when it cannot be read. A
    // file that reads without triangles gives an asset without meshes. Runs on the calling thread.
    static std::optional<TKMeshAsset> read(const QString& path, QString& error);

    // The meshes in new buffers of the device; none, with the reason in error, when a buffer cannot
    // be made.
    std::optional<std::vector<MetalMesh>> upload(const gpu::DevicePtr& device, QString& error) const;

    std::vector<Mesh> meshes;
};
