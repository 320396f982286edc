/*
 * Reads a 3D model file through Assimp into meshes in main memory and copies these into GPU
 * buffers on request. read() checks the path, imports the scene and passes its meshes to
 * convertMesh(), which checks the triangle indices and gathers them into one submesh. upload()
 * then makes a vertex buffer per mesh and an index buffer per submesh. Failures return no value
 * and leave the reason in error. The scene's node transforms are not applied, so vertices stay in
 * the space of their own mesh.
 */
#include "TKMeshAsset.h"

#include "GPU/Buffer.h"
#include "GPU/Device.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// Converts one mesh of the scene; false with the reason when its faces are not sound.
bool convertMesh(const aiMesh& source, TKMeshAsset::Mesh& mesh, QString& error)
{
    const unsigned vertexCount = source.mNumVertices;
    // True with the mesh left untouched means there is nothing to draw. read() recognises this by
    // the empty submeshes and skips the mesh without failing.
    if (vertexCount == 0 || !source.mVertices || source.mNumFaces == 0 || !source.mFaces)
        return true;

    std::vector<uint32_t> indices;
    // Widened before multiplying, so a large face count cannot overflow 32 bits.
    indices.reserve(size_t(source.mNumFaces) * 3);
    for (unsigned f = 0; f < source.mNumFaces; ++f) {
        const aiFace& face = source.mFaces[f];
        // Points and lines left after triangulation are not drawn.
        if (face.mNumIndices != 3 || !face.mIndices)
            continue;
        for (unsigned i = 0; i < 3; ++i) {
            // Indices count from 0, so with 4 vertices index 4 is already out of range. One bad
            // index rejects the whole file, because read() stops at the first false.
            if (face.mIndices[i] >= vertexCount) {
                error = QStringLiteral("a face refers to vertex %1 of a mesh with %2 vertices")
                            .arg(face.mIndices[i])
                            .arg(vertexCount);
                return false;
            }
            indices.push_back(face.mIndices[i]);
        }
    }
    if (indices.empty())
        return true;
    // upload() narrows the count to uint32_t, so a larger one must be refused here.
    if (indices.size() > UINT32_MAX) {
        error = QStringLiteral("a mesh has more indices than a draw can take");
        return false;
    }

    mesh.vertices.resize(vertexCount);
    // Only the first set of texture coordinates is used. Without it, or without normals, those
    // vertex fields stay as resize() made them.
    const aiVector3D* coordinates = source.mTextureCoords[0];
    for (unsigned v = 0; v < vertexCount; ++v) {
        TKVertex& vertex = mesh.vertices[v];
        const aiVector3D& p = source.mVertices[v];
        vertex.position = TKFloat3(p.x, p.y, p.z);
        if (source.mNormals) {
            const aiVector3D& n = source.mNormals[v];
            // w is 0 because a normal is a direction, which a translation must not move.
            vertex.normal = TKFloat4(n.x, n.y, n.z, 0.0f);
        }
        if (coordinates)
            vertex.textureCoordinate = TKFloat2(coordinates[v].x, coordinates[v].y);
    }
    mesh.submeshes.push_back(TKMeshAsset::Submesh{std::move(indices)});
    return true;
}

} // namespace

std::optional<TKMeshAsset> TKMeshAsset::read(const QString& path, QString& error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("No such file");
        return std::nullopt;
    }
    if (!info.isFile()) {
        error = QStringLiteral("Not a regular file");
        return std::nullopt;
    }

    try {
        Assimp::Importer importer;
        // Works together with aiProcess_SortByPType below: that step splits meshes of mixed
        // primitive types, and this setting makes it drop the point and line parts.
        importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        // Texture coordinates with v = 0 at the top row of the image, as textures are stored.
        const unsigned steps = aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_JoinIdenticalVertices |
                               aiProcess_ValidateDataStructure | aiProcess_FlipUVs;
        // The importer owns the scene and frees it when it goes out of scope, so all that is kept
        // has to be copied into the asset before this block ends.
        const aiScene* scene = importer.ReadFile(QFile::encodeName(info.absoluteFilePath()).toStdString(), steps);
        if (!scene) {
            const QString reason = QString::fromUtf8(importer.GetErrorString());
            error = reason.isEmpty() ? QStringLiteral("The file cannot be read as a model") : reason;
            return std::nullopt;
        }
        if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) {
            error = QStringLiteral("The file holds no complete scene");
            return std::nullopt;
        }

        TKMeshAsset asset;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            if (!scene->mMeshes || !scene->mMeshes[m])
                continue;
            Mesh mesh;
            // convertMesh() has already written the reason into error.
            if (!convertMesh(*scene->mMeshes[m], mesh, error))
                return std::nullopt;
            if (!mesh.submeshes.empty())
                asset.meshes.push_back(std::move(mesh));
        }
        // A scene whose meshes were all skipped still succeeds, with an empty list of meshes.
        return asset;
    } catch (const std::exception& exception) {
        // Both handlers only record a reason and fall through to the empty result, so callers see
        // an import exception as an ordinary failure.
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("The model importer failed");
    }
    return std::nullopt;
}

std::optional<std::vector<TKMeshAsset::MetalMesh>> TKMeshAsset::upload(const gpu::DevicePtr& device, QString& error) const
{
    if (!device) {
        error = QStringLiteral("No device");
        return std::nullopt;
    }
    std::vector<MetalMesh> result;
    // The asset is const here and keeps its own vertices and indices, so the same one can be
    // uploaded again, for instance to another device.
    result.reserve(meshes.size());
    for (const Mesh& mesh : meshes) {
        MetalMesh metalMesh;
        auto vertexBuffer = device->newBuffer(mesh.vertices.data(), mesh.vertices.size() * sizeof(TKVertex));
        if (!vertexBuffer) {
            error = QString::fromStdString(vertexBuffer.error());
            // One failed buffer abandons the whole upload, and the meshes already gathered in
            // result are discarded with it.
            return std::nullopt;
        }
        metalMesh.vertexBuffer = vertexBuffer.value();
        for (const Submesh& submesh : mesh.submeshes) {
            // Sizes are in bytes: 12 triangles make 36 indices and 144 bytes, while indexCount
            // below stays 36.
            auto indexBuffer = device->newBuffer(submesh.indices.data(), submesh.indices.size() * sizeof(uint32_t));
            if (!indexBuffer) {
                error = QString::fromStdString(indexBuffer.error());
                return std::nullopt;
            }
            MetalSubmesh metalSubmesh;
            metalSubmesh.indexBuffer = indexBuffer.value();
            metalSubmesh.indexCount = uint32_t(submesh.indices.size());
            metalMesh.submeshes.push_back(std::move(metalSubmesh));
        }
        result.push_back(std::move(metalMesh));
    }
    return result;
}
