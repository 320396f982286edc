/*
 * Turns an OBJ file that is already open on a descriptor into meshes. The descriptor is checked
 * first, then the name the kernel gives it, and that name goes to an Assimp importer reduced to
 * its OBJ reader. The importer's file access runs through a ModelIOSystem, whose refusals take
 * precedence over the importer's own error. The finished scene is copied mesh by mesh, so the
 * model does not depend on the importer, which owns the scene and is destroyed with it.
 */
#include "Geometry/ModelFile.h"

#include "Geometry/ModelIOSystem.h"

#include <assimp/BaseImporter.h>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace geometry {

namespace {

// An importer that knows only the OBJ reader: a file is never handed to another format's reader,
// whatever its name or its first bytes.
class ObjImporter {
public:
    ObjImporter()
    {
        // When no reader handles "obj" the index matches none of them, so all are removed and
        // hasReader() is false.
        const size_t obj = m_importer.GetImporterIndex("obj");
        std::vector<Assimp::BaseImporter*> others;
        // The readers are collected before any is removed, since unregistering one shifts the
        // indices of those behind it.
        for (size_t i = 0; i < m_importer.GetImporterCount(); ++i)
            if (i != obj)
                others.push_back(m_importer.GetImporter(i));
        // The importer deletes only the readers it still holds.
        for (Assimp::BaseImporter* reader : others) {
            m_importer.UnregisterLoader(reader);
            delete reader;
        }
    }
    Assimp::Importer& operator*() { return m_importer; }
    Assimp::Importer* operator->() { return &m_importer; }
    bool hasReader() const { return m_importer.GetImporterCount() == 1; }

private:
    Assimp::Importer m_importer;
};

std::string lowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot in a folder's name is no extension: "/a.b/model" gives none, and neither does a name
    // that ends in a dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return {};
    std::string extension = path.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// Converts one mesh of the scene; false with the reason when its faces are not sound.
bool convertMesh(const aiMesh& source, Mesh& mesh, std::string& error)
{
    const unsigned vertexCount = source.mNumVertices;
    // An empty mesh is no error: it stays without submeshes, which tells read() to leave it out.
    if (vertexCount == 0 || !source.mVertices || source.mNumFaces == 0 || !source.mFaces)
        return true;

    std::vector<uint32_t> indices;
    // Widened before multiplying, so that the product is not computed in 32 bits.
    indices.reserve(size_t(source.mNumFaces) * 3);
    for (unsigned f = 0; f < source.mNumFaces; ++f) {
        const aiFace& face = source.mFaces[f];
        // Points and lines left after triangulation are not drawn.
        if (face.mNumIndices != 3 || !face.mIndices)
            continue;
        for (unsigned i = 0; i < 3; ++i) {
            // Checked before the index is stored, as it will be used to address the vertex list:
            // with 8 vertices, 7 passes and 8 fails the whole model.
            if (face.mIndices[i] >= vertexCount) {
                error = "a face refers to vertex " + std::to_string(face.mIndices[i]) + " of a mesh with " +
                        std::to_string(vertexCount) + " vertices";
                return false;
            }
            indices.push_back(face.mIndices[i]);
        }
    }
    if (indices.empty())
        return true;

    mesh.vertices.resize(vertexCount);
    // Only the first of Assimp's texture coordinate channels is taken, and of it only x and y.
    const aiVector3D* coordinates = source.mTextureCoords[0];
    for (unsigned v = 0; v < vertexCount; ++v) {
        Vertex& vertex = mesh.vertices[v];
        const aiVector3D& p = source.mVertices[v];
        vertex.position[0] = p.x, vertex.position[1] = p.y, vertex.position[2] = p.z;
        if (source.mNormals) {
            const aiVector3D& n = source.mNormals[v];
            vertex.normal[0] = n.x, vertex.normal[1] = n.y, vertex.normal[2] = n.z;
        }
        if (coordinates)
            vertex.textureCoordinate[0] = coordinates[v].x, vertex.textureCoordinate[1] = coordinates[v].y;
    }
    mesh.submeshes.push_back(Submesh{std::move(indices)});
    return true;
}

} // namespace

