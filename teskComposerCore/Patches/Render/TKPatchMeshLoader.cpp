/*
 * Draws the meshes of a model file and loads that file in the background. A path, whether read in
 * setUp or named through setMeshPath, ends in assignPath, which raises a generation number and
 * clears the load state. The next execute with a device finds the cleared state in loadIfDue,
 * checks the grant of a stored path and hands the file to the shared loader, whose answer comes
 * back through loaded. execute then puts the meshes and port values in a Frame for the closure
 * that draws them. m_meshLock guards path, state and meshes between these threads.
 */
#include "TKPatchMeshLoader.h"

#include "TKCompositionImporterProtocol.h"
#include "TKLocalFileAccess.h"
#include "TKLog.h"
#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKModelLoader.h"
#include "TKPathNames.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"

#include "GPU/RenderCommandEncoder.h"

#include <QDir>
#include <QFileInfo>

#include <numbers>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& meshLoaderInputTables()
{
    // The colour's default is the text form of white.
    static const TKPortAttributeTables tables{
        TKPlacementPorts::placementPortAttributes(),
        TKColorImagePorts::colorImagePortAttributes(TKValue("r=1.0 g=1.0 b=1.0 a=1.0")),
    };
    return tables;
}

// The file a path names: a relative path from the folder given (the working directory without one).
QUrl urlOfPath(const QString& path, const QString& folder)
{
    // The folder is disregarded when the path is absolute. With the folder /a/b, the path ../m.obj
    // becomes /a/m.obj: cleanPath works on the text alone, without looking at links or at whether
    // the file exists.
    const QFileInfo file = folder.isEmpty() ? QFileInfo(path) : QFileInfo(QDir(folder), path);
    return QUrl::fromLocalFile(QDir::cleanPath(file.absoluteFilePath()));
}

} // namespace

// What one execute hands to its render closure.
struct TKPatchMeshLoader::Frame {
    // Holding the meshes here keeps their buffers alive until the closure is gone, even if a newly
    // loaded file replaces m_meshes first.
    std::shared_ptr<const TKMeshBuffers> meshes;
    TKMetalImagePtr image;
    TKFloat4 color;
    TKFloat4x4 modelMatrix;
    TKFloat4x4 normalMatrix;
};

std::optional<QStringList> TKPatchMeshLoader::sortedPropertyInputPortKeys() const
{
    return meshLoaderInputTables().keys();
}

TKDictionaryPtr TKPatchMeshLoader::inputPortAttributes(const QString& key) const
{
    return meshLoaderInputTables().find(key);
}

void TKPatchMeshLoader::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPlacementPort(port);
    bindColorImagePort(port);
}

void TKPatchMeshLoader::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // Files written before the path was saved have no entry: nothing to report.
    const QString key = importer.translateIvarKey(MeshPathSettingsKey, this);
    // A missing dictionary and a missing entry end alike, as null, and only the base set-up runs.
    // An entry that is not a string is reported, and the set-up still goes on.
    if (const TKValue* stored = attributes ? attributes->find(key) : nullptr) {
        if (!stored->isString()) {
            importer.reportError(TKImportErrorType::missingIvar,
                                 QStringLiteral("Can't find ivar 'meshPath' for Mesh Loader patch."));
        } else if (const QString path = stored->string(); !path.isEmpty()) {
            const QUrl fileUrl = importer.compositionFileUrl();
            {
                // The folder has to be in place before assignPath resolves the path against it.
                // The lock ends with this block because assignPath takes m_meshLock again, and one
                // thread may not lock a std::mutex twice.
                std::lock_guard lock(m_meshLock);
                m_baseFolder = fileUrl.isLocalFile() ? QFileInfo(fileUrl.toLocalFile()).absolutePath() : QString();
            }
            assignPath(path, true);
        }
    }
    TKPatchRendering::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchMeshLoader::stateDictionary() const
{
    return TKDictionary::make({{MeshPathSettingsKey, meshPath()}});
}

QString TKPatchMeshLoader::meshPath() const
{
    std::lock_guard lock(m_meshLock);
    return m_meshPath;
}

void TKPatchMeshLoader::setMeshPath(const QString& path)
{
    assignPath(path, false);
}

