#pragma once

#include "Geometry/Mesh.h"

#include "GPU/Types.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A model's meshes in buffers of one device, as the mesh loader draws them: per mesh one buffer of
// TKVertex records (the file's normal in the normal's xyz with w = 0, white in the colour slot),
// per part one buffer of 32-bit triangle indices.
struct TKMeshBuffers {
    struct Submesh {
        gpu::BufferPtr indexBuffer;
        size_t indexBufferOffset = 0;
        uint32_t indexCount = 0;
        gpu::IndexType indexType = gpu::IndexType::UInt32;
    };
    struct Mesh {
        gpu::BufferPtr vertexBuffer;
        size_t vertexBufferOffset = 0;
        std::vector<Submesh> submeshes;
    };

    gpu::DevicePtr device;
    std::vector<Mesh> meshes;

    // The model's meshes in new buffers of the device; none, with the reason in error, when a
    // buffer cannot be made. Any thread.
    static std::shared_ptr<const TKMeshBuffers> make(const geometry::Model& model, const gpu::DevicePtr& device,
                                                     QString& error);
};