const std::vector<std::string>& ModelFile::acceptedExtensions()
{
    // Never destroyed: a loader thread may still be reading a file while the process exits.
    static const auto* extensions = new std::vector<std::string>{"obj"};
    return *extensions;
}

bool ModelFile::hasAcceptedExtension(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    const auto& accepted = acceptedExtensions();
    return !extension.empty() && std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

std::string ModelFile::descriptorName(int descriptor)
{
    if (descriptor < 0)
        return {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string name(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), name.data(), name.size());
    // readlink adds no terminator and cuts a long name silently, so a result that fills the buffer
    // may be incomplete and counts as unknown.
    if (length <= 0 || size_t(length) >= name.size())
        return {};
    name.resize(size_t(length));
    return name;
}

std::optional<Model> ModelFile::read(int descriptor, const ReferenceOpener& openReference, std::string& error,
                                     Notes* notes)
{
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        error = "the file is not open";
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "the file is not a regular file";
        return std::nullopt;
    }
    // A file of exactly 256 MB (268435456 bytes) still passes.
    if (uint64_t(status.st_size) > kMaximumFileSize) {
        error = "the file is larger than the " + std::to_string(kMaximumFileSize >> 20) + " MB a model file may have";
        return std::nullopt;
    }
    // What was opened, by the kernel's name for it: not the name a link gave it.
    const std::string modelPath = descriptorName(descriptor);
    // The folder for the referenced files is cut from this name, so it has to be absolute.
    if (modelPath.empty() || modelPath[0] != '/') {
        error = "the name of the opened file is unknown";
        return std::nullopt;
    }
    // Linux appends " (deleted)" to the name of an unlinked file; its extension is then "obj
    // (deleted)", which is not accepted.
    if (!hasAcceptedExtension(modelPath)) {
        error = "not a model file that can be read (.obj): " + modelPath;
        return std::nullopt;
    }

    // The importer and the allocations below may throw; the handlers turn that into an error text
    // and an empty result, so those exceptions do not reach the caller.
    try {
        ObjImporter importer;
        if (!importer.hasReader()) {
            error = "the model importer has no OBJ reader";
            return std::nullopt;
        }
        // The plain pointer stays usable until the importer is destroyed at the end of this block,
        // so the refusals can still be asked for after ReadFile.
        auto* files = new ModelIOSystem(descriptor, modelPath, openReference, kMaximumFileSize, kParsingBudget);
        importer->SetIOHandler(files); // the importer owns it
        // Read by the SortByPType step, which separates faces by their number of corners and drops
        // the kinds named here.
        importer->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        // Texture coordinates with v = 0 at the top row of the image, as textures are stored.
        const unsigned steps = aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_JoinIdenticalVertices |
                               aiProcess_ValidateDataStructure | aiProcess_FlipUVs;
        const aiScene* scene = importer->ReadFile(modelPath, steps);
        // Filled before the checks for failure, so the caller learns which files were left out
        // even when the model cannot be read.
        if (notes)
            notes->refusedReferences = files->refusedReferences();
        // Asked before the scene is looked at: a material library that breaks the budget is
        // refused in Open, yet the importer may go on without it and still return a scene.
        if (!files->refusal().empty()) {
            error = files->refusal();
            return std::nullopt;
        }
        if (!scene) {
            const char* reason = importer->GetErrorString();
            error = reason && *reason ? reason : "the file cannot be read as a model";
            return std::nullopt;
        }
        if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) {
            error = "the file holds no complete scene";
            return std::nullopt;
        }

        Model model;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            if (!scene->mMeshes || !scene->mMeshes[m])
                continue;
            Mesh mesh;
            // One bad mesh fails the whole model, with the reason convertMesh left in error.
            if (!convertMesh(*scene->mMeshes[m], mesh, error))
                return std::nullopt;
            if (!mesh.submeshes.empty())
                model.meshes.push_back(std::move(mesh));
        }
        return model;
    } catch (const std::exception& exception) {
        error = exception.what();
    } catch (...) {
        error = "the model importer failed";
    }
    return std::nullopt;
}

} // namespace geometry