void TKPatchMeshLoader::assignPath(const QString& path, bool stored)
{
    // The graph lock comes first, then m_meshLock; code that needs both must keep this order or
    // two threads can deadlock. The graph lock is still held for setDisplayName, after m_meshLock
    // is released.
    GraphLock graph(*this);
    {
        std::lock_guard lock(m_meshLock);
        m_meshPath = path;
        m_pathStored = stored;
        // Forgetting the refusal lets mayRead look at the new path at once instead of waiting for
        // the next grant.
        m_refusedAtGrantCount.reset();
        m_meshURL = path.isEmpty() ? std::nullopt : std::optional<QUrl>(urlOfPath(path, m_baseFolder));
        // A load under way carries the old number, so loaded drops its result. If path A was
        // number 4 and path B becomes 5, A's late answer no longer matches.
        ++m_pathGeneration;
        m_loadState = LoadState::none;
        m_loadDevice.reset();
        // The meshes of the path before are drawn until the new ones are ready; no path, no meshes.
        if (!m_meshURL)
            m_meshes.reset();
    }
    if (!path.isEmpty())
        setDisplayName(TKDisplayNameOfPath(path));
}

std::optional<QUrl> TKPatchMeshLoader::meshURL() const
{
    std::lock_guard lock(m_meshLock);
    return m_meshURL;
}

TKPatchMeshLoader::LoadState TKPatchMeshLoader::loadState() const
{
    std::lock_guard lock(m_meshLock);
    return m_loadState;
}

std::shared_ptr<const TKMeshBuffers> TKPatchMeshLoader::meshes() const
{
    std::lock_guard lock(m_meshLock);
    return m_meshes;
}

bool TKPatchMeshLoader::mayRead(const QString& path)
{
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    // Read before the check: a grant made meanwhile still brings a new look.
    const uint64_t grants = access.grantCount();
    // A waiting path is asked about on each execute with a device, so a refusal is remembered by
    // the grant count it was met at. Refused at count 3, calls return here until the count reads
    // 4; then the file is checked and, if still refused, requested once more.
    if (m_refusedAtGrantCount == grants)
        return false;
    if (access.isGranted(path)) {
        m_refusedAtGrantCount.reset();
        return true;
    }
    m_refusedAtGrantCount = grants;
    if (QFileInfo(TKLocalFileAccess::resolvedPath(path)).isFile())
        access.requestAccess(path, rootPatch());
    return false;
}

void TKPatchMeshLoader::loadIfDue(const gpu::DevicePtr& device)
{
    QString path;
    uint64_t generation = 0;
    bool stored = false;
    {
        // Path and flag are copied out so that mayRead, which looks at the file system, runs
        // without the lock.
        std::lock_guard lock(m_meshLock);
        // Asked for already, for this device: loading, loaded or refused.
        if (!m_meshURL || (m_loadState != LoadState::none && m_loadDevice == device))
            return;
        path = m_meshURL->toLocalFile();
        stored = m_pathStored;
    }
    // A stored path waits for its grant: nothing is loaded (or drawn) until then.
    if (stored && !mayRead(path))
        return;
    {
        // The lock was free during the grant check, so the path may have changed and the
        // conditions are tested again. Setting the state and taking the generation under this one
        // lock ties the request to the assignment it is made for.
        std::lock_guard lock(m_meshLock);
        if (!m_meshURL || path != m_meshURL->toLocalFile() || (m_loadState != LoadState::none && m_loadDevice == device))
            return;
        m_loadState = LoadState::loading;
        m_loadDevice = device;
        generation = m_pathGeneration;
    }
    // The loader's callbacks hold the patch weakly, so a pending load does not keep a removed
    // patch alive.
    const std::weak_ptr<TKPatchMeshLoader> weakPatch = weakSelf<TKPatchMeshLoader>();
    TKModelLoader::shared().load(
        path, stored ? TKModelLoader::Access::granted : TKModelLoader::Access::named, device,
        // A patch gone, or given another path since: the file is not read.
        [weakPatch, generation] {
            const auto patch = weakPatch.lock();
            if (!patch)
                return false;
            std::lock_guard lock(patch->m_meshLock);
            return generation == patch->m_pathGeneration;
        },
        [weakPatch, generation, device, path](std::shared_ptr<const TKMeshBuffers> meshes, const QString& error,
                                              const QStringList& notes) {
            if (const auto patch = weakPatch.lock())
                patch->loaded(generation, device, std::move(meshes), path, error, notes);
        });
}

