/*
 * Turns a model read on the CPU into GPU buffers in one pass, with one vertex buffer per mesh and
 * one index buffer per submesh, in the model's order. Each vertex is rebuilt as a TKVertex
 * directly in the new buffer, while indices are handed over as they are. The first buffer that
 * cannot be made ends the work: what was built so far is released, so a caller gets the whole
 * model or none of it.
 */
#include "TKMeshBuffers.h"

#include "TKShaderTypes.h"

#include "GPU/Buffer.h"
#include "GPU/Device.h"

#include <cstring>

std::shared_ptr<const TKMeshBuffers> TKMeshBuffers::make(const geometry::Model& model, const gpu::DevicePtr& device,
                                                         QString& error)
{
    if (!device) {
        error = QStringLiteral("no device");
        return nullptr;
    }
    auto buffers = std::make_shared<TKMeshBuffers>();
    buffers->device = device;
    buffers->meshes.reserve(model.meshes.size());
    for (const geometry::Mesh& mesh : model.meshes) {
        Mesh uploaded;
        // Sized from the same list the loop below walks; the loop has no bounds check of its own,
        // so the two must stay in step.
        auto vertexBuffer = device->newBuffer(mesh.vertices.size() * sizeof(TKVertex));
        if (!vertexBuffer) {
            error = QString::fromStdString(vertexBuffer.error());
            return nullptr;
        }
        // Written in place: no second copy of the vertices.
        auto* vertices = static_cast<TKVertex*>(vertexBuffer.value()->contents());
        for (const geometry::Vertex& v : mesh.vertices) {
            *vertices++ = TKVertex(TKFloat3(v.position[0], v.position[1], v.position[2]),
                                   TKFloat4{v.normal[0], v.normal[1], v.normal[2], 0.0f},
                                   TKFloat2{v.textureCoordinate[0], v.textureCoordinate[1]});
        }
        uploaded.vertexBuffer = vertexBuffer.value();
        for (const geometry::Submesh& submesh : mesh.submeshes) {
            auto indexBuffer = device->newBuffer(submesh.indices.data(), submesh.indices.size() * sizeof(uint32_t));
            if (!indexBuffer) {
                error = QString::fromStdString(indexBuffer.error());
                return nullptr;
            }
            Submesh part;
            part.indexBuffer = indexBuffer.value();
            // Counts indices, not triangles or bytes: a quad split into two triangles has 6
            // indices, which take 24 bytes.
            part.indexCount = uint32_t(submesh.indices.size());
            uploaded.submeshes.push_back(std::move(part));
        }
        buffers->meshes.push_back(std::move(uploaded));
    }
    return buffers;
}