void TKPatchMeshLoader::loaded(uint64_t generation, const gpu::DevicePtr& device,
                               std::shared_ptr<const TKMeshBuffers> meshes, const QString& path, const QString& error,
                               const QStringList& notes)
{
    {
        std::lock_guard lock(m_meshLock);
        // A path set, or a device taken, after the load was asked for wins.
        if (generation != m_pathGeneration || device != m_loadDevice || m_loadState != LoadState::loading)
            return;
        // A refused file stores null meshes, so what was drawn of the file before disappears as
        // well. The failed state stays for this device and keeps loadIfDue from asking again on
        // the next frame.
        m_loadState = meshes ? LoadState::loaded : LoadState::failed;
        m_meshes = std::move(meshes);
    }
    // Printing waits until the lock is released, so that it does not hold up a frame that wants
    // the meshes.
    for (const QString& note : notes)
        TKPrintLine(MaterialLeftOutText + QStringLiteral(": ") + path + QStringLiteral(": ") + note);
    if (!error.isEmpty())
        TKPrintLine(LoadFailureText + QStringLiteral(": ") + path + QStringLiteral(": ") + error);
}

TKFloat4x4 TKPatchMeshLoader::modelMatrix(TKFloat3 position, TKFloat3 rotation)
{
    const float degrees = std::numbers::pi_v<float> / 180.0f;
    // The translation stands left of the rotations, so the model turns about its own origin and is
    // moved afterwards. A z rotation of 90 enters as -90 * pi / 180, about -1.571 radians.
    return matrix_identity() * matrix_translation(position) *
           matrix_rotation(TKFloat3(1, 0, 0), -rotation.x * degrees) *
           matrix_rotation(TKFloat3(0, 1, 0), -rotation.y * degrees) *
           matrix_rotation(TKFloat3(0, 0, 1), -rotation.z * degrees);
}

bool TKPatchMeshLoader::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // Without a device nothing is requested, yet meshes loaded earlier still decide the result
    // below.
    if (context && context->device)
        loadIfDue(context->device);

    Frame frame;
    frame.meshes = meshes();
    if (!frame.meshes)
        return false;

    const TKPlacement placement = readPlacement();
    frame.color = generateMetalColor(readColor());
    frame.image = readImage();
    frame.modelMatrix = modelMatrix(placement.position, placement.rotation);
    // Normals need the inverse transpose to stay perpendicular to their surfaces. For this matrix
    // of rotations and a translation, its upper 3x3 part equals the rotation itself.
    frame.normalMatrix = transpose(matrix_inverse(frame.modelMatrix));

    if (!context)
        return true;
    TKArray dependencies;
    if (frame.image)
        dependencies.push_back(TKValue(frame.image));
    // The frame is captured by value, so a port change or a load that finishes after this point
    // does not alter a drawing already queued.
    context->addRendering(dependencies, [weakPatch = weakSelf<TKPatchMeshLoader>(), frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

void TKPatchMeshLoader::draw(const Frame& frame, const TKFrameArguments& arguments) const
{
    // The context is looked up again from the arguments the closure runs with, since the encoder
    // may not exist yet when execute queues the drawing.
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->fillMode)
        return;
    // Buffers of another device cannot be drawn here.
    if (frame.meshes->device != context->device)
        return;

    Uniforms uniforms;
    uniforms.modelViewMatrix = frame.modelMatrix;
    uniforms.normalMatrix = frame.normalMatrix;
    uniforms.color = frame.color;
    const gpu::TexturePtr texture = frame.image ? frame.image->metalTextureForDevice(context->device) : nullptr;

    gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    encoder.setFragmentTexture(texture, 0);
    encoder.setDepthStencilState(buildDepthStencilState(context->device));
    for (const TKMeshBuffers::Mesh& mesh : frame.meshes->meshes) {
        encoder.setVertexBuffer(mesh.vertexBuffer, mesh.vertexBufferOffset, TKPatchGeneralShaderInputIndexVertices);
        // The submeshes draw from the vertex buffer bound for their mesh and differ in their
        // indices, so the vertex buffer is set once per mesh.
        for (const TKMeshBuffers::Submesh& submesh : mesh.submeshes) {
            encoder.setTriangleFillMode(*context->fillMode);
            encoder.drawIndexedPrimitives(gpu::PrimitiveType::Triangle, submesh.indexCount, submesh.indexType,
                                          submesh.indexBuffer, submesh.indexBufferOffset);
        }
    }
}
